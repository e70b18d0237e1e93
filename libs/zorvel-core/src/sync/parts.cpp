/*
 * Keeps the stored part list of a staged object and moves its parts through pending, in_progress,
 * completed and failed. Planning writes the rows as pending, a claim leases the lowest due one to
 * a worker, and the outcome is recorded as completed or failed; a retry or the recovery of a stale
 * lease makes a part pending again. The functions that change rows check the state, update, record
 * an event and read the row back within one transaction, so the caller gets what was really
 * stored. Lookups that find nothing give an empty optional, while a part in the wrong status gives
 * a refusal.
 */
#include "sync/refusal_detail.hpp"

#include <zorvel/state/events.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/staging.hpp>

#include <algorithm>
#include <limits>

namespace zorvel::sync {

namespace {

using state::Database;
using state::Statement;
using state::Transaction;

using detail::refuse;

// A live claim on a part, looked at by the stale-claim rule.
struct PartClaim {
    std::int64_t operation_id = 0;
    std::int64_t part_number = 0;
    // Not empty for rows loaded by the recovery query, which filters out NULL leases.
    std::optional<std::int64_t> lease_expires_at{};
    // Can be empty; the stale-claim rule receives it as it is.
    std::optional<std::string> worker_id{};
};

// One tuple supplies both the SELECT list and the mapping back into PartClaim, so a column added
// here reaches both.
constexpr auto k_part_claim_columns =
    std::tuple{state::column("operation_id", &PartClaim::operation_id),
               state::column("part_number", &PartClaim::part_number),
               state::column("lease_expires_at", &PartClaim::lease_expires_at),
               state::column("worker_id", &PartClaim::worker_id)};

// Builds the key that events and messages use for a part: operation 7 with part 3 gives "7:3".
std::string part_subject(std::int64_t operation_id, std::uint64_t part_number) {
    return std::to_string(operation_id) + ":" + std::to_string(part_number);
}

// A part number past the signed range names no row; binding it as -1 finds none.
std::int64_t part_key(std::uint64_t part_number) {
    return part_number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? -1
               : static_cast<std::int64_t>(part_number);
}

// Loads the row again after an update so that callers return the stored values, including columns
// the update did not set, such as attempts after a completion. A missing row is an error here
// rather than an empty result, since the callers have just worked on it in the same transaction.
Result<StateStagedObjectPart>
read_back_part(Database& db, std::int64_t operation_id, std::uint64_t part_number) {
    ZORVEL_TRY_ASSIGN(auto row, get_staged_object_part_tx(db, operation_id, part_number));
    if (!row)
        return fail(ZorvelError::sqlite("staged object part row vanished inside its transaction"));
    return std::move(*row);
}

// Gives the wrong-status refusals one wording, such as: staged object part 7:3 is `pending`,
// expected `in_progress`.
std::string expected_status(std::int64_t operation_id,
                            std::uint64_t part_number,
                            const std::string& status,
                            std::string_view expected) {
    return "staged object part " + part_subject(operation_id, part_number) + " is `" + status
           + "`, expected `" + std::string(expected) + "`";
}

} // namespace

// Doubles the wait in seconds with each attempt, up to half an hour. Attempts 1, 2 and 3 give 30,
// 60 and 120; attempt 6 gives 960; attempt 7 would give 1920 and is cut to 1800.
std::int64_t staged_part_retry_delay(std::uint64_t attempts) {
    // Zero attempts is treated like one, which avoids wrapping below zero in unsigned arithmetic.
    // The cap of 6 keeps the shift small however large the counter grows.
    const std::uint64_t k = std::min<std::uint64_t>(attempts > 0 ? attempts - 1 : 0, 6);
    return std::min<std::int64_t>(30LL << k, 1800);
}

// Takes a plain Database, so it works inside a transaction through tx.db() and also outside one,
// as the localfs upload does.
Result<std::optional<StateStagedObjectPart>>
get_staged_object_part_tx(Database& db, std::int64_t operation_id, std::uint64_t part_number) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_staged_object_part_columns>()
                                             + " FROM staged_object_parts WHERE operation_id "
                                               "= ?1 AND part_number = ?2"));
    ZORVEL_TRY(query.bind_int64(1, operation_id));
    ZORVEL_TRY(query.bind_int64(2, part_key(part_number)));
    return read_first_row<StateStagedObjectPart>(query, k_staged_object_part_columns);
}

