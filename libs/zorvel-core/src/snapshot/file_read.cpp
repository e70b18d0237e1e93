/*
 * Turns one directory entry into a digest, or into the reason there is none. `read_at` first
 * compares a fresh stat with the kept stamp and returns the kept digest when they agree; otherwise
 * it opens the file, checks the descriptor and passes it to `hash_descriptor`. That loop feeds the
 * same blocks to the hasher, the credential screen and the git-lfs test, using buffers that belong
 * to the thread. `read_regular_file` runs the same path without a kept stamp and turns the outcome
 * into a `Result`.
 */
#include "snapshot/file_read_detail.hpp"
#include "vfs/lfs_pointer_detail.hpp"

#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::snapshot {

namespace detail {

namespace {

// Leaves `lfs_size` unset, since a stat can't tell it; `read_at` fills it from the content or from
// the previous stamp.
FileStamp stamp_of(const struct stat& info) {
    FileStamp out;
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.mtime_ns = nanoseconds(info.st_mtim);
    out.ctime_ns = nanoseconds(info.st_ctim);
    out.inode = static_cast<std::uint64_t>(info.st_ino);
    out.device = static_cast<std::uint64_t>(info.st_dev);
    return out;
}

// ctime is compared as well because mtime can be set back by a program; inode and device catch
// another file put under the same name. `lfs_size` is left out, as a fresh stamp has none yet.
bool same_stamp(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns
           && a.inode == b.inode && a.device == b.device;
}

// Whole seconds, the fraction dropped; a time before 1970 is reported as absent.
std::optional<std::int64_t> modified_unix_of(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

// One buffer and one hasher per worker, reused for every file it reads.
struct Reader {
    std::vector<char> buffer = std::vector<char>(256 * 1024);
    Sha256 hasher;
    // The whole content of a file small enough to be a git-lfs pointer.
    std::string small;
};

// The reference is for the calling thread alone, and what it holds is overwritten by that thread's
// next file.
Reader& thread_reader() {
    thread_local Reader reader;
    return reader;
}

// What hash_descriptor returns when the request's budget ran out before the file's end; no
// errno is negative.
constexpr int k_out_of_time = -1;

// Hashes through one descriptor: a file that fits the buffer is read in one call (a short
// read at the size fstat gave is the end), a larger one in large blocks. Each block asks
// the request's budget first, so no file outlasts it; every block goes through the content
// test on the way (`content`), and the bytes hashed, when few enough, as a git-lfs
// pointer (`lfs_size`). 0, `k_out_of_time`, or the errno.
int hash_descriptor(int fd,
                    std::uint64_t size,
                    Digest& out,
                    secrets::ContentSecret& content,
                    std::optional<std::uint64_t>& lfs_size,
                    const secrets::CredentialName* credential_names) {
    Reader& reader = thread_reader();
    secrets::ContentScreen screen(credential_names != nullptr ? *credential_names
                                                              : secrets::CredentialName{});
    const std::size_t block = reader.buffer.size() - 1;
    std::uint64_t total = 0;
    reader.small.clear();
    for (;;) {
        // The hasher outlives this call, so the early returns finish it too; otherwise the bytes
        // of a half-read file would run into the next file's digest.
        if (budget::spent()) {
            (void)reader.hasher.finish();
            return k_out_of_time;
        }
        // Asking for one byte more than the size lets a single read prove the end: for 100 bytes
        // it asks for 101, gets 100 and stops. If the file has grown, all 101 arrive, the total no
        // longer equals `size`, and reading goes on until a read returns 0.
        const std::size_t want = total == 0 && size < block ? size + 1 : block;
        const ssize_t n = ::read(fd, reader.buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because a later call may change `errno`.
            const int err = errno;
            (void)reader.hasher.finish();
            return err;
        }
        if (n == 0)
            break;
        screen.push(std::string_view(reader.buffer.data(), static_cast<std::size_t>(n)));
        reader.hasher.update(std::string_view(reader.buffer.data(), static_cast<std::size_t>(n)));
        // A block that would pass the limit is not kept, so `small` then stays shorter than
        // `total`; the comparison after the loop uses this to tell a whole copy from a partial
        // one.
        if (total + static_cast<std::uint64_t>(n) <= vfs::detail::k_lfs_pointer_limit)
            reader.small.append(reader.buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
        if (total == size && static_cast<std::size_t>(n) < want)
            break;
    }
    out = reader.hasher.finish();
    content = screen.finish();
    // Judged on exactly the bytes the digest covers, so the mark and the digest agree.
    lfs_size =
        total == reader.small.size() ? lfs_pointer_size_of_content(reader.small) : std::nullopt;
    return 0;
}

} // namespace

FileRead read_at(int dir,
                 const char* name,
                 const FileStamp* previous,
                 const Digest& digest,
                 const secrets::CredentialName* credential_names) {
    FileRead out;
    if (previous != nullptr) {
        struct stat info {};

        if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            out.error = errno;
            out.kind = is_gone(out.error) ? ReadKind::Vanished : ReadKind::Unreadable;
            return out;
        }
        if (!S_ISREG(info.st_mode)) {
            out.kind = ReadKind::NotRegular;
            return out;
        }
        out.stamp = stamp_of(info);
        // A match skips the open altogether, so `content` keeps its default `none` here: no byte
        // was screened.
        if (same_stamp(out.stamp, *previous)) {
            out.kind = ReadKind::Reused;
            out.modified_unix = modified_unix_of(info);
            out.digest = digest;
            out.stamp.lfs_size = previous->lfs_size;
            return out;
        }
    }
    // `O_NOFOLLOW` guards only the last part of the path. `O_NONBLOCK` makes opening a FIFO return
    // at once, and `O_NOCTTY` keeps a terminal from becoming the controlling one.
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.error = errno;
        // `ELOOP` is how `O_NOFOLLOW` reports a link, and `ENXIO` is what opening a socket gives;
        // these are kinds of entry, not failures to read.
        if (out.error == ELOOP || out.error == ENXIO || out.error == EISDIR)
            out.kind = ReadKind::NotRegular;
        else
            out.kind = is_gone(out.error) ? ReadKind::Vanished : ReadKind::Unreadable;
        return out;
    }

