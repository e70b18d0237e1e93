// Which sandbox a git child runs in: a read sees everything read-only with no network
// and a private home, a local write may write the workspace, and a command that talks to
// a remote has the network and writes only where it puts what it fetched.
#pragma once

#include "git/hardening_detail.hpp"

#include <zorvel/support/sandbox.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::git::detail {

enum class GitChildKind {
    read,
    local_write, // a worktree, a branch, a checkout
    network,     // clone, fetch
};

// A command that talks to no remote: a read when it is one of the commands that only read,
// in the form that only reads; any other may write the workspace.
[[nodiscard]] GitChildKind local_child_kind(const std::vector<std::string>& args);

// The sandbox of `git args...` run for `dir` as `invocation` starts it.
[[nodiscard]] process::Sandbox git_sandbox(ScopeState& scope,
                                           GitChildKind kind,
                                           const std::optional<std::filesystem::path>& dir,
                                           const std::vector<std::string>& args,
                                           const GitInvocation& invocation);

// The private home's git config: the user's own keys that are data only (as a repository
// may set them), the user's URL rewrites (a read reports remotes as the user sees them)
// and the folders the user trusts; never a credential, a proxy or a program.
[[nodiscard]] std::string private_git_config(const std::vector<RepoFiles::ConfigEntry>& user);

} // namespace zorvel::git::detail
