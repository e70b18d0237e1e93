#include "setup/json_detail.hpp"

#include <zorvel/setup/overview.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/secret_text.hpp>

#include <system_error>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

bool stays_inside(const std::string& project) {
    const fs::path path(project);
    if (path.is_absolute())
        return false;
    for (const auto& component : path) {
        if (component == "..")
            return false;
    }
    return true;
}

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
    row.not_checked = {"the project folder could not be read: " + why.text()};
    return row;
}

} // namespace

Result<WorkspaceSetupOverview> workspace_setup_overview_with_paths(
    const fs::path& root, std::vector<std::string> projects, std::vector<fs::path> path_entries) {
    WorkspaceSetupOverview overview;
    overview.root = display_path(root);
    for (std::string& project : projects) {
        if (!stays_inside(project))
            return fail(ZorvelError::invalid_command("project path `" + secrets::shown_text(project)
                                                     + "` must stay inside the workspace"));
        const fs::path joined = root / fs::path(project);
        const auto folder = files::folder_presence(joined);
        if (folder.presence == files::Presence::missing) {
            overview.projects.push_back(missing_row(std::move(project), joined));
            continue;
        }
        if (folder.presence != files::Presence::present) {
            overview.projects.push_back(unread_row(std::move(project), joined, *folder.why));
            continue;
        }
        SetupReport report = detect_setup_with_paths(joined, path_entries, project);
        overview.projects.push_back(row_from(std::move(project), joined, std::move(report)));
    }
    overview.project_count = overview.projects.size();
    for (const auto& row : overview.projects)
        overview.ready_count += row.ready ? 1 : 0;
    overview.attention_count = overview.project_count - overview.ready_count;
    return overview;
}

Result<WorkspaceSetupOverview> workspace_setup_overview(const fs::path& root,
                                                        std::vector<std::string> projects) {
    return workspace_setup_overview_with_paths(root, std::move(projects), current_path_entries());
}

json::OrderedJson to_json(const ProjectSetupOverview& row) {
    json::OrderedJson out = json::OrderedJson::object();
    out["project"] = row.project;
    out["path"] = row.path;
    out["ready"] = row.ready;
    out["status"] = row.status;
    out["readiness_state"] = row.readiness_state;
    out["readiness_headline"] = row.readiness_headline;
    out["package_manager"] = detail::optional_json(row.package_manager);
    if (row.javascript_package_manager_intent)
        out["javascript_package_manager_intent"] = to_json(*row.javascript_package_manager_intent);
    out["package_files"] = detail::string_list_json(row.package_files);
    out["toolchain_files"] = detail::string_list_json(row.toolchain_files);
    out["service_files"] = detail::string_list_json(row.service_files);
    out["machine_ready"] = row.machine_ready;
    out["machine_state"] = row.machine_state;
    out["not_checked"] = detail::string_list_json(row.not_checked);
    out["unreadable_files"] = detail::string_list_json(row.unreadable_files);
    out["tool_unavailable_count"] = row.tool_unavailable_count;
    json::OrderedJson checks = json::OrderedJson::array();
    for (const auto& check : row.tool_checks)
        checks.push_back(to_json(check));
    out["tool_checks"] = std::move(checks);
    out["issue_count"] = row.issue_count;
    json::OrderedJson issues = json::OrderedJson::array();
    for (const auto& issue : row.issues)
        issues.push_back(to_json(issue));
    out["issues"] = std::move(issues);
    json::OrderedJson actions = json::OrderedJson::array();
    for (const auto& action : row.repair_actions)
        actions.push_back(to_json(action));
    out["repair_actions"] = std::move(actions);
    json::OrderedJson groups = json::OrderedJson::array();
    for (const auto& group : row.action_groups)
        groups.push_back(to_json(group));
    out["action_groups"] = std::move(groups);
    out["next_actions"] = detail::string_list_json(row.next_actions);
    out["file_contents_returned"] = row.file_contents_returned;
    out["secret_values_returned"] = row.secret_values_returned;
    return out;
}

json::OrderedJson to_json(const WorkspaceSetupOverview& overview) {
    json::OrderedJson out = json::OrderedJson::object();
    out["root"] = overview.root;
    out["project_count"] = overview.project_count;
    out["ready_count"] = overview.ready_count;
    out["attention_count"] = overview.attention_count;
    json::OrderedJson projects = json::OrderedJson::array();
    for (const auto& row : overview.projects)
        projects.push_back(to_json(row));
    out["projects"] = std::move(projects);
    out["file_contents_returned"] = overview.file_contents_returned;
    out["secret_values_returned"] = overview.secret_values_returned;
    return out;
}

} // namespace zorvel::setup
