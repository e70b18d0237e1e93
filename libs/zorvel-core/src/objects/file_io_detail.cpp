/*
 * Wraps POSIX open, read, write, fsync and chmod calls so that failures come back as Results
 * naming a path, and opened descriptors are owned by UniqueFd. A copy loop alternates read_some
 * and write_all over one buffer until a read returns 0, then calls sync_fd while the output is
 * still open. The time budget is checked on the read side only.
 */
#include "file_io_detail.hpp"

#include <zorvel/support/budget.hpp>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvel::objects::detail {

Result<UniqueFd> open_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno_error(path));
    return UniqueFd(fd);
}

Result<UniqueFd> open_write_existing(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return fail(errno_error(path));
    return UniqueFd(fd);
}

Result<std::size_t>
read_some(int fd, char* buffer, std::size_t size, const std::filesystem::path& about) {
    // Every object loop reads its blocks here, so none outlasts the request's time.
    ZORVEL_TRY(budget::check());
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(errno_error(about));
    }
}

Result<void>
write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& about) {
    // A write may accept fewer bytes than asked: with 10 left and 4 taken, data advances by 4 and
    // size drops to 6. A failure can therefore leave part of the buffer written.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_error(about));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> sync_fd(int fd, const std::filesystem::path& about) {
    if (::fsync(fd) != 0)
        return fail(errno_error(about));
    return {};
}

void start_writeback(int fd, std::uint64_t written, std::uint64_t& started) {
    constexpr std::uint64_t k_stretch = 8 * 1024 * 1024;
    // The caller keeps `started` between calls, and it must not exceed `written`, or the unsigned
    // subtraction wraps. With started 0 and written 9 MiB, all 9 MiB are queued and started
    // becomes 9 MiB.
    if (written - started < k_stretch)
        return;
    static_cast<void>(::sync_file_range(fd,
                                        static_cast<off64_t>(started),
                                        static_cast<off64_t>(written - started),
                                        SYNC_FILE_RANGE_WRITE));
    started = written;
}

Result<void>
keep_source_mode(int source_fd, int destination_fd, const std::filesystem::path& destination_path) {
    struct stat source {};

    struct stat destination {};

    if (::fstat(source_fd, &source) != 0 || ::fstat(destination_fd, &destination) != 0)
        return fail(errno_error(destination_path));
    // Bits are only ever dropped: destination 0666 with source 0640 gives 0640. Setuid, setgid and
    // sticky are cleared even when both files have them.
    const mode_t narrowed = destination.st_mode & source.st_mode & 07777 & ~mode_t{07000};
    if ((destination.st_mode & 07777) != narrowed && ::fchmod(destination_fd, narrowed) != 0)
        return fail(errno_error(destination_path));
    return {};
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace zorvel::objects::detail
