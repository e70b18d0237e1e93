// A compiled glob as its single matcher and the set both read it: the program its tree
// compiles to and the shape that allows a byte-level shortcut.
#pragma once

#include "glob_detail.hpp"

#include <zorvel/rules/glob.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::rules {

namespace detail {

enum class Op : std::uint8_t { Char, Any, Class, Split, Jump, Match };

struct Inst {
    Op op = Op::Match;
    char32_t ch = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

enum class Shape : std::uint8_t {
    // The whole path equals `a`.
    Exact,
    // `a`, anything, `b`.
    PrefixSuffix,
    // `a` at the start of the path or after any `/`, and nothing after it.
    AnyDepthExact,
    // `a` at the start of the path or after any `/`, anything after it.
    AnyDepthPrefix,
    General,
};

} // namespace detail

struct Glob::Impl {
    std::string text;
    std::vector<detail::CharClass> classes;
    std::vector<detail::Inst> program;
    // For a glob that opens with `**/`: the program of the rest, which matches where the
    // whole does when run from the path's start or from just after any `/`.
    std::optional<std::vector<detail::Inst>> rest_program;
    detail::Shape shape = detail::Shape::General;
    std::string a;
    std::string b;
    GlobKey key;

    void choose_key(const detail::Seq& seq);
    void choose_shape(const detail::Seq& seq);
    void choose_shape_only(const detail::Seq& seq);
    [[nodiscard]] bool run_automaton(std::string_view path) const;
};

} // namespace zorvel::rules
