// Where restored and downloaded files may land: never inside `.zorvel/` or a `.git/`
// directory, never through a symlinked parent, never over an existing entry.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <string_view>

namespace zorvel::objects {

enum class ParentWalk {
    create, // create missing directories one level at a time
    check,  // change nothing; stop at the first missing directory
};

// Fails when the relative target names or lies inside the workspace's `.zorvel`
// directory or any `.git` directory.
[[nodiscard]] Result<void> reject_reserved_target(const std::filesystem::path& relative,
                                                  std::string_view target_text);

// Walks the parent directories of `relative` (normal names only) below `root` without
// following links and returns the directory reached. A link fails with "refusing to
// hydrate through symlinked directory `{}`", anything else than a directory with
// "hydration parent `{}` is not a directory".
[[nodiscard]] Result<std::filesystem::path>
ensure_safe_restore_parent(const std::filesystem::path& root,
                           const std::filesystem::path& relative,
                           ParentWalk walk = ParentWalk::create);

// Fails with "refusing to hydrate `{}` because it already exists" when anything (even a
// dangling link) is at `target`.
[[nodiscard]] Result<void> refuse_existing_target(const std::filesystem::path& target,
                                                  std::string_view target_text);

} // namespace zorvel::objects
