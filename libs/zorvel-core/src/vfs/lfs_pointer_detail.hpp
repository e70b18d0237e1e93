// A Git LFS pointer standing in for its file: the real content is not here, only its
// identity and size, so a listing must not read it as hydrated.
#pragma once

#include <zorvel/vfs/provider.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::vfs::detail {

// Pointer files are small by their spec; anything larger is content.
inline constexpr std::uint64_t k_lfs_pointer_limit = 1024;

// The size a pointer's text names, when the text is an LFS pointer (at most
// `k_lfs_pointer_limit` bytes, its spec line first, then `oid sha256:` and `size`); none
// for any other text. Listings and snapshots both judge through this.
[[nodiscard]] std::optional<std::uint64_t> lfs_pointer_size(std::string_view text);

// The bytes of `file` when it is a regular file of at most `k_lfs_pointer_limit` bytes,
// opened non-blocking and never through a final link, so a swap to a FIFO or a link since
// a listing holds nothing; none otherwise.
[[nodiscard]] std::optional<std::string>
read_lfs_pointer_candidate(const std::filesystem::path& file);

// The same for the entry `name` of the open folder `dir`.
[[nodiscard]] std::optional<std::string> read_lfs_pointer_candidate_at(int dir, const char* name);

// Marks a regular file entry whose content is an LFS pointer as `pointer`, with the size
// of the file it stands for; leaves every other entry as it is. Reads at most 1 KiB.
void mark_lfs_pointer(VfsEntry& entry, const std::filesystem::path& file);
// The same for the entry `name` of the open folder `dir`.
void mark_lfs_pointer_at(VfsEntry& entry, int dir, const char* name);

} // namespace zorvel::vfs::detail
