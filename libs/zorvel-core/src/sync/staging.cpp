/*
 * Copies the file behind an upload or update operation into the object store and records in the
 * database how that went. stage_sync_operation_object leads: it checks the operation's state,
 * lease and metadata, then its path, then has the file copied. Success writes a staged_objects row
 * and resolves the operation's open conflicts, while a path or copy failure writes a conflict row
 * and hands the error back. Each recording function opens its own transaction and writes its event
 * in it, so a row and its event are committed together. The queries and the JSON writer at the end
 * only report what was stored.
 */
#include "sync/refusal_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/staging.hpp>

#include <algorithm>

namespace zorvel::sync {

namespace {

using state::Database;
using state::Statement;

// Ceiling for LIMIT in both list functions: a limit of 50 stays 50 and one of 5000 becomes 1000.
// Clamping before the cast to a signed integer also matters because SQLite reads a negative LIMIT
// as no limit at all.
constexpr std::uint64_t k_list_cap = 1000;

using detail::refuse;

// The kind is half of the key that sync_conflicts rows are matched on, so it is brought to one
// form before it is stored or looked up. Uppercase is refused, not folded: "stage_failed" passes
// and "Stage_Failed" is an error.
Result<std::string> normalize_conflict_kind(std::string_view kind) {
    const auto trimmed = zorvel::text::trim(kind);
    // std::all_of is true for an empty range, so without the separate emptiness test a blank kind
    // would pass. A kind of 64 characters is accepted, one of 65 is not.
    const bool valid = !trimmed.empty() && trimmed.size() <= 64
                       && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                              // Explicit ranges keep the answer independent of the locale, which
                              // std::islower would consult.
                              return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                          });
    if (!valid)
        return fail(
            refuse("conflict kind may contain only lowercase letters, numbers, and underscore"));
    return std::string(trimmed);
}

// Reads back the row an upsert has just written, on the same transaction. At most one row can
// match, because the upsert's conflict target needs operation_id and kind to be unique together.
// No row at this point is therefore an internal error, not an empty result.
Result<StateSyncConflict>
conflict_by_kind(Database& db, std::int64_t operation_id, std::string_view kind) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_sync_conflict_columns>()
                                             + " FROM sync_conflicts WHERE operation_id = ?1 "
                                               "AND kind = ?2"));
    ZORVEL_TRY(query.bind_int64(1, operation_id));
    ZORVEL_TRY(query.bind_text(2, kind));
    ZORVEL_TRY_ASSIGN(auto row, read_first_row<StateSyncConflict>(query, k_sync_conflict_columns));
    if (!row)
        return fail(ZorvelError::sqlite("sync conflict row vanished inside its transaction"));
    return std::move(*row);
}

} // namespace

// Turns a staging failure into the kind its conflict is stored under. The returned strings must
// satisfy normalize_conflict_kind, or recording the conflict would itself fail. They are also part
// of the stored key: after changing one, the same failure opens a new row beside the old one
// instead of refreshing it.
std::string_view classify_stage_conflict(const ZorvelError& error) {
    // Decided by the code the refusal carries: its text quotes the path, which is anyone's.
    switch (error.code()) {
    case RefusalCode::changed_since_snapshot:
        return "changed_since_snapshot";
    case RefusalCode::not_regular_file:
        return "not_regular_file";
    case RefusalCode::excluded_by_rules:
        return "excluded_by_rules";
    // Three codes share one kind, so an operation refused first for a git directory and later for
    // a control character keeps a single conflict row, which then shows the latest message.
    case RefusalCode::git_directory:
    case RefusalCode::zorvel_directory:
    case RefusalCode::control_character:
        return "reserved_path";
    case RefusalCode::symbolic_link:
        return "symlinked_path";
    case RefusalCode::outside_root:
        return "path_outside_workspace";
    // Only an I/O error with this code means the file itself is missing. The same code on another
    // kind of error says nothing definite about the file and gets the general kind.
    case RefusalCode::not_found:
        return error.kind() == ErrorKind::Io ? "missing_local_file" : "stage_failed";
    // These codes have no kind of their own and leave the switch for the general one. As there is
    // no default label, a compiler that warns about unhandled enumerators can point out a newly
    // added code.
    case RefusalCode::none:
    case RefusalCode::timed_out:
    case RefusalCode::duplicate_key:
    case RefusalCode::several_documents:
    case RefusalCode::past_reader_bounds:
        break;
    }
    return "stage_failed";
}

// An empty optional means nothing has been staged for the operation. It takes a Database, so
// record_staged_object can call it on its open transaction and see the row before it is committed.
Result<std::optional<StateStagedObject>>
get_staged_object_for_operation(Database& db, std::int64_t operation_id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_staged_object_columns>()
                                             + " FROM staged_objects WHERE operation_id = ?1"));
    ZORVEL_TRY(query.bind_int64(1, operation_id));
    return read_first_row<StateStagedObject>(query, k_staged_object_columns);
}

