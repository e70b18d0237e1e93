/*
 * Moves sync operations between their stored statuses and keeps each plan's status and operation
 * count in step with them. A claim turns a pending row into `in_progress` under a worker and a
 * lease; a transition, a release or a recovery takes it out of that status again. Each of these
 * changes, the plan refresh and the recorded event share one transaction, so they land together or
 * not at all. Functions ending in `_tx` work inside a transaction that their caller owns and must
 * commit, while the other public functions that write begin and commit their own.
 */
#include "sync/refusal_detail.hpp"

#include <zorvel/state/events.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync/lifecycle.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace zorvel::sync {

namespace {

using state::Database;
using state::Statement;
using state::Transaction;

// Counts UTF-8 characters, not bytes: at up to four bytes each, a kept error can take 16384 bytes.
constexpr std::size_t k_error_characters = 4096;

std::string id_text(std::int64_t id) {
    return std::to_string(id);
}

using detail::operation_name;
using detail::refuse;

// A live claim on an operation, looked at by the stale-claim rule.
struct OperationClaim {
    std::int64_t id = 0;
    std::int64_t plan_id = 0;
    std::optional<std::int64_t> lease_expires_at{};
    std::optional<std::string> worker_id{};
};

// The same tuple builds the SELECT list and reads the rows, so the order of columns cannot drift
// apart between the two.
constexpr auto k_operation_claim_columns =
    std::tuple{state::column("id", &OperationClaim::id),
               state::column("plan_id", &OperationClaim::plan_id),
               state::column("lease_expires_at", &OperationClaim::lease_expires_at),
               state::column("worker_id", &OperationClaim::worker_id)};

// What the status rule needs to know of a plan's operations.
struct PlanFacts {
    // Not among the columns below: refresh_sync_plan_status_tx fills it from plan_operation_total.
    std::int64_t total = 0;
    // A canceled operation sets this too, which is how a plan with cancellations is told from one
    // that completed in full.
    bool any_not_completed = false;
    bool any_not_finished = false; // neither completed nor canceled
    bool any_failed = false;
    bool any_in_progress = false;
    bool any_completed = false;
    bool any_pending = false;
};

// The rule only asks whether rows of some statuses exist, so each test is one seek in the
// (plan_id, status) index. Summing every status over every row instead made each change
// cost as much as the plan size.
constexpr auto k_plan_fact_columns = std::tuple{
    state::column(
        "EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status < 'completed') "
        "OR EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status > 'completed')",
        &PlanFacts::any_not_completed),
    state::column(
        "EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status < 'canceled') "
        "OR EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status > 'canceled' "
        "AND status < 'completed') "
        "OR EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status > 'completed')",
        &PlanFacts::any_not_finished),
    state::column("EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status = 'failed')",
                  &PlanFacts::any_failed),
    state::column(
        "EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status = 'in_progress')",
        &PlanFacts::any_in_progress),
    state::column(
        "EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status = 'completed')",
        &PlanFacts::any_completed),
    state::column("EXISTS(SELECT 1 FROM sync_operations WHERE plan_id = ?1 AND status = 'pending')",
                  &PlanFacts::any_pending)};

// All completed (or none at all); else only completed and canceled; else any failed; else
// work started or nothing pending; else pending.
std::string_view plan_status(const PlanFacts& f) {
    // The order of the tests decides mixed plans. One completed, one failed and one pending
    // operation give `failed`, because that test comes before the one for started work. Once the
    // failed one is back to pending, the same plan reads `in_progress`, since a completed row
    // exists.
    if (f.total == 0 || !f.any_not_completed)
        return "completed";
    // At least one operation is not completed here, so if all are finished, at least one was
    // canceled: two completed and one canceled give `canceled`.
    if (!f.any_not_finished)
        return "canceled";
    if (f.any_failed)
        return "failed";
    // The last condition catches a plan whose unfinished rows hold none of the statuses asked
    // about; it counts as started rather than as pending.
    if (f.any_in_progress || f.any_completed || !f.any_pending)
        return "in_progress";
    return "pending";
}

// What differs between the callers of run_transition. An unset `last_error` or `next_attempt_at`
// is written as NULL, so it clears the stored value instead of keeping it. An unset
// `required_worker` skips the check of who holds the claim, and an unset `parts_worker` leaves the
// operation's parts alone.
struct TransitionRequest {
    std::string_view expected_status;
    std::string_view new_status;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> next_attempt_at;
    std::optional<std::string> required_worker; // the claim must still be this worker's
    std::optional<std::string> parts_worker;    // parts in progress under it go back too
};

// Changes the status of one operation after checking it in the same transaction, so no other
// writer can slip in between check and update. A missing row gives an empty optional; a row in
// another status or under another worker gives a refusal. Each early return leaves before the
// commit, so nothing of a half-done change is kept.
Result<std::optional<StateSyncOperation>> run_transition(state::LocalState& state,
                                                         std::int64_t operation_id,
                                                         const TransitionRequest& request) {
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(const auto current, get_sync_operation_tx(tx, operation_id));
    if (!current)
        return std::optional<StateSyncOperation>{};
    if (current->status != request.expected_status)
        return fail(refuse(operation_name(operation_id) + " is `" + current->status
                           + "`, expected `" + std::string(request.expected_status) + "`"));
    // Both sides are optionals, so a row with no worker at all also differs from the required one
    // and is refused.
    if (request.required_worker && current->worker_id != request.required_worker)
        return fail(refuse(operation_name(operation_id) + " is leased by another worker"));
    // The worker is cleared only on the way back to `pending`; a completed or failed row keeps the
    // name of its last holder. The lease is cleared in every case, which also takes the row out of
    // reach of the recovery query, as that one asks for a lease that is set.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE sync_operations SET status = ?1, last_error = ?2, "
                                         "worker_id = CASE WHEN ?1 = 'pending' THEN NULL ELSE "
                                         "worker_id END, lease_expires_at = NULL, "
                                         "next_attempt_at = ?3, updated_at = ?4 WHERE id = ?5"));
    ZORVEL_TRY(update.bind_text(1, request.new_status));
    ZORVEL_TRY(update.bind_optional_text(
        2,
        request.last_error ? std::optional<std::string_view>(*request.last_error) : std::nullopt));
    ZORVEL_TRY(update.bind_optional_int64(3, request.next_attempt_at));
    ZORVEL_TRY(update.bind_int64(4, now));
    ZORVEL_TRY(update.bind_int64(5, operation_id));
    ZORVEL_TRY(update.run());
    // Only parts still in progress under this name go back to the queue. Completed parts keep
    // their status, so run_part_loop can pass over them when the operation is run again.
    if (request.parts_worker) {
        ZORVEL_TRY_ASSIGN(auto parts,
                          Statement::prepare(tx.db(),
                                             "UPDATE staged_object_parts SET status = 'pending', "
                                             "worker_id = NULL, lease_expires_at = NULL, "
                                             "updated_at = ?1 WHERE operation_id = ?2 AND "
                                             "status = 'in_progress' AND worker_id = ?3"));
        ZORVEL_TRY(parts.bind_int64(1, now));
        ZORVEL_TRY(parts.bind_int64(2, operation_id));
        ZORVEL_TRY(parts.bind_text(3, *request.parts_worker));
        ZORVEL_TRY(parts.run());
    }
    // Must come after the update: the plan's status is worked out from the operation rows as they
    // stand now in this transaction.
    ZORVEL_TRY(refresh_sync_plan_status_tx(tx, current->plan_id, now));
    ZORVEL_TRY(state::record_event_tx(
        tx,
        sync_transition_event(request.new_status),
        id_text(operation_id),
        json::Json{{"plan_id", current->plan_id}, {"status", std::string(request.new_status)}},
        now));
    // Read before the commit, so the caller gets the row exactly as written here and not as
    // another worker may have changed it afterwards.
    ZORVEL_TRY_ASSIGN(auto after, get_sync_operation_tx(tx, operation_id));
    ZORVEL_TRY(tx.commit());
    return after;
}

} // namespace

