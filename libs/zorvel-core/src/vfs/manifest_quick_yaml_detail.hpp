// The YAML the quick manifest reader takes: one-line scalars and `key: value` lines
// (manifest_quick_syntax.cpp), and a document of one top-level mapping whose sequence holds
// flat mappings, in block or flow form (manifest_quick_document.cpp). Each answers only where
// the full YAML reader would give the same; anything else declines.
#pragma once

#include "vfs/manifest_reader_detail.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::vfs::detail {

constexpr bool is_ws(char c) {
    return c == ' ' || c == '\t';
}

// A value as written (a view of the source) or, when escapes were decoded, its own copy.
struct Scalar {
    bool quoted = false;
    bool decoded = false;
    std::string_view raw{};
    std::string owned{};

    [[nodiscard]] std::string_view text() const { return decoded ? owned : raw; }
};

using Fields = std::vector<std::pair<std::string_view, Scalar>>;

constexpr bool is_key_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A plain scalar's first character: no indicator, save `-`, `?` and `:` before a character
// that may follow them (YAML reads `-x` as text, `- x` as an item).
[[nodiscard]] bool plain_start(std::string_view s, bool flow);

[[nodiscard]] std::size_t skip_ws(std::string_view s, std::size_t at);

// A line (or what follows `key:`) of nothing but white space, or white space and a comment.
[[nodiscard]] bool blank_or_comment(std::string_view rest);

// After a value: nothing, or white space and a comment (`#` right after a value is no
// comment to YAML).
[[nodiscard]] bool value_tail(std::string_view rest);

// A quoted scalar at the start of `s` (one line); `used` gets the bytes it took.
[[nodiscard]] std::optional<Scalar> quoted_at(std::string_view s, std::size_t& used);

// The value after `key:` on a block line (`rest` empty or starting with white space); an
// empty one is a plain empty scalar.
[[nodiscard]] std::optional<Scalar> value_of(std::string_view rest);

// `key:` at the start of `line`, a lower-case key followed by `:` and white space or the
// line's end: the key and the rest after the colon. Anything else is no key to YAML
// (`key:value` is a plain scalar) or not one this reader takes.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>>
split_key(std::string_view line);

[[nodiscard]] std::size_t indent_of(std::string_view line);

[[nodiscard]] bool starts_item(std::string_view line, std::size_t indent);

// `---` alone on its line, or with a comment.
[[nodiscard]] bool document_start(std::string_view line);

// Adds the `key: value` of `line` to `fields`; false for no such line or a key already there.
[[nodiscard]] bool add_field(Fields& fields, std::string_view line);

using TopField = std::function<bool(std::string_view, const Scalar&)>;
using ItemFields = std::function<bool(const Fields&)>;

// Reads a whole document: each top-level `key: value` goes to `top`, each item of the
// sequence under `sequence_key` to `item` (`sequence_seen` says whether that key stood).
[[nodiscard]] QuickRead read_document(ManifestInput& input,
                                      std::string_view sequence_key,
                                      const TopField& top,
                                      const ItemFields& item,
                                      bool& sequence_seen);

} // namespace zorvel::vfs::detail
