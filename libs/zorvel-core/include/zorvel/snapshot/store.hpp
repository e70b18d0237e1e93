// Stored snapshots in the state database: tables `snapshots`, `snapshot_entries` and
// `snapshot_skipped`, written in one transaction with their `snapshot_created` event.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::snapshot {

struct StateSnapshot {
    std::string snapshot_id;
    std::string root;
    std::int64_t created_at = 0;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t skipped_count = 0;

    bool operator==(const StateSnapshot&) const = default;
};

struct StateSnapshotReport {
    StateSnapshot snapshot;
    std::vector<SnapshotEntry> entries;
    std::vector<SnapshotSkipped> skipped;

    bool operator==(const StateSnapshotReport&) const = default;
};

void to_json(json::OrderedJson& out, const StateSnapshot& snapshot);

inline constexpr std::uint64_t k_list_snapshots_max = 1000;

// Stores the report, replacing a stored snapshot of the same id, and appends
// `snapshot_created`, all in one transaction. The report's file stamps replace those of
// the snapshot persisted before (table `snapshot_file_stamps`, made on first use, holds the
// last one only). `InvalidCommand` for sizes beyond SQLite's integers, `Sqlite` otherwise;
// nothing is stored on failure.
[[nodiscard]] Result<StateSnapshot> record_snapshot(state::LocalState& state,
                                                    const SnapshotReport& report);

// The stored snapshot with its entries and skipped paths ordered by path; absent when no
// snapshot has that id. `Sqlite` for a failed read or a decision text it does not know.
[[nodiscard]] Result<std::optional<StateSnapshotReport>> get_snapshot(state::LocalState& state,
                                                                      std::string_view snapshot_id);

// The file stamps of the last persisted snapshot; empty when none were stored.
[[nodiscard]] Result<DigestCache> last_snapshot_stamps(state::LocalState& state);

// The same read from the workspace's state database when there is one, read-only; any
// failure gives an empty cache (the snapshot then hashes every file).
[[nodiscard]] DigestCache last_snapshot_stamps_at(const fs::path& root);

// Newest first (ties by id descending), at most min(limit, 1000).
[[nodiscard]] Result<std::vector<StateSnapshot>> list_snapshots(state::LocalState& state,
                                                                std::uint64_t limit);

// One of the five decision texts; any other text fails with `Sqlite` naming the column.
[[nodiscard]] Result<rules::RuleDecision> rule_decision_from_db(std::string_view text, int column);

} // namespace zorvel::snapshot
