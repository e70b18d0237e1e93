#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/transaction.hpp>

#include <algorithm>
#include <limits>

namespace zorvel::snapshot {
namespace {

constexpr std::string_view k_header_columns =
    "SELECT snapshot_id, root, created_at, file_count, total_bytes, skipped_count "
    "FROM snapshots ";

// Counts are stored signed; a negative value reads back as 0.
Result<std::uint64_t> read_count(const state::Statement& stmt, int column) {
    ZORVEL_TRY_ASSIGN(std::int64_t value, stmt.column_int64(column));
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

Result<StateSnapshot> map_snapshot_row(const state::Statement& stmt) {
    StateSnapshot out;
    ZORVEL_TRY_ASSIGN(out.snapshot_id, stmt.column_text(0));
    ZORVEL_TRY_ASSIGN(out.root, stmt.column_text(1));
    ZORVEL_TRY_ASSIGN(out.created_at, stmt.column_int64(2));
    ZORVEL_TRY_ASSIGN(out.file_count, read_count(stmt, 3));
    ZORVEL_TRY_ASSIGN(out.total_bytes, read_count(stmt, 4));
    ZORVEL_TRY_ASSIGN(out.skipped_count, read_count(stmt, 5));
    return out;
}

constexpr std::string_view k_stamps_table =
    "CREATE TABLE IF NOT EXISTS snapshot_file_stamps ("
    "path TEXT PRIMARY KEY, snapshot_id TEXT NOT NULL, size INTEGER NOT NULL, "
    "mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, inode INTEGER NOT NULL, "
    "device INTEGER NOT NULL, sha256 TEXT NOT NULL)";

// Inode and device numbers are unsigned 64-bit; SQLite keeps the same bits signed.
std::int64_t as_stored(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

Result<void> replace_stamps(state::Database& db, const SnapshotReport& report) {
    ZORVEL_TRY(db.exec(std::string(k_stamps_table)));
    ZORVEL_TRY(db.exec("DELETE FROM snapshot_file_stamps"));
    ZORVEL_TRY_ASSIGN(state::Statement insert,
                      state::Statement::prepare(
                          db,
                          "INSERT OR REPLACE INTO snapshot_file_stamps(path, snapshot_id, size, "
                          "mtime_ns, ctime_ns, inode, device, sha256) "
                          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    for (const FileStamp& stamp : report.stamps) {
        ZORVEL_TRY_ASSIGN(std::int64_t size, state::sqlite_i64(stamp.size, "stamp size"));
        insert.reset();
        ZORVEL_TRY(insert.bind_text(1, stamp.path));
        ZORVEL_TRY(insert.bind_text(2, report.snapshot_id));
        ZORVEL_TRY(insert.bind_int64(3, size));
        ZORVEL_TRY(insert.bind_int64(4, stamp.mtime_ns));
        ZORVEL_TRY(insert.bind_int64(5, stamp.ctime_ns));
        ZORVEL_TRY(insert.bind_int64(6, as_stored(stamp.inode)));
        ZORVEL_TRY(insert.bind_int64(7, as_stored(stamp.device)));
        ZORVEL_TRY(insert.bind_text(8, stamp.sha256));
        ZORVEL_TRY(insert.run());
    }
    return {};
}

} // namespace

void to_json(json::OrderedJson& out, const StateSnapshot& snapshot) {
    out = json::OrderedJson::object();
    out["snapshot_id"] = snapshot.snapshot_id;
    out["root"] = snapshot.root;
    out["created_at"] = snapshot.created_at;
    out["file_count"] = snapshot.file_count;
    out["total_bytes"] = snapshot.total_bytes;
    out["skipped_count"] = snapshot.skipped_count;
}

Result<rules::RuleDecision> rule_decision_from_db(std::string_view text, int column) {
    if (auto decision = rules::rule_decision_from_name(text))
        return *decision;
    const ZorvelError cause =
        ZorvelError::invalid_command("unknown rule decision `" + std::string(text) + "`");
    return fail(ZorvelError::sqlite("Conversion error from type Text at index: "
                                    + std::to_string(column) + ", " + cause.message()));
}

Result<StateSnapshot> record_snapshot(state::LocalState& st, const SnapshotReport& report) {
    ZORVEL_TRY_ASSIGN(std::int64_t total_bytes,
                      state::sqlite_i64(report.total_bytes, "snapshot total_bytes"));
    ZORVEL_TRY_ASSIGN(std::int64_t file_count, state::sqlite_i64(report.file_count, "file_count"));
    ZORVEL_TRY_ASSIGN(std::int64_t skipped_count,
                      state::sqlite_i64(report.skipped_count, "skipped_count"));
    ZORVEL_TRY_ASSIGN(state::Transaction tx, st.begin_change());
    state::Database& db = tx.db();
    {
        ZORVEL_TRY_ASSIGN(
            state::Statement upsert,
            state::Statement::prepare(
                db,
                "INSERT INTO snapshots(snapshot_id, root, created_at, file_count, total_bytes, "
                "skipped_count) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                "ON CONFLICT(snapshot_id) DO UPDATE SET root = excluded.root, "
                "created_at = excluded.created_at, file_count = excluded.file_count, "
                "total_bytes = excluded.total_bytes, skipped_count = excluded.skipped_count"));
        ZORVEL_TRY(upsert.bind_text(1, report.snapshot_id));
        ZORVEL_TRY(upsert.bind_text(2, report.root));
        ZORVEL_TRY(upsert.bind_int64(3, report.created_at));
        ZORVEL_TRY(upsert.bind_int64(4, file_count));
        ZORVEL_TRY(upsert.bind_int64(5, total_bytes));
        ZORVEL_TRY(upsert.bind_int64(6, skipped_count));
        ZORVEL_TRY(upsert.run());
    }
    for (std::string_view sql : {"DELETE FROM snapshot_entries WHERE snapshot_id = ?1",
                                 "DELETE FROM snapshot_skipped WHERE snapshot_id = ?1"}) {
        ZORVEL_TRY_ASSIGN(state::Statement del, state::Statement::prepare(db, sql));
        ZORVEL_TRY(del.bind_text(1, report.snapshot_id));
        ZORVEL_TRY(del.run());
    }
    {
        ZORVEL_TRY_ASSIGN(state::Statement insert,
                          state::Statement::prepare(
                              db,
                              "INSERT INTO snapshot_entries(snapshot_id, path, size, sha256, "
                              "decision, modified_unix) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"));
        for (const SnapshotEntry& entry : report.entries) {
            ZORVEL_TRY_ASSIGN(std::int64_t size,
                              state::sqlite_i64(entry.size, "snapshot entry size"));
            insert.reset();
            ZORVEL_TRY(insert.bind_text(1, report.snapshot_id));
            ZORVEL_TRY(insert.bind_text(2, entry.path));
            ZORVEL_TRY(insert.bind_int64(3, size));
            ZORVEL_TRY(insert.bind_text(4, entry.sha256));
            ZORVEL_TRY(insert.bind_text(5, rules::rule_decision_name(entry.decision)));
            ZORVEL_TRY(insert.bind_optional_int64(6, entry.modified_unix));
            ZORVEL_TRY(insert.run());
        }
    }
    {
        ZORVEL_TRY_ASSIGN(
            state::Statement insert,
            state::Statement::prepare(db,
                                      "INSERT INTO snapshot_skipped(snapshot_id, "
                                      "path, decision, reason) VALUES(?1, ?2, ?3, ?4)"));
        for (const SnapshotSkipped& skipped : report.skipped) {
            insert.reset();
            ZORVEL_TRY(insert.bind_text(1, report.snapshot_id));
            ZORVEL_TRY(insert.bind_text(2, skipped.path));
            ZORVEL_TRY(insert.bind_text(3, rules::rule_decision_name(skipped.decision)));
            ZORVEL_TRY(insert.bind_text(4, skipped.reason));
            ZORVEL_TRY(insert.run());
        }
    }
    ZORVEL_TRY(replace_stamps(db, report));
    json::Json detail = json::Json::object();
    detail["file_count"] = report.file_count;
    detail["skipped_count"] = report.skipped_count;
    detail["total_bytes"] = report.total_bytes;
    ZORVEL_TRY(state::record_event_tx(
        tx, "snapshot_created", report.snapshot_id, std::move(detail), state::unix_timestamp()));
    ZORVEL_TRY(tx.commit());
    return StateSnapshot{
        .snapshot_id = report.snapshot_id,
        .root = report.root,
        .created_at = report.created_at,
        .file_count = report.file_count,
        .total_bytes = report.total_bytes,
        .skipped_count = report.skipped_count,
    };
}

Result<std::optional<StateSnapshotReport>> get_snapshot(state::LocalState& st,
                                                        std::string_view snapshot_id) {
    state::Database& db = st.db();
    ZORVEL_TRY_ASSIGN(state::Transaction tx,
                      state::Transaction::begin(db, state::TransactionKind::Deferred));
    StateSnapshotReport out;
    {
        ZORVEL_TRY_ASSIGN(state::Statement header,
                          state::Statement::prepare(
                              db, std::string(k_header_columns) + "WHERE snapshot_id = ?1"));
        ZORVEL_TRY(header.bind_text(1, snapshot_id));
        ZORVEL_TRY_ASSIGN(bool found, header.step());
        if (!found)
            return std::optional<StateSnapshotReport>{};
        ZORVEL_TRY_ASSIGN(out.snapshot, map_snapshot_row(header));
    }
    {
        ZORVEL_TRY_ASSIGN(state::Statement entries,
                          state::Statement::prepare(
                              db,
                              "SELECT path, size, sha256, decision, modified_unix "
                              "FROM snapshot_entries WHERE snapshot_id = ?1 ORDER BY path"));
        ZORVEL_TRY(entries.bind_text(1, snapshot_id));
        for (;;) {
            ZORVEL_TRY_ASSIGN(bool row, entries.step());
            if (!row)
                break;
            SnapshotEntry entry;
            ZORVEL_TRY_ASSIGN(entry.path, entries.column_text(0));
            ZORVEL_TRY_ASSIGN(entry.size, read_count(entries, 1));
            ZORVEL_TRY_ASSIGN(entry.sha256, entries.column_text(2));
            ZORVEL_TRY_ASSIGN(std::string decision, entries.column_text(3));
            ZORVEL_TRY_ASSIGN(entry.decision, rule_decision_from_db(decision, 3));
            ZORVEL_TRY_ASSIGN(entry.modified_unix, entries.column_optional_int64(4));
            out.entries.push_back(std::move(entry));
        }
    }
    {
        ZORVEL_TRY_ASSIGN(state::Statement skipped,
                          state::Statement::prepare(db,
                                                    "SELECT path, decision, reason "
                                                    "FROM snapshot_skipped WHERE snapshot_id = ?1 "
                                                    "ORDER BY path"));
        ZORVEL_TRY(skipped.bind_text(1, snapshot_id));
        for (;;) {
            ZORVEL_TRY_ASSIGN(bool row, skipped.step());
            if (!row)
                break;
            SnapshotSkipped item;
            ZORVEL_TRY_ASSIGN(item.path, skipped.column_text(0));
            ZORVEL_TRY_ASSIGN(std::string decision, skipped.column_text(1));
            ZORVEL_TRY_ASSIGN(item.decision, rule_decision_from_db(decision, 1));
            ZORVEL_TRY_ASSIGN(item.reason, skipped.column_text(2));
            out.skipped.push_back(std::move(item));
        }
    }
    return std::optional<StateSnapshotReport>(std::move(out));
}

Result<DigestCache> last_snapshot_stamps(state::LocalState& st) {
    DigestCache out;
    state::Database& db = st.db();
    {
        ZORVEL_TRY_ASSIGN(state::Statement present,
                          state::Statement::prepare(db,
                                                    "SELECT 1 FROM sqlite_master WHERE type = "
                                                    "'table' AND name = 'snapshot_file_stamps'"));
        ZORVEL_TRY_ASSIGN(bool found, present.step());
        if (!found)
            return out;
    }
    ZORVEL_TRY_ASSIGN(state::Statement rows,
                      state::Statement::prepare(db,
                                                "SELECT path, size, mtime_ns, ctime_ns, inode, "
                                                "device, sha256 FROM snapshot_file_stamps"));
    for (;;) {
        ZORVEL_TRY_ASSIGN(bool row, rows.step());
        if (!row)
            break;
        FileStamp stamp;
        ZORVEL_TRY_ASSIGN(stamp.path, rows.column_text(0));
        ZORVEL_TRY_ASSIGN(stamp.size, read_count(rows, 1));
        ZORVEL_TRY_ASSIGN(stamp.mtime_ns, rows.column_int64(2));
        ZORVEL_TRY_ASSIGN(stamp.ctime_ns, rows.column_int64(3));
        ZORVEL_TRY_ASSIGN(std::int64_t inode, rows.column_int64(4));
        ZORVEL_TRY_ASSIGN(std::int64_t device, rows.column_int64(5));
        stamp.inode = static_cast<std::uint64_t>(inode);
        stamp.device = static_cast<std::uint64_t>(device);
        ZORVEL_TRY_ASSIGN(stamp.sha256, rows.column_text(6));
        std::string key = stamp.path;
        out.insert_or_assign(std::move(key), std::move(stamp));
    }
    return out;
}

DigestCache last_snapshot_stamps_at(const fs::path& root) {
    auto opened = state::LocalState::open_read_only(root);
    if (!opened || !*opened)
        return {};
    auto stamps = last_snapshot_stamps(**opened);
    return stamps ? std::move(*stamps) : DigestCache{};
}

Result<std::vector<StateSnapshot>> list_snapshots(state::LocalState& st, std::uint64_t limit) {
    std::vector<StateSnapshot> out;
    ZORVEL_TRY_ASSIGN(
        state::Statement stmt,
        state::Statement::prepare(st.db(),
                                  std::string(k_header_columns)
                                      + "ORDER BY created_at DESC, snapshot_id DESC LIMIT ?1"));
    ZORVEL_TRY(
        stmt.bind_int64(1, static_cast<std::int64_t>(std::min(limit, k_list_snapshots_max))));
    for (;;) {
        ZORVEL_TRY_ASSIGN(bool row, stmt.step());
        if (!row)
            break;
        ZORVEL_TRY_ASSIGN(StateSnapshot snapshot, map_snapshot_row(stmt));
        out.push_back(std::move(snapshot));
    }
    return out;
}

} // namespace zorvel::snapshot