// Control characters become spaces before the trim, so a text made only of line breaks ends up
// empty and gets the general message. The secret test sees the whole text before it is cut, so a
// match beyond the length limit still redacts all of it.
std::string sanitize_sync_error(std::string_view text) {
    // Error texts come from agents and peers as well as from us and are returned by every
    // report, so control characters go and secret-looking text is never kept.
    const std::string clean = zorvel::text::replace_control_characters(text, " ");
    const auto trimmed = zorvel::text::trim(clean);
    if (trimmed.empty())
        return "sync operation failed";
    if (state::looks_like_lease_secret_metadata(trimmed))
        return "[redacted]";
    std::size_t characters = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const auto byte = static_cast<unsigned char>(trimmed[i]);
        // UTF-8 continuation bytes have the bit pattern 10xxxxxx and are left out of the count.
        // For the two bytes C3 A9 of one accented letter, C3 & C0 is C0 and counts, while A9 & C0
        // is 80 and does not.
        if ((byte & 0xC0) != 0x80) {
            // Tested when one more character begins, so a text of exactly 4096 characters is kept
            // whole. A longer one is cut just before the first byte of character 4097, so no
            // character is split.
            if (characters == k_error_characters)
                return std::string(trimmed.substr(0, i));
            ++characters;
        }
    }
    return std::string(trimmed);
}

