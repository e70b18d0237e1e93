// The local vault tools: the vault doctor, orphan repair, and the local env setup plan.
// File names and counts only; nothing is decrypted or returned, and only an applied
// repair that removed files writes to the state database.
#include <zorvel/env/contract.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vault/setup.hpp>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

ToolOutcome get_vault_doctor(const McpServer& server, const Json& arguments) {
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    const auto report = zorvel::env::doctor_local_vault(project->path);
    if (!report)
        return std::unexpected(report.error().message());
    return response::structured(OrderedJson(*report));
}

ToolOutcome repair_vault(const McpServer& server, const Json& arguments) {
    // Deleting files needs an explicit operation, checked before anything else.
    if (args::flag(arguments, "prune_orphans") != true)
        return std::unexpected(
            std::string("vault repair needs an explicit operation: pass `prune_orphans: true`"));
    const bool dry_run = args::flag(arguments, "dry_run") != false;
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    const auto report = zorvel::env::repair_local_vault_orphans(
        project->path,
        dry_run ? zorvel::env::OrphanRepair::DryRun : zorvel::env::OrphanRepair::Apply);
    if (!report)
        return std::unexpected(report.error().message());
    if (!report->dry_run && report->removed_count > 0) {
        auto state = zorvel::state::LocalState::open_at(
            zorvel::state::maintenance::default_state_path(server.root()));
        if (!state)
            return std::unexpected(state.error().message());
        Json detail = Json::object();
        detail["surface"] = "mcp";
        detail["prune_orphans"] = true;
        detail["orphan_count"] = report->orphan_count;
        detail["removed_count"] = report->removed_count;
        response::write_not_returned(
            detail, {"file_paths_returned", "file_contents_returned", "secret_values_returned"});
        const auto recorded =
            state->record_event("local_vault_repaired", project->name, std::move(detail));
        if (!recorded)
            return std::unexpected(recorded.error().message());
    }
    return response::structured(OrderedJson(*report));
}

ToolOutcome plan_env_setup(const McpServer& server, const Json& arguments) {
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    // Without a contract there is nothing to plan: the calm answer `get_env_contract` gives.
    if (zorvel::env::contract_missing(project->path)) {
        OrderedJson answer = zorvel::env::missing_contract_answer(project->name, project->path);
        answer["planned_actions"] = OrderedJson::array();
        answer["file_contents_returned"] = false;
        answer["secret_values_returned"] = false;
        return response::structured_with_error(answer, false);
    }
    // Plan mode: no values, no passphrase, nothing written.
    const auto report =
        zorvel::env::setup_local_env(project->path, zorvel::env::SetupMode::Plan, {}, std::nullopt);
    if (!report)
        return std::unexpected(report.error().message());
    return response::structured(OrderedJson(*report));
}

} // namespace

void register_vault_tools(ToolTable& table) {
    table.add("get_vault_doctor", get_vault_doctor);
    table.add("repair_vault", repair_vault);
    table.add("plan_env_setup", plan_env_setup);
}

} // namespace larkspan::mcp
