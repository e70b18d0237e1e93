/*
 * Builds one setup summary row per project folder under a root, and bundles rows into a workspace
 * report with ready and attention totals. A project name is first checked as text, then joined to
 * the root, then its folder is probed; a folder that is present goes on to setup detection, while
 * the other outcomes get a fixed row. A missing or unreadable folder is therefore a row in the
 * result, but a name that leaves the root fails the whole call. The workspace path builds its rows
 * in parallel and counts them once they are all done. The tables at the end map the two row types
 * to their JSON keys.
 */
#include "setup/json_detail.hpp"

#include <zorvel/setup/overview.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/secret_text.hpp>

#include <optional>
#include <system_error>
#include <vector>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

// Judges the text of the path alone and never looks at the disk. An empty name passes, since it is
// not absolute and has no components, and it then stands for the root itself.
bool stays_inside(const std::string& project) {
    const fs::path path(project);
    if (path.is_absolute())
        return false;
    for (const auto& component : path) {
        // Whole components are compared, so `..cache/app` passes while `a/../b` is refused, even
        // though it would resolve to a folder inside the root.
        if (component == "..")
            return false;
    }
    return true;
}

// Takes the report by value so that its strings and lists can be moved into the row instead of
// copied. The caller gives the report up.
ProjectSetupOverview row_from(std::string project, const fs::path& joined, SetupReport report) {
    ProjectSetupOverview row;
    row.project = std::move(project);
    row.path = display_path(joined);
    row.ready = report.ready;
    row.status = std::move(report.status);
    row.readiness_state = std::move(report.readiness_state);
    row.readiness_headline = std::move(report.readiness_headline);
    row.package_manager = std::move(report.package_manager);
    row.javascript_package_manager_intent = std::move(report.javascript_package_manager_intent);
    row.package_files = std::move(report.package_files);
    row.toolchain_files = std::move(report.toolchain_files);
    row.service_files = std::move(report.service_files);
    row.machine_ready = report.machine_ready;
    row.machine_state = std::move(report.machine_state);
    row.not_checked = std::move(report.not_checked);
    row.unreadable_files = std::move(report.unreadable_files);
    row.tool_unavailable_count = report.tool_unavailable_count;
    row.tool_checks = std::move(report.tool_checks);
    // The count must be read before the next line moves the list out, because a moved-from vector
    // no longer has a dependable size.
    row.issue_count = report.issues.size();
    row.issues = std::move(report.issues);
    row.repair_actions = std::move(report.repair_actions);
    row.action_groups = std::move(report.action_groups);
    row.next_actions = std::move(report.next_actions);
    return row;
}

// A project the index knows whose folder is gone: nothing was read, nothing is ready.
ProjectSetupOverview missing_row(std::string project, const fs::path& joined) {
    ProjectSetupOverview row;
    row.project = std::move(project);
    row.path = display_path(joined);
    row.status = "missing";
    row.readiness_state = "missing";
    row.readiness_headline = "indexed project path is missing";
    row.machine_ready = false;
    row.machine_state = "not_checked";
    // Repeats the headline as the one entry of the list, so a reader who looks only at what was
    // left unchecked still learns the reason.
    row.not_checked = {"indexed project path is missing"};
    return row;
}

// A project whose folder is there and cannot be read: nothing was checked, nothing is ready,
// and nothing is offered to be made in it.
ProjectSetupOverview
unread_row(std::string project, const fs::path& joined, const ZorvelError& why) {
    ProjectSetupOverview row;
    row.project = std::move(project);
    row.path = display_path(joined);
    row.status = "not_checked";
    row.readiness_state = "not_checked";
    row.readiness_headline = "the project folder could not be read";
    row.machine_ready = false;
    row.machine_state = "not_checked";
    // The headline stays a fixed sentence; the specific cause is added only here.
    row.not_checked = {"the project folder could not be read: " + why.text()};
    return row;
}

// Expects a project name that stays_inside has accepted; both callers check that first. The folder
// is probed before detection, so detection runs only on a folder known to be present.
ProjectSetupOverview checked_row(git::Scope& scope,
                                 const fs::path& root,
                                 std::string project,
                                 const std::vector<fs::path>& path_entries) {
    // Joining with an absolute right-hand path would discard the root altogether, which is one
    // reason absolute names are refused beforehand.
    const fs::path joined = root / fs::path(project);
    const auto folder = files::folder_presence(joined);
    if (folder.presence == files::Presence::missing)
        return missing_row(std::move(project), joined);
    // Takes in each presence state other than missing and present. The reason is dereferenced
    // without a test, so folder_presence has to supply one for all of those states.
    if (folder.presence != files::Presence::present)
        return unread_row(std::move(project), joined, *folder.why);
    // The name is still needed here, so it is moved only on the next line, after detection has
    // returned.
    SetupReport report = detect_setup_with_paths(scope, joined, path_entries, project);
    return row_from(std::move(project), joined, std::move(report));
}

} // namespace

// Single-project entry: the same name check and row building as the workspace call, but with the
// scope the caller passes in.
Result<ProjectSetupOverview> project_setup_overview(git::Scope& scope,
                                                    const fs::path& root,
                                                    std::string project,
                                                    const std::vector<fs::path>& path_entries) {
    if (!stays_inside(project))
        return fail(ZorvelError::invalid_command("project path `" + secrets::shown_text(project)
                                                 + "` must stay inside the workspace"));
    return checked_row(scope, root, std::move(project), path_entries);
}