// Names the event for a status set through run_transition. Claims and recoveries record event
// names of their own, so `sync_operation_retried` stands for a release or another requested move
// back to pending, not for a stale claim that was taken back. Statuses without a name of their
// own, such as `canceled`, fall through to the general update event.
std::string_view sync_transition_event(std::string_view new_status) {
    if (new_status == "completed")
        return "sync_operation_completed";
    if (new_status == "pending")
        return "sync_operation_retried";
    if (new_status == "failed")
        return "sync_operation_failed";
    return "sync_operation_updated";
}

// An id without a row is not an error: it gives an empty optional, which callers turn into their
// own result or refusal.
Result<std::optional<StateSyncOperation>> get_sync_operation(Database& db, std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_sync_operation_columns>()
                                             + " FROM sync_operations WHERE id = ?1"));
    ZORVEL_TRY(query.bind_int64(1, id));
    return read_first_row<StateSyncOperation>(query, k_sync_operation_columns);
}

// Reads through the transaction's own connection, so it sees changes that the transaction has made
// but not yet committed. The read-backs after an update depend on that.
Result<std::optional<StateSyncOperation>> get_sync_operation_tx(Transaction& tx,
                                                                std::int64_t operation_id) {
    return get_sync_operation(tx.db(), operation_id);
}

// A missing plan gives an empty optional, a plan without operations an empty list. The operations
// come in id order, which is also the order in which run_localfs_sync_plan works through them. No
// transaction is begun here, so the result is a snapshot that may be out of date by the time it is
// used; claiming reads the row again.
Result<std::optional<SyncPlanWithOperations>> get_sync_plan(state::LocalState& state,
                                                            std::int64_t plan_id) {
    ZORVEL_TRY_ASSIGN(auto plan_query,
                      Statement::prepare(state.db(),
                                         "SELECT " + column_names<k_sync_plan_columns>()
                                             + " FROM sync_plans WHERE id = ?1"));
    ZORVEL_TRY(plan_query.bind_int64(1, plan_id));
    ZORVEL_TRY_ASSIGN(auto plan, read_first_row<StateSyncPlan>(plan_query, k_sync_plan_columns));
    if (!plan)
        return std::optional<SyncPlanWithOperations>{};
    ZORVEL_TRY_ASSIGN(
        auto ops_query,
        Statement::prepare(state.db(),
                           "SELECT " + column_names<k_sync_operation_columns>()
                               + " FROM sync_operations WHERE plan_id = ?1 ORDER BY id"));
    ZORVEL_TRY(ops_query.bind_int64(1, plan_id));
    ZORVEL_TRY_ASSIGN(auto operations,
                      read_rows<StateSyncOperation>(ops_query, k_sync_operation_columns));
    return std::optional<SyncPlanWithOperations>(
        SyncPlanWithOperations{.plan = std::move(*plan), .operations = std::move(operations)});
}

