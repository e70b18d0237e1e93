// Checks every project path and remote must pass, and the one operation that changes a
// registered project's remote. No result or error ever holds a remote's text.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::workspace {

struct RemoteIssue {
    std::string_view code;
    std::string_view message;
    bool operator==(const RemoteIssue&) const = default;
};

// A relative path that stays inside the workspace and names no `.git` or `.zorvel`
// directory; `InvalidCommand` otherwise.
[[nodiscard]] Result<void> validate_project_path(std::string_view path);

// The first issue found in the remote, or none.
[[nodiscard]] std::optional<RemoteIssue> project_remote_issue(std::string_view remote);

// `InvalidCommand` with the issue's message when the remote has one.
[[nodiscard]] Result<void> validate_project_remote(std::string_view remote);

// A remote as a person is shown it (an inbox row, a refusal): credentials in its userinfo
// read `***` (`git::redact_remote_userinfo`), a remote with any other issue reads
// `[withheld]`, and the rest passes the one shown-text screen (a local path reads
// `[local path]`); a remote longer than that screen shows ends in `…`, so a cut never reads
// as the whole.
[[nodiscard]] std::string shown_remote(std::string_view remote);

struct ProjectRemoteSetReport {
    std::string path;
    std::optional<std::string> branch{};
    CloneMode clone_mode = CloneMode::blobless;
    bool had_remote_before = false;
    bool unsafe_remote_before = false;
    bool project_path_returned = true;
    bool remote_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ProjectRemoteSetReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const ProjectRemoteSetReport& report);

// Replaces the remote of the first entry with exactly this path and rewrites the
// manifest. The path and remote are checked before the manifest is read.
[[nodiscard]] Result<ProjectRemoteSetReport>
set_project_remote(const std::filesystem::path& root, std::string_view path, std::string remote);

// "project `{}` is not registered in {}".
[[nodiscard]] ZorvelError project_not_registered(const std::filesystem::path& root,
                                                 std::string_view path);

} // namespace zorvel::workspace
