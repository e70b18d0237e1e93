// How repository facts are read with few git children: one porcelain-v2 status for the
// branch, dirtiness and upstream, one batch lookup for every ref a default branch needs.
// The one-command-per-fact forms stay as the fallback for what those cannot answer.
#pragma once

#include <zorvel/git/freshness.hpp>
#include <zorvel/git/repo_info.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::git::detail {

struct StatusFacts {
    std::optional<std::string> branch{}; // absent when detached
    bool detached = false;               // git said "(detached)"
    bool dirty = false;
    std::optional<std::string> upstream{}; // as git abbreviates it
    // Present only when git could compare the branch with its upstream.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> upstream_counts{};
    bool operator==(const StatusFacts&) const = default;
};

// The untracked paths of the work tree `repo` that are this system's own (the state
// database and its temporaries, the object store) when the workspace `root` is the work
// tree or lies inside it: relative to `repo`, '/'-separated; none otherwise.
[[nodiscard]] std::vector<std::string> own_paths_in(const std::filesystem::path& root,
                                                    const std::filesystem::path& repo);

// How an untracked path git lists (a folder ends in '/') stands to `own`: one of them or
// inside one, a folder holding one (and maybe more), or neither.
enum class OwnPath { own, holds_own, other };
[[nodiscard]] OwnPath own_path_kind(std::string_view untracked,
                                    const std::vector<std::string>& own);

// Parses `git status --porcelain=v2 --branch -z` output; absent when it lacks the branch
// header (not that command's output). Untracked paths that are `own` are no change; a
// folder holding one is left in `holding_own` for a closer look.
[[nodiscard]] std::optional<StatusFacts>
parse_porcelain_v2(std::string_view out,
                   const std::vector<std::string>& own = {},
                   std::vector<std::string>* holding_own = nullptr);

// Whether the untracked folders `holding` hold anything but `own`, as git lists them with
// `own` excluded; absent when git could not tell.
[[nodiscard]] std::optional<bool> holds_more_than_own(Scope& scope,
                                                      const std::filesystem::path& repo,
                                                      const std::vector<std::string>& holding,
                                                      const std::vector<std::string>& own);

enum class AheadBehind { no, yes };

class RepoFiles;

// One `git status --porcelain=v2 --branch -z`; why not, when git was not run there, failed
// or ran out of time. `files`, when given, answers what the status leaves open without
// another child.
// This system's own untracked paths under `root` are no change of the repository.
[[nodiscard]] std::expected<StatusFacts, StatusUnknown>
read_status(Scope& scope,
            const std::filesystem::path& root,
            const std::filesystem::path& repo,
            AheadBehind counts,
            const RepoFiles* files = nullptr);

// The submodules of the work tree `repo` that are not initialised: each path its
// `.gitmodules` names where the index records a submodule commit and the folder is there
// but holds no `.git` (no checkout). A folder that is gone is git's own deletion. Read without
// entering any submodule; sorted. Those whose folder is gone go to `missing`, when given.
[[nodiscard]] std::vector<std::string> uninitialised_submodules(
    Scope& scope, const std::filesystem::path& repo, std::vector<std::string>* missing = nullptr);

// "submodule `a` is not initialised: its files are not checked out"; none for none.
[[nodiscard]] std::optional<std::string>
not_initialised_words(const std::vector<std::string>& submodules);

// "submodule `a` is missing: its folder is gone from the work tree"; none for none.
[[nodiscard]] std::optional<std::string>
missing_submodule_words(const std::vector<std::string>& submodules);

// A submodule not initialised is no change of the superproject: the status stands and
// `status_note` names them. The words, when any submodule is not initialised.
std::optional<std::string>
judge_submodules(Scope& scope, const std::filesystem::path& repo, RepoInfo& info);

// The command left in progress in `git_dir`, read from its files.
[[nodiscard]] std::optional<GitOperation>
operation_in_progress(const std::filesystem::path& git_dir);

// The same for the work tree `repo`.
[[nodiscard]] std::optional<GitOperation> operation_of(const std::filesystem::path& repo);

