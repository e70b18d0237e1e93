/*
 * Turns the pending requests agents have filed into an inbox a person can act on, and into JSON.
 * The inbox builder queries project hydration and vault pull requests, turns each into an action
 * with ready-to-run commands and a set of operations, then derives plain-text next actions from
 * those. The summary is computed from a full inbox and keeps just the totals, the newest ids and
 * one pointer back to the inbox. The field tables at the top decide which keys each record is
 * written with, including constant flags stating what is left out. Nothing here approves, denies
 * or fulfils a request; the commands and routes are only described.
 */
#include "detail_rules.hpp"

#include <zorvel/activity/agent_inbox.hpp>
#include <zorvel/daemon/routes.hpp>
#include <zorvel/env/actions.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

namespace zorvel::activity {
namespace {

// Joins a command head, an event id and a root. The root goes in as given, so callers must pass it
// already quoted: head "zorvel vault deny-pull", id 7 and root /w give "zorvel vault deny-pull 7
// --root /w".
std::string with_id_and_root(std::string_view head, std::int64_t id, std::string_view root) {
    return std::string(head) + " " + std::to_string(id) + " --root " + std::string(root);
}

// Scans the whole list instead of taking the first or last element, so the result does not depend
// on the order the requests arrive in. An empty list gives no id rather than 0.
template <typename T>
std::optional<std::int64_t> greatest_id(const std::vector<T>& requests) {
    std::optional<std::int64_t> out;
    for (const auto& request : requests)
        if (!out || request.id > *out)
            out = request.id;
    return out;
}

// What an inbox record never carries.
constexpr auto k_agent_inbox_flags =
    std::tuple{fields::constant("raw_event_json_returned", false),
               fields::constant("remote_paths_returned", false),
               fields::constant("target_paths_returned", false),
               fields::constant("ciphertext_bodies_returned", false),
               fields::constant("ciphertext_hex_returned", false),
               fields::nothing_returned()};

// Every approval changes local state and needs the user on a trusted device.
constexpr auto k_agent_approval_flags =
    std::tuple{fields::constant("mutates_local_state", true),
               fields::constant("requires_user_approval", true),
               fields::constant("requires_trusted_local_device", true)};

// The daemon and MCP keys are computed from whether `daemon_path` and `mcp_tool` are set, so
// availability cannot drift from the path or tool name written beside it. To make an operation
// unavailable on one of these surfaces, leave its optional empty; there is no separate flag to
// keep in step.
constexpr auto k_agent_approval_operation_fields = std::tuple{
    fields::field("code", &StateAgentApprovalOperation::code),
    fields::field("request_type", &StateAgentApprovalOperation::request_type),
    fields::field("label", &StateAgentApprovalOperation::label),
    fields::field("event_id_argument", &StateAgentApprovalOperation::event_id_argument),
    fields::field("cli_command", &StateAgentApprovalOperation::cli_command),
    fields::constant("cli_available", true),
    fields::computed("daemon_method",
                     [](const StateAgentApprovalOperation& operation) {
                         // A method is given exactly when there is a path to send it to.
                         return operation.daemon_path ? std::optional<std::string>("POST")
                                                      : std::nullopt;
                     }),
    fields::field("daemon_path", &StateAgentApprovalOperation::daemon_path),
    fields::computed("daemon_available",
                     [](const StateAgentApprovalOperation& operation) {
                         return operation.daemon_path.has_value();
                     }),
    fields::computed("daemon_token_required",
                     [](const StateAgentApprovalOperation& operation) {
                         return operation.daemon_path.has_value();
                     }),
    fields::constant("daemon_unavailable_reason", nullptr),
    fields::field("mcp_tool", &StateAgentApprovalOperation::mcp_tool),
    fields::computed("mcp_available",
                     [](const StateAgentApprovalOperation& operation) {
                         return operation.mcp_tool.has_value();
                     }),
    fields::computed("mcp_requires_full_access",
                     [](const StateAgentApprovalOperation& operation) {
                         // Follows the tool's presence, so an operation without an MCP tool
                         // reports false here as well as for availability.
                         return operation.mcp_tool.has_value();
                     }),
    fields::field("mcp_unavailable_reason", &StateAgentApprovalOperation::mcp_unavailable_reason),
    fields::field("reason_argument_supported",
                  &StateAgentApprovalOperation::reason_argument_supported),
    fields::field("requires_cloud_vault_credentials",
                  &StateAgentApprovalOperation::requires_cloud_vault_credentials),
    k_agent_approval_flags,
    k_agent_inbox_flags};

// Nests the operation table above, so that table has to be defined first. The shared flag groups
// appear both on the action and on each nested operation, which lets either be read on its own.
constexpr auto k_agent_approval_action_fields = std::tuple{
    fields::field("code", &StateAgentApprovalAction::code),
    fields::field("request_type", &StateAgentApprovalAction::request_type),
    fields::field("event_id", &StateAgentApprovalAction::event_id),
    fields::field("project", &StateAgentApprovalAction::project),
    fields::field("key", &StateAgentApprovalAction::key),
    fields::field("remote", &StateAgentApprovalAction::remote),
    fields::field("status", &StateAgentApprovalAction::status),
    fields::field("action", &StateAgentApprovalAction::action),
    fields::field("approve_command", &StateAgentApprovalAction::approve_command),
    fields::field("deny_command", &StateAgentApprovalAction::deny_command),
    fields::field("fulfill_command", &StateAgentApprovalAction::fulfill_command),
    fields::nested(
        "operations", &StateAgentApprovalAction::operations, k_agent_approval_operation_fields),
    k_agent_approval_flags,
    k_agent_inbox_flags};

// Carries both underlying request reports in full next to the actions derived from them, so a
// reader can go from an action back to its request by event id.
constexpr auto k_agent_approval_inbox_report_fields = std::tuple{
    fields::field("root", &StateAgentApprovalInboxReport::root),
    fields::field("state_exists", &StateAgentApprovalInboxReport::state_exists),
    fields::field("limit", &StateAgentApprovalInboxReport::limit),
    fields::field("pending_count", &StateAgentApprovalInboxReport::pending_count),
    fields::field("project_hydration_pending_count",
                  &StateAgentApprovalInboxReport::project_hydration_pending_count),
    fields::field("vault_pull_pending_count",
                  &StateAgentApprovalInboxReport::vault_pull_pending_count),
    fields::field("has_more", &StateAgentApprovalInboxReport::has_more),
    fields::field("next_actions", &StateAgentApprovalInboxReport::next_actions),
    fields::nested("approval_actions",
                   &StateAgentApprovalInboxReport::approval_actions,
                   k_agent_approval_action_fields),
    fields::field("project_hydration", &StateAgentApprovalInboxReport::project_hydration),
    fields::field("vault_pull", &StateAgentApprovalInboxReport::vault_pull),
    k_agent_inbox_flags};

// The two constants before the shared flags tell a reader that the request reports and approval
// actions were left out on purpose, so their absence is not taken for an empty inbox.
constexpr auto k_agent_approval_summary_report_fields =
    std::tuple{fields::field("root", &StateAgentApprovalSummaryReport::root),
               fields::field("state_exists", &StateAgentApprovalSummaryReport::state_exists),
               fields::field("limit", &StateAgentApprovalSummaryReport::limit),
               fields::field("pending_count", &StateAgentApprovalSummaryReport::pending_count),
               fields::field("project_hydration_pending_count",
                             &StateAgentApprovalSummaryReport::project_hydration_pending_count),
               fields::field("vault_pull_pending_count",
                             &StateAgentApprovalSummaryReport::vault_pull_pending_count),
               fields::field("has_more", &StateAgentApprovalSummaryReport::has_more),
               fields::field("latest_project_hydration_request_id",
                             &StateAgentApprovalSummaryReport::latest_project_hydration_request_id),
               fields::field("latest_vault_pull_request_id",
                             &StateAgentApprovalSummaryReport::latest_vault_pull_request_id),
               fields::field("next_actions", &StateAgentApprovalSummaryReport::next_actions),
               fields::constant("nested_request_reports_returned", false),
               fields::constant("approval_actions_returned", false),
               k_agent_inbox_flags};

} // namespace

// The one quoting rule for roots placed in the commands built here, shared by the inbox actions
// and the summary's next action.
std::string quote_agent_action_arg(std::string_view text) {
    return text::quote_command_arg(text);
}

// Builds the same three operations in a fixed order: approve, deny, fulfill. The request's status
// is not looked at, so fulfill is listed even while the request is still undecided. `quoted_root`
// must already be quoted, because it is pasted into the command as it stands.
std::vector<StateAgentApprovalOperation> agent_approval_operations(std::string_view quoted_root,
                                                                   std::string_view request_type,
                                                                   std::int64_t event_id,
                                                                   bool fulfill_through_mcp) {
    const auto id = std::to_string(event_id);
    // `code` drives the CLI subcommand, the daemon route and whether a reason is accepted, so a
    // new code needs each of those choices checked. It is copied into the operation, not moved,
    // because the lines below still read it.
    const auto make = [&](std::string code, std::string label, std::string_view tool) {
        StateAgentApprovalOperation op;
        op.code = code;
        op.request_type = std::string(request_type);
        op.label = std::move(label);
        op.event_id_argument = event_id;
        // Uses the generic agent command whatever the request type: approve for event 12 under
        // root /w gives "zorvel agent approve 12 --root /w".
        op.cli_command = with_id_and_root("zorvel agent " + code, event_id, quoted_root);
        // Approve and deny share the decision route and are told apart by the code passed along
        // with the id; fulfill has a route of its own.
        op.daemon_path =
            daemon::route_path(code == "fulfill" ? daemon::routes::k_agent_approval_fulfill.path
                                                 : daemon::routes::k_agent_approval_decision.path,
                               id,
                               code);
        // An empty tool name means no MCP tool. Storing the empty string instead would make the
        // JSON report the operation as available over MCP.
        if (!tool.empty())
            op.mcp_tool = std::string(tool);
        // A reason goes with a decision, so approve and deny take one and fulfill does not.
        op.reason_argument_supported = code != "fulfill";
        return op;
    };
    std::vector<StateAgentApprovalOperation> out;
    out.push_back(make("approve", "Approve", "approve_agent_request"));
    out.push_back(make("deny", "Deny", "deny_agent_request"));
    // Without MCP fulfilment the tool name is empty, which leaves `mcp_tool` unset; the reason
    // added next explains that gap to the reader.
    auto fulfill = make("fulfill", "Fulfill", fulfill_through_mcp ? "fulfill_agent_request" : "");
    if (!fulfill_through_mcp)
        fulfill.mcp_unavailable_reason =
            "vault pull fulfillment requires trusted local cloud vault credentials";
    // Depends on the request type, not on `fulfill_through_mcp`, so callers must keep the two
    // arguments consistent: vault pulls are passed with false and hydrations with true.
    fulfill.requires_cloud_vault_credentials = request_type == "vault_pull";
    out.push_back(std::move(fulfill));
    return out;
}

// Lists all hydration actions first, then all vault pull actions, each group in the order it was
// given. The two are not merged by id, so the result as a whole is not sorted by event.
std::vector<StateAgentApprovalAction>
agent_approval_actions(std::string_view root,
                       const std::vector<StateProjectHydrationRequestEvent>& hydrations,
                       const std::vector<StateCloudVaultPullRequestEvent>& vault_pulls) {
    // Quoted once for both loops. `agent_approval_operations` takes this quoted form too and must
    // not be handed the raw root.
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
        // These commands are specific to the request type, while the operations below carry the
        // generic `zorvel agent` commands for the same event id. A change to one family does not
        // reach the other.
        action.approve_command =
            with_id_and_root("zorvel project approve-hydration", request.id, quoted);
        action.deny_command = with_id_and_root("zorvel project deny-hydration", request.id, quoted);
        action.fulfill_command =
            with_id_and_root("zorvel project fulfill-hydration", request.id, quoted);
        action.operations =
            agent_approval_operations(quoted, "project_hydration", request.id, true);
        out.push_back(std::move(action));
    }
    // Vault pulls name a key where hydrations name a remote, so `remote` stays unset on these
    // actions.
    for (const auto& request : vault_pulls) {
        StateAgentApprovalAction action;
        action.code = "decide_vault_pull";
        action.request_type = "vault_pull";
        action.event_id = request.id;
        action.project = request.project;
        action.key = request.key;
        action.status = request.status;
        // A missing project or key gets a placeholder so the sentence still reads: request 9
        // without either becomes "review vault pull request #9 for unknown project unknown key and
        // choose approve or deny".
        action.action = "review vault pull request #" + std::to_string(request.id) + " for "
                        + request.project.value_or("unknown project") + " "
                        + request.key.value_or("unknown key") + " and choose approve or deny";
        action.approve_command = with_id_and_root("zorvel vault approve-pull", request.id, quoted);
        action.deny_command = with_id_and_root("zorvel vault deny-pull", request.id, quoted);
        action.fulfill_command = with_id_and_root("zorvel vault fulfill-pull", request.id, quoted);
        // False withholds the MCP tool from fulfill alone; approve and deny keep theirs.
        action.operations = agent_approval_operations(quoted, "vault_pull", request.id, false);
        out.push_back(std::move(action));
    }
    return out;
}

