// The native operation queue in the state database: staging, listing, and the claim,
// lease and transition changes, each in one transaction with its event.
#include <zorvel/state/lease_clock.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <limits>
#include <set>

namespace zorvel::state {

namespace {

// A stored size is read as its bits: the writer refuses one past the signed range, so
// none is negative.
Result<std::optional<std::uint64_t>> column_size(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto size, row.column_optional_int64(index));
    // A NULL size stays an empty optional, so an operation staged without a size is kept apart
    // from one whose size is 0.
    if (!size)
        return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*size));
}

using Op = StateVfsNativeOperation;

// This one tuple both names the columns of the SELECT statements, through column_names, and maps
// each row onto the struct, through read_rows. A column added here therefore reaches the by-id,
// by-keys, listing and claim-next reads together. The size column needs its own reader because the
// member is unsigned while SQLite integers are signed.
constexpr auto k_operation_columns =
    std::tuple{column("id", &Op::id),
               column("operation_key", &Op::operation_key),
               column("adapter", &Op::adapter),
               column("path", &Op::path),
               column("action", &Op::action),
               column("status", &Op::status),
               column("is_dir", &Op::is_dir),
               column("hydration_trigger", &Op::hydration_trigger),
               column("source", &Op::source),
               column("provider", &Op::provider),
               column("size", &Op::size, column_size),
               column("sha256", &Op::sha256),
               column("requires_download_lease", &Op::requires_download_lease),
               column("availability_intent", &Op::availability_intent),
               column("requested_by", &Op::requested_by),
               column("device_id", &Op::device_id),
               column("session", &Op::session),
               column("attempts", &Op::attempts),
               column("worker_id", &Op::worker_id),
               column("lease_expires_at", &Op::lease_expires_at),
               column("next_attempt_at", &Op::next_attempt_at),
               column("created_at", &Op::created_at),
               column("updated_at", &Op::updated_at),
               column("finished_at", &Op::finished_at),
               column("last_error", &Op::last_error)};
// Read-backs bind one parameter per key; chunks stay far below SQLite's parameter limit.
constexpr std::size_t k_read_back_chunk = 500;
// Counted in Unicode scalars by first_scalars, not in bytes, so a stored error can take up to
// 16384 bytes of UTF-8.
constexpr std::size_t k_max_error_chars = 4096;

// No filter means every adapter and passes unchecked; only a given name is validated, before it is
// bound into a query.
Result<void> check_adapter_filter(const std::optional<std::string>& adapter) {
    return adapter ? check_vfs_native_adapter(*adapter) : Result<void>{};
}

Result<std::vector<StateVfsNativeOperation>> collect_operations(Statement& query) {
    return read_rows<StateVfsNativeOperation>(query, k_operation_columns);
}

// An unknown id gives an empty optional rather than an error, and the public methods hand that on
// to their callers. An error result means that the read itself failed.
Result<std::optional<StateVfsNativeOperation>> operation_by_id(Database& db, std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_operation_columns>()
                                             + " FROM vfs_native_operations WHERE id = ?1"));
    ZORVEL_TRY(query.bind_int64(1, id));
    ZORVEL_TRY_ASSIGN(auto rows, collect_operations(query));
    if (rows.empty())
        return std::optional<StateVfsNativeOperation>{};
    return std::optional<StateVfsNativeOperation>{std::move(rows.front())};
}

// The rows of the given keys, ascending id, read in bounded chunks.
Result<std::vector<StateVfsNativeOperation>>
vfs_native_operations_by_keys(Database& db, const std::vector<std::string>& keys) {
    // Passing the keys through a set drops repeats. Without that, a key repeated in two different
    // chunks would bring its row back twice, since IN only folds repeats within one statement.
    const std::set<std::string> distinct(keys.begin(), keys.end());
    const std::vector<std::string> unique(distinct.begin(), distinct.end());
    std::vector<StateVfsNativeOperation> out;
    // With 1200 distinct keys the chunks start at 0, 500 and 1000 and hold 500, 500 and 200 keys.
    // The statement is rebuilt for each chunk because the number of placeholders follows the
    // count. An empty key list runs no query.
    for (std::size_t start = 0; start < unique.size(); start += k_read_back_chunk) {
        const auto count = std::min(k_read_back_chunk, unique.size() - start);
        std::string sql = "SELECT " + column_names<k_operation_columns>()
                          + " FROM vfs_native_operations WHERE operation_key IN (";
        for (std::size_t i = 0; i < count; ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ")";
        ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db, sql));
        for (std::size_t i = 0; i < count; ++i)
            ZORVEL_TRY(query.bind_text(static_cast<int>(i + 1), unique[start + i]));
        ZORVEL_TRY_ASSIGN(auto rows, collect_operations(query));
        for (auto& row : rows)
            out.push_back(std::move(row));
    }
    // Neither the IN lists nor the split into chunks gives an order by id, so the ascending order
    // is made here, over the joined rows.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

