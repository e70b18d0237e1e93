/*
 * Gathers the state of a workspace into one report and writes it as JSON. workspace_status joins
 * the rules, the repositories on disk, the detected setup and the findings of
 * workspace_manifest_doctor, and it fails as a whole if loading the rules, checking the manifest
 * or discovery fails. The doctor gathers issues across the manifest's entries instead of stopping
 * at the first, and builds each one with workspace_manifest_issue. The field tables fix the keys
 * that the to_json overloads write.
 */
#include <zorvel/records/record_file.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/index.hpp>
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/workspace/remote.hpp>
#include <zorvel/workspace/status.hpp>

#include <set>
#include <system_error>

namespace zorvel::workspace {
namespace {

// These texts are fixed and do not quote the path or remote at fault; the reader finds the entry
// by the index stored with the issue.
constexpr std::string_view k_invalid_path_code = "invalid_project_path";
constexpr std::string_view k_invalid_path_message =
    "project path must be a relative path inside the workspace";
constexpr std::string_view k_invalid_path_action =
    "edit .zorvel/workspace.yaml and move this project under the workspace";
constexpr std::string_view k_duplicate_code = "duplicate_project_path";
constexpr std::string_view k_duplicate_message = "project path is registered more than once";
constexpr std::string_view k_duplicate_action =
    "edit .zorvel/workspace.yaml and keep one entry for this project";
constexpr std::string_view k_remote_action =
    "replace the remote with an SSH remote or configure credentials outside the synced manifest";
constexpr std::string_view k_review_action =
    "review .zorvel/workspace.yaml locally; do not paste remotes into chat or tickets";

// Each row ties a JSON key to a struct member, so a member added to the struct stays out of the
// output until it gets a row here.
constexpr auto k_workspace_manifest_doctor_issue_fields = std::tuple{
    fields::field("code", &WorkspaceManifestDoctorIssue::code),
    fields::field("project", &WorkspaceManifestDoctorIssue::project),
    fields::field("project_index", &WorkspaceManifestDoctorIssue::project_index),
    fields::field("message", &WorkspaceManifestDoctorIssue::message),
    fields::field("next_action", &WorkspaceManifestDoctorIssue::next_action),
    fields::field("project_path_returned", &WorkspaceManifestDoctorIssue::project_path_returned),
    fields::field("remote_returned", &WorkspaceManifestDoctorIssue::remote_returned),
    fields::disclosure_flags<WorkspaceManifestDoctorIssue>()};

constexpr auto k_workspace_status_fields = std::tuple{
    fields::field("root", &WorkspaceStatus::root),
    fields::field("projects", &WorkspaceStatus::projects),
    fields::computed("setup",
                     [](const WorkspaceStatus& status) { return setup::to_json(status.setup); }),
    fields::field("rules", &WorkspaceStatus::rules),
    fields::field("manifest", &WorkspaceStatus::manifest)};

} // namespace

json::OrderedJson to_json(const WorkspaceManifestDoctorIssue& issue) {
    return fields::write(issue, k_workspace_manifest_doctor_issue_fields);
}

namespace {

// `incomplete` and its reason appear only on a report cut short.
constexpr auto k_workspace_manifest_doctor_report_fields = std::tuple{
    fields::field("manifest_exists", &WorkspaceManifestDoctorReport::manifest_exists),
    fields::field("project_count", &WorkspaceManifestDoctorReport::project_count),
    fields::field("issue_count", &WorkspaceManifestDoctorReport::issue_count),
    fields::field("unsafe_remote_count", &WorkspaceManifestDoctorReport::unsafe_remote_count),
    fields::field("invalid_path_count", &WorkspaceManifestDoctorReport::invalid_path_count),
    fields::field("duplicate_path_count", &WorkspaceManifestDoctorReport::duplicate_path_count),
    fields::field("issues", &WorkspaceManifestDoctorReport::issues),
    fields::field("next_actions", &WorkspaceManifestDoctorReport::next_actions),
    fields::computed_or_absent("incomplete",
                               [](const WorkspaceManifestDoctorReport& report) {
                                   return report.incomplete_reason ? std::optional(true)
                                                                   : std::nullopt;
                               }),
    fields::field_or_absent("incomplete_reason", &WorkspaceManifestDoctorReport::incomplete_reason),
    fields::field("project_path_returned", &WorkspaceManifestDoctorReport::project_path_returned),
    fields::field("remote_returned", &WorkspaceManifestDoctorReport::remote_returned),
    fields::disclosure_flags<WorkspaceManifestDoctorReport>()};

} // namespace

json::OrderedJson to_json(const WorkspaceManifestDoctorReport& report) {
    return fields::write(report, k_workspace_manifest_doctor_report_fields);
}

json::OrderedJson to_json(const WorkspaceStatus& status) {
    return fields::write(status, k_workspace_status_fields);
}

WorkspaceManifestDoctorIssue workspace_manifest_issue(std::string_view code,
                                                      std::optional<std::string> project,
                                                      std::uint64_t project_index,
                                                      std::string_view message,
                                                      std::string_view next_action) {
    WorkspaceManifestDoctorIssue issue;
    issue.code = std::string(code);
    // Derived from whether a path was passed, so the flag and the `project` member cannot
    // disagree.
    issue.project_path_returned = project.has_value();
    issue.project = std::move(project);
    issue.project_index = project_index;
    issue.message = std::string(message);
    issue.next_action = std::string(next_action);
    return issue;
}

Result<WorkspaceManifestDoctorReport> workspace_manifest_doctor(const std::filesystem::path& root) {
    WorkspaceManifestDoctorReport report;
    // Only a manifest that is not there is one to make: a link or a file that cannot be
    // read fails with why when it is loaded.
    if (records::record_presence(workspace_manifest_path(root)).presence
        == files::Presence::missing) {
        // The path is quoted so that the suggested command can be pasted into a shell even when it
        // holds spaces. The rest of the report keeps its defaults, as `manifest_exists` is set
        // only at the end of a full pass or one cut short.
        report.next_actions.push_back("zorvel init " + text::quote_command_arg(display_path(root)));
        return report;
    }
    ZORVEL_TRY_ASSIGN(const auto manifest, load_workspace(root));
    // Holds the valid paths met so far, to spot repeats.
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < manifest.projects.size(); ++i) {
        // What the request's time did not reach is said, never read as clean.
        if (budget::spent()) {
            // `i` is the first entry not looked at: with 10 entries and the time spent at `i` = 4,
            // the text says 6 of 10 were not checked. Leaving the loop is not a failure, so the
            // issues found so far are still returned and the totals below are still filled in.
            report.incomplete_reason = budget::spent_reason() + "; "
                                       + std::to_string(manifest.projects.size() - i) + " of "
                                       + std::to_string(manifest.projects.size())
                                       + " manifest entries were not checked";
            break;
        }
        const auto& entry = manifest.projects[i];
        const std::uint64_t index = i;
        // Set only once the path has passed its check. A remote issue on an entry with a bad path
        // therefore carries no project name, just the index.
        std::optional<std::string> checked_path;
        if (!validate_project_path(entry.path)) {
            // A bad path does not go into `seen`, so two entries with the same bad path give two
            // issues of this kind and no duplicate.
            report.issues.push_back(workspace_manifest_issue(k_invalid_path_code,
                                                             std::nullopt,
                                                             index,
                                                             k_invalid_path_message,
                                                             k_invalid_path_action));
            ++report.invalid_path_count;
        } else {
            checked_path = entry.path;
            // insert gives false when the path is already in the set. With `app` at indexes 0, 2
            // and 5, the issues point to 2 and 5 and the count is 2; the first entry is not
            // flagged.
            if (!seen.insert(entry.path).second) {
                report.issues.push_back(workspace_manifest_issue(
                    k_duplicate_code, entry.path, index, k_duplicate_message, k_duplicate_action));
                ++report.duplicate_path_count;
            }
        }
        // Runs whatever the path check said, so one entry can add two issues: one for its path and
        // one for its remote.
        if (entry.remote) {
            if (const auto issue = project_remote_issue(*entry.remote)) {
                report.issues.push_back(workspace_manifest_issue(
                    issue->code, checked_path, index, issue->message, k_remote_action));
                ++report.unsafe_remote_count;
            }
        }
    }
    report.manifest_exists = true;
    // Counts the entries in the manifest, including those a spent budget left unchecked.
    // `issue_count` equals the sum of the three separate counts, since each issue added above
    // raises exactly one of them.
    report.project_count = manifest.projects.size();
    report.issue_count = report.issues.size();
    if (!report.issues.empty())
        report.next_actions.emplace_back(k_review_action);
    // Set for each report built from a loaded manifest, even when none of its issues names a path.
    report.project_path_returned = true;
    return report;
}

Result<WorkspaceStatus> workspace_status(const std::filesystem::path& root) {
    // Rules and manifest are loaded before discovery, so an error in either returns without
    // walking the tree for repositories.
    ZORVEL_TRY_ASSIGN(const auto loaded_rules, rules::ZorvelRules::load(root));
    ZORVEL_TRY_ASSIGN(auto manifest, workspace_manifest_doctor(root));
    WorkspaceStatus status;
    status.root = display_path(root);
    // This list comes from discovery, not from the manifest. A project that is registered but has
    // no repository on disk is missing here, though it still counts in the manifest report's
    // `project_count`.
    ZORVEL_TRY_ASSIGN(status.projects, git::discover_repositories(root));
    status.setup = setup::detect_setup_with_paths(root, setup::current_path_entries());
    // The callbacks passed in run git on demand, which lets the rules check ask about tracked
    // files and task worktrees without knowing the workspace layout.
    status.rules = loaded_rules.doctor(rules_doctor_facts(root));
    status.manifest = std::move(manifest);
    return status;
}

} // namespace zorvel::workspace
