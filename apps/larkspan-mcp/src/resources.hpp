// resources/list and resources/read: the twelve read-only workspace resources.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

struct ResourceFailure {
    std::int64_t code; // -32602 invalid params, -32002 not found, -32603 internal
    std::string message;
};

// The paths of the indexed projects, in index order; none without a state database
// (nothing is created).
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
indexed_project_paths(Context& context);

[[nodiscard]] std::expected<zorvel::json::Json, std::string>
read_agent_summary(const McpServer& server, Context& context); // tools/request_tools.cpp

// {"resources": [...]} in catalog order.
[[nodiscard]] zorvel::json::Json resources_list_result();

// {"contents": [{"mimeType", "text", "uri"}]} or the failure to answer as a JSON-RPC error.
[[nodiscard]] std::expected<zorvel::json::Json, ResourceFailure>
read_resource(const McpServer& server, Context& context, const zorvel::json::Json& params);

// The resources/read result for a report: its JSON text under the URI, held to the first
// page of `tool`, the tool that answers the same report.
[[nodiscard]] zorvel::json::Json
resource_json(const std::string& uri, const zorvel::json::Json& report, std::string_view tool);

} // namespace larkspan::mcp
