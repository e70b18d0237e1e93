// One process at a time changes a repository's refs and worktrees through us: fetches and
// worktree creation of one repository are serialized across every server and desktop on
// the machine, so git's own lock files never make one of them fail.
#pragma once

#include <zorvel/error.hpp>

#include <chrono>
#include <filesystem>
#include <string_view>

namespace zorvel::git::detail {

class RepoLock {
public:
    // An exclusive `flock` on the common git directory of `work_tree` (nothing is written
    // for it; it ends with its holder, even a killed one), waited for at most `wait`.
    // `InvalidCommand` naming `shown_repo` when another holder keeps it longer, or when
    // `work_tree` has no git directory; `Io` when it cannot be opened.
    [[nodiscard]] static Result<RepoLock> acquire(const std::filesystem::path& work_tree,
                                                  std::chrono::milliseconds wait,
                                                  std::string_view shown_repo);

    RepoLock(RepoLock&& other) noexcept;
    RepoLock& operator=(RepoLock&&) = delete;
    RepoLock(const RepoLock&) = delete;
    RepoLock& operator=(const RepoLock&) = delete;
    ~RepoLock();

private:
    RepoLock() = default;
    int fd_ = -1;
};

} // namespace zorvel::git::detail
