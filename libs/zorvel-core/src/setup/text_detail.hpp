// Small text helpers shared by the setup sources: white-space splitting, line splitting
// and the bounded reader of project files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup::detail {

// Pieces of `text` between runs of Unicode white space; empty pieces are skipped.
[[nodiscard]] std::vector<std::string_view> split_whitespace(std::string_view text);

// Lines split at '\n' with one '\r' before it dropped; the last line needs no '\n'.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

[[nodiscard]] bool starts_with(std::string_view text, std::string_view prefix);

// Where the project file `name` lies, its links resolved; nothing when it is not there or
// lies outside the project (a link out of it reads as absent).
[[nodiscard]] std::optional<std::filesystem::path>
project_file_target(const std::filesystem::path& root, std::string_view name);

// The text of a project file, or absent when it is missing, not a regular file, reached
// through a link that leaves the project, larger than 64 KiB or not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_project_file(const std::filesystem::path& root,
                                                           std::string_view name);

// True unless nothing is there (`files::entry_presence`): a link, dangling or not, and an
// entry that cannot be inspected count as there, so a file that is unknown is never advised
// to be made (its reader then says it cannot be read).
[[nodiscard]] bool project_file_exists(const std::filesystem::path& root, std::string_view name);

} // namespace zorvel::setup::detail
