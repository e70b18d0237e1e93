// The daemon's provider hydration jobs and remote-command execution jobs: list, read,
// retry or cancel, and queue an execution. Every job row comes back rebuilt.
#include "daemon_jobs.hpp"
#include "daemon_reply_detail.hpp"

#include <zorvel/daemon/reply_members.hpp>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

namespace {

using zorvel::json::Json;
using namespace daemon;

// Runs the daemon's job routes for two job families and rebuilds its replies before they are
// answered. Each handler checks the credential arguments first, then its own arguments, and only
// then sends anything through request. The reply goes to a builder that gets the family or belongs
// to one, and most handlers end in finish, which adds the authentication note. Both families share
// the same list and status routes, so retry and cancel first read the job and compare its kind. A
// missing or zero job id is turned away before the daemon is contacted.
Checked<std::uint64_t> positive_job_id(const Json& arguments) {
    const auto id = args::count(arguments, "job_id");
    if (!id || *id == 0)
        return std::unexpected(std::string("missing positive `job_id` argument"));
    return *id;
}

namespace routes = zorvel::daemon::routes;
using zorvel::daemon::route_path;

// Works in two steps: the call is prepared from the root, arguments, route and path, and is sent
// with the query only if that succeeded. The path comes separately from the route because most
// callers have filled an id into the route's pattern.
Checked<DaemonCallResult> request(const McpServer& server,
                                  const Json& arguments,
                                  const zorvel::daemon::Route& route,
                                  std::string path,
                                  const DaemonQuery& query,
                                  std::string_view label) {
    auto call = mcp_daemon_call(server.root(), arguments, route, std::move(path), label);
    if (!call)
        return std::unexpected(std::move(call.error()));
    return call_daemon_json(server.root(), *call, query, label);
}

// Common ending for handlers whose builder returns a report or an error. A builder's error is
// returned before the authentication note is added, so the note only ever lands on a valid report.
ToolOutcome finish(Checked<Json> report, const DaemonCallResult& reply) {
    if (!report)
        return std::unexpected(std::move(report.error()));
    note_daemon_auth(*report, reply);
    return response::structured_with_error(*report, false);
}

// A retry's answer: the source job, whether the daemon retried it, and the new job's row.
struct RetryAnswer {
    bool auth_used = false;
    std::uint64_t source_job_id = 0;
    // Stays false unless the daemon sent a boolean true.
    bool retried = false;
    JobRow job;
    std::uint64_t dropped = 0; // the reply's and the new row's
};

// The constant entries are false whatever the daemon replied; only the job row, the source id, the
// retried flag and the two helper groups depend on the answer.
constexpr auto k_retry_answer_fields =
    std::tuple{live_daemon_fields<RetryAnswer>(),
               zorvel::fields::field("source_job_id", &RetryAnswer::source_job_id),
               zorvel::fields::field("retried", &RetryAnswer::retried),
               zorvel::fields::field("job", &RetryAnswer::job),
               zorvel::fields::constant("job_results_returned", false),
               zorvel::fields::constant("job_errors_returned", false),
               zorvel::fields::constant("job_messages_returned", false),
               zorvel::fields::constant("repair_actions_returned", false),
               zorvel::fields::constant("replay_request_returned", false),
               daemon_token_not_returned(),
               zorvel::fields::nothing_returned(),
               undeclared_dropped_field<RetryAnswer>()};

// Views of string literals, which live as long as the program, so returning and copying them needs
// no ownership.
struct Labels {
    std::string_view list;
    std::string_view status;
};

// Every family other than provider hydration gets the remote-command labels, so a third family
// would need a branch of its own here.
constexpr Labels labels_of(JobFamily family) {
    return family == JobFamily::provider_hydration
               ? Labels{"provider hydration job list", "provider hydration job status"}
               : Labels{"remote-command job list", "remote-command job status"};
}

// The request has an empty query, so the daemon is not told the limit or the family. Both go to
// job_list_result along with the reply, and it is applied on this side.
ToolOutcome list_jobs(JobFamily family, const McpServer& server, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    const std::uint64_t limit = clamped_limit(arguments, "limit", 1, 50, 10);
    auto reply = request(server,
                         arguments,
                         routes::k_jobs,
                         std::string(routes::k_jobs.path),
                         {},
                         labels_of(family).list);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return finish(job_list_result(family, reply->value, limit, reply->auth_used), *reply);
}

// Reads one job by id on a route that serves both families. The family goes to job_result with the
// reply because the path alone does not say which kind was asked for.
ToolOutcome get_job(JobFamily family, const McpServer& server, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    auto id = positive_job_id(arguments);
    if (!id)
        return std::unexpected(std::move(id.error()));
    auto reply = request(server,
                         arguments,
                         routes::k_job,
                         route_path(routes::k_job.path, *id),
                         {},
                         labels_of(family).status);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return finish(job_result(family, reply->value, reply->auth_used), *reply);
}

// Reads the job first so a retry or cancel never reaches a job of another kind.
Checked<void> require_job_kind(JobFamily family,
                               const McpServer& server,
                               const Json& arguments,
                               std::uint64_t id) {
    // Uses the same status route as get_job, with the family's status label, so a failure here
    // reads as a failed status request and not as a failed retry or cancel.
    auto reply = request(server,
                         arguments,
                         routes::k_job,
                         route_path(routes::k_job.path, id),
                         {},
                         labels_of(family).status);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // A missing kind, a kind that is not a string and a different kind all get the same refusal.
    // The type test must come before get_ref, which may only be used for a string on a value that
    // holds one.
    const Json* kind = args::member(reply->value, "kind");
    if (kind == nullptr || !kind->is_string()
        || kind->get_ref<const std::string&>() != job_kind(family))
        return std::unexpected(unexpected_job_kind(family));
    return {};
}

// Order matters: credentials, id and confirmation are checked locally, then the job's kind is
// read, and only then is the retry sent. The reply is then verified piece by piece before an
// answer is built from it.
ToolOutcome retry_provider_hydration_job(const McpServer& server, Context&, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    constexpr std::string_view label = "provider hydration retry";
    auto id = positive_job_id(arguments);
    if (!id)
        return std::unexpected(std::move(id.error()));
    if (!confirmed(arguments))
        return std::unexpected(
            std::string("provider hydration job retry requires `confirmed: true`"));
    if (auto checked = require_job_kind(JobFamily::provider_hydration, server, arguments, *id);
        !checked)
        return std::unexpected(std::move(checked.error()));
    auto reply = request(server,
                         arguments,
                         routes::k_job_retry,
                         route_path(routes::k_job_retry.path, *id),
                         {},
                         "provider hydration job retry");
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // Works on a copy, so the reply itself is still whole when the authentication note is taken
    // from it at the end.
    Json value = reply->value;
    // The retry has already been sent by now, so this error and those below report an unusable
    // reply; they do not mean that no new job was started.
    if (!value.is_object())
        return std::unexpected(
            std::string("daemon provider hydration retry response was not an object"));
    const std::uint64_t dropped = retry_reply_dropped(value);
    // Each named flag is checked in the daemon's reply, and the first one that fails ends the call
    // before any part of the new job is rebuilt.
    for (const std::string_view flag :
         {"replay_request_returned", "file_contents_returned", "secret_values_returned"})
        if (auto checked = mcp_assert_false_flag(value, flag, label); !checked)
            return std::unexpected(std::move(checked.error()));
    auto source = mcp_u64_field(value, "source_job_id", label);
    if (!source)
        return std::unexpected(std::move(source.error()));
    // The reply must name the job that was asked for. If 12 was requested and the reply says 13,
    // the new job's row would be credited to the wrong source, so it is refused.
    if (*source != *id)
        return std::unexpected(refusal(label, "returned a mismatched source job id"));
    // The two members are treated differently: without a job there is nothing to answer, so that
    // is an error, while a missing or oddly typed `retried` just counts as false.
    const Json* retried = args::member(value, "retried");
    const Json* job = args::member(value, "job");
    if (job == nullptr)
        return std::unexpected(
            std::string("daemon provider hydration retry did not include a new job"));
    auto rebuilt = job_row(JobFamily::provider_hydration, *job, reply->auth_used);
    if (!rebuilt)
        return std::unexpected(std::move(rebuilt.error()));
    // Has to be read before the row is moved into the answer: initializers run in order, and the
    // job member comes ahead of the dropped one. The sum covers both levels, so 2 from the reply
    // and 1 from the row give 3.
    const std::uint64_t job_dropped = rebuilt->dropped;
    const RetryAnswer answer{.auth_used = reply->auth_used,
                             .source_job_id = *id,
                             .retried = retried != nullptr && retried->is_boolean()
                                        && retried->get<bool>(),
                             .job = std::move(*rebuilt),
                             .dropped = dropped + job_dropped};
    Json out = zorvel::fields::write<Json>(answer, k_retry_answer_fields);
    note_daemon_auth(out, *reply);
    return response::structured_with_error(out, false);
}

// Takes the same steps as the retry up to the request: credentials, id, confirmation, kind. The
// reply then goes to the builder that queueing also uses, so both tools answer in the same shape.
ToolOutcome
cancel_remote_command_execution_job(const McpServer& server, Context&, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    auto id = positive_job_id(arguments);
    if (!id)
        return std::unexpected(std::move(id.error()));
    if (!confirmed(arguments))
        return std::unexpected(
            std::string("remote-command job cancellation requires `confirmed: true`"));
    if (auto checked = require_job_kind(JobFamily::remote_command, server, arguments, *id);
        !checked)
        return std::unexpected(std::move(checked.error()));
    auto reply = request(server,
                         arguments,
                         routes::k_job_cancel,
                         route_path(routes::k_job_cancel.path, *id),
                         {},
                         "remote-command job cancel");
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return finish(mcp_remote_command_execution_job_result(reply->value, reply->auth_used), *reply);
}

// Starts a new job, so there is no job id to read and no kind to check. All arguments are
// validated while the query is put together, and the daemon is contacted only at the end.
ToolOutcome
queue_remote_command_execution(const McpServer& server, Context&, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    constexpr std::string_view label = "remote-command execution job";
    if (!confirmed(arguments))
        return std::unexpected(
            std::string("remote-command execution queueing requires `confirmed: true`"));
    auto endpoint = mcp_cloud_endpoint_argument(arguments);
    if (!endpoint)
        return std::unexpected(std::move(endpoint.error()));
    auto org = mcp_required_public_metadata(arguments, "org_id");
    if (!org)
        return std::unexpected(std::move(org.error()));
    auto command = mcp_required_public_metadata(arguments, "command_id");
    if (!command)
        return std::unexpected(std::move(command.error()));
    // The command id goes into the route's path and not into the query, so it has to pass this
    // stricter character check on top of the metadata check.
    if (!mcp_safe_identifier(*command))
        return std::unexpected(std::string("command_id contains unsupported characters"));
    DaemonQuery query;
    query.add("endpoint", *endpoint);
    query.add("org_id", *org);
    // A fixed value is enough, because an unconfirmed call has already returned above.
    query.add("confirmed", "true");
    // Here the limit is sent to the daemon as part of the query, unlike in list_jobs.
    query.add("limit", std::to_string(clamped_limit(arguments, "limit", 1, 500, 100)));
    if (auto checked = mcp_append_optional_pair(query, arguments, "workspace_id"); !checked)
        return std::unexpected(std::move(checked.error()));
    // `device_id` wins, and `target_device_id` is read only when the first is absent. Whichever is
    // used is sent under the name `device_id`; with neither, the query has no device at all.
    auto device = optional_string_argument(arguments, "device_id");
    if (!device)
        device = optional_string_argument(arguments, "target_device_id");
    if (device) {
        if (auto checked = mcp_validate_public_metadata(*device, "remote-command device id");
            !checked)
            return std::unexpected(std::move(checked.error()));
        query.add("device_id", *device);
    }
    if (auto checked = mcp_append_optional_pair(query, arguments, "token_env"); !checked)
        return std::unexpected(std::move(checked.error()));
    auto reply = request(server,
                         arguments,
                         routes::k_remote_command_execute_background,
                         route_path(routes::k_remote_command_execute_background.path, *command),
                         query,
                         label);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return finish(mcp_remote_command_execution_job_result(reply->value, reply->auth_used), *reply);
}

} // namespace

// The list and read tools exist once per family and are lambdas that bind the family and drop the
// unused context. Retry, queue and cancel each belong to one family, so their handlers are added
// directly.
void register_daemon_job_tools(ToolTable& table) {
    table.add("list_provider_hydration_jobs", [](const McpServer& s, Context&, const Json& a) {
        return list_jobs(JobFamily::provider_hydration, s, a);
    });
    table.add("get_provider_hydration_job", [](const McpServer& s, Context&, const Json& a) {
        return get_job(JobFamily::provider_hydration, s, a);
    });
    table.add("retry_provider_hydration_job", retry_provider_hydration_job);
    table.add("queue_remote_command_execution", queue_remote_command_execution);
    table.add("list_remote_command_execution_jobs",
              [](const McpServer& s, Context&, const Json& a) {
                  return list_jobs(JobFamily::remote_command, s, a);
              });
    table.add("get_remote_command_execution_job", [](const McpServer& s, Context&, const Json& a) {
        return get_job(JobFamily::remote_command, s, a);
    });
    table.add("cancel_remote_command_execution_job", cancel_remote_command_execution_job);
}

} // namespace larkspan::mcp
