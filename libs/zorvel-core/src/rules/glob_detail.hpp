// A glob pattern as the parser reads it: the characters it decodes and the tree of
// literals, wildcards, classes and alternate groups the matcher compiles.
#pragma once

#include <zorvel/error.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::rules::detail {

// Bytes that do not start a well-formed sequence decode to values above U+10FFFF, so no
// literal matches them while `?`, `*` and negated classes still do.
inline constexpr char32_t k_raw_byte_base = 0x110000;

// Decodes one character at `pos`, advancing it; inline because matching calls it per
// character of every path.
inline char32_t decode_next(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
    } else {
        ++pos;
        return k_raw_byte_base + b0;
    }
    if (pos + need >= s.size()) {
        ++pos;
        return k_raw_byte_base + b0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return k_raw_byte_base + b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos += need + 1;
    return cp;
}

struct CharClass {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    [[nodiscard]] bool contains(char32_t c) const {
        const bool in = std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) {
            return c >= r.first && c <= r.second;
        });
        return in != negated;
    }
};

struct Node;
using Seq = std::vector<Node>;

enum class NodeKind : std::uint8_t {
    Literal,
    AnyChar,
    Class,
    Star,
    // `**/` at the start of a component: nothing, or anything that ends in `/`.
    AnyDirs,
    Group,
};

struct Node {
    NodeKind kind = NodeKind::Literal;
    char32_t ch = 0;
    std::size_t class_index = 0;
    std::vector<Seq> alternatives;
};

// The tree of `text`; its character classes go to `classes`, which nodes name by index.
// `Glob` errors in the parser's words ("error parsing glob '...': ...").
[[nodiscard]] Result<Seq> parse_glob(std::string_view text, std::vector<CharClass>& classes);

} // namespace zorvel::rules::detail