    struct stat info {};

    std::optional<std::uint64_t> lfs_size;
    // The name may point to something else since the stat above, so the type is checked again on
    // the descriptor that will be read.
    if (::fstat(fd, &info) != 0) {
        out.error = errno;
        out.kind = ReadKind::Unreadable;
    } else if (!S_ISREG(info.st_mode)) {
        out.kind = ReadKind::NotRegular;
    } else if (const int err = hash_descriptor(
                   fd, static_cast<std::uint64_t>(info.st_size), out.digest, out.content, lfs_size,
                   credential_names);
               err != 0) {
        // The marker for a spent budget is no errno, so it is not passed on as one.
        out.error = err == k_out_of_time ? 0 : err;
        out.kind = err == k_out_of_time ? ReadKind::OutOfTime : ReadKind::Unreadable;
    } else {
        out.kind = ReadKind::Hashed;
        // These numbers were taken before the first read, so a later write that moves the size or
        // the times makes the next comparison fail and the file is hashed again.
        out.stamp = stamp_of(info);
        out.stamp.lfs_size = lfs_size;
        out.modified_unix = modified_unix_of(info);
    }
    ::close(fd);
    return out;
}

} // namespace detail

using detail::Digest;
using detail::FileRead;
using detail::read_at;
using detail::ReadKind;

std::string out_of_time_reason(std::string_view path) {
    return "not hashed: the request's time ran out at `" + std::string(path)
           + "`; call again to continue";
}

std::string unreadable_reason(int err) {
    return std::string(k_unreadable_entry_reason) + ": "
           + std::error_code(err, std::generic_category()).message() + " (os error "
           + std::to_string(err) + ")";
}

Result<std::optional<RegularFileRead>> read_regular_file(const fs::path& path) {
    const FileRead read = read_at(AT_FDCWD, path.c_str(), nullptr, Digest{});
    switch (read.kind) {
    case ReadKind::Hashed:
        return std::optional<RegularFileRead>(
            RegularFileRead{.size = read.stamp.size,
                            .sha256 = detail::digest_hex(read.digest),
                            .modified_unix = read.modified_unix});
    case ReadKind::OutOfTime:
        return fail(ZorvelError::io(budget::spent_reason() + "; `" + display_path(path)
                                    + "` was not read to its end"));
    case ReadKind::Unreadable:
        return fail(ZorvelError::io("failed to read `" + display_path(path)
                                    + "`: " + std::strerror(read.error) + " (os error "
                                    + std::to_string(read.error) + ")"));
    // A missing path or one that is not a regular file is a success without a value. `Reused`
    // can't occur, as no previous stamp was passed.
    default:
        return std::optional<RegularFileRead>{};
    }
}

} // namespace zorvel::snapshot
