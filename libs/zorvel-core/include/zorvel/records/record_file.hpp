// The readers of the system's record and config files: the file itself bounded and regular,
// and no link on the way down from a `.zorvel` folder.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/files.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::records {

// Reads a record or config file: only the file itself as a regular file (a symlink, FIFO,
// device or directory is refused, never followed or waited on), of at most `max_bytes`,
// holding UTF-8 text; inside a `.zorvel` folder no folder on the way may be a link
// (`paths::refuse_linked_record_path`). `Io` on each refusal; a missing file fails as
// `files::read_file` does.
[[nodiscard]] Result<std::string>
read_record_file(const std::filesystem::path& path,
                 std::uint64_t max_bytes = files::k_max_record_file_bytes);

// Judges `path` as `read_record_file` would (links on the way from `.zorvel` included),
// opening it and reading nothing.
[[nodiscard]] files::PathPresence
record_presence(const std::filesystem::path& path,
                std::uint64_t max_bytes = files::k_max_record_file_bytes);

// A record that may not be there yet: nothing only when `record_presence` says it is missing.
// A link, a folder on the way that is no folder, or a file that cannot be read fails (`Io`)
// with why, so what cannot be known is never taken for an absence.
[[nodiscard]] Result<std::optional<std::string>>
read_record_if_present(const std::filesystem::path& path,
                       std::uint64_t max_bytes = files::k_max_record_file_bytes);

// Opens `path` as `read_record_file` reads it, with its refusals, and reads nothing.
[[nodiscard]] Result<files::BoundedFile>
open_record_file(const std::filesystem::path& path,
                 std::uint64_t max_bytes = files::k_max_record_file_bytes);

} // namespace zorvel::records
