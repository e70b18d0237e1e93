#include <zorvel/sync/records.hpp>

#include <algorithm>

namespace zorvel::sync {

namespace {

using state::Statement;

Result<std::uint64_t> column_u64(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_int64(index));
    return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

Result<std::optional<std::uint64_t>> column_optional_u64(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_optional_int64(index));
    if (!value)
        return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0)));
}

} // namespace

Result<StateSyncPlan> map_sync_plan_row(const Statement& row) {
    StateSyncPlan plan;
    ZORVEL_TRY_ASSIGN(plan.id, row.column_int64(0));
    ZORVEL_TRY_ASSIGN(plan.base_snapshot_id, row.column_text(1));
    ZORVEL_TRY_ASSIGN(plan.target_snapshot_id, row.column_text(2));
    ZORVEL_TRY_ASSIGN(plan.status, row.column_text(3));
    ZORVEL_TRY_ASSIGN(plan.operation_count, column_u64(row, 4));
    ZORVEL_TRY_ASSIGN(plan.created_at, row.column_int64(5));
    ZORVEL_TRY_ASSIGN(plan.updated_at, row.column_int64(6));
    return plan;
}

Result<StateSyncOperation> map_sync_operation_row(const Statement& row) {
    StateSyncOperation op;
    ZORVEL_TRY_ASSIGN(op.id, row.column_int64(0));
    ZORVEL_TRY_ASSIGN(op.plan_id, row.column_int64(1));
    ZORVEL_TRY_ASSIGN(op.operation, row.column_text(2));
    ZORVEL_TRY_ASSIGN(op.path, row.column_text(3));
    ZORVEL_TRY_ASSIGN(op.size, column_optional_u64(row, 4));
    ZORVEL_TRY_ASSIGN(op.sha256, row.column_optional_text(5));
    ZORVEL_TRY_ASSIGN(op.status, row.column_text(6));
    ZORVEL_TRY_ASSIGN(op.attempts, column_u64(row, 7));
    ZORVEL_TRY_ASSIGN(op.last_error, row.column_optional_text(8));
    ZORVEL_TRY_ASSIGN(op.worker_id, row.column_optional_text(9));
    ZORVEL_TRY_ASSIGN(op.lease_expires_at, row.column_optional_int64(10));
    ZORVEL_TRY_ASSIGN(op.next_attempt_at, row.column_optional_int64(11));
    ZORVEL_TRY_ASSIGN(op.created_at, row.column_int64(12));
    ZORVEL_TRY_ASSIGN(op.updated_at, row.column_int64(13));
    return op;
}

Result<StateStagedObject> map_staged_object_row(const Statement& row) {
    StateStagedObject staged;
    ZORVEL_TRY_ASSIGN(staged.operation_id, row.column_int64(0));
    ZORVEL_TRY_ASSIGN(staged.plan_id, row.column_int64(1));
    ZORVEL_TRY_ASSIGN(staged.path, row.column_text(2));
    ZORVEL_TRY_ASSIGN(staged.sha256, row.column_text(3));
    ZORVEL_TRY_ASSIGN(staged.size, column_u64(row, 4));
    ZORVEL_TRY_ASSIGN(staged.object_path, row.column_text(5));
    ZORVEL_TRY_ASSIGN(const auto present, row.column_int64(6));
    staged.already_present = present != 0;
    ZORVEL_TRY_ASSIGN(staged.staged_at, row.column_int64(7));
    ZORVEL_TRY_ASSIGN(staged.verified_at, row.column_int64(8));
    return staged;
}

Result<StateStagedObjectPart> map_staged_object_part_row(const Statement& row) {
    StateStagedObjectPart part;
    ZORVEL_TRY_ASSIGN(part.operation_id, row.column_int64(0));
    ZORVEL_TRY_ASSIGN(part.part_number, column_u64(row, 1));
    ZORVEL_TRY_ASSIGN(part.offset, column_u64(row, 2));
    ZORVEL_TRY_ASSIGN(part.size, column_u64(row, 3));
    ZORVEL_TRY_ASSIGN(part.sha256, row.column_text(4));
    ZORVEL_TRY_ASSIGN(part.status, row.column_text(5));
    ZORVEL_TRY_ASSIGN(part.attempts, column_u64(row, 6));
    ZORVEL_TRY_ASSIGN(part.last_error, row.column_optional_text(7));
    ZORVEL_TRY_ASSIGN(part.worker_id, row.column_optional_text(8));
    ZORVEL_TRY_ASSIGN(part.lease_expires_at, row.column_optional_int64(9));
    ZORVEL_TRY_ASSIGN(part.next_attempt_at, row.column_optional_int64(10));
    ZORVEL_TRY_ASSIGN(part.etag, row.column_optional_text(11));
    ZORVEL_TRY_ASSIGN(part.checksum_sha256, row.column_optional_text(12));
    ZORVEL_TRY_ASSIGN(part.created_at, row.column_int64(13));
    ZORVEL_TRY_ASSIGN(part.updated_at, row.column_int64(14));
    return part;
}

