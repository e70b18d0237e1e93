// The sync pipeline tools: readiness and conflicts, staging, parts, upload sessions and
// the local-directory runner. Every check, lease, backoff and event belongs to the core;
// the handlers read arguments, open the state and shape the answer.
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/sync/localfs_runner.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/readiness.hpp>
#include <zorvel/sync/staging.hpp>
#include <zorvel/sync/upload_sessions.hpp>

#include <algorithm>
#include <limits>
#include <tuple>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;
using zorvel::state::LocalState;
namespace sync = zorvel::sync;

// Number of rows asked for when the caller gives no limit.
constexpr std::uint64_t k_sync_limit = 20;
// Upper bound for a limit given by the caller; limit_of lowers larger values to it without an
// error.
constexpr std::uint64_t k_max_limit = 1000;
constexpr std::uint64_t k_mib = 1024 * 1024;
// In MiB, like the argument it replaces; part_size_of turns it into 8388608 bytes.
constexpr std::uint64_t k_default_part_size_mib = 8;
// Five minutes, used when a claim does not give lease_seconds.
constexpr std::int64_t k_sync_lease_seconds = 300;

using state_access::failed;

// Every answer is one core record (or list) under its name, and the two flags.
struct SyncAnswer {
    // Held as OrderedJson so the record keeps the key order its serializer gave it.
    OrderedJson payload;
};

// The key is chosen at run time, so one struct serves all the handlers: the same payload member is
// written as "report", "part", "session" or a list name. Failures never pass through here, which
// is why the error flag is always false.
ToolOutcome answer(std::string_view key, OrderedJson payload) {
    const auto list = std::tuple{zorvel::fields::field(key, &SyncAnswer::payload),
                                 zorvel::fields::nothing_returned()};
    return response::structured_with_error(
        zorvel::fields::write(SyncAnswer{.payload = std::move(payload)}, list), false);
}

// With no limit the result is 20, with 50 it is 50, and with 5000 it is 1000. The default is not
// itself passed through the cap, so it has to stay at or below k_max_limit.
std::uint64_t limit_of(const Json& arguments) {
    const auto limit = args::count(arguments, "limit");
    return limit ? std::min(*limit, k_max_limit) : k_sync_limit;
}

// Converts the MiB argument to bytes: 16 becomes 16777216, and an absent argument becomes 8388608.
// No lower bound is applied, so a zero is passed on as zero.
std::uint64_t part_size_of(const Json& arguments) {
    const auto mib = args::count(arguments, "part_size_mib").value_or(k_default_part_size_mib);
    // The largest count that fits is 17592186044415. One more, multiplied by 1048576, would be
    // exactly 2^64 and wrap to 0, so a huge request would turn into a zero part size; it is pinned
    // to the maximum instead.
    if (mib > std::numeric_limits<std::uint64_t>::max() / k_mib)
        return std::numeric_limits<std::uint64_t>::max();
    return mib * k_mib;
}

// Part numbers keep their full width: a number past 32 bits names no part.
std::expected<std::uint64_t, std::string> part_number_of(const Json& arguments) {
    // The error is plain text, which the handlers pass on as their own failure.
    const auto number = args::count(arguments, "part_number");
    if (!number)
        return std::unexpected(args::missing_argument("part_number"));
    return *number;
}