// The number of operations of a plan. Counting walks every index entry of the plan, and
// a plan is refreshed after each change, so the count is kept per connection in a temporary
// table together with `PRAGMA data_version`: while no other connection has committed, the
// rows can only have changed through this one, and this module never inserts or deletes
// operations, so the kept count is still exact. Any commit elsewhere makes it count again.
static Result<std::int64_t> plan_operation_total(Transaction& tx, std::int64_t plan_id) {
    // The temporary table belongs to this connection and vanishes with it. That suits the stored
    // version, because `data_version` values can only be compared when the same connection read
    // them.
    ZORVEL_TRY(tx.db().exec("CREATE TEMP TABLE IF NOT EXISTS sync_plan_totals("
                            "plan_id INTEGER PRIMARY KEY, total INTEGER NOT NULL, "
                            "data_version INTEGER NOT NULL)"));
    ZORVEL_TRY_ASSIGN(auto version_query, Statement::prepare(tx.db(), "PRAGMA main.data_version"));
    ZORVEL_TRY_ASSIGN(const bool has_version, version_query.step());
    if (!has_version)
        return fail(ZorvelError::sqlite("PRAGMA data_version returned no row"));
    ZORVEL_TRY_ASSIGN(const auto version, version_query.column_int64(0));
    // Plan and version must both match. With a row of total 40 kept at version 7, a lookup at
    // version 7 returns 40 without counting; once another connection has committed, the version
    // reads differently, no row matches and the count below runs.
    ZORVEL_TRY_ASSIGN(auto kept,
                      Statement::prepare(tx.db(),
                                         "SELECT total FROM temp.sync_plan_totals WHERE "
                                         "plan_id = ?1 AND data_version = ?2"));
    ZORVEL_TRY(kept.bind_int64(1, plan_id));
    ZORVEL_TRY(kept.bind_int64(2, version));
    ZORVEL_TRY_ASSIGN(const bool known, kept.step());
    if (known)
        return kept.column_int64(0);
    ZORVEL_TRY_ASSIGN(auto count,
                      Statement::prepare(tx.db(),
                                         "SELECT COUNT(*) FROM sync_operations WHERE "
                                         "plan_id = ?1"));
    ZORVEL_TRY(count.bind_int64(1, plan_id));
    ZORVEL_TRY_ASSIGN(const bool counted, count.step());
    std::int64_t total = 0;
    if (counted) {
        ZORVEL_TRY_ASSIGN(total, count.column_int64(0));
    }
    // `plan_id` is the primary key, so the new row replaces the one from an older version and the
    // table holds at most one row per plan. The write is part of the caller's transaction and is
    // undone with it on a rollback.
    ZORVEL_TRY_ASSIGN(auto keep,
                      Statement::prepare(tx.db(),
                                         "INSERT OR REPLACE INTO temp.sync_plan_totals("
                                         "plan_id, total, data_version) VALUES(?1, ?2, ?3)"));
    ZORVEL_TRY(keep.bind_int64(1, plan_id));
    ZORVEL_TRY(keep.bind_int64(2, total));
    ZORVEL_TRY(keep.bind_int64(3, version));
    ZORVEL_TRY(keep.run());
    return total;
}

// Works out the plan's status and operation count anew from its operations and stores both. Call
// it after the operations have changed and in the same transaction. If no plan has this id, the
// UPDATE matches no row and the call still succeeds.
Result<void> refresh_sync_plan_status_tx(Transaction& tx, std::int64_t plan_id, std::int64_t now) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(tx.db(), "SELECT " + column_names<k_plan_fact_columns>()));
    // One bind is enough, since each EXISTS test in the column list refers to the same ?1.
    ZORVEL_TRY(query.bind_int64(1, plan_id));
    ZORVEL_TRY_ASSIGN(const auto found, read_first_row<PlanFacts>(query, k_plan_fact_columns));
    PlanFacts facts = found.value_or(PlanFacts{});
    ZORVEL_TRY_ASSIGN(facts.total, plan_operation_total(tx, plan_id));
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE sync_plans SET status = ?1, operation_count = ?2, "
                                         "updated_at = ?3 WHERE id = ?4"));
    ZORVEL_TRY(update.bind_text(1, plan_status(facts)));
    ZORVEL_TRY(update.bind_int64(2, facts.total));
    ZORVEL_TRY(update.bind_int64(3, now));
    ZORVEL_TRY(update.bind_int64(4, plan_id));
    return update.run();
}

