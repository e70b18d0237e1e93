#include <zorvel/paths/paths.hpp>
#include <zorvel/readiness/health.hpp>
#include <zorvel/support/reply_screen.hpp>

namespace zorvel::readiness {

namespace fs = std::filesystem;

WorkspaceProjectHealthOverview
project_health_from_readiness(WorkspaceReadinessOverview overview,
                              std::optional<std::string> project_filter) {
    WorkspaceProjectHealthOverview out;
    out.root = std::move(overview.root);
    out.fetch = overview.fetch;
    out.project_filter = std::move(project_filter);
    out.project_count = overview.project_count;
    out.ready_count = overview.ready_count;
    out.attention_count = overview.attention_count;
    out.readiness_state_counts = std::move(overview.readiness_state_counts);
    for (auto& row : overview.projects) {
        out.projects.push_back(ProjectHealthSummary{
            .project = std::move(row.project),
            .path_exists = row.path_exists,
            .ready = row.ready,
            .readiness_state = std::move(row.readiness.state),
            .readiness_headline = std::move(row.readiness.headline),
            .primary_action = std::move(row.readiness.primary_action),
            .blocker_count = row.blocker_count,
            .setup_ready = row.setup_ready,
            .setup_machine_ready = row.setup_machine_ready,
            .env_ready = row.env_ready,
            .vault_ready = row.vault_ready,
            .git_ready = row.git_ready,
            .git_dirty = row.git_dirty,
            .git_stale = row.git_stale,
            .git_status_reason = std::move(row.git_status_reason),
            .placeholder_entry_count = row.placeholder_entry_count,
        });
    }
    return out;
}

Result<WorkspaceProjectHealthOverview>
workspace_project_health_overview(const fs::path& root,
                                  const std::vector<state::StateProject>& projects,
                                  bool fetch,
                                  const std::optional<std::string>& project) {
    // Opened where the overview reads, the root with its links resolved.
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    auto opened = state::LocalState::open_read_only(ec ? root : canonical);
    return workspace_project_health_overview(root, projects, fetch, project, handed_state(opened));
}

Result<WorkspaceProjectHealthOverview>
workspace_project_health_overview(const fs::path& root,
                                  const std::vector<state::StateProject>& projects,
                                  bool fetch,
                                  const std::optional<std::string>& project,
                                  Result<state::LocalState*> state) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    if (ec)
        return fail(ZorvelError::io(root, ec));
    std::vector<state::StateProject> selected;
    std::optional<std::string> filter;
    if (project) {
        ZORVEL_TRY_ASSIGN(filter, paths::project_relative_path(canonical, *project));
        for (const auto& p : projects)
            if (p.path == *filter)
                selected.push_back(p);
    } else {
        selected = projects;
    }
    ZORVEL_TRY_ASSIGN(auto overview,
                      workspace_readiness_overview_with_path_entries(
                          canonical, selected, fetch, current_path_entries(), state));
    return project_health_from_readiness(std::move(overview), std::move(filter));
}

json::OrderedJson to_json(const ProjectHealthSummary& r) {
    json::OrderedJson out;
    out["project"] = r.project;
    out["path_exists"] = r.path_exists;
    out["ready"] = r.ready;
    out["readiness_state"] = r.readiness_state;
    out["readiness_headline"] = r.readiness_headline;
    out["primary_action"] = json::optional_json(r.primary_action);
    out["blocker_count"] = r.blocker_count;
    out["setup_ready"] = r.setup_ready;
    out["setup_machine_ready"] = r.setup_machine_ready;
    out["env_ready"] = r.env_ready;
    out["vault_ready"] = r.vault_ready;
    out["git_ready"] = r.git_ready;
    out["git_dirty"] = json::optional_json(r.git_dirty);
    out["git_stale"] = r.git_stale;
    out["git_status_reason"] = json::optional_json(r.git_status_reason);
    out["placeholder_entry_count"] = r.placeholder_entry_count;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

json::OrderedJson to_json(const WorkspaceProjectHealthOverview& o) {
    json::OrderedJson out;
    out["root"] = o.root;
    out["fetch"] = o.fetch;
    out["project_filter"] = json::optional_json(secrets::echoed_text(o.project_filter));
    out["project_count"] = o.project_count;
    out["ready_count"] = o.ready_count;
    out["attention_count"] = o.attention_count;
    json::OrderedJson counts = json::OrderedJson::object();
    for (const auto& [state, count] : o.readiness_state_counts)
        counts[state] = count;
    out["readiness_state_counts"] = std::move(counts);
    json::OrderedJson rows = json::OrderedJson::array();
    for (const auto& row : o.projects)
        rows.push_back(to_json(row));
    out["projects"] = std::move(rows);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

} // namespace zorvel::readiness
