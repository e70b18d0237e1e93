// The local vault tools: the vault doctor, orphan repair, and the local env setup plan.
// File names and counts only; nothing is decrypted or returned, and only an applied
// repair that removed files writes to the state database.
#include <zorvel/env/contract.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vault/setup.hpp>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

namespace fields = zorvel::fields;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

// The audit detail of an applied orphan repair: counts only, never a file's name.
struct VaultRepairAudit {
    std::uint64_t orphan_count = 0;
    std::uint64_t removed_count = 0;
};

constexpr auto k_vault_repair_audit_fields =
    std::tuple{fields::constant("surface", "mcp"),
               fields::constant("prune_orphans", true),
               fields::field("orphan_count", &VaultRepairAudit::orphan_count),
               fields::field("removed_count", &VaultRepairAudit::removed_count),
               fields::constant("file_paths_returned", false),
               fields::nothing_returned()};

// What `plan_env_setup` adds to the missing-contract answer: nothing planned.
struct NoEnvPlan {
    std::vector<std::string> planned_actions{};
};

constexpr auto k_no_env_plan_fields = std::tuple{
    fields::field("planned_actions", &NoEnvPlan::planned_actions), fields::nothing_returned()};

ToolOutcome get_vault_doctor(const McpServer& server, Context&, const Json& arguments) {
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    const auto report = zorvel::env::doctor_local_vault(project->path);
    if (!report)
        return std::unexpected(ToolFailure(report.error()));
    return response::structured(*report);
}

ToolOutcome repair_vault(const McpServer& server, Context& context, const Json& arguments) {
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
        return std::unexpected(ToolFailure(report.error()));
    if (!report->dry_run && report->removed_count > 0) {
        auto state = state_access::open_state_for_write(context);
        if (!state)
            return std::unexpected(state.error());
        const VaultRepairAudit audit{.orphan_count = report->orphan_count,
                                     .removed_count = report->removed_count};
        const auto recorded =
            state->get().record_event("local_vault_repaired",
                                      project->name,
                                      fields::write<Json>(audit, k_vault_repair_audit_fields));
        if (!recorded)
            return std::unexpected(ToolFailure(recorded.error()));
    }
    return response::structured(*report);
}

ToolOutcome plan_env_setup(const McpServer& server, Context&, const Json& arguments) {
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    // Without a contract there is nothing to plan: the calm answer `get_env_contract` gives.
    if (zorvel::env::contract_missing(project->path)) {
        OrderedJson answer = zorvel::env::missing_contract_answer(project->name, project->path);
        answer.update(fields::write(NoEnvPlan{}, k_no_env_plan_fields));
        return response::structured_with_error(answer, false);
    }
    // Plan mode: no values, no passphrase, nothing written.
    const auto report =
        zorvel::env::setup_local_env(project->path, zorvel::env::SetupMode::Plan, {}, std::nullopt);
    if (!report)
        return std::unexpected(ToolFailure(report.error()));
    return response::structured(*report);
}

} // namespace

void register_vault_tools(ToolTable& table) {
    table.add("get_vault_doctor", get_vault_doctor);
    table.add("repair_vault", repair_vault);
    table.add("plan_env_setup", plan_env_setup);
}

} // namespace larkspan::mcp