// The first `max_chars` Unicode scalar values of valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls
        // just before a lead byte and never splits a character. For "éa" with a limit of 1, the
        // two bytes of é count once, then the "a" finds the limit reached and the first two bytes
        // are returned.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars)
                return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

// An operation's event: its adapter (none when a claim took the next of any adapter) and, by
// kind, the lease, why it was recovered or the status it moved to.
struct NativeEventDetail {
    std::optional<std::string> adapter{};
    std::optional<std::int64_t> lease_expires_at{};
    std::optional<std::string> worker_id{};
    std::optional<std::string> reason{};
    std::optional<std::string> status{};
};

// Each caller sets only the members that belong to its kind of event. The adapter is the one
// member declared as a plain field; the other four may be left out.
constexpr auto k_native_event_fields =
    std::tuple{fields::field("adapter", &NativeEventDetail::adapter),
               fields::field_or_absent("lease_expires_at", &NativeEventDetail::lease_expires_at),
               fields::field_or_absent("worker_id", &NativeEventDetail::worker_id),
               fields::field_or_absent("reason", &NativeEventDetail::reason),
               fields::field_or_absent("status", &NativeEventDetail::status),
               fields::nothing_returned()};

json::Json event_detail(const NativeEventDetail& detail) {
    return fields::write<json::Json>(detail, k_native_event_fields);
}

// Takes the row for the worker and records the claim in the caller's transaction, without
// committing. The UPDATE matches on id alone, so the caller must already have checked, in this
// same transaction, that the row is pending and due.
Result<void> claim_row(Transaction& tx,
                       const StateVfsNativeOperation& row,
                       const std::string& worker,
                       std::int64_t lease_expires_at,
                       std::int64_t now,
                       const std::optional<std::string>& event_adapter) {
    // The attempt is counted when the claim is made, not when it ends, so a first claim moves
    // attempts from 0 to 1 and a failure reported later already sees its own attempt. Clearing
    // last_error drops the message left by an earlier recovery.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE vfs_native_operations SET status = 'claimed', "
                                         "attempts = attempts + 1, worker_id = ?1,\n"
                                         "    lease_expires_at = ?2, next_attempt_at = NULL, "
                                         "last_error = NULL, updated_at = ?3 WHERE id = ?4"));
    ZORVEL_TRY(update.bind_text(1, worker));
    ZORVEL_TRY(update.bind_int64(2, lease_expires_at));
    ZORVEL_TRY(update.bind_int64(3, now));
    ZORVEL_TRY(update.bind_int64(4, row.id));
    ZORVEL_TRY(update.run());
    return record_event_tx(
        tx,
        "vfs_native_operation_claimed",
        std::to_string(row.id),
        event_detail(
            {.adapter = event_adapter, .lease_expires_at = lease_expires_at, .worker_id = worker}),
        now);
}

// The row is read before the commit, so what the caller gets is the state this change wrote, with
// no other writer's change in between. If the read fails, the commit is not reached.
Result<std::optional<StateVfsNativeOperation>> read_and_commit(Transaction& tx, std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto row, get_vfs_native_operation_tx(tx, id));
    ZORVEL_TRY(tx.commit());
    return row;
}

ZorvelError leased_by_another(std::int64_t id) {
    return ZorvelError::invalid_command("native operation #" + std::to_string(id)
                                        + " is leased by another worker");
}

// The expected text arrives with its backticks already in place, because a claim by id names two
// acceptable statuses in one message.
ZorvelError
unexpected_status(std::int64_t id, std::string_view status, const std::string& expected) {
    return ZorvelError::invalid_command("native operation #" + std::to_string(id) + " is `"
                                        + std::string(status) + "`, expected " + expected);
}

