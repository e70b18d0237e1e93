// How every git child is started in a repository we did not write: the repository's
// own config, hooks and any repository above it are a stranger's, so git gets overrides
// for every key that runs a program, an explicit git directory and work tree, and no
// optional locks. A key no override can neutralise means git is not run there at all.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::git::detail {

struct GitInvocation {
    // Everything between `git` and the caller's arguments.
    std::vector<std::string> leading{};
    std::map<std::string, std::optional<std::string>> env{};
    std::filesystem::path cwd{};
    // Set when git must not run here: the plain reason.
    std::optional<std::string> refusal{};
};

// The git directory a work tree's `.git` names (the folder itself or a gitdir file's
// target); absent when `work_tree` has no `.git`.
[[nodiscard]] std::optional<std::filesystem::path>
work_tree_git_dir(const std::filesystem::path& work_tree);

// The invocation for `git` run for `dir` (a work tree, or any folder for commands that
// need no repository; none for commands that need no folder either).
[[nodiscard]] GitInvocation hardened_invocation(const std::optional<std::filesystem::path>& dir);

} // namespace zorvel::git::detail
