#include "detail_rules.hpp"

#include <zorvel/activity/agent_inbox.hpp>
#include <zorvel/daemon/routes.hpp>
#include <zorvel/env/actions.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

namespace zorvel::activity {
namespace {

using json::optional_json;

std::string with_id_and_root(std::string_view head, std::int64_t id, std::string_view root) {
    return std::string(head) + " " + std::to_string(id) + " --root " + std::string(root);
}

template <typename T>
std::optional<std::int64_t> greatest_id(const std::vector<T>& requests) {
    std::optional<std::int64_t> out;
    for (const auto& request : requests)
        if (!out || request.id > *out)
            out = request.id;
    return out;
}

void disclosure_flags(json::Json& out) {
    out["raw_event_json_returned"] = false;
    out["remote_paths_returned"] = false;
    out["target_paths_returned"] = false;
    out["ciphertext_bodies_returned"] = false;
    out["ciphertext_hex_returned"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
}

void approval_flags(json::Json& out) {
    out["mutates_local_state"] = true;
    out["requires_user_approval"] = true;
    out["requires_trusted_local_device"] = true;
}

} // namespace

std::string quote_agent_action_arg(std::string_view text) {
    return text::quote_command_arg(text);
}

std::vector<StateAgentApprovalOperation> agent_approval_operations(std::string_view quoted_root,
                                                                   std::string_view request_type,
                                                                   std::int64_t event_id,
                                                                   bool fulfill_through_mcp) {
    const auto id = std::to_string(event_id);
    const auto make = [&](std::string code, std::string label, std::string_view tool) {
        StateAgentApprovalOperation op;
        op.code = code;
        op.request_type = std::string(request_type);
        op.label = std::move(label);
        op.event_id_argument = event_id;
        op.cli_command = with_id_and_root("zorvel agent " + code, event_id, quoted_root);
        op.daemon_path =
            daemon::route_path(code == "fulfill" ? daemon::routes::k_agent_approval_fulfill.path
                                                 : daemon::routes::k_agent_approval_decision.path,
                               id,
                               code);
        if (!tool.empty())
            op.mcp_tool = std::string(tool);
        op.reason_argument_supported = code != "fulfill";
        return op;
    };
    std::vector<StateAgentApprovalOperation> out;
    out.push_back(make("approve", "Approve", "approve_agent_request"));
    out.push_back(make("deny", "Deny", "deny_agent_request"));
    auto fulfill = make("fulfill", "Fulfill", fulfill_through_mcp ? "fulfill_agent_request" : "");
    if (!fulfill_through_mcp)
        fulfill.mcp_unavailable_reason =
            "vault pull fulfillment requires trusted local cloud vault credentials";
    fulfill.requires_cloud_vault_credentials = request_type == "vault_pull";
    out.push_back(std::move(fulfill));
    return out;
}

std::vector<StateAgentApprovalAction>
agent_approval_actions(std::string_view root,
                       const std::vector<StateProjectHydrationRequestEvent>& hydrations,
                       const std::vector<StateCloudVaultPullRequestEvent>& vault_pulls) {
    const auto quoted = quote_agent_action_arg(root);
    std::vector<StateAgentApprovalAction> out;
    for (const auto& request : hydrations) {
        StateAgentApprovalAction action;
        action.code = "decide_project_hydration";
        action.request_type = "project_hydration";
        action.event_id = request.id;
        action.project = request.project;
        action.remote = request.remote;
        action.status = request.status;
        // The person decides on where it fetches from, so the line names it.
        action.action = "review project hydration request #" + std::to_string(request.id) + " for "
                        + request.project.value_or("unknown project")
                        + (request.remote ? " from `" + *request.remote + "`"
                                          : " (remote not recorded: an approval of it clones "
                                            "nothing, so ask for it again)")
                        + " and choose approve or deny";
        action.approve_command =
            with_id_and_root("zorvel project approve-hydration", request.id, quoted);
        action.deny_command = with_id_and_root("zorvel project deny-hydration", request.id, quoted);
        action.fulfill_command =
            with_id_and_root("zorvel project fulfill-hydration", request.id, quoted);
        action.operations =
            agent_approval_operations(quoted, "project_hydration", request.id, true);
        out.push_back(std::move(action));
    }
    for (const auto& request : vault_pulls) {
        StateAgentApprovalAction action;
        action.code = "decide_vault_pull";
        action.request_type = "vault_pull";
        action.event_id = request.id;
        action.project = request.project;
        action.key = request.key;
        action.status = request.status;
        action.action = "review vault pull request #" + std::to_string(request.id) + " for "
                        + request.project.value_or("unknown project") + " "
                        + request.key.value_or("unknown key") + " and choose approve or deny";
        action.approve_command = with_id_and_root("zorvel vault approve-pull", request.id, quoted);
        action.deny_command = with_id_and_root("zorvel vault deny-pull", request.id, quoted);
        action.fulfill_command = with_id_and_root("zorvel vault fulfill-pull", request.id, quoted);
        action.operations = agent_approval_operations(quoted, "vault_pull", request.id, false);
        out.push_back(std::move(action));
    }
    return out;
}

std::vector<std::string>
agent_approval_next_actions(const std::vector<StateAgentApprovalAction>& actions) {
    std::vector<std::string> out;
    for (const auto& action : actions) {
        out.push_back(action.action + ": approve with `" + action.approve_command
                      + "` or deny with `" + action.deny_command + "`");
        if (action.fulfill_command)
            out.push_back("after approval, fulfill request #" + std::to_string(action.event_id)
                          + " on a trusted local device with `" + *action.fulfill_command + "`");
    }
    return out;
}

Result<StateAgentApprovalInboxReport> agent_approval_inbox(const std::filesystem::path& root,
                                                           std::uint64_t limit) {
    StateAgentApprovalInboxReport report;
    report.limit = std::clamp<std::uint64_t>(limit, 1, k_max_request_inbox_limit);
    const std::optional<std::string> pending = "pending";
    ZORVEL_TRY_ASSIGN(report.project_hydration,
                      project_hydration_request_events(
                          root, std::nullopt, pending, std::nullopt, std::nullopt, report.limit));
    ZORVEL_TRY_ASSIGN(report.vault_pull,
                      cloud_vault_pull_request_events(
                          root, std::nullopt, pending, std::nullopt, std::nullopt, report.limit));
    report.root = text::lossy_utf8(root.string());
    report.state_exists = report.project_hydration.state_exists || report.vault_pull.state_exists;
    report.has_more = report.project_hydration.has_more || report.vault_pull.has_more;
    report.project_hydration_pending_count = report.project_hydration.request_count;
    report.vault_pull_pending_count = report.vault_pull.request_count;
    report.pending_count = report.project_hydration_pending_count + report.vault_pull_pending_count;
    report.approval_actions = agent_approval_actions(
        report.root, report.project_hydration.requests, report.vault_pull.requests);
    report.next_actions = agent_approval_next_actions(report.approval_actions);
    return report;
}

Result<StateAgentApprovalSummaryReport> agent_approval_summary(const std::filesystem::path& root,
                                                               std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto inbox, agent_approval_inbox(root, limit));
    StateAgentApprovalSummaryReport out;
    out.root = inbox.root;
    out.state_exists = inbox.state_exists;
    out.limit = inbox.limit;
    out.pending_count = inbox.pending_count;
    out.project_hydration_pending_count = inbox.project_hydration_pending_count;
    out.vault_pull_pending_count = inbox.vault_pull_pending_count;
    out.has_more = inbox.has_more;
    out.latest_project_hydration_request_id = greatest_id(inbox.project_hydration.requests);
    out.latest_vault_pull_request_id = greatest_id(inbox.vault_pull.requests);
    if (out.pending_count > 0)
        out.next_actions.push_back("zorvel agent inbox " + quote_agent_action_arg(out.root)
                                   + " --json");
    return out;
}

json::Json to_json(const StateAgentApprovalOperation& operation) {
    const bool daemon = operation.daemon_path.has_value();
    const bool mcp = operation.mcp_tool.has_value();
    json::Json out = {
        {"code", operation.code},
        {"request_type", operation.request_type},
        {"label", operation.label},
        {"event_id_argument", operation.event_id_argument},
        {"cli_command", operation.cli_command},
        {"cli_available", true},
        {"daemon_method", daemon ? json::Json("POST") : json::Json(nullptr)},
        {"daemon_path", optional_json(operation.daemon_path)},
        {"daemon_available", daemon},
        {"daemon_token_required", daemon},
        {"daemon_unavailable_reason", nullptr},
        {"mcp_tool", optional_json(operation.mcp_tool)},
        {"mcp_available", mcp},
        {"mcp_requires_full_access", mcp},
        {"mcp_unavailable_reason", optional_json(operation.mcp_unavailable_reason)},
        {"reason_argument_supported", operation.reason_argument_supported},
        {"requires_cloud_vault_credentials", operation.requires_cloud_vault_credentials},
    };
    approval_flags(out);
    disclosure_flags(out);
    return out;
}

json::Json to_json(const StateAgentApprovalAction& action) {
    json::Json operations = json::Json::array();
    for (const auto& operation : action.operations)
        operations.push_back(to_json(operation));
    json::Json out = {
        {"code", action.code},
        {"request_type", action.request_type},
        {"event_id", action.event_id},
        {"project", optional_json(action.project)},
        {"key", optional_json(action.key)},
        {"remote", optional_json(action.remote)},
        {"status", action.status},
        {"action", action.action},
        {"approve_command", action.approve_command},
        {"deny_command", action.deny_command},
        {"fulfill_command", optional_json(action.fulfill_command)},
        {"operations", std::move(operations)},
    };
    approval_flags(out);
    disclosure_flags(out);
    return out;
}

json::Json to_json(const StateAgentApprovalInboxReport& report) {
    json::Json actions = json::Json::array();
    for (const auto& action : report.approval_actions)
        actions.push_back(to_json(action));
    json::Json out = {
        {"root", report.root},
        {"state_exists", report.state_exists},
        {"limit", report.limit},
        {"pending_count", report.pending_count},
        {"project_hydration_pending_count", report.project_hydration_pending_count},
        {"vault_pull_pending_count", report.vault_pull_pending_count},
        {"has_more", report.has_more},
        {"next_actions", report.next_actions},
        {"approval_actions", std::move(actions)},
        {"project_hydration", to_json(report.project_hydration)},
        {"vault_pull", to_json(report.vault_pull)},
    };
    disclosure_flags(out);
    return out;
}

json::Json to_json(const StateAgentApprovalSummaryReport& report) {
    json::Json out = {
        {"root", report.root},
        {"state_exists", report.state_exists},
        {"limit", report.limit},
        {"pending_count", report.pending_count},
        {"project_hydration_pending_count", report.project_hydration_pending_count},
        {"vault_pull_pending_count", report.vault_pull_pending_count},
        {"has_more", report.has_more},
        {"latest_project_hydration_request_id",
         optional_json(report.latest_project_hydration_request_id)},
        {"latest_vault_pull_request_id", optional_json(report.latest_vault_pull_request_id)},
        {"next_actions", report.next_actions},
        {"nested_request_reports_returned", false},
        {"approval_actions_returned", false},
    };
    disclosure_flags(out);
    return out;
}

} // namespace zorvel::activity
