// What a killed `git worktree add` leaves behind, and its removal. Only a holder of the
// repository lock calls these: under it no creator of ours is alive, so a registration
// still being made is a dead one's.
#pragma once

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
[[nodiscard]] std::vector<RegisteredWorktree> list_worktrees(const std::filesystem::path& repo);

// A registration a creator killed half way left: still locked "initializing", its HEAD
// never written (zeros: every later fetch of the repository fails on it), or its folder
// gone while no lock keeps it.
[[nodiscard]] bool left_by_a_dead_creator(const RegisteredWorktree& worktree);

// Removes every registration `left_by_a_dead_creator`, the main worktree never; returns
// those it removed. The folder git made for one goes with it only inside `root` (a
// registration is the repository's text and may name any folder); one elsewhere is only
// forgotten once its folder is gone.
std::vector<RegisteredWorktree> remove_dead_registrations(const std::filesystem::path& root,
                                                          const std::filesystem::path& repo);

// The reflog message a branch made for a worktree at `target` is created with.
[[nodiscard]] std::string creation_marker(const std::filesystem::path& target);

// Whether `branch` was made by a creator of ours and has not moved since: its reflog holds
// our creation and nothing else, so nothing was ever committed on it.
[[nodiscard]] bool made_by_us_and_unmoved(const std::filesystem::path& repo,
                                          std::string_view branch);

} // namespace zorvel::git::detail