// The unknown status of a refused repository, a failed or stopped child, a child that
// could not start.
[[nodiscard]] StatusUnknown refused_status(const GitRefusal& refusal);
[[nodiscard]] StatusUnknown timed_out_status();
// `root`: the workspace whose paths git's words name from inside it.
[[nodiscard]] StatusUnknown failed_status(const process::RunResult& run,
                                          const std::filesystem::path& root);
[[nodiscard]] StatusUnknown failed_status(const ZorvelError& error);

// One `git cat-file --batch-check` over `revisions`: for each, whether it names an
// object (as `rev-parse --verify` would). Absent when that child fails.
[[nodiscard]] std::optional<std::vector<bool>> revisions_exist(
    Scope& scope, const std::filesystem::path& repo, const std::vector<std::string>& revisions);

// The default branch with whether refs/heads/<it> and refs/remotes/origin/<it> exist.
struct DefaultBranchFacts {
    std::optional<std::string> name{};
    bool local_exists = false;
    bool origin_exists = false;
};

[[nodiscard]] DefaultBranchFacts default_branch_facts(Scope& scope,
                                                      const std::filesystem::path& repo);

// `git_output`, with every failure as absent.
[[nodiscard]] std::optional<std::string> optional_output(Scope& scope,
                                                         const std::filesystem::path& repo,
                                                         const std::vector<std::string>& args);

// `git remote get-url origin`, redacted; absent on failure. `files` answers first where
// it is sure.
[[nodiscard]] std::optional<std::string>
origin_url(Scope& scope, const std::filesystem::path& repo, const RepoFiles* files = nullptr);

// `default_branch_facts`, from `files` where they are sure.
[[nodiscard]] DefaultBranchFacts
default_branch_facts(Scope& scope, const std::filesystem::path& repo, const RepoFiles* files);

// What the repository's files tell without any git child: remote, branch and default
// branch where the files are sure, and a command in progress.
[[nodiscard]] RepoInfo file_facts(const std::filesystem::path& root,
                                  const std::filesystem::path& repo);

// The warning of a fetch not made because of a command in progress.
[[nodiscard]] std::string operation_fetch_warning(const GitOperation& operation);

// How long a fetch waits for another change of the same repository before it gives up.
inline constexpr std::chrono::seconds k_fetch_lock_wait{15};

// `git fetch --prune origin`, one at a time per repository across processes.
[[nodiscard]] Result<void>
fetch_origin(Scope& scope, const std::filesystem::path& root, const std::filesystem::path& repo);

// Nothing when `repo` is a work tree git reads. A folder with no `.git` is told so without
// a child, one git cannot read as a work tree in the system's words, both naming the folder
// from inside the workspace (`InvalidCommand`); git's own stderr, which quotes machine paths
// and varies with its version, never reaches the caller. A child that could not start or
// ran out of time fails as it did.
[[nodiscard]] Result<void> require_work_tree(Scope& scope,
                                             const std::filesystem::path& root,
                                             const std::filesystem::path& repo);

// The warning of a fetch that failed (or ran out of time).
[[nodiscard]] std::string fetch_failure_warning(const ZorvelError& error);

// The warning when no upstream can be compared: a branch without one, or no branch at
// all (detached HEAD).
[[nodiscard]] std::string no_upstream_warning(const std::optional<std::string>& branch);

// With no branch checked out, HEAD itself is compared with origin's default branch: a
// HEAD behind it is stale.
void judge_detached_head(Scope& scope, const std::filesystem::path& repo, RepoFreshness& f);

// The path of `repo` as shown in reports.
[[nodiscard]] std::string relative_text(const std::filesystem::path& root,
                                        const std::filesystem::path& repo);

// One child per fact, in the documented order: the reference the fast forms must equal.
[[nodiscard]] RepoInfo repo_info_by_commands(Scope& scope,
                                             const std::filesystem::path& root,
                                             const std::filesystem::path& repo);
[[nodiscard]] std::optional<std::string>
detect_default_branch_by_commands(Scope& scope, const std::filesystem::path& repo);
[[nodiscard]] Result<RepoFreshness>
check_repo_freshness_by_commands(Scope& scope,
                                 const std::filesystem::path& root,
                                 const std::filesystem::path& repo,
                                 Fetch fetch);

} // namespace zorvel::git::detail
