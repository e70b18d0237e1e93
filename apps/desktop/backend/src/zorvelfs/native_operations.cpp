// The native operation queue through the daemon: list, stage, recover, run a worker.
#include "daemon_call.hpp"
#include "native_records.hpp"

#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

// Trimmed, or none when blank.

std::uint64_t count_status(const std::vector<DaemonNativeOperationResponse>& operations,
                           std::string_view status) {
    // `count_if` returns a signed difference type, hence the cast to the unsigned type of the
    // other counts. The comparison is exact and case-sensitive, so "Pending" does not count as
    // "pending".
    return static_cast<std::uint64_t>(std::count_if(
        operations.begin(), operations.end(), [&](const auto& op) { return op.status == status; }));
}

// Builds the function a computed field calls with the reply. The lambda captures the
// `string_view`, not the characters, so `status` must outlive the table; the string literals
// passed below live for the whole program.
constexpr auto count_of(std::string_view status) {
    return [status](const DaemonNativeOpsResponse& reply) {
        // Counts the rows present in this reply and does not consult `operation_count`.
        return count_status(reply.operations, status);
    };
}

// Takes a pointer to the member that holds the rows, so the list, stage and recover replies share
// one conversion although their vectors have different names.
template <class R, class Ops>
constexpr auto rows_of(Ops R::*operations) {
    return [operations](const R& reply) { return desktop_native_operations(reply.*operations); };
}

using Ops = DaemonNativeOpsResponse;
// The five status counts are derived from the rows, while `operation_count` is copied from the
// daemon. Rows with the statuses pending, pending and failed give pending 2, failed 1 and 0 for
// the other three. A row with a status outside these five is in none of the counts, so their sum
// can be lower than the number of rows.
constexpr auto k_ops_fields = std::tuple{fields::field("adapter", &Ops::adapter),
                                         fields::field("include_inactive", &Ops::include_inactive),
                                         fields::field("operation_count", &Ops::operation_count),
                                         fields::computed("pending_count", count_of("pending")),
                                         fields::computed("claimed_count", count_of("claimed")),
                                         fields::computed("completed_count", count_of("completed")),
                                         fields::computed("failed_count", count_of("failed")),
                                         fields::computed("canceled_count", count_of("canceled")),
                                         fields::computed("operations", rows_of(&Ops::operations))};

using Stage = DaemonNativeStageResponse;
using NativePlan = DaemonNativeOperationPlanBrief;
// Entries with two member pointers reach through `plan` into its brief and place the value at the
// top level of the page's object. `mutates_sqlite_state` needs both conditions: 3 staged rows with
// `dry_run` false give true, while 3 with `dry_run` true, or 0 staged, give false. The two
// constants at the end agree with the reply because the stage function refuses one that sets
// either flag before this table is used.
constexpr auto k_stage_fields = std::tuple{
    fields::field("path", &Stage::path),
    fields::field("adapter", &Stage::adapter),
    fields::field("dry_run", &Stage::dry_run),
    fields::field("operation_count", &Stage::plan, &NativePlan::operation_count),
    fields::field(
        "placeholder_operation_count", &Stage::plan, &NativePlan::placeholder_operation_count),
    fields::field(
        "availability_operation_count", &Stage::plan, &NativePlan::availability_operation_count),
    fields::field("truncated", &Stage::plan, &NativePlan::truncated),
    fields::field("staged_count", &Stage::staged_count),
    fields::computed("staged_operations", rows_of(&Stage::staged_operations)),
    fields::computed("mutates_sqlite_state",
                     [](const Stage& reply) { return reply.staged_count > 0 && !reply.dry_run; }),
    fields::constant("mutates_filesystem", false),
    fields::constant("native_api_called", false)};

using Recover = DaemonNativeRecoverResponse;
// Recovery has no dry run, so the count alone decides `mutates_sqlite_state`: 0 recovered gives
// false, 1 or more gives true.
constexpr auto k_recover_fields =
    std::tuple{fields::field("adapter", &Recover::adapter),
               fields::field("force", &Recover::force),
               fields::field("recovered_count", &Recover::recovered_count),
               fields::computed("recovered", rows_of(&Recover::recovered)),
               fields::computed("mutates_sqlite_state",
                                [](const Recover& reply) { return reply.recovered_count > 0; })};

using Job = DaemonNativeWorkerJobResponse;