// Puts claims that stale_claim_reason finds stale back to `pending` and returns those rows as they
// stand afterwards. Without a `plan_id` it looks at all plans. `attempts` is left as it is, and
// `next_attempt_at` is cleared, so a recovered operation can be claimed at once instead of waiting
// for a backoff.
Result<std::vector<StateSyncOperation>> recover_stale_sync_operations_tx(
    Transaction& tx, std::optional<std::int64_t> plan_id, std::int64_t now, bool force) {
    // Every live claim is looked at, not only the expired ones: a claim whose run was killed
    // is given back at once instead of blocking its plan until the lease runs out.
    std::string sql = "SELECT " + column_names<k_operation_claim_columns>()
                      + " FROM sync_operations WHERE status = 'in_progress' AND "
                        "lease_expires_at IS NOT NULL";
    if (plan_id)
        sql += " AND plan_id = ?1";
    sql += " ORDER BY id";
    ZORVEL_TRY_ASSIGN(auto select, Statement::prepare(tx.db(), sql));
    // The parameter exists only if the condition was added above; SQLite reports an error for a
    // bind to an index the statement does not have.
    if (plan_id)
        ZORVEL_TRY(select.bind_int64(1, *plan_id));

    struct Stale {
        std::int64_t id = 0;
        std::int64_t plan = 0;
        std::string_view reason;
    };

    // The claims are read into memory and judged before the first update, so the SELECT is not
    // walking through rows whose status is changing under it.
    ZORVEL_TRY_ASSIGN(const auto claims,
                      read_rows<OperationClaim>(select, k_operation_claim_columns));
    std::vector<Stale> stale;
    for (const auto& claim : claims)
        if (const auto reason =
                stale_claim_reason(claim.lease_expires_at, claim.worker_id, now, force))
            stale.push_back({claim.id, claim.plan_id, *reason});
    std::vector<StateSyncOperation> recovered;
    if (stale.empty())
        return recovered;
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE sync_operations SET status = 'pending', "
                                         "worker_id = NULL, lease_expires_at = NULL, "
                                         "next_attempt_at = NULL, last_error = ?1, updated_at = ?2 "
                                         "WHERE id = ?3"));
    // Collects each plan once, so the refresh runs per plan and not per operation: stale claims in
    // plans 4, 4 and 9 make three updates but two refreshes, both after the last update.
    std::set<std::int64_t> plans;
    for (const auto& [id, plan, reason] : stale) {
        plans.insert(plan);
        // SQLite does not accept new bindings on a statement that has been stepped until it is
        // reset, so this comes first in each round.
        update.reset();
        ZORVEL_TRY(update.bind_text(1, recovery_error(reason)));
        ZORVEL_TRY(update.bind_int64(2, now));
        ZORVEL_TRY(update.bind_int64(3, id));
        ZORVEL_TRY(update.run());
        ZORVEL_TRY(state::record_event_tx(tx,
                                          "sync_operation_recovered",
                                          id_text(id),
                                          json::Json{{"plan_id", plan}, {"reason", reason}},
                                          now));
        ZORVEL_TRY_ASSIGN(auto after, get_sync_operation_tx(tx, id));
        if (after)
            recovered.push_back(std::move(*after));
    }
    for (const auto plan : plans)
        ZORVEL_TRY(refresh_sync_plan_status_tx(tx, plan, now));
    return recovered;
}

