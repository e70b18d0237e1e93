// The rows of the sync pipeline (plans, operations, staged objects, parts, upload sessions,
// conflicts) as records: the column list every query selects and reads, and the JSON form.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorvel::sync {

// One row of a plan. Zero and empty defaults only stand in until the column reader fills the
// record, so a default-constructed plan doesn't describe a stored one.
struct StateSyncPlan {
    std::int64_t id = 0;
    std::string base_snapshot_id{};
    std::string target_snapshot_id{};
    std::string status{};
    // A number stored with the plan, not derived from loaded operations; a stored -1 comes out as
    // 0 because the field is unsigned.
    std::uint64_t operation_count = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    // Compares every member, timestamps included, so two reads of one row differ as soon as
    // `updated_at` has moved between them.
    bool operator==(const StateSyncPlan&) const = default;
};

// One file action of a plan, tied to it by `plan_id`. Staging takes an operation only while its
// status is `in_progress` and, when a worker is named, only while that worker holds it.
struct StateSyncOperation {
    std::int64_t id = 0;
    std::int64_t plan_id = 0;
    std::string operation{};
    std::string path{};
    // Optional so that an operation with no size stays distinct from one on a file of 0 bytes;
    // test for presence before using the number.
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    std::string status{};
    std::uint64_t attempts = 0;
    std::optional<std::string> last_error{};
    std::optional<std::string> worker_id{};
    // Signed, like the other times here, so the stored value passes through as it is; the reading
    // of negatives as 0 covers only the unsigned counts and sizes.
    std::optional<std::int64_t> lease_expires_at{};
    std::optional<std::int64_t> next_attempt_at{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool operator==(const StateSyncOperation&) const = default;
};

// The staged copy belonging to one operation. It has no id of its own: lookups go by
// `operation_id` and yield at most one record. Opening an upload session depends on this record
// being there.
struct StateStagedObject {
    std::int64_t operation_id = 0;
    std::int64_t plan_id = 0;
    std::string path{};
    std::string sha256{};
    // Required here, as is `sha256`, though both are optional on the operation: a staged object
    // always carries a definite size and hash.
    std::uint64_t size = 0;
    std::string object_path{};
    bool already_present = false;
    std::int64_t staged_at = 0;
    std::int64_t verified_at = 0;
    bool operator==(const StateStagedObject&) const = default;
};

// `part_number` keeps the stored value's full width: a number past 32 bits names no
// part rather than wrapping onto a low one.
struct StateStagedObjectPart {
    // Together with `part_number` this tells one part from another; the record has neither an id
    // of its own nor a plan id, so the plan is reached through the operation.
    std::int64_t operation_id = 0;
    std::uint64_t part_number = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string sha256{};
    std::string status{};
    std::uint64_t attempts = 0;
    std::optional<std::string> last_error{};
    std::optional<std::string> worker_id{};
    std::optional<std::int64_t> lease_expires_at{};
    std::optional<std::int64_t> next_attempt_at{};
    // Completing an upload session needs this on every part as well as a completed status, so a
    // single part without it holds back the whole session.
    std::optional<std::string> etag{};
    std::optional<std::string> checksum_sha256{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool operator==(const StateStagedObjectPart&) const = default;
};

// Ended sessions stay as rows, so an operation may have several of these, but at most one is
// active. Code that wants the current one must look at `status` and not just take any session of
// the operation.
struct StateUploadSession {
    std::int64_t id = 0;
    std::int64_t operation_id = 0;
    std::string provider{};
    std::string bucket{};
    std::string object_key{};
    // Not a key for the row: more than one session may carry the same upload id, which is why the
    // parts sweep keeps a folder while any session with that id is active. Use `id` to address a
    // session.
    std::string upload_id{};
    std::string status{};
    std::int64_t created_at = 0;
    std::optional<std::int64_t> completed_at{};
    // Aborting an already aborted session returns it unchanged, while a completed session refuses
    // the abort.
    std::optional<std::int64_t> aborted_at{};
    bool operator==(const StateUploadSession&) const = default;
};

// A problem recorded against an operation when staging fails. Resolving marks the row and does not
// delete it, so queries must filter on status to see only active conflicts.
struct StateSyncConflict {
    std::int64_t id = 0;
    std::int64_t plan_id = 0;
    std::int64_t operation_id = 0;
    std::string path{};
    // For staging failures, one of the fixed names `classify_stage_conflict` returns; the free
    // text goes in `message`.
    std::string kind{};
    std::string message{};
    std::string status{};
    std::int64_t detected_at = 0;
    // Separate from `detected_at` because a repeated failure can refresh an existing conflict;
    // listings sort by this time, most recent first.
    std::int64_t last_seen_at = 0;
    std::optional<std::int64_t> resolved_at{};
    bool operator==(const StateSyncConflict&) const = default;
};

// Each record's columns in record order: the SELECT's column names and the row reader.
// Negative counts and sizes read as 0; nothing else is converted.
inline constexpr auto k_sync_plan_columns =
    std::tuple{state::column("id", &StateSyncPlan::id),
               state::column("base_snapshot_id", &StateSyncPlan::base_snapshot_id),
               state::column("target_snapshot_id", &StateSyncPlan::target_snapshot_id),
               state::column("status", &StateSyncPlan::status),
               state::column("operation_count", &StateSyncPlan::operation_count),
               state::column("created_at", &StateSyncPlan::created_at),
               state::column("updated_at", &StateSyncPlan::updated_at)};

// Each entry pairs a column name with a member pointer. A renamed member fails to compile, but a
// misspelt column name shows up only when the query runs, and swapping two members of one type,
// such as `created_at` and `updated_at`, compiles and misreads silently.
inline constexpr auto k_sync_operation_columns =
    std::tuple{state::column("id", &StateSyncOperation::id),
               state::column("plan_id", &StateSyncOperation::plan_id),
               state::column("operation", &StateSyncOperation::operation),
               state::column("path", &StateSyncOperation::path),
               state::column("size", &StateSyncOperation::size),
               state::column("sha256", &StateSyncOperation::sha256),
               state::column("status", &StateSyncOperation::status),
               state::column("attempts", &StateSyncOperation::attempts),
               state::column("last_error", &StateSyncOperation::last_error),
               state::column("worker_id", &StateSyncOperation::worker_id),
               state::column("lease_expires_at", &StateSyncOperation::lease_expires_at),
               state::column("next_attempt_at", &StateSyncOperation::next_attempt_at),
               state::column("created_at", &StateSyncOperation::created_at),
               state::column("updated_at", &StateSyncOperation::updated_at)};

// A field added to the record without an entry here still compiles; it is then neither selected
// nor read and keeps its default.
inline constexpr auto k_staged_object_columns =
    std::tuple{state::column("operation_id", &StateStagedObject::operation_id),
               state::column("plan_id", &StateStagedObject::plan_id),
               state::column("path", &StateStagedObject::path),
               state::column("sha256", &StateStagedObject::sha256),
               state::column("size", &StateStagedObject::size),
               state::column("object_path", &StateStagedObject::object_path),
               state::column("already_present", &StateStagedObject::already_present),
               state::column("staged_at", &StateStagedObject::staged_at),
               state::column("verified_at", &StateStagedObject::verified_at)};

// `offset` is an SQL keyword, so its column is quoted.
inline constexpr auto k_staged_object_part_columns =
    std::tuple{state::column("operation_id", &StateStagedObjectPart::operation_id),
               state::column("part_number", &StateStagedObjectPart::part_number),
               state::column("\"offset\"", &StateStagedObjectPart::offset),
               state::column("size", &StateStagedObjectPart::size),
               state::column("sha256", &StateStagedObjectPart::sha256),
               state::column("status", &StateStagedObjectPart::status),
               state::column("attempts", &StateStagedObjectPart::attempts),
               state::column("last_error", &StateStagedObjectPart::last_error),
               state::column("worker_id", &StateStagedObjectPart::worker_id),
               state::column("lease_expires_at", &StateStagedObjectPart::lease_expires_at),
               state::column("next_attempt_at", &StateStagedObjectPart::next_attempt_at),
               state::column("etag", &StateStagedObjectPart::etag),
               state::column("checksum_sha256", &StateStagedObjectPart::checksum_sha256),
               state::column("created_at", &StateStagedObjectPart::created_at),
               state::column("updated_at", &StateStagedObjectPart::updated_at)};

// The names hold no table prefix, so a query joining another table that also has `id` or `status`
// would find them ambiguous.
inline constexpr auto k_upload_session_columns =
    std::tuple{state::column("id", &StateUploadSession::id),
               state::column("operation_id", &StateUploadSession::operation_id),
               state::column("provider", &StateUploadSession::provider),
               state::column("bucket", &StateUploadSession::bucket),
               state::column("object_key", &StateUploadSession::object_key),
               state::column("upload_id", &StateUploadSession::upload_id),
               state::column("status", &StateUploadSession::status),
               state::column("created_at", &StateUploadSession::created_at),
               state::column("completed_at", &StateUploadSession::completed_at),
               state::column("aborted_at", &StateUploadSession::aborted_at)};

inline constexpr auto k_sync_conflict_columns =
    std::tuple{state::column("id", &StateSyncConflict::id),
               state::column("plan_id", &StateSyncConflict::plan_id),
               state::column("operation_id", &StateSyncConflict::operation_id),
               state::column("path", &StateSyncConflict::path),
               state::column("kind", &StateSyncConflict::kind),
               state::column("message", &StateSyncConflict::message),
               state::column("status", &StateSyncConflict::status),
               state::column("detected_at", &StateSyncConflict::detected_at),
               state::column("last_seen_at", &StateSyncConflict::last_seen_at),
               state::column("resolved_at", &StateSyncConflict::resolved_at)};

using state::column_names;
using state::read_first_row;
using state::read_rows;

// These overloads share one name because the templates below call `to_json` on whatever record
// type they are given.
[[nodiscard]] json::OrderedJson to_json(const StateSyncPlan& plan);
[[nodiscard]] json::OrderedJson to_json(const StateSyncOperation& operation);
[[nodiscard]] json::OrderedJson to_json(const StateStagedObject& staged);
[[nodiscard]] json::OrderedJson to_json(const StateStagedObjectPart& part);
[[nodiscard]] json::OrderedJson to_json(const StateUploadSession& session);
[[nodiscard]] json::OrderedJson to_json(const StateSyncConflict& conflict);

// The call to `to_json` is resolved by argument-dependent lookup when the template is
// instantiated, so it also serves record types declared in later headers of this namespace, such
// as the readiness entries.
template <class Record>
[[nodiscard]] json::OrderedJson to_json_array(const std::vector<Record>& records) {
    // Starting from an explicit array makes an empty vector come out as `[]` and not as null.
    json::OrderedJson out = json::OrderedJson::array();
    // Keeps the vector's order, so the sorting done by a query carries through to the JSON.
    for (const auto& record : records)
        out.push_back(to_json(record));
    return out;
}

// For a record that may be absent, such as an operation's staged object.
template <class Record>
[[nodiscard]] json::OrderedJson to_json_optional(const std::optional<Record>& record) {
    // An absent record becomes an explicit null, so a caller that assigns the result to a key
    // keeps that key in the output.
    return record ? to_json(*record) : json::OrderedJson(nullptr);
}

} // namespace zorvel::sync
