// Canonical tool names and the value line of one-line version files (.nvmrc, ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::setup {

// The canonical name of a tool named in a version declaration ("nodejs" -> "node");
// unknown names come back trimmed with their case unchanged.
[[nodiscard]] std::string canonical_tool_name(std::string_view name);

// The first line that, trimmed, is neither empty nor a "#" comment.
[[nodiscard]] std::optional<std::string_view> first_meaningful_line(std::string_view text);

} // namespace zorvel::setup
