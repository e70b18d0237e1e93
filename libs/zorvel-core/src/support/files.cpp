#include <zorvel/support/files.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::files {
namespace {

ZorvelError os_error(std::string_view action, const std::filesystem::path& path, int err) {
    return ZorvelError::io(std::string(action) + " `" + display_path(path) + "`: "
                           + std::strerror(err) + " (os error " + std::to_string(err) + ")");
}

class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd) {}

    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return fd_; }

    // Closes now so the caller sees the error close reports.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until end of file or until more than `limit` bytes have been read.
bool read_all(int fd, std::string& out, std::uint64_t limit) {
    char buffer[65536];
    while (out.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string temporary_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-"
           + std::to_string(counter.fetch_add(1)) + "-" + std::to_string(now % 1000000);
}

} // namespace

Result<void> write_file_atomic(const std::filesystem::path& path,
                               std::string_view content,
                               std::optional<unsigned> mode) {
    if (path.filename().empty())
        return fail(ZorvelError::io("cannot write `" + display_path(path) + "`: not a file name"));
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

    std::filesystem::path temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = dir / temporary_name(path);
        raw = ::open(temp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     static_cast<mode_t>(mode.value_or(0644)));
        if (raw < 0 && errno != EEXIST)
            return fail(os_error("failed to create", temp, errno));
    }
    if (raw < 0)
        return fail(os_error("failed to create", temp, EEXIST));
    Fd fd(raw);
    auto fail_with =
        [&temp](std::string_view action, const std::filesystem::path& subject, int err) {
            ::unlink(temp.c_str());
            return fail(os_error(action, subject, err));
        };
    // An explicit mode is applied exactly (the umask only narrows the default).
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0)
        return fail_with("failed to set mode of", temp, errno);
    if (!write_all(fd.get(), content))
        return fail_with("failed to write", temp, errno);
    if (::fsync(fd.get()) != 0)
        return fail_with("failed to sync", temp, errno);
    if (fd.close() != 0)
        return fail_with("failed to close", temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail_with("failed to rename into", path, errno);

    const int dir_raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_raw < 0)
        return fail(os_error("failed to open directory", dir, errno));
    Fd dir_fd(dir_raw);
    if (::fsync(dir_fd.get()) != 0 && errno != EINVAL)
        return fail(os_error("failed to sync directory", dir, errno));
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0)
        return fail(os_error("failed to open", path, errno));
    Fd fd(raw);
    std::string out;
    if (!read_all(fd.get(), out, UINT64_MAX - 1))
        return fail(os_error("failed to read", path, errno));
    return out;
}

Result<std::optional<std::string>> read_regular_file_bounded(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes) {
    struct stat st {};

    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string>{};
        return fail(os_error("failed to inspect", path, errno));
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::optional<std::string>{};
    // O_NOFOLLOW and O_NONBLOCK keep a swap to a symlink or FIFO after lstat from biting.
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (raw < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO)
            return std::optional<std::string>{};
        return fail(os_error("failed to open", path, errno));
    }
    Fd fd(raw);
    if (::fstat(fd.get(), &st) != 0)
        return fail(os_error("failed to inspect", path, errno));
    if (!S_ISREG(st.st_mode))
        return std::optional<std::string>{};
    std::string out;
    if (!read_all(fd.get(), out, max_bytes))
        return fail(os_error("failed to read", path, errno));
    if (out.size() > max_bytes)
        return std::optional<std::string>{};
    return std::optional<std::string>{std::move(out)};
}

} // namespace zorvel::files
