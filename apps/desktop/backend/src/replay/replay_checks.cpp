/*
 * Vets a hosted replay reply against the target folder and returns an invalid-command error at the
 * first problem found. check_replay_reply walks the reply and hands its paths, texts and
 * environment names to the smaller checks, after looking at the fixed entries at the workspace
 * root. Paths are judged first as text and then against what exists on disk, so links already in
 * the folder count as well. The code reads file status but writes nothing, and a success carries
 * no value.
 */
#include <zorvel/paths/names.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/replay_checks.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::replay::detail {

using zorvel::ZorvelError;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;
namespace cloud = larkspan::desktop::cloud;
using larkspan::desktop::detail::format_text;

namespace {

std::unexpected<ZorvelError> replay_checks_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// A missing or non-text value turns into an empty string. The path and environment name checks
// both refuse an empty string, so such a value fails there instead of being skipped.
std::string text_of(const OrderedJson& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Existing entries at the root that replay writes must be plain files or real folders.
zorvel::Result<void>
check_entry(const fs::path& path, fs::file_type wanted, std::string_view name) {
    std::error_code ec;
    // symlink_status looks at the entry itself and does not follow it. A link that leads to a
    // folder is therefore reported as a link and fails the type test below, even when a directory
    // is wanted.
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found)
        return {};
    if (status.type() != wanted)
        return replay_checks_refuse(
            format_text("cloud replay refuses to write `{}`: it is a symbolic link or "
                        "not a {}",
                        name,
                        wanted == fs::file_type::directory ? "directory" : "regular file"));
    return {};
}

// Values that are not text pass, so an absent remote or branch is no error here. Text is tested
// for control characters, then for secret-like content, then by the shared metadata rules. The
// refusals built here name the label but leave out the text itself, so a suspected secret is not
// repeated in the message.
zorvel::Result<void> check_public(const OrderedJson& value, std::string_view label) {
    if (!value.is_string())
        return {};
    const auto text = value.get<std::string>();
    if (zorvel::text::has_control_character(text))
        return replay_checks_refuse(
            format_text("{} holds a line break or control character", label));
    if (zorvel::state::looks_like_lease_secret_metadata(text))
        return replay_checks_refuse(format_text("{} appears to contain a secret value", label));
    return cloud::desktop_validate_public_metadata(text, label);
}

// Names go into the contract as they stand, so they must be names a contract reads back.
zorvel::Result<void> check_env_name(const std::string& name) {
    constexpr std::string_view k_label = "cloud replay env name";
    // A name that the helper would change is refused, not quietly replaced by the changed form,
    // because the caller goes on using the original spelling.
    if (name.empty() || name != cloud::non_empty_str(name).value_or(std::string()))
        return replay_checks_refuse(
            format_text("{} must be an environment variable name", k_label));
    // The returned name is dropped; the call matters here for its error.
    ZORVEL_TRY(cloud::desktop_optional_env_name(name, k_label));
    return {};
}

} // namespace

// The name checks finish for the whole path before the disk is read. The disk walk stops at the
// first missing part, so merging the two loops would let a reserved name further down go
// unnoticed.
zorvel::Result<void>
check_outside_path(const fs::path& target, std::string_view path, std::string_view label) {
    ZORVEL_TRY(cloud::validate_desktop_relative_path(path, label));
    if (zorvel::text::has_control_character(path))
        return replay_checks_refuse(format_text("{} holds a control character", label));
    // Every part is judged by its name first, then the existing ones on disk.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound is `<=` so that a trailing slash gives an empty last part. For `a/` the size is 2:
    // the first round takes `a` and sets start to 2, the second takes an empty part, which is
    // refused below. An empty path likewise gives one empty part, and a leading slash an empty
    // first one.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const auto part : parts) {
        if (part.empty() || part == ".")
            return replay_checks_refuse(
                format_text("{} must be a plain relative path without empty or `.` parts", label));
        // Named as the file systems we plan for name it: `.GIT` and `git~1` are `.git`.
        if (const auto reserved = zorvel::paths::reserved_name_of(part))
            return replay_checks_refuse(
                format_text("{} points into a `{}` directory", label, *reserved));
    }
    fs::path walked = target;
    // Each prefix is tested in turn. For `apps/web` that means `apps` and then `apps/web`; testing
    // just the full path would follow a link at `apps` without noticing it.
    for (const auto part : parts) {
        walked /= std::string(part);
        std::error_code ec;
        const auto status = fs::symlink_status(walked, ec);
        if (!ec && status.type() == fs::file_type::symlink)
            return replay_checks_refuse(format_text("{} goes through a symbolic link", label));
        // Nothing can exist below a missing part, so there are no further links to find.
        if (ec || status.type() == fs::file_type::not_found)
            break;
    }
    return {};
}

