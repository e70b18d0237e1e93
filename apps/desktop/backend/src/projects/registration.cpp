// Registering a project and repairing its remote: the manifest changes first, then one
// event records the change without the remote.
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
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

namespace fields = zorvel::fields;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
using zorvel::workspace::clone_mode_name;
using zorvel::workspace::CloneMode;

// Makes two confirmed changes to the workspace manifest: adding or updating a project, and
// replacing a project's remote. Both check approval first, then bring path and remote into an
// accepted form, write the manifest, fill one result struct and hand it to `record`. That struct
// feeds both the reply and the stored event through separate field tables, so a new member reaches
// neither until a table lists it. A failing step returns at once, and an error from the final
// event step leaves the manifest change in place.
constexpr std::string_view k_path_label = "project registration path";

// Used only by the event tables; replies do not carry it.
constexpr auto k_surface = fields::constant("surface", "desktop");

// False in every reply and event here: the remote, the clone target and the daemon token
// stay out.
constexpr auto k_event_flags = std::tuple{fields::constant("remote_returned", false),
                                          fields::constant("target_path_returned", false),
                                          fields::nothing_returned()};

// Replies carry the token flags on top of the two flags that events also have.
constexpr auto k_registration_reply_flags =
    std::tuple{fields::constant("remote_returned", false),
               fields::constant("target_path_returned", false),
               detail::k_token_flags,
               fields::nothing_returned()};

using Register = DesktopProjectRegisterResult;
using Repair = DesktopProjectRemoteRepairResult;

// The generic lambda lets both result types share this entry, as long as each has an optional
// `branch`. Events store this yes or no in place of the branch name.
constexpr auto k_branch_present =
    fields::computed("branch_present", [](const auto& r) { return r.branch.has_value(); });

// The reply does carry the branch name and the root, which the event table leaves out.
constexpr auto k_register_fields =
    std::tuple{fields::field("root", &Register::root),
               fields::field("path", &Register::path),
               fields::field("branch", &Register::branch),
               fields::field("clone_mode", &Register::clone_mode),
               fields::field("project_count", &Register::project_count),
               fields::field("updated_existing", &Register::updated_existing),
               fields::field("remote_configured", &Register::remote_configured),
               k_registration_reply_flags};

// The stored `project_registered` detail: whether there is a branch, never the remote.
constexpr auto k_registered_event_fields =
    std::tuple{k_surface,
               fields::field("updated_existing", &Register::updated_existing),
               k_branch_present,
               fields::field("clone_mode", &Register::clone_mode),
               fields::field("remote_configured", &Register::remote_configured),
               k_event_flags};

// A repaired project has a remote by then.
constexpr auto k_remote_configured = fields::constant("remote_configured", true);

// The two `before` fields describe the project prior to the write, and the two `remaining` counts
// describe the whole manifest after it.
constexpr auto k_repair_fields = std::tuple{
    fields::field("root", &Repair::root),
    fields::field("path", &Repair::path),
    fields::field("branch", &Repair::branch),
    fields::field("clone_mode", &Repair::clone_mode),
    fields::field("had_remote_before", &Repair::had_remote_before),
    fields::field("unsafe_remote_before", &Repair::unsafe_remote_before),
    fields::field("remaining_manifest_issue_count", &Repair::remaining_manifest_issue_count),
    fields::field("remaining_unsafe_remote_count", &Repair::remaining_unsafe_remote_count),
    k_remote_configured,
    k_registration_reply_flags};

// Root and path are absent here because the path is already passed to `record` as the event's
// subject.
constexpr auto k_repaired_event_fields = std::tuple{
    k_surface,
    fields::field("had_remote_before", &Repair::had_remote_before),
    fields::field("unsafe_remote_before", &Repair::unsafe_remote_before),
    k_branch_present,
    fields::field("clone_mode", &Repair::clone_mode),
    fields::field("remaining_manifest_issue_count", &Repair::remaining_manifest_issue_count),
    fields::field("remaining_unsafe_remote_count", &Repair::remaining_unsafe_remote_count),
    k_remote_configured,
    k_event_flags};

// Asks for writable state only once the manifest has been changed, so a request refused earlier
// never gets this far.
zorvel::Result<void>
record(CommandContext& context, std::string_view kind, const std::string& subject, Json detail) {
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_write());
    ZORVEL_TRY(state->record_event(kind, subject, std::move(detail)));
    return {};
}

// The project path as the manifest keeps it, so `./web/` and `web` are one project, held to
// what hydration later requires: the core's project path rule, and no part that is empty,
// `.`, reserved or a symbolic link (which could lead out of the workspace).
zorvel::Result<std::string> registered_path(const std::filesystem::path& root,
                                            const std::string& typed,
                                            std::string_view label) {
    // A view into `typed`, trimmed without copying; `typed` must outlive it.
    std::string_view path = typed;
    // Repeats, so `././web` becomes `web`. A bare `./` becomes empty and goes to the checks that
    // way.
    while (path.starts_with("./"))
        path.remove_prefix(2);
    // `web//` becomes `web`. The size test keeps a lone `/` as it is, so the checks see an
    // absolute path and not an empty one.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    // The checks run on the trimmed text because that is what gets stored. The last one also needs
    // the root, since it looks at the path inside the workspace.
    ZORVEL_TRY(validate_desktop_relative_path(path, label));
    ZORVEL_TRY(zorvel::workspace::validate_project_path(path));
    ZORVEL_TRY(replay::detail::check_outside_path(root, path, label));
    return std::string(path);
}

