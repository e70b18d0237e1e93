// The approval road: an agent's vault-pull request, the decisions a person takes on it
// and on hydration requests (by event id), fulfilment of a hydration request, the
// readiness-gated worktree session and the workspace doctor. Vault pulls are never carried
// out here, and no answer carries a vault value, ciphertext or file contents.
#include "request_recording.hpp"

#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/doctor/workspace_doctor.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/readiness/approval_decisions.hpp>
#include <zorvel/readiness/worktree_session.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/vault/pull_requests.hpp>
#include <zorvel/workspace/hydration_requests.hpp>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace activity = zorvel::activity;
namespace readiness = zorvel::readiness;
namespace vault = zorvel::vault;
namespace fields = zorvel::fields;

// Handles approval requests from filing to decision and fulfilment, and also creates worktree
// sessions and reports on the workspace. Each handler reads its arguments, calls a library
// function that returns a report or an error, and writes the report as structured JSON. Decisions
// and fulfilment find their request by event id, the number request_vault_pull hands out for vault
// pulls. Context carries the database access that reading, deciding and recording share, while the
// server supplies the root and the access mode.
constexpr std::string_view k_agent_actor = "mcp_agent";

using state_access::failed;

// Full mode leaves the switch and shares the final return, which also covers a value outside the
// enumerators. Leaving out a default case lets compilers warn when a new mode is added without a
// label.
std::string_view surface_label(McpAccessMode mode) {
    switch (mode) {
    case McpAccessMode::full:
        break;
    case McpAccessMode::read_only:
        return "mcp-read-only";
    case McpAccessMode::cloud_agent:
        return "mcp-cloud-agent";
    }
    return "mcp";
}

// A vault-pull request or decision as answered: the report, and never the pull itself.
template <class Report>
struct VaultPullAnswer {
    Report report{};
};

// One table per report type, so a filed request and a decision on it are answered in the same
// shape. The false fields are constants and do not depend on what the report holds.
template <class Report>
constexpr auto k_vault_pull_answer_fields =
    std::tuple{fields::field("report", &VaultPullAnswer<Report>::report),
               fields::constant("pull_performed", false),
               fields::constant("ciphertext_returned", false),
               fields::constant("ciphertext_hex_returned", false),
               fields::nothing_returned()};

// Takes the report by value and moves it into the wrapper. Callers move theirs in, so they must
// finish with it first, as request_vault_pull does by setting the event id beforehand.
template <class Report>
OrderedJson vault_answer(Report report) {
    return fields::write(VaultPullAnswer<Report>{std::move(report)},
                         k_vault_pull_answer_fields<Report>);
}

// A hydration request fulfilled through the agent alias: the shape of the agent approval
// reports, the vault side null.
struct AgentHydrationFulfilled {
    zorvel::workspace::ProjectHydrationFulfillmentReport project_hydration{};
};

using Fulfillment = zorvel::workspace::ProjectHydrationFulfillmentReport;

// One stored report feeds four entries: its two event ids and its path are lifted to the top
// level, and the whole report is repeated under `project_hydration`. Names are kept in
// alphabetical order. `status` and `hydration_performed` are constants that claim success, so this
// table may only be written after the fulfilment call has returned a report.
constexpr auto k_agent_hydration_fulfilled_fields = std::tuple{
    fields::constant("ciphertext_hex_returned", false),
    fields::constant("ciphertext_returned", false),
    fields::constant("file_contents_returned", false),
    fields::field("fulfilled_event_id",
                  &AgentHydrationFulfilled::project_hydration,
                  &Fulfillment::fulfilled_event_id),
    fields::constant("hydration_performed", true),
    fields::constant("key", nullptr),
    fields::field("project", &AgentHydrationFulfilled::project_hydration, &Fulfillment::path),
    fields::field("project_hydration", &AgentHydrationFulfilled::project_hydration),
    fields::constant("project_path_returned", true),
    fields::constant("pull_performed", false),
    fields::constant("remote_returned", false),
    fields::field("request_event_id",
                  &AgentHydrationFulfilled::project_hydration,
                  &Fulfillment::request_event_id),
    fields::constant("request_type", "project_hydration"),
    fields::constant("secret_values_returned", false),
    fields::constant("secret_values_written", false),
    fields::constant("status", "fulfilled"),
    fields::constant("target_returned", false),
    fields::constant("vault_pull", nullptr)};

