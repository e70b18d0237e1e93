// The rows of the sync pipeline (plans, operations, staged objects, parts, upload sessions,
// conflicts) as records: the canonical column list every query selects, the row mappers
// and the JSON form. Negative counts and sizes read as 0; nothing else is converted.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::sync {

struct StateSyncPlan {
    std::int64_t id = 0;
    std::string base_snapshot_id{};
    std::string target_snapshot_id{};
    std::string status{};
    std::uint64_t operation_count = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool operator==(const StateSyncPlan&) const = default;
};

struct StateSyncOperation {
    std::int64_t id = 0;
    std::int64_t plan_id = 0;
    std::string operation{};
    std::string path{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    std::string status{};
    std::uint64_t attempts = 0;
    std::optional<std::string> last_error{};
    std::optional<std::string> worker_id{};
    std::optional<std::int64_t> lease_expires_at{};
    std::optional<std::int64_t> next_attempt_at{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool operator==(const StateSyncOperation&) const = default;
};

struct StateStagedObject {
    std::int64_t operation_id = 0;
    std::int64_t plan_id = 0;
    std::string path{};
    std::string sha256{};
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
    std::optional<std::string> etag{};
    std::optional<std::string> checksum_sha256{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool operator==(const StateStagedObjectPart&) const = default;
};

struct StateUploadSession {
    std::int64_t id = 0;
    std::int64_t operation_id = 0;
    std::string provider{};
    std::string bucket{};
    std::string object_key{};
    std::string upload_id{};
    std::string status{};
    std::int64_t created_at = 0;
    std::optional<std::int64_t> completed_at{};
    std::optional<std::int64_t> aborted_at{};
    bool operator==(const StateUploadSession&) const = default;
};

struct StateSyncConflict {
    std::int64_t id = 0;
    std::int64_t plan_id = 0;
    std::int64_t operation_id = 0;
    std::string path{};
    std::string kind{};
    std::string message{};
    std::string status{};
    std::int64_t detected_at = 0;
    std::int64_t last_seen_at = 0;
    std::optional<std::int64_t> resolved_at{};
    bool operator==(const StateSyncConflict&) const = default;
};

// Canonical column lists, in record order.
inline constexpr std::string_view k_sync_plan_columns =
    "id, base_snapshot_id, target_snapshot_id, status, operation_count, created_at, updated_at";
inline constexpr std::string_view k_sync_operation_columns =
    "id, plan_id, operation, path, size, sha256, status, attempts, last_error, worker_id, "
    "lease_expires_at, next_attempt_at, created_at, updated_at";
inline constexpr std::string_view k_staged_object_columns =
    "operation_id, plan_id, path, sha256, size, object_path, already_present, staged_at, "
    "verified_at";
inline constexpr std::string_view k_staged_object_part_columns =
    "operation_id, part_number, \"offset\", size, sha256, status, attempts, last_error, "
    "worker_id, lease_expires_at, next_attempt_at, etag, checksum_sha256, created_at, updated_at";
inline constexpr std::string_view k_upload_session_columns =
    "id, operation_id, provider, bucket, object_key, upload_id, status, created_at, "
    "completed_at, aborted_at";
inline constexpr std::string_view k_sync_conflict_columns =
    "id, plan_id, operation_id, path, kind, message, status, detected_at, last_seen_at, "
    "resolved_at";

// Each reads the current row (columns as listed above); the first unreadable column
// fails the row with `Sqlite`.
[[nodiscard]] Result<StateSyncPlan> map_sync_plan_row(const state::Statement& row);
[[nodiscard]] Result<StateSyncOperation> map_sync_operation_row(const state::Statement& row);
[[nodiscard]] Result<StateStagedObject> map_staged_object_row(const state::Statement& row);
[[nodiscard]] Result<StateStagedObjectPart> map_staged_object_part_row(const state::Statement& row);
[[nodiscard]] Result<StateUploadSession> map_upload_session_row(const state::Statement& row);
[[nodiscard]] Result<StateSyncConflict> map_sync_conflict_row(const state::Statement& row);

using state::collect_rows;
using state::first_row;

[[nodiscard]] json::OrderedJson to_json(const StateSyncPlan& plan);
[[nodiscard]] json::OrderedJson to_json(const StateSyncOperation& operation);
[[nodiscard]] json::OrderedJson to_json(const StateStagedObject& staged);
[[nodiscard]] json::OrderedJson to_json(const StateStagedObjectPart& part);
[[nodiscard]] json::OrderedJson to_json(const StateUploadSession& session);
[[nodiscard]] json::OrderedJson to_json(const StateSyncConflict& conflict);

template <class Record>
[[nodiscard]] json::OrderedJson to_json_array(const std::vector<Record>& records) {
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& record : records)
        out.push_back(to_json(record));
    return out;
}

template <class Record>
[[nodiscard]] json::OrderedJson to_json_optional(const std::optional<Record>& record) {
    return record ? to_json(*record) : json::OrderedJson(nullptr);
}

} // namespace zorvel::sync
