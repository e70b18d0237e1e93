// The own text of a request's members, for what a parsed value cannot keep: a number's
// token (an integer past 64 bits, `-0`, `1e3`) and a string's escapes, echoed byte for byte.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace larkspan::mcp {

// The value text of the top-level member `key` of `line`, a JSON object the strict reader
// has already accepted (so it is well formed and its keys are unique); nothing when the
// line holds no such member or its text does not read back as one JSON value.
[[nodiscard]] std::optional<std::string_view> top_level_member_text(std::string_view line,
                                                                    std::string_view key);

// The texts of the elements of `line`, a JSON array the strict reader has already accepted,
// in order; nothing when the line is no array.
[[nodiscard]] std::optional<std::vector<std::string_view>>
array_element_texts(std::string_view line);

} // namespace larkspan::mcp
