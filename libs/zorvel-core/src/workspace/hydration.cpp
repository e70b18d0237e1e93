/*
 * Plans and performs the cloning of projects registered in a workspace manifest. Every clone goes
 * through the same steps: load the manifest, find and check the project's entry, vet the path,
 * then hand over to git::clone_project. The approved variant first compares the entry with the
 * remote and branch that were agreed to. Planning is separate and clones nothing: it inspects each
 * target on disk, gives it a status, action and reason, and totals the results. No state is kept
 * between calls, so each call reads the manifest afresh and sees edits made since the last one.
 */
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/audit_surface.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/fields_cover.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/hydration.hpp>
#include <zorvel/workspace/remote.hpp>

#include <algorithm>

namespace zorvel::workspace {
namespace fs = std::filesystem;

namespace {

// A project path comes from a synced manifest: content from outside, so it never lands
// through a link, in a reserved folder or where the rules keep things local.
Result<void> refuse_symlinked_components(const fs::path& root, std::string_view path) {
    // The resolved path is not kept: the call is made for its verdict alone, and clone_entry goes
    // on to pass the root and the relative path to git.
    auto checked = paths::resolve_under_root(root, path, paths::PathUse::incoming);
    if (!checked && checked.error().kind() != ErrorKind::WorkspaceNotFound)
        return fail(ZorvelError::invalid_command("project path must stay inside the workspace"));
    return {};
}

constexpr auto k_project_hydration_plan_entry_fields = std::tuple{
    fields::field("path", &ProjectHydrationPlanEntry::path),
    fields::field("branch", &ProjectHydrationPlanEntry::branch),
    fields::field("clone_mode", &ProjectHydrationPlanEntry::clone_mode),
    fields::field("status", &ProjectHydrationPlanEntry::status),
    fields::field("action", &ProjectHydrationPlanEntry::action),
    fields::field("reason", &ProjectHydrationPlanEntry::reason),
    fields::field("error", &ProjectHydrationPlanEntry::error),
    fields::field("path_exists", &ProjectHydrationPlanEntry::path_exists),
    fields::field("git_present", &ProjectHydrationPlanEntry::git_present),
    fields::field("target_empty", &ProjectHydrationPlanEntry::target_empty),
    fields::field("remote_configured", &ProjectHydrationPlanEntry::remote_configured),
    fields::field("project_path_returned", &ProjectHydrationPlanEntry::project_path_returned),
    fields::field("remote_returned", &ProjectHydrationPlanEntry::remote_returned),
    fields::field("target_returned", &ProjectHydrationPlanEntry::target_returned),
    fields::disclosure_flags<ProjectHydrationPlanEntry>()};

// The filter is the only row with a converter, since it is text the caller typed and the reply
// repeats it. Matching in project_hydration_plan uses the filter as it stands before this
// conversion.
constexpr auto k_project_hydration_plan_report_fields = std::tuple{
    fields::field("root", &ProjectHydrationPlanReport::root),
    fields::field(
        "project_filter", &ProjectHydrationPlanReport::project_filter, secrets::echoed_text),
    fields::field("missing_only", &ProjectHydrationPlanReport::missing_only),
    fields::field("limit", &ProjectHydrationPlanReport::limit),
    fields::field("registered_count", &ProjectHydrationPlanReport::registered_count),
    fields::field("matched_count", &ProjectHydrationPlanReport::matched_count),
    fields::field("returned_count", &ProjectHydrationPlanReport::returned_count),
    fields::field("hydrate_count", &ProjectHydrationPlanReport::hydrate_count),
    fields::field("missing_count", &ProjectHydrationPlanReport::missing_count),
    fields::field("already_present_count", &ProjectHydrationPlanReport::already_present_count),
    fields::field("blocked_count", &ProjectHydrationPlanReport::blocked_count),
    fields::field("remote_missing_count", &ProjectHydrationPlanReport::remote_missing_count),
    fields::field("non_empty_target_count", &ProjectHydrationPlanReport::non_empty_target_count),
    fields::field("projects", &ProjectHydrationPlanReport::projects),
    fields::field("project_path_returned", &ProjectHydrationPlanReport::project_path_returned),
    fields::field("remote_returned", &ProjectHydrationPlanReport::remote_returned),
    fields::field("target_returned", &ProjectHydrationPlanReport::target_returned),
    fields::disclosure_flags<ProjectHydrationPlanReport>()};

// Both checks run at compile time, so a member added to either struct without a row in its tuple
// stops the build instead of silently dropping out of the JSON.
static_assert(fields::covers<ProjectHydrationPlanEntry>(k_project_hydration_plan_entry_fields),
              "every member of a plan entry is written");
static_assert(fields::covers<ProjectHydrationPlanReport>(k_project_hydration_plan_report_fields),
              "every member of a plan is written");

// A clone's audit detail names its mode and branch, never its path, remote or target.
constexpr auto k_hydration_audit_fields =
    std::tuple{fields::computed("clone_mode",
                                [](const git::HydrateReport& report) {
                                    return std::string(clone_mode_name(report.clone_mode));
                                }),
               fields::field("branch", &git::HydrateReport::branch),
               fields::field("already_present", &git::HydrateReport::already_present),
               fields::constant("project_path_returned", false),
               fields::constant("remote_returned", false),
               fields::constant("target_returned", false),
               fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const ProjectHydrationPlanEntry& e) {
    return fields::write(e, k_project_hydration_plan_entry_fields);
}

json::OrderedJson to_json(const ProjectHydrationPlanReport& r) {
    return fields::write(r, k_project_hydration_plan_report_fields);
}

namespace {

// The manifest entry of `path`, checked as a clone needs it.
Result<ProjectManifest> hydratable_entry(const fs::path& root, std::string_view path) {
    // The path is checked before the workspace is read, so a malformed one fails without a
    // manifest lookup.
    ZORVEL_TRY(validate_project_path(path));
    ZORVEL_TRY_ASSIGN(auto manifest, load_workspace(root));
    // The comparison is exact text, with no normalizing of either side: `libs/a` and `libs/a/` are
    // different projects here.
    const auto entry = std::find_if(manifest.projects.begin(),
                                    manifest.projects.end(),
                                    [&](const ProjectManifest& p) { return p.path == path; });
    if (entry == manifest.projects.end())
        return fail(project_not_registered(root, path));
    // Callers dereference the remote of the returned entry without testing it again, so an entry
    // without one must not get past this point.
    if (!entry->remote)
        return fail(ZorvelError::invalid_command("project `" + std::string(path)
                                                 + "` has no remote to hydrate"));
    // The stored remote came from a synced file: it gets the same checks as a new one.
    ZORVEL_TRY(validate_project_remote(*entry->remote));
    // Git's command line reads an argument with a leading `-` as an option, so a branch named
    // `--foo` is refused here. An absent branch is fine and stays absent.
    if (entry->branch && entry->branch->starts_with('-'))
        return fail(ZorvelError::invalid_command("project branch must not begin with `-`"));
    // The manifest is local to this call, so the entry is moved out of it; the caller owns the
    // result and nothing refers back to the list.
    return std::move(*entry);
}

// A remote or branch as a refusal names it: a remote as the inbox shows it, a branch
// screened.
std::string shown(const std::optional<std::string>& value, bool remote) {
    // An absent value reads as a bare `none`, while a real one is put in backticks, so a branch
    // actually called none still looks different in the message.
    if (!value)
        return "none";
    if (remote)
        return "`" + shown_remote(*value) + "`";
    return "`" + secrets::echoed_text(value).value_or("") + "`";
}

// Compares the current entry with what was approved, as exact optional values: going from no
// branch to `main` counts as a change even if that is the remote's default. In that case the
// message says "branch none is now `main`". When both the remote and the branch differ, only the
// remote is named.
Result<void>
same_target(std::string_view path, const ProjectManifest& entry, const HydrationTarget& approved) {
    const bool same_remote = entry.remote == approved.remote;
    if (same_remote && entry.branch == approved.branch)
        return {};
    std::string changed =
        same_remote
            ? "branch " + shown(approved.branch, false) + " is now " + shown(entry.branch, false)
            : "remote " + shown(approved.remote, true) + " is now " + shown(entry.remote, true);
    return fail(
        ZorvelError::invalid_command("project `" + std::string(path)
                                     + "` changed in the workspace manifest since it was "
                                       "requested: "
                                     + changed
                                     + "; an approval covers only what it was made for, so nothing "
                                       "was cloned (request it again)"));
}

// The entry must come from hydratable_entry, because its remote is dereferenced here unchecked.
// The path check sits in this shared step so that direct and approved clones both pass through it,
// right before git starts writing.
Result<git::HydrateReport>
clone_entry(const fs::path& root, std::string_view path, const ProjectManifest& entry) {
    ZORVEL_TRY(refuse_symlinked_components(root, path));
    return git::clone_project(
        root, path, *entry.remote, entry.branch, entry.effective_clone_mode());
}

} // namespace

// Clones whatever the manifest names at this moment, with no comparison against an earlier
// approval; hydrate_approved_project is the variant that makes one.
Result<git::HydrateReport> hydrate_project(const fs::path& root, std::string_view path) {
    ZORVEL_TRY_ASSIGN(const auto entry, hydratable_entry(root, path));
    return clone_entry(root, path, entry);
}

// Captures the remote and branch in the form that check_hydration_target and
// hydrate_approved_project later compare against. It applies the same entry checks as a clone, so
// a project that would be refused there yields no target here.
Result<HydrationTarget> hydration_target(const fs::path& root, std::string_view path) {
    ZORVEL_TRY_ASSIGN(auto entry, hydratable_entry(root, path));
    return HydrationTarget{.remote = std::move(*entry.remote), .branch = std::move(entry.branch)};
}

// Answers whether an approval still matches without cloning. The answer holds only for the
// manifest as read by this call, which is why hydrate_approved_project repeats the comparison
// itself.
Result<void> check_hydration_target(const fs::path& root,
                                    std::string_view path,
                                    const HydrationTarget& approved) {
    ZORVEL_TRY_ASSIGN(const auto entry, hydratable_entry(root, path));
    return same_target(path, entry, approved);
}

// The comparison and the clone use the same loaded entry. Reading the manifest a second time
// between the two would let an edit slip in after the check, and a remote nobody approved could be
// cloned.
Result<git::HydrateReport> hydrate_approved_project(const fs::path& root,
                                                    std::string_view path,
                                                    const HydrationTarget& approved) {
    ZORVEL_TRY_ASSIGN(const auto entry, hydratable_entry(root, path));
    ZORVEL_TRY(same_target(path, entry, approved));
    return clone_entry(root, path, entry);
}

// Describes one project from what is on disk, changing nothing. The path is joined to the root as
// it stands, so it has to be validated first, as project_hydration_plan does. An error returned
// here, unlike a blocked status, means the target could not be examined.
Result<ProjectHydrationPlanEntry> project_hydration_plan_entry(const fs::path& root,
                                                               const ProjectManifest& project) {
    const fs::path target = root / fs::path(project.path);
    ProjectHydrationPlanEntry e;
    e.path = project.path;
    e.branch = project.branch;
    e.clone_mode = project.effective_clone_mode();
    std::error_code ec;
    // This follows links, so a link to a directory is treated as a directory. A failure is not
    // reported here: the status then is not a directory, and a target that exists ends up blocked
    // below.
    const auto status = fs::status(target, ec);
    // Anything there (a link to nowhere, a folder that cannot be inspected) is not an empty
    // place to clone into.
    e.path_exists = files::entry_presence(target).presence != files::Presence::missing;
    ec.clear();
    // Any kind of `.git` counts, a file as well as a directory. One that cannot be inspected
    // counts as absent.
    e.git_present = fs::exists(fs::status(target / ".git", ec)) && !ec;
    bool is_dir = false;
    if (!e.path_exists) {
        e.target_empty = true;
    } else if (fs::is_directory(status)) {
        is_dir = true;
        fs::directory_iterator it(target, ec);
        if (ec)
            return fail(ZorvelError::io(target, ec));
        // A fresh iterator equals the end iterator only when the directory has no entries, so
        // nothing needs to be scanned. Hidden files count as entries; `.` and `..` are skipped by
        // the iterator.
        e.target_empty = it == fs::directory_iterator();
    }
    e.remote_configured = project.remote.has_value();
    // A `.git` without a commit is a clone cut short: it is not a present repository.
    bool repository = false;
    if (e.git_present) {
        ZORVEL_TRY_ASSIGN(repository, git::repository_present(target));
    }
    // The order of the cases decides the outcome. A present repository wins even without a remote,
    // as nothing needs cloning. A missing remote comes next, so a project with neither folder nor
    // remote is told to link a remote, not to hydrate.
    if (repository) {
        e.status = "already_present";
        e.action = "none";
        e.reason = "git_directory_present";
    } else if (!e.remote_configured) {
        e.status = "blocked";
        e.action = "link_remote";
        e.reason = "remote_missing";
    } else if (!e.path_exists) {
        e.status = "ready";
        e.action = "hydrate";
        e.reason = "target_missing";
    } else if (is_dir && e.target_empty) {
        e.status = "ready";
        e.action = "hydrate";
        e.reason = "target_empty";
    } else {
        // Whatever is left lands here: a plain file, a link to nowhere, or a folder with content.
        // A clone cut short does too: its `.git` makes the folder non-empty, so with a remote set
        // it gets `repair_target` and is not cloned over.
        e.status = "blocked";
        e.action = "repair_target";
        e.reason = "target_exists_non_empty";
    }
    return e;
}

// Builds the report over all registered projects or the one the filter names. A filter that
// matches nothing is not an error: the report comes back with matched_count at 0, whereas
// hydrating an unregistered path fails.
Result<ProjectHydrationPlanReport>
project_hydration_plan(const fs::path& root,
                       const std::optional<std::string>& project_filter,
                       bool missing_only,
                       std::uint64_t limit) {
    std::optional<std::string> filter;
    if (project_filter) {
        const std::string trimmed(text::trim(*project_filter));
        // A blank filter means no filter, so a value of only spaces lists every project. Anything
        // else must be a valid project path or the whole call fails.
        if (!trimmed.empty()) {
            ZORVEL_TRY(validate_project_path(trimmed));
            filter = trimmed;
        }
    }
    ProjectHydrationPlanReport report;
    report.root = display_path(root);
    report.project_filter = filter;
    report.missing_only = missing_only;
    // Out-of-range limits are pulled into range, not refused: 0 becomes 1 and 5000 becomes 1000.
    // The report carries the adjusted value.
    report.limit = std::clamp<std::uint64_t>(limit, 1, 1000);
    ZORVEL_TRY_ASSIGN(const auto manifest, load_workspace(root));
    report.registered_count = manifest.projects.size();
    for (const auto& project : manifest.projects) {
        if (filter && project.path != *filter)
            continue;
        ProjectHydrationPlanEntry entry;
        if (auto valid = validate_project_path(project.path); !valid) {
            // One refused path blocks its own row; nothing is looked up for it.
            entry.path = project.path;
            entry.branch = project.branch;
            entry.clone_mode = project.effective_clone_mode();
            entry.status = "blocked";
            entry.action = "repair_manifest";
            entry.reason = "invalid_project_path";
            entry.error = valid.error().text();
            entry.remote_configured = project.remote.has_value();
        } else {
            // An error while examining a target ends the whole plan, in contrast to an invalid
            // path, which costs only its own row.
            ZORVEL_TRY_ASSIGN(entry, project_hydration_plan_entry(root, project));
        }
        // Counting comes before the missing_only and limit cuts, so the totals describe all
        // matches, not just the rows returned. With five projects, three of them having `.git`,
        // missing_only set and a limit of 1, matched_count is 5, missing_count is 2 and
        // returned_count is 1.
        ++report.matched_count;
        // Each matched row falls into exactly one of these three, so they add up to matched_count.
        // The reason counts below cover just two of the blocked cases; an invalid path raises
        // blocked_count alone.
        if (entry.status == "ready")
            ++report.hydrate_count;
        else if (entry.status == "already_present")
            ++report.already_present_count;
        else
            ++report.blocked_count;
        if (entry.reason == "remote_missing")
            ++report.remote_missing_count;
        else if (entry.reason == "target_exists_non_empty")
            ++report.non_empty_target_count;
        // This goes by `.git` and not by status, so a blocked project without one is counted as
        // missing too.
        if (!entry.git_present)
            ++report.missing_count;
        if (missing_only && entry.git_present)
            continue;
        // The loop does not stop at the limit, because later projects must still be counted. The
        // entry may be moved here since every counter has already read it.
        if (report.projects.size() < report.limit)
            report.projects.push_back(std::move(entry));
    }
    report.returned_count = report.projects.size();
    return report;
}

// Direct and approved clones return the same report type, so both can be recorded through this one
// function, told apart by the surface given.
json::Json project_hydration_audit_detail(std::string_view surface,
                                          const git::HydrateReport& report) {
    return audit::with_surface(fields::write<json::Json>(report, k_hydration_audit_fields),
                               surface);
}

} // namespace zorvel::workspace