// The requested length is held within the allowed range instead of being refused, so zero or a
// negative number yields the shortest lease and an oversized one the longest.
std::int64_t lease_deadline(std::int64_t now, std::int64_t lease_seconds) {
    return now + std::clamp(lease_seconds, k_min_native_lease_seconds, k_max_native_lease_seconds);
}

// An absent worker stays absent, which the callers take as a request to skip the ownership check.
// A given one is normalized in the same way as at claim time, so that it can be compared with the
// stored worker_id.
Result<std::optional<std::string>> optional_worker(const std::optional<std::string>& worker_id) {
    if (!worker_id)
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(auto normalized, normalize_worker_id(*worker_id));
    return std::optional<std::string>(std::move(normalized));
}

} // namespace

// Reads through the transaction's own connection, so it sees changes the caller has made but not
// yet committed. Recovery relies on this to return rows as they stand after its update.
Result<std::optional<StateVfsNativeOperation>> get_vfs_native_operation_tx(Transaction& tx,
                                                                           std::int64_t id) {
    return operation_by_id(tx.db(), id);
}

// A claim without a deadline never counts as expired, which matches the IS NOT NULL condition in
// the recovery query. The longest lease is passed along here just as it is there, so both judge a
// deadline against the same limit.
bool native_claim_expired(std::optional<std::int64_t> lease_expires_at, std::int64_t now) {
    return lease_expires_at
           && !claim_deadline_is_live(*lease_expires_at, now, k_max_native_lease_seconds);
}

// Puts claimed operations back to pending, with one event for each, and returns them as they stand
// afterwards in ascending id. It does not commit; the caller does, which lets a claim recover and
// take a row in one transaction. The attempts count is left alone, so a claim that lapsed still
// counts as an attempt: after one lapsed claim the next one makes it 2.
Result<std::vector<StateVfsNativeOperation>> recover_stale_vfs_native_operations_tx(
    Transaction& tx, const std::optional<std::string>& adapter, std::int64_t now, bool force) {
    std::string sql = "SELECT id FROM vfs_native_operations WHERE status = 'claimed' "
                      "AND lease_expires_at IS NOT NULL";
    // Forcing leaves out the liveness test, so leases that are still running are taken back too.
    // Claims without a deadline are passed over either way.
    if (!force)
        sql += " AND NOT " + live_claim_sql("lease_expires_at", "?1", k_max_native_lease_seconds);
    if (adapter)
        sql += " AND adapter = ?2";
    sql += " ORDER BY id ASC";
    ZORVEL_TRY_ASSIGN(auto select, Statement::prepare(tx.db(), sql));
    // The parameters are numbered explicitly, so the adapter stays at ?2 even when forcing leaves
    // ?1 out of the text.
    if (!force)
        ZORVEL_TRY(select.bind_int64(1, now));
    if (adapter)
        ZORVEL_TRY(select.bind_text(2, *adapter));
    // The ids are gathered to the end before anything is updated, because the updates change the
    // very status and lease columns that the query filters on.
    std::vector<std::int64_t> ids;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool row, select.step());
        if (!row)
            break;
        ZORVEL_TRY_ASSIGN(const auto id, select.column_int64(0));
        ids.push_back(id);
    }
    std::vector<StateVfsNativeOperation> out;
    if (ids.empty())
        return out;
    ZORVEL_TRY_ASSIGN(
        auto update,
        Statement::prepare(tx.db(),
                           "UPDATE vfs_native_operations SET status = 'pending', "
                           "worker_id = NULL, lease_expires_at = NULL,\n"
                           "    next_attempt_at = NULL, last_error = ?1, updated_at = ?2 "
                           "WHERE id = ?3"));
    for (const auto id : ids) {
        // This read serves only to name the adapter in the event. If it fails or finds nothing,
        // the event says "unknown" and the recovery goes on, unlike the read after the update,
        // whose failure is passed to the caller.
        auto before = get_vfs_native_operation_tx(tx, id);
        const std::string row_adapter =
            before && *before ? (*before)->adapter : std::string("unknown");
        // One prepared statement serves all the ids, so it must be reset before each new round of
        // binding and running.
        update.reset();
        ZORVEL_TRY(update.bind_text(1, force ? "lease recovered" : "lease expired"));
        ZORVEL_TRY(update.bind_int64(2, now));
        ZORVEL_TRY(update.bind_int64(3, id));
        ZORVEL_TRY(update.run());
        ZORVEL_TRY(record_event_tx(
            tx,
            "vfs_native_operation_recovered",
            std::to_string(id),
            event_detail({.adapter = row_adapter, .reason = force ? "forced" : "lease_expired"}),
            now));
        ZORVEL_TRY_ASSIGN(auto after, get_vfs_native_operation_tx(tx, id));
        if (after)
            out.push_back(std::move(*after));
    }
    return out;
}