// git would read a branch starting with `-` as an option; hydration refuses it, so
// registration does too.
zorvel::Result<std::optional<std::string>>
registered_branch(const std::optional<std::string>& typed) {
    // No branch is a valid outcome and passes through as an empty optional, which lets
    // registration fall back to the stored branch.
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
    return fields::write(r, k_register_fields);
}

OrderedJson to_json(const DesktopProjectRemoteRepairResult& r) {
    return fields::write(r, k_repair_fields);
}

// Registering a path that is already in the manifest updates that entry: its branch and clone mode
// are kept unless the input gives new ones, while the remote is always taken from the input.
zorvel::Result<DesktopProjectRegisterResult>
register_desktop_project_for_root(CommandContext& context,
                                  const DesktopProjectRegisterInput& input) {
    const auto& root = context.root();
    if (!input.confirmed)
        return zorvel::fail(ZorvelError::invalid_command(
            "confirmed approval is required before registering a project remote"));
    ZORVEL_TRY_ASSIGN(const std::string typed,
                      desktop_required_public_metadata(input.path, k_path_label));
    ZORVEL_TRY_ASSIGN(const std::string path, registered_path(root, typed, k_path_label));
    ZORVEL_TRY_ASSIGN(std::string remote,
                      desktop_required_git_remote(input.remote, "project registration remote"));
    ZORVEL_TRY_ASSIGN(auto branch, registered_branch(input.branch));

    // Holds a copy, because the manifest it comes from goes out of scope before the entry is used.
    std::optional<zorvel::workspace::ProjectManifest> existing;
    std::error_code ec;
    // The overload with an error code returns false where the other would throw. Without a
    // manifest there is no existing entry, and the project counts as new.
    if (std::filesystem::exists(zorvel::workspace::workspace_manifest_path(root), ec)) {
        ZORVEL_TRY_ASSIGN(const auto manifest, zorvel::workspace::load_workspace(root));
        for (const auto& project : manifest.projects) {
            // An exact comparison is enough only because `registered_path` has already trimmed the
            // typed path; `./web/` would otherwise miss the stored `web`.
            if (project.path == path) {
                existing = project;
                break;
            }
        }
    }
    // An omitted branch means keep the current one, so leaving it out does not clear it.
    if (!branch && existing)
        branch = existing->branch;
    // With no clone mode in the input, a new project gets blobless and a known one keeps its
    // effective mode.
    CloneMode mode = existing ? existing->effective_clone_mode() : CloneMode::blobless;
    // A blank clone mode is treated like a missing one and does not reach the parser.
    if (input.clone_mode && non_empty_str(*input.clone_mode)) {
        ZORVEL_TRY_ASSIGN(mode, desktop_clone_mode(input.clone_mode));
    }

    // `remote` and `branch` are moved away here, so the code below reads them from the saved
    // entry.
    ZORVEL_TRY_ASSIGN(
        const auto saved,
        zorvel::workspace::upsert_project(root, path, std::move(remote), std::move(branch), mode));
    // Points into `saved`, which must stay alive and unchanged while `entry` is in use.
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

    // Branch, mode and remote state come from the saved entry, so the reply shows what the
    // manifest now holds. `existing` was taken before the write, which is what makes
    // `updated_existing` meaningful.
    DesktopProjectRegisterResult result{
        .root = zorvel::display_path(root),
        .path = path,
        .branch = entry->branch,
        .clone_mode = std::string(clone_mode_name(entry->effective_clone_mode())),
        .project_count = saved.projects.size(),
        .updated_existing = existing.has_value(),
        .remote_configured = entry->remote.has_value(),
    };
    // If this fails, the caller gets an error though the project is saved; a repeated request then
    // finds it and reports `updated_existing` as true.
    ZORVEL_TRY(record(context,
                      "project_registered",
                      path,
                      fields::write<Json>(result, k_registered_event_fields)));
    return result;
}

// Follows the same order as registration but changes only the remote, and leaves finding the
// project to `set_project_remote`.
zorvel::Result<DesktopProjectRemoteRepairResult>
repair_desktop_project_remote_for_root(CommandContext& context,
                                       const DesktopProjectRemoteRepairInput& input) {
    const auto& root = context.root();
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
    // Must run after the remote is set, or the counts would still include the problem just
    // repaired.
    ZORVEL_TRY_ASSIGN(const auto doctor, zorvel::workspace::workspace_manifest_doctor(root));

    // The input has no branch or clone mode, so both come from the report of the write.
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
    // The event is built from the same result as the reply, so their counts and flags agree.
    ZORVEL_TRY(record(context,
                      "project_remote_repaired",
                      path,
                      fields::write<Json>(result, k_repaired_event_fields)));
    return result;
}

} // namespace larkspan::desktop::projects
