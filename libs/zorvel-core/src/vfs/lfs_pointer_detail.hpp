// A Git LFS pointer standing in for its file: the real content is not here, only its
// identity and size, so a listing must not read it as hydrated.
#pragma once

#include <zorvel/vfs/provider.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zorvel::vfs::detail {

// The size a pointer's text names, when the text is an LFS pointer (its spec line first,
// then `oid sha256:` and `size`); none for any other text.
[[nodiscard]] std::optional<std::uint64_t> lfs_pointer_size(std::string_view text);

// Marks a regular file entry whose content is an LFS pointer as `pointer`, with the size
// of the file it stands for; leaves every other entry as it is. Reads at most 1 KiB.
void mark_lfs_pointer(VfsEntry& entry, const std::filesystem::path& file);

} // namespace zorvel::vfs::detail
