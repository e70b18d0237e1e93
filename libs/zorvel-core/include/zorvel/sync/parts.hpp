// A staged object's numbered parts as a small work queue: planning the manifest, claiming
// the next due part under a lease, completing it with an ETag, failing it with backoff
// and retrying it by hand. Part numbers keep their full width everywhere.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/objects/parts.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/sync/records.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::sync {

struct StateStagedObjectPartsReport {
    StateStagedObject staged{};
    std::uint64_t part_size = 0;
    std::uint64_t total_parts = 0;
    std::vector<StateStagedObjectPart> parts{};
    bool operator==(const StateStagedObjectPartsReport&) const = default;
};

struct StateStagedPartSummary {
    std::uint64_t total = 0;
    std::uint64_t pending = 0;
    std::uint64_t in_progress = 0;
    std::uint64_t failed = 0;
    std::uint64_t completed = 0;
    bool operator==(const StateStagedPartSummary&) const = default;
};

// Seconds until a failed part is advised to be retried: 30 doubled per earlier attempt
// (at most six times), capped at 1800.
[[nodiscard]] std::int64_t staged_part_retry_delay(std::uint64_t attempts);

// Plans the staged object's parts; an unchanged manifest keeps every row as it is, a
// changed one replaces all rows with fresh pending parts. Absent without a staged object.
[[nodiscard]] Result<std::optional<StateStagedObjectPartsReport>>
plan_staged_object_parts(state::LocalState& state,
                         const std::filesystem::path& root,
                         std::int64_t operation_id,
                         std::uint64_t part_size);

// Leases the lowest-numbered due pending part after returning expired claims; absent
// when none is due.
[[nodiscard]] Result<std::optional<StateStagedObjectPart>>
claim_next_staged_object_part(state::LocalState& state,
                              std::int64_t operation_id,
                              std::string_view worker,
                              std::int64_t lease_seconds);

[[nodiscard]] Result<std::optional<StateStagedObjectPart>>
complete_staged_object_part(state::LocalState& state,
                            std::int64_t operation_id,
                            std::uint64_t part_number,
                            std::optional<std::string_view> worker,
                            std::string_view etag,
                            std::optional<std::string_view> checksum);

[[nodiscard]] Result<std::optional<StateStagedObjectPart>>
fail_staged_object_part(state::LocalState& state,
                        std::int64_t operation_id,
                        std::uint64_t part_number,
                        std::string_view error);

[[nodiscard]] Result<std::optional<StateStagedObjectPart>> retry_staged_object_part(
    state::LocalState& state, std::int64_t operation_id, std::uint64_t part_number);

[[nodiscard]] Result<std::vector<StateStagedObjectPart>>
staged_object_parts_for_operation(state::Database& db, std::int64_t operation_id);

[[nodiscard]] Result<std::vector<StateStagedObjectPart>> recover_stale_staged_object_parts_tx(
    state::Transaction& tx, std::optional<std::int64_t> operation_id, std::int64_t now, bool force);

[[nodiscard]] Result<std::optional<StateStagedObjectPart>> get_staged_object_part_tx(
    state::Database& db, std::int64_t operation_id, std::uint64_t part_number);

[[nodiscard]] bool part_manifest_matches(const std::vector<objects::ObjectPartPlan>& planned,
                                         const std::vector<StateStagedObjectPart>& stored);

[[nodiscard]] json::OrderedJson to_json(const StateStagedObjectPartsReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateStagedPartSummary& summary);

} // namespace zorvel::sync
