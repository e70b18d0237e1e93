// Task worktrees: a task text becomes a branch name under a branch policy, a worktree is
// planned beside its repository, and a plan can be carried out with `git worktree add`.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::git {

enum class WorktreeBranchPolicy { fail, unique };

[[nodiscard]] std::string_view branch_policy_name(WorktreeBranchPolicy policy);

struct WorktreePlan {
    std::string repo;
    std::string task;
    std::string branch;
    WorktreeBranchPolicy branch_policy = WorktreeBranchPolicy::unique;
    bool branch_collision = false;
    std::string base;
    std::string target;
    bool fresh = false;
    bool operator==(const WorktreePlan&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const WorktreePlan& plan);

// Non-empty and accepted by `git check-ref-format --branch`; a name starting with `-` is
// refused without running git.
[[nodiscard]] bool is_valid_branch_name(std::string_view name);
[[nodiscard]] bool is_valid_branch_name(Scope& scope, std::string_view name);

// Whether refs/heads/<name> exists in the repository.
[[nodiscard]] bool branch_exists(const std::filesystem::path& repo, std::string_view name);
[[nodiscard]] bool
branch_exists(Scope& scope, const std::filesystem::path& repo, std::string_view name);

// `zorvel-task`, or the first free `zorvel-task-N`.
[[nodiscard]] std::string unique_fallback_branch_name(const std::filesystem::path& repo);
[[nodiscard]] std::string unique_fallback_branch_name(Scope& scope,
                                                      const std::filesystem::path& repo);

// The name itself when free, else the first free `name-N` (N from 2).
[[nodiscard]] std::string unique_branch_name(const std::filesystem::path& repo,
                                             std::string_view name);
[[nodiscard]] std::string
unique_branch_name(Scope& scope, const std::filesystem::path& repo, std::string_view name);

// The task text mapped to a branch name git accepts. A word of the task the secret test
// takes for a secret (or a value given to a secret-looking key) never becomes part of it.
[[nodiscard]] std::string sanitize_branch_name(const std::filesystem::path& repo,
                                               std::string_view task);
[[nodiscard]] std::string
sanitize_branch_name(Scope& scope, const std::filesystem::path& repo, std::string_view task);

// Plans without changing anything; git failures only make the plan plainer. A worktree of
// the repository already made for this task (its branch, or a numbered one of it, checked
// out at the target the plan names or would name) is planned as it is, so carrying out
// the same plan twice makes one worktree.
[[nodiscard]] WorktreePlan
plan_worktree_with_branch_policy(const std::filesystem::path& repo,
                                 std::string_view task,
                                 const std::optional<std::string>& base,
                                 const std::optional<std::filesystem::path>& target,
                                 bool fresh,
                                 WorktreeBranchPolicy policy);
[[nodiscard]] WorktreePlan
plan_worktree_with_branch_policy(Scope& scope,
                                 const std::filesystem::path& repo,
                                 std::string_view task,
                                 const std::optional<std::string>& base,
                                 const std::optional<std::filesystem::path>& target,
                                 bool fresh,
                                 WorktreeBranchPolicy policy);

// The target resolved inside the canonical root: `PathOutsideRoot` outside it,
// `InvalidCommand` inside `.zorvel/` or any `.git/` directory.
[[nodiscard]] Result<std::filesystem::path>
validate_worktree_target(const std::filesystem::path& workspace_root,
                         const std::filesystem::path& target);

// What carrying a plan out made: the branch and target it used (a plan gone stale under
// "unique" moves to the next free name), and whether the worktree was already there.
struct WorktreeCreation {
    std::string branch;
    std::string target;
    bool adopted = false;
    bool operator==(const WorktreeCreation&) const = default;
};

// Carries the plan out, one creator of a repository at a time (a lock of ours, which
// several processes share). The worktree the same plan already made is adopted. The target
// is checked before any branch is made, and a branch made for a worktree git then refused
// is removed again. The target must pass `validate_worktree_target`; a collision under
// "fail", a base starting with `-` and a target that is taken are `InvalidCommand`; git
// failures are `Git` in our words (git's own, screened of machine paths, after a colon);
// `Io` when git cannot start.
[[nodiscard]] Result<WorktreeCreation> create_worktree(const std::filesystem::path& workspace_root,
                                                       const WorktreePlan& plan);
// The same with the request's git scope (`scope` serves `workspace_root`).
[[nodiscard]] Result<WorktreeCreation> create_worktree(Scope& scope,
                                                       const std::filesystem::path& workspace_root,
                                                       const WorktreePlan& plan);

} // namespace zorvel::git