// The sort by part_number is part of the contract: part_manifest_matches compares by position, and
// completing a localfs session passes the parts on in this order. An unknown operation gives an
// empty vector, not an error.
Result<std::vector<StateStagedObjectPart>>
staged_object_parts_for_operation(Database& db, std::int64_t operation_id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_staged_object_part_columns>()
                                             + " FROM staged_object_parts WHERE operation_id "
                                               "= ?1 ORDER BY part_number"));
    ZORVEL_TRY(query.bind_int64(1, operation_id));
    return read_rows<StateStagedObjectPart>(query, k_staged_object_part_columns);
}

// Compares pair by pair, so both lists must be in the same order. Only the layout and hashes
// count; status, attempts and etag are ignored, which lets a partly uploaded manifest still match
// its plan. Two empty lists match.
bool part_manifest_matches(const std::vector<objects::ObjectPartPlan>& planned,
                           const std::vector<StateStagedObjectPart>& stored) {
    if (planned.size() != stored.size())
        return false;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const auto& p = planned[i];
        const auto& s = stored[i];
        if (p.part_number != s.part_number || p.offset != s.offset || p.size != s.size
            || p.sha256 != s.sha256)
            return false;
    }
    return true;
}

// Can be called again for the same operation. If the new plan equals the stored rows, they keep
// their status and progress and no event is written; if anything differs, the whole set is
// replaced and starts from pending.
Result<std::optional<StateStagedObjectPartsReport>>
plan_staged_object_parts(state::LocalState& state,
                         const std::filesystem::path& root,
                         std::int64_t operation_id,
                         std::uint64_t requested_part_size) {
    ZORVEL_TRY_ASSIGN(auto staged, get_staged_object_for_operation(state.db(), operation_id));
    if (!staged)
        return std::optional<StateStagedObjectPartsReport>{};
    // The normalized size, not the requested one, is used for planning, for the event and in the
    // report.
    ZORVEL_TRY_ASSIGN(const auto part_size,
                      objects::normalize_part_size(staged->size, requested_part_size));
    // Hashing runs before the transaction: a large object never holds the write lock.
    ZORVEL_TRY_ASSIGN(const auto planned,
                      objects::plan_staged_object_parts(
                          root, staged->object_path, staged->sha256, staged->size, part_size));
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    // Read inside the transaction so that the comparison and the replacement below see the same
    // rows.
    ZORVEL_TRY_ASSIGN(const auto existing,
                      staged_object_parts_for_operation(tx.db(), operation_id));
    // A single changed offset, size or hash replaces all the rows. Old and new parts cannot be
    // mixed, because their byte ranges might overlap or leave gaps.
    if (!part_manifest_matches(planned, existing)) {
        ZORVEL_TRY_ASSIGN(auto remove,
                          Statement::prepare(tx.db(),
                                             "DELETE FROM staged_object_parts WHERE "
                                             "operation_id = ?1"));
        ZORVEL_TRY(remove.bind_int64(1, operation_id));
        ZORVEL_TRY(remove.run());
        ZORVEL_TRY_ASSIGN(auto insert,
                          Statement::prepare(
                              tx.db(),
                              "INSERT INTO staged_object_parts(operation_id, part_number, "
                              "\"offset\", size, sha256, status, attempts, created_at, updated_at) "
                              "VALUES(?1, ?2, ?3, ?4, ?5, 'pending', 0, ?6, ?6)"));
        for (const auto& part : planned) {
            // Offsets and sizes are unsigned in the plan but signed in SQLite, so they are
            // converted with a check. A failure here returns before the commit, after the old rows
            // were deleted in this still open transaction.
            ZORVEL_TRY_ASSIGN(const auto offset,
                              state::sqlite_i64(part.offset, "staged object part offset"));
            ZORVEL_TRY_ASSIGN(const auto size,
                              state::sqlite_i64(part.size, "staged object part size"));
            // The prepared insert is run once per part, and SQLite needs a statement reset before
            // it can be bound again.
            insert.reset();
            ZORVEL_TRY(insert.bind_int64(1, operation_id));
            ZORVEL_TRY(insert.bind_int64(2, part.part_number));
            ZORVEL_TRY(insert.bind_int64(3, offset));
            ZORVEL_TRY(insert.bind_int64(4, size));
            ZORVEL_TRY(insert.bind_text(5, part.sha256));
            ZORVEL_TRY(insert.bind_int64(6, now));
            ZORVEL_TRY(insert.run());
        }
        ZORVEL_TRY(state::record_event_tx(tx,
                                          "staged_object_parts_planned",
                                          std::to_string(operation_id),
                                          json::Json{{"plan_id", staged->plan_id},
                                                     {"path", staged->path},
                                                     {"part_size", part_size},
                                                     {"total_parts", planned.size()}},
                                          now));
    }
    // Read again in both cases, so the report shows fresh pending rows after a replacement and the
    // existing progress after a match.
    ZORVEL_TRY_ASSIGN(auto parts, staged_object_parts_for_operation(tx.db(), operation_id));
    ZORVEL_TRY(tx.commit());
    // The count is taken before the vector is moved into the report.
    const auto total = static_cast<std::uint64_t>(parts.size());
    return std::optional<StateStagedObjectPartsReport>(
        StateStagedObjectPartsReport{.staged = std::move(*staged),
                                     .part_size = part_size,
                                     .total_parts = total,
                                     .parts = std::move(parts)});
}