// The adapter a worker job names in its subject; none when it names none.
std::optional<std::string> worker_adapter(const Job& job) {
    // The match is case-sensitive and includes the colon, so the adapter starts right after it:
    // "native-adapter:abc" gives "abc", and "native-adapter" without the colon gives none.
    constexpr std::string_view k_prefix = "native-adapter:";
    // The null test has to come first, since the second operand dereferences `subject`.
    if (!job.subject || !job.subject->starts_with(k_prefix))
        return std::nullopt;
    std::string rest = job.subject->substr(k_prefix.size());
    // A bare "native-adapter:" or one followed by blanks names no adapter, so it yields none
    // instead of an empty name.
    if (zorvel::text::is_blank(rest))
        return std::nullopt;
    // Returned as found: blanks around a name that is not blank are kept.
    return rest;
}

// Repair actions appear only as a number, and the progress detail is left out altogether. The two
// false constants hold because the worker function refuses a job that carries a result or an error
// before it writes this table.
constexpr auto k_worker_fields =
    std::tuple{fields::field("job_id", &Job::id),
               fields::field("kind", &Job::kind),
               fields::computed("adapter", worker_adapter),
               fields::field("status", &Job::status),
               fields::field("progress_percent", &Job::progress_percent),
               fields::field("created_at", &Job::created_at),
               fields::field("started_at", &Job::started_at),
               fields::field("finished_at", &Job::finished_at),
               fields::field("cancel_requested_at", &Job::cancel_requested_at),
               fields::computed("repair_action_count",
                                [](const Job& job) { return job.repair_actions.size(); }),
               fields::constant("result_returned", false),
               fields::constant("error_returned", false)};

// Shared by the configured and unconfigured paths of the listing, so the page gets the same keys
// in both cases.
OrderedJson native_ops_result(const fs::path& root,
                              bool configured,
                              bool auth,
                              const DaemonNativeOpsResponse& reply) {
    return result_with(root, configured, auth, fields::write(reply, k_ops_fields));
}

// Stands in for a reply when there is no daemon to ask. It echoes the two filters and leaves the
// rest at its defaults, so `operation_count` and the five status counts come out as 0.
DaemonNativeOpsResponse empty_listing(std::optional<std::string> adapter, bool include_inactive) {
    DaemonNativeOpsResponse none;
    none.adapter = std::move(adapter);
    none.include_inactive = include_inactive;
    return none;
}

} // namespace

// Unlike the three functions below, a listing without a configured daemon is a success with an
// empty page. With one, the reply is read, checked for disclosure and only then written.
Result<OrderedJson>
list_zorvelfs_native_operations_for_root(const fs::path& root,
                                         const DesktopZorvelFsNativeOpsInput& input) {
    const auto adapter = cloud::non_empty_owned(input.adapter);
    const bool include_inactive = input.include_inactive.value_or(false);
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call_if_configured(root, api::k_native_ops));
    // Must precede the uses of `*call` below. No request is sent on this path, and both the
    // configured and the auth flags are reported as false.
    if (!call)
        return native_ops_result(root, false, false, empty_listing(adapter, include_inactive));
    Query query;
    query.flag("all", include_inactive).text("adapter", adapter);
    ZORVEL_TRY_ASSIGN(
        const auto reply,
        request_record(*call, api::k_native_ops, api::k_native_ops.path, query, read_native_ops));
    // The reply's own flags and those of each row are tested, and one set flag refuses the whole
    // listing instead of dropping the row.
    if (discloses(reply.file_contents_returned, reply.secret_values_returned)
        || any_discloses(reply.operations))
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS native operations response included sensitive "
                         "fields; refusing to display it in desktop"));
    return native_ops_result(root, true, call->metadata.auth_required, reply);
}