// The most recently seen conflict comes first, and the id settles the order when two carry the
// same time. There is no LIMIT, but an operation has at most one row for each kind.
Result<std::vector<StateSyncConflict>> active_conflicts_for_operation(Database& db,
                                                                      std::int64_t operation_id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_sync_conflict_columns>()
                                             + " FROM sync_conflicts WHERE operation_id = ?1 "
                                               "AND status = 'active' ORDER BY last_seen_at "
                                               "DESC, id DESC"));
    ZORVEL_TRY(query.bind_int64(1, operation_id));
    return read_rows<StateSyncConflict>(query, k_sync_conflict_columns);
}

// Keeps one row per operation: staging again overwrites the earlier result instead of adding a
// second one. The returned row is read from the table, not built from the arguments, because an
// overwritten row still holds its first staged_at.
Result<StateStagedObject> record_staged_object(state::LocalState& state,
                                               const StateSyncOperation& operation,
                                               const objects::ObjectStageResult& result) {
    // The column is a signed 64-bit integer. A size that cannot be converted ends the call here,
    // before a transaction is opened.
    ZORVEL_TRY_ASSIGN(const auto size, state::sqlite_i64(result.size, "staged object size"));
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    // ?8 fills both times of a new row, but the update branch leaves staged_at out. An object
    // staged at 100 and again at 250 ends with staged_at 100 and verified_at 250.
    ZORVEL_TRY_ASSIGN(
        auto upsert,
        Statement::prepare(tx.db(),
                           "INSERT INTO staged_objects(operation_id, plan_id, path, sha256, size, "
                           "object_path, already_present, staged_at, verified_at) "
                           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) "
                           "ON CONFLICT(operation_id) DO UPDATE SET plan_id = excluded.plan_id, "
                           "path = excluded.path, sha256 = excluded.sha256, size = excluded.size, "
                           "object_path = excluded.object_path, "
                           "already_present = excluded.already_present, "
                           "verified_at = excluded.verified_at"));
    ZORVEL_TRY(upsert.bind_int64(1, operation.id));
    ZORVEL_TRY(upsert.bind_int64(2, operation.plan_id));
    ZORVEL_TRY(upsert.bind_text(3, result.path));
    ZORVEL_TRY(upsert.bind_text(4, result.sha256));
    ZORVEL_TRY(upsert.bind_int64(5, size));
    ZORVEL_TRY(upsert.bind_text(6, result.object_path));
    ZORVEL_TRY(upsert.bind_int64(7, result.already_present ? 1 : 0));
    ZORVEL_TRY(upsert.bind_int64(8, now));
    ZORVEL_TRY(upsert.run());
    // The event goes through the same transaction and carries the same time as the row. If it
    // fails, the commit below is not reached.
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "sync_operation_object_staged",
                                      std::to_string(operation.id),
                                      json::Json{{"plan_id", operation.plan_id},
                                                 {"path", result.path},
                                                 {"sha256", result.sha256},
                                                 {"size", result.size},
                                                 {"object_path", result.object_path},
                                                 {"already_present", result.already_present}},
                                      now));
    ZORVEL_TRY_ASSIGN(auto row, get_staged_object_for_operation(tx.db(), operation.id));
    if (!row)
        return fail(ZorvelError::sqlite("staged object row vanished inside its transaction"));
    ZORVEL_TRY(tx.commit());
    return std::move(*row);
}