// Puts in_progress parts with a stale lease back to pending and returns them as stored, ordered by
// operation and part. Without an operation_id it covers all operations. It does not commit: the
// caller owns the transaction and must do so for the recovery to last. The force flag is passed on
// to stale_claim_reason, which decides for each claim.
Result<std::vector<StateStagedObjectPart>> recover_stale_staged_object_parts_tx(
    Transaction& tx, std::optional<std::int64_t> operation_id, std::int64_t now, bool force) {
    // As for operations: a part whose run was killed is given back at once.
    std::string sql = "SELECT " + column_names<k_part_claim_columns>()
                      + " FROM staged_object_parts WHERE status = 'in_progress' AND "
                        "lease_expires_at IS NOT NULL";
    // The placeholder exists only when an operation is given, so the bind below has to sit behind
    // the same condition.
    if (operation_id)
        sql += " AND operation_id = ?1";
    sql += " ORDER BY operation_id, part_number";
    ZORVEL_TRY_ASSIGN(auto select, Statement::prepare(tx.db(), sql));
    if (operation_id)
        ZORVEL_TRY(select.bind_int64(1, *operation_id));

    struct Stale {
        std::int64_t op = 0;
        std::int64_t number = 0;
        // Only a view, so the text behind a reason from stale_claim_reason has to outlive the
        // update loop.
        std::string_view reason;
    };

    // The claims are read completely before the first update, so the query is not walking over
    // rows while their status changes.
    ZORVEL_TRY_ASSIGN(const auto claims, read_rows<PartClaim>(select, k_part_claim_columns));
    std::vector<Stale> stale;
    for (const auto& claim : claims)
        if (const auto reason =
                stale_claim_reason(claim.lease_expires_at, claim.worker_id, now, force))
            stale.push_back({claim.operation_id, claim.part_number, *reason});
    std::vector<StateStagedObjectPart> recovered;
    if (stale.empty())
        return recovered;
    // Clearing next_attempt_at makes a recovered part due at once. The attempts counter is left
    // alone, so the interrupted run still counts towards later retry delays, and last_error keeps
    // the reason for the recovery.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE staged_object_parts SET status = 'pending', "
                                         "worker_id = NULL, lease_expires_at = NULL, "
                                         "next_attempt_at = NULL, last_error = ?1, updated_at = ?2 "
                                         "WHERE operation_id = ?3 AND part_number = ?4"));
    for (const auto& [op, number, reason] : stale) {
        update.reset();
        ZORVEL_TRY(update.bind_text(1, recovery_error(reason)));
        ZORVEL_TRY(update.bind_int64(2, now));
        ZORVEL_TRY(update.bind_int64(3, op));
        ZORVEL_TRY(update.bind_int64(4, number));
        ZORVEL_TRY(update.run());
        // Part numbers are signed in the table but unsigned in the API. A negative value becomes 0
        // here instead of wrapping to a huge number.
        const auto part_number = static_cast<std::uint64_t>(std::max<std::int64_t>(number, 0));
        ZORVEL_TRY(state::record_event_tx(
            tx,
            "staged_object_part_recovered",
            part_subject(op, part_number),
            json::Json{{"operation_id", op}, {"part_number", number}, {"reason", reason}},
            now));
        ZORVEL_TRY_ASSIGN(auto row, read_back_part(tx.db(), op, part_number));
        recovered.push_back(std::move(row));
    }
    return recovered;
}

