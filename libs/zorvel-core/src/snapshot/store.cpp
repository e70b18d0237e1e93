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

Result<rules::RuleDecision> decision_column(const state::Statement& stmt, int column) {
    ZORVEL_TRY_ASSIGN(std::string text, stmt.column_text(column));
    return rule_decision_from_db(text, column);
}

// One row of "path, size, sha256, decision, modified_unix".
Result<void> read_entry_row(const state::Statement& stmt, SnapshotEntry& entry) {
    ZORVEL_TRY_ASSIGN(entry.path, stmt.column_text(0));
    ZORVEL_TRY_ASSIGN(entry.size, read_count(stmt, 1));
    ZORVEL_TRY_ASSIGN(entry.sha256, stmt.column_text(2));
    ZORVEL_TRY_ASSIGN(entry.decision, decision_column(stmt, 3));
    ZORVEL_TRY_ASSIGN(entry.modified_unix, stmt.column_optional_int64(4));
    return {};
}

// The stamps of the last persisted snapshot by path, stored once each (no row id).
constexpr std::string_view k_stamps_table =
    "CREATE TABLE IF NOT EXISTS snapshot_file_stamps ("
    "path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, "
    "ctime_ns INTEGER NOT NULL, inode INTEGER NOT NULL, device INTEGER NOT NULL, "
    "sha256 TEXT NOT NULL) WITHOUT ROWID";

