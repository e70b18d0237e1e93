/*
 * Lists folders and walks down a tree by descriptor, opening each level relative to its parent
 * instead of by full path. `FolderStack` keeps one frame per level with its name, device and
 * inode, while only a limited number of the deepest stay open. `enter` closes the shallowest ones
 * over that limit, and `top` reopens them by name once the walk is back up, checking that each is
 * still the same folder.
 */
#include <zorvel/support/folder_walk.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::files {
namespace {

constexpr int k_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Some file systems do not fill in the type. `Unknown` says the entry has yet to be looked at,
// whereas `Other` is a settled answer.
EntryKind kind_of_dirent(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return EntryKind::Directory;
    case DT_REG:
        return EntryKind::RegularFile;
    case DT_LNK:
        return EntryKind::Symlink;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

// A few descriptors per level are plenty; a low limit of the process keeps most for others.
std::size_t descriptor_budget() {
    struct rlimit limit {};

    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 64;
    // A sixteenth of the limit, held between 8 and 64: 1024 gives 64, 256 gives 16, and 100 gives
    // 6, raised to 8.
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 16, 8, 64);
}

} // namespace

Folder::~Folder() {
    ::close(fd_);
}

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    if (S_ISREG(mode))
        return EntryKind::RegularFile;
    if (S_ISLNK(mode))
        return EntryKind::Symlink;
    return EntryKind::Other;
}

// Returns 0 or an error code. The rewind lets the same descriptor be listed again; after an error
// `out` may hold part of the entries.
int list_folder(int fd, Listing& out) {
    out.clear();
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return errno;
    // On the stack, not thread-local: every thread zeroes its thread-local block when it
    // starts (the main thread before `main`), whether or not it ever lists a folder.
    alignas(8) char buffer[32 * 1024];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            // Records vary in length, so each one tells where the next begins.
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            // Names lie end to end in one string, so the offset must be taken before the append:
            // `ab` and `cde` get offsets 0 and 2.
            out.items.push_back(
                Listing::Item{.offset = static_cast<std::uint32_t>(out.names.size()),
                              .size = static_cast<std::uint32_t>(name.size()),
                              .kind = kind_of_dirent(entry->d_type)});
            out.names.append(name);
        }
    }
}

// The root may itself be a link, whereas `k_folder_flags` refuses links at the levels below.
Result<FolderStack> FolderStack::open(const std::filesystem::path& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    struct stat info {};

    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const std::error_code ec(errno, std::generic_category());
        if (fd >= 0)
            ::close(fd);
        return fail(ZorvelError::directory_walk("IO error for operation on `.`: " + ec.message()));
    }
    FolderStack stack;
    stack.max_open_ = descriptor_budget();
    stack.frames_.push_back(Frame{.name = {},
                                  .device = info.st_dev,
                                  .inode = info.st_ino,
                                  .folder = std::make_shared<const Folder>(fd)});
    return stack;
}

// Returns 0 or an error code, and adds no frame on failure. `parent` refers into `frames_`, so it
// must not be used after the `push_back`.
int FolderStack::enter(std::string_view name) {
    const FolderRef& parent = top();
    if (!parent)
        return ENOENT;
    const std::string child(name);
    const int fd = ::openat(parent->fd(), child.c_str(), k_folder_flags);
    if (fd < 0)
        return errno;

    struct stat info {};

    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    frames_.push_back(Frame{.name = child,
                            .device = info.st_dev,
                            .inode = info.st_ino,
                            .folder = std::make_shared<const Folder>(fd)});
    save_descriptors();
    return 0;
}

void FolderStack::leave() {
    if (frames_.size() <= 1)
        return;
    frames_.pop_back();
    first_open_ = std::min(first_open_, frames_.size());
}

// Closes from the shallowest open level down, keeping name, device and inode for reopening. A
// `FolderRef` held elsewhere keeps its descriptor open.
void FolderStack::save_descriptors() {
    while (frames_.size() - first_open_ > max_open_) {
        frames_[first_open_].folder.reset();
        ++first_open_;
    }
}

// Returns an empty reference when the way down cannot be reopened, so callers must test it.
const FolderRef& FolderStack::top() {
    Frame& deepest = frames_.back();
    if (deepest.folder)
        return deepest.folder;
    // Back down from the nearest open folder, keeping the last half of the budget open.
    std::size_t open = frames_.size() - 1;
    while (!frames_[open].folder)
        --open;
    const std::size_t last = frames_.size() - 1;
    // With a budget of 64 and 100 frames, levels 68 to 99 stay open; the ones passed on the way
    // close as `at` moves on.
    const std::size_t keep_from = last + 1 > max_open_ / 2 ? last + 1 - max_open_ / 2 : 1;
    FolderRef at = frames_[open].folder;
    for (std::size_t i = open + 1; i <= last; ++i) {
        const int fd = ::openat(at->fd(), frames_[i].name.c_str(), k_folder_flags);

        struct stat info {};

        if (fd < 0)
            return deepest.folder;
        auto next = std::make_shared<const Folder>(fd);
        // A folder moved or replaced in the meantime can leave another one under the same name;
        // device and inode tell them apart.
        if (::fstat(fd, &info) != 0 || info.st_dev != frames_[i].device
            || info.st_ino != frames_[i].inode)
            return deepest.folder;
        if (i >= keep_from)
            frames_[i].folder = next;
        at = std::move(next);
    }
    first_open_ = std::max<std::size_t>(keep_from, 1);
    return deepest.folder;
}

} // namespace zorvel::files
