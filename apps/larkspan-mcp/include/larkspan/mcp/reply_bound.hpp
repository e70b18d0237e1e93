// The one bound on what a reply may carry, and the paging of the reports whose lists grow
// with the workspace. A client closes its transport past its own message limit, ending the
// session, so every tool result and resource text is cut to fit before it is written.
#pragma once

#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace larkspan::mcp::reply_bound {

// At most this many bytes for one reply line on the wire.
inline constexpr std::size_t k_max_reply_bytes = std::size_t{4} * 1024 * 1024;

// What the text of a large overview holds when it is asked for no page: its first page.
inline constexpr std::size_t k_default_page_text_bytes = 32 * 1024;

// The JSON pointer of the list a tool pages with its optional `offset` and `limit`
// arguments ("/items" for a list report); nothing for a tool that takes no paging.
[[nodiscard]] std::optional<std::string_view> paged_list(std::string_view tool);

// True for a tool whose input schema takes `limit`.
[[nodiscard]] bool takes_limit(std::string_view tool);

// A tool result made to fit: the paged list (when the tool has one) is cut to the page
// the arguments ask for, then, while the reply would exceed the bound, the largest list
// of the report is cut further. The holder of a cut list says `entries_truncated: true`,
// `entries_total`, `entries_returned` and, for a paged list with more after it,
// `next_offset`; a list other than `entries` is named in `truncated_list`. With `limit`
// given to a tool that takes it, every other list of the report keeps its first `limit` rows
// too, its holder saying `{list}_truncated: true` and `{list}_total`. A large overview
// asked without `offset` or `limit` is cut so that its text fits
// `k_default_page_text_bytes`. The text content is the report's compact JSON. A result
// without structured content has its text cut to the bound.
void bound_tool_result(zorvel::json::Json& result,
                       std::string_view tool,
                       const zorvel::json::Json& arguments);

// What the holder of a cut list says about it: `entries_truncated` (true while more
// follows), `entries_total` (absent when the holder said it already), `entries_returned`, the
// list's name when it is not `entries` or `items`, and `next_offset` for a page with more
// after it.
struct PageMarks {
    bool entries_truncated = false;
    std::optional<std::uint64_t> entries_total{};
    std::uint64_t entries_returned = 0;
    std::optional<std::string> truncated_list{};
    std::optional<std::uint64_t> next_offset{};
};

// The marks of a page a handler cut itself, `returned` entries from `start` of `total`. The
// bound then leaves that page as it is unless the reply would exceed it.
[[nodiscard]] PageMarks
page_marks(std::uint64_t total, std::uint64_t start, std::uint64_t returned);

// The marks' fields, for the field list of a record holding them as `marks`.
template <class R>
[[nodiscard]] constexpr auto page_mark_fields(PageMarks R::*marks) {
    namespace fields = zorvel::fields;
    return std::tuple{fields::field("entries_truncated", marks, &PageMarks::entries_truncated),
                      fields::field_or_absent("entries_total", marks, &PageMarks::entries_total),
                      fields::field("entries_returned", marks, &PageMarks::entries_returned),
                      fields::field_or_absent("truncated_list", marks, &PageMarks::truncated_list),
                      fields::field_or_absent("next_offset", marks, &PageMarks::next_offset)};
}

// A report cut as above (no paging) so that its text, as a JSON string, fits in
// `budget` bytes; the resources use it.
[[nodiscard]] zorvel::json::Json bound_report(zorvel::json::Json report, std::size_t budget);

// A report whose text is over `k_default_page_text_bytes` cut as a large overview's first
// page is, its marks saying what was left; with `tool` paging it, `next_page_tool` names the
// tool whose `offset` reads on. The resources use it: a read takes no paging arguments.
[[nodiscard]] zorvel::json::Json first_page_report(zorvel::json::Json report,
                                                   std::string_view tool);

// A failure message cut (on a character boundary) so that it fits the bound.
[[nodiscard]] std::string bounded_message(std::string message);

// The text a report is shown as: compact JSON, since a tool result sends the same report
// again as structured content and indentation would only add to what a client pays for.
[[nodiscard]] std::string report_text(const zorvel::json::Json& report);

} // namespace larkspan::mcp::reply_bound
