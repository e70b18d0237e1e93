#include "git/hardening_detail.hpp"
#include "git/repo_lock_detail.hpp"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

Result<RepoLock> RepoLock::acquire(const fs::path& work_tree,
                                   std::chrono::milliseconds wait,
                                   std::string_view shown_repo) {
    const auto git_dir = work_tree_git_dir(work_tree);
    const auto common = git_dir ? common_dir_of(*git_dir) : std::nullopt;
    if (!common)
        return fail(ZorvelError::invalid_command("`" + std::string(shown_repo)
                                                 + "` is not a git work tree"));
    RepoLock lock;
    lock.fd_ = ::open(common->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd_ < 0)
        return fail(ZorvelError::io(*common, std::error_code(errno, std::generic_category())));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return fail(ZorvelError::io(*common, std::error_code(errno, std::generic_category())));
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(ZorvelError::invalid_command(
                "another change of `" + std::string(shown_repo)
                + "` (a fetch or a new worktree) is still running; try again"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lock;
}

RepoLock::RepoLock(RepoLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

RepoLock::~RepoLock() {
    if (fd_ >= 0)
        ::close(fd_); // the last descriptor closed releases the lock
}

} // namespace zorvel::git::detail
