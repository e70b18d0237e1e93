/*
 * Holds fixed tables keyed by tool name and derives the MCP hints from them. One table lists the
 * gate rule keys that each restricted mode applies, another gives each tool's strongest write and
 * its reach, and a small third corrects tools that the read-only mode admits but that write in
 * full mode. `annotations` joins the three and fails when gate and kind disagree on whether a tool
 * writes, so a new tool that writes needs a row in both main tables. The tables are built on first
 * use and never change afterwards, so references and pointers into them stay good while the
 * program runs.
 */
#include "tool_kinds.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>

namespace larkspan::mcp::tool_kinds {
namespace {

// Tools that a restricted mode may refuse; every other name passes in both modes.
const std::map<std::string_view, GateCells, std::less<>>& cells() {
    using V = std::vector<std::string_view>;
    // The lambda lets the map be filled step by step and still end up const. Its keys are views of
    // string literals, so no name has to be stored.
    static const std::map<std::string_view, GateCells, std::less<>> table = [] {
        std::map<std::string_view, GateCells, std::less<>> out;
        // Gives both modes the same keys. It assigns, so a second row for a tool would silently
        // replace the first, whereas the lookup in `kind` keeps the first of two rows.
        auto both = [&](std::string_view tool, V keys) { out[tool] = GateCells{keys, keys}; };
        // Each tool in this list gets the single key `S` in both modes. Being here makes its
        // read-only list non-empty, so its row in `kinds` must not say `nothing`.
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
        // From here on the rows name other keys. Tools may share one, as `G1` does between this
        // row and four further down.
        both("get_workspace_doctor", {"G1"});
        both("repair_state_index", {"G2"});
        both("hydrate_ready_projects", {"G3"});
        // The empty second list means the cloud-agent mode has no rule for this tool, so only the
        // read-only mode may refuse it.
        out["request_project_hydration"] = GateCells{{"G4"}, {}};
        out["request_direct_transfer"] = GateCells{{"G5"}, {}};
        both("materialize_path", {"G6"});
        both("queue_linux_fuse_read_hydration", {"G7"});
        both("queue_linux_fuse_ready_read_hydration", {"G8"});
        both("stage_native_adapter_operations", {"G9"});
        both("repair_windows_cloud_files", {"G10"});
        both("hydrate_tree_from_provider", {"G11"});
        both("repair_vault", {"G12"});
        out["request_vault_pull"] = GateCells{{"G13"}, {}};
        both("prune_env_audit", {"G14"});
        both("pin_package_manager", {"G15"});
        // The reverse case: the cloud-agent mode has a rule and the read-only mode has none.
        // `annotations` therefore counts the tool as admitted by the read-only mode, and its kind
        // has to be `nothing`.
        out["verify_setup_versions"] = GateCells{{}, {"G16"}};
        both("get_readiness_overview", {"G1"});
        both("get_project_health", {"G1"});
        both("get_readiness_actions", {"G1"});
        // A tool can fall under several rules at once: this one has two keys and `create_worktree`
        // has three.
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

// Null and a row with an empty list are different answers. `verify_setup_versions` yields a
// pointer although its read-only list is empty, so a caller must also look at the list for the
// mode it asks about. The pointer leads into the static table and is not the caller's to free.
const GateCells* gate_cells(std::string_view tool) {
    const auto it = cells().find(tool);
    return it == cells().end() ? nullptr : &it->second;
}

// One row per catalog tool. A tool that asks the daemon is `daemon` even where the daemon
// relays to the hosted service; one that may fetch or clone is `remote`.
const std::vector<ToolKind>& kinds() {
    using W = Writes;
    using R = Reach;
    // `writes` names the strongest effect that arguments can reach, not the usual one:
    // `prune_env_audit` is `removes` although a call without `dry_run` only previews. A row must
    // say `nothing` when the gate has no read-only key for the tool, and something else when it
    // has one; `annotations` gives an error for a tool that breaks this.
    static const std::vector<ToolKind> table = {
        {"explain_workspace", W::nothing, R::local},
        {"get_tool_policy", W::nothing, R::local},
        {"get_daemon_info", W::nothing, R::local},
        {"get_daemon_jobs_summary", W::nothing, R::local},
        {"list_cloud_events", W::nothing, R::daemon},
        {"list_provider_hydration_jobs", W::nothing, R::daemon},
        {"get_provider_hydration_job", W::nothing, R::daemon},
        {"retry_provider_hydration_job", W::adds, R::daemon},
        {"queue_remote_command_execution", W::adds, R::daemon},
        {"list_remote_command_execution_jobs", W::nothing, R::daemon},
        {"get_remote_command_execution_job", W::nothing, R::daemon},
        {"cancel_remote_command_execution_job", W::removes, R::daemon},
        {"get_activity", W::nothing, R::local},
        {"get_activity_categories", W::nothing, R::local},
        {"get_git_prefetch_status", W::nothing, R::local},
        {"get_workspace_doctor", W::settles, R::remote},
        {"get_state_doctor", W::nothing, R::local},
        {"get_device_doctor", W::nothing, R::local},
        {"get_agent_summary", W::nothing, R::local},
        {"get_agent_inbox", W::nothing, R::local},
        {"approve_agent_request", W::settles, R::local},
        {"deny_agent_request", W::settles, R::local},
        {"fulfill_agent_request", W::settles, R::remote},
        {"repair_state_index", W::removes, R::local},
        {"find_project", W::nothing, R::local},
        {"get_project_hydration_plan", W::nothing, R::local},
        {"hydrate_project", W::settles, R::remote},
        {"hydrate_ready_projects", W::settles, R::remote},
        {"repair_project_remote", W::removes, R::local},
        {"request_project_hydration", W::adds, R::local},
        {"list_project_hydration_requests", W::nothing, R::local},
        {"approve_project_hydration", W::settles, R::local},
        {"deny_project_hydration", W::settles, R::local},
        {"fulfill_project_hydration", W::settles, R::remote},
        {"request_direct_transfer", W::adds, R::daemon},
        {"list_direct_transfer_requests", W::nothing, R::daemon},
        {"analyze_direct_transfer_provider_runs", W::nothing, R::daemon},
        {"approve_direct_transfer", W::settles, R::daemon},
        {"deny_direct_transfer", W::settles, R::daemon},
        {"cancel_direct_transfer", W::removes, R::daemon},
        {"run_direct_transfer_provider_request", W::removes, R::daemon},
        {"get_vfs_capabilities", W::nothing, R::local},
        {"stat_path", W::nothing, R::local},
        {"list_path", W::nothing, R::local},
        {"materialize_path", W::settles, R::local},
        {"plan_native_placeholders", W::nothing, R::local},
        {"preflight_native_adapter", W::nothing, R::local},
        {"plan_linux_fuse_mount", W::nothing, R::local},
        {"plan_macos_file_provider_domain", W::nothing, R::local},
        {"queue_linux_fuse_read_hydration", W::adds, R::daemon},
        {"queue_linux_fuse_ready_read_hydration", W::adds, R::daemon},
        {"stage_native_adapter_operations", W::settles, R::local},
        {"list_native_adapter_operations", W::nothing, R::local},
        {"claim_native_adapter_operation", W::adds, R::local},
        {"refresh_native_adapter_operation", W::settles, R::local},
        {"complete_native_adapter_operation", W::settles, R::local},
        {"fail_native_adapter_operation", W::settles, R::local},
        {"retry_native_adapter_operation", W::settles, R::local},
        {"cancel_native_adapter_operation", W::removes, R::local},
        {"recover_native_adapter_operations", W::settles, R::local},
        {"repair_windows_cloud_files", W::removes, R::local},
        {"pin_path", W::settles, R::local},
        {"mark_path_evictable", W::settles, R::local},
        {"get_availability_intents", W::nothing, R::local},
        {"clear_availability_intent", W::removes, R::local},
        {"request_hydration_lease", W::adds, R::local},
        {"hydrate_path_from_localfs", W::removes, R::local},
        {"hydrate_tree_from_localfs", W::removes, R::local},
        {"hydrate_tree_from_provider", W::removes, R::remote},
        {"list_hydration_leases", W::nothing, R::local},
        {"revoke_hydration_lease", W::removes, R::local},
        {"revoke_hydration_session_leases", W::removes, R::local},
        {"get_env_contract", W::nothing, R::local},
        {"get_env_overview", W::nothing, R::local},
        {"explain_env_command", W::nothing, R::local},
        {"plan_env_setup", W::nothing, R::local},
        {"get_env_providers", W::nothing, R::local},
        {"get_vault_doctor", W::nothing, R::local},
        {"repair_vault", W::removes, R::local},
        {"get_vault_audit", W::nothing, R::local},
        {"get_vault_pull_audit", W::nothing, R::local},
        {"request_vault_pull", W::adds, R::local},
        {"list_vault_pull_requests", W::nothing, R::local},
        {"approve_vault_pull", W::settles, R::local},
        {"deny_vault_pull", W::settles, R::local},
        {"get_env_audit", W::nothing, R::local},
        {"prune_env_audit", W::removes, R::local},
        {"plan_setup", W::nothing, R::local},
        {"pin_package_manager", W::removes, R::local},
        {"review_setup_bootstrap", W::nothing, R::local},
        {"verify_setup_versions", W::nothing, R::local},
        {"get_setup_overview", W::nothing, R::local},
        {"get_readiness_overview", W::settles, R::remote},
        {"get_project_health", W::settles, R::remote},
        {"get_readiness_actions", W::settles, R::remote},
        {"run_project_check", W::nothing, R::local},
        {"prepare_agent", W::settles, R::remote},
        {"request_secret_lease", W::adds, R::local},
        {"list_secret_leases", W::nothing, R::local},
        {"revoke_secret_lease", W::removes, R::local},
        {"revoke_secret_session_leases", W::removes, R::local},
        {"create_worktree", W::adds, R::remote},
        {"get_worktree_session", W::nothing, R::local},
        {"handoff_agent", W::nothing, R::local},
        {"get_repo_status", W::nothing, R::local},
        {"ensure_latest_main", W::settles, R::remote},
        {"explain_rules", W::nothing, R::local},
        {"get_rules_doctor", W::nothing, R::local},
        {"fix_local_env_rules", W::settles, R::local},
        {"get_policy_status", W::nothing, R::local},
        {"repair_policy", W::settles, R::local},
        {"get_policy_audit", W::nothing, R::local},
        {"prune_policy_audit", W::removes, R::local},
        {"create_snapshot", W::adds, R::local},
        {"list_snapshots", W::nothing, R::local},
        {"get_snapshot", W::nothing, R::local},
        {"get_sync_readiness", W::nothing, R::local},
        {"list_sync_conflicts", W::nothing, R::local},
        {"stage_sync_operation", W::settles, R::local},
        {"list_staged_objects", W::nothing, R::local},
        {"plan_staged_object_parts", W::settles, R::local},
        {"claim_staged_object_part", W::adds, R::local},
        {"complete_staged_object_part", W::settles, R::local},
        {"fail_staged_object_part", W::adds, R::local},
        {"retry_staged_object_part", W::settles, R::local},
        {"create_upload_session", W::adds, R::local},
        {"list_upload_sessions", W::nothing, R::local},
        {"complete_upload_session", W::settles, R::local},
        {"localfs_upload_part", W::settles, R::local},
        {"localfs_complete_upload", W::removes, R::local},
        {"localfs_run_operation", W::removes, R::local},
        {"localfs_preview_plan", W::nothing, R::local},
        {"localfs_run_plan", W::removes, R::local},
        {"abort_upload_session", W::removes, R::local},
    };
    return table;
}

std::optional<ToolKind> kind(std::string_view tool) {
    // An index by name over the `kinds` rows, made once so that a lookup need not walk the list.
    // `emplace` leaves an existing entry alone, so of two rows with the same name the first would
    // count here while the list still held both.
    static const auto by_name = [] {
        std::map<std::string_view, ToolKind> out;
        for (const auto& row : kinds())
            out.emplace(row.name, row);
        return out;
    }();
    const auto it = by_name.find(tool);
    if (it == by_name.end())
        return std::nullopt;
    // Hands out a copy of the row, which the caller may change without touching the table; the
    // name inside still views a string literal.
    return it->second;
}

// An empty result means there is no correction, not that the tool is unknown: `pin_path` and a
// misspelt name both give nothing. `annotations` settles whether the name exists through `kind`
// before it asks here.
std::optional<Writes> full_mode_writes(std::string_view tool) {
    // The read-only mode admits these, and there they write nothing; in the full mode their
    // plainest call writes all the same.
    static const std::map<std::string_view, Writes, std::less<>> table = {
        // Creates the state database on its first call and fills the project index; a
        // repeat brings the index up to date.
        {"find_project", Writes::settles},
        // Adds an event for the recorded session on every call.
        {"handoff_agent", Writes::adds},
    };
    const auto it = table.find(tool);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

// Checks first, then derives the hints. For `prune_env_audit` the kind is `removes` and the
// read-only list holds `G14`, so both sides say it writes; the hints come out destructive true,
// idempotent true, open world false and read-only false. For `find_project` there is no gate row
// and the kind is `nothing`, which also agree, but its full-mode entry raises the value to
// `settles`, so the read-only hint turns false while the idempotent one stays true.
std::expected<zorvel::json::Json, std::string> annotations(std::string_view tool,
                                                           std::string_view title) {
    const auto found = kind(tool);
    if (!found)
        return std::unexpected("tool `" + std::string(tool) + "` has no kind");
    const auto* cells = gate_cells(tool);
    // No row at all and an empty read-only list mean the same here. The cloud-agent list plays no
    // part, because the kinds are defined against the read-only mode alone.
    const bool admitted = cells == nullptr || cells->read_only.empty();
    // One comparison of two booleans catches both mismatches: an admitted tool that writes, and a
    // refused one that is marked as writing nothing. It must use the value from `kinds`, before
    // the full-mode correction; made after it, the check would reject `find_project` and
    // `handoff_agent` as admitted tools that write.
    if (admitted != (found->writes == Writes::nothing))
        return std::unexpected("tool `" + std::string(tool)
                               + (admitted ? "` is admitted by the read-only mode but writes"
                                           : "` is refused by the read-only mode but writes "
                                             "nothing"));
    // What a call may do in the full mode: the most its arguments let it, and what its
    // plainest call writes there.
    Writes writes = found->writes;
    // `std::max` relies on the order of the `Writes` enumerators, nothing, adds, settles, removes,
    // so moving one of them changes the hints. `handoff_agent` goes from `nothing` to `adds` here.
    // The correction can raise a value but never lower it.
    if (const auto plain = full_mode_writes(tool))
        writes = std::max(writes, *plain);
    // Only `adds` clears the idempotent hint, so a tool that removes still counts as repeatable.
    // The daemon counts as open world just as a remote does, since it may relay to the hosted
    // service. `create_worktree`, being `adds` and `remote`, gets destructive false, idempotent
    // false, open world true and read-only false.
    return zorvel::json::Json{
        {"destructiveHint", writes == Writes::removes},
        {"idempotentHint", writes != Writes::adds},
        {"openWorldHint", found->reach != Reach::local},
        {"readOnlyHint", writes == Writes::nothing},
        {"title", std::string(title)},
    };
}

} // namespace larkspan::mcp::tool_kinds
