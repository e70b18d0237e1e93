// The access-mode gate: which calls the read-only and cloud-agent modes refuse.
#pragma once

#include <zorvel/support/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

// "MCP {label} mode blocked `{tool}`: {reason}. Restart larkspan-mcp with a less
// restricted access mode to allow this action."
[[nodiscard]] std::string
reject_restricted(McpAccessMode mode, std::string_view tool_name, std::string_view reason);

// The refusal text when the mode refuses this call, nothing when it passes. Full mode
// and names outside the catalog always pass.
[[nodiscard]] std::optional<std::string>
access_gate(McpAccessMode mode, std::string_view tool_name, const zorvel::json::Json& arguments);

} // namespace larkspan::mcp