// The result points into the caller's string and owns nothing, so that string must outlive it; the
// handlers keep it in a named local until the core call has returned. An absent value stays absent
// and is not turned into an empty string.
std::optional<std::string_view> view(const std::optional<std::string>& value) {
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

// Operation 12 and part 3 give "staged object part `12:3` was not found".
std::string part_not_found(std::int64_t operation_id, std::uint64_t part_number) {
    return "staged object part `" + std::to_string(operation_id) + ":" + std::to_string(part_number)
           + "` was not found";
}

// Shared by two cases that look the same to the caller: there is no state to read, or the state
// has no such plan.
std::string plan_not_found(std::int64_t plan_id) {
    return "sync plan `" + std::to_string(plan_id) + "` was not found";
}

std::string session_not_found(std::int64_t session_id) {
    return "upload session `" + std::to_string(session_id) + "` was not found";
}

// --- Readiness, conflicts and staging ---

ToolOutcome get_sync_readiness(const McpServer&, Context& context, const Json& arguments) {
    // The argument is checked first, so a call without a usable plan_id fails before the state is
    // opened.
    const auto plan_id = args::required_integer(arguments, "plan_id");
    if (!plan_id)
        return std::unexpected(plan_id.error());
    // The result has two layers. A false state is a failure to open, while a false *state means
    // there is no state to read; the core gets **state once both have passed.
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    // Without a state there can be no plan, so the answer matches the one for an unknown plan id
    // below.
    if (!*state)
        return std::unexpected(plan_not_found(*plan_id));
    const auto report = sync::sync_readiness(**state, *plan_id);
    if (!report)
        return failed(report);
    // The report is layered too: the outer check catches a failed query, this one a query that
    // worked but found no plan. Dereferencing twice without it would read an empty value.
    if (!*report)
        return std::unexpected(plan_not_found(*plan_id));
    return answer("report", sync::to_json(**report));
}

// The plan_id is optional here and is passed on even when absent, so a call without it names no
// single plan. Resolved conflicts are asked for only when include_resolved is true.
ToolOutcome list_sync_conflicts(const McpServer&, Context& context, const Json& arguments) {
    const auto plan_id = args::integer(arguments, "plan_id");
    const bool include_resolved = args::flag(arguments, "include_resolved").value_or(false);
    const auto limit = limit_of(arguments);
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    // A missing state is an empty list and not an error, since a listing has no particular record
    // that could be missing.
    if (!*state)
        return answer("conflicts", OrderedJson::array());
    const auto conflicts = sync::list_sync_conflicts(**state, plan_id, include_resolved, limit);
    if (!conflicts)
        return failed(conflicts);
    return answer("conflicts", sync::to_json_array(*conflicts));
}

// Stages one operation's object under the workspace root. The id is checked before the state is
// opened for writing, so a malformed call never gets that far.
ToolOutcome stage_sync_operation(const McpServer& server, Context& context, const Json& arguments) {
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    const auto worker = args::string(arguments, "worker");
    // Opening for write has no "no state" layer as opening for read does, so *state is already the
    // state itself. Copying the second check from a read handler would not fit here.
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    // The worker has no default here; when absent, the core receives an empty optional and not a
    // made-up name.
    const auto report =
        sync::stage_sync_operation_object(*state, server.root(), *operation_id, view(worker));
    if (!report)
        return failed(report);
    if (!*report)
        return std::unexpected("sync operation `" + std::to_string(*operation_id)
                               + "` was not found");
    return answer("report", sync::to_json(**report));
}

// Takes no filter besides the limit. As with conflicts, a missing state gives an empty list.
ToolOutcome list_staged_objects(const McpServer&, Context& context, const Json& arguments) {
    const auto limit = limit_of(arguments);
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    if (!*state)
        return answer("staged", OrderedJson::array());
    const auto staged = sync::list_staged_objects(**state, limit);
    if (!staged)
        return failed(staged);
    return answer("staged", sync::to_json_array(*staged));
}

// --- Parts ---

ToolOutcome
plan_staged_object_parts(const McpServer& server, Context& context, const Json& arguments) {
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    // Worked out before the state is opened; a size too large for 64 bits arrives as the maximum
    // value and is left for the core to judge.
    const auto part_size = part_size_of(arguments);
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    const auto report =
        sync::plan_staged_object_parts(*state, server.root(), *operation_id, part_size);
    if (!report)
        return failed(report);
    // An empty report is told as a missing staged object, so stage_sync_operation has to come
    // before this call for the same operation.
    if (!*report)
        return std::unexpected("sync operation `" + std::to_string(*operation_id)
                               + "` has no staged object");
    return answer("report", sync::to_json(**report));
}

// The caller does not choose the part: the core picks the next one and the answer tells which it
// was. Its number is what the complete, fail and retry handlers then need.
ToolOutcome claim_staged_object_part(const McpServer&, Context& context, const Json& arguments) {
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    // A claim always carries a worker name, "mcp-agent" if none is given.
    const auto worker = args::string(arguments, "worker").value_or("mcp-agent");
    // The value is signed and passed on as given, without clamping, so limits on the lease are a
    // matter for the core.
    const auto lease = args::integer(arguments, "lease_seconds").value_or(k_sync_lease_seconds);
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    const auto part = sync::claim_next_staged_object_part(*state, *operation_id, worker, lease);
    if (!part)
        return failed(part);
    // Having nothing to claim is reported as an error, not as an empty part, so a caller that
    // loops over claims should expect this message at the end of its work.
    if (!*part)
        return std::unexpected("no pending part for sync operation `"
                               + std::to_string(*operation_id) + "`");
    return answer("part", sync::to_json(**part));
}

// Needs the operation, the part number and the etag, checked in that order; the first one missing
// decides the error, and the state is not opened until all three are there.
ToolOutcome complete_staged_object_part(const McpServer&, Context& context, const Json& arguments) {
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    const auto part_number = part_number_of(arguments);
    if (!part_number)
        return std::unexpected(part_number.error());
    const auto etag = args::required_string(arguments, "etag");
    if (!etag)
        return std::unexpected(etag.error());
    // Unlike a claim, this does not fall back to "mcp-agent". A caller that claimed without a name
    // and completes without one sends that default the first time and no worker the second.
    const auto worker = args::string(arguments, "worker");
    const auto checksum = args::string(arguments, "checksum_sha256");
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    // Worker and checksum go in as views of the two locals above, while the etag is a plain string
    // because it is required.
    const auto part = sync::complete_staged_object_part(
        *state, *operation_id, *part_number, view(worker), *etag, view(checksum));
    if (!part)
        return failed(part);
    if (!*part)
        return std::unexpected(part_not_found(*operation_id, *part_number));
    return answer("part", sync::to_json(**part));
}

// Records a failure for one part. The handler's own answer is still a success when the core
// accepts it: the updated part comes back with the error flag false.
ToolOutcome fail_staged_object_part(const McpServer&, Context& context, const Json& arguments) {
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    const auto part_number = part_number_of(arguments);
    if (!part_number)
        return std::unexpected(part_number.error());
    // Gives the core a text for the failure even when the caller supplies no reason.
    const auto error = args::string(arguments, "error").value_or("staged part failed");
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    const auto part = sync::fail_staged_object_part(*state, *operation_id, *part_number, error);
    if (!part)
        return failed(part);
    if (!*part)
        return std::unexpected(part_not_found(*operation_id, *part_number));
    return answer("part", sync::to_json(**part));
}

// Takes neither a worker nor a lease, so it does not claim the part for the caller; claiming stays
// a separate call.
ToolOutcome retry_staged_object_part(const McpServer&, Context& context, const Json& arguments) {
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    const auto part_number = part_number_of(arguments);
    if (!part_number)
        return std::unexpected(part_number.error());
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    const auto part = sync::retry_staged_object_part(*state, *operation_id, *part_number);
    if (!part)
        return failed(part);
    if (!*part)
        return std::unexpected(part_not_found(*operation_id, *part_number));
    return answer("part", sync::to_json(**part));
}

// --- Upload sessions ---

ToolOutcome create_upload_session(const McpServer&, Context& context, const Json& arguments) {
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    // The provider is the one argument with a default; bucket, object key and upload id must come
    // from the caller.
    const auto provider = args::string(arguments, "provider").value_or("s3");
    const auto bucket = args::required_string(arguments, "bucket");
    if (!bucket)
        return std::unexpected(bucket.error());
    const auto object_key = args::required_string(arguments, "object_key");
    if (!object_key)
        return std::unexpected(object_key.error());
    // The upload id is handed in, not produced here, so the caller must already have one when it
    // registers the session.
    const auto upload_id = args::required_string(arguments, "upload_id");
    if (!upload_id)
        return std::unexpected(upload_id.error());
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    const auto session = sync::create_upload_session(
        *state, *operation_id, provider, *bucket, *object_key, *upload_id);
    if (!session)
        return failed(session);
    // An empty result is explained by the staged object being absent, the same wording as in
    // plan_staged_object_parts, so staging comes first here too.
    if (!*session)
        return std::unexpected("sync operation `" + std::to_string(*operation_id)
                               + "` has no staged object");
    return answer("session", sync::to_json(**session));
}

// Follows the other listings: the limit is capped, and a missing state gives an empty array under
// "sessions".
ToolOutcome list_upload_sessions(const McpServer&, Context& context, const Json& arguments) {
    const auto limit = limit_of(arguments);
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    if (!*state)
        return answer("sessions", OrderedJson::array());
    const auto sessions = sync::list_upload_sessions(**state, limit);
    if (!sessions)
        return failed(sessions);
    return answer("sessions", sync::to_json_array(*sessions));
}

// Passes no workspace root, so the core call gets just the state and the session id. The
// localfs_complete_upload handler is the counterpart that also hands over the root.
ToolOutcome complete_upload_session(const McpServer&, Context& context, const Json& arguments) {
    const auto session_id = args::required_integer(arguments, "session_id");
    if (!session_id)
        return std::unexpected(session_id.error());
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    const auto report = sync::complete_upload_session(*state, *session_id);
    if (!report)
        return failed(report);
    if (!*report)
        return std::unexpected(session_not_found(*session_id));
    return answer("report", sync::to_json(**report));
}

// Aborts first and sweeps afterwards, because the sweep deals with sessions that have ended. It
// takes no session id, so it is not tied to the one just aborted, and its result is dropped: a
// failed sweep still leaves the abort reported as done.
ToolOutcome abort_upload_session(const McpServer& server, Context& context, const Json& arguments) {
    const auto session_id = args::required_integer(arguments, "session_id");
    if (!session_id)
        return std::unexpected(session_id.error());
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    const auto session = sync::abort_upload_session(*state, *session_id);
    if (!session)
        return failed(session);
    // This check also stands before the sweep, so an unknown session id returns without any
    // cleanup being started.
    if (!*session)
        return std::unexpected(session_not_found(*session_id));
    // An aborted localfs session's parts are of no further use; best effort.
    static_cast<void>(sync::sweep_ended_localfs_upload_parts(*state, server.root()));
    return answer("session", sync::to_json(**session));
}

// --- The local-directory runner ---

ToolOutcome localfs_upload_part(const McpServer& server, Context& context, const Json& arguments) {
    // Names a specific part by operation and number, where claim_staged_object_part lets the core
    // choose one. Both are checked before the state is opened.
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    const auto part_number = part_number_of(arguments);
    if (!part_number)
        return std::unexpected(part_number.error());
    const auto worker = args::string(arguments, "worker");
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    // The root is passed along with the state, unlike in complete_staged_object_part, which takes
    // an etag from the caller instead.
    const auto report = sync::upload_localfs_staged_object_part(
        *state, server.root(), *operation_id, *part_number, view(worker));
    if (!report)
        return failed(report);
    if (!*report)
        return std::unexpected(part_not_found(*operation_id, *part_number));
    return answer("report", sync::to_json(**report));
}

ToolOutcome
localfs_complete_upload(const McpServer& server, Context& context, const Json& arguments) {
    const auto session_id = args::required_integer(arguments, "session_id");
    if (!session_id)
        return std::unexpected(session_id.error());
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    // Takes the same session id as complete_upload_session, but with the root added. A false
    // *report means the session is unknown, while a false report is a failure during completion.
    const auto report = sync::complete_localfs_upload_session(*state, server.root(), *session_id);
    if (!report)
        return failed(report);
    if (!*report)
        return std::unexpected(session_not_found(*session_id));
    return answer("report", sync::to_json(**report));
}

ToolOutcome
localfs_run_operation(const McpServer& server, Context& context, const Json& arguments) {
    // A single call that takes the session details and the part size together, where the separate
    // tools spread them over several calls.
    const auto operation_id = args::required_integer(arguments, "operation_id");
    if (!operation_id)
        return std::unexpected(operation_id.error());
    const auto bucket = args::required_string(arguments, "bucket");
    if (!bucket)
        return std::unexpected(bucket.error());
    const auto object_key = args::required_string(arguments, "object_key");
    if (!object_key)
        return std::unexpected(object_key.error());
    const auto upload_id = args::required_string(arguments, "upload_id");
    if (!upload_id)
        return std::unexpected(upload_id.error());
    // The options hold their own strings, so they do not depend on the argument locals. Designated
    // initializers must follow the order in which the struct declares its members, so these lines
    // cannot be reordered freely.
    const sync::LocalfsOperationRunOptions options{
        .worker = args::string(arguments, "worker").value_or("localfs-runner"),
        .bucket = *bucket,
        .object_key = *object_key,
        .upload_id = *upload_id,
        .part_size = part_size_of(arguments)};
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    // This report has a single layer, hence *report below and no not-found branch; whatever goes
    // wrong with the operation has to arrive through failed.
    const auto report =
        sync::run_localfs_sync_operation(*state, server.root(), *operation_id, options);
    if (!report)
        return failed(report);
    return answer("report", sync::to_json(*report));
}

// Opens the state for reading, unlike localfs_run_plan, so a preview can meet a missing state and
// then answers that the plan was not found.
ToolOutcome localfs_preview_plan(const McpServer& server, Context& context, const Json& arguments) {
    const auto plan_id = args::required_integer(arguments, "plan_id");
    if (!plan_id)
        return std::unexpected(plan_id.error());
    const auto bucket = args::required_string(arguments, "bucket");
    if (!bucket)
        return std::unexpected(bucket.error());
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    if (!*state)
        return std::unexpected(plan_not_found(*plan_id));
    const auto report = sync::preview_localfs_sync_plan(**state, server.root(), *plan_id, *bucket);
    if (!report)
        return failed(report);
    // Same message as for the missing state, so the caller cannot tell the two cases apart from
    // the text.
    if (!*report)
        return std::unexpected(plan_not_found(*plan_id));
    return answer("report", sync::to_json(**report));
}

// Asks for a bucket but no object key or upload id, since those belong to a single operation and a
// plan is run as a whole.
ToolOutcome localfs_run_plan(const McpServer& server, Context& context, const Json& arguments) {
    const auto plan_id = args::required_integer(arguments, "plan_id");
    if (!plan_id)
        return std::unexpected(plan_id.error());
    const auto bucket = args::required_string(arguments, "bucket");
    if (!bucket)
        return std::unexpected(bucket.error());
    // The worker default differs from the one in localfs_run_operation, so the two runners can be
    // told apart by name when the caller gives none. The part size applies to the whole run.
    const sync::LocalfsPlanRunOptions options{
        .worker = args::string(arguments, "worker").value_or("localfs-plan-runner"),
        .bucket = *bucket,
        .part_size = part_size_of(arguments)};
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(state.error());
    const auto report = sync::run_localfs_sync_plan(*state, server.root(), *plan_id, options);
    if (!report)
        return failed(report);
    // An unknown plan is separated from a failed run here: the first gives the not-found text, the
    // second has already returned through failed.
    if (!*report)
        return std::unexpected(plan_not_found(*plan_id));
    return answer("report", sync::to_json(**report));
}

} // namespace

