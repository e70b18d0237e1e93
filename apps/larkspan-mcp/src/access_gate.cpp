#include <initializer_list>
#include <map>
#include <vector>

#include <larkspan/mcp/access_gate.hpp>
#include <larkspan/mcp/arguments.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// Only a JSON boolean counts as given; anything else is "not given".
bool is_true(const Json& arguments, std::string_view name) {
    return args::flag(arguments, name) == true;
}

bool is_false(const Json& arguments, std::string_view name) {
    return args::flag(arguments, name) == false;
}

bool is_not_true(const Json& arguments, std::string_view name) {
    return !is_true(arguments, name);
}

bool is_not_false(const Json& arguments, std::string_view name) {
    return !is_false(arguments, name);
}

struct Rule {
    bool (*refuses)(const Json& arguments);
    std::string_view reason;
};

const std::map<std::string_view, Rule>& rules() {
    static const std::map<std::string_view, Rule> table = {
        {"S", {[](const Json&) { return true; }, "state-changing MCP tool is disabled"}},
        {"G1", {[](const Json& a) { return is_true(a, "fetch"); }, "Git fetch is disabled"}},
        {"G2",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "state index repair is disabled unless `dry_run` is true"}},
        {"G3",
         {[](const Json& a) { return is_true(a, "confirmed") && is_not_true(a, "dry_run"); },
          "bulk project hydration is disabled unless `dry_run` is true"}},
        {"G4",
         {[](const Json&) { return true; },
          "hydration request proposals are disabled in read-only mode"}},
        {"G5",
         {[](const Json&) { return true; },
          "direct-transfer request proposals are disabled in read-only mode"}},
        {"G6", {[](const Json&) { return true; }, "path materialization is disabled"}},
        {"G7",
         {[](const Json& a) { return is_not_true(a, "dry_run"); },
          "Linux FUSE read hydration queueing is disabled unless `dry_run` is true"}},
        {"G8",
         {[](const Json& a) { return is_not_true(a, "dry_run"); },
          "Linux FUSE ready-read hydration queueing is disabled unless `dry_run` is true"}},
        {"G9",
         {[](const Json& a) { return is_true(a, "apply"); },
          "native adapter operation staging is disabled unless `apply` is false"}},
        {"G10",
         {[](const Json& a) { return is_true(a, "apply"); },
          "Windows Cloud Files queue repair apply is disabled unless `apply` is false"}},
        {"G11",
         {[](const Json& a) { return is_not_true(a, "dry_run"); },
          "provider hydration execution is disabled unless `dry_run` is true"}},
        {"G12",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "local vault repair is disabled unless `dry_run` is true"}},
        {"G13",
         {[](const Json&) { return true; },
          "vault pull request proposals are disabled in read-only mode"}},
        {"G14",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "audit pruning is disabled unless `dry_run` is true"}},
        {"G15",
         {[](const Json& a) { return is_true(a, "apply"); },
          "package-manager pin apply is disabled unless `apply` is false"}},
        {"G16",
         {[](const Json&) { return true; },
          "setup version probing is disabled because it executes local tool commands"}},
        {"G17",
         {[](const Json& a) { return is_true(a, "verify_setup"); },
          "strict setup verification is disabled because it writes readiness cache"}},
        {"G18",
         {[](const Json& a) { return is_true(a, "execute") || is_false(a, "dry_run"); },
          "worktree execution is disabled"}},
        {"G19",
         {[](const Json& a) { return is_not_false(a, "fresh"); },
          "fresh worktree previews require Git fetch; pass `fresh: false`"}},
        {"G20",
         {[](const Json& a) { return is_not_false(a, "fetch"); },
          "Git fetch is disabled; pass `fetch: false`"}},
        {"G21",
         {[](const Json& a) { return is_not_true(a, "dry_run"); },
          "local env rule repair is disabled unless `dry_run` is true"}},
        {"G22",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "cloud policy repair is disabled unless `dry_run` is true"}},
        {"G23",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "policy audit pruning is disabled unless `dry_run` is true"}},
        {"G24",
         {[](const Json& a) { return is_not_false(a, "persist"); },
          "snapshot persistence is disabled; pass `persist: false`"}},
    };
    return table;
}

struct Cells {
    std::vector<std::string_view> read_only;
    std::vector<std::string_view> cloud_agent;
};

