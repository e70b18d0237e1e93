// A listed snapshot entry whose stored content is a git-lfs pointer says so: the bytes the
// snapshot hashed stand in for a file that is not here.
#include "vfs/lfs_pointer_detail.hpp"

#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/digest.hpp>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zorvel::snapshot {

namespace {

// Pointer files are small by their format; anything larger is content.
constexpr std::uint64_t k_pointer_limit = 1024;

} // namespace

void mark_lfs_pointer(const fs::path& root, SnapshotEntry& entry) {
    if (entry.size == 0 || entry.size > k_pointer_limit)
        return;
    // Non-blocking and never through a final link: a swap since the walk holds nothing.
    const fs::path file = root / fs::path(entry.path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return;
    char buffer[k_pointer_limit + 1];
    std::size_t have = 0;
    while (have < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::string_view bytes(buffer, have);
    // Only the very bytes the snapshot hashed speak for its entry.
    if (have != entry.size || sha256_hex(bytes) != entry.sha256)
        return;
    entry.lfs_size = vfs::detail::lfs_pointer_size(bytes);
}

} // namespace zorvel::snapshot