Result<std::vector<StateVfsNativeOperation>>
LocalState::stage_vfs_native_operations(const std::vector<StateVfsNativeOperationDraft>& drafts) {
    // An empty batch returns before a transaction is opened, so it leaves no staging event behind.
    if (drafts.empty())
        return std::vector<StateVfsNativeOperation>{};
    const auto now = unix_timestamp();
    // Every draft and the one staging event commit together: a refused draft stages nothing.
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    // Staging a known key again refreshes its description but respects its progress. In the DO
    // UPDATE part, plain column names mean the existing row, so each CASE tests the status from
    // before the change. A claimed row keeps its status, worker and lease; a completed or canceled
    // row keeps its status and finish time; a failed row returns to pending with its error and
    // retry time cleared. The attempts and created_at columns are not in the SET list and stay as
    // they were.
    ZORVEL_TRY_ASSIGN(
        auto upsert,
        Statement::prepare(
            db_,
            "INSERT INTO vfs_native_operations(operation_key, adapter, path, action, status, "
            "is_dir,\n"
            "    hydration_trigger, source, provider, size, sha256, requires_download_lease,\n"
            "    availability_intent, requested_by, device_id, session, created_at, updated_at,\n"
            "    finished_at, last_error)\n"
            "    VALUES(?1, ?2, ?3, ?4, 'pending', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
            "?15,\n"
            "        ?16, ?16, NULL, NULL)\n"
            "ON CONFLICT(operation_key) DO UPDATE SET adapter = excluded.adapter, path = "
            "excluded.path,\n"
            "    action = excluded.action, is_dir = excluded.is_dir,\n"
            "    hydration_trigger = excluded.hydration_trigger, source = excluded.source,\n"
            "    provider = excluded.provider, size = excluded.size, sha256 = excluded.sha256,\n"
            "    requires_download_lease = excluded.requires_download_lease,\n"
            "    availability_intent = excluded.availability_intent,\n"
            "    requested_by = excluded.requested_by, device_id = excluded.device_id,\n"
            "    session = excluded.session, updated_at = excluded.updated_at,\n"
            "    status = CASE WHEN status IN ('claimed', 'completed', 'canceled') THEN status\n"
            "        ELSE 'pending' END,\n"
            "    worker_id = CASE WHEN status = 'claimed' THEN worker_id ELSE NULL END,\n"
            "    lease_expires_at = CASE WHEN status = 'claimed' THEN lease_expires_at ELSE NULL "
            "END,\n"
            "    next_attempt_at = CASE WHEN status = 'claimed' THEN next_attempt_at ELSE NULL "
            "END,\n"
            "    finished_at = CASE WHEN status IN ('completed', 'canceled') THEN finished_at\n"
            "        ELSE NULL END,\n"
            "    last_error = CASE WHEN status = 'failed' THEN NULL ELSE last_error END"));
    std::vector<std::string> keys;
    keys.reserve(drafts.size());
    // Sets give the event each action and adapter once, in sorted order, however many drafts share
    // them.
    std::set<std::string> actions;
    std::set<std::string> adapters;
    for (const auto& draft : drafts) {
        ZORVEL_TRY(validate_vfs_native_operation_draft(draft));
        ZORVEL_TRY_ASSIGN(const auto path, normalize_vfs_state_path(draft.path));
        auto key = vfs_native_operation_key(draft);
        std::optional<std::int64_t> size;
        // SQLite integers are signed 64-bit, so a size above that range is refused here, which
        // ends the whole batch. This check is what lets column_size cast back without meeting a
        // negative number.
        if (draft.size) {
            ZORVEL_TRY_ASSIGN(const auto value,
                              sqlite_i64(*draft.size, "ZorvelFS native operation size"));
            size = value;
        }
        // The statement is reused for each draft, and all sixteen parameters are bound again every
        // time, absent options included, so no value carries over from the draft before.
        upsert.reset();
        ZORVEL_TRY(upsert.bind_text(1, key));
        ZORVEL_TRY(upsert.bind_text(2, draft.adapter));
        ZORVEL_TRY(upsert.bind_text(3, path));
        ZORVEL_TRY(upsert.bind_text(4, draft.action));
        ZORVEL_TRY(upsert.bind_int64(5, draft.is_dir ? 1 : 0));
        ZORVEL_TRY(upsert.bind_optional_text(6, optional_view(draft.hydration_trigger)));
        ZORVEL_TRY(upsert.bind_text(7, draft.source));
        ZORVEL_TRY(upsert.bind_optional_text(8, optional_view(draft.provider)));
        ZORVEL_TRY(upsert.bind_optional_int64(9, size));
        ZORVEL_TRY(upsert.bind_optional_text(10, optional_view(draft.sha256)));
        ZORVEL_TRY(upsert.bind_int64(11, draft.requires_download_lease ? 1 : 0));
        ZORVEL_TRY(upsert.bind_optional_text(12, optional_view(draft.availability_intent)));
        ZORVEL_TRY(upsert.bind_optional_text(13, optional_view(draft.requested_by)));
        ZORVEL_TRY(upsert.bind_optional_text(14, optional_view(draft.device_id)));
        ZORVEL_TRY(upsert.bind_optional_text(15, optional_view(draft.session)));
        // One timestamp fills both created_at and updated_at on insert, while a conflict moves
        // only updated_at. The whole batch shares it.
        ZORVEL_TRY(upsert.bind_int64(16, now));
        ZORVEL_TRY(upsert.run());
        keys.push_back(std::move(key));
        actions.insert(draft.action);
        adapters.insert(draft.adapter);
    }
    // The count is of drafts, not rows. Two drafts with the same key give operation_count 2 but a
    // single row, which holds the later draft's values.
    json::Json detail = {{"actions", std::vector<std::string>(actions.begin(), actions.end())},
                         {"adapters", std::vector<std::string>(adapters.begin(), adapters.end())},
                         {"file_contents_returned", false},
                         {"operation_count", drafts.size()},
                         {"secret_values_returned", false}};
    ZORVEL_TRY(record_event_tx(tx, "vfs_native_operations_staged", ".", std::move(detail), now));
    // The result is in ascending id and not in draft order, with one row for each distinct key, so
    // callers should match rows by operation_key and not by position.
    ZORVEL_TRY_ASSIGN(auto rows, vfs_native_operations_by_keys(db_, keys));
    ZORVEL_TRY(tx.commit());
    return rows;
}

