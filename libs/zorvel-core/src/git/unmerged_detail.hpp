// The paths a work tree's index holds at a conflict stage, read from the index file itself
// so a stopped rebase or merge can name them without running git.
#pragma once

#include <zorvel/git/repo_info.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::git::detail {

struct UnmergedPaths {
    std::uint64_t count = 0;
    std::vector<std::string> first; // at most the number asked for, in index order
};

// The distinct unmerged paths of index bytes (versions 2 to 4, SHA-1 or SHA-256 names);
// absent when the bytes are not an index this reader knows.
[[nodiscard]] std::optional<UnmergedPaths> unmerged_paths_of_index(std::string_view bytes,
                                                                   std::size_t keep);

// Fills the unmerged paths of a command stopped in `git_dir`'s work tree from its index
// and, when there are some, puts resolving them before the command's own next step. A
// bisect has no conflicts; an index that cannot be read leaves the count unknown.
void name_unmerged_paths(GitOperation& operation, const std::filesystem::path& git_dir);

} // namespace zorvel::git::detail
