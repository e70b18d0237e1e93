/*
 * Checks project paths and remotes before they are stored or shown, and changes the remote of a
 * registered project. project_remote_issue holds the rules for remotes: validate_project_remote
 * turns its finding into an error, shown_remote uses it to decide how much may be displayed, and
 * set_project_remote applies it to the new remote and to the one being replaced.
 * set_project_remote works on the whole manifest, loading it, changing one entry and saving it
 * again.
 */
#include <zorvel/git/repo_info.hpp>
#include <zorvel/paths/names.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/remote.hpp>

#include <array>
#include <cstdint>

namespace zorvel::workspace {
namespace {

// Each issue pairs a code for programs with a fixed message. The message does not quote the
// remote, so it can be shown even when the remote holds a secret.
constexpr RemoteIssue k_empty{"empty_project_remote", "project remote must not be empty"};
constexpr RemoteIssue k_whitespace{
    "project_remote_whitespace",
    "project remote must not contain whitespace or control characters"};
constexpr RemoteIssue k_secret{"project_remote_secret_material",
                               "project remote appears to contain secret material; use SSH "
                               "remotes, credential helpers, or env-backed auth instead"};
constexpr RemoteIssue k_credentials{"project_remote_embedded_credentials",
                                    "project remote must not include embedded credentials"};
constexpr RemoteIssue k_query{"project_remote_query_fragment",
                              "project remote must not include query or fragment data"};
// git would read these as an option or run a helper command instead of fetching.
constexpr RemoteIssue k_option{"project_remote_option_like",
                               "project remote must not begin with `-`"};
constexpr RemoteIssue k_transport{"project_remote_unsafe_transport",
                                  "project remote must not use the `ext::` or `fd::` transport"};

} // namespace

Result<void> validate_project_path(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return fail(ZorvelError::invalid_command("project path must be a non-empty relative path"));
    // A command that is given such a path as an argument could read it as an option.
    if (path.front() == '-')
        return fail(ZorvelError::invalid_command("project path must not begin with `-`"));
    std::size_t start = 0;
    // Looks at whole parts between slashes, so `a/../b` fails on its second part while `a..b` is
    // not taken for `..`. The `<=` lets the empty part after a trailing slash be visited too.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // `.git` and `.zorvel` hold repository and workspace internals, never a project.
        if (part == ".." || paths::reserved_name_of(part))
            return fail(
                ZorvelError::invalid_command("project path must stay inside the workspace"));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return {};
}

std::optional<RemoteIssue> project_remote_issue(std::string_view remote) {
    // The first rule that matches decides the issue, so the order below matters when a remote
    // breaks several. `trimmed` and the views cut from it point into `decoded`, which has to live
    // until the end.
    const std::string decoded = text::lossy_utf8(remote);
    const std::string_view trimmed = text::trim(decoded);
    if (trimmed.empty())
        return k_empty;
    if (text::contains_white_space(trimmed) || text::has_control_character(trimmed))
        return k_whitespace;
    const std::string lower = zorvel::text::ascii_lower(trimmed);
    // Userinfo credentials have their own issue below, so only the token prefixes and an
    // armour line count as secret material here.
    if (secrets::has_token_prefix(trimmed) || lower.find("-----begin") != std::string::npos)
        return k_secret;
    if (trimmed.front() == '-')
        return k_option;
    if (lower.starts_with("ext::") || lower.starts_with("fd::"))
        return k_transport;
    // The rules below need a URL. A remote without `://`, such as the scp-like form
    // `user@host:path`, is done here, and its user name is accepted.
    const auto sep = trimmed.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    const std::string scheme = zorvel::text::ascii_lower(trimmed.substr(0, sep));
    const std::string_view after = trimmed.substr(sep + 3);
    // The authority stops at the first `/`, so an `@` further along in the path is not taken for
    // the end of a user name.
    const std::string_view authority = after.substr(0, after.find('/'));
    const auto at = authority.find('@');
    if (at != std::string_view::npos) {
        // Over http and https any userinfo counts, since a lone name there can itself be a token.
        // With other schemes a bare `git@` passes, because ssh needs the user name, and only a `:`
        // before the `@`, as in `git:pw@`, marks a password.
        if (scheme == "http" || scheme == "https")
            return k_credentials;
        if (authority.substr(0, at).find(':') != std::string_view::npos)
            return k_credentials;
    }
    if (trimmed.find_first_of("?#") != std::string_view::npos)
        return k_query;
    return std::nullopt;
}

Result<void> validate_project_remote(std::string_view remote) {
    if (const auto issue = project_remote_issue(remote))
        return fail(ZorvelError::invalid_command(std::string(issue->message)));
    return {};
}

std::string shown_remote(std::string_view remote) {
    std::string screened(remote);
    if (const auto issue = project_remote_issue(remote)) {
        // Embedded credentials are the one problem that can be cut out with a useful remote left
        // over; any other issue withholds the whole text.
        if (issue->code != k_credentials.code)
            return "[withheld]";
        screened = git::redact_remote_userinfo(remote);
        // Only a userinfo the redaction took out leaves the rest fit to show.
        if (screened == remote)
            return "[withheld]";
    }
    // A remote without an issue takes this last screen as well.
    return secrets::shown_text(screened);
}

namespace {

// Pairs each JSON key with the member it is read from. The text of the remote has no entry here;
// the report only tells about it through flags.
constexpr auto k_project_remote_set_report_fields = std::tuple{
    fields::field("path", &ProjectRemoteSetReport::path),
    fields::field("branch", &ProjectRemoteSetReport::branch),
    fields::field("clone_mode", &ProjectRemoteSetReport::clone_mode),
    fields::field("had_remote_before", &ProjectRemoteSetReport::had_remote_before),
    fields::field("unsafe_remote_before", &ProjectRemoteSetReport::unsafe_remote_before),
    fields::field("project_path_returned", &ProjectRemoteSetReport::project_path_returned),
    fields::field("remote_returned", &ProjectRemoteSetReport::remote_returned),
    fields::disclosure_flags<ProjectRemoteSetReport>()};

} // namespace

json::OrderedJson to_json(const ProjectRemoteSetReport& r) {
    return fields::write(r, k_project_remote_set_report_fields);
}

ZorvelError project_not_registered(const std::filesystem::path& root, std::string_view path) {
    // The manifest named as the workspace knows it: a machine path is no part of a reply.
    const auto manifest = workspace_manifest_path(root).lexically_relative(root);
    return ZorvelError::invalid_command("project `" + secrets::shown_text(path)
                                        + "` is not registered in " + display_path(manifest));
}

Result<ProjectRemoteSetReport>
set_project_remote(const std::filesystem::path& root, std::string_view path, std::string remote) {
    ZORVEL_TRY(validate_project_path(path));
    ZORVEL_TRY(validate_project_remote(remote));
    ZORVEL_TRY_ASSIGN(auto manifest, load_workspace(root));
    // Points into `manifest.projects`, so that vector must not grow, shrink or be reordered until
    // the last use of `entry` below. If a path is registered twice, the first entry is the one
    // changed.
    ProjectManifest* entry = nullptr;
    for (auto& project : manifest.projects) {
        if (project.path == path) {
            entry = &project;
            break;
        }
    }
    if (entry == nullptr)
        return fail(project_not_registered(root, path));
    ProjectRemoteSetReport report;
    report.path = std::string(path);
    // The old remote is judged before it is overwritten; after the assignment both flags would
    // describe the new one.
    report.had_remote_before = entry->remote.has_value();
    report.unsafe_remote_before = entry->remote && project_remote_issue(*entry->remote).has_value();
    // The check above trims; a stored line break would reach git and every report.
    entry->remote = std::string(text::trim(remote));
    ZORVEL_TRY(save_workspace(root, manifest));
    report.branch = entry->branch;
    report.clone_mode = entry->effective_clone_mode();
    return report;
}

} // namespace zorvel::workspace