Result<std::vector<StateVfsNativeOperation>>
LocalState::list_vfs_native_operations(const std::optional<std::string>& adapter,
                                       bool include_finished) {
    ZORVEL_TRY(check_adapter_filter(adapter));
    // The condition that is always true lets each optional filter be appended with AND, whichever
    // of them are present.
    std::string sql =
        "SELECT " + column_names<k_operation_columns>() + " FROM vfs_native_operations WHERE 1 = 1";
    if (adapter)
        sql += " AND adapter = ?1";
    // Failed operations do not count as finished and are still listed, since they can be retried.
    if (!include_finished)
        sql += " AND status NOT IN ('completed', 'canceled')";
    // The id breaks ties, which are common because a staged batch shares one updated_at.
    sql += " ORDER BY updated_at DESC, id DESC";
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    if (adapter)
        ZORVEL_TRY(query.bind_text(1, *adapter));
    return collect_operations(query);
}

Result<std::optional<StateVfsNativeOperation>>
LocalState::get_vfs_native_operation(std::int64_t id) {
    return operation_by_id(db_, id);
}

// Claims one particular operation. The result is empty if the id is unknown, and an error if the
// operation is held by another worker, has a status that cannot be claimed, or is not yet due.
Result<std::optional<StateVfsNativeOperation>> LocalState::claim_vfs_native_operation_by_id(
    std::int64_t id, std::string_view worker_id, std::int64_t lease_seconds) {
    ZORVEL_TRY_ASSIGN(const auto worker, normalize_worker_id(worker_id));
    const auto now = unix_timestamp();
    const auto lease_expires_at = lease_deadline(now, lease_seconds);
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    // The sweep covers all adapters because the row, and with it its adapter, has not been read
    // yet. It runs before the read so that a target whose lease has lapsed already shows as
    // pending below.
    ZORVEL_TRY(recover_stale_vfs_native_operations_tx(tx, std::nullopt, now, false));
    ZORVEL_TRY_ASSIGN(auto row, get_vfs_native_operation_tx(tx, id));
    if (!row)
        return std::optional<StateVfsNativeOperation>{};
    // A row still claimed at this point was not recoverable. Its own worker gets it back
    // unchanged: the lease is not extended, the attempt is not counted again and no claim event is
    // recorded, so a repeated call does no harm. The commit keeps what the sweep recovered.
    if (row->status == "claimed") {
        if (row->worker_id == worker) {
            ZORVEL_TRY(tx.commit());
            return row;
        }
        return fail(leased_by_another(id));
    }
    if (row->status != "pending")
        return fail(unexpected_status(id, row->status, "`pending` or `claimed`"));
    // An operation is due from its retry second onward: with next_attempt_at 1000 it is refused at
    // 999 and accepted at 1000. The query in the claim of the next operation draws the same line.
    if (row->next_attempt_at && *row->next_attempt_at > now)
        return fail(ZorvelError::invalid_command("native operation #" + std::to_string(id)
                                                 + " is waiting for retry backoff"));
    ZORVEL_TRY(claim_row(tx, *row, worker, lease_expires_at, now, row->adapter));
    return read_and_commit(tx, id);
}

