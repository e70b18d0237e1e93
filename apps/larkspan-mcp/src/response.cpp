/*
 * Builds the server's JSON replies and edits them in place before they leave. A tool report
 * travels twice, as text and as structured data, so a function that changes the structured part
 * writes the text again from it. The editing functions tell replies apart by their members:
 * `error`, the `contents` of a resource read, or `content` with `isError` for a tool call. For
 * other results the sandbox note is left out, while screening covers the whole result. ToolFailure
 * supplies the words and the refusal code when a tool fails.
 */
#include <zorvel/support/reply_screen.hpp>

#include <ostream>

#include <larkspan/mcp/reply_bound.hpp>
#include <larkspan/mcp/response.hpp>

namespace larkspan::mcp {

ToolFailure::ToolFailure(std::string message)
    : message_(std::move(message)) {}

// The pointer must not be null and must end in a zero byte, because the message is built straight
// from it.
ToolFailure::ToolFailure(const char* message)
    : message_(message) {}

// Once core_ is set it takes precedence: words() and code() both read from it, and message_ is not
// consulted.
ToolFailure::ToolFailure(zorvel::ZorvelError error, Wording wording)
    : core_(std::move(error))
    , wording_(wording) {}

// A failure made from plain words has no core error and therefore reports `none`.
zorvel::RefusalCode ToolFailure::code() const {
    return core_ ? core_->code() : zorvel::RefusalCode::none;
}

std::string ToolFailure::words() const {
    if (!core_)
        return message_;
    return wording_ == Wording::message ? core_->message() : core_->text();
}

std::ostream& operator<<(std::ostream& out, const ToolFailure& failure) {
    return out << failure.words();
}

} // namespace larkspan::mcp

namespace larkspan::mcp::response {

using zorvel::json::Json;

namespace {

Json text_content(std::string text) {
    return Json::array({Json{{"text", std::move(text)}, {"type", "text"}}});
}

} // namespace

// An array such as `[1,2]` gives the text `[1,2]` and the structured part `{"items":[1,2]}`.
// screen_tool_result relies on this pairing when it writes the text again.
ToolOutcome structured_with_error(const Json& report, bool is_error) {
    Json result = Json::object();
    result["content"] = text_content(reply_bound::report_text(report));
    result["isError"] = is_error;
    // MCP clients require an object here; the text keeps the report as it is.
    result["structuredContent"] = report.is_object() ? report : Json{{"items", report}};
    return result;
}

ToolOutcome structured_with_error(const zorvel::json::OrderedJson& report, bool is_error) {
    return structured_with_error(zorvel::json::to_sorted(report), is_error);
}

ToolOutcome structured(const Json& report) {
    return structured_with_error(report, false);
}

ToolOutcome structured(const zorvel::json::OrderedJson& report) {
    return structured_with_error(report, false);
}

// Leaves out structuredContent, which is how the screening and the sandbox note recognise a result
// that is a message alone. The length is not limited here; the ToolFailure overload does that
// before it calls this one.
Json tool_error(std::string message) {
    Json result = Json::object();
    result["content"] = text_content(std::move(message));
    result["isError"] = true;
    return result;
}

Json tool_error(const ToolFailure& failure) {
    return tool_error(reply_bound::bounded_message(failure.words()));
}

Json success_response(Json id, Json result) {
    Json reply = Json::object();
    reply["id"] = std::move(id);
    reply["jsonrpc"] = "2.0";
    reply["result"] = std::move(result);
    return reply;
}

Json error_response(Json id, std::int64_t code, std::string message) {
    Json reply = Json::object();
    reply["error"] = Json{{"code", code}, {"message", std::move(message)}};
    reply["id"] = std::move(id);
    reply["jsonrpc"] = "2.0";
    return reply;
}

// The structured part is screened first, and the texts are written again only if that call returns
// true; otherwise they stay as they are.
void screen_tool_result(Json& result, const zorvel::text::PathScreen& paths) {
    if (!result.is_object())
        return;
    const auto content = result.find("content");
    const auto structured = result.find("structuredContent");
    if (structured != result.end()) {
        if (!zorvel::secrets::screen_reply_value(*structured, paths) || content == result.end()
            || !content->is_array())
            return;
        // An array report travels as `{"items": [...]}` beside a text of the array itself.
        const bool listed =
            structured->is_object() && structured->size() == 1 && structured->contains("items");
        for (auto& item : *content) {
            if (!item.is_object() || !item.contains("text") || !item["text"].is_string())
                continue;
            // The first character tells two look-alikes apart. A report `["a"]` has a text
            // starting with `[`, so it is rewritten from `items`; an object report whose sole key
            // is `items` has a text starting with `{` and is rewritten whole.
            const bool array_text = item["text"].get_ref<const std::string&>().starts_with('[');
            item["text"] = reply_bound::report_text(listed && array_text ? (*structured)["items"]
                                                                         : *structured);
        }
        return;
    }
    // A message alone: each text is one sentence of ours or a tool's.
    if (content == result.end() || !content->is_array())
        return;
    for (auto& item : *content)
        if (item.is_object() && item.contains("text") && item["text"].is_string())
            item["text"] =
                zorvel::secrets::screened_text(item["text"].get_ref<const std::string&>(), paths);
}

// Puts the note where the kind of reply has room for it: in the error's `data`, inside the JSON
// text of a resource, beside a tool's report, or as one more text after a plain message.
void add_sandbox_note(Json& reply, const std::string& note) {
    if (!reply.is_object())
        return;
    const std::string key(k_sandbox_note);
    if (const auto error = reply.find("error"); error != reply.end() && error->is_object()) {
        // Indexing creates `data` as null when it is absent, and the null then becomes an object.
        // Existing data of another type, such as a string, is kept and the note is dropped.
        auto& data = (*error)["data"];
        if (data.is_null())
            data = Json::object();
        if (data.is_object())
            data[key] = note;
        return;
    }
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object())
        return;
    if (const auto contents = result->find("contents");
        contents != result->end() && contents->is_array()) {
        for (auto& item : *contents) {
            if (!item.is_object() || !item.contains("text") || !item["text"].is_string())
                continue;
            // The report exists only as text by now, so it is parsed, extended and written again.
            // A text that is not a JSON object has no place for a key and is skipped.
            auto report = zorvel::json::parse(item["text"].get_ref<const std::string&>());
            if (!report || !report->is_object())
                continue;
            (*report)[key] = note;
            item["text"] = reply_bound::report_text(*report);
        }
        return;
    }
    const auto content = result->find("content");
    if (content == result->end() || !content->is_array() || !result->contains("isError"))
        return;
    // The texts are written from the whole structured object, so an array report's text changes
    // from `[...]` to an object with `items` and the note, since an array cannot hold the key.
    if (const auto structured = result->find("structuredContent");
        structured != result->end() && structured->is_object()) {
        (*structured)[key] = note;
        for (auto& item : *content)
            if (item.is_object() && item.contains("text") && item["text"].is_string())
                item["text"] = reply_bound::report_text(*structured);
        return;
    }
    content->push_back(Json{{"text", note}, {"type", "text"}});
}