// Handlers live in the unnamed namespace, so this function is how they become reachable from
// outside the file. A new handler has to be added here as well.
void register_sync_tools(ToolTable& table) {
    table.add("get_sync_readiness", get_sync_readiness);
    table.add("list_sync_conflicts", list_sync_conflicts);
    table.add("stage_sync_operation", stage_sync_operation);
    table.add("list_staged_objects", list_staged_objects);
    table.add("plan_staged_object_parts", plan_staged_object_parts);
    table.add("claim_staged_object_part", claim_staged_object_part);
    table.add("complete_staged_object_part", complete_staged_object_part);
    table.add("fail_staged_object_part", fail_staged_object_part);
    table.add("retry_staged_object_part", retry_staged_object_part);
    table.add("create_upload_session", create_upload_session);
    table.add("list_upload_sessions", list_upload_sessions);
    table.add("complete_upload_session", complete_upload_session);
    table.add("abort_upload_session", abort_upload_session);
    table.add("localfs_upload_part", localfs_upload_part);
    table.add("localfs_complete_upload", localfs_complete_upload);
    table.add("localfs_run_operation", localfs_run_operation);
    table.add("localfs_preview_plan", localfs_preview_plan);
    table.add("localfs_run_plan", localfs_run_plan);
}

} // namespace larkspan::mcp