// Claims the pending, due operation with the lowest id, for one adapter or for any. Nothing to
// claim gives an empty result, not an error.
Result<std::optional<StateVfsNativeOperation>>
LocalState::claim_next_vfs_native_operation_for_worker(const std::optional<std::string>& adapter,
                                                       std::string_view worker_id,
                                                       std::int64_t lease_seconds) {
    ZORVEL_TRY(check_adapter_filter(adapter));
    ZORVEL_TRY_ASSIGN(const auto worker, normalize_worker_id(worker_id));
    const auto now = unix_timestamp();
    const auto lease_expires_at = lease_deadline(now, lease_seconds);
    // IMMEDIATE: the row is chosen and claimed under the write lock, so no two claimers
    // can pick the same row.
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    // Lapsed leases go back to pending first, so their operations can be chosen by the query below
    // in this same call.
    ZORVEL_TRY(recover_stale_vfs_native_operations_tx(tx, adapter, now, false));
    std::string sql = "SELECT " + column_names<k_operation_columns>()
                      + " FROM vfs_native_operations WHERE status = 'pending'"
                        " AND (next_attempt_at IS NULL OR next_attempt_at <= ?1)";
    if (adapter)
        sql += " AND adapter = ?2";
    sql += " ORDER BY id ASC LIMIT 1";
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    ZORVEL_TRY(query.bind_int64(1, now));
    if (adapter)
        ZORVEL_TRY(query.bind_text(2, *adapter));
    ZORVEL_TRY_ASSIGN(auto rows, collect_operations(query));
    // Returning without a commit loses no recovery here: a row recovered above is pending, has no
    // retry time and matches the same adapter filter, so it would have been found.
    if (rows.empty())
        return std::optional<StateVfsNativeOperation>{};
    // The event gets the requested filter and not the row's own adapter, whereas a claim by id
    // records the row's adapter.
    ZORVEL_TRY(claim_row(tx, rows.front(), worker, lease_expires_at, now, adapter));
    return read_and_commit(tx, rows.front().id);
}