// Claims a pending operation for a worker, or hands back the claim that this worker already has.
// The worker id is stored in its normalized form, and later calls compare against that form. The
// refusals below return before a commit, so recoveries made on the way are rolled back along with
// them.
Result<std::optional<StateSyncOperation>> claim_sync_operation_by_id(state::LocalState& state,
                                                                     std::int64_t operation_id,
                                                                     std::string_view worker_in,
                                                                     std::int64_t lease_seconds) {
    ZORVEL_TRY_ASSIGN(const auto worker, state::normalize_worker_id(worker_in));
    const auto now = state::unix_timestamp();
    const auto lease_end = now + clamp_lease_seconds(lease_seconds);
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    // This first read only supplies the plan id for the recovery. The recovery may change this
    // very row, so the decision is made on a second read.
    ZORVEL_TRY_ASSIGN(const auto first, get_sync_operation_tx(tx, operation_id));
    if (!first)
        return std::optional<StateSyncOperation>{};
    ZORVEL_TRY(recover_stale_sync_operations_tx(tx, first->plan_id, now, false));
    ZORVEL_TRY_ASSIGN(const auto current, get_sync_operation_tx(tx, operation_id));
    if (!current)
        return std::optional<StateSyncOperation>{};
    const auto name = operation_name(operation_id);
    // Claiming again as the same worker is harmless: the row comes back as it is, with no longer
    // lease and no extra attempt. The commit keeps the recoveries made above for other operations
    // of the plan.
    if (current->status == "in_progress") {
        if (current->worker_id != worker)
            return fail(refuse(name + " is leased by another worker"));
        ZORVEL_TRY(tx.commit());
        return current;
    }
    if (current->status != "pending")
        return fail(
            refuse(name + " is `" + current->status + "`, expected `pending` or `in_progress`"));
    // The moment itself counts as due: with `next_attempt_at` 1000, a claim at 999 is refused and
    // one at 1000 goes through.
    if (current->next_attempt_at && *current->next_attempt_at > now)
        return fail(refuse(name + " is waiting for retry backoff"));
    // `attempts` grows here and nowhere else in this module, so it counts fresh claims, including
    // those that are later released or recovered.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE sync_operations SET status = 'in_progress', "
                                         "attempts = attempts + 1, worker_id = ?1, "
                                         "lease_expires_at = ?2, next_attempt_at = NULL, "
                                         "last_error = NULL, updated_at = ?3 WHERE id = ?4"));
    ZORVEL_TRY(update.bind_text(1, worker));
    ZORVEL_TRY(update.bind_int64(2, lease_end));
    ZORVEL_TRY(update.bind_int64(3, now));
    ZORVEL_TRY(update.bind_int64(4, operation_id));
    ZORVEL_TRY(update.run());
    ZORVEL_TRY(refresh_sync_plan_status_tx(tx, current->plan_id, now));
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "sync_operation_claimed",
                                      id_text(operation_id),
                                      json::Json{{"lease_expires_at", lease_end},
                                                 {"plan_id", current->plan_id},
                                                 {"worker_id", worker}},
                                      now));
    ZORVEL_TRY_ASSIGN(auto after, get_sync_operation_tx(tx, operation_id));
    ZORVEL_TRY(tx.commit());
    return after;
}

// Does not look at who holds the claim; only the expected status guards the change. Use the
// variant for a worker where another run may have taken the operation over.
Result<std::optional<StateSyncOperation>>
transition_sync_operation(state::LocalState& state,
                          std::int64_t operation_id,
                          std::string_view expected_status,
                          std::string_view new_status,
                          std::optional<std::string> last_error,
                          std::optional<std::int64_t> next_attempt_at) {
    return run_transition(state,
                          operation_id,
                          TransitionRequest{.expected_status = expected_status,
                                            .new_status = new_status,
                                            .last_error = std::move(last_error),
                                            .next_attempt_at = next_attempt_at,
                                            .required_worker = std::nullopt,
                                            .parts_worker = std::nullopt});
}

Result<std::optional<StateSyncOperation>> complete_sync_operation(state::LocalState& state,
                                                                  std::int64_t operation_id) {
    return transition_sync_operation(
        state, operation_id, "in_progress", "completed", std::nullopt, std::nullopt);
}

