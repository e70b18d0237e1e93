// Small POSIX file helpers shared by the object store, the part planner and the
// local directory provider: owned descriptors and whole-buffer reads and writes.
#pragma once

#include <zorvel/error.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace zorvel::objects::detail {

// A failed call about `about`, the file or folder it was made for.
[[nodiscard]] inline ZorvelError errno_error(const std::filesystem::path& about, int code = errno) {
    return ZorvelError::io(about, std::error_code(code, std::system_category()));
}

class UniqueFd {
public:
    UniqueFd() = default;

    explicit UniqueFd(int fd)
        : fd_(fd) {}

    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release()) {}

    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return fd_; }

    [[nodiscard]] bool valid() const { return fd_ >= 0; }

    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Opens for reading; `Io` on failure.
[[nodiscard]] Result<UniqueFd> open_read(const std::filesystem::path& path);
// Opens an existing file for writing with truncation (never creates it).
[[nodiscard]] Result<UniqueFd> open_write_existing(const std::filesystem::path& path);
// Reads up to `size` bytes, retrying on EINTR; 0 at end of file. `Io` once the request's
// time budget is spent, before anything is read. `about` names the file in a failure.
[[nodiscard]] Result<std::size_t>
read_some(int fd, char* buffer, std::size_t size, const std::filesystem::path& about);
[[nodiscard]] Result<void>
write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& about);
[[nodiscard]] Result<void> sync_fd(int fd, const std::filesystem::path& about);
// After every 8 MiB written, starts writing that stretch back to disk without waiting,
// so the final fsync of a large copy has little left to do. Best effort.
void start_writeback(int fd, std::uint64_t written, std::uint64_t& started);
// Narrows the destination's permission bits to those the source also has.
[[nodiscard]] Result<void>
keep_source_mode(int source_fd, int destination_fd, const std::filesystem::path& destination);
// Removes a file, ignoring any failure.
void remove_quietly(const std::filesystem::path& path);

} // namespace zorvel::objects::detail