// Leases the lowest-numbered due part of the operation to the worker. Recovery, choice and update
// share one transaction, so the part that was picked is still pending when it is marked. An empty
// optional means that nothing is due now, not that the operation is finished: parts may be leased,
// failed or waiting for their time.
Result<std::optional<StateStagedObjectPart>>
claim_next_staged_object_part(state::LocalState& state,
                              std::int64_t operation_id,
                              std::string_view worker_in,
                              std::int64_t lease_seconds) {
    ZORVEL_TRY_ASSIGN(const auto worker, state::normalize_worker_id(worker_in));
    const auto now = state::unix_timestamp();
    const auto expiry = now + clamp_lease_seconds(lease_seconds);
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    // Runs before the choice so that a part left by a stale worker can be picked in the same call.
    ZORVEL_TRY(recover_stale_staged_object_parts_tx(tx, operation_id, now, false));
    ZORVEL_TRY_ASSIGN(auto pick,
                      Statement::prepare(tx.db(),
                                         "SELECT part_number FROM staged_object_parts WHERE "
                                         "operation_id = ?1 AND status = 'pending' AND "
                                         "(next_attempt_at IS NULL OR next_attempt_at <= ?2) "
                                         "ORDER BY part_number LIMIT 1"));
    ZORVEL_TRY(pick.bind_int64(1, operation_id));
    ZORVEL_TRY(pick.bind_int64(2, now));
    // Returning here without a commit loses no recovery. A recovered part is pending with no
    // next_attempt_at and belongs to this operation, so if there were one, this query would have
    // found it.
    ZORVEL_TRY_ASSIGN(const bool due, pick.step());
    if (!due)
        return std::optional<StateStagedObjectPart>{};
    ZORVEL_TRY_ASSIGN(const auto number, pick.column_int64(0));
    // The counter rises at the claim, not at the failure, so a run that dies without reporting is
    // counted too. The first claim of a new part stores attempts = 1.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE staged_object_parts SET status = 'in_progress', "
                                         "attempts = attempts + 1, worker_id = ?1, "
                                         "lease_expires_at = ?2, next_attempt_at = NULL, "
                                         "last_error = NULL, updated_at = ?3 "
                                         "WHERE operation_id = ?4 AND part_number = ?5"));
    ZORVEL_TRY(update.bind_text(1, worker));
    ZORVEL_TRY(update.bind_int64(2, expiry));
    ZORVEL_TRY(update.bind_int64(3, now));
    ZORVEL_TRY(update.bind_int64(4, operation_id));
    ZORVEL_TRY(update.bind_int64(5, number));
    ZORVEL_TRY(update.run());
    const auto part_number = static_cast<std::uint64_t>(std::max<std::int64_t>(number, 0));
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "staged_object_part_claimed",
                                      part_subject(operation_id, part_number),
                                      json::Json{{"operation_id", operation_id},
                                                 {"part_number", number},
                                                 {"worker_id", worker},
                                                 {"lease_expires_at", expiry}},
                                      now));
    ZORVEL_TRY_ASSIGN(auto row, read_back_part(tx.db(), operation_id, part_number));
    ZORVEL_TRY(tx.commit());
    return std::optional<StateStagedObjectPart>(std::move(row));
}

