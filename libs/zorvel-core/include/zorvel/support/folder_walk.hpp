// Walks that reach every entry through its open folder (`openat`, `O_NOFOLLOW`), never
// through a long path from the root: a tree deeper than one path may name is walked as any
// other, and a link met on the way is never followed.
#pragma once

#include <zorvel/error.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zorvel::files {

enum class EntryKind : std::uint8_t { Directory, RegularFile, Symlink, Other, Unknown };

// One open folder, shared by the walk and by the jobs that read files in it; the
// descriptor is closed when the last holder lets go.
class Folder {
public:
    explicit Folder(int fd)
        : fd_(fd) {}

    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

using FolderRef = std::shared_ptr<const Folder>;

// The entries of one folder: names in one arena, with the kind the listing gives
// (`Unknown` where the file system does not say).
struct Listing {
    struct Item {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        EntryKind kind = EntryKind::Unknown;
    };

    std::string names;
    std::vector<Item> items;

    [[nodiscard]] std::string_view name(const Item& item) const {
        return std::string_view(names).substr(item.offset, item.size);
    }

    void clear() {
        names.clear();
        items.clear();
    }
};

// Lists the folder open at `fd` from its start, `.` and `..` left out, in the order the
// file system gives. 0, or the `errno` of the failure (what was listed before stays).
[[nodiscard]] int list_folder(int fd, Listing& out);

// The kind of an entry from its mode bits.
[[nodiscard]] EntryKind kind_of_mode(mode_t mode);

// The folders from the root down to the one being walked. Only the deepest few keep their
// descriptor (a deep tree would exhaust them); one closed to save them is opened again
// from its open ancestor, name by name, and must still be the very folder it was
// (same device and inode), or it counts as gone.
class FolderStack {
public:
    // Opens the root (links in the root path itself are followed: it is the caller's).
    // `DirectoryWalk` naming "." when it cannot be opened as a folder.
    [[nodiscard]] static Result<FolderStack> open(const std::filesystem::path& root);

    // Enters the child folder `name` of the deepest folder: 0, or the `errno` of the
    // failure (`ENOENT`, `ENOTDIR`, `ELOOP` when it is gone or no longer a folder).
    [[nodiscard]] int enter(std::string_view name);

    // Leaves the deepest folder (never the root).
    void leave();

    // The deepest folder, opened again when it was closed; null when it could not be (the
    // folder or one above it was removed or replaced meanwhile).
    [[nodiscard]] const FolderRef& top();

    // The folders entered below the root.
    [[nodiscard]] std::size_t depth() const { return frames_.size() - 1; }

private:
    struct Frame {
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
        FolderRef folder;
    };

    FolderStack() = default;
    void save_descriptors();

    std::vector<Frame> frames_;
    // Frames [1, first_open_) have their descriptor closed.
    std::size_t first_open_ = 1;
    std::size_t max_open_ = 64;
};

} // namespace zorvel::files