// Opens a conflict, or reopens the one already stored for this operation and kind. One found at
// 100, resolved at 150 and found again at 200 ends as active with detected_at 100, last_seen_at
// 200 and resolved_at NULL.
Result<StateSyncConflict> record_sync_conflict(state::LocalState& state,
                                               const StateSyncOperation& operation,
                                               std::string_view kind_in,
                                               std::string_view message) {
    // From here on the normalized kind is used for the row, the event and the read-back. Looking
    // the row up by the raw kind_in could miss it.
    ZORVEL_TRY_ASSIGN(const auto kind, normalize_conflict_kind(kind_in));
    const auto text = sanitize_sync_error(message);
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    // On a repeat, plan_id, path and detected_at keep the values of the first detection, since the
    // update branch does not name them.
    ZORVEL_TRY_ASSIGN(
        auto upsert,
        Statement::prepare(tx.db(),
                           "INSERT INTO sync_conflicts(plan_id, operation_id, path, kind, message, "
                           "status, detected_at, last_seen_at, resolved_at) "
                           "VALUES(?1, ?2, ?3, ?4, ?5, 'active', ?6, ?6, NULL) "
                           "ON CONFLICT(operation_id, kind) DO UPDATE SET "
                           "message = excluded.message, status = 'active', "
                           "last_seen_at = excluded.last_seen_at, resolved_at = NULL"));
    ZORVEL_TRY(upsert.bind_int64(1, operation.plan_id));
    ZORVEL_TRY(upsert.bind_int64(2, operation.id));
    ZORVEL_TRY(upsert.bind_text(3, operation.path));
    ZORVEL_TRY(upsert.bind_text(4, kind));
    ZORVEL_TRY(upsert.bind_text(5, text));
    ZORVEL_TRY(upsert.bind_int64(6, now));
    ZORVEL_TRY(upsert.run());
    // The event is written for each detection, repeats included, even when the table only
    // refreshes a row. It leaves out the message, which is kept in the conflict row alone.
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "sync_conflict_detected",
                                      std::to_string(operation.id),
                                      json::Json{{"plan_id", operation.plan_id},
                                                 {"operation_id", operation.id},
                                                 {"path", operation.path},
                                                 {"kind", kind}},
                                      now));
    ZORVEL_TRY_ASSIGN(auto row, conflict_by_kind(tx.db(), operation.id, kind));
    ZORVEL_TRY(tx.commit());
    return row;
}

// Closes every active conflict of the operation, whatever its kind, and returns how many there
// were. The reason is written to the events only, so the conflict rows do not show it.
Result<std::uint64_t> resolve_sync_conflicts_for_operation(state::LocalState& state,
                                                           std::int64_t operation_id,
                                                           std::string_view reason_in) {
    const auto reason = sanitize_sync_error(reason_in);
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    // The rows are read before the update, because afterwards none would match the active filter,
    // and the events need each one's path and kind.
    ZORVEL_TRY_ASSIGN(auto select,
                      Statement::prepare(tx.db(),
                                         "SELECT " + column_names<k_sync_conflict_columns>()
                                             + " FROM sync_conflicts WHERE operation_id = "
                                               "?1 AND status = 'active' ORDER BY id"));
    ZORVEL_TRY(select.bind_int64(1, operation_id));
    ZORVEL_TRY_ASSIGN(const auto active,
                      read_rows<StateSyncConflict>(select, k_sync_conflict_columns));
    // With nothing active, no row changes and no event is written, so calling this after each
    // successful staging leaves no trace when there was no conflict.
    if (active.empty()) {
        ZORVEL_TRY(tx.commit());
        return std::uint64_t{0};
    }
    // The filter is the same as in the select above and runs in the same transaction. last_seen_at
    // moves as well, so lists that include resolved conflicts order them by when they were
    // resolved.
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE sync_conflicts SET status = 'resolved', "
                                         "resolved_at = ?1, last_seen_at = ?1 "
                                         "WHERE operation_id = ?2 AND status = 'active'"));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_int64(2, operation_id));
    ZORVEL_TRY(update.run());
    // One event per conflict, filed under the conflict's own id, while the detection event is
    // filed under the operation's id.
    for (const auto& conflict : active)
        ZORVEL_TRY(state::record_event_tx(tx,
                                          "sync_conflict_resolved",
                                          std::to_string(conflict.id),
                                          json::Json{{"plan_id", conflict.plan_id},
                                                     {"operation_id", conflict.operation_id},
                                                     {"path", conflict.path},
                                                     {"kind", conflict.kind},
                                                     {"reason", reason}},
                                          now));
    ZORVEL_TRY(tx.commit());
    return static_cast<std::uint64_t>(active.size());
}

