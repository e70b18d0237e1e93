// The readiness-gated worktree session: plan a task worktree, run the prepare report as a
// gate, then report (dry run), refuse (readiness required and not met) or create the
// worktree and record the session with its readiness summary.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/worktree.hpp>
#include <zorvel/readiness/agent.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::readiness {

struct WorktreeSessionOptions {
    std::optional<std::string> base{};
    std::optional<std::filesystem::path> target{};
    bool fresh = true;
    bool dry_run = true;
    bool verify_setup = false;
    bool require_ready = false;
    git::WorktreeBranchPolicy branch_policy = git::WorktreeBranchPolicy::unique;
};

struct WorktreeSessionCreateReport {
    std::optional<std::int64_t> session_id{};
    AgentPrepareReport readiness{};
    git::WorktreePlan plan{};
    std::optional<std::string> block_reason{};
    bool dry_run = true;
    bool executed = false;
    // The worktree this plan had already made was found and kept (a retry, a twin creator).
    bool adopted = false;
    bool readiness_required = false;
    bool readiness_requirement_met = true;
    bool execution_blocked = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// "worktree readiness requirement failed: {areas} not ready", the failed areas among
// setup, setup tools, setup versions, env, rules and git joined with ", ".
[[nodiscard]] std::string worktree_readiness_block_reason(const AgentPrepareReport& report);

// The summary a session row keeps of the gate report.
[[nodiscard]] StateWorktreeReadiness
worktree_readiness_summary(const AgentPrepareReport& report);

// Fails before anything is created on a root or project that cannot be canonicalised, a
// project outside the root, a target inside `.zorvel/` or a `.git/` directory, or a gate
// error; a git or state failure after planning is returned as it is.
[[nodiscard]] Result<WorktreeSessionCreateReport>
create_worktree_session_report_with_options(const std::filesystem::path& root,
                                            const std::filesystem::path& project,
                                            std::string_view task,
                                            const WorktreeSessionOptions& options);
// The same inside a request: the gate's cache row and the session row share its handle.
[[nodiscard]] Result<WorktreeSessionCreateReport>
create_worktree_session_report_with_options(request::Context& context,
                                            const std::filesystem::path& root,
                                            const std::filesystem::path& project,
                                            std::string_view task,
                                            const WorktreeSessionOptions& options);

// The flat audit detail of a creation attempt (41 keys).
[[nodiscard]] json::Json
worktree_session_create_audit_detail(std::string_view surface,
                                     const WorktreeSessionCreateReport& report);

[[nodiscard]] json::OrderedJson to_json(const WorktreeSessionCreateReport& report);

} // namespace zorvel::readiness
