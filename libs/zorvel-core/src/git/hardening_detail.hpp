// How every git child is started in a repository we did not write: the repository's
// own config, hooks and any repository above it are a stranger's. Its config speaks only
// through an allow-list of keys git reads as data; any other key, a git directory that is
// not the project's own, or a special file where git opens a plain one means git is not
// run there at all. Where it runs, git still gets overrides for every key that runs a
// program, an explicit git directory and work tree, no optional locks, never a submodule's
// work tree, and for a local command no transport and no credential at all.
#pragma once

#include "git/repo_files_detail.hpp"

#include <zorvel/git/runner.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::git::detail {

struct GitInvocation {
    // Everything between `git` and the caller's arguments.
    std::vector<std::string> leading{};
    std::map<std::string, std::optional<std::string>> env{};
    std::filesystem::path cwd{};
    // Set when git must not run here.
    std::optional<GitRefusal> refusal{};
};

// What is known of one folder git is run for, found once per scope.
struct FolderCheck {
    std::optional<std::filesystem::path> git_dir{}; // none: no repository of ours here
    std::optional<GitRefusal> refusal{};
    std::vector<RepoFiles::ConfigEntry> repo_entries{}; // the repository's own config
};

// The checks and the user's config of one scope (see `Scope`).
struct ScopeState {
    std::filesystem::path root{}; // canonical; empty: the folder above each work tree
    std::map<std::string, std::shared_ptr<const FolderCheck>> folders{};
    std::optional<std::vector<RepoFiles::ConfigEntry>> user_entries{};
    // No child started for this workspace finds its programs on PATH; one fence for a
    // scope and all its siblings (every fence in force is checked for every child).
    std::shared_ptr<const process::WorkspaceFence> fence{};
    // The remotes the workspace names, when the scope was given them.
    std::optional<std::vector<TrustedRemote>> trusted_remotes{};
    std::optional<process::SandboxRecord> sandbox_record{};
};

// The git directory a work tree's `.git` names (the folder itself or a gitdir file's
// target); absent when `work_tree` has no `.git`. Reads only; no check.
[[nodiscard]] std::optional<std::filesystem::path>
work_tree_git_dir(const std::filesystem::path& work_tree);

// Whether `git_dir` (named by `work_tree`'s `.git`) is the project's own: its `.git`
// folder, or inside `boundary` and of the forms git makes (`.../.git/modules/...`,
// `.../.git/worktrees/<name>`). The refusal when not.
[[nodiscard]] std::optional<GitRefusal> foreign_git_dir(const std::filesystem::path& work_tree,
                                                        const std::filesystem::path& git_dir,
                                                        const std::filesystem::path& boundary);

// The same for the common directory a git directory's `commondir` names: inside
// `boundary`, a `.git` folder.
[[nodiscard]] std::optional<GitRefusal> foreign_common_dir(const std::filesystem::path& git_dir,
                                                           const std::filesystem::path& common_dir,
                                                           const std::filesystem::path& boundary);

// The first special file (FIFO, socket, device, or a link to one) of a git directory:
// every entry, links followed, except hooks (they never run). The refusal names it
// relative to the work tree.
// `root`: the workspace whose paths are named from inside it (empty: none).
[[nodiscard]] std::optional<GitRefusal>
special_file_in_git_dir(const std::filesystem::path& root,
                        const std::filesystem::path& work_tree,
                        const std::filesystem::path& git_dir);

// The same for everything else git opens without looking: the common directory, the
// object folders it borrows (`objects/info/alternates`), and the `.gitignore`,
// `.gitattributes` and `.gitmodules` files of the work tree and its folders.
// `git_dir` was looked at already (`special_file_in_git_dir`).
[[nodiscard]] std::optional<GitRefusal> special_file(const std::filesystem::path& root,
                                                     const std::filesystem::path& work_tree,
                                                     const std::filesystem::path& git_dir,
                                                     const std::filesystem::path& common_dir);

// The same for the files the repository's own config names (`core.excludesFile`,
// `core.attributesFile`, the http certificate and cookie files).
[[nodiscard]] std::optional<GitRefusal>
special_named_file(const std::filesystem::path& root,
                   const std::filesystem::path& work_tree,
                   const std::vector<RepoFiles::ConfigEntry>& entries);

// The common directory of `git_dir` as its `commondir` names it; `git_dir` itself when it
// has none, absent when that file cannot be read as git reads it.
[[nodiscard]] std::optional<std::filesystem::path>
common_dir_of(const std::filesystem::path& git_dir);

// Whether a repository may set `entry` in its own config (`entries`: all it sets): a key
// git reads as data only in the commands Larkspan runs. Any other means git is not run.
[[nodiscard]] bool repository_key_allowed(const std::vector<RepoFiles::ConfigEntry>& entries,
                                          const RepoFiles::ConfigEntry& entry);

// The user's own config entries (system, then global), read once per scope.
[[nodiscard]] const std::vector<RepoFiles::ConfigEntry>& user_config_entries(ScopeState& scope);

// The same as git lists it outside every repository, includes followed; none when git
// could not list it. Listed again when one of the user's config files changes.
[[nodiscard]] std::optional<std::vector<RepoFiles::ConfigEntry>> user_config_listing();

// "not checked: its git config sets `<key>`".
[[nodiscard]] GitRefusal config_key_refusal(const std::string& key);

// The first URL the repository's own config gives `remote` of `work_tree`; none when
// it gives none.
[[nodiscard]] std::optional<std::string> repository_remote_url(
    ScopeState& scope, const std::filesystem::path& work_tree, std::string_view remote);

// What a git child may reach: a local read reaches nothing; a network command reaches
// `url`, the one remote it talks to (its credential helpers are the user's, for that
// URL's https host only).
struct GitTraffic {
    bool network = false;
    std::string url{};
};

// The remote a network command run for `work_tree` may offer the user's credential
// helpers to: the one the scope's trusted remotes (the caller's, read from the manifest)
// name for that project, when `url` (where the repository's own config sends git) is https
// to the same host; none otherwise, none in a scope given no remotes or of no workspace.
[[nodiscard]] std::optional<std::string> manifest_credential_url(
    const ScopeState& scope, const std::filesystem::path& work_tree, std::string_view url);

// What `git args...` run for `dir` reaches: a clone the URL it is given, any other
// network command its remote's https host only as `manifest_credential_url` allows.
[[nodiscard]] GitTraffic traffic_of(ScopeState& scope,
                                    const std::optional<std::filesystem::path>& dir,
                                    const std::vector<std::string>& args);

// The one fetch Larkspan runs of `remote`: its branches into `refs/remotes/<remote>/`
// only, pruned there only, tags as git follows them by default and never pruned. The
// refspec is on the command line and `--refmap=` drops the configured ones, so no
// refspec, prune or tag setting of the repository's config moves or deletes a local
// branch, tag or stash.
[[nodiscard]] std::vector<std::string> bounded_fetch_args(std::string_view remote);

// Whether `args` would update refs as the repository's config says: a fetch not in the
// form above, a pull, a `remote update` or `remote prune`. Such a command is never run.
[[nodiscard]] bool unbounded_ref_update(const std::vector<std::string>& args);

// The invocation for `git` run for `dir` (a work tree, or any folder for commands that
// need no repository; none for commands that need no folder either).
[[nodiscard]] GitInvocation hardened_invocation(ScopeState& scope,
                                                const std::optional<std::filesystem::path>& dir,
                                                const GitTraffic& traffic = {});

} // namespace zorvel::git::detail