// Accepts only a part that is in_progress, so completing the same part twice is refused the second
// time. The worker is optional: when given, it must match the lease holder after normalization;
// when absent, only the status is checked.
Result<std::optional<StateStagedObjectPart>>
complete_staged_object_part(state::LocalState& state,
                            std::int64_t operation_id,
                            std::uint64_t part_number,
                            std::optional<std::string_view> worker_in,
                            std::string_view etag_in,
                            std::optional<std::string_view> checksum_in) {
    std::optional<std::string> worker;
    if (worker_in) {
        ZORVEL_TRY_ASSIGN(auto normalized, state::normalize_worker_id(*worker_in));
        worker = std::move(normalized);
    }
    // Provider text is cleaned before the transaction opens, so rejected metadata ends the call
    // without starting a change.
    ZORVEL_TRY_ASSIGN(const auto etag, state::sanitize_provider_metadata(etag_in, "ETag"));
    std::optional<std::string> checksum;
    if (checksum_in) {
        ZORVEL_TRY_ASSIGN(auto clean,
                          state::sanitize_provider_metadata(*checksum_in, "checksum_sha256"));
        checksum = std::move(clean);
    }
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(const auto part,
                      get_staged_object_part_tx(tx.db(), operation_id, part_number));
    if (!part)
        return std::optional<StateStagedObjectPart>{};
    // The update below selects by key alone, so this check in the same transaction is what keeps a
    // pending, failed or completed part from being overwritten.
    if (part->status != "in_progress")
        return fail(
            refuse(expected_status(operation_id, part_number, part->status, "in_progress")));
    if (worker && part->worker_id != worker)
        return fail(refuse("staged object part " + part_subject(operation_id, part_number)
                           + " is leased by another worker"));
    // Ends the lease along with the status change. With status no longer in_progress and the lease
    // NULL, recovery will not pick this row up again.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE staged_object_parts SET status = 'completed', "
                                         "last_error = NULL, worker_id = NULL, "
                                         "lease_expires_at = NULL, next_attempt_at = NULL, "
                                         "etag = ?1, checksum_sha256 = ?2, updated_at = ?3 "
                                         "WHERE operation_id = ?4 AND part_number = ?5"));
    ZORVEL_TRY(update.bind_text(1, etag));
    // A missing checksum is stored as NULL, which also clears an older value.
    ZORVEL_TRY(update.bind_optional_text(
        2, checksum ? std::optional<std::string_view>(*checksum) : std::nullopt));
    ZORVEL_TRY(update.bind_int64(3, now));
    ZORVEL_TRY(update.bind_int64(4, operation_id));
    ZORVEL_TRY(update.bind_int64(5, part_key(part_number)));
    ZORVEL_TRY(update.run());
    // The event says that an etag was recorded and whether a checksum was, but leaves out the
    // values themselves; those are in the row.
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "staged_object_part_completed",
                                      part_subject(operation_id, part_number),
                                      json::Json{{"operation_id", operation_id},
                                                 {"part_number", part_number},
                                                 {"etag_recorded", true},
                                                 {"checksum_recorded", checksum.has_value()}},
                                      now));
    ZORVEL_TRY_ASSIGN(auto row, read_back_part(tx.db(), operation_id, part_number));
    ZORVEL_TRY(tx.commit());
    return std::optional<StateStagedObjectPart>(std::move(row));
}

