// What a killed `git worktree add` leaves behind, and its removal. Only a holder of the
// repository lock calls these: under it no creator of ours is alive, so a registration
// still being made is a dead one's.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/runner.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::git::detail {

// One row of `git worktree list --porcelain -z`.
struct RegisteredWorktree {
    std::filesystem::path path;
    std::string head{};                  // the commit git lists; zeros while HEAD is unwritten
    std::optional<std::string> branch{}; // the branch checked out, none when detached
    std::optional<std::string> locked{}; // the lock's reason ("" when it gives none)
    bool prunable = false;               // its folder (or its link to it) is gone
};

// Every worktree of the repository, its main one first; empty when git cannot list them.
[[nodiscard]] std::vector<RegisteredWorktree> list_worktrees(Scope& scope,
                                                             const std::filesystem::path& repo);

// A registration a creator killed half way left: still locked "initializing", its HEAD
// never written (zeros: every later fetch of the repository fails on it), or its folder
// gone while no lock keeps it.
[[nodiscard]] bool left_by_a_dead_creator(const RegisteredWorktree& worktree);

// Removes every registration `left_by_a_dead_creator`, the main worktree never; returns
// those it removed. The folder git made for one goes with it only inside `root` (a
// registration is the repository's text and may name any folder); one elsewhere is only
// forgotten once its folder is gone.
std::vector<RegisteredWorktree> remove_dead_registrations(Scope& scope,
                                                          const std::filesystem::path& root,
                                                          const std::filesystem::path& repo);

// What a creator of ours may leave in a repository's common git directory if it is killed
// half way: the lock files of the steps it takes (a branch's ref lock, `config.lock`, ...),
// listed in a record of its own (`larkspan-creator`, with the writer's pid and start) before
// each step, and removed when the creation ends. Only a holder of the repository lock writes
// it, so the record names at most one creator, and the next holder clears what a gone writer
// listed (`clear_locks_of_a_dead_creator`).
class CreatorRecord {
public:
    explicit CreatorRecord(std::filesystem::path common_dir);
    CreatorRecord(const CreatorRecord&) = delete;
    CreatorRecord& operator=(const CreatorRecord&) = delete;
    ~CreatorRecord();

    // Adds `lock` (relative to the common directory, ending in `.lock`) before the step that
    // may leave it; the record is written before this returns. Fails when it cannot be, so
    // no step runs that a retry could not clear after.
    [[nodiscard]] Result<void> add(std::string lock);

private:
    std::filesystem::path common_;
    std::vector<std::string> locks_;
};

// Removes the lock files a creator of ours listed when that creator is gone (no such process,
// a zombie, or a reused pid), then its record; returns the locks it removed. A record whose
// writer still runs, that this user did not write, or that names anything but a `.lock` file
// below the common directory is left alone.
std::vector<std::string> clear_locks_of_a_dead_creator(const std::filesystem::path& common_dir);

// Whether git's lock of `refs/heads/<branch>` is there (a ref whose update was cut short).
[[nodiscard]] bool branch_lock_left(const std::filesystem::path& common_dir,
                                    std::string_view branch);

// The reflog message a branch made for a worktree at `target` is created with.
[[nodiscard]] std::string creation_marker(const std::filesystem::path& target);

// Whether `branch` was made by a creator of ours and has not moved since: its reflog holds
// our creation and nothing else, so nothing was ever committed on it.
[[nodiscard]] bool
made_by_us_and_unmoved(Scope& scope, const std::filesystem::path& repo, std::string_view branch);

} // namespace zorvel::git::detail
