// File helpers: atomic writes and bounded reads.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::files {

// Writes `content` to a temporary sibling of `path`, fsyncs it, renames it into place
// and fsyncs the directory. `mode` applies to the new file (default 0644 before umask).
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view content,
                                             std::optional<unsigned> mode = std::nullopt);

// Reads a whole file; `Io` on failure.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Reads a file only when it is a regular file (not a symlink, FIFO or device) of at most
// `max_bytes`; absent when it is missing, not regular, or too large.
[[nodiscard]] Result<std::optional<std::string>> read_regular_file_bounded(
    const std::filesystem::path& path, std::uint64_t max_bytes);

} // namespace zorvel::files