// Extends a claim for the worker that holds it. The new deadline counts from now and not from the
// old one, so at time 1000 a 60-second lease, if within the allowed range, ends at 1060 whatever
// was left before. No recovery runs first, so a lapsed claim that has not been taken back can
// still be renewed.
Result<std::optional<StateVfsNativeOperation>> LocalState::refresh_vfs_native_operation_lease(
    std::int64_t id, std::string_view worker_id, std::int64_t lease_seconds) {
    ZORVEL_TRY_ASSIGN(const auto worker, normalize_worker_id(worker_id));
    const auto now = unix_timestamp();
    const auto lease_expires_at = lease_deadline(now, lease_seconds);
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    ZORVEL_TRY_ASSIGN(auto row, get_vfs_native_operation_tx(tx, id));
    if (!row)
        return std::optional<StateVfsNativeOperation>{};
    if (row->status != "claimed")
        return fail(unexpected_status(id, row->status, "`claimed`"));
    // A stored worker that is NULL also compares unequal, so a claimed row without an owner cannot
    // be renewed by anyone.
    if (row->worker_id != worker)
        return fail(leased_by_another(id));
    // Only the deadline and updated_at change; a refresh does not count as another attempt.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(db_,
                                         "UPDATE vfs_native_operations SET lease_expires_at = ?1, "
                                         "updated_at = ?2 WHERE id = ?3"));
    ZORVEL_TRY(update.bind_int64(1, lease_expires_at));
    ZORVEL_TRY(update.bind_int64(2, now));
    ZORVEL_TRY(update.bind_int64(3, id));
    ZORVEL_TRY(update.run());
    ZORVEL_TRY(record_event_tx(
        tx,
        "vfs_native_operation_lease_refreshed",
        std::to_string(id),
        event_detail(
            {.adapter = row->adapter, .lease_expires_at = lease_expires_at, .worker_id = worker}),
        now));
    return read_and_commit(tx, id);
}

// The shared status change behind complete, fail and retry. It goes ahead only if the row still
// has the expected status, checked inside the transaction, so of two competing callers the second
// finds the status already changed and gets an error. An unknown id gives an empty result.
Result<std::optional<StateVfsNativeOperation>>
LocalState::transition_vfs_native_operation(std::int64_t id,
                                            std::string_view expected,
                                            std::string_view status,
                                            std::optional<std::int64_t> next_attempt_at,
                                            const std::optional<std::string>& error,
                                            const std::optional<std::string>& worker_id) {
    ZORVEL_TRY_ASSIGN(const auto worker, optional_worker(worker_id));
    const auto now = unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    ZORVEL_TRY_ASSIGN(auto row, get_vfs_native_operation_tx(tx, id));
    if (!row)
        return std::optional<StateVfsNativeOperation>{};
    if (row->status != expected)
        return fail(unexpected_status(id, row->status, "`" + std::string(expected) + "`"));
    // Ownership is checked only when the caller names a worker; without one, the expected status
    // is the sole condition.
    if (worker && row->worker_id != worker)
        return fail(leased_by_another(id));
    // Only these two statuses set finished_at. Any other, failed included, writes NULL there, as
    // the operation may run again.
    const bool finished = status == "completed" || status == "canceled";
    // The lease always ends with the transition, but the worker is cleared only on a return to
    // pending, so a completed or failed row still shows who worked on it. The error and retry time
    // are overwritten even when none is given, which clears the old values.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(
                          db_,
                          "UPDATE vfs_native_operations SET status = ?1, last_error = ?2,\n"
                          "    worker_id = CASE WHEN ?1 = 'pending' THEN NULL ELSE worker_id END,\n"
                          "    lease_expires_at = NULL, next_attempt_at = ?3, finished_at = ?4,\n"
                          "    updated_at = ?5 WHERE id = ?6"));
    ZORVEL_TRY(update.bind_text(1, status));
    ZORVEL_TRY(update.bind_optional_text(2, optional_view(error)));
    ZORVEL_TRY(update.bind_optional_int64(3, next_attempt_at));
    ZORVEL_TRY(
        update.bind_optional_int64(4, finished ? std::optional<std::int64_t>(now) : std::nullopt));
    ZORVEL_TRY(update.bind_int64(5, now));
    ZORVEL_TRY(update.bind_int64(6, id));
    ZORVEL_TRY(update.run());
    ZORVEL_TRY(
        record_event_tx(tx,
                        vfs_native_transition_event(status),
                        std::to_string(id),
                        event_detail({.adapter = row->adapter, .status = std::string(status)}),
                        now));
    return read_and_commit(tx, id);
}

Result<std::optional<StateVfsNativeOperation>>
LocalState::complete_vfs_native_operation(std::int64_t id,
                                          const std::optional<std::string>& worker_id) {
    // Passing no error wipes any message left on the row. Only a claimed operation can complete,
    // so a worker whose claim was recovered in the meantime gets an error here.
    return transition_vfs_native_operation(
        id, "claimed", "completed", std::nullopt, std::nullopt, worker_id);
}

