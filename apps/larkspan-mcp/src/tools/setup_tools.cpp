// The setup tools: the read-only setup plan, the machine bootstrap review, the workspace
// setup overview, version verification and the package-manager pin. None records an
// event; only the pin with `apply` writes a file and only verification runs commands.
#include "resources.hpp"

#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/setup/overview.hpp>
#include <zorvel/setup/pin.hpp>
#include <zorvel/setup/plan.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/state/local_state.hpp>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// The project must resolve before any planning starts, and a failure there goes back unchanged.
// The inner call is fully qualified because this handler has the same name as the core function.
ToolOutcome plan_setup(const McpServer& server, Context&, const Json& arguments) {
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    return response::structured(zorvel::setup::to_json(zorvel::setup::plan_setup(project->path)));
}

// An absent platform stays an empty optional and is handed on as such, so no default is chosen
// here. The path entries come from the context instead of being read from the environment in this
// function.
ToolOutcome
review_setup_bootstrap(const McpServer& server, Context& context, const Json& arguments) {
    const std::optional<std::string> platform = args::string(arguments, "platform");
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    return response::structured(
        zorvel::setup::to_json(zorvel::setup::setup_bootstrap_plan_with_paths(
            project->path, platform, context.path_entries())));
}

// Works on the whole workspace, so it takes no project argument and gets its project list from the
// context.
ToolOutcome get_setup_overview(const McpServer& server, Context& context, const Json&) {
    auto projects = indexed_project_paths(context);
    if (!projects)
        return std::unexpected(projects.error());
    // The list is moved out of projects, so its error has to be checked before this point and the
    // list must not be used after it.
    auto overview = zorvel::setup::workspace_setup_overview(
        server.root(), std::move(*projects), context.sandbox_record());
    if (!overview)
        return std::unexpected(ToolFailure(overview.error()));
    auto out = zorvel::setup::to_json(*overview);
    // The note goes into the finished JSON, so it has to be added after to_json and before the
    // response is built from out.
    state_access::note_unindexed_repositories(context, out);
    return response::structured(out);
}

// The false flag is fixed: whatever the verification finds is told inside the report, and the call
// itself still counts as answered. An error comes back from here when the project cannot be
// resolved.
ToolOutcome verify_setup_versions(const McpServer& server, Context&, const Json& arguments) {
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    return response::structured_with_error(
        zorvel::setup::to_json(zorvel::setup::verify_setup_versions(project->path)), false);
}

// The error flag needs both apply and a blocked report. With apply false and blocked true the flag
// is false and the caller just reads the report; with both true the same report is marked as an
// error.
ToolOutcome pin_package_manager(const McpServer& server, Context&, const Json& arguments) {
    const auto pin = args::required_string(arguments, "package_manager");
    if (!pin)
        return std::unexpected(pin.error());
    // Absent flags count as false, so a call that gives just package_manager asks for neither a
    // write nor a forced change.
    const bool apply = args::flag(arguments, "apply").value_or(false);
    const bool force = args::flag(arguments, "force").value_or(false);
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    const auto report =
        zorvel::setup::pin_package_manager(project->path, *pin, apply, force, project->name);
    if (!report)
        return std::unexpected(ToolFailure(report.error()));
    // An apply that was blocked changed nothing: an error, like every blocked execution.
    return response::structured_with_error(zorvel::setup::to_json(*report),
                                           apply && report->blocked);
}

} // namespace

// The strings are the names under which the table holds the handlers. Renaming a function here
// does not rename its tool.
void register_setup_tools(ToolTable& table) {
    table.add("plan_setup", plan_setup);
    table.add("review_setup_bootstrap", review_setup_bootstrap);
    table.add("get_setup_overview", get_setup_overview);
    table.add("verify_setup_versions", verify_setup_versions);
    table.add("pin_package_manager", pin_package_manager);
}

} // namespace larkspan::mcp
