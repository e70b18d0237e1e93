// Registering a project and repairing its remote: the manifest changes first, then one
// event records the change without the remote.
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/manifest_writers.hpp>
#include <zorvel/workspace/remote.hpp>
#include <zorvel/workspace/status.hpp>

#include <system_error>

#include <larkspan/desktop/page_inputs/input_checks.hpp>
#include <larkspan/desktop/projects/projects.hpp>
#include <larkspan/desktop/replay/replay_checks.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::projects {
namespace {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
using zorvel::workspace::clone_mode_name;
using zorvel::workspace::CloneMode;

constexpr std::string_view k_path_label = "project registration path";

void disclosure_flags(OrderedJson& out) {
    desktop::detail::write_false(out,
                                 {"remote_returned",
                                  "target_path_returned",
                                  "token_path_returned",
                                  "token_value_returned",
                                  "file_contents_returned",
                                  "secret_values_returned"});
}

void event_flags(Json& detail) {
    desktop::detail::write_false(detail,
                                 {"remote_returned",
                                  "target_path_returned",
                                  "file_contents_returned",
                                  "secret_values_returned"});
}

zorvel::Result<void> record(const std::filesystem::path& root,
                            std::string_view kind,
                            const std::string& subject,
                            Json detail) {
    ZORVEL_TRY_ASSIGN(
        auto state,
        zorvel::state::LocalState::open_at(zorvel::state::maintenance::default_state_path(root)));
    ZORVEL_TRY(state.record_event(kind, subject, std::move(detail)));
    return {};
}

// The project path as the manifest keeps it, so `./web/` and `web` are one project, held to
// what hydration later requires: the core's project path rule, and no part that is empty,
// `.`, reserved or a symbolic link (which could lead out of the workspace).
zorvel::Result<std::string> registered_path(const std::filesystem::path& root,
                                            const std::string& typed,
                                            std::string_view label) {
    std::string_view path = typed;
    while (path.starts_with("./"))
        path.remove_prefix(2);
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    ZORVEL_TRY(validate_desktop_relative_path(path, label));
    ZORVEL_TRY(zorvel::workspace::validate_project_path(path));
    ZORVEL_TRY(replay::detail::check_outside_path(root, path, label));
    return std::string(path);
}

// git would read a branch starting with `-` as an option; hydration refuses it, so
// registration does too.
zorvel::Result<std::optional<std::string>>
registered_branch(const std::optional<std::string>& typed) {
    ZORVEL_TRY_ASSIGN(auto branch,
                      desktop_optional_public_metadata(typed, "project registration branch"));
    if (branch && branch->starts_with('-'))
        return zorvel::fail(ZorvelError::invalid_command("project branch must not begin with `-`"));
    if (branch && zorvel::text::has_control_character(*branch))
        return zorvel::fail(ZorvelError::invalid_command(
            "project registration branch must not hold control characters"));
    return branch;
}

} // namespace

OrderedJson to_json(const DesktopProjectRegisterResult& r) {
    OrderedJson out = OrderedJson::object();
    out["root"] = r.root;
    out["path"] = r.path;
    out["branch"] = zorvel::json::optional_json(r.branch);
    out["clone_mode"] = r.clone_mode;
    out["project_count"] = r.project_count;
    out["updated_existing"] = r.updated_existing;
    out["remote_configured"] = r.remote_configured;
    disclosure_flags(out);
    return out;
}

OrderedJson to_json(const DesktopProjectRemoteRepairResult& r) {
    OrderedJson out = OrderedJson::object();
    out["root"] = r.root;
    out["path"] = r.path;
    out["branch"] = zorvel::json::optional_json(r.branch);
    out["clone_mode"] = r.clone_mode;
    out["had_remote_before"] = r.had_remote_before;
    out["unsafe_remote_before"] = r.unsafe_remote_before;
    out["remaining_manifest_issue_count"] = r.remaining_manifest_issue_count;
    out["remaining_unsafe_remote_count"] = r.remaining_unsafe_remote_count;
    out["remote_configured"] = true;
    disclosure_flags(out);
    return out;
}

