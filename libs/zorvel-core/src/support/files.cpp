/*
 * Reads files under a size bound, tells what stands at a path, and replaces files through a
 * temporary and a rename. The bounded readers share `open_bounded`, which returns a refusal
 * (missing, link, not regular, too large) as a value and keeps errors for system calls that fail;
 * `open_bounded_file` turns refusals into errors too. Writers make their temporary in the target's
 * own folder, under a name that carries the process id and, where known, its start. Each write
 * first sweeps that folder, reading those names back to remove files whose writer is gone, so
 * `temporary_name` and `writer_of` must agree on the format.
 */
#include <zorvel/support/concat.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/process_life.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::files {
namespace {

// The code comes in as an argument, so nothing done while the message is built can change what is
// reported. On Linux an `ENOENT` ends in "No such file or directory (os error 2)".
ZorvelError os_error(std::string_view action, const std::filesystem::path& path, int err) {
    return ZorvelError::io(std::string(action) + " `" + display_path(path) + "`: "
                           + std::strerror(err) + " (os error " + std::to_string(err) + ")");
}

// Sole owner of a descriptor, with -1 for none. It moves but does not copy, so no descriptor is
// closed twice; the destructor drops the result of close, which is why writers call `close()`
// themselves.
class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd) {}

    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Fd(Fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)) {}

    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;

    [[nodiscard]] int get() const { return fd_; }

    // Hands the descriptor to the caller, who must close it; the destructor then has nothing to
    // do.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

    // Closes now so the caller sees the error close reports.
    int close() {
        const int rc = ::close(fd_);
        // Forgotten even when close failed: Linux frees the number anyway, and a second close
        // could hit a file another thread has just opened.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Returns false with `errno` still set by the failed write, which callers read at once. Empty
// content succeeds without a system call.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take less than it was given: if 4 of 10 bytes went out, the next round
        // offers the other 6.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until end of file or until more than `limit` bytes have been read, straight into
// `out`'s spare room (a caller that reserved the file's size plus one reads it in one go).
bool read_all(int fd, std::string& out, std::uint64_t limit) {
    // The test lets `out` end one byte over the limit: with a limit of 10, reading stops at 11
    // bytes at the latest, and the caller takes the 11th as proof of excess.
    while (out.size() <= limit) {
        // There must be spare room before each read, since a read of zero bytes returns 0 and
        // would pass for the end of the file.
        if (out.capacity() == out.size())
            out.reserve(std::max<std::size_t>(65536, out.capacity() * 2));
        const std::size_t at = out.size();
        // One byte past the limit shows the file is over it; a limit of UINT64_MAX has no past.
        const std::uint64_t to_limit = limit - at;
        const std::uint64_t room = out.capacity() - at;
        const std::size_t want = static_cast<std::size_t>(
            to_limit == UINT64_MAX ? room : std::min<std::uint64_t>(room, to_limit + 1));
        ssize_t n = 0;
        // The returned length becomes the string's size. A failed read returns `at`, so the bytes
        // gathered so far survive and a retry after `EINTR` goes on from the same place.
        out.resize_and_overwrite(at + want, [&](char* data, std::size_t) {
            n = ::read(fd, data + at, want);
            return at + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
    }
    return true;
}

// At most 19 digits, so the value fits in 64 bits: nineteen nines is below 18446744073709551615.
// `writer_of` relies on this to add up digits without an overflow check.
bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 19
           && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Why `path` cannot be reached when a folder on its way is no folder (`ENOTDIR`): the first
// such component named. Nothing can be read or made there, and that is not an absence.
ZorvelError blocked_on_the_way(const std::filesystem::path& path) {
    std::filesystem::path up;
    for (const auto& part : path.parent_path()) {
        up /= part;

        struct stat st {};

        // Links are passed over, since `lstat` does not show what they lead to. A path blocked by
        // a link to a plain file therefore gets the general `ENOTDIR` error after the loop.
        if (::lstat(up.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
            return ZorvelError::io(text::concat("`",
                                                display_path(path),
                                                "` cannot be reached: `",
                                                display_path(up),
                                                "` is not a directory"));
    }
    return os_error("failed to inspect", path, ENOTDIR);
}

// `fd` and `size` mean something only when `refusal` is `none`; a refused open leaves the
// descriptor at -1.
struct BoundedOpen {
    Refusal refusal = Refusal::none;
    Fd fd{-1};
    std::uint64_t size = 0;
};

// The one way a bounded file is opened: lstat, open without following a link or waiting on
// a FIFO, fstat on the descriptor, at most `max_bytes` by its size.
Result<BoundedOpen> open_bounded(const std::filesystem::path& path, std::uint64_t max_bytes) {
    struct stat st {};

    // Looked at before the open, so that a device or FIFO found here is refused without being
    // opened. `lstat` reports a final link itself, not its target.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return BoundedOpen{.refusal = Refusal::missing};
        if (errno == ENOTDIR)
            return fail(blocked_on_the_way(path));
        return fail(os_error("failed to inspect", path, errno));
    }
    if (S_ISLNK(st.st_mode))
        return BoundedOpen{.refusal = Refusal::symlink};
    if (!S_ISREG(st.st_mode))
        return BoundedOpen{.refusal = Refusal::not_regular};
    // A file of exactly `max_bytes` passes.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return BoundedOpen{.refusal = Refusal::too_large};
    // O_NOFOLLOW and O_NONBLOCK keep a swap to a symlink or FIFO after lstat from biting.
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (raw < 0) {
        if (errno == ENOENT)
            return BoundedOpen{.refusal = Refusal::missing};
        // With `O_NOFOLLOW`, a path whose last part has become a link fails with `ELOOP`, which
        // gives the same refusal as the check above.
        if (errno == ELOOP)
            return BoundedOpen{.refusal = Refusal::symlink};
        // Opening a socket gives `ENXIO`. A FIFO opens at once under `O_NONBLOCK` and is caught by
        // the `fstat` check instead.
        if (errno == ENXIO)
            return BoundedOpen{.refusal = Refusal::not_regular};
        return fail(os_error("failed to open", path, errno));
    }
    Fd fd(raw);
    // The path may name another file than the one `lstat` saw, so type and size are checked again
    // on what was really opened.
    if (::fstat(fd.get(), &st) != 0)
        return fail(os_error("failed to inspect", path, errno));
    if (!S_ISREG(st.st_mode))
        return BoundedOpen{.refusal = Refusal::not_regular};
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return BoundedOpen{.refusal = Refusal::too_large};
    return BoundedOpen{.fd = std::move(fd), .size = static_cast<std::uint64_t>(st.st_size)};
}

} // namespace

// A refusal is a successful result with empty content, so callers must look at `refusal` before
// they take the content as that of an empty file.
Result<BoundedRead> read_bounded(const std::filesystem::path& path, std::uint64_t max_bytes) {
    ZORVEL_TRY_ASSIGN(auto opened, open_bounded(path, max_bytes));
    if (opened.refusal != Refusal::none)
        return BoundedRead{opened.refusal, {}};
    BoundedRead out;
    // The spare byte leaves room for the read that finds the end of the file; without it a full
    // buffer would have to grow just to learn that nothing follows.
    out.content.reserve(static_cast<std::size_t>(opened.size + 1));
    if (!read_all(opened.fd.get(), out.content, max_bytes))
        return fail(os_error("failed to read", path, errno));
    // The file can grow after `fstat`, so the size check at the open does not settle the bound;
    // the bytes read do.
    if (out.content.size() > max_bytes)
        return BoundedRead{Refusal::too_large, {}};
    return out;
}

// Opens and closes the file without reading it, so the answer rests on the size at that moment and
// a later `read_bounded` may still differ.
Result<Refusal> bounded_refusal(const std::filesystem::path& path, std::uint64_t max_bytes) {
    ZORVEL_TRY_ASSIGN(const auto opened, open_bounded(path, max_bytes));
    return opened.refusal;
}

std::string_view presence_name(Presence presence) {
    switch (presence) {
    case Presence::missing:
        return "missing";
    case Presence::link:
        return "link";
    case Presence::unreadable:
        return "unreadable";
    case Presence::present:
        break;
    }
    return "present";
}

// Does not follow a final link: it is reported as `link` whether or not its target exists. Only
// `ENOENT` counts as missing; other failures are `unreadable` and carry their reason.
PathPresence entry_presence(const std::filesystem::path& path) {
    struct stat st {};

    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {Presence::missing, std::nullopt};
        if (errno == ENOTDIR)
            return {Presence::unreadable, blocked_on_the_way(path)};
        return {Presence::unreadable, os_error("failed to inspect", path, errno)};
    }
    return {S_ISLNK(st.st_mode) ? Presence::link : Presence::present, std::nullopt};
}

// Follows links, so a link to a folder is `present`, and the result is never `link`. `missing` is
// kept for a path with no entry at all, which a caller may take as free to create.
PathPresence folder_presence(const std::filesystem::path& path) {
    struct stat st {};

    if (::stat(path.c_str(), &st) != 0) {
        // Saved first, because the calls below can overwrite `errno`.
        const int err = errno;
        if (err == ENOTDIR)
            return {Presence::unreadable, blocked_on_the_way(path)};
        if (err == ENOENT) {
            // A dangling link is there and leads nowhere: not an absence to fill.
            auto entry = entry_presence(path);
            if (entry.presence == Presence::missing)
                return entry;
            // `why` is set only when the second look failed as well; for a dangling link it is
            // empty and the message here is used.
            return {Presence::unreadable,
                    entry.why.value_or(ZorvelError::io(
                        text::concat("`", display_path(path), "` is a link that leads nowhere")))};
        }
        return {Presence::unreadable, os_error("failed to inspect", path, err)};
    }
    if (!S_ISDIR(st.st_mode))
        return {Presence::unreadable,
                ZorvelError::io("`" + display_path(path) + "` is not a directory")};
    // A folder that cannot be opened is there and unknown, never missing.
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (raw < 0)
        return {Presence::unreadable, os_error("failed to open", path, errno)};
    ::close(raw);
    return {Presence::present, std::nullopt};
}

// Meant for a real refusal: `none` would yield the too-large message, so callers test for it
// first.
ZorvelError
refusal_error(const std::filesystem::path& path, Refusal refusal, std::uint64_t max_bytes) {
    const std::string shown = text::concat("`", display_path(path), "`");
    switch (refusal) {
    case Refusal::missing:
        // The code is given outright, since `errno` may have changed since the file was refused.
        return os_error("failed to open", path, ENOENT);
    case Refusal::symlink:
        return ZorvelError::io("refusing to read " + shown + ": it is a symbolic link");
    case Refusal::not_regular:
        return ZorvelError::io("refusing to read " + shown + ": not a regular file");
    case Refusal::too_large:
    case Refusal::none:
        break;
    }
    return ZorvelError::io("refusing to read " + shown + ": larger than "
                           + std::to_string(max_bytes) + " bytes");
}

// Builds prefix, pid, counter, time in nanoseconds and process start, joined by dashes, such as
// `4242-7-1700000000000000000-98765` between the prefix and `.tmp`. The atomic counter keeps names
// apart between threads that read the same time.
std::string temporary_name() {
    static std::atomic<unsigned> counter{0};
    // When this process started, read once per process: a forked child keeps its parent's
    // memory but has its own pid and start.
    thread_local pid_t known_pid = 0;
    thread_local std::string started;
    if (known_pid != ::getpid()) {
        known_pid = ::getpid();
        const auto ticks = process_life::start_ticks(known_pid);
        // With no start to be had, the last group is left out along with its dash, and `writer_of`
        // accepts the three groups that remain.
        started = ticks ? "-" + std::to_string(*ticks) : std::string();
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // A clock before the epoch counts as 0, because a minus sign would read as one more separator.
    return std::string(k_temporary_prefix) + std::to_string(::getpid()) + "-"
           + std::to_string(counter.fetch_add(1)) + "-" + std::to_string(nanos < 0 ? 0 : nanos)
           + started + ".tmp";
}

namespace {

// A `pid` of 0 marks a name that is not one of ours; `started` is empty when the name carries no
// start.
struct TemporaryWriter {
    int pid = 0;
    std::optional<std::uint64_t> started{};
};

// The writer a name made by `temporary_name` carries (names of earlier builds carry no
// start); a pid of 0 for any other name.
TemporaryWriter writer_of(std::string_view name) {
    if (!name.starts_with(k_temporary_prefix) || !name.ends_with(".tmp"))
        return {};
    std::string_view rest = name.substr(k_temporary_prefix.size());
    rest.remove_suffix(4);
    std::vector<std::string_view> groups;
    // Stopping at five groups is enough to know a name has too many, however many dashes it holds.
    while (groups.size() < 5) {
        const auto dash = rest.find('-');
        groups.push_back(rest.substr(0, dash));
        // With no dash left, `substr(0, npos)` above has already taken the whole rest as the last
        // group.
        if (dash == std::string_view::npos)
            break;
        rest.remove_prefix(dash + 1);
    }
    if (groups.size() < 3 || groups.size() > 4)
        return {};
    for (const auto group : groups)
        if (!all_digits(group))
            return {};
    const auto number = [](std::string_view digits) {
        std::uint64_t n = 0;
        for (const char c : digits)
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        return n;
    };
    const auto pid = number(groups[0]);
    // Zero is refused because it stands for no writer, and the upper bound keeps the cast to `int`
    // in range.
    if (pid == 0 || pid > 0x3fffffff)
        return {};
    // For `4242-7-1700-98765` the pid is 4242 and the start 98765; for `4242-7-1700` the start is
    // empty.
    return TemporaryWriter{.pid = static_cast<int>(pid),
                           .started = groups.size() == 4 ? std::optional(number(groups[3]))
                                                         : std::nullopt};
}

} // namespace

int temporary_writer(std::string_view name) {
    return writer_of(name).pid;
}

// Only a writer that is gone gives its temporary up, whatever its age: a clock that jumps
// ahead, or a run that works long on one file, never loses a live write's file.
void sweep_temporaries(const std::filesystem::path& dir) {
    // Sweeping is a side job: a folder that cannot be listed, or a file that cannot be removed, is
    // passed over in silence and the write goes on.
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const auto writer = writer_of(entry->d_name);
        if (writer.pid == 0)
            continue;

        struct stat st {};

        // Only regular files owned by the effective user are candidates. Looking up and unlinking
        // through the open folder's descriptor keeps both on the same folder, even if its path is
        // renamed meanwhile.
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // Pids are reused, so the start goes along with the pid to tell the writer from a later
        // process with its number.
        if (process_life::gone(writer.pid, writer.started))
            (void)::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// Returns the path of an empty, closed file that the caller must rename or remove. The umask
// narrows `mode` here, as there is no `fchmod`.
Result<std::filesystem::path> create_temporary_file(const std::filesystem::path& dir,
                                                    unsigned mode) {
    sweep_temporaries(dir);
    std::filesystem::path temp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = dir / temporary_name();
        const int raw = ::open(temp.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                               static_cast<mode_t>(mode));
        if (raw >= 0) {
            ::close(raw);
            return temp;
        }
        // `O_EXCL` reports a taken name as `EEXIST`, and the next round draws a new one; any other
        // error ends the attempts.
        if (errno != EEXIST)
            return fail(os_error("failed to create", temp, errno));
    }
    return fail(os_error("failed to create", temp, EEXIST));
}

Result<void> write_file_atomic(const std::filesystem::path& path,
                               std::string_view content,
                               std::optional<unsigned> mode) {
    // The span points at the parameter itself, which outlives the call.
    return write_file_atomic(path, std::span<const std::string_view>(&content, 1), mode);
}

// Writes the whole content to a temporary, then renames it over `path`, so a reader sees the old
// file or the new one and never a part. The pieces are joined in order with nothing between them.
Result<void> write_file_atomic(const std::filesystem::path& path,
                               std::span<const std::string_view> pieces,
                               std::optional<unsigned> mode) {
    // True for an empty path or one that ends in a slash, such as `a/b/`.
    if (path.filename().empty())
        return fail(ZorvelError::io("cannot write `" + display_path(path) + "`: not a file name"));
    // A bare name such as `a.txt` has no parent, so the current folder stands in. The temporary
    // must lie beside the target, because rename does not work across file systems.
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

    sweep_temporaries(dir);
    // A rewrite keeps the permission bits the file had (a 0600 file stays 0600).
    if (!mode) {
        struct stat existing {};

        // A link at `path` is not followed: it lends no mode, and the rename replaces the link,
        // not its target. The mask drops the setuid, setgid and sticky bits.
        if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            mode = static_cast<unsigned>(existing.st_mode & 0777);
    }

    std::filesystem::path temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = dir / temporary_name();
        raw = ::open(temp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     static_cast<mode_t>(mode.value_or(0644)));
        if (raw < 0 && errno != EEXIST)
            return fail(os_error("failed to create", temp, errno));
    }
    if (raw < 0)
        return fail(os_error("failed to create", temp, EEXIST));
    Fd fd(raw);
    // For failures up to and including the rename: removes the temporary, then reports. `err` is
    // copied at the call, so `unlink` cannot disturb it.
    auto fail_with =
        [&temp](std::string_view action, const std::filesystem::path& subject, int err) {
            ::unlink(temp.c_str());
            return fail(os_error(action, subject, err));
        };
    // An explicit mode is applied exactly (the umask only narrows the default).
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0)
        return fail_with("failed to set mode of", temp, errno);
    for (const auto piece : pieces)
        if (!write_all(fd.get(), piece))
            return fail_with("failed to write", temp, errno);
    // The data must reach the disk before the rename, or a crash could leave the final name on a
    // file with missing content.
    if (::fsync(fd.get()) != 0)
        return fail_with("failed to sync", temp, errno);
    // Closed by hand before the rename, so that a write error reported only at close still leaves
    // the old file in place.
    if (fd.close() != 0)
        return fail_with("failed to close", temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail_with("failed to rename into", path, errno);

    // Syncing the folder makes the rename itself last through a crash. The new content is already
    // in place by now, so an error from here on does not mean the old file is still there.
    const int dir_raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_raw < 0)
        return fail(os_error("failed to open directory", dir, errno));
    Fd dir_fd(dir_raw);
    // Some file systems cannot sync a folder and answer `EINVAL`; that is accepted.
    if (::fsync(dir_fd.get()) != 0 && errno != EINVAL)
        return fail(os_error("failed to sync directory", dir, errno));
    return {};
}

// Makes each part of `relative` in turn below `base`, which must already exist. Folders made
// before a failure are left in place.
Result<void> create_directories_without_links(const std::filesystem::path& base,
                                              const std::filesystem::path& relative,
                                              unsigned mode) {
    std::filesystem::path current = base;
    for (const auto& part : relative) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return fail(ZorvelError::io("refusing to create `" + display_path(base / relative)
                                        + "`: it leaves its base"));
        current /= part;
        // Creating first and looking only on `EEXIST` leaves no gap between check and creation,
        // and a folder that another process makes at the same time is accepted.
        if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) == 0)
            continue;
        const int err = errno;

        struct stat st {};

        if (err != EEXIST || ::lstat(current.c_str(), &st) != 0)
            return fail(os_error("failed to create directory", current, err));
        if (S_ISLNK(st.st_mode))
            return fail(ZorvelError::io("refusing to write through `" + display_path(current)
                                        + "`: it is a symbolic link"));
        if (!S_ISDIR(st.st_mode))
            return fail(os_error("failed to create directory", current, ENOTDIR));
    }
    return {};
}