// Inode and device numbers are unsigned 64-bit; SQLite keeps the same bits signed.
std::int64_t as_stored(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

// The stamp table, made on first use; an earlier layout (a snapshot id per row, each path
// kept twice) is only a cache and is made again.
Result<void> ensure_stamps_table(state::Database& db) {
    {
        ZORVEL_TRY_ASSIGN(state::Statement layout,
                          state::Statement::prepare(db,
                                                    "SELECT sql FROM sqlite_master WHERE type = "
                                                    "'table' AND name = 'snapshot_file_stamps'"));
        ZORVEL_TRY_ASSIGN(bool found, layout.step());
        if (found) {
            ZORVEL_TRY_ASSIGN(auto sql, layout.column_optional_text(0));
            if (sql && sql->find("WITHOUT ROWID") != std::string::npos)
                return {};
        }
    }
    ZORVEL_TRY(db.exec("DROP TABLE IF EXISTS snapshot_file_stamps"));
    return db.exec(std::string(k_stamps_table));
}

constexpr std::string_view k_put_stamp =
    "INSERT OR REPLACE INTO snapshot_file_stamps(path, size, mtime_ns, ctime_ns, inode, device, "
    "sha256) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";

Result<void> put_stamp(state::Statement& insert, const FileStamp& stamp) {
    ZORVEL_TRY_ASSIGN(std::int64_t size, state::sqlite_i64(stamp.size, "stamp size"));
    insert.reset();
    ZORVEL_TRY(insert.bind_text(1, stamp.path));
    ZORVEL_TRY(insert.bind_int64(2, size));
    ZORVEL_TRY(insert.bind_int64(3, stamp.mtime_ns));
    ZORVEL_TRY(insert.bind_int64(4, stamp.ctime_ns));
    ZORVEL_TRY(insert.bind_int64(5, as_stored(stamp.inode)));
    ZORVEL_TRY(insert.bind_int64(6, as_stored(stamp.device)));
    ZORVEL_TRY(insert.bind_text(7, stamp.sha256));
    return insert.run();
}

Result<void> replace_stamps(state::Database& db, const SnapshotReport& report) {
    ZORVEL_TRY(ensure_stamps_table(db));
    ZORVEL_TRY(db.exec("DELETE FROM snapshot_file_stamps"));
    ZORVEL_TRY_ASSIGN(state::Statement insert, state::Statement::prepare(db, k_put_stamp));
    for (const FileStamp& stamp : report.stamps)
        ZORVEL_TRY(put_stamp(insert, stamp));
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

namespace {

constexpr std::string_view k_insert_entry =
    "INSERT INTO snapshot_entries(snapshot_id, path, size, sha256, decision, modified_unix) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view k_insert_skipped =
    "INSERT INTO snapshot_skipped(snapshot_id, path, decision, reason) VALUES(?1, ?2, ?3, ?4)";

// The header, replacing a stored snapshot of the same id and its rows.
Result<void> write_header(state::Database& db, const StateSnapshot& header) {
    ZORVEL_TRY_ASSIGN(std::int64_t total_bytes,
                      state::sqlite_i64(header.total_bytes, "snapshot total_bytes"));
    ZORVEL_TRY_ASSIGN(std::int64_t file_count, state::sqlite_i64(header.file_count, "file_count"));
    ZORVEL_TRY_ASSIGN(std::int64_t skipped_count,
                      state::sqlite_i64(header.skipped_count, "skipped_count"));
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
        ZORVEL_TRY(upsert.bind_text(1, header.snapshot_id));
        ZORVEL_TRY(upsert.bind_text(2, header.root));
        ZORVEL_TRY(upsert.bind_int64(3, header.created_at));
        ZORVEL_TRY(upsert.bind_int64(4, file_count));
        ZORVEL_TRY(upsert.bind_int64(5, total_bytes));
        ZORVEL_TRY(upsert.bind_int64(6, skipped_count));
        ZORVEL_TRY(upsert.run());
    }
    for (std::string_view sql : {"DELETE FROM snapshot_entries WHERE snapshot_id = ?1",
                                 "DELETE FROM snapshot_skipped WHERE snapshot_id = ?1"}) {
        ZORVEL_TRY_ASSIGN(state::Statement del, state::Statement::prepare(db, sql));
        ZORVEL_TRY(del.bind_text(1, header.snapshot_id));
        ZORVEL_TRY(del.run());
    }
    return {};
}

Result<void>
insert_entry(state::Statement& insert, std::string_view id, const SnapshotEntry& entry) {
    ZORVEL_TRY_ASSIGN(std::int64_t size, state::sqlite_i64(entry.size, "snapshot entry size"));
    insert.reset();
    ZORVEL_TRY(insert.bind_text(1, id));
    ZORVEL_TRY(insert.bind_text(2, entry.path));
    ZORVEL_TRY(insert.bind_int64(3, size));
    ZORVEL_TRY(insert.bind_text(4, entry.sha256));
    ZORVEL_TRY(insert.bind_text(5, rules::rule_decision_name(entry.decision)));
    ZORVEL_TRY(insert.bind_optional_int64(6, entry.modified_unix));
    return insert.run();
}

Result<void>
insert_skipped(state::Statement& insert, std::string_view id, const SnapshotSkipped& skipped) {
    insert.reset();
    ZORVEL_TRY(insert.bind_text(1, id));
    ZORVEL_TRY(insert.bind_text(2, skipped.path));
    ZORVEL_TRY(insert.bind_text(3, rules::rule_decision_name(skipped.decision)));
    ZORVEL_TRY(insert.bind_text(4, skipped.reason));
    return insert.run();
}

Result<void> record_created_event(state::Transaction& tx, const StateSnapshot& header) {
    json::Json detail = json::Json::object();
    detail["file_count"] = header.file_count;
    detail["skipped_count"] = header.skipped_count;
    detail["total_bytes"] = header.total_bytes;
    return state::record_event_tx(
        tx, "snapshot_created", header.snapshot_id, std::move(detail), state::unix_timestamp());
}

StateSnapshot header_of(const SnapshotReport& report) {
    return StateSnapshot{
        .snapshot_id = report.snapshot_id,
        .root = report.root,
        .created_at = report.created_at,
        .file_count = report.file_count,
        .total_bytes = report.total_bytes,
        .skipped_count = report.skipped_count,
    };
}

// Carries the first failure out of a reader's callback, which can only say stop.
template <class F>
auto keep_first_failure(std::optional<ZorvelError>& failure, F write) {
    return [&failure, write](auto&& value) mutable {
        if (auto written = write(value); !written) {
            failure = std::move(written.error());
            return false;
        }
        return true;
    };
}

} // namespace

Result<StateSnapshot> record_snapshot(state::LocalState& st, const SnapshotReport& report) {
    const StateSnapshot header = header_of(report);
    ZORVEL_TRY(state::sqlite_i64(report.total_bytes, "snapshot total_bytes"));
    ZORVEL_TRY_ASSIGN(state::Transaction tx, st.begin_change());
    state::Database& db = tx.db();
    ZORVEL_TRY(write_header(db, header));
    {
        ZORVEL_TRY_ASSIGN(state::Statement insert, state::Statement::prepare(db, k_insert_entry));
        for (const SnapshotEntry& entry : report.entries)
            ZORVEL_TRY(insert_entry(insert, header.snapshot_id, entry));
    }
    {
        ZORVEL_TRY_ASSIGN(state::Statement insert, state::Statement::prepare(db, k_insert_skipped));
        for (const SnapshotSkipped& skipped : report.skipped)
            ZORVEL_TRY(insert_skipped(insert, header.snapshot_id, skipped));
    }
    ZORVEL_TRY(replace_stamps(db, report));
    ZORVEL_TRY(record_created_event(tx, header));
    ZORVEL_TRY(tx.commit());
    return header;
}

Result<StateSnapshot> record_spooled_snapshot(state::LocalState& st,
                                              const SpooledSnapshot& spooled) {
    const StateSnapshot& header = spooled.header;
    ZORVEL_TRY(state::sqlite_i64(header.total_bytes, "snapshot total_bytes"));
    ZORVEL_TRY_ASSIGN(state::Transaction tx, st.begin_change());
    state::Database& db = tx.db();
    ZORVEL_TRY(write_header(db, header));
    std::optional<ZorvelError> failure;
    {
        ZORVEL_TRY_ASSIGN(state::Statement insert, state::Statement::prepare(db, k_insert_entry));
        ZORVEL_TRY(
            spooled.read_entries(0, keep_first_failure(failure, [&](const SnapshotEntry& entry) {
                                     return insert_entry(insert, header.snapshot_id, entry);
                                 })));
        if (failure)
            return fail(std::move(*failure));
    }
    {
        ZORVEL_TRY_ASSIGN(state::Statement insert, state::Statement::prepare(db, k_insert_skipped));
        ZORVEL_TRY(spooled.read_skipped([&](SnapshotSkipped&& skipped) {
            return insert_skipped(insert, header.snapshot_id, skipped);
        }));
    }
    {
        ZORVEL_TRY(ensure_stamps_table(db));
        const bool changes_only = spooled.stamps_from_table;
        if (!changes_only)
            ZORVEL_TRY(db.exec("DELETE FROM snapshot_file_stamps"));
        ZORVEL_TRY_ASSIGN(state::Statement put, state::Statement::prepare(db, k_put_stamp));
        ZORVEL_TRY_ASSIGN(
            state::Statement drop,
            state::Statement::prepare(db, "DELETE FROM snapshot_file_stamps WHERE path = ?1"));
        const auto apply = [&](StampChange change, FileStamp&& stamp) -> Result<void> {
            if (change == StampChange::Put || (change == StampChange::Keep && !changes_only))
                return put_stamp(put, stamp);
            if (change == StampChange::Drop && changes_only) {
                drop.reset();
                ZORVEL_TRY(drop.bind_text(1, stamp.path));
                return drop.run();
            }
            return {};
        };
        ZORVEL_TRY(spooled.read_stamps(apply));
    }
    ZORVEL_TRY(record_created_event(tx, header));
    ZORVEL_TRY(tx.commit());
    return header;
}

Result<std::optional<StateSnapshot>>
read_snapshot_page(state::LocalState& st,
                   std::string_view snapshot_id,
                   std::uint64_t offset,
                   const std::function<bool(SnapshotEntry&&)>& take) {
    state::Database& db = st.db();
    ZORVEL_TRY_ASSIGN(state::Transaction tx,
                      state::Transaction::begin(db, state::TransactionKind::Deferred));
    StateSnapshot header;
    {
        ZORVEL_TRY_ASSIGN(state::Statement read,
                          state::Statement::prepare(
                              db, std::string(k_header_columns) + "WHERE snapshot_id = ?1"));
        ZORVEL_TRY(read.bind_text(1, snapshot_id));
        ZORVEL_TRY_ASSIGN(bool found, read.step());
        if (!found)
            return std::optional<StateSnapshot>{};
        ZORVEL_TRY_ASSIGN(header, map_snapshot_row(read));
    }
    // The first path of the page is found in the index alone; the page is read from there.
    ZORVEL_TRY_ASSIGN(
        state::Statement entries,
        state::Statement::prepare(
            db,
            "SELECT path, size, sha256, decision, modified_unix FROM snapshot_entries "
            "WHERE snapshot_id = ?1 AND path >= (SELECT path FROM snapshot_entries "
            "WHERE snapshot_id = ?1 ORDER BY path LIMIT 1 OFFSET ?2) ORDER BY path"));
    ZORVEL_TRY(entries.bind_text(1, snapshot_id));
    ZORVEL_TRY(entries.bind_int64(2,
                                  static_cast<std::int64_t>(std::min<std::uint64_t>(
                                      offset, std::numeric_limits<std::int64_t>::max()))));
    for (;;) {
        ZORVEL_TRY_ASSIGN(bool row, entries.step());
        if (!row)
            break;
        SnapshotEntry entry;
        ZORVEL_TRY(read_entry_row(entries, entry));
        if (!take(std::move(entry)))
            break;
    }
    return std::optional<StateSnapshot>(std::move(header));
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
            ZORVEL_TRY(read_entry_row(entries, entry));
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

namespace {

// The stamp table read in path order beside the walk, one row at a time: the memory of a
// warm snapshot does not grow with the workspace.
class StoredStamps final : public StampSource {
public:
    static std::unique_ptr<StoredStamps> open(const fs::path& root) {
        auto out = std::make_unique<StoredStamps>();
        auto opened = state::LocalState::open_read_only(root);
        if (!opened || !*opened)
            return out;
        out->state_ = std::make_unique<state::LocalState>(std::move(**opened));
        state::Database& db = out->state_->db();
        auto present = state::Statement::prepare(
            db,
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'snapshot_file_stamps'");
        if (!present || !present->step().value_or(false))
            return out;
        auto rows = state::Statement::prepare(db,
                                              "SELECT path, size, mtime_ns, ctime_ns, inode, "
                                              "device, sha256 FROM snapshot_file_stamps "
                                              "ORDER BY path");
        if (!rows)
            return out;
        out->rows_.emplace(std::move(*rows));
        out->advance();
        return out;
    }

    const FileStamp* find(std::string_view path) override {
        while (current_ && current_->path < path) {
            passed_.push_back(std::move(current_->path));
            advance();
        }
        if (!current_ || current_->path != path)
            return nullptr;
        found_ = std::move(*current_);
        advance();
        return &found_;
    }

    void take_passed(const std::function<void(std::string_view)>& drop) override {
        if (!rows_)
            return;
        for (const std::string& path : passed_)
            drop(path);
        passed_.clear();
    }

    [[nodiscard]] bool is_stored_table() const override { return true; }

    void pass_rest() override {
        while (current_) {
            passed_.push_back(std::move(current_->path));
            advance();
        }
    }

private:
    void advance() {
        current_.reset();
        if (!rows_)
            return;
        auto row = rows_->step();
        if (!row || !*row) {
            rows_.reset();
            return;
        }
        FileStamp stamp;
        auto ok = [&]() -> Result<void> {
            ZORVEL_TRY_ASSIGN(stamp.path, rows_->column_text(0));
            ZORVEL_TRY_ASSIGN(stamp.size, read_count(*rows_, 1));
            ZORVEL_TRY_ASSIGN(stamp.mtime_ns, rows_->column_int64(2));
            ZORVEL_TRY_ASSIGN(stamp.ctime_ns, rows_->column_int64(3));
            ZORVEL_TRY_ASSIGN(std::int64_t inode, rows_->column_int64(4));
            ZORVEL_TRY_ASSIGN(std::int64_t device, rows_->column_int64(5));
            stamp.inode = static_cast<std::uint64_t>(inode);
            stamp.device = static_cast<std::uint64_t>(device);
            ZORVEL_TRY_ASSIGN(stamp.sha256, rows_->column_text(6));
            return {};
        }();
        if (!ok) {
            rows_.reset();
            return;
        }
        current_ = std::move(stamp);
    }

    std::unique_ptr<state::LocalState> state_;
    std::optional<state::Statement> rows_;
    std::optional<FileStamp> current_;
    FileStamp found_;
    std::vector<std::string> passed_;
};

} // namespace

std::unique_ptr<StampSource> stored_stamps_at(const fs::path& root) {
    return StoredStamps::open(root);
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
