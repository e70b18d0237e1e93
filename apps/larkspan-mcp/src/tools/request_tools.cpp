// Agent requests and what waits on a person: project hydration requests (filing, the
// inbox, decisions, fulfilment), the vault-pull inbox, the agent approval inbox and the
// daemon job and git prefetch summaries. The access gate has already kept read-only callers away
// from every tool here that writes.
#include "request_recording.hpp"
#include "resources.hpp"

#include <zorvel/activity/agent_inbox.hpp>
#include <zorvel/activity/daemon_job_summary.hpp>
#include <zorvel/activity/git_prefetch.hpp>
#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/workspace/hydration_requests.hpp>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
namespace activity = zorvel::activity;
namespace workspace = zorvel::workspace;
namespace fields = zorvel::fields;

// Used by the hydration, vault-pull and agent inbox lists when the caller gives no limit.
constexpr std::uint64_t k_request_limit = 20;
// The fallback for the two summary tools, and the fixed limit of the agent summary resource.
constexpr std::uint64_t k_default_summary_limit = 500;

using state_access::failed;

// The surface recorded with a request names the server's access mode.
std::string_view request_surface_label(McpAccessMode mode) {
    // Full access leaves the switch and shares the plain "mcp" label below with any value outside
    // the named cases. There is no default branch, so a compiler can warn when a new mode is added
    // without a label.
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

// A hydration request, decision or fulfilment as answered.
template <class Report>
struct HydrationRequestAnswer {
    // Depends on the caller: the filed request, the decision on it, or its fulfilment. The answer
    // puts each under the same "repo" key.
    Report repo{};
    // True just in the answer to a fulfilment; filing, approving and denying pass false.
    bool hydration_performed = false;
};

// A template because the member pointers belong to one HydrationRequestAnswer type; each kind of
// report gets its own table with the same keys.
template <class Report>
constexpr auto k_hydration_request_answer_fields = std::tuple{
    fields::field("repo", &HydrationRequestAnswer<Report>::repo),
    fields::field("hydration_performed", &HydrationRequestAnswer<Report>::hydration_performed),
    fields::nothing_returned()};

// Takes the report by value and moves it into the answer, so callers hand over theirs and must not
// use it afterwards.
template <class Report>
ToolOutcome repo_answer(Report repo, bool hydration_performed) {
    return response::structured_with_error(
        fields::write(HydrationRequestAnswer<Report>{std::move(repo), hydration_performed},
                      k_hydration_request_answer_fields<Report>),
        false);
}

ToolOutcome
request_project_hydration(const McpServer& server, Context& context, const Json& arguments) {
    // Checked before anything else, so a call without a path neither builds a report nor records
    // an event.
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    // The report comes before the event because the event's subject and detail are made from it.
    // If it fails, this function returns with nothing recorded.
    auto report =
        workspace::project_hydration_request_report(server.root(),
                                                    *path,
                                                    args::string(arguments, "requested_by"),
                                                    args::string(arguments, "session"),
                                                    args::string(arguments, "reason"));
    if (!report)
        return failed(report);
    // The subject is the path as the report gives it, not the caller's raw argument. The detail is
    // built before the row exists, so it can't contain the event's id.
    const auto id = record_request(context,
                                   "project_hydration_requested",
                                   report->path,
                                   workspace::project_hydration_request_audit_detail(
                                       request_surface_label(server.mode()), *report));
    // A proposal whose event couldn't be recorded is answered as an error, so a caller does not
    // see a filed request that has no row behind it.
    if (!id)
        return std::unexpected(id.error());
    // The id is known only once the row is written. It is the number the approve, deny and fulfil
    // tools take as `event_id`, so it has to be set before the report is moved into the answer.
    report->event_id = *id;
    // False because this step just files the request; bringing the project in is reported by
    // fulfill_project_hydration.
    return repo_answer(std::move(*report), false);
}

ToolOutcome
list_project_hydration_requests(const McpServer&, Context& context, const Json& arguments) {
    // The filters and the two id bounds are handed on as optionals, so a missing argument reaches
    // the query as absent and not as an empty string or a zero.
    auto report = activity::project_hydration_request_events(
        context,
        args::string(arguments, "project"),
        args::string(arguments, "status"),
        args::integer(arguments, "before_id"),
        args::integer(arguments, "after_id"),
        args::count(arguments, "limit").value_or(k_request_limit));
    // A failed read becomes a tool error and not an empty list, so a caller can tell that nothing
    // is waiting from not knowing.
    if (!report)
        return failed(report);
    return response::structured_with_error(activity::to_json(*report), false);
}

ToolOutcome list_vault_pull_requests(const McpServer&, Context& context, const Json& arguments) {
    // Takes the same arguments with the same fallback limit as the hydration list, so a client can
    // page through both in one way; a change to one should be made to the other.
    auto report = activity::cloud_vault_pull_request_events(
        context,
        args::string(arguments, "project"),
        args::string(arguments, "status"),
        args::integer(arguments, "before_id"),
        args::integer(arguments, "after_id"),
        args::count(arguments, "limit").value_or(k_request_limit));
    if (!report)
        return failed(report);
    return response::structured_with_error(activity::to_json(*report), false);
}

ToolOutcome get_agent_inbox(const McpServer&, Context& context, const Json& arguments) {
    // Has no filters or id bounds, unlike the two request lists: the limit is the one thing a
    // caller can set.
    auto report = activity::agent_approval_inbox(
        context, args::count(arguments, "limit").value_or(k_request_limit));
    if (!report)
        return failed(report);
    return response::structured_with_error(activity::to_json(*report), false);
}

ToolOutcome get_agent_summary(const McpServer&, Context& context, const Json& arguments) {
    // Falls back to 500 where the inbox falls back to 20, so without a limit the summary draws on
    // more than the inbox shows.
    auto report = activity::agent_approval_summary(
        context, args::count(arguments, "limit").value_or(k_default_summary_limit));
    if (!report)
        return failed(report);
    return response::structured_with_error(activity::to_json(*report), false);
}

ToolOutcome get_daemon_jobs_summary(const McpServer&, Context& context, const Json& arguments) {
    // Shares the summary fallback with the agent summary, so changing that constant changes both
    // tools and the resource.
    auto report = activity::daemon_jobs_summary(
        context, args::count(arguments, "limit").value_or(k_default_summary_limit));
    if (!report)
        return failed(report);
    return response::structured_with_error(activity::to_json(*report), false);
}

ToolOutcome get_git_prefetch_status(const McpServer&, Context& context, const Json&) {
    // Ignores its arguments, so whatever a client sends can't change the answer.
    auto report = activity::git_prefetch_activity_status(context);
    if (!report)
        return failed(report);
    return response::structured_with_error(activity::to_json(*report), false);
}

// The one body behind both decision tools. The last parameter is set at registration and not read
// from the arguments, so a caller chooses the decision by the tool it calls.
ToolOutcome
decide_project_hydration(const McpServer&, Context& context, const Json& arguments, bool approve) {
    // The id has no default: without it the call ends before any request is touched.
    const auto id = args::required_integer(arguments, "event_id");
    if (!id)
        return std::unexpected(id.error());
    // The surface is the fixed text "mcp" here, while filing a request uses the label of the
    // server's access mode.
    auto report = activity::decide_project_hydration_request(
        context,
        *id,
        approve ? workspace::ProjectHydrationDecision::approved
                : workspace::ProjectHydrationDecision::denied,
        args::string(arguments, "reason"),
        "mcp");
    if (!report)
        return failed(report);
    // False even for an approval: deciding a request does not perform it, and fulfilment is a call
    // of its own.
    return repo_answer(std::move(*report), false);
}

ToolOutcome fulfill_project_hydration(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::required_integer(arguments, "event_id");
    if (!id)
        return std::unexpected(id.error());
    // Needs the event id alone. Whether the request may be fulfilled is left to the activity
    // library, whose refusal comes back as the error below.
    auto report = activity::fulfill_project_hydration_request(context, *id, "mcp");
    if (!report)
        return failed(report);
    // The flag is true for any report that comes back without an error, since failures have
    // returned above.
    return repo_answer(std::move(*report), true);
}

} // namespace