// An unknown operation gives an empty optional, and a delete gives a report with a skipped_reason
// and nothing staged. Requests in the wrong state or without metadata are refused with no conflict
// recorded, while path and copy failures leave one. The operation's own status is not changed on
// any of these paths.
Result<std::optional<StateSyncStageReport>>
stage_sync_operation_object(state::LocalState& state,
                            const std::filesystem::path& root,
                            std::int64_t operation_id,
                            std::optional<std::string_view> worker) {
    ZORVEL_TRY_ASSIGN(auto found, get_sync_operation(state.db(), operation_id));
    if (!found)
        return std::optional<StateSyncStageReport>{};
    const auto operation = std::move(*found);
    const auto name = "sync operation #" + std::to_string(operation_id);
    if (operation.status != "in_progress")
        return fail(refuse(name + " is `" + operation.status + "`, expected `in_progress`"));
    // The lease is compared only when the caller names a worker. A name that cannot be normalized
    // ends the call with that error.
    if (worker) {
        ZORVEL_TRY_ASSIGN(const auto normalized, state::normalize_worker_id(*worker));
        if (operation.worker_id != normalized)
            return fail(refuse(name + " is leased by another worker"));
    }
    // A delete is answered before the metadata checks, so it needs neither a sha256 nor a size.
    if (operation.operation == "delete")
        return std::optional<StateSyncStageReport>(
            StateSyncStageReport{.operation = operation,
                                 .staged = std::nullopt,
                                 .skipped_reason = "delete operations do not stage object bytes"});
    if (operation.operation != "upload" && operation.operation != "update")
        return fail(
            refuse(name + " has unsupported object operation `" + operation.operation + "`"));
    // Both optionals are dereferenced in the staging call further down, so empty ones have to be
    // turned away first.
    if (!operation.sha256)
        return fail(refuse(name + " is missing sha256 metadata"));
    if (!operation.size)
        return fail(refuse(name + " is missing size metadata"));

    // What the rules keep out of sync, `.git/` and the root `.zorvel/` never reach the
    // object store, whatever path a plan names.
    if (auto checked = paths::resolve_under_root(root, operation.path, paths::PathUse::outgoing);
        !checked) {
        const auto error = checked.error();
        // The conflict is stored before the error is returned. If storing it fails, the caller
        // gets that database error instead of the path error.
        ZORVEL_TRY(record_sync_conflict(
            state, operation, classify_stage_conflict(error), error.message()));
        return fail(error);
    }
    // The copy and hash run outside any transaction so other writers are not held up.
    auto staged =
        objects::stage_workspace_file(root, operation.path, *operation.sha256, *operation.size);
    if (!staged) {
        const auto error = staged.error();
        ZORVEL_TRY(record_sync_conflict(
            state, operation, classify_stage_conflict(error), error.message()));
        return fail(error);
    }
    // The object is recorded before the conflicts are resolved, in two separate transactions.
    // Stopping between them leaves conflicts open beside a staged row, and staging again settles
    // that. The opposite order could mark conflicts resolved with no object recorded.
    ZORVEL_TRY_ASSIGN(auto row, record_staged_object(state, operation, *staged));
    ZORVEL_TRY(resolve_sync_conflicts_for_operation(state, operation_id, "object staged"));
    return std::optional<StateSyncStageReport>(StateSyncStageReport{
        .operation = operation, .staged = std::move(row), .skipped_reason = std::nullopt});
}

// The latest verified_at comes first, so staging an object again moves it to the top, and
// operation_id settles ties. A limit of 0 gives an empty list.
Result<std::vector<StateStagedObject>> list_staged_objects(state::LocalState& state,
                                                           std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(state.db(),
                                         "SELECT " + column_names<k_staged_object_columns>()
                                             + " FROM staged_objects ORDER BY verified_at DESC, "
                                               "operation_id DESC LIMIT ?1"));
    ZORVEL_TRY(query.bind_int64(1, static_cast<std::int64_t>(std::min(limit, k_list_cap))));
    return read_rows<StateStagedObject>(query, k_staged_object_columns);
}

Result<std::vector<StateSyncConflict>> list_sync_conflicts(state::LocalState& state,
                                                           std::optional<std::int64_t> plan_id,
                                                           bool include_resolved,
                                                           std::uint64_t limit) {
    // The clause is put together from fixed text only, and the plan id travels as a bound value.
    // LIMIT holds ?1 in all the variants, which leaves ?2 for the one parameter that may be
    // absent.
    std::string where;
    if (plan_id)
        where =
            include_resolved ? " WHERE plan_id = ?2" : " WHERE plan_id = ?2 AND status = 'active'";
    else if (!include_resolved)
        where = " WHERE status = 'active'";
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(state.db(),
                                         "SELECT " + column_names<k_sync_conflict_columns>()
                                             + " FROM sync_conflicts" + where
                                             + " ORDER BY last_seen_at DESC, id DESC "
                                               "LIMIT ?1"));
    ZORVEL_TRY(query.bind_int64(1, static_cast<std::int64_t>(std::min(limit, k_list_cap))));
    // Binding must follow the clause chosen above, as SQLite rejects an index the statement does
    // not contain.
    if (plan_id)
        ZORVEL_TRY(query.bind_int64(2, *plan_id));
    return read_rows<StateSyncConflict>(query, k_sync_conflict_columns);
}

namespace {

// Pairs each JSON key with the member it is taken from. to_json hands only this table to the
// writer, so a member added to the report has to be listed here as well.
constexpr auto k_state_sync_stage_report_fields =
    std::tuple{fields::field("operation", &StateSyncStageReport::operation),
               fields::field("staged", &StateSyncStageReport::staged),
               fields::field("skipped_reason", &StateSyncStageReport::skipped_reason)};

} // namespace

json::OrderedJson to_json(const StateSyncStageReport& report) {
    return fields::write(report, k_state_sync_stage_report_fields);
}

} // namespace zorvel::sync