// Ends a running attempt with an error text and the earliest time for the next one. The part stays
// failed until retry_staged_object_part makes it pending, since claims look only at pending rows.
Result<std::optional<StateStagedObjectPart>> fail_staged_object_part(state::LocalState& state,
                                                                     std::int64_t operation_id,
                                                                     std::uint64_t part_number,
                                                                     std::string_view error) {
    const auto text = sanitize_sync_error(error);
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(const auto part,
                      get_staged_object_part_tx(tx.db(), operation_id, part_number));
    if (!part)
        return std::optional<StateStagedObjectPart>{};
    if (part->status != "in_progress")
        return fail(
            refuse(expected_status(operation_id, part_number, part->status, "in_progress")));
    // The claim has already counted this attempt, so a first failure waits 30 seconds. With now =
    // 1000 and attempts = 3 the stored time is 1120.
    const auto next_attempt = now + staged_part_retry_delay(part->attempts);
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE staged_object_parts SET status = 'failed', "
                                         "last_error = ?1, worker_id = NULL, "
                                         "lease_expires_at = NULL, next_attempt_at = ?2, "
                                         "updated_at = ?3 WHERE operation_id = ?4 AND "
                                         "part_number = ?5"));
    ZORVEL_TRY(update.bind_text(1, text));
    ZORVEL_TRY(update.bind_int64(2, next_attempt));
    ZORVEL_TRY(update.bind_int64(3, now));
    ZORVEL_TRY(update.bind_int64(4, operation_id));
    ZORVEL_TRY(update.bind_int64(5, part_key(part_number)));
    ZORVEL_TRY(update.run());
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "staged_object_part_failed",
                                      part_subject(operation_id, part_number),
                                      json::Json{{"operation_id", operation_id},
                                                 {"part_number", part_number},
                                                 {"next_attempt_at", next_attempt}},
                                      now));
    ZORVEL_TRY_ASSIGN(auto row, read_back_part(tx.db(), operation_id, part_number));
    ZORVEL_TRY(tx.commit());
    return std::optional<StateStagedObjectPart>(std::move(row));
}

// Makes a failed part claimable again at once, without waiting for its next_attempt_at. Other
// statuses are refused, so a running lease or a completed part cannot be reset through this call.
Result<std::optional<StateStagedObjectPart>> retry_staged_object_part(state::LocalState& state,
                                                                      std::int64_t operation_id,
                                                                      std::uint64_t part_number) {
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(const auto part,
                      get_staged_object_part_tx(tx.db(), operation_id, part_number));
    if (!part)
        return std::optional<StateStagedObjectPart>{};
    if (part->status != "failed")
        return fail(refuse(expected_status(operation_id, part_number, part->status, "failed")));
    // Clears what earlier runs left behind, including etag and checksum, but keeps attempts. A
    // part that failed on attempt 3 is claimed as attempt 4, and another failure then waits 240
    // seconds.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE staged_object_parts SET status = 'pending', "
                                         "last_error = NULL, worker_id = NULL, "
                                         "lease_expires_at = NULL, next_attempt_at = NULL, "
                                         "etag = NULL, checksum_sha256 = NULL, updated_at = ?1 "
                                         "WHERE operation_id = ?2 AND part_number = ?3"));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_int64(2, operation_id));
    ZORVEL_TRY(update.bind_int64(3, part_key(part_number)));
    ZORVEL_TRY(update.run());
    ZORVEL_TRY(state::record_event_tx(
        tx,
        "staged_object_part_retried",
        part_subject(operation_id, part_number),
        json::Json{{"operation_id", operation_id}, {"part_number", part_number}},
        now));
    ZORVEL_TRY_ASSIGN(auto row, read_back_part(tx.db(), operation_id, part_number));
    ZORVEL_TRY(tx.commit());
    return std::optional<StateStagedObjectPart>(std::move(row));
}

namespace {

// The strings are the JSON keys. They are written separately from the member names, so renaming a
// member does not change the output, while changing a string does.
constexpr auto k_state_staged_object_parts_report_fields =
    std::tuple{fields::field("staged", &StateStagedObjectPartsReport::staged),
               fields::field("part_size", &StateStagedObjectPartsReport::part_size),
               fields::field("total_parts", &StateStagedObjectPartsReport::total_parts),
               fields::field("parts", &StateStagedObjectPartsReport::parts)};

constexpr auto k_state_staged_part_summary_fields =
    std::tuple{fields::field("total", &StateStagedPartSummary::total),
               fields::field("pending", &StateStagedPartSummary::pending),
               fields::field("in_progress", &StateStagedPartSummary::in_progress),
               fields::field("failed", &StateStagedPartSummary::failed),
               fields::field("completed", &StateStagedPartSummary::completed)};

} // namespace

json::OrderedJson to_json(const StateStagedObjectPartsReport& report) {
    return fields::write(report, k_state_staged_object_parts_report_fields);
}

json::OrderedJson to_json(const StateStagedPartSummary& summary) {
    return fields::write(summary, k_state_staged_part_summary_fields);
}

} // namespace zorvel::sync