// Unlike the bounded readers, this follows links and accepts files of any size or kind that can be
// read.
Result<std::string> read_file(const std::filesystem::path& path) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0)
        return fail(os_error("failed to open", path, errno));
    Fd fd(raw);
    std::string out;
    // The highest limit whose one byte of excess still fits in 64 bits, so in practice there is
    // none.
    if (!read_all(fd.get(), out, UINT64_MAX - 1))
        return fail(os_error("failed to read", path, errno));
    return out;
}

// Each refusal becomes an empty optional, so a missing file and one that is too large look alike;
// an empty file gives an empty string instead.
Result<std::optional<std::string>> read_regular_file_bounded(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes) {
    ZORVEL_TRY_ASSIGN(auto read, read_bounded(path, max_bytes));
    if (read.refusal != Refusal::none)
        return std::optional<std::string>{};
    return std::optional<std::string>{std::move(read.content)};
}

BoundedFile::BoundedFile(int fd,
                         std::uint64_t size,
                         std::uint64_t max_bytes,
                         std::filesystem::path path)
    : fd_(fd)
    , size_(size)
    , max_bytes_(max_bytes)
    , path_(std::move(path)) {}

// The count of bytes read moves along, so the bound goes on from where it was; the source is left
// with -1 and closes nothing.
BoundedFile::BoundedFile(BoundedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , size_(other.size_)
    , max_bytes_(other.max_bytes_)
    , read_(other.read_)
    , path_(std::move(other.path_)) {}

BoundedFile::~BoundedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Returns how many bytes were placed in `out`, with 0 at the end of the file; a `room` of 0 also
// gives 0.
Result<std::size_t> BoundedFile::read_some(char* out, std::size_t room) {
    // One byte past the bound shows a file that grew past it after it was opened.
    const std::uint64_t left = max_bytes_ - std::min(read_, max_bytes_) + 1;
    // With a bound of 100 and 98 bytes read, `left` is 3: reading all 3 makes 101 and fails below.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
    for (;;) {
        const ssize_t n = ::read(fd_, out, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error("failed to read", path_, errno));
        read_ += static_cast<std::uint64_t>(n);
        // The count stays over the bound, so later calls fail too. The bytes of this read are
        // already in `out` and must not be used.
        if (read_ > max_bytes_)
            return fail(refusal_error(path_, Refusal::too_large, max_bytes_));
        return static_cast<std::size_t>(n);
    }
}

// `pread` leaves the file position alone, so this neither moves `read_some` nor counts toward its
// bound. A result shorter than `n` means the file ended first.
Result<std::string> BoundedFile::read_at(std::uint64_t offset, std::size_t n) const {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(os_error("failed to read", path_, errno));
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
}

Result<BoundedFile> open_bounded_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    ZORVEL_TRY_ASSIGN(auto opened, open_bounded(path, max_bytes));
    if (opened.refusal != Refusal::none)
        return fail(refusal_error(path, opened.refusal, max_bytes));
    // `release` passes the descriptor on; otherwise `opened` would close it on return.
    return BoundedFile(opened.fd.release(), opened.size, max_bytes, path);
}

} // namespace zorvel::files