// The agent-summary resource: the summary with its widest limit.
std::expected<Json, std::string> read_agent_summary(const McpServer&, Context& context) {
    // Gives the same limit as the get_agent_summary tool does when called without one, so both ask
    // for the same summary.
    auto report = activity::agent_approval_summary(context, k_default_summary_limit);
    // Resource errors are plain text, so just the message is kept here, where the tools pass the
    // failure on whole.
    if (!report)
        return std::unexpected(report.error().message());
    return activity::to_json(*report);
}

void register_request_tools(ToolTable& table) {
    table.add("request_project_hydration", request_project_hydration);
    table.add("list_project_hydration_requests", list_project_hydration_requests);
    // The handler has one parameter more than the table's entries take, so a small lambda fixes
    // the decision. Swapping true and false here would make the approve tool deny.
    table.add("approve_project_hydration",
              [](const McpServer& server, Context& context, const Json& arguments) {
                  return decide_project_hydration(server, context, arguments, true);
              });
    table.add("deny_project_hydration",
              [](const McpServer& server, Context& context, const Json& arguments) {
                  return decide_project_hydration(server, context, arguments, false);
              });
    table.add("fulfill_project_hydration", fulfill_project_hydration);
    table.add("list_vault_pull_requests", list_vault_pull_requests);
    table.add("get_agent_inbox", get_agent_inbox);
    table.add("get_agent_summary", get_agent_summary);
    table.add("get_daemon_jobs_summary", get_daemon_jobs_summary);
    table.add("get_git_prefetch_status", get_git_prefetch_status);
}

} // namespace larkspan::mcp