// Builds the request report, records it as an event and answers with the event's id. Nothing is
// pulled; the id is what the approve and deny tools later take as `event_id`.
ToolOutcome request_vault_pull(const McpServer& server, Context& context, const Json& arguments) {
    const auto project = args::required_string(arguments, "project");
    if (!project)
        return std::unexpected(project.error());
    const auto key = args::required_string(arguments, "key");
    if (!key)
        return std::unexpected(key.error());
    // The last three arguments are optional and are passed on as read, with no default filled in
    // here.
    auto report = vault::cloud_vault_pull_request_report(server.root(),
                                                         *project,
                                                         *key,
                                                         args::string(arguments, "requested_by"),
                                                         args::string(arguments, "session"),
                                                         args::string(arguments, "reason"));
    if (!report)
        return failed(report);
    // The id exists only once the event is recorded, so the audit detail is built from the report
    // before its event_id is set. If recording fails, the client gets the error and no report,
    // since a request without an id could not be decided later.
    const auto id = record_request(
        context,
        "cloud_vault_pull_requested",
        report->project,
        vault::cloud_vault_pull_request_audit_detail(surface_label(server.mode()), *report));
    if (!id)
        return std::unexpected(id.error());
    report->event_id = *id;
    return response::structured_with_error(vault_answer(std::move(*report)), false);
}

// Shared by the approve and deny tools. The registered tool name fixes the approve parameter, so
// it is not read from the arguments; the reason is optional for either decision.
ToolOutcome
decide_vault_pull(const McpServer&, Context& context, const Json& arguments, bool approve) {
    const auto id = args::required_integer(arguments, "event_id");
    if (!id)
        return std::unexpected(id.error());
    auto report = activity::decide_cloud_vault_pull_request(
        context,
        *id,
        approve ? vault::CloudVaultPullDecision::approved : vault::CloudVaultPullDecision::denied,
        args::string(arguments, "reason"),
        "mcp");
    if (!report)
        return failed(report);
    return response::structured_with_error(vault_answer(std::move(*report)), false);
}

// Follows the same path as decide_vault_pull but goes through the readiness library and passes the
// agent actor instead of "mcp". The answer is that library's own JSON, not the vault pull table.
ToolOutcome
decide_agent_request(const McpServer&, Context& context, const Json& arguments, bool approve) {
    const auto id = args::required_integer(arguments, "event_id");
    if (!id)
        return std::unexpected(id.error());
    auto report =
        readiness::decide_agent_approval_request(context,
                                                 *id,
                                                 approve ? readiness::AgentApprovalDecision::approve
                                                         : readiness::AgentApprovalDecision::deny,
                                                 args::string(arguments, "reason"),
                                                 k_agent_actor);
    if (!report)
        return failed(report);
    return response::structured_with_error(readiness::to_json(*report), false);
}

// Fulfils hydration requests only. The id is first looked up as a project hydration request, then
// as a vault pull request, and the second lookup serves just to choose between a refusal and "not
// found".
ToolOutcome fulfill_agent_request(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::required_integer(arguments, "event_id");
    if (!id)
        return std::unexpected(id.error());
    // The request is read through the handle its fulfilment is written with.
    if (context.may_write())
        (void)context.existing_state_for_write();
    // The result of the write open above is discarded, so this open is the one whose failure is
    // reported.
    const auto read = state_access::open_state_for_read(context);
    if (!read)
        return std::unexpected(read.error());
    // Without a database no request can exist, so the answer is worded like that for an unknown
    // id: for id 7, "agent approval request event #7 was not found".
    if (!read->has_value())
        return std::unexpected("agent approval request event #" + std::to_string(*id)
                               + " was not found");
    const auto hydration = zorvel::activity::project_hydration_request_event(**read, *id);
    if (!hydration)
        return failed(hydration);
    // The lookup's own failure was handled above; this tests whether the event is a hydration
    // request at all.
    if (*hydration) {
        auto report =
            zorvel::activity::fulfill_project_hydration_request(context, *id, k_agent_actor);
        if (!report)
            return failed(report);
        return response::structured_with_error(
            fields::write(AgentHydrationFulfilled{std::move(*report)},
                          k_agent_hydration_fulfilled_fields),
            false);
    }
    const auto pull = zorvel::activity::cloud_vault_pull_request_event(**read, *id);
    if (!pull)
        return failed(pull);
    // The request exists but is of the kind that is not carried out here, so the message names
    // where it can be done instead of claiming the id is unknown.
    if (*pull)
        return std::unexpected("agent approval fulfillment for vault pull request #"
                               + std::to_string(*id)
                               + " requires a trusted local CLI or desktop daemon vault pull; MCP "
                                 "does not carry cloud vault credentials or vault passphrases");
    return std::unexpected("agent approval request event #" + std::to_string(*id)
                           + " was not found");
}

