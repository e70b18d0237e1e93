// Workspace readiness: per indexed project, whether work can start on this machine, with
// a verdict, blockers and next actions; plus the compact health rows and the action plan
// derived from it. Everything here only reads (a `git fetch` only when asked).
#pragma once

#include <zorvel/cloud_policy/status.hpp>
#include <zorvel/device/doctor.hpp>
#include <zorvel/env/actions.hpp>
#include <zorvel/env/overview.hpp>
#include <zorvel/error.hpp>
#include <zorvel/git/freshness.hpp>
#include <zorvel/setup/overview.hpp>
#include <zorvel/setup/repair_actions.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vault/health.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::readiness {

struct ReadinessStatusSummary {
    std::string state; // "ready", "missing", "blocked" or "fix"
    std::string headline;
    std::optional<std::string> primary_action{};
    std::vector<std::string> reasons{};
    // Why the check the headline names could not be made, for the headlines that say so:
    // screened outside text with workspace-relative names (see `shown_reason`).
    std::optional<std::string> reason{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ReadinessStatusSummary&) const = default;
};

struct ProjectReadinessOverview {
    std::string project;
    std::string path;
    bool path_exists = false;
    bool ready = false;
    ReadinessStatusSummary readiness{};
    bool setup_ready = false;
    bool setup_machine_ready = false;
    std::string setup_readiness_state{};
    std::string setup_readiness_headline{};
    bool env_ready = false;
    bool vault_ready = true;
    env::LocalVaultHealthSummary vault_health{};
    bool git_ready = false;
    std::string setup_status{};
    std::optional<std::string> package_manager{};
    std::optional<setup::SetupJavascriptPackageManagerIntent> javascript_package_manager_intent{};
    std::uint64_t setup_tool_unavailable_count = 0;
    std::vector<setup::SetupToolCheck> setup_tool_checks{};
    bool env_contract_exists = false;
    std::uint64_t env_missing_count = 0;
    std::uint64_t env_invalid_count = 0;
    std::uint64_t env_provider_unavailable_count = 0;
    // Absent when the status did not run (`git_status_reason` says why): never clean.
    std::optional<bool> git_dirty{};
    bool git_stale = false;
    git::FetchStatus git_fetch_status = git::FetchStatus::not_requested;
    std::optional<std::string> git_error{};
    std::optional<std::string> git_status_reason{};
    std::optional<git::GitOperation> git_operation{};
    std::uint64_t placeholder_entry_count = 0;
    std::uint64_t blocker_count = 0;
    std::vector<std::string> blockers{};
    // Each thing no check was made for (a version file Larkspan does not read, a contract or
    // a git status that could not be read), by name; empty when everything was checked.
    std::vector<std::string> not_checked{};
    std::vector<std::string> next_actions{};
    std::vector<setup::SetupRepairAction> setup_repair_actions{};
    std::vector<setup::SetupActionGroup> setup_action_groups{};
    std::vector<std::string> setup_next_actions{};
    std::vector<env::EnvActionGroup> env_action_groups{};
    std::vector<env::EnvRepairAction> env_repair_actions{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct WorkspaceReadinessOverview {
    std::string root;
    bool fetch = false;
    std::uint64_t project_count = 0;
    std::uint64_t ready_count = 0;
    std::uint64_t attention_count = 0;
    bool placeholder_manifest_exists = false;
    std::uint64_t placeholder_entry_count = 0;
    std::uint64_t placeholder_skeleton_dir_count = 0;
    std::uint64_t vault_attention_count = 0;
    std::uint64_t vault_missing_count = 0;
    std::uint64_t vault_orphan_count = 0;
    device::DeviceHealthSummary device{};
    cloud_policy::CloudPolicyOverview cloud_policy{};
    std::map<std::string, std::uint64_t> readiness_state_counts{};
    std::vector<ProjectReadinessOverview> projects{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The facts the verdict is decided from.
struct ReadinessFacts {
    bool ready = false;
    bool path_exists = false;
    bool setup_ready = false;
    bool setup_machine_ready = false;
    bool env_contract_exists = false;
    bool env_ready = false;
    bool vault_ready = false;
    bool git_dirty = false;
    bool git_ready = false;
    bool git_error = false;
    std::string setup_readiness_state{};
    std::string setup_readiness_headline{};
    // The screened cause of `git_error`, when one is known.
    std::optional<std::string> git_error_reason{};
    // Why git's status is unknown (git not run there, or it did not finish): this blocks
    // the project before anything setup would advise.
    std::optional<std::string> git_unknown_reason{};
    // A git command in progress, in words (`git::operation_warning`).
    std::optional<std::string> git_operation{};
};

// PATH of this process split into entries (empty when unset).
[[nodiscard]] std::vector<std::filesystem::path> current_path_entries();

// An error as a reader may be shown why a check could not be made: names under `root`
// become workspace-relative (the root itself "."), other absolute local paths become
// `[local path]`, and the result passes the one shown-text screen (`secrets::shown_text`).
// Our own refusals drop their "invalid command: " lead, which says nothing here.
[[nodiscard]] std::string shown_reason(const std::filesystem::path& root, const ZorvelError& error);

[[nodiscard]] ReadinessStatusSummary
readiness_status_summary(const ReadinessFacts& facts,
                         const std::vector<std::string>& blockers,
                         const std::vector<std::string>& next_actions);

// The headline unchanged when it holds a non-space character, else the fallback.
[[nodiscard]] std::string setup_headline_or(const std::string& headline, std::string_view fallback);

// Appends each string of `source` that `target` does not hold yet.
void extend_unique(std::vector<std::string>& target, const std::vector<std::string>& source);

[[nodiscard]] std::uint64_t placeholder_count_for_project(const std::vector<std::string>& paths,
                                                          std::string_view project);

[[nodiscard]] Result<WorkspaceReadinessOverview>
workspace_readiness_overview_with_path_entries(const std::filesystem::path& root,
                                               const std::vector<state::StateProject>& projects,
                                               bool fetch,
                                               std::vector<std::filesystem::path> path_entries);

// A read-only open (`LocalState::open_read_only`) as the calls below take it; `opened` keeps
// the handle.
[[nodiscard]] Result<state::LocalState*>
handed_state(Result<std::optional<state::LocalState>>& opened);

// The same over the caller's read-only open of the state database, the one its projects were
// read from (null: there is none; a failure: the open failed), so the call opens it once.
// Its git children are the request's (`sandbox_record`) and share the sandboxes it keeps.
[[nodiscard]] Result<WorkspaceReadinessOverview> workspace_readiness_overview_with_path_entries(
    const std::filesystem::path& root,
    const std::vector<state::StateProject>& projects,
    bool fetch,
    std::vector<std::filesystem::path> path_entries,
    Result<state::LocalState*> state,
    std::optional<process::SandboxRecord> sandbox_record = std::nullopt);

[[nodiscard]] Result<WorkspaceReadinessOverview>
workspace_readiness_overview(const std::filesystem::path& root,
                             const std::vector<state::StateProject>& projects,
                             bool fetch);

[[nodiscard]] json::OrderedJson to_json(const ReadinessStatusSummary& summary);
[[nodiscard]] json::OrderedJson to_json(const ProjectReadinessOverview& row);
[[nodiscard]] json::OrderedJson to_json(const WorkspaceReadinessOverview& overview);

} // namespace zorvel::readiness
