#include <zorvel/support/fields.hpp>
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

namespace {

constexpr auto k_state_sync_plan_fields =
    std::tuple{fields::field("id", &StateSyncPlan::id),
               fields::field("base_snapshot_id", &StateSyncPlan::base_snapshot_id),
               fields::field("target_snapshot_id", &StateSyncPlan::target_snapshot_id),
               fields::field("status", &StateSyncPlan::status),
               fields::field("operation_count", &StateSyncPlan::operation_count),
               fields::field("created_at", &StateSyncPlan::created_at),
               fields::field("updated_at", &StateSyncPlan::updated_at)};

constexpr auto k_state_sync_operation_fields =
    std::tuple{fields::field("id", &StateSyncOperation::id),
               fields::field("plan_id", &StateSyncOperation::plan_id),
               fields::field("operation", &StateSyncOperation::operation),
               fields::field("path", &StateSyncOperation::path),
               fields::field("size", &StateSyncOperation::size),
               fields::field("sha256", &StateSyncOperation::sha256),
               fields::field("status", &StateSyncOperation::status),
               fields::field("attempts", &StateSyncOperation::attempts),
               fields::field("last_error", &StateSyncOperation::last_error),
               fields::field("worker_id", &StateSyncOperation::worker_id),
               fields::field("lease_expires_at", &StateSyncOperation::lease_expires_at),
               fields::field("next_attempt_at", &StateSyncOperation::next_attempt_at),
               fields::field("created_at", &StateSyncOperation::created_at),
               fields::field("updated_at", &StateSyncOperation::updated_at)};

constexpr auto k_state_staged_object_fields =
    std::tuple{fields::field("operation_id", &StateStagedObject::operation_id),
               fields::field("plan_id", &StateStagedObject::plan_id),
               fields::field("path", &StateStagedObject::path),
               fields::field("sha256", &StateStagedObject::sha256),
               fields::field("size", &StateStagedObject::size),
               fields::field("object_path", &StateStagedObject::object_path),
               fields::field("already_present", &StateStagedObject::already_present),
               fields::field("staged_at", &StateStagedObject::staged_at),
               fields::field("verified_at", &StateStagedObject::verified_at)};

constexpr auto k_state_staged_object_part_fields =
    std::tuple{fields::field("operation_id", &StateStagedObjectPart::operation_id),
               fields::field("part_number", &StateStagedObjectPart::part_number),
               fields::field("offset", &StateStagedObjectPart::offset),
               fields::field("size", &StateStagedObjectPart::size),
               fields::field("sha256", &StateStagedObjectPart::sha256),
               fields::field("status", &StateStagedObjectPart::status),
               fields::field("attempts", &StateStagedObjectPart::attempts),
               fields::field("last_error", &StateStagedObjectPart::last_error),
               fields::field("worker_id", &StateStagedObjectPart::worker_id),
               fields::field("lease_expires_at", &StateStagedObjectPart::lease_expires_at),
               fields::field("next_attempt_at", &StateStagedObjectPart::next_attempt_at),
               fields::field("etag", &StateStagedObjectPart::etag),
               fields::field("checksum_sha256", &StateStagedObjectPart::checksum_sha256),
               fields::field("created_at", &StateStagedObjectPart::created_at),
               fields::field("updated_at", &StateStagedObjectPart::updated_at)};

constexpr auto k_state_upload_session_fields =
    std::tuple{fields::field("id", &StateUploadSession::id),
               fields::field("operation_id", &StateUploadSession::operation_id),
               fields::field("provider", &StateUploadSession::provider),
               fields::field("bucket", &StateUploadSession::bucket),
               fields::field("object_key", &StateUploadSession::object_key),
               fields::field("upload_id", &StateUploadSession::upload_id),
               fields::field("status", &StateUploadSession::status),
               fields::field("created_at", &StateUploadSession::created_at),
               fields::field("completed_at", &StateUploadSession::completed_at),
               fields::field("aborted_at", &StateUploadSession::aborted_at)};

constexpr auto k_state_sync_conflict_fields =
    std::tuple{fields::field("id", &StateSyncConflict::id),
               fields::field("plan_id", &StateSyncConflict::plan_id),
               fields::field("operation_id", &StateSyncConflict::operation_id),
               fields::field("path", &StateSyncConflict::path),
               fields::field("kind", &StateSyncConflict::kind),
               fields::field("message", &StateSyncConflict::message),
               fields::field("status", &StateSyncConflict::status),
               fields::field("detected_at", &StateSyncConflict::detected_at),
               fields::field("last_seen_at", &StateSyncConflict::last_seen_at),
               fields::field("resolved_at", &StateSyncConflict::resolved_at)};

} // namespace

json::OrderedJson to_json(const StateSyncPlan& plan) {
    return fields::write(plan, k_state_sync_plan_fields);
}

json::OrderedJson to_json(const StateSyncOperation& op) {
    return fields::write(op, k_state_sync_operation_fields);
}

json::OrderedJson to_json(const StateStagedObject& staged) {
    return fields::write(staged, k_state_staged_object_fields);
}

json::OrderedJson to_json(const StateStagedObjectPart& part) {
    return fields::write(part, k_state_staged_object_part_fields);
}

json::OrderedJson to_json(const StateUploadSession& session) {
    return fields::write(session, k_state_upload_session_fields);
}

json::OrderedJson to_json(const StateSyncConflict& conflict) {
    return fields::write(conflict, k_state_sync_conflict_fields);
}

} // namespace zorvel::sync
