#include <larkspan/mcp/response.hpp>

namespace larkspan::mcp::response {

using zorvel::json::Json;

namespace {

Json text_content(std::string text) {
    return Json::array({Json{{"text", std::move(text)}, {"type", "text"}}});
}

} // namespace

ToolOutcome structured_with_error(const Json& report, bool is_error) {
    Json result = Json::object();
    result["content"] = text_content(zorvel::json::dump_pretty(report));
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

Json tool_error(std::string message) {
    Json result = Json::object();
    result["content"] = text_content(std::move(message));
    result["isError"] = true;
    return result;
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

} // namespace larkspan::mcp::response