// Records a failure with its message and the earliest time for another attempt. The message is
// prepared and checked before any row is touched, so a refused message leaves the operation
// claimed.
Result<std::optional<StateVfsNativeOperation>> LocalState::fail_vfs_native_operation(
    std::int64_t id, std::string_view error, const std::optional<std::string>& worker_id) {
    const auto trimmed = text::trim(error);
    // A blank message is replaced by a fixed one, so a failed row always has an error to show.
    const std::string text = trimmed.empty() ? std::string("native operation failed")
                                             : first_scalars(trimmed, k_max_error_chars);
    // The check runs on the shortened text, which is exactly what would be stored in last_error.
    if (looks_like_lease_secret_metadata(text))
        return fail(ZorvelError::invalid_command(
            "native operation error appears to contain secret material; store secret values in "
            "vault/env channels instead"));
    const auto now = unix_timestamp();
    // The attempts value already includes the claim that is now failing, because claiming raises
    // it. The fallback of 30 only fills the argument when there is no row, in which case the
    // transition finds none either and returns empty.
    ZORVEL_TRY_ASSIGN(const auto row, operation_by_id(db_, id));
    const auto delay = row ? vfs_native_retry_delay(row->attempts) : 30;
    return transition_vfs_native_operation(id, "claimed", "failed", now + delay, text, worker_id);
}

// Puts a failed operation back in the queue by hand. No retry time is passed, so the one set by
// the failure is cleared and the operation can be claimed at once. The attempts count is kept, so
// later delays still build on it.
Result<std::optional<StateVfsNativeOperation>>
LocalState::retry_vfs_native_operation(std::int64_t id) {
    return transition_vfs_native_operation(
        id, "failed", "pending", std::nullopt, std::nullopt, std::nullopt);
}

// Cancels from any status but completed and canceled. It has its own update because the shared
// transition demands one exact starting status and would keep the worker on the row.
Result<std::optional<StateVfsNativeOperation>>
LocalState::cancel_vfs_native_operation(std::int64_t id,
                                        const std::optional<std::string>& worker_id) {
    ZORVEL_TRY_ASSIGN(const auto worker, optional_worker(worker_id));
    const auto now = unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    ZORVEL_TRY_ASSIGN(auto row, get_vfs_native_operation_tx(tx, id));
    if (!row)
        return std::optional<StateVfsNativeOperation>{};
    if (row->status == "completed" || row->status == "canceled")
        return fail(ZorvelError::invalid_command("native operation #" + std::to_string(id) + " is `"
                                                 + row->status + "` and cannot be canceled"));
    // Ownership matters only while the row is claimed. A failed row still names its last worker,
    // and testing it there would stop others from canceling work that nobody holds.
    if (worker && row->status == "claimed" && row->worker_id != worker)
        return fail(leased_by_another(id));
    // The last_error column is not touched, so an operation canceled after a failure still shows
    // why it failed.
    ZORVEL_TRY_ASSIGN(
        auto update,
        Statement::prepare(db_,
                           "UPDATE vfs_native_operations SET status = 'canceled', "
                           "worker_id = NULL, lease_expires_at = NULL,\n"
                           "    next_attempt_at = NULL, finished_at = ?1, updated_at = ?1 "
                           "WHERE id = ?2"));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_int64(2, id));
    ZORVEL_TRY(update.run());
    ZORVEL_TRY(record_event_tx(tx,
                               "vfs_native_operation_canceled",
                               std::to_string(id),
                               event_detail({.adapter = row->adapter}),
                               now));
    return read_and_commit(tx, id);
}

// Runs the recovery on its own, outside any claim, and commits it. With force it also takes back
// leases that are still running, so their workers are then refused when they try to refresh or
// complete.
Result<StateVfsNativeRecoveryReport>
LocalState::recover_vfs_native_operation_leases(const std::optional<std::string>& adapter,
                                                bool force) {
    ZORVEL_TRY(check_adapter_filter(adapter));
    const auto now = unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    ZORVEL_TRY_ASSIGN(auto rows, recover_stale_vfs_native_operations_tx(tx, adapter, now, force));
    ZORVEL_TRY(tx.commit());
    // The count is taken while the rows are still in place; moving them into the report first
    // would leave nothing reliable to count.
    StateVfsNativeRecoveryReport report{
        .adapter = adapter, .force = force, .recovered_count = rows.size()};
    report.recovered = std::move(rows);
    return report;
}

} // namespace zorvel::state
