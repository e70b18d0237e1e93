// Sync readiness: per operation of a plan, whether it can go on, what blocks it and the
// next command to run. Reads only; works on a read-only handle.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/records.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::sync {

struct StateSyncOperationReadiness {
    StateSyncOperation operation{};
    std::optional<StateStagedObject> staged{};
    StateStagedPartSummary parts{};
    std::vector<StateUploadSession> upload_sessions{};
    std::vector<StateSyncConflict> conflicts{};
    std::string state{}; // "ready", "blocked" or "complete"
    std::vector<std::string> blockers{};
    std::vector<std::string> next_actions{};
    bool operator==(const StateSyncOperationReadiness&) const = default;
};

struct StateSyncReadinessReport {
    StateSyncPlan plan{};
    std::vector<StateSyncOperationReadiness> operations{};
    std::uint64_t ready_count = 0;
    std::uint64_t blocked_count = 0;
    std::uint64_t complete_count = 0;
    bool operator==(const StateSyncReadinessReport&) const = default;
};

// Absent when no plan has the id.
[[nodiscard]] Result<std::optional<StateSyncReadinessReport>>
sync_readiness(state::LocalState& state, std::int64_t plan_id);

[[nodiscard]] json::OrderedJson to_json(const StateSyncOperationReadiness& entry);
[[nodiscard]] json::OrderedJson to_json(const StateSyncReadinessReport& report);

} // namespace zorvel::sync
