// A compiled glob as its single matcher and the set both read it: the program its tree
// compiles to and the shape that allows a byte-level shortcut.
#pragma once

#include "glob_detail.hpp"

#include <zorvel/rules/glob.hpp>

#include <cstddef>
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

// Adds `start` and what it reaches without reading a character to `out`, each instruction
// once per `generation` (`seen` marks them; `stack` is scratch): the one closure both the
// single matcher and the set's automaton take.
inline void close_over(const std::vector<Inst>& program,
                       std::uint32_t start,
                       std::vector<std::size_t>& seen,
                       std::size_t generation,
                       std::vector<std::uint32_t>& stack,
                       std::vector<std::uint32_t>& out) {
    stack.push_back(start);
    while (!stack.empty()) {
        const std::uint32_t pc = stack.back();
        stack.pop_back();
        if (seen[pc] == generation)
            continue;
        seen[pc] = generation;
        const Inst& inst = program[pc];
        if (inst.op == Op::Jump) {
            stack.push_back(inst.x);
        } else if (inst.op == Op::Split) {
            stack.push_back(inst.y);
            stack.push_back(inst.x);
        } else {
            out.push_back(pc);
        }
    }
}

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