namespace {

// Entering an array sets in_row for everything below it, at any depth. In `{"root": "/w", "rows":
// [{"path": "/w/a"}]}` the string under `root` is left alone and the one under `path` is screened.
void relative_in_rows(zorvel::json::OrderedJson& value,
                      const zorvel::text::PathScreen& paths,
                      bool in_row) {
    if (value.is_string()) {
        if (!in_row)
            return;
        // An empty result means there is nothing to replace, and the string keeps its value.
        if (auto shown =
                zorvel::text::screened_local_paths(value.get_ref<const std::string&>(), paths))
            value = std::move(*shown);
        return;
    }
    if (value.is_object())
        for (auto& member : value)
            relative_in_rows(member, paths, in_row);
    if (value.is_array())
        for (auto& row : value)
            relative_in_rows(row, paths, true);
}

} // namespace

// The relative form is switched on in a local copy of the path rules, so screen_reply, which
// builds its own, is not affected.
void rows_relative_to_root(zorvel::json::OrderedJson& report, const std::filesystem::path& root) {
    auto paths = zorvel::secrets::workspace_reply_paths(root);
    paths.relative_to_root = true;
    relative_in_rows(report, paths, false);
}

// The order of the cases matters: an error reply is finished after its message, and tool results
// go to screen_tool_result because their text and structured part must stay in step.
void screen_reply(Json& reply, const std::filesystem::path& root) {
    if (!reply.is_object())
        return;
    const auto paths = zorvel::secrets::workspace_reply_paths(root);
    if (const auto error = reply.find("error"); error != reply.end()) {
        if (error->is_object())
            if (const auto message = error->find("message");
                message != error->end() && message->is_string())
                *message =
                    zorvel::secrets::screened_text(message->get_ref<const std::string&>(), paths);
        return;
    }
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object())
        return;
    if (result->contains("content") && result->contains("isError")) {
        screen_tool_result(*result, paths);
        return;
    }
    // These texts are serialized reports that read_resource screened as JSON values before making
    // the text, so they are not gone over again here.
    if (result->contains("contents"))
        return;
    zorvel::secrets::screen_reply_value(*result, paths);
}

} // namespace larkspan::mcp::response
