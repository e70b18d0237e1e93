// Tool results and JSON-RPC envelopes, the only shapes larkspan-mcp writes.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <string>

#include <larkspan/mcp/tool_table.hpp>

namespace larkspan::mcp::response {

// {"content": [{"text": pretty report, "type": "text"}], "isError": is_error,
//  "structuredContent": report}. The text is two-space pretty JSON with sorted keys.
// structuredContent must be an object, so an array report goes there as {"items": [...]}
// while the text stays the array itself.
[[nodiscard]] ToolOutcome structured_with_error(const zorvel::json::Json& report, bool is_error);
[[nodiscard]] ToolOutcome structured_with_error(const zorvel::json::OrderedJson& report,
                                                bool is_error);

// structured_with_error(report, false).
[[nodiscard]] ToolOutcome structured(const zorvel::json::Json& report);
[[nodiscard]] ToolOutcome structured(const zorvel::json::OrderedJson& report);

// {"content": [{"text": message, "type": "text"}], "isError": true}.
[[nodiscard]] zorvel::json::Json tool_error(std::string message);

[[nodiscard]] zorvel::json::Json success_response(zorvel::json::Json id, zorvel::json::Json result);
[[nodiscard]] zorvel::json::Json
error_response(zorvel::json::Json id, std::int64_t code, std::string message);

} // namespace larkspan::mcp::response
