// A listed snapshot entry whose stored content is a git-lfs pointer says so: the bytes the
// snapshot hashed stand in for a file that is not here.
#include "vfs/lfs_pointer_detail.hpp"

#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/digest.hpp>

namespace zorvel::snapshot {

namespace fs = std::filesystem;

void mark_lfs_pointer(const fs::path& root, SnapshotEntry& entry) {
    if (entry.size == 0 || entry.size > vfs::detail::k_lfs_pointer_limit)
        return;
    const auto bytes = vfs::detail::read_lfs_pointer_candidate(root / fs::path(entry.path));
    // Only the very bytes the snapshot hashed speak for its entry.
    if (!bytes || bytes->size() != entry.size || sha256_hex(*bytes) != entry.sha256)
        return;
    entry.lfs_size = vfs::detail::lfs_pointer_size(*bytes);
}

} // namespace zorvel::snapshot
