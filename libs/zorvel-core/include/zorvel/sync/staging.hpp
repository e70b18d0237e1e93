// Staging a claimed operation's file into the object store, with the conflicts that a
// failed staging records and a later success resolves.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/objects/store.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/sync/records.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::sync {

struct StateSyncStageReport {
    StateSyncOperation operation{};
    std::optional<StateStagedObject> staged{};
    std::optional<std::string> skipped_reason{};
    bool operator==(const StateSyncStageReport&) const = default;
};

// Stages the file of an `in_progress` upload or update (held by `worker` when one is
// given). A staging failure records or refreshes a classified conflict and is returned;
// a success records the staged object and resolves the operation's conflicts. Absent when
// no operation has the id.
[[nodiscard]] Result<std::optional<StateSyncStageReport>>
stage_sync_operation_object(state::LocalState& state,
                            const std::filesystem::path& root,
                            std::int64_t operation_id,
                            std::optional<std::string_view> worker);

[[nodiscard]] Result<StateStagedObject>
record_staged_object(state::LocalState& state,
                     const StateSyncOperation& operation,
                     const objects::ObjectStageResult& result);

[[nodiscard]] Result<StateSyncConflict> record_sync_conflict(state::LocalState& state,
                                                             const StateSyncOperation& operation,
                                                             std::string_view kind,
                                                             std::string_view message);

// One of `missing_local_file`, `path_outside_workspace`, `changed_since_snapshot`,
// `not_regular_file`, `excluded_by_rules`, `reserved_path`, `symlinked_path`, `stage_failed`.
[[nodiscard]] std::string_view classify_stage_conflict(const ZorvelError& error);

// Marks every active conflict of the operation resolved; how many were.
[[nodiscard]] Result<std::uint64_t> resolve_sync_conflicts_for_operation(state::LocalState& state,
                                                                         std::int64_t operation_id,
                                                                         std::string_view reason);

// Newest verified first; at most min(limit, 1000).
[[nodiscard]] Result<std::vector<StateStagedObject>> list_staged_objects(state::LocalState& state,
                                                                         std::uint64_t limit);

// Most recently seen first; active only unless `include_resolved`; at most min(limit, 1000).
[[nodiscard]] Result<std::vector<StateSyncConflict>>
list_sync_conflicts(state::LocalState& state,
                    std::optional<std::int64_t> plan_id,
                    bool include_resolved,
                    std::uint64_t limit);

[[nodiscard]] Result<std::optional<StateStagedObject>>
get_staged_object_for_operation(state::Database& db, std::int64_t operation_id);

// The operation's active conflicts, most recently seen first.
[[nodiscard]] Result<std::vector<StateSyncConflict>>
active_conflicts_for_operation(state::Database& db, std::int64_t operation_id);

[[nodiscard]] json::OrderedJson to_json(const StateSyncStageReport& report);

} // namespace zorvel::sync
