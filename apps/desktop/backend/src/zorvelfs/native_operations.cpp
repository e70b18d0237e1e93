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
    return static_cast<std::uint64_t>(std::count_if(
        operations.begin(), operations.end(), [&](const auto& op) { return op.status == status; }));
}

OrderedJson native_ops_result(const fs::path& root,
                              bool configured,
                              bool auth,
                              const DaemonNativeOpsResponse& reply) {
    OrderedJson out = result_head(root, configured, auth);
    out["adapter"] = zorvel::json::optional_json(reply.adapter);
    out["include_inactive"] = reply.include_inactive;
    out["operation_count"] = reply.operation_count;
    for (const char* status : {"pending", "claimed", "completed", "failed", "canceled"})
        out[std::string(status) + "_count"] = count_status(reply.operations, status);
    out["operations"] = desktop_native_operations(reply.operations);
    close_result(out);
    return out;
}

DaemonNativeOpsResponse empty_listing(std::optional<std::string> adapter, bool include_inactive) {
    DaemonNativeOpsResponse none;
    none.adapter = std::move(adapter);
    none.include_inactive = include_inactive;
    return none;
}

} // namespace

Result<OrderedJson>
list_zorvelfs_native_operations_for_root(const fs::path& root,
                                         const DesktopZorvelFsNativeOpsInput& input) {
    const auto adapter = cloud::non_empty_owned(input.adapter);
    const bool include_inactive = input.include_inactive.value_or(false);
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call_if_configured(root, api::k_native_ops));
    if (!call)
        return native_ops_result(root, false, false, empty_listing(adapter, include_inactive));
    Query query;
    query.flag("all", include_inactive).text("adapter", adapter);
    ZORVEL_TRY_ASSIGN(
        const auto reply,
        request_record(*call, api::k_native_ops, api::k_native_ops.path, query, read_native_ops));
    if (discloses(reply.file_contents_returned, reply.secret_values_returned)
        || any_discloses(reply.operations))
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS native operations response included sensitive "
                         "fields; refusing to display it in desktop"));
    return native_ops_result(root, true, call->metadata.auth_required, reply);
}

Result<OrderedJson>
stage_zorvelfs_native_operations_for_root(const fs::path& root,
                                          const DesktopZorvelFsNativeStageInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(
            refuse("confirmed approval is required before staging ZorvelFS native operations"));
    const auto& request = api::k_native_stage;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(
        const std::string path,
        desktop_workspace_file_path(
            root, input.path.value_or(""), "ZorvelFS native stage path", WholeWorkspace::allowed));
    const std::uint64_t limit = input.limit.value_or(1000);
    if (limit == 0)
        return zorvel::fail(refuse("ZorvelFS native stage limit must be greater than zero"));
    Query query;
    query.always("path", path)
        .flag("apply", apply)
        .number("limit", limit)
        .always("requested_by", "desktop")
        .always("session", "desktop-native-stage")
        .text("adapter", cloud::non_empty_owned(input.adapter));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_native_stage));
    const auto& plan = reply.plan;
    bool unsafe = reply.mutates_filesystem || reply.native_api_called
                  || discloses(reply.file_contents_returned, reply.secret_values_returned)
                  || plan.mutates_filesystem || plan.native_api_called
                  || discloses(plan.file_contents_returned, plan.secret_values_returned)
                  || any_discloses(reply.staged_operations);
    for (const auto& draft : plan.operations)
        unsafe = unsafe || discloses(draft.file_contents_returned, draft.secret_values_returned);
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS native stage response included unsafe fields; "
                         "refusing to display it in desktop"));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    out["path"] = reply.path;
    out["adapter"] = reply.adapter;
    out["dry_run"] = reply.dry_run;
    out["operation_count"] = plan.operation_count;
    out["placeholder_operation_count"] = plan.placeholder_operation_count;
    out["availability_operation_count"] = plan.availability_operation_count;
    out["truncated"] = plan.truncated;
    out["staged_count"] = reply.staged_count;
    out["staged_operations"] = desktop_native_operations(reply.staged_operations);
    out["mutates_sqlite_state"] = reply.staged_count > 0 && !reply.dry_run;
    out["mutates_filesystem"] = false;
    out["native_api_called"] = false;
    close_result(out);
    return out;
}

Result<OrderedJson>
recover_zorvelfs_native_operations_for_root(const fs::path& root,
                                            const DesktopZorvelFsNativeRecoverInput& input) {
    if (!input.confirmed)
        return zorvel::fail(
            refuse("confirmed approval is required before recovering ZorvelFS native operations"));
    const auto& request = api::k_native_recover;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    query.flag("force", input.force.value_or(false))
        .text("adapter", cloud::non_empty_owned(input.adapter));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_native_recover));
    if (discloses(reply.file_contents_returned, reply.secret_values_returned)
        || any_discloses(reply.recovered))
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS native recovery response included sensitive "
                         "fields; refusing to display it in desktop"));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    out["adapter"] = zorvel::json::optional_json(reply.adapter);
    out["force"] = reply.force;
    out["recovered_count"] = reply.recovered_count;
    out["recovered"] = desktop_native_operations(reply.recovered);
    out["mutates_sqlite_state"] = reply.recovered_count > 0;
    close_result(out);
    return out;
}

Result<OrderedJson>
run_zorvelfs_native_worker_for_root(const fs::path& root,
                                    const DesktopZorvelFsNativeWorkerRunInput& input) {
    if (!input.confirmed)
        return zorvel::fail(
            refuse("confirmed approval is required before running a ZorvelFS native worker"));
    if (input.limit && *input.limit == 0)
        return zorvel::fail(refuse("ZorvelFS native worker limit must be greater than zero"));
    if (input.lease_seconds && *input.lease_seconds <= 0)
        return zorvel::fail(
            refuse("ZorvelFS native worker lease seconds must be greater than zero"));
    const auto& request = api::k_native_worker;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    query.always("worker", "desktop-native-worker")
        .text("adapter", cloud::non_empty_owned(input.adapter))
        .number("limit", input.limit);
    if (input.lease_seconds)
        query.always("lease_seconds", std::to_string(*input.lease_seconds));
    ZORVEL_TRY_ASSIGN(const auto job,
                      request_record(call, request, request.path, query, read_worker_job));
    if (discloses(job.file_contents_returned, job.secret_values_returned) || job.result
        || job.error)
        return zorvel::fail(refuse_reply("daemon ZorvelFS native worker response included unsafe "
                                         "fields; refusing to display it in desktop"));
    constexpr std::string_view k_prefix = "native-adapter:";
    std::optional<std::string> adapter;
    if (job.subject && job.subject->starts_with(k_prefix)) {
        const std::string rest = job.subject->substr(k_prefix.size());
        if (!zorvel::text::is_blank(rest))
            adapter = rest;
    }
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    out["job_id"] = job.id;
    out["kind"] = job.kind;
    out["adapter"] = zorvel::json::optional_json(adapter);
    out["status"] = job.status;
    out["progress_percent"] = job.progress_percent;
    out["created_at"] = job.created_at;
    out["started_at"] = zorvel::json::optional_json(job.started_at);
    out["finished_at"] = zorvel::json::optional_json(job.finished_at);
    out["cancel_requested_at"] = zorvel::json::optional_json(job.cancel_requested_at);
    out["repair_action_count"] = job.repair_actions.size();
    out["result_returned"] = false;
    out["error_returned"] = false;
    close_result(out);
    return out;
}

} // namespace larkspan::desktop::zorvelfs
