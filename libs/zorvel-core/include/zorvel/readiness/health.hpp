// The compact per-project health rows of the readiness overview.
#pragma once

#include <zorvel/readiness/overview.hpp>

namespace zorvel::readiness {

struct ProjectHealthSummary {
    std::string project;
    bool path_exists = false;
    bool ready = false;
    std::string readiness_state{};
    std::string readiness_headline{};
    std::optional<std::string> primary_action{};
    std::uint64_t blocker_count = 0;
    bool setup_ready = false;
    bool setup_machine_ready = false;
    bool env_ready = false;
    bool vault_ready = false;
    bool git_ready = false;
    std::optional<bool> git_dirty{}; // absent: the status did not run
    bool git_stale = false;
    std::optional<std::string> git_status_reason{};
    std::uint64_t placeholder_entry_count = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct WorkspaceProjectHealthOverview {
    std::string root;
    bool fetch = false;
    std::optional<std::string> project_filter{};
    std::uint64_t project_count = 0;
    std::uint64_t ready_count = 0;
    std::uint64_t attention_count = 0;
    std::map<std::string, std::uint64_t> readiness_state_counts{};
    std::vector<ProjectHealthSummary> projects{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    // Why the rows are another path's than the filter's (a worktree read as its project).
    std::optional<std::string> project_note{};
};

[[nodiscard]] WorkspaceProjectHealthOverview
project_health_from_readiness(WorkspaceReadinessOverview overview,
                              std::optional<std::string> project_filter);

// `project` is a path as the user typed it; it must stay inside the root but need not exist.
[[nodiscard]] Result<WorkspaceProjectHealthOverview>
workspace_project_health_overview(const std::filesystem::path& root,
                                  const std::vector<state::StateProject>& projects,
                                  bool fetch,
                                  const std::optional<std::string>& project);

// The same over the read-only open its projects were read from (see
// `workspace_readiness_overview_with_path_entries`).
[[nodiscard]] Result<WorkspaceProjectHealthOverview>
workspace_project_health_overview(const std::filesystem::path& root,
                                  const std::vector<state::StateProject>& projects,
                                  bool fetch,
                                  const std::optional<std::string>& project,
                                  Result<state::LocalState*> state);

[[nodiscard]] json::OrderedJson to_json(const ProjectHealthSummary& row);
[[nodiscard]] json::OrderedJson to_json(const WorkspaceProjectHealthOverview& overview);

} // namespace zorvel::readiness
