/*
 * Walks a folder tree without recursion, handing each entry to `visit` before anything below it.
 * Two stacks move in step: `frames` holds the listing and read position of each folder in
 * progress, `folders` holds the open folders themselves. Entering a child grows both and finishing
 * it shrinks both, so the top of `folders` is the folder that the last frame describes.
 */
#include "rules/walk_detail.hpp"

#include <zorvel/support/budget.hpp>
#include <zorvel/support/folder_walk.hpp>

#include <algorithm>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvel::rules::detail {
namespace {

EntryType type_of(files::EntryKind kind) {
    switch (kind) {
    case files::EntryKind::Directory:
        return EntryType::Directory;
    case files::EntryKind::RegularFile:
        return EntryType::RegularFile;
    default:
        return EntryType::Other;
    }
}

// A folder being read; `next` is the index of the first item of `listing` not yet taken.
struct Frame {
    std::filesystem::path dir;
    files::Listing listing;
    std::size_t next = 0;
};

} // namespace

bool walk_tree(const std::filesystem::path& root,
               std::size_t limit,
               const std::function<bool(const std::filesystem::path&)>& descend,
               const std::function<void(const std::filesystem::path&, EntryType)>& visit) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // `status` follows links, so a root that links to a folder is classed as a directory, unlike
    // links met below it.
    const fs::file_status root_status = fs::status(root, ec);
    if (ec)
        return false;
    if (limit == 0)
        return true;
    // The root counts too: with a limit of 3, it and two entries below it are visited.
    std::size_t count = 1;
    const EntryType root_type = fs::is_directory(root_status)      ? EntryType::Directory
                                : fs::is_regular_file(root_status) ? EntryType::RegularFile
                                                                   : EntryType::Other;
    visit(root, root_type);
    if (root_type != EntryType::Directory)
        return false;

    // Every folder is opened by its name in its open parent, so depth costs nothing.
    auto folders = files::FolderStack::open(root);
    if (!folders)
        return false;
    std::vector<Frame> frames;
    frames.push_back(Frame{.dir = root, .listing = {}, .next = 0});
    if (files::list_folder(folders->top()->fd(), frames.back().listing) != 0)
        return false;
    while (!frames.empty() && count < limit && !budget::spent()) {
        Frame& frame = frames.back();
        if (frame.next == frame.listing.items.size()) {
            frames.pop_back();
            // The root's frame had no `enter`, so only child frames are paired with a `leave`.
            if (!frames.empty())
                folders->leave();
            continue;
        }
        // The position advances before any check, so each `continue` below moves on to the next
        // item.
        const files::Listing::Item item = frame.listing.items[frame.next++];
        const std::string name(frame.listing.name(item));
        files::EntryKind kind = item.kind;
        if (kind == files::EntryKind::Unknown) {
            const files::FolderRef& here = folders->top();

            struct stat info {};

            if (!here || ::fstatat(here->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            kind = files::kind_of_mode(info.st_mode);
        }
        ++count;
        const EntryType type = type_of(kind);
        fs::path path = frame.dir / name;
        visit(path, type);
        if (type != EntryType::Directory || !descend(path))
            continue;
        // What cannot be opened or listed is skipped; the rest of the walk goes on.
        if (folders->enter(name) != 0)
            continue;
        Frame child{.dir = std::move(path), .listing = {}, .next = 0};
        const files::FolderRef& opened = folders->top();
        if (!opened || files::list_folder(opened->fd(), child.listing) != 0) {
            // Undoes the `enter`; otherwise the next names would be looked up in the wrong folder.
            folders->leave();
            continue;
        }
        frames.push_back(std::move(child));
    }
    // Unread items in any unfinished folder mean the walk was cut short; a limit reached exactly
    // on the last entry gives false.
    return std::any_of(frames.begin(), frames.end(), [](const Frame& frame) {
        return frame.next < frame.listing.items.size();
    });
}

} // namespace zorvel::rules::detail