// Either returns a row for each requested project, in input order, or fails on the first name that
// leaves the root.
Result<WorkspaceSetupOverview>
workspace_setup_overview_with_paths(const fs::path& root,
                                    std::vector<std::string> projects,
                                    std::vector<fs::path> path_entries,
                                    std::optional<process::SandboxRecord> sandbox_record) {
    WorkspaceSetupOverview overview;
    overview.root = display_path(root);
    // All names are checked before any row is built, so one bad name stops the call before a
    // single folder is read.
    for (const std::string& project : projects)
        if (!stays_inside(project))
            return fail(ZorvelError::invalid_command("project path `" + secrets::shown_text(project)
                                                     + "` must stay inside the workspace"));
    // Each row reads only its own project's files (a lockfile read whole can take a while):
    // they are built side by side, each into its own slot, so the order is the input's.
    std::vector<std::optional<ProjectSetupOverview>> rows(projects.size());
    // No lock is needed: call i touches just projects[i] and rows[i], and the root, path entries
    // and sandbox record are shared for reading. Neither vector may change size while this runs.
    parallel::for_each_index(projects.size(), parallel::cpu_count(), [&](std::size_t i) {
        // Each row gets a scope of its own, so no scope is shared between threads. A sandbox
        // record, when given, is bound to the workspace root rather than to the project folder.
        git::Scope scope =
            sandbox_record ? git::Scope(root, std::nullopt, sandbox_record) : git::Scope();
        // This empties projects[i], so the list of names must not be read after the loop.
        rows[i] = checked_row(scope, root, std::move(projects[i]), path_entries);
    });
    // Dereferencing each slot relies on the parallel loop having visited all indexes and finished
    // before it returned.
    for (auto& row : rows)
        overview.projects.push_back(std::move(*row));
    overview.project_count = overview.projects.size();
    for (const auto& row : overview.projects)
        overview.ready_count += row.ready ? 1 : 0;
    // Derived by subtraction, so the two counts always add up to the total: with 5 projects of
    // which 3 are ready, attention is 2.
    overview.attention_count = overview.project_count - overview.ready_count;
    return overview;
}

// Fetches the path entries once for the whole run, so all rows are checked against the same list.
Result<WorkspaceSetupOverview>
workspace_setup_overview(const fs::path& root,
                         std::vector<std::string> projects,
                         std::optional<process::SandboxRecord> sandbox_record) {
    return workspace_setup_overview_with_paths(
        root, std::move(projects), current_path_entries(), std::move(sandbox_record));
}

namespace {

// Ties each JSON key to a struct member. A new member needs an entry here to be written out, and a
// line in row_from if it comes from the setup report. Renaming a key changes what readers of the
// JSON see, even if the member keeps its name.
constexpr auto k_project_setup_overview_fields = std::tuple{
    fields::field("project", &ProjectSetupOverview::project),
    fields::field("path", &ProjectSetupOverview::path),
    fields::field("ready", &ProjectSetupOverview::ready),
    fields::field("status", &ProjectSetupOverview::status),
    fields::field("readiness_state", &ProjectSetupOverview::readiness_state),
    fields::field("readiness_headline", &ProjectSetupOverview::readiness_headline),
    fields::field("package_manager", &ProjectSetupOverview::package_manager),
    fields::field_or_absent("javascript_package_manager_intent",
                            &ProjectSetupOverview::javascript_package_manager_intent),
    fields::field("package_files", &ProjectSetupOverview::package_files),
    fields::field("toolchain_files", &ProjectSetupOverview::toolchain_files),
    fields::field("service_files", &ProjectSetupOverview::service_files),
    fields::field("machine_ready", &ProjectSetupOverview::machine_ready),
    fields::field("machine_state", &ProjectSetupOverview::machine_state),
    fields::field("not_checked", &ProjectSetupOverview::not_checked),
    fields::field("unreadable_files", &ProjectSetupOverview::unreadable_files),
    fields::field("tool_unavailable_count", &ProjectSetupOverview::tool_unavailable_count),
    fields::field("tool_checks", &ProjectSetupOverview::tool_checks),
    fields::field("issue_count", &ProjectSetupOverview::issue_count),
    fields::field("issues", &ProjectSetupOverview::issues),
    fields::field("repair_actions", &ProjectSetupOverview::repair_actions),
    fields::field("action_groups", &ProjectSetupOverview::action_groups),
    fields::field("next_actions", &ProjectSetupOverview::next_actions),
    fields::disclosure_flags<ProjectSetupOverview>()};

// The totals are stored members filled in by the workspace call, not worked out while writing, so
// an overview built elsewhere has to set them itself.
constexpr auto k_workspace_setup_overview_fields =
    std::tuple{fields::field("root", &WorkspaceSetupOverview::root),
               fields::field("project_count", &WorkspaceSetupOverview::project_count),
               fields::field("ready_count", &WorkspaceSetupOverview::ready_count),
               fields::field("attention_count", &WorkspaceSetupOverview::attention_count),
               fields::field("projects", &WorkspaceSetupOverview::projects),
               fields::disclosure_flags<WorkspaceSetupOverview>()};

} // namespace

json::OrderedJson to_json(const ProjectSetupOverview& row) {
    return fields::write(row, k_project_setup_overview_fields);
}

json::OrderedJson to_json(const WorkspaceSetupOverview& overview) {
    return fields::write(overview, k_workspace_setup_overview_fields);
}

} // namespace zorvel::setup
