#include "native_records.hpp"

#include <array>

namespace larkspan::desktop::zorvelfs::detail {

bool any_discloses(const std::vector<DaemonNativeOperationResponse>& operations) {
    for (const auto& op : operations)
        if (discloses(op.file_contents_returned, op.secret_values_returned))
            return true;
    return false;
}

Result<DaemonNativeOperationResponse> read_native_operation(const Json& value) {
    static constexpr std::array<std::string_view, 20> k_fields = {"id",
                                                                  "adapter",
                                                                  "path",
                                                                  "action",
                                                                  "status",
                                                                  "is_dir",
                                                                  "source",
                                                                  "provider",
                                                                  "size",
                                                                  "requires_download_lease",
                                                                  "availability_intent",
                                                                  "attempts",
                                                                  "lease_expires_at",
                                                                  "next_attempt_at",
                                                                  "created_at",
                                                                  "updated_at",
                                                                  "finished_at",
                                                                  "last_error",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      RecordView::open(value, "DaemonNativeOperationResponse", k_fields, 20));
    DaemonNativeOperationResponse op;
    ZORVEL_TRY_ASSIGN(op.id, r.req_i64("id"));
    ZORVEL_TRY_ASSIGN(op.adapter, r.req_str("adapter"));
    ZORVEL_TRY_ASSIGN(op.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(op.action, r.req_str("action"));
    ZORVEL_TRY_ASSIGN(op.status, r.req_str("status"));
    ZORVEL_TRY_ASSIGN(op.is_dir, r.req_bool("is_dir"));
    ZORVEL_TRY_ASSIGN(op.source, r.req_str("source"));
    ZORVEL_TRY_ASSIGN(op.provider, r.opt_str("provider"));
    ZORVEL_TRY_ASSIGN(op.size, r.opt_u64("size"));
    ZORVEL_TRY_ASSIGN(op.requires_download_lease, r.req_bool("requires_download_lease"));
    ZORVEL_TRY_ASSIGN(op.availability_intent, r.opt_str("availability_intent"));
    ZORVEL_TRY_ASSIGN(op.attempts, r.req_u64("attempts"));
    ZORVEL_TRY_ASSIGN(op.lease_expires_at, r.opt_i64("lease_expires_at"));
    ZORVEL_TRY_ASSIGN(op.next_attempt_at, r.opt_i64("next_attempt_at"));
    ZORVEL_TRY_ASSIGN(op.created_at, r.req_i64("created_at"));
    ZORVEL_TRY_ASSIGN(op.updated_at, r.req_i64("updated_at"));
    ZORVEL_TRY_ASSIGN(op.finished_at, r.opt_i64("finished_at"));
    ZORVEL_TRY_ASSIGN(op.last_error, r.opt_str("last_error"));
    ZORVEL_TRY_ASSIGN(op.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(op.secret_values_returned, r.req_bool("secret_values_returned"));
    return op;
}

namespace {

Result<std::vector<DaemonNativeOperationResponse>> operations_of(const RecordView& r,
                                                                 std::string_view key) {
    return r.def_list<DaemonNativeOperationResponse>(key, read_native_operation);
}

Result<DaemonNativeOperationDraftResponse> read_draft(const Json& value) {
    static constexpr std::array<std::string_view, 2> k_fields = {"file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      RecordView::open(value, "DaemonNativeOperationDraftResponse", k_fields, 2));
    DaemonNativeOperationDraftResponse draft;
    ZORVEL_TRY_ASSIGN(draft.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(draft.secret_values_returned, r.req_bool("secret_values_returned"));
    return draft;
}

Result<DaemonNativeOperationPlanBrief> read_plan_brief(const Json& value) {
    static constexpr std::array<std::string_view, 9> k_fields = {"placeholder_operation_count",
                                                                 "availability_operation_count",
                                                                 "operation_count",
                                                                 "truncated",
                                                                 "operations",
                                                                 "mutates_filesystem",
                                                                 "native_api_called",
                                                                 "file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      RecordView::open(value, "DaemonNativeOperationPlanBrief", k_fields, 9));
    DaemonNativeOperationPlanBrief plan;
    ZORVEL_TRY_ASSIGN(plan.placeholder_operation_count, r.req_u64("placeholder_operation_count"));
    ZORVEL_TRY_ASSIGN(plan.availability_operation_count, r.req_u64("availability_operation_count"));
    ZORVEL_TRY_ASSIGN(plan.operation_count, r.req_u64("operation_count"));
    ZORVEL_TRY_ASSIGN(plan.truncated, r.req_bool("truncated"));
    ZORVEL_TRY_ASSIGN(plan.operations,
                      r.def_list<DaemonNativeOperationDraftResponse>("operations", read_draft));
    ZORVEL_TRY_ASSIGN(plan.mutates_filesystem, r.req_bool("mutates_filesystem"));
    ZORVEL_TRY_ASSIGN(plan.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(plan.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(plan.secret_values_returned, r.req_bool("secret_values_returned"));
    return plan;
}

} // namespace

Result<DaemonNativeOpsResponse> read_native_ops(const Json& value) {
    static constexpr std::array<std::string_view, 6> k_fields = {"adapter",
                                                                 "include_inactive",
                                                                 "operation_count",
                                                                 "operations",
                                                                 "file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      RecordView::open(value, "DaemonNativeOpsResponse", k_fields, 6));
    DaemonNativeOpsResponse reply;
    ZORVEL_TRY_ASSIGN(reply.adapter, r.opt_str("adapter"));
    ZORVEL_TRY_ASSIGN(reply.include_inactive, r.req_bool("include_inactive"));
    ZORVEL_TRY_ASSIGN(reply.operation_count, r.req_u64("operation_count"));
    ZORVEL_TRY_ASSIGN(reply.operations, operations_of(r, "operations"));
    ZORVEL_TRY_ASSIGN(reply.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(reply.secret_values_returned, r.req_bool("secret_values_returned"));
    return reply;
}

Result<DaemonNativeRecoverResponse> read_native_recover(const Json& value) {
    static constexpr std::array<std::string_view, 6> k_fields = {"adapter",
                                                                 "force",
                                                                 "recovered_count",
                                                                 "recovered",
                                                                 "file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      RecordView::open(value, "DaemonNativeRecoverResponse", k_fields, 6));
    DaemonNativeRecoverResponse reply;
    ZORVEL_TRY_ASSIGN(reply.adapter, r.opt_str("adapter"));
    ZORVEL_TRY_ASSIGN(reply.force, r.req_bool("force"));
    ZORVEL_TRY_ASSIGN(reply.recovered_count, r.req_u64("recovered_count"));
    ZORVEL_TRY_ASSIGN(reply.recovered, operations_of(r, "recovered"));
    ZORVEL_TRY_ASSIGN(reply.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(reply.secret_values_returned, r.req_bool("secret_values_returned"));
    return reply;
}

Result<DaemonNativeStageResponse> read_native_stage(const Json& value) {
    static constexpr std::array<std::string_view, 10> k_fields = {"path",
                                                                  "adapter",
                                                                  "dry_run",
                                                                  "plan",
                                                                  "staged_count",
                                                                  "staged_operations",
                                                                  "mutates_filesystem",
                                                                  "native_api_called",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      RecordView::open(value, "DaemonNativeStageResponse", k_fields, 10));
    DaemonNativeStageResponse reply;
    ZORVEL_TRY_ASSIGN(reply.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(reply.adapter, r.req_str("adapter"));
    ZORVEL_TRY_ASSIGN(reply.dry_run, r.req_bool("dry_run"));
    ZORVEL_TRY_ASSIGN(reply.plan, r.req_record("plan", read_plan_brief));
    ZORVEL_TRY_ASSIGN(reply.staged_count, r.req_u64("staged_count"));
    ZORVEL_TRY_ASSIGN(reply.staged_operations, operations_of(r, "staged_operations"));
    ZORVEL_TRY_ASSIGN(reply.mutates_filesystem, r.req_bool("mutates_filesystem"));
    ZORVEL_TRY_ASSIGN(reply.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(reply.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(reply.secret_values_returned, r.req_bool("secret_values_returned"));
    return reply;
}

Result<DaemonNativeWorkerJobResponse> read_worker_job(const Json& value) {
    static constexpr std::array<std::string_view, 24> k_fields = {"id",
                                                                  "kind",
                                                                  "subject",
                                                                  "status",
                                                                  "progress_percent",
                                                                  "replay_available",
                                                                  "replay_request_returned",
                                                                  "transfer_bytes_completed",
                                                                  "transfer_bytes_total",
                                                                  "created_at",
                                                                  "updated_at",
                                                                  "started_at",
                                                                  "finished_at",
                                                                  "cancel_requested_at",
                                                                  "repair_actions",
                                                                  "result_available",
                                                                  "error_available",
                                                                  "result_returned",
                                                                  "error_returned",
                                                                  "result",
                                                                  "progress_detail",
                                                                  "error",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      RecordView::open(value, "DaemonNativeWorkerJobResponse", k_fields, 24));
    DaemonNativeWorkerJobResponse job;
    ZORVEL_TRY_ASSIGN(job.id, r.req_u64("id"));
    ZORVEL_TRY_ASSIGN(job.kind, r.req_str("kind"));
    ZORVEL_TRY_ASSIGN(job.subject, r.opt_str("subject"));
    ZORVEL_TRY_ASSIGN(job.status, r.req_str("status"));
    ZORVEL_TRY_ASSIGN(job.progress_percent, r.req_u8("progress_percent"));
    ZORVEL_TRY_ASSIGN(job.replay_available, r.def_bool("replay_available"));
    ZORVEL_TRY_ASSIGN(job.replay_request_returned, r.def_bool("replay_request_returned"));
    ZORVEL_TRY_ASSIGN(job.transfer_bytes_completed, r.opt_u64("transfer_bytes_completed"));
    ZORVEL_TRY_ASSIGN(job.transfer_bytes_total, r.opt_u64("transfer_bytes_total"));
    ZORVEL_TRY_ASSIGN(job.created_at, r.req_i64("created_at"));
    ZORVEL_TRY_ASSIGN(job.updated_at, r.opt_i64("updated_at"));
    ZORVEL_TRY_ASSIGN(job.started_at, r.opt_i64("started_at"));
    ZORVEL_TRY_ASSIGN(job.finished_at, r.opt_i64("finished_at"));
    ZORVEL_TRY_ASSIGN(job.cancel_requested_at, r.opt_i64("cancel_requested_at"));
    if (r.given("repair_actions")) {
        ZORVEL_TRY_ASSIGN(const Json* actions, r.req_value("repair_actions"));
        if (!actions->is_array())
            return zorvel::fail(zorvel::ZorvelError::json("invalid type, expected a sequence"));
        job.repair_actions.assign(actions->begin(), actions->end());
    }
    ZORVEL_TRY_ASSIGN(job.result_available, r.opt_bool("result_available"));
    ZORVEL_TRY_ASSIGN(job.error_available, r.opt_bool("error_available"));
    ZORVEL_TRY_ASSIGN(job.result_returned, r.opt_bool("result_returned"));
    ZORVEL_TRY_ASSIGN(job.error_returned, r.opt_bool("error_returned"));
    if (const Json* result = r.find("result"))
        job.result = *result;
    if (const Json* detail = r.find("progress_detail"))
        job.progress_detail = *detail;
    ZORVEL_TRY_ASSIGN(job.error, r.opt_str("error"));
    ZORVEL_TRY_ASSIGN(job.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(job.secret_values_returned, r.req_bool("secret_values_returned"));
    return job;
}

OrderedJson desktop_native_operation(const DaemonNativeOperationResponse& op) {
    OrderedJson row = OrderedJson::object();
    row["id"] = op.id;
    row["adapter"] = op.adapter;
    row["path"] = op.path;
    row["action"] = op.action;
    row["status"] = op.status;
    row["is_dir"] = op.is_dir;
    row["source"] = op.source;
    row["provider"] = zorvel::json::optional_json(op.provider);
    row["size"] = zorvel::json::optional_json(op.size);
    row["requires_download_lease"] = op.requires_download_lease;
    row["availability_intent"] = zorvel::json::optional_json(op.availability_intent);
    row["attempts"] = op.attempts;
    row["lease_active"] = op.lease_expires_at.has_value();
    row["retry_scheduled"] = op.next_attempt_at.has_value();
    row["created_at"] = op.created_at;
    row["updated_at"] = op.updated_at;
    row["finished_at"] = zorvel::json::optional_json(op.finished_at);
    row["has_error"] = op.last_error.has_value();
    row["file_contents_returned"] = false;
    row["secret_values_returned"] = false;
    return row;
}

OrderedJson
desktop_native_operations(const std::vector<DaemonNativeOperationResponse>& operations) {
    OrderedJson rows = OrderedJson::array();
    for (const auto& op : operations)
        rows.push_back(desktop_native_operation(op));
    return rows;
}

} // namespace larkspan::desktop::zorvelfs::detail
