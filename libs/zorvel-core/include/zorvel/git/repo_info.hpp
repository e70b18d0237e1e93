// Read-only git facts of one repository and of every repository under a workspace root.
// Fact gathering never fails: a git failure becomes a null field.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::git {

struct RepoInfo {
    std::string path; // relative to the root, '/'-separated, "." for the root; real bytes
    std::optional<std::string> remote{};
    std::optional<std::string> branch{};
    bool dirty = false;
    std::optional<std::string> default_branch{};
    bool operator==(const RepoInfo&) const = default;
};

void to_json(json::OrderedJson& out, const RepoInfo& info);

// The remote as it may be shown: a URL whose userinfo carries a credential (any userinfo
// of http(s), a `user:password` of any scheme) reads `scheme://***@host/...`.
[[nodiscard]] std::string redact_remote_userinfo(std::string_view remote);

// The facts of `repo`; its path is shown relative to `root` when below it.
[[nodiscard]] RepoInfo repo_info(const std::filesystem::path& root,
                                 const std::filesystem::path& repo);

// origin/HEAD's branch, else the first of main, master, trunk that exists locally or on
// origin; absent when none does.
[[nodiscard]] std::optional<std::string> detect_default_branch(const std::filesystem::path& repo);

// The path text with Windows extended-length prefixes removed.
[[nodiscard]] std::string simplify_extended_length_path(const std::filesystem::path& path);

// Whether `work_tree` is a linked worktree of another repository (`git worktree add`):
// its `.git` is a file naming a git directory that has a `commondir`.
[[nodiscard]] bool is_linked_worktree(const std::filesystem::path& work_tree);

// Whether `work_tree` is a linked worktree of a repository whose own work tree lies under
// `root`, outside the folders `discover_repositories` never enters: a second checkout of a
// project the workspace holds, which the index and snapshots leave out. A worktree of a
// repository kept elsewhere (or of a bare one) is a project of its own. False whenever it
// cannot be told.
[[nodiscard]] bool is_worktree_of_project_under(const std::filesystem::path& root,
                                                const std::filesystem::path& work_tree);

// Every directory under `root` (the root included) holding a `.git` entry, sorted by
// path; `.git`, `node_modules` and `target` are never entered and links never followed.
[[nodiscard]] Result<std::vector<RepoInfo>>
discover_repositories(const std::filesystem::path& root);

} // namespace zorvel::git
