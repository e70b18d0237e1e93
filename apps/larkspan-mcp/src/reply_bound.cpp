#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/reply_bound.hpp>

namespace larkspan::mcp::reply_bound {

using zorvel::json::Json;

namespace {

// Room for the envelope around the result (id, jsonrpc, keys, flags).
constexpr std::size_t k_envelope_bytes = 64 * 1024;

struct PagedTool {
    std::string_view tool;
    std::string_view list;
    // The large overviews: asked without `offset` or `limit`, the text is held within the
    // default page's bound.
    bool by_default = false;
};

// The tools whose answers grow with the workspace, and the list each one pages. The
// snapshot tools cut their page themselves (the snapshot is read a page at a time).
constexpr std::array<PagedTool, 18> k_paged_tools = {{
    {"create_snapshot", "/entries", true},
    {"get_snapshot", "/entries", true},
    {"list_path", "/entries", false},
    {"get_rules_doctor", "/doctor/issues", true},
    {"fix_local_env_rules", "/doctor/issues", true},
    {"get_workspace_doctor", "/rules/issues", true},
    {"get_state_doctor", "/projects", true},
    {"get_sync_readiness", "/report/operations", false},
    {"localfs_preview_plan", "/report/entries", false},
    {"list_native_adapter_operations", "/operations", false},
    {"find_project", "/items", false},
    {"get_repo_status", "/items", false},
    {"explain_workspace", "/projects", true},
    {"get_readiness_overview", "/projects", true},
    {"get_project_health", "/projects", true},
    {"get_readiness_actions", "/projects", true},
    {"get_setup_overview", "/projects", true},
    {"get_env_overview", "/projects", true},
}};

bool pages_by_default(std::string_view tool) {
    for (const auto& paged : k_paged_tools)
        if (paged.tool == tool)
            return paged.by_default;
    return false;
}

// The bytes `text` takes as a JSON string, quotes included.
std::size_t string_wire_size(std::string_view text) {
    std::size_t size = 2;
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else if (c < 0x20)
            size += 6;
        else
            size += 1;
    }
    return size;
}

// A member name as one JSON pointer token: `~` as `~0`, `/` as `~1`.
std::string pointer_token(std::string_view key) {
    std::string out;
    for (const char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

struct Measured {
    std::size_t size = 0; // compact bytes
    std::string largest;  // pointer of the largest non-empty array
    std::size_t largest_size = 0;
};

// One walk: the compact size of `value` and, in `out`, its largest non-empty array.
std::size_t measure(const Json& value, const std::string& where, Measured& out) {
    std::size_t size = 0;
    if (value.is_object()) {
        size = 2;
        for (const auto& [key, member] : value.items()) {
            std::string inner = where + "/" + pointer_token(key);
            size += string_wire_size(key) + 2 + measure(member, inner, out);
        }
    } else if (value.is_array()) {
        size = 2;
        for (std::size_t i = 0; i < value.size(); ++i)
            size += 1 + measure(value[i], where + "/" + std::to_string(i), out);
        if (!value.empty() && size > out.largest_size) {
            out.largest_size = size;
            out.largest = where;
        }
    } else if (value.is_string()) {
        size = string_wire_size(value.get_ref<const std::string&>());
    } else {
        size = zorvel::json::dump_compact(value).size();
    }
    return size;
}

// What the result costs on the wire: the structured copy (when sent) and the text.
std::size_t wire_size(const Json& report, bool with_structured) {
    const std::string text = report_text(report);
    return (with_structured ? zorvel::json::dump_compact(report).size() : 0)
           + string_wire_size(text);
}

struct MarkedHolder {
    PageMarks marks;
};

constexpr auto k_marked_holder_fields = page_mark_fields(&MarkedHolder::marks);

// `start` is where the returned part begins: a page is truncated only while more follows.
template <class J>
void mark(J& holder,
          std::string_view key,
          std::size_t total,
          std::size_t start,
          std::size_t returned,
          std::optional<std::uint64_t> next_offset) {
    if (!holder.is_object())
        return;
    MarkedHolder marked{.marks = {.entries_truncated = start + returned < total,
                                  .entries_returned = returned,
                                  .next_offset = next_offset}};
    if (!holder.contains("entries_total"))
        marked.marks.entries_total = total;
    if (key != "entries" && key != "items")
        marked.marks.truncated_list = std::string(key);
    holder.update(zorvel::fields::write<J>(marked, k_marked_holder_fields));
}

// An offset from the caller plus a count of ours, held at the largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

struct Paging {
    std::optional<std::string> pointer;
    std::uint64_t offset = 0;
};

// Cuts lists (the paged one first) until the report fits in `budget`.
void fit(Json& report, std::size_t budget, bool with_structured, const Paging& paging) {
    for (int round = 0; round < 32; ++round) {
        const std::size_t size = wire_size(report, with_structured);
        if (size <= budget)
            return;
        Measured measured;
        measure(report, "", measured);
        std::string target = measured.largest;
        if (paging.pointer) {
            const Json::json_pointer pointer(*paging.pointer);
            if (report.contains(pointer) && report[pointer].is_array() && !report[pointer].empty())
                target = *paging.pointer;
        }
        if (target.empty())
            return; // nothing left to cut
        const Json::json_pointer pointer(target);
        Json& list = report[pointer];
        // Each element costs its compact bytes once per copy sent, plus the escapes the
        // text adds; drop from the end until the excess is gone, then check again.
        std::size_t excess = size - budget + 256;
        std::size_t keep = list.size();
        while (keep > 0 && excess > 0) {
            const std::string element = zorvel::json::dump_compact(list[keep - 1]);
            const std::size_t cost =
                (with_structured ? element.size() + 1 : 0) + string_wire_size(element) - 1;
            excess = cost >= excess ? 0 : excess - cost;
            --keep;
        }
        const bool paged = paging.pointer && target == *paging.pointer;
        // A page already cut says how long the whole list is.
        const Json& holder = report[pointer.parent_pointer()];
        const std::size_t total = paged && holder.is_object() && holder.contains("entries_total")
                                      ? holder["entries_total"].get<std::size_t>()
                                      : list.size();
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end());
        std::optional<std::uint64_t> next;
        if (paged)
            next = saturating_add(paging.offset, keep);
        mark(report[pointer.parent_pointer()],
             pointer.back(),
             total,
             paged ? paging.offset : 0,
             keep,
             next);
    }
}

// Applies `offset` and `limit` to the paged list; true when either was given.
bool apply_page(Json& report, const std::string& list_pointer, const Json& arguments) {
    const auto offset = args::count(arguments, "offset");
    const auto limit = args::count(arguments, "limit");
    if (!offset && !limit)
        return false;
    const Json::json_pointer pointer(list_pointer);
    if (!report.contains(pointer) || !report[pointer].is_array())
        return false;
    // A list the handler paged itself already says how long the whole is.
    if (report[pointer.parent_pointer()].contains("entries_total"))
        return false;
    Json& list = report[pointer];
    const std::size_t total = list.size();
    const std::size_t start = std::min<std::uint64_t>(offset.value_or(0), total);
    // Counted from what is left after `start`, so no outside number is ever added to it.
    const std::size_t end =
        limit ? start + std::min<std::uint64_t>(total - start, std::max<std::uint64_t>(*limit, 1))
              : total;
    Json page(list.begin() + static_cast<std::ptrdiff_t>(start),
              list.begin() + static_cast<std::ptrdiff_t>(end));
    list = std::move(page);
    std::optional<std::uint64_t> next;
    if (end < total)
        next = end;
    mark(report[pointer.parent_pointer()], pointer.back(), total, start, end - start, next);
    return true;
}

// With `limit` given, every list of the report besides the paged one keeps its first `limit`
// rows (the rows kept have their own lists cut alike), and its holder says
// `{list}_truncated: true` and `{list}_total`. A list whose holder is no object stays whole,
// since nothing there could say the cut. True when anything was cut.
bool limit_every_list(Json& value,
                      std::uint64_t limit,
                      const std::string& where,
                      const std::string& paged) {
    bool cut = false;
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            cut = limit_every_list(value[i], limit, where + "/" + std::to_string(i), paged) || cut;
        return cut;
    }
    if (!value.is_object())
        return false;
    std::vector<std::pair<std::string, std::size_t>> cuts;
    for (auto& [key, member] : value.items()) {
        const std::string inner = where + "/" + pointer_token(key);
        if (member.is_array() && inner != paged && member.size() > limit) {
            cuts.emplace_back(key, member.size());
            member.erase(member.begin() + static_cast<std::ptrdiff_t>(limit), member.end());
        }
        cut = limit_every_list(member, limit, inner, paged) || cut;
    }
    for (const auto& [key, total] : cuts) {
        value[key + "_truncated"] = true;
        if (!value.contains(key + "_total"))
            value[key + "_total"] = total;
    }
    return cut || !cuts.empty();
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

bool takes_limit(std::string_view tool) {
    const auto* schema = catalog::input_schema(tool);
    return schema != nullptr && schema->contains("properties")
           && schema->at("properties").contains("limit");
}

std::optional<std::string_view> paged_list(std::string_view tool) {
    for (const auto& paged : k_paged_tools)
        if (paged.tool == tool)
            return paged.list;
    return std::nullopt;
}

PageMarks page_marks(std::uint64_t total, std::uint64_t start, std::uint64_t returned) {
    const std::uint64_t end = start + returned;
    PageMarks marks{
        .entries_truncated = end < total, .entries_total = total, .entries_returned = returned};
    if (end < total)
        marks.next_offset = end;
    return marks;
}

std::string bounded_message(std::string message) {
    constexpr std::size_t limit = (k_max_reply_bytes - k_envelope_bytes) / 2;
    if (message.size() <= limit)
        return message;
    return utf8_prefix(message, limit);
}

std::string report_text(const Json& report) {
    return zorvel::json::dump_compact(report);
}

void bound_tool_result(Json& result, std::string_view tool, const Json& arguments) {
    constexpr std::size_t budget = k_max_reply_bytes - k_envelope_bytes;
    if (!result.is_object())
        return;
    auto structured = result.find("structuredContent");
    if (structured == result.end()) {
        // A message alone: cut its text, never the envelope.
        auto content = result.find("content");
        if (content == result.end() || !content->is_array())
            return;
        for (auto& item : *content)
            if (item.contains("text") && item["text"].is_string())
                item["text"] = bounded_message(item["text"].get<std::string>());
        return;
    }
    Paging paging;
    bool changed = false;
    if (const auto list = paged_list(tool)) {
        paging.pointer = std::string(*list);
        paging.offset = args::count(arguments, "offset").value_or(0);
        changed = apply_page(*structured, *paging.pointer, arguments);
    }
    // A limit the tool takes holds for every list of its reply, not only the one it pages.
    if (const auto limit = args::count(arguments, "limit"); limit && takes_limit(tool))
        changed =
            limit_every_list(
                *structured, std::max<std::uint64_t>(*limit, 1), "", paging.pointer.value_or(""))
            || changed;
    // A large overview asked for no page gets its first one, within what an agent can
    // afford to read; its marks say what was left and the offset that reads on.
    if (!args::count(arguments, "offset") && !args::count(arguments, "limit")
        && pages_by_default(tool) && wire_size(*structured, false) > k_default_page_text_bytes) {
        fit(*structured, k_default_page_text_bytes, false, paging);
        changed = true;
    }
    if (!changed) {
        // The common case: the handler's text is kept when everything fits.
        std::size_t size = zorvel::json::dump_compact(*structured).size();
        if (const auto content = result.find("content"); content != result.end())
            size += zorvel::json::dump_compact(*content).size();
        if (size <= budget)
            return;
    }
    fit(*structured, budget, true, paging);
    if (wire_size(*structured, true) > budget) {
        // Only text that no list holds is left: say so rather than send what a client drops.
        result = Json{{"content",
                       Json::array({Json{{"text",
                                          "the report is larger than the reply bound of 4 MiB "
                                          "even with its lists cut"},
                                         {"type", "text"}}})},
                      {"isError", true}};
        return;
    }
    result["content"] = Json::array({Json{{"text", report_text(*structured)}, {"type", "text"}}});
}

Json bound_report(Json report, std::size_t budget) {
    fit(report, budget, false, Paging{});
    return report;
}

Json first_page_report(Json report, std::string_view tool) {
    if (wire_size(report, false) <= k_default_page_text_bytes || !report.is_object())
        return report;
    Paging paging;
    if (const auto list = paged_list(tool))
        paging.pointer = std::string(*list);
    // The room the name of the tool that reads on takes.
    fit(report, k_default_page_text_bytes - 64, false, paging);
    if (paging.pointer)
        report["next_page_tool"] = std::string(tool);
    return report;
}

} // namespace larkspan::mcp::reply_bound