zorvel::Result<DesktopProjectRegisterResult>
register_desktop_project_for_root(const std::filesystem::path& root,
                                  const DesktopProjectRegisterInput& input) {
    if (!input.confirmed)
        return zorvel::fail(ZorvelError::invalid_command(
            "confirmed approval is required before registering a project remote"));
    ZORVEL_TRY_ASSIGN(const std::string typed,
                      desktop_required_public_metadata(input.path, k_path_label));
    ZORVEL_TRY_ASSIGN(const std::string path, registered_path(root, typed, k_path_label));
    ZORVEL_TRY_ASSIGN(std::string remote,
                      desktop_required_git_remote(input.remote, "project registration remote"));
    ZORVEL_TRY_ASSIGN(auto branch, registered_branch(input.branch));

    std::optional<zorvel::workspace::ProjectManifest> existing;
    std::error_code ec;
    if (std::filesystem::exists(zorvel::workspace::workspace_manifest_path(root), ec)) {
        ZORVEL_TRY_ASSIGN(const auto manifest, zorvel::workspace::load_workspace(root));
        for (const auto& project : manifest.projects) {
            if (project.path == path) {
                existing = project;
                break;
            }
        }
    }
    if (!branch && existing)
        branch = existing->branch;
    CloneMode mode = existing ? existing->effective_clone_mode() : CloneMode::blobless;
    if (input.clone_mode && non_empty_str(*input.clone_mode)) {
        ZORVEL_TRY_ASSIGN(mode, desktop_clone_mode(input.clone_mode));
    }

    ZORVEL_TRY_ASSIGN(
        const auto saved,
        zorvel::workspace::upsert_project(root, path, std::move(remote), std::move(branch), mode));
    const zorvel::workspace::ProjectManifest* entry = nullptr;
    for (const auto& project : saved.projects) {
        if (project.path == path) {
            entry = &project;
            break;
        }
    }
    if (entry == nullptr)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("project `{}` was not registered", path)));

    DesktopProjectRegisterResult result{
        .root = zorvel::display_path(root),
        .path = path,
        .branch = entry->branch,
        .clone_mode = std::string(clone_mode_name(entry->effective_clone_mode())),
        .project_count = saved.projects.size(),
        .updated_existing = existing.has_value(),
        .remote_configured = entry->remote.has_value(),
    };
    Json detail = Json::object();
    detail["surface"] = "desktop";
    detail["updated_existing"] = result.updated_existing;
    detail["branch_present"] = entry->branch.has_value();
    detail["clone_mode"] = result.clone_mode;
    detail["remote_configured"] = result.remote_configured;
    event_flags(detail);
    ZORVEL_TRY(record(root, "project_registered", path, std::move(detail)));
    return result;
}

zorvel::Result<DesktopProjectRemoteRepairResult>
repair_desktop_project_remote_for_root(const std::filesystem::path& root,
                                       const DesktopProjectRemoteRepairInput& input) {
    constexpr std::string_view k_label = "project remote repair path";
    if (!input.confirmed)
        return zorvel::fail(ZorvelError::invalid_command(
            "confirmed approval is required before repairing a project remote"));
    ZORVEL_TRY_ASSIGN(const std::string typed,
                      desktop_required_public_metadata(input.path, k_label));
    ZORVEL_TRY_ASSIGN(const std::string path, registered_path(root, typed, k_label));
    ZORVEL_TRY_ASSIGN(std::string remote,
                      desktop_required_git_remote(input.remote, "project remote repair remote"));
    ZORVEL_TRY_ASSIGN(const auto report,
                      zorvel::workspace::set_project_remote(root, path, std::move(remote)));
    ZORVEL_TRY_ASSIGN(const auto doctor, zorvel::workspace::workspace_manifest_doctor(root));

    DesktopProjectRemoteRepairResult result{
        .root = zorvel::display_path(root),
        .path = path,
        .branch = report.branch,
        .clone_mode = std::string(clone_mode_name(report.clone_mode)),
        .had_remote_before = report.had_remote_before,
        .unsafe_remote_before = report.unsafe_remote_before,
        .remaining_manifest_issue_count = doctor.issue_count,
        .remaining_unsafe_remote_count = doctor.unsafe_remote_count,
    };
    Json detail = Json::object();
    detail["surface"] = "desktop";
    detail["had_remote_before"] = result.had_remote_before;
    detail["unsafe_remote_before"] = result.unsafe_remote_before;
    detail["branch_present"] = result.branch.has_value();
    detail["clone_mode"] = result.clone_mode;
    detail["remaining_manifest_issue_count"] = result.remaining_manifest_issue_count;
    detail["remaining_unsafe_remote_count"] = result.remaining_unsafe_remote_count;
    detail["remote_configured"] = true;
    event_flags(detail);
    ZORVEL_TRY(record(root, "project_remote_repaired", path, std::move(detail)));
    return result;
}

} // namespace larkspan::desktop::projects
