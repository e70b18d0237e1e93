// Creating and changing the workspace manifest from the desktop: a fresh manifest for a
// root without one, and adding or updating one project entry.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::workspace {

// The root's manifest; when none exists, a fresh one (schema 1, the root's last component
// as name, "main" without one, no projects) is written first. A manifest that exists but
// does not load is its error, never replaced.
[[nodiscard]] Result<WorkspaceManifest> init_workspace(const std::filesystem::path& root);

// Replaces remote, branch and clone mode of the entry with exactly this path (clearing
// its `dirty` flag) or appends one, sorts the projects by path bytes and saves. The path
// and remote are checked before any file is touched. Returns the manifest as saved.
[[nodiscard]] Result<WorkspaceManifest> upsert_project(const std::filesystem::path& root,
                                                       std::string_view path,
                                                       std::optional<std::string> remote,
                                                       std::optional<std::string> branch,
                                                       CloneMode clone_mode);

} // namespace zorvel::workspace
