// The agent approval inbox: every pending request of both kinds with the ways to approve,
// deny or fulfil it, and the summary that reduces it to counts. Only reads.
#pragma once

#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::activity {

struct StateAgentApprovalOperation {
    std::string code{};
    std::string request_type{};
    std::string label{};
    std::int64_t event_id_argument = 0;
    std::string cli_command{};
    std::optional<std::string> daemon_path{};
    std::optional<std::string> mcp_tool{};
    std::optional<std::string> mcp_unavailable_reason{};
    bool reason_argument_supported = false;
    bool requires_cloud_vault_credentials = false;
    bool operator==(const StateAgentApprovalOperation&) const = default;
};

struct StateAgentApprovalAction {
    std::string code{};
    std::string request_type{};
    std::int64_t event_id = 0;
    std::optional<std::string> project{};
    std::optional<std::string> key{};
    // A hydration's bound remote as shown (`StateProjectHydrationRequestEvent::remote`);
    // absent for a vault pull and for a hydration that recorded none.
    std::optional<std::string> remote{};
    std::string status{};
    std::string action{};
    std::string approve_command{};
    std::string deny_command{};
    std::optional<std::string> fulfill_command{};
    std::vector<StateAgentApprovalOperation> operations{};
    bool operator==(const StateAgentApprovalAction&) const = default;
};

struct StateAgentApprovalInboxReport {
    std::string root{};
    bool state_exists = false;
    std::uint64_t limit = 0;
    std::uint64_t pending_count = 0;
    std::uint64_t project_hydration_pending_count = 0;
    std::uint64_t vault_pull_pending_count = 0;
    bool has_more = false;
    std::vector<std::string> next_actions{};
    std::vector<StateAgentApprovalAction> approval_actions{};
    StateProjectHydrationRequestReport project_hydration{};
    StateCloudVaultPullRequestReport vault_pull{};
};

struct StateAgentApprovalSummaryReport {
    std::string root{};
    bool state_exists = false;
    std::uint64_t limit = 0;
    std::uint64_t pending_count = 0;
    std::uint64_t project_hydration_pending_count = 0;
    std::uint64_t vault_pull_pending_count = 0;
    bool has_more = false;
    std::optional<std::int64_t> latest_project_hydration_request_id{};
    std::optional<std::int64_t> latest_vault_pull_request_id{};
    std::vector<std::string> next_actions{};
};

// One argument of a shown command line, quoted by the one rule of every hint,
// `text::quote_command_arg`.
[[nodiscard]] std::string quote_agent_action_arg(std::string_view text);

[[nodiscard]] std::vector<StateAgentApprovalOperation>
agent_approval_operations(std::string_view quoted_root,
                          std::string_view request_type,
                          std::int64_t event_id,
                          bool fulfill_through_mcp);

[[nodiscard]] std::vector<StateAgentApprovalAction>
agent_approval_actions(std::string_view root,
                       const std::vector<StateProjectHydrationRequestEvent>& hydrations,
                       const std::vector<StateCloudVaultPullRequestEvent>& vault_pulls);

[[nodiscard]] std::vector<std::string>
agent_approval_next_actions(const std::vector<StateAgentApprovalAction>& actions);

// Pending requests of both kinds, limit clamped to 1..500 for each.
[[nodiscard]] Result<StateAgentApprovalInboxReport>
agent_approval_inbox(const std::filesystem::path& root, std::uint64_t limit);

[[nodiscard]] Result<StateAgentApprovalSummaryReport>
agent_approval_summary(const std::filesystem::path& root, std::uint64_t limit);

// The same two over the caller's read handle of the state database (null: the workspace has
// none), so a caller reading several views opens it once.
[[nodiscard]] Result<StateAgentApprovalInboxReport> agent_approval_inbox(
    state::LocalState* state, const std::filesystem::path& root, std::uint64_t limit);
[[nodiscard]] Result<StateAgentApprovalSummaryReport> agent_approval_summary(
    state::LocalState* state, const std::filesystem::path& root, std::uint64_t limit);

[[nodiscard]] json::OrderedJson to_json(const StateAgentApprovalOperation& operation);
[[nodiscard]] json::OrderedJson to_json(const StateAgentApprovalAction& action);
[[nodiscard]] json::OrderedJson to_json(const StateAgentApprovalInboxReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateAgentApprovalSummaryReport& report);

} // namespace zorvel::activity
