// A snapshot entry whose hashed content is a git-lfs pointer says so: the bytes stand in
// for a file that is not here. Judged once, on the bytes hashed, and stored with the entry.
#include "vfs/lfs_pointer_detail.hpp"

#include <zorvel/snapshot/snapshot.hpp>

namespace zorvel::snapshot {

std::optional<std::uint64_t> lfs_pointer_size_of_content(std::string_view content) {
    return vfs::detail::lfs_pointer_size(content);
}

} // namespace zorvel::snapshot