// The worker is compared as passed in, without normalizing, so it must be the id that the claim
// stored. A run whose claim was recovered and taken by another worker gets a refusal here instead
// of completing the other's work.
Result<std::optional<StateSyncOperation>> complete_sync_operation_for_worker(
    state::LocalState& state, std::int64_t operation_id, std::string_view worker) {
    return run_transition(state,
                          operation_id,
                          TransitionRequest{.expected_status = "in_progress",
                                            .new_status = "completed",
                                            .last_error = std::nullopt,
                                            .next_attempt_at = std::nullopt,
                                            .required_worker = std::string(worker),
                                            .parts_worker = std::nullopt});
}

// Moves the lease of the operation and of its parts in progress to the same new end. The status
// stays the same, so neither a plan refresh nor an event is needed. The old lease is not checked:
// a claim past its end that nobody has recovered yet is still renewed.
Result<bool> renew_sync_run_claims(state::LocalState& state,
                                   std::int64_t operation_id,
                                   std::string_view worker,
                                   std::string_view parts_worker,
                                   std::int64_t lease_seconds) {
    const auto now = state::unix_timestamp();
    const auto lease_end = now + clamp_lease_seconds(lease_seconds);
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(auto operation,
                      Statement::prepare(tx.db(),
                                         "UPDATE sync_operations SET lease_expires_at = ?1, "
                                         "updated_at = ?2 WHERE id = ?3 AND status = "
                                         "'in_progress' AND worker_id = ?4"));
    ZORVEL_TRY(operation.bind_int64(1, lease_end));
    ZORVEL_TRY(operation.bind_int64(2, now));
    ZORVEL_TRY(operation.bind_int64(3, operation_id));
    ZORVEL_TRY(operation.bind_text(4, worker));
    ZORVEL_TRY(operation.run());
    // Has to be asked before the parts are updated, since `changes` reports on the latest
    // statement. Zero parts is fine, as a run may hold none at that moment, but zero operations
    // means that the claim is gone.
    if (tx.db().changes() == 0)
        return false; // no longer ours: the transaction rolls back empty
    ZORVEL_TRY_ASSIGN(auto parts,
                      Statement::prepare(tx.db(),
                                         "UPDATE staged_object_parts SET lease_expires_at = ?1, "
                                         "updated_at = ?2 WHERE operation_id = ?3 AND status = "
                                         "'in_progress' AND worker_id = ?4"));
    ZORVEL_TRY(parts.bind_int64(1, lease_end));
    ZORVEL_TRY(parts.bind_int64(2, now));
    ZORVEL_TRY(parts.bind_int64(3, operation_id));
    ZORVEL_TRY(parts.bind_text(4, parts_worker));
    ZORVEL_TRY(parts.run());
    ZORVEL_TRY(tx.commit());
    return true;
}

// Gives a claim back to the queue with the error that ended the run, and without a backoff, so the
// next claim can follow at once. A claim that is missing or not this worker's gives an empty
// optional and not an error, so it can be called on any failure.
Result<std::optional<StateSyncOperation>> release_sync_operation_claim(state::LocalState& state,
                                                                       std::int64_t operation_id,
                                                                       std::string_view worker,
                                                                       std::string_view error) {
    // A cheap look outside a transaction, which settles the usual case of nothing to release.
    // run_transition checks status and worker again under its own transaction, so a change in
    // between is still caught.
    ZORVEL_TRY_ASSIGN(const auto current, get_sync_operation(state.db(), operation_id));
    if (!current || current->status != "in_progress" || current->worker_id != worker)
        return std::optional<StateSyncOperation>{};
    // The run's parts go back with it: a live holder's claims are never taken, so a part
    // left claimed by a run that gave up would wait for that process to end.
    auto released =
        run_transition(state,
                       operation_id,
                       TransitionRequest{.expected_status = "in_progress",
                                         .new_status = "pending",
                                         .last_error = sanitize_sync_error(error),
                                         .next_attempt_at = std::nullopt,
                                         .required_worker = std::string(worker),
                                         .parts_worker = std::string(worker) + ".parts"});
    // Someone else moved it meanwhile: nothing of ours is left to release.
    if (!released && released.error().kind() == ErrorKind::InvalidCommand)
        return std::optional<StateSyncOperation>{};
    return released;
}

} // namespace zorvel::sync
