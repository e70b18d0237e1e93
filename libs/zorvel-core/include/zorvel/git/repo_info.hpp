// Read-only git facts of one repository and of every repository under a workspace root.
// Fact gathering never fails: a git failure becomes a null field.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/state/status_gap.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::git {

// The gap kinds are kept by the project index, below git.
using state::status_gap_text;
using state::StatusGap;

// What a person does about a gap, as a next action.
[[nodiscard]] std::string_view status_gap_action(StatusGap gap);

[[nodiscard]] StatusGap status_gap_of(RefusalKind kind);

// The gap, when a status was not read, with its reason in plain words.
struct StatusUnknown {
    StatusGap gap = StatusGap::failed;
    std::string reason;
    bool operator==(const StatusUnknown&) const = default;
};

// A git command left in progress in the work tree, as git's own files tell it: its state
// (`rebase`, `interactive_rebase`, `merge`, `cherry_pick`, `revert`, `bisect`, `am`), the
// branch it works on, and how to finish or abort it.
struct GitOperation {
    std::string state;
    std::optional<std::string> branch{};
    std::string next_step;
    // The paths left at a conflict stage, as the index holds them: unknown when it could
    // not be read, the first few named.
    std::optional<std::uint64_t> unmerged_count{};
    std::vector<std::string> unmerged_paths{};
    bool operator==(const GitOperation&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const GitOperation& operation);

// "an interactive rebase is in progress on branch `main`: finish it with ..."
[[nodiscard]] std::string operation_warning(const GitOperation& operation);

struct RepoInfo {
    std::string path; // relative to the root, '/'-separated, "." for the root; real bytes
    std::optional<std::string> remote{};
    std::optional<std::string> branch{};
    // Absent when the status did not run: unknown is never clean (`status_unknown` says
    // why).
    std::optional<bool> dirty{};
    std::optional<std::string> default_branch{};
    std::optional<StatusUnknown> status_unknown{};
    std::optional<GitOperation> operation{};
    // What the status leaves out or names beside its answer (submodules not checked out or
    // missing); absent when nothing.
    std::optional<std::string> status_note{};
    bool operator==(const RepoInfo&) const = default;
};

// The five facts, then `status_reason` (null when the status ran) and `operation`.
[[nodiscard]] json::OrderedJson to_json(const RepoInfo& info);

// The remote as it may be shown: a URL whose userinfo carries a credential (any userinfo
// of http(s), a `user:password` of any scheme) reads `scheme://***@host/...`.
[[nodiscard]] std::string redact_remote_userinfo(std::string_view remote);

// Whether the workspace `root` is a work tree or lies inside one: a server started in
// the repository it works on. Its own state there is no change of that repository.
[[nodiscard]] bool root_is_in_repository(const std::filesystem::path& root);

inline constexpr std::string_view k_root_in_repository_note =
    "the workspace root is inside a git repository: Larkspan keeps its state in "
    "`.zorvel/state/` there, and no answer counts that as the repository's change";

// The facts of `repo`; its path is shown relative to `root` when below it.
[[nodiscard]] RepoInfo repo_info(const std::filesystem::path& root,
                                 const std::filesystem::path& repo);
// The same with the request's git scope (`scope` serves `root`).
[[nodiscard]] RepoInfo
repo_info(Scope& scope, const std::filesystem::path& root, const std::filesystem::path& repo);

// origin/HEAD's branch, else the first of main, master, trunk that exists locally or on
// origin; absent when none does.
[[nodiscard]] std::optional<std::string> detect_default_branch(const std::filesystem::path& repo);
[[nodiscard]] std::optional<std::string> detect_default_branch(Scope& scope,
                                                               const std::filesystem::path& repo);

// The path text with Windows extended-length prefixes removed.
[[nodiscard]] std::string simplify_extended_length_path(const std::filesystem::path& path);

// Whether the last component of `path` is a folder the repository walk never enters
// (`.git`, `node_modules`, `target`).
[[nodiscard]] bool is_skipped_folder(const std::filesystem::path& path);

// Whether `work_tree` is a linked worktree of a repository whose own work tree lies under
// `root`, outside the folders `discover_repositories` never enters: a second checkout of a
// project the workspace holds, which the index and snapshots leave out. A worktree of a
// repository kept elsewhere (or of a bare one) is a project of its own. False whenever it
// cannot be told.
[[nodiscard]] bool is_worktree_of_project_under(const std::filesystem::path& root,
                                                const std::filesystem::path& work_tree);

// The same, with that project's work tree (canonical) when it is one.
[[nodiscard]] std::optional<std::filesystem::path>
worktree_project_under(const std::filesystem::path& root, const std::filesystem::path& work_tree);

// Whether the walk goes on into the tree of a repository it met.
enum class RepositoryWalk { enter, skip };

// The one walk of the folders that are repositories: `visit` is called for every directory
// under `root` (the root included) holding a `.git` entry (a link counts when it leads
// somewhere); a root whose own name is a skipped folder holds none, skipped folders are
// never entered and links never followed. `visit` runs on the calling thread, one call at a
// time, level by level in the same order on every run (not sorted), though folders are read
// by several threads. False when the request's time budget ended the walk before its end.
bool walk_repository_folders(
    const std::filesystem::path& root,
    const std::function<RepositoryWalk(const std::filesystem::path&)>& visit);

// Every directory `walk_repository_folders` meets, with its facts, sorted by path.
[[nodiscard]] Result<std::vector<RepoInfo>>
discover_repositories(const std::filesystem::path& root);
// The same with the request's git scope (`scope` serves `root`); each worker its sibling.
[[nodiscard]] Result<std::vector<RepoInfo>>
discover_repositories(Scope& scope, const std::filesystem::path& root);

} // namespace zorvel::git