// Tools that a restricted mode may refuse; every other name passes in both modes.
const std::map<std::string_view, Cells, std::less<>>& cells() {
    using V = std::vector<std::string_view>;
    static const std::map<std::string_view, Cells, std::less<>> table = [] {
        std::map<std::string_view, Cells, std::less<>> out;
        auto both = [&](std::string_view tool, V keys) { out[tool] = Cells{keys, keys}; };
        for (std::string_view tool : {
                 "retry_provider_hydration_job",
                 "queue_remote_command_execution",
                 "cancel_remote_command_execution_job",
                 "approve_agent_request",
                 "deny_agent_request",
                 "fulfill_agent_request",
                 "hydrate_project",
                 "repair_project_remote",
                 "approve_project_hydration",
                 "deny_project_hydration",
                 "fulfill_project_hydration",
                 "approve_direct_transfer",
                 "deny_direct_transfer",
                 "cancel_direct_transfer",
                 "run_direct_transfer_provider_request",
                 "claim_native_adapter_operation",
                 "refresh_native_adapter_operation",
                 "complete_native_adapter_operation",
                 "fail_native_adapter_operation",
                 "retry_native_adapter_operation",
                 "cancel_native_adapter_operation",
                 "recover_native_adapter_operations",
                 "pin_path",
                 "mark_path_evictable",
                 "clear_availability_intent",
                 "request_hydration_lease",
                 "hydrate_path_from_localfs",
                 "hydrate_tree_from_localfs",
                 "revoke_hydration_lease",
                 "revoke_hydration_session_leases",
                 "approve_vault_pull",
                 "deny_vault_pull",
                 "request_secret_lease",
                 "revoke_secret_lease",
                 "revoke_secret_session_leases",
                 "stage_sync_operation",
                 "plan_staged_object_parts",
                 "claim_staged_object_part",
                 "complete_staged_object_part",
                 "fail_staged_object_part",
                 "retry_staged_object_part",
                 "create_upload_session",
                 "complete_upload_session",
                 "localfs_upload_part",
                 "localfs_complete_upload",
                 "localfs_run_operation",
                 "localfs_run_plan",
                 "abort_upload_session",
             })
            both(tool, {"S"});
        both("get_workspace_doctor", {"G1"});
        both("repair_state_index", {"G2"});
        both("hydrate_ready_projects", {"G3"});
        out["request_project_hydration"] = Cells{{"G4"}, {}};
        out["request_direct_transfer"] = Cells{{"G5"}, {}};
        both("materialize_path", {"G6"});
        both("queue_linux_fuse_read_hydration", {"G7"});
        both("queue_linux_fuse_ready_read_hydration", {"G8"});
        both("stage_native_adapter_operations", {"G9"});
        both("repair_windows_cloud_files", {"G10"});
        both("hydrate_tree_from_provider", {"G11"});
        both("repair_vault", {"G12"});
        out["request_vault_pull"] = Cells{{"G13"}, {}};
        both("prune_env_audit", {"G14"});
        both("pin_package_manager", {"G15"});
        out["verify_setup_versions"] = Cells{{}, {"G16"}};
        both("get_readiness_overview", {"G1"});
        both("get_project_health", {"G1"});
        both("get_readiness_actions", {"G1"});
        both("prepare_agent", {"G1", "G17"});
        both("create_worktree", {"G18", "G19", "G17"});
        both("ensure_latest_main", {"G20"});
        both("fix_local_env_rules", {"G21"});
        both("repair_policy", {"G22"});
        both("prune_policy_audit", {"G23"});
        both("create_snapshot", {"G24"});
        return out;
    }();
    return table;
}

} // namespace

std::string
reject_restricted(McpAccessMode mode, std::string_view tool_name, std::string_view reason) {
    std::string text = "MCP ";
    text += access_mode_label(mode);
    text += " mode blocked `";
    text += tool_name;
    text += "`: ";
    text += reason;
    text += ". Restart larkspan-mcp with a less restricted access mode to allow this action.";
    return text;
}

std::optional<std::string>
access_gate(McpAccessMode mode, std::string_view tool_name, const Json& arguments) {
    if (mode == McpAccessMode::full)
        return std::nullopt;
    auto cell = cells().find(tool_name);
    if (cell == cells().end())
        return std::nullopt;
    const auto& keys =
        mode == McpAccessMode::read_only ? cell->second.read_only : cell->second.cloud_agent;
    for (auto key : keys) {
        const Rule& rule = rules().at(key);
        if (rule.refuses(arguments))
            return reject_restricted(mode, tool_name, rule.reason);
    }
    return std::nullopt;
}

} // namespace larkspan::mcp
