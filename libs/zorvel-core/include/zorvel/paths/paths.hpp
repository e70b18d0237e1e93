// Workspace path resolution: every outside path is resolved against the workspace root
// and must stay inside it.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace zorvel::paths {

namespace fs = std::filesystem;

// An absolute root unchanged; a relative root joined to the current directory.
[[nodiscard]] fs::path raw_workspace_root(const fs::path& root);

// The root with every symlink, `.` and `..` resolved; `Io` when it cannot be.
[[nodiscard]] Result<fs::path> canonical_root(const fs::path& root);

// `path` when absolute, else root / path.
[[nodiscard]] fs::path candidate_path(const fs::path& root, const fs::path& path);

// Component-wise prefix test.
[[nodiscard]] bool is_inside(const fs::path& root, const fs::path& path);

[[nodiscard]] Result<fs::path> ensure_inside_root(fs::path root, fs::path path);

// `PathOutsideRoot` (caller's path, root) when any component is `..`.
[[nodiscard]] Result<void> reject_parent_components(const fs::path& root, const fs::path& path);

// The part below the root with '/' separators (the root itself gives ""), else the
// whole path; a `\` in a name stays as it is. Never fails.
[[nodiscard]] std::string relative_workspace_path(const fs::path& root, const fs::path& path);

// The canonical path of an existing entry inside the workspace.
[[nodiscard]] Result<fs::path> resolve_existing_workspace_path(const fs::path& root,
                                                               const fs::path& path);

// An absolute path inside the canonical root for an entry that may not exist yet.
// A dangling symlink counts as an existing entry, so nothing is created through it.
[[nodiscard]] Result<fs::path> resolve_workspace_path_allow_missing(const fs::path& root,
                                                                    const fs::path& path);

// The forms under which a row keyed by this path may have been stored (1 to 4).
[[nodiscard]] Result<std::vector<fs::path>> workspace_lookup_candidates(const fs::path& root,
                                                                        const fs::path& path);

// Where a new entry is created: checked against `root`, built on `configured_root`.
[[nodiscard]] Result<fs::path> resolve_planned_workspace_path(const fs::path& root,
                                                              const fs::path& configured_root,
                                                              const fs::path& path);

} // namespace zorvel::paths
