/*
 * Converts the six sync record types to ordered JSON. For each type a compile-time table pairs a
 * key string with a member pointer, and its to_json overload passes the record and that table to
 * the shared fields::write. Callers pick the conversion just by the argument's type. The tables
 * sit in an unnamed namespace, so the overloads are the only way to reach them from other source
 * files.
 */
#include <zorvel/support/fields.hpp>
#include <zorvel/sync/records.hpp>

namespace zorvel::sync {

namespace {

// A member added to a struct does not appear in the JSON until it gets an entry in its table. The
// plan carries just operation_count; the operations themselves are held apart from it, as the
// readiness report does with its own list.
constexpr auto k_state_sync_plan_fields =
    std::tuple{fields::field("id", &StateSyncPlan::id),
               fields::field("base_snapshot_id", &StateSyncPlan::base_snapshot_id),
               fields::field("target_snapshot_id", &StateSyncPlan::target_snapshot_id),
               fields::field("status", &StateSyncPlan::status),
               fields::field("operation_count", &StateSyncPlan::operation_count),
               fields::field("created_at", &StateSyncPlan::created_at),
               fields::field("updated_at", &StateSyncPlan::updated_at)};

// Here operation is the kind of work, such as "delete", while status is its progress. Readiness
// compares both as exact strings, so their spelling matters beyond the JSON.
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

// There is no status key: readiness takes the mere presence of this record as proof that the
// object is staged.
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

// A part has no id of its own in the output; operation_id and part_number are the keys that tell
// it apart. sha256 and checksum_sha256 are separate members with separate keys, so take care not
// to cross them. The compiler checks that a member exists, not that the string beside it matches.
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

// id and upload_id are different values: id is the one readiness puts into the upload-complete
// command. The statuses "active" and "completed" steer which upload step it suggests.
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

// Carries both plan_id and operation_id: readiness attaches active conflicts by operation, but the
// command it suggests for listing them goes by plan.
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

// The table's member pointers belong to StateSyncPlan, so passing another type's table here would
// not compile. That makes a mix-up easy to catch when an overload is copied for a new record type.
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