Result<StateUploadSession> map_upload_session_row(const Statement& row) {
    StateUploadSession session;
    ZORVEL_TRY_ASSIGN(session.id, row.column_int64(0));
    ZORVEL_TRY_ASSIGN(session.operation_id, row.column_int64(1));
    ZORVEL_TRY_ASSIGN(session.provider, row.column_text(2));
    ZORVEL_TRY_ASSIGN(session.bucket, row.column_text(3));
    ZORVEL_TRY_ASSIGN(session.object_key, row.column_text(4));
    ZORVEL_TRY_ASSIGN(session.upload_id, row.column_text(5));
    ZORVEL_TRY_ASSIGN(session.status, row.column_text(6));
    ZORVEL_TRY_ASSIGN(session.created_at, row.column_int64(7));
    ZORVEL_TRY_ASSIGN(session.completed_at, row.column_optional_int64(8));
    ZORVEL_TRY_ASSIGN(session.aborted_at, row.column_optional_int64(9));
    return session;
}

Result<StateSyncConflict> map_sync_conflict_row(const Statement& row) {
    StateSyncConflict conflict;
    ZORVEL_TRY_ASSIGN(conflict.id, row.column_int64(0));
    ZORVEL_TRY_ASSIGN(conflict.plan_id, row.column_int64(1));
    ZORVEL_TRY_ASSIGN(conflict.operation_id, row.column_int64(2));
    ZORVEL_TRY_ASSIGN(conflict.path, row.column_text(3));
    ZORVEL_TRY_ASSIGN(conflict.kind, row.column_text(4));
    ZORVEL_TRY_ASSIGN(conflict.message, row.column_text(5));
    ZORVEL_TRY_ASSIGN(conflict.status, row.column_text(6));
    ZORVEL_TRY_ASSIGN(conflict.detected_at, row.column_int64(7));
    ZORVEL_TRY_ASSIGN(conflict.last_seen_at, row.column_int64(8));
    ZORVEL_TRY_ASSIGN(conflict.resolved_at, row.column_optional_int64(9));
    return conflict;
}

json::OrderedJson to_json(const StateSyncPlan& plan) {
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = plan.id;
    out["base_snapshot_id"] = plan.base_snapshot_id;
    out["target_snapshot_id"] = plan.target_snapshot_id;
    out["status"] = plan.status;
    out["operation_count"] = plan.operation_count;
    out["created_at"] = plan.created_at;
    out["updated_at"] = plan.updated_at;
    return out;
}

json::OrderedJson to_json(const StateSyncOperation& op) {
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = op.id;
    out["plan_id"] = op.plan_id;
    out["operation"] = op.operation;
    out["path"] = op.path;
    out["size"] = json::optional_json(op.size);
    out["sha256"] = json::optional_json(op.sha256);
    out["status"] = op.status;
    out["attempts"] = op.attempts;
    out["last_error"] = json::optional_json(op.last_error);
    out["worker_id"] = json::optional_json(op.worker_id);
    out["lease_expires_at"] = json::optional_json(op.lease_expires_at);
    out["next_attempt_at"] = json::optional_json(op.next_attempt_at);
    out["created_at"] = op.created_at;
    out["updated_at"] = op.updated_at;
    return out;
}

json::OrderedJson to_json(const StateStagedObject& staged) {
    json::OrderedJson out = json::OrderedJson::object();
    out["operation_id"] = staged.operation_id;
    out["plan_id"] = staged.plan_id;
    out["path"] = staged.path;
    out["sha256"] = staged.sha256;
    out["size"] = staged.size;
    out["object_path"] = staged.object_path;
    out["already_present"] = staged.already_present;
    out["staged_at"] = staged.staged_at;
    out["verified_at"] = staged.verified_at;
    return out;
}

json::OrderedJson to_json(const StateStagedObjectPart& part) {
    json::OrderedJson out = json::OrderedJson::object();
    out["operation_id"] = part.operation_id;
    out["part_number"] = part.part_number;
    out["offset"] = part.offset;
    out["size"] = part.size;
    out["sha256"] = part.sha256;
    out["status"] = part.status;
    out["attempts"] = part.attempts;
    out["last_error"] = json::optional_json(part.last_error);
    out["worker_id"] = json::optional_json(part.worker_id);
    out["lease_expires_at"] = json::optional_json(part.lease_expires_at);
    out["next_attempt_at"] = json::optional_json(part.next_attempt_at);
    out["etag"] = json::optional_json(part.etag);
    out["checksum_sha256"] = json::optional_json(part.checksum_sha256);
    out["created_at"] = part.created_at;
    out["updated_at"] = part.updated_at;
    return out;
}

json::OrderedJson to_json(const StateUploadSession& session) {
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = session.id;
    out["operation_id"] = session.operation_id;
    out["provider"] = session.provider;
    out["bucket"] = session.bucket;
    out["object_key"] = session.object_key;
    out["upload_id"] = session.upload_id;
    out["status"] = session.status;
    out["created_at"] = session.created_at;
    out["completed_at"] = json::optional_json(session.completed_at);
    out["aborted_at"] = json::optional_json(session.aborted_at);
    return out;
}

json::OrderedJson to_json(const StateSyncConflict& conflict) {
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = conflict.id;
    out["plan_id"] = conflict.plan_id;
    out["operation_id"] = conflict.operation_id;
    out["path"] = conflict.path;
    out["kind"] = conflict.kind;
    out["message"] = conflict.message;
    out["status"] = conflict.status;
    out["detected_at"] = conflict.detected_at;
    out["last_seen_at"] = conflict.last_seen_at;
    out["resolved_at"] = json::optional_json(conflict.resolved_at);
    return out;
}

} // namespace zorvel::sync
