// The one place the TOML library is used: a document read into its scalars, each with the
// key path that leads to it and its text exactly as the file means it.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup::detail {

// One scalar of a document: the table keys leading to it (an array element's index as
// decimal text) and its text: a string decoded as written, an integer or boolean in
// TOML's own spelling. Floats and dates carry no version text and are left out.
struct TomlLeaf {
    std::vector<std::string> path;
    std::string text;
    bool is_string = false;

    bool operator==(const TomlLeaf&) const = default;
};

struct TomlDocument {
    bool parsed = false;
    std::string error;            // why the text did not parse
    std::vector<TomlLeaf> leaves; // tables in key order, arrays in element order
};

// Parses the text; invalid UTF-8 and every parse error are `parsed` false with a reason.
[[nodiscard]] TomlDocument parse_toml_document(std::string_view text);

// Why the text is no TOML document ("line 3, column 7: ..."); absent when it is one. The
// same parse as above without gathering the values.
[[nodiscard]] std::optional<std::string> toml_problem(std::string_view text);

// The string at exactly `path`; absent when there is none or the value is no string.
[[nodiscard]] std::optional<std::string>
toml_string_at(const TomlDocument& document, std::initializer_list<std::string_view> path);

// The leaves whose path starts with `prefix`, in document order.
[[nodiscard]] std::vector<const TomlLeaf*>
toml_leaves_under(const TomlDocument& document, std::initializer_list<std::string_view> prefix);

// True for the code points on which the packaged TOML library's white-space test reaches
// an unreachable point (undefined behaviour) instead of answering "not white space".
[[nodiscard]] bool toml_whitespace_test_misreads(char32_t c);

} // namespace zorvel::setup::detail
