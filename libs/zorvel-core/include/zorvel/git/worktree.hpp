// Task worktrees: a task text becomes a branch name under a branch policy, a worktree is
// planned beside its repository, and a plan can be carried out with `git worktree add`.
#pragma once

#include <zorvel/error.hpp>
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

void to_json(json::OrderedJson& out, const WorktreePlan& plan);

// Non-empty and accepted by `git check-ref-format --branch`; a name starting with `-` is
// refused without running git.
[[nodiscard]] bool is_valid_branch_name(std::string_view name);

// Whether refs/heads/<name> exists in the repository.
[[nodiscard]] bool branch_exists(const std::filesystem::path& repo, std::string_view name);

// `zorvel-task`, or the first free `zorvel-task-N`.
[[nodiscard]] std::string unique_fallback_branch_name(const std::filesystem::path& repo);

// The name itself when free, else the first free `name-N` (N from 2).
[[nodiscard]] std::string unique_branch_name(const std::filesystem::path& repo,
                                             std::string_view name);

// The task text mapped to a branch name git accepts.
[[nodiscard]] std::string sanitize_branch_name(const std::filesystem::path& repo,
                                               std::string_view task);

// Plans without changing anything; git failures only make the plan plainer.
[[nodiscard]] WorktreePlan
plan_worktree_with_branch_policy(const std::filesystem::path& repo,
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

// Carries the plan out. The target must pass `validate_worktree_target`; a collision under "fail"
// and a base starting with `-` are `InvalidCommand`; git failures are `Git` / `Io`.
[[nodiscard]] Result<void> create_worktree(const std::filesystem::path& workspace_root,
                                           const WorktreePlan& plan);

} // namespace zorvel::git
