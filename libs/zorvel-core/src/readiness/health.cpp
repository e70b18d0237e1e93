/*
 * Reduces the full readiness overview to a shorter health view, for the whole workspace or for one
 * chosen project. The root is resolved, the optional project narrows the indexed list, the
 * readiness check runs on what is left, and its results are moved into smaller rows. One overload
 * opens a request context of its own and passes the state handle to the other, which does the
 * work. The field tables at the end decide what reaches the JSON.
 */
#include <zorvel/git/repo_info.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/readiness/health.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/secret_text.hpp>

namespace zorvel::readiness {

namespace fs = std::filesystem;

// Takes the overview by value because its contents are moved out. The counts are carried over
// rather than recomputed, so they cover the projects the overview was built from. The project note
// is not set here; the caller adds it afterwards.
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
    // A health row has the number of blockers but neither their texts nor the project's full path.
    // The loop variable must stay a non-const reference, or the moves below turn into copies.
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
    // An unresolvable root still gets a context, under its original spelling. The call below
    // resolves the root again and returns the I/O error, so no failure branch is needed here.
    auto context = request::context_of(ec ? root : canonical);
    return workspace_project_health_overview(
        root, projects, fetch, project, context.state_for_read());
}

// The state comes in as a Result and is handed on as it is, so a failure to open it is left to the
// readiness overview. A project that matches nothing gives an empty selection with the filter set,
// not an error.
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
    std::optional<std::string> note;
    if (project) {
        ZORVEL_TRY_ASSIGN(filter, paths::project_relative_path(canonical, *project));
        // Compares the exact text of the indexed path, which is why the filter is first made
        // relative to the resolved root. A path indexed twice is picked twice.
        const auto select = [&](const std::string& path) {
            for (const auto& p : projects)
                if (p.path == path)
                    selected.push_back(p);
        };
        select(*filter);
        // A linked worktree of an indexed project is a view of it, not a project of its own.
        if (selected.empty())
            if (const auto main = git::worktree_project_under(canonical, canonical / *filter)) {
                // With the root at `/work` and a worktree of `/work/app`, this gives `app`, which
                // is then looked up like a name the caller typed. When the main project is the
                // root itself, the relative path is `.`. A main project that is not indexed leaves
                // the selection empty and the note unset.
                const std::string of = main->lexically_relative(canonical).generic_string();
                select(of.empty() ? std::string(".") : of);
                if (!selected.empty())
                    note = "the path is a worktree of project `" + secrets::shown_text(of)
                           + "`: its health is that project's";
            }
    } else {
        selected = projects;
    }
    ZORVEL_TRY_ASSIGN(auto overview,
                      workspace_readiness_overview_with_path_entries(
                          canonical, selected, fetch, current_path_entries(), state));
    // The filter stays the path asked for even when the row belongs to the worktree's main
    // project; the note explains the difference.
    auto out = project_health_from_readiness(std::move(overview), std::move(filter));
    out.project_note = std::move(note);
    return out;
}

namespace {

using HealthRow = ProjectHealthSummary;

constexpr auto k_health_row_fields =
    std::tuple{fields::field("project", &HealthRow::project),
               fields::field("path_exists", &HealthRow::path_exists),
               fields::field("ready", &HealthRow::ready),
               fields::field("readiness_state", &HealthRow::readiness_state),
               fields::field("readiness_headline", &HealthRow::readiness_headline),
               fields::field("primary_action", &HealthRow::primary_action),
               fields::field("blocker_count", &HealthRow::blocker_count),
               fields::field("setup_ready", &HealthRow::setup_ready),
               fields::field("setup_machine_ready", &HealthRow::setup_machine_ready),
               fields::field("env_ready", &HealthRow::env_ready),
               fields::field("vault_ready", &HealthRow::vault_ready),
               fields::field("git_ready", &HealthRow::git_ready),
               fields::field("git_dirty", &HealthRow::git_dirty),
               fields::field("git_stale", &HealthRow::git_stale),
               fields::field("git_status_reason", &HealthRow::git_status_reason),
               fields::field("placeholder_entry_count", &HealthRow::placeholder_entry_count),
               fields::disclosure_flags<HealthRow>()};

using HealthOverview = WorkspaceProjectHealthOverview;

// Nests the row table, so that table has to be declared above it, and a row has the same fields
// inside the overview as when written alone.
constexpr auto k_health_overview_fields = std::tuple{
    fields::field("root", &HealthOverview::root),
    fields::field("fetch", &HealthOverview::fetch),
    // The filter is the caller's own text: echoed only once screened.
    fields::field("project_filter", &HealthOverview::project_filter, secrets::echoed_text),
    fields::field("project_count", &HealthOverview::project_count),
    fields::field("ready_count", &HealthOverview::ready_count),
    fields::field("attention_count", &HealthOverview::attention_count),
    fields::field("readiness_state_counts", &HealthOverview::readiness_state_counts),
    fields::nested("projects", &HealthOverview::projects, k_health_row_fields),
    fields::disclosure_flags<HealthOverview>(),
    fields::field_or_absent("project_note", &HealthOverview::project_note)};

} // namespace

json::OrderedJson to_json(const ProjectHealthSummary& r) {
    return fields::write(r, k_health_row_fields);
}

json::OrderedJson to_json(const WorkspaceProjectHealthOverview& o) {
    return fields::write(o, k_health_overview_fields);
}

} // namespace zorvel::readiness
