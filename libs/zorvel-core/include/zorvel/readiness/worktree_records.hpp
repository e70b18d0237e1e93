// Agent worktree sessions and the readiness snapshot taken when each was made. Sessions
// are inserted here and only cleaned up by the daemon.
#pragma once

#include <zorvel/env/actions.hpp>
#include <zorvel/error.hpp>
#include <zorvel/setup/repair_actions.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::readiness {

// What was ready when the worktree was created.
struct StateWorktreeReadiness {
    bool ready = false;
    bool setup_ready = false;
    bool setup_machine_ready = false;
    std::string setup_readiness_state;
    std::string setup_readiness_headline;
    bool env_ready = false;
    bool rules_ready = false;
    bool git_ready = false;
    bool env_contract_exists = false;
    bool git_dirty = false;
    bool git_stale = false;
    std::string fetch_status; // "not_requested", "fetched" or "unavailable"
    std::vector<std::string> next_actions;
    std::vector<setup::SetupRepairAction> setup_repair_actions;
    std::vector<setup::SetupActionGroup> setup_action_groups;
    std::vector<std::string> setup_next_actions;
    std::vector<env::EnvActionGroup> env_action_groups;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const StateWorktreeReadiness&) const = default;
};

struct StateWorktreeSession {
    std::int64_t id = 0;
    std::string repo;
    std::string task;
    std::string base;
    std::string target;
    bool fresh = false;
    std::string status;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> cleaned_at;
    std::optional<StateWorktreeReadiness> readiness;
    bool operator==(const StateWorktreeSession&) const = default;
};

// The worktree a session is recorded for, as the plan names it.
struct WorktreeSessionPlan {
    std::string repo;
    std::string task;
    std::string base;
    std::string target;
    bool fresh = false;
};

// The 19 keys in field order (the storage form when dumped compact).
[[nodiscard]] json::OrderedJson to_json(const StateWorktreeReadiness& readiness);
[[nodiscard]] json::OrderedJson to_json(const StateWorktreeSession& session);

// Reads the object form: keys in any order, unknown keys ignored; a missing required key,
// a wrong type, a repeated key or a non-object fails with `Json`.
[[nodiscard]] Result<StateWorktreeReadiness> parse_worktree_readiness(std::string_view text);

// Inserts an active session with its readiness snapshot and its `worktree_session_created`
// event in one transaction; returns the new id. A session still active at the same target
// is closed in it (`cleaned`, with a `worktree_session_cleaned` event): its worktree is gone.
[[nodiscard]] Result<std::int64_t>
record_worktree_session_with_readiness(state::LocalState& state,
                                       const WorktreeSessionPlan& plan,
                                       const std::optional<StateWorktreeReadiness>& readiness);

[[nodiscard]] Result<std::optional<StateWorktreeSession>>
get_worktree_session_by_id(state::LocalState& state, std::int64_t id);

// The newest session recorded for exactly this target text, whatever its status.
[[nodiscard]] Result<std::optional<StateWorktreeSession>>
get_worktree_session_by_target(state::LocalState& state, std::string_view target);

} // namespace zorvel::readiness