// Without `apply` no confirmation is needed; with it, `confirmed` must be present and true. That
// test comes before the daemon call is opened, so an unconfirmed request never gets that far.
Result<OrderedJson>
stage_zorvelfs_native_operations_for_root(const fs::path& root,
                                          const DesktopZorvelFsNativeStageInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(
            refuse("confirmed approval is required before staging ZorvelFS native operations"));
    const auto& request = api::k_native_stage;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    // A missing path is passed on as an empty string, together with `WholeWorkspace::allowed`. The
    // returned path, not the raw input, goes into the query.
    ZORVEL_TRY_ASSIGN(
        const std::string path,
        desktop_workspace_file_path(
            root, input.path.value_or(""), "ZorvelFS native stage path", WholeWorkspace::allowed));
    // An absent limit becomes 1000, whereas an explicit 0 is refused. This check runs after the
    // call is opened and the path resolved, so a failure in either of those is reported before a
    // bad limit.
    const std::uint64_t limit = input.limit.value_or(1000);
    if (limit == 0)
        return zorvel::fail(refuse("ZorvelFS native stage limit must be greater than zero"));
    Query query;
    // `requested_by` and `session` are fixed texts, so the request names the desktop as its origin
    // whatever the input holds.
    query.always("path", path)
        .flag("apply", apply)
        .number("limit", limit)
        .always("requested_by", "desktop")
        .always("session", "desktop-native-stage")
        .text("adapter", cloud::non_empty_owned(input.adapter));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_native_stage));
    const auto& plan = reply.plan;
    // Gathers the flags of the reply, its plan and the staged rows. Each level is tested
    // separately, since a false flag on the reply does not vouch for the plan inside it.
    bool unsafe = reply.mutates_filesystem || reply.native_api_called
                  || discloses(reply.file_contents_returned, reply.secret_values_returned)
                  || plan.mutates_filesystem || plan.native_api_called
                  || discloses(plan.file_contents_returned, plan.secret_values_returned)
                  || any_discloses(reply.staged_operations);
    // Drafts are a different type from queued operations, so `any_discloses` cannot take them.
    // Once `unsafe` is true it stays true, whatever later drafts say.
    for (const auto& draft : plan.operations)
        unsafe = unsafe || discloses(draft.file_contents_returned, draft.secret_values_returned);
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS native stage response included unsafe fields; "
                         "refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(reply, k_stage_fields));
}

// Confirmation is required on every call, because recovery has no preview mode as staging has with
// `apply` off.
Result<OrderedJson>
recover_zorvelfs_native_operations_for_root(const fs::path& root,
                                            const DesktopZorvelFsNativeRecoverInput& input) {
    if (!input.confirmed)
        return zorvel::fail(
            refuse("confirmed approval is required before recovering ZorvelFS native operations"));
    const auto& request = api::k_native_recover;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    // An absent `force` counts as false, so a forced recovery has to be asked for explicitly.
    query.flag("force", input.force.value_or(false))
        .text("adapter", cloud::non_empty_owned(input.adapter));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_native_recover));
    // The recovery has already been requested when this test runs. A refusal here withholds the
    // reply from the page and does not undo what the daemon did.
    if (discloses(reply.file_contents_returned, reply.secret_values_returned)
        || any_discloses(reply.recovered))
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS native recovery response included sensitive "
                         "fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(reply, k_recover_fields));
}

// Confirmation, limit and lease are checked before the daemon call is opened, so bad input is
// reported even when no call could be made.
Result<OrderedJson>
run_zorvelfs_native_worker_for_root(const fs::path& root,
                                    const DesktopZorvelFsNativeWorkerRunInput& input) {
    if (!input.confirmed)
        return zorvel::fail(
            refuse("confirmed approval is required before running a ZorvelFS native worker"));
    // Absent and zero differ: without a limit the check is passed and the optional goes to the
    // query as it is, while 0 is refused.
    if (input.limit && *input.limit == 0)
        return zorvel::fail(refuse("ZorvelFS native worker limit must be greater than zero"));
    // Negative values are refused along with 0, so 1 is the smallest lease accepted.
    if (input.lease_seconds && *input.lease_seconds <= 0)
        return zorvel::fail(
            refuse("ZorvelFS native worker lease seconds must be greater than zero"));
    const auto& request = api::k_native_worker;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    query.always("worker", "desktop-native-worker")
        .text("adapter", cloud::non_empty_owned(input.adapter))
        .number("limit", input.limit);
    // The key is added only when the input has a value, so an absent lease leaves it out of the
    // query.
    if (input.lease_seconds)
        query.always("lease_seconds", std::to_string(*input.lease_seconds));
    ZORVEL_TRY_ASSIGN(const auto job,
                      request_record(call, request, request.path, query, read_worker_job));
    // `result` and `error` are tested for presence, not content, so either one refuses the reply
    // even when both disclosure flags are false.
    if (discloses(job.file_contents_returned, job.secret_values_returned) || job.result
        || job.error)
        return zorvel::fail(refuse_reply("daemon ZorvelFS native worker response included unsafe "
                                         "fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(job, k_worker_fields));
}

} // namespace larkspan::desktop::zorvelfs
