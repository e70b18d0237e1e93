// The tools the server core answers from its own data: the workspace status, the agent
// tool policy report and the activity category catalog.
#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/workspace/status.hpp>

#include <larkspan/mcp/agent_policy.hpp>
#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {

// None of the three handlers reads its arguments or the context, so whatever a caller sends along
// is ignored. Two of them depend on the workspace root, and the category catalog depends on
// nothing passed in.
void register_server_tools(ToolTable& table) {
    table.add("explain_workspace",
              [](const McpServer& server, Context&, const zorvel::json::Json&) {
                  const auto status = zorvel::workspace::workspace_status(server.root());
                  // The explicit ToolOutcome wrap is needed because the lambda's return type is
                  // deduced: both returns must have the same type, and a bare std::unexpected
                  // would not compile beside the structured response.
                  if (!status)
                      return ToolOutcome(std::unexpected(state_access::error_text(status.error())));
                  return response::structured(*status);
              });
    table.add("get_tool_policy", [](const McpServer& server, Context&, const zorvel::json::Json&) {
        // The tool names are read from the catalog on each call. The trailing false keeps the
        // answer from being marked as an error.
        return response::structured_with_error(
            agent_policy::agent_tool_policy_report(server.root(), catalog::tool_names()), false);
    });
    table.add("get_activity_categories", [](const McpServer&, Context&, const zorvel::json::Json&) {
        return response::structured_with_error(zorvel::activity::event_filter_category_catalog(),
                                               false);
    });
}

} // namespace larkspan::mcp