zorvel::Result<void> check_replay_reply(const fs::path& target, const OrderedJson& reply) {
    const auto& workspace = reply["workspace"];
    ZORVEL_TRY(check_entry(target / ".zorvel", fs::file_type::directory, ".zorvel"));
    ZORVEL_TRY(
        check_entry(target / ".zorvel" / "local", fs::file_type::directory, ".zorvel/local"));
    for (const auto* name : {".zorvel/workspace.yaml",
                             ".zorvel/local/cloud-policy.yaml",
                             ".zorvel/cloud-snapshot.yaml",
                             ".zorvelignore",
                             ".zorvellocal",
                             ".zorvelinclude"})
        ZORVEL_TRY(check_entry(target / name, fs::file_type::regular, name));
    ZORVEL_TRY(check_public(workspace["name"], "cloud replay workspace name"));
    ZORVEL_TRY(check_public(workspace["workspace_id"], "cloud replay workspace id"));
    // A policy that is not an object has no rules to check and is passed over.
    if (const auto& policy = workspace["policy"]; policy.is_object())
        for (const auto* key : {"zorvelignore_rules", "zorvelinclude_rules"})
            for (const auto& rule : policy[key])
                ZORVEL_TRY(check_public(rule, "cloud replay policy rule"));
    // A reply without a snapshot object is accepted; its projects are still checked below.
    if (const auto& snapshot = reply["latest_snapshot"]; snapshot.is_object()) {
        ZORVEL_TRY(check_public(snapshot["snapshot_id"], "cloud replay snapshot id"));
        for (const auto& entry : snapshot["entries"]) {
            ZORVEL_TRY(
                check_outside_path(target, text_of(entry["path"]), "cloud replay snapshot path"));
            ZORVEL_TRY(check_public(entry["sha256"], "cloud replay snapshot digest"));
        }
    }
    for (const auto& project : workspace["projects"]) {
        const auto path = text_of(project["path"]);
        // This must pass before the path is joined to the target below. Joining an absolute path
        // would discard the target altogether, and a leading slash is refused here as an empty
        // part.
        ZORVEL_TRY(check_outside_path(target, path, "cloud replay project path"));
        // The same path is checked again as public text, because the check above looks at its
        // shape and not at secret-like content.
        ZORVEL_TRY(check_public(project["path"], "cloud replay project path"));
        ZORVEL_TRY(check_public(project["remote"], "cloud replay project remote"));
        ZORVEL_TRY(check_public(project["default_branch"], "cloud replay default branch"));
        const fs::path dir = target / path;
        // The path check covered links down to the project folder. These two checks cover the
        // entries below it, so for `apps/web` they look at `apps/web/.zorvel` and its `env.yaml`.
        ZORVEL_TRY(check_entry(dir / ".zorvel", fs::file_type::directory, path + "/.zorvel"));
        ZORVEL_TRY(check_entry(
            dir / ".zorvel" / "env.yaml", fs::file_type::regular, path + "/.zorvel/env.yaml"));
        for (const auto& key : project["env_keys"])
            ZORVEL_TRY(check_env_name(text_of(key)));
        for (const auto& var : project["env_vars"])
            ZORVEL_TRY(check_env_name(text_of(var["name"])));
    }
    return {};
}

} // namespace larkspan::desktop::replay::detail