// Gives one line for the decision and, when a fulfil command exists, a second for the step after
// approval. Two actions that both have one therefore produce four lines, with each pair kept
// together.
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

// `state` may be null, which is how the overload below reports that no state was opened; it is
// handed on to both queries unchanged. A failure in either query is returned as the error, not as
// a partly filled inbox.
Result<StateAgentApprovalInboxReport> agent_approval_inbox(state::LocalState* state,
                                                           const std::filesystem::path& root,
                                                           std::uint64_t limit) {
    StateAgentApprovalInboxReport report;
    // A limit of 0 becomes 1 and one above the maximum becomes the maximum. The report keeps the
    // adjusted value, so callers see the limit that was applied. It is passed to each query
    // separately rather than shared between the two lists.
    report.limit = std::clamp<std::uint64_t>(limit, 1, k_max_request_inbox_limit);
    const std::optional<std::string> pending = "pending";
    ZORVEL_TRY_ASSIGN(
        report.project_hydration,
        project_hydration_request_events(
            state, root, std::nullopt, pending, std::nullopt, std::nullopt, report.limit));
    ZORVEL_TRY_ASSIGN(
        report.vault_pull,
        cloud_vault_pull_request_events(
            state, root, std::nullopt, pending, std::nullopt, std::nullopt, report.limit));
    // Must be set before the actions are built, since their commands take the root from this
    // field.
    report.root = text::lossy_utf8(root.string());
    report.state_exists = report.project_hydration.state_exists || report.vault_pull.state_exists;
    report.has_more = report.project_hydration.has_more || report.vault_pull.has_more;
    // The counts come from the reports' own `request_count`, not from the length of the action
    // list. With 3 hydrations and 2 vault pulls counted, `pending_count` is 5.
    report.project_hydration_pending_count = report.project_hydration.request_count;
    report.vault_pull_pending_count = report.vault_pull.request_count;
    report.pending_count = report.project_hydration_pending_count + report.vault_pull_pending_count;
    report.approval_actions = agent_approval_actions(
        report.root, report.project_hydration.requests, report.vault_pull.requests);
    report.next_actions = agent_approval_next_actions(report.approval_actions);
    return report;
}

