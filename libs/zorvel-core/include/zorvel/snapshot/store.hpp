// Stored snapshots in the state database: tables `snapshots`, `snapshot_entries` and
// `snapshot_skipped`, written in one transaction with their `snapshot_created` event. A
// snapshot whose entries and skipped paths equal a stored one's (same content digest) keeps
// its own header and shares that one's rows (`entries_of`) instead of repeating them; a
// snapshot that holds rows others share hands them on before they are replaced, and the
// schema refuses to delete it while they do.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/snapshot/spool.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::snapshot {

struct StateSnapshotReport {
    StateSnapshot snapshot;
    std::vector<SnapshotEntry> entries;
    std::vector<SnapshotSkipped> skipped;

    bool operator==(const StateSnapshotReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const StateSnapshot& snapshot);

inline constexpr std::uint64_t k_list_snapshots_max = 1000;

// Stores the report, replacing a stored snapshot of the same id (its rows shared when a
// stored snapshot holds equal ones), and appends `snapshot_created`, all in one
// transaction; then the report's file stamps replace those
// of the snapshot persisted before, in their side file beside the database (a cache: one
// that cannot be written costs the next snapshot its reuse, never this one its result).
// `InvalidCommand` for sizes beyond SQLite's integers, `Sqlite` otherwise; nothing is
// stored on failure.
[[nodiscard]] Result<StateSnapshot> record_snapshot(state::LocalState& state,
                                                    const SnapshotReport& report);

// Stores a spooled snapshot as `record_snapshot` stores a report, its lists read from the
// spool; the side file of stamps is rewritten only when they changed.
[[nodiscard]] Result<StateSnapshot> record_spooled_snapshot(state::LocalState& state,
                                                            const SpooledSnapshot& spooled);

// A stored snapshot's header, and `take` called with its entries (its own or those it
// shares) in path order from `offset` on until it returns false; absent when no snapshot
// has that id. The page is found through the index, without reading the entries before
// it. `Sqlite` on failure.
[[nodiscard]] Result<std::optional<StateSnapshot>>
read_snapshot_page(state::LocalState& state,
                   std::string_view snapshot_id,
                   std::uint64_t offset,
                   const std::function<bool(SnapshotEntry&&)>& take);

// The last persisted snapshot's stamps, read from their side file in path order as the
// walk asks for them; a source without stamps when there is none or it cannot be read.
[[nodiscard]] std::unique_ptr<StampSource> stored_stamps_at(const fs::path& root);

// The stored snapshot with its entries and skipped paths ordered by path; absent when no
// snapshot has that id. `Sqlite` for a failed read or a decision text it does not know.
[[nodiscard]] Result<std::optional<StateSnapshotReport>> get_snapshot(state::LocalState& state,
                                                                      std::string_view snapshot_id);

// The same stamps by path; empty when none were stored or they cannot be read.
[[nodiscard]] DigestCache last_snapshot_stamps_at(const fs::path& root);

// Newest first (ties by id descending), at most min(limit, 1000).
[[nodiscard]] Result<std::vector<StateSnapshot>> list_snapshots(state::LocalState& state,
                                                                std::uint64_t limit);

// One of the five decision texts; any other text fails with `Sqlite` naming the column.
[[nodiscard]] Result<rules::RuleDecision> rule_decision_from_db(std::string_view text, int column);

} // namespace zorvel::snapshot