// Checks all arguments, resolves the project and the optional target, then asks the readiness
// library for a session report. By default this is a dry run; changing anything takes `execute:
// true`.
ToolOutcome create_worktree(const McpServer& server, Context& context, const Json& arguments) {
    const auto project_arg = args::required_string(arguments, "project");
    if (!project_arg)
        return std::unexpected(project_arg.error());
    const auto task = args::required_string(arguments, "task");
    if (!task)
        return std::unexpected(task.error());
    readiness::WorktreeSessionOptions options;
    // The one flag here that is on when absent; `execute`, `verify_setup` and `require_ready` are
    // off.
    options.fresh = args::flag(arguments, "fresh").value_or(true);
    const bool execute = args::flag(arguments, "execute").value_or(false);
    // The default mirrors `execute`. With neither flag given, execute is false and dry_run true, a
    // plain preview; with `execute: true` alone, dry_run becomes false and the session is really
    // created.
    options.dry_run = args::flag(arguments, "dry_run").value_or(!execute);
    options.verify_setup = args::flag(arguments, "verify_setup").value_or(false);
    options.require_ready = args::flag(arguments, "require_ready").value_or(false);
    // `unique` is accepted but sets nothing, so it stands for whatever the options start with. Any
    // other word is refused rather than treated as the default.
    if (const auto policy = args::string(arguments, "branch_policy")) {
        if (*policy == "fail")
            options.branch_policy = zorvel::git::WorktreeBranchPolicy::fail;
        else if (*policy != "unique")
            return std::unexpected("unsupported branch_policy " + args::quoted_outside(*policy)
                                   + "; expected `unique` or `fail`");
    }
    // This and the next check leave only pairs in which dry_run is the opposite of execute. That
    // is why execute itself is not passed on: options.dry_run carries the whole choice. A lone
    // `dry_run: false` is refused too, so dropping the preview always needs the explicit flag.
    if (execute && options.dry_run)
        return std::unexpected(std::string("`execute=true` and `dry_run=true` cannot be combined"));
    if (!execute && !options.dry_run)
        return std::unexpected(std::string("`dry_run=false` requires `execute=true`"));
    options.base = args::string(arguments, "base");
    const auto root = zorvel::paths::canonical_root(server.root());
    if (!root)
        return std::unexpected(ToolFailure(root.error(), ToolFailure::Wording::text));
    const auto project = zorvel::paths::project_directory_path(*root, *project_arg);
    if (!project)
        return failed(project);
    // Without a target, options.target stays unset and the choice of folder is left to the session
    // code.
    if (const auto target = args::string(arguments, "target")) {
        // No link anywhere on the way to a folder we create; `.zorvel/` and `.git` are left
        // to the worktree planner, which refuses them in its own words.
        auto planned = args::workspace_path(*root, *target, zorvel::paths::PathUse::record);
        if (!planned)
            return std::unexpected(std::move(planned.error()));
        // The target is checked against the canonical root, but a relative one is then joined to
        // the root as configured. For example, `trees/a` becomes the raw root plus the planned
        // relative path, while an absolute target keeps the planned absolute path. When the root
        // is reached through a link, the two roots can differ.
        options.target = std::filesystem::path(*target).is_absolute()
                             ? planned->absolute
                             : zorvel::paths::raw_workspace_root(server.root()) / planned->relative;
    }
    auto report =
        readiness::create_worktree_session_report_with_options(
            context, *root, *project, *task, options);
    if (!report)
        return failed(report);
    // Only a blocked execution is recorded here, and only in full mode. A session that was not
    // blocked gets no event from this function.
    if (report->execution_blocked && server.mode() == McpAccessMode::full) {
        auto state = state_access::open_state_for_write(context);
        if (!state)
            return std::unexpected(std::move(state.error()));
        const auto recorded = state->get().record_event(
            "worktree_session_blocked",
            report->plan.target,
            readiness::worktree_session_create_audit_detail("mcp", *report));
        if (!recorded)
            return failed(recorded);
    }
    // A blocked execution is flagged as an error yet still carries the full report, so the client
    // can read from it what was planned.
    return response::structured_with_error(readiness::to_json(*report), report->execution_blocked);
}

// Paths are rewritten in the JSON and not in the report, so the rewrite has to sit between to_json
// and the answer.
ToolOutcome get_workspace_doctor(const McpServer& server, Context& context, const Json& arguments) {
    const bool fetch = args::flag(arguments, "fetch").value_or(false);
    auto report = zorvel::doctor::workspace_doctor(context, fetch);
    if (!report)
        return failed(report);
    auto shown = zorvel::doctor::to_json(*report);
    response::rows_relative_to_root(shown, server.root());
    return response::structured(shown);
}

} // namespace

// The table takes handlers with three parameters, and the two decide functions have a fourth. The
// lambdas close that gap by binding true for approve and false for deny, so each pair of tools
// runs the same code.
void register_approval_tools(ToolTable& table) {
    table.add("request_vault_pull", request_vault_pull);
    table.add("approve_vault_pull",
              [](const McpServer& server, Context& context, const Json& arguments) {
                  return decide_vault_pull(server, context, arguments, true);
              });
    table.add("deny_vault_pull",
              [](const McpServer& server, Context& context, const Json& arguments) {
                  return decide_vault_pull(server, context, arguments, false);
              });
    table.add("approve_agent_request",
              [](const McpServer& server, Context& context, const Json& arguments) {
                  return decide_agent_request(server, context, arguments, true);
              });
    table.add("deny_agent_request",
              [](const McpServer& server, Context& context, const Json& arguments) {
                  return decide_agent_request(server, context, arguments, false);
              });
    table.add("fulfill_agent_request", fulfill_agent_request);
    table.add("create_worktree", create_worktree);
    table.add("get_workspace_doctor", get_workspace_doctor);
}

} // namespace larkspan::mcp