Result<StateAgentApprovalInboxReport> agent_approval_inbox(const std::filesystem::path& root,
                                                           std::uint64_t limit) {
    // `opened` owns the state and outlives the call that borrows its address. When there is no
    // state to open it is empty and a null pointer is passed instead.
    ZORVEL_TRY_ASSIGN(auto opened, state::LocalState::open_read_only(root));
    return agent_approval_inbox(opened ? &*opened : nullptr, root, limit);
}

Result<StateAgentApprovalSummaryReport> agent_approval_summary(const std::filesystem::path& root,
                                                               std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto opened, state::LocalState::open_read_only(root));
    return agent_approval_summary(opened ? &*opened : nullptr, root, limit);
}

// Builds the complete inbox first, so its numbers match what the inbox reports for the same state
// and limit, and it costs as much to compute. The request lists and actions are then dropped with
// the local inbox.
Result<StateAgentApprovalSummaryReport> agent_approval_summary(state::LocalState* state,
                                                               const std::filesystem::path& root,
                                                               std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto inbox, agent_approval_inbox(state, root, limit));
    StateAgentApprovalSummaryReport out;
    out.root = inbox.root;
    out.state_exists = inbox.state_exists;
    out.limit = inbox.limit;
    out.pending_count = inbox.pending_count;
    out.project_hydration_pending_count = inbox.project_hydration_pending_count;
    out.vault_pull_pending_count = inbox.vault_pull_pending_count;
    out.has_more = inbox.has_more;
    // The greatest ids are taken from the requests the inbox lists, and stay unset for a type that
    // has none.
    out.latest_project_hydration_request_id = greatest_id(inbox.project_hydration.requests);
    out.latest_vault_pull_request_id = greatest_id(inbox.vault_pull.requests);
    // With nothing pending the list stays empty. Otherwise it holds one command that opens the
    // full inbox; `out.root` is unquoted text, so it is quoted here, and a root of /w gives
    // "zorvel agent inbox /w --json".
    if (out.pending_count > 0)
        out.next_actions.push_back("zorvel agent inbox " + quote_agent_action_arg(out.root)
                                   + " --json");
    return out;
}

// The four writers below differ only in their field table, so a key is added or removed there and
// not here.
json::OrderedJson to_json(const StateAgentApprovalOperation& operation) {
    return fields::write(operation, k_agent_approval_operation_fields);
}

json::OrderedJson to_json(const StateAgentApprovalAction& action) {
    return fields::write(action, k_agent_approval_action_fields);
}

json::OrderedJson to_json(const StateAgentApprovalInboxReport& report) {
    return fields::write(report, k_agent_approval_inbox_report_fields);
}

json::OrderedJson to_json(const StateAgentApprovalSummaryReport& report) {
    return fields::write(report, k_agent_approval_summary_report_fields);
}

} // namespace zorvel::activity
