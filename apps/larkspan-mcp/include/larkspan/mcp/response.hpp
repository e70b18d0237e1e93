// Tool results and JSON-RPC envelopes, the only shapes larkspan-mcp writes.
#pragma once

#include <zorvel/support/json.hpp>
#include <zorvel/support/path_screen.hpp>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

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

// Any report record with a JSON form, its writer `OrderedJson to_json(const R&)` found by
// argument-dependent lookup. A conversion that
// throws becomes the failure text.
template <class Report>
[[nodiscard]] ToolOutcome structured_with_error(const Report& report, bool is_error);
template <class Report>
[[nodiscard]] ToolOutcome structured(const Report& report);

// {"content": [{"text": message, "type": "text"}], "isError": true}.
[[nodiscard]] zorvel::json::Json tool_error(std::string message);

// The one writer of a failed tool call: the failure's words within the reply's bound.
[[nodiscard]] zorvel::json::Json tool_error(const ToolFailure& failure);

[[nodiscard]] inline zorvel::json::Json tool_error(const char* message) {
    return tool_error(std::string(message));
}

[[nodiscard]] zorvel::json::Json success_response(zorvel::json::Json id, zorvel::json::Json result);
[[nodiscard]] zorvel::json::Json
error_response(zorvel::json::Json id, std::int64_t code, std::string message);

// The last screen of one JSON-RPC reply of the workspace at `root`, in place, as it leaves:
// an error's message, a tool result's structured content (its text is then made anew from
// the screened report, so the two stay equal) or its message, and any other result. A
// resource's text is made from a report screened before it was written, and the client's
// own id stays as it sent it.
void screen_reply(zorvel::json::Json& reply, const std::filesystem::path& root);

// The same for one tool result.
void screen_tool_result(zorvel::json::Json& result, const zorvel::text::PathScreen& paths);

// The member a reply names the sandbox in when a child of its request ran without it.
inline constexpr std::string_view k_sandbox_note = "sandbox_note";

// Says `note` (the doctor's sandbox line) in one JSON-RPC reply, in place: as `sandbox_note`
// beside a tool result's report (its text made anew) or a resource's, in an error's `data`,
// or as a text of its own after a tool result's message.
void add_sandbox_note(zorvel::json::Json& reply, const std::string& note);

// A doctor's rows name the workspace's own paths relative to its root, in place: the report
// says once where the root is, and no row carries this machine's folders.
void rows_relative_to_root(zorvel::json::OrderedJson& report, const std::filesystem::path& root);

namespace detail {

template <class Report>
zorvel::json::OrderedJson report_json(const Report& report) {
    if constexpr (requires {
                      { to_json(report) } -> std::convertible_to<zorvel::json::OrderedJson>;
                  }) {
        return to_json(report);
    } else {
        zorvel::json::OrderedJson value = report;
        return value;
    }
}

} // namespace detail

template <class Report>
ToolOutcome structured_with_error(const Report& report, bool is_error) {
    try {
        return structured_with_error(detail::report_json(report), is_error);
    } catch (const zorvel::json::OrderedJson::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

template <class Report>
ToolOutcome structured(const Report& report) {
    return structured_with_error(report, false);
}

} // namespace larkspan::mcp::response
