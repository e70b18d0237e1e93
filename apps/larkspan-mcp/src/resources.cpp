#include "resources.hpp"

#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {

using zorvel::json::Json;

Json resources_list_result() {
    Json list = Json::array();
    for (const auto& resource : catalog::resources())
        list.push_back(zorvel::json::to_sorted(resource));
    return Json{{"resources", std::move(list)}};
}

Json resource_json(const std::string& uri, const Json& report) {
    Json content = Json::object();
    content["mimeType"] = "application/json";
    content["text"] = zorvel::json::dump_pretty(report);
    content["uri"] = uri;
    return Json{{"contents", Json::array({std::move(content)})}};
}

std::expected<Json, ResourceFailure> read_resource(const McpServer& server, const Json& params) {
    (void)server;
    if (params.is_null())
        return std::unexpected(ResourceFailure{-32602, "missing params"});
    const Json* uri_value = nullptr;
    if (params.is_object())
        if (auto it = params.find("uri"); it != params.end() && it->is_string())
            uri_value = &*it;
    if (uri_value == nullptr)
        return std::unexpected(ResourceFailure{-32602, "missing resource uri"});
    const std::string& uri = uri_value->get_ref<const std::string&>();

    for (const auto& resource : catalog::resources()) {
        if (resource.at("uri").get_ref<const std::string&>() != uri)
            continue;
        // Each report comes from the subsystem that computes it; until that subsystem
        // is part of the build the read says so instead of inventing a report.
        return std::unexpected(
            ResourceFailure{-32603, "resource `" + uri + "` is not available in this build yet"});
    }
    return std::unexpected(ResourceFailure{-32002, "resource `" + uri + "` was not found"});
}

} // namespace larkspan::mcp
