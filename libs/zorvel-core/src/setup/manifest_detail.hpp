// The manifests setup detection parses, checked as a whole: a file that is there and does
// not read as what it must be is named, never taken for a file that is absent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup::detail {

struct UnreadableManifest {
    std::string file;    // as `workspace_file_name` names it
    std::string message; // the sentence of `unreadable_file`
};

// For each of `files` (names inside the project, each parsed as its name says: `.json` a
// JSON object, `.yaml` a YAML mapping, `.toml` a TOML document) that is there yet cannot be
// read as one, its name under `folder` and why; files that are absent or that read add
// nothing.
[[nodiscard]] std::vector<UnreadableManifest>
unreadable_manifests(const std::filesystem::path& root,
                     std::string_view folder,
                     const std::vector<std::string>& files);

} // namespace zorvel::setup::detail
