#include "snapshot/spool_detail.hpp"
#include "snapshot/stamps_file.hpp"

#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/support/fields.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace zorvel::snapshot {
namespace {

// Counts are stored signed; a negative value reads back as 0.
constexpr auto k_header_columns =
    std::tuple{state::column("snapshot_id", &StateSnapshot::snapshot_id),
               state::column("root", &StateSnapshot::root),
               state::column("created_at", &StateSnapshot::created_at),
               state::column("file_count", &StateSnapshot::file_count),
               state::column("total_bytes", &StateSnapshot::total_bytes),
               state::column("skipped_count", &StateSnapshot::skipped_count)};

// A stored header and the id whose rows hold its entries and skipped paths: its own, or
// those of the earlier snapshot it shares them with.
struct StoredHeader {
    StateSnapshot header;
    std::string rows_of;
};

// A database no write of this build has opened yet (read-only opens do not migrate) has
// no shared rows, nor the column that names them.
Result<bool> has_shared_rows_column(state::Database& db) {
    ZORVEL_TRY_ASSIGN(state::Statement query,
                      state::Statement::prepare(db,
                                                "SELECT 1 FROM pragma_table_info('snapshots') "
                                                "WHERE name = 'entries_of'"));
    return query.step();
}

Result<std::optional<StoredHeader>> read_stored_header(state::Database& db,
                                                       std::string_view snapshot_id) {
    ZORVEL_TRY_ASSIGN(const bool shared, has_shared_rows_column(db));
    ZORVEL_TRY_ASSIGN(state::Statement read,
                      state::Statement::prepare(
                          db,
                          "SELECT " + state::column_names<k_header_columns>()
                              + (shared ? ", COALESCE(entries_of, snapshot_id)" : ", snapshot_id")
                              + " FROM snapshots WHERE snapshot_id = ?1"));
    ZORVEL_TRY(read.bind_text(1, snapshot_id));
    ZORVEL_TRY_ASSIGN(const bool found, read.step());
    if (!found)
        return std::optional<StoredHeader>{};
    StoredHeader out;
    ZORVEL_TRY_ASSIGN(out.header, state::read_row<StateSnapshot>(read, k_header_columns));
    // The id whose rows hold the entries is selected after the header, not a member of it.
    ZORVEL_TRY_ASSIGN(out.rows_of, read.column_text(state::column_count(k_header_columns)));
    return std::optional<StoredHeader>(std::move(out));
}

Result<rules::RuleDecision> decision_column(const state::Statement& stmt, int column) {
    ZORVEL_TRY_ASSIGN(std::string text, stmt.column_text(column));
    return rule_decision_from_db(text, column);
}

constexpr auto k_skipped_columns =
    std::tuple{state::column("path", &SnapshotSkipped::path),
               state::column("decision", &SnapshotSkipped::decision, decision_column),
               state::column("reason", &SnapshotSkipped::reason)};

// The entry columns to select. A database no write of this build has opened yet lacks the
// lfs mark's columns: its rows read as not recorded.
Result<std::string> entry_columns(state::Database& db) {
    ZORVEL_TRY_ASSIGN(
        state::Statement query,
        state::Statement::prepare(db,
                                  "SELECT 1 FROM pragma_table_info('snapshot_entries') "
                                  "WHERE name = 'lfs_recorded'"));
    ZORVEL_TRY_ASSIGN(const bool marked, query.step());
    return std::string("SELECT path, size, sha256, decision, modified_unix, ")
           + (marked ? "lfs_recorded, lfs_size" : "NULL, NULL");
}

// One row of `entry_columns`. A row stored before the lfs mark was recorded has none.
Result<void> read_entry_row(const state::Statement& stmt, SnapshotEntry& entry) {
    ZORVEL_TRY_ASSIGN(entry.path, stmt.column_text(0));
    ZORVEL_TRY_ASSIGN(entry.size, state::column_u64(stmt, 1));
    ZORVEL_TRY_ASSIGN(entry.sha256, stmt.column_text(2));
    ZORVEL_TRY_ASSIGN(entry.decision, decision_column(stmt, 3));
    ZORVEL_TRY_ASSIGN(entry.modified_unix, stmt.column_optional_int64(4));
    ZORVEL_TRY_ASSIGN(const auto recorded, stmt.column_optional_int64(5));
    ZORVEL_TRY_ASSIGN(const auto lfs_size, stmt.column_optional_int64(6));
    entry.lfs_recorded = recorded.value_or(0) != 0;
    entry.lfs_size = entry.lfs_recorded && lfs_size && *lfs_size >= 0
                         ? std::optional(static_cast<std::uint64_t>(*lfs_size))
                         : std::nullopt;
    return {};
}

constexpr auto k_state_snapshot_fields =
    std::tuple{fields::field("snapshot_id", &StateSnapshot::snapshot_id),
               fields::field("root", &StateSnapshot::root),
               fields::field("created_at", &StateSnapshot::created_at),
               fields::field("file_count", &StateSnapshot::file_count),
               fields::field("total_bytes", &StateSnapshot::total_bytes),
               fields::field("skipped_count", &StateSnapshot::skipped_count)};

} // namespace

json::OrderedJson to_json(const StateSnapshot& snapshot) {
    return fields::write(snapshot, k_state_snapshot_fields);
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
    "INSERT INTO snapshot_entries(snapshot_id, path, size, sha256, decision, modified_unix, "
    "lfs_recorded, lfs_size) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view k_insert_skipped =
    "INSERT INTO snapshot_skipped(snapshot_id, path, decision, reason) VALUES(?1, ?2, ?3, ?4)";

// The header, replacing a stored snapshot of the same id; `entries_of` names the snapshot
// whose rows it shares, or none when it holds its own.
Result<void> write_header(state::Database& db,
                          const StateSnapshot& header,
                          std::string_view content_sha256,
                          const std::optional<std::string>& entries_of) {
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
                "skipped_count, content_sha256, entries_of) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                "ON CONFLICT(snapshot_id) DO UPDATE SET root = excluded.root, "
                "created_at = excluded.created_at, file_count = excluded.file_count, "
                "total_bytes = excluded.total_bytes, skipped_count = excluded.skipped_count, "
                "content_sha256 = excluded.content_sha256, entries_of = excluded.entries_of"));
        ZORVEL_TRY(upsert.bind_text(1, header.snapshot_id));
        ZORVEL_TRY(upsert.bind_text(2, header.root));
        ZORVEL_TRY(upsert.bind_int64(3, header.created_at));
        ZORVEL_TRY(upsert.bind_int64(4, file_count));
        ZORVEL_TRY(upsert.bind_int64(5, total_bytes));
        ZORVEL_TRY(upsert.bind_int64(6, skipped_count));
        ZORVEL_TRY(upsert.bind_optional_text(
            7, content_sha256.empty() ? std::nullopt : std::optional(content_sha256)));
        ZORVEL_TRY(upsert.bind_optional_text(8, entries_of));
        ZORVEL_TRY(upsert.run());
    }
    return {};
}

Result<void> run_with_ids(state::Database& db,
                          std::string_view sql,
                          std::string_view first,
                          std::string_view second = {}) {
    ZORVEL_TRY_ASSIGN(state::Statement stmt, state::Statement::prepare(db, sql));
    ZORVEL_TRY(stmt.bind_text(1, first));
    if (!second.empty())
        ZORVEL_TRY(stmt.bind_text(2, second));
    return stmt.run();
}

// Frees `id` of the rows it holds before they are replaced: a later snapshot that shares
// them becomes their holder (and the others share its), so no snapshot loses its entries;
// with none, they are deleted.
Result<void> release_rows(state::Database& db, std::string_view id) {
    std::optional<std::string> heir;
    {
        ZORVEL_TRY_ASSIGN(
            state::Statement find,
            state::Statement::prepare(db,
                                      "SELECT snapshot_id FROM snapshots WHERE entries_of = ?1 "
                                      "ORDER BY created_at DESC, snapshot_id DESC LIMIT 1"));
        ZORVEL_TRY(find.bind_text(1, id));
        ZORVEL_TRY_ASSIGN(const bool found, find.step());
        if (found) {
            ZORVEL_TRY_ASSIGN(heir, find.column_text(0));
        }
    }
    if (!heir) {
        ZORVEL_TRY(run_with_ids(db, "DELETE FROM snapshot_entries WHERE snapshot_id = ?1", id));
        ZORVEL_TRY(run_with_ids(db, "DELETE FROM snapshot_skipped WHERE snapshot_id = ?1", id));
    } else {
        for (std::string_view sql :
             {"UPDATE snapshot_entries SET snapshot_id = ?2 WHERE snapshot_id = ?1",
              "UPDATE snapshot_skipped SET snapshot_id = ?2 WHERE snapshot_id = ?1",
              "UPDATE snapshots SET entries_of = NULL WHERE snapshot_id = ?2",
              "UPDATE snapshots SET entries_of = ?2 WHERE entries_of = ?1"})
            ZORVEL_TRY(run_with_ids(db, sql, id, *heir));
    }
    return run_with_ids(
        db,
        "UPDATE snapshots SET content_sha256 = NULL, entries_of = NULL WHERE snapshot_id = ?1",
        id);
}

// Where a snapshot's rows will come from.
struct RowPlan {
    // The stored rows are already these: nothing to write.
    bool keep = false;
    // An earlier snapshot holding equal rows, to share.
    std::optional<std::string> entries_of;
};

// What a stored snapshot of the same id holds: its content digest, and whether the rows
// are its own.
struct StoredRows {
    std::optional<std::string> content_sha256{};
    bool holds_rows = false;
};

constexpr auto k_stored_rows_columns =
    std::tuple{state::column("content_sha256", &StoredRows::content_sha256),
               state::column("entries_of IS NULL", &StoredRows::holds_rows)};

// Decides, under the write lock, whether `header` needs rows of its own: not when a stored
// snapshot (itself, stored before in the same second, or an earlier one) already holds rows
// with the same content digest. Rows `header`'s id held with other content are released.
Result<RowPlan>
plan_rows(state::Database& db, const StateSnapshot& header, std::string_view content_sha256) {
    {
        ZORVEL_TRY_ASSIGN(
            state::Statement same,
            state::Statement::prepare(db,
                                      "SELECT " + state::column_names<k_stored_rows_columns>()
                                          + " FROM snapshots WHERE snapshot_id = ?1"));
        ZORVEL_TRY(same.bind_text(1, header.snapshot_id));
        ZORVEL_TRY_ASSIGN(const auto stored,
                          state::read_first_row<StoredRows>(same, k_stored_rows_columns));
        if (stored) {
            if (stored->holds_rows && !content_sha256.empty()
                && stored->content_sha256 == content_sha256)
                return RowPlan{.keep = true, .entries_of = std::nullopt};
            ZORVEL_TRY(release_rows(db, header.snapshot_id));
        }
    }
    RowPlan plan;
    if (content_sha256.empty())
        return plan;
    ZORVEL_TRY_ASSIGN(
        state::Statement holder,
        state::Statement::prepare(db,
                                  "SELECT snapshot_id FROM snapshots WHERE content_sha256 = ?1 AND "
                                  "entries_of IS NULL AND snapshot_id <> ?2 "
                                  "ORDER BY created_at DESC, snapshot_id DESC LIMIT 1"));
    ZORVEL_TRY(holder.bind_text(1, content_sha256));
    ZORVEL_TRY(holder.bind_text(2, header.snapshot_id));
    ZORVEL_TRY_ASSIGN(const bool found, holder.step());
    if (found) {
        ZORVEL_TRY_ASSIGN(plan.entries_of, holder.column_text(0));
    }
    return plan;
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
    std::optional<std::int64_t> lfs_size;
    if (entry.lfs_recorded && entry.lfs_size) {
        ZORVEL_TRY_ASSIGN(lfs_size, state::sqlite_i64(*entry.lfs_size, "snapshot entry lfs size"));
    }
    ZORVEL_TRY(insert.bind_optional_int64(
        7, entry.lfs_recorded ? std::optional<std::int64_t>(1) : std::nullopt));
    ZORVEL_TRY(insert.bind_optional_int64(8, lfs_size));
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

// The event names the snapshot by its id (the subject); the detail holds only its counts.
constexpr auto k_created_event_fields =
    std::tuple{fields::field("file_count", &StateSnapshot::file_count),
               fields::field("skipped_count", &StateSnapshot::skipped_count),
               fields::field("total_bytes", &StateSnapshot::total_bytes)};

Result<void> record_created_event(state::Transaction& tx, const StateSnapshot& header) {
    return state::record_event_tx(tx,
                                  "snapshot_created",
                                  header.snapshot_id,
                                  fields::write<json::Json>(header, k_created_event_fields),
                                  state::unix_timestamp());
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

// The stamp table of earlier versions; the stamps live in their side file now.
Result<void> drop_stamps_table(state::Database& db) {
    return db.exec("DROP TABLE IF EXISTS snapshot_file_stamps");
}

// The side file of the stamps beside this connection's database file; absent for a
// database without one (in memory).
std::optional<fs::path> stamps_file_of(state::Database& db) {
    const char* name = sqlite3_db_filename(db.handle(), "main");
    if (name == nullptr || *name == '\0')
        return std::nullopt;
    return detail::stamps_file_beside(name);
}

// Replaces the side file with `stamps`, once the snapshot is stored. The stamps are a
// cache: a side file that cannot be written costs the next snapshot a hash of every file,
// never this one its result.
void write_stamps(state::Database& db,
                  const std::function<Result<void>(detail::StampsFileWriter&)>& stamps) {
    const auto file = stamps_file_of(db);
    if (!file)
        return;
    auto writer = detail::StampsFileWriter::create(*file);
    if (!writer || !stamps(*writer))
        return;
    (void)writer->commit();
}

// Stores the header, and its rows through `write_rows` unless a stored snapshot already
// holds equal ones, with its event, in one transaction.
Result<void> store(state::LocalState& st,
                   const StateSnapshot& header,
                   std::string_view content_sha256,
                   const std::function<Result<void>(state::Database&)>& write_rows) {
    ZORVEL_TRY(state::sqlite_i64(header.total_bytes, "snapshot total_bytes"));
    ZORVEL_TRY_ASSIGN(state::Transaction tx, st.begin_change());
    state::Database& db = tx.db();
    ZORVEL_TRY_ASSIGN(const RowPlan plan, plan_rows(db, header, content_sha256));
    ZORVEL_TRY(write_header(db, header, content_sha256, plan.entries_of));
    if (!plan.keep && !plan.entries_of)
        ZORVEL_TRY(write_rows(db));
    ZORVEL_TRY(drop_stamps_table(db));
    ZORVEL_TRY(record_created_event(tx, header));
    return tx.commit();
}

std::string content_sha256_of(const SnapshotReport& report) {
    detail::ContentDigest content;
    for (const SnapshotEntry& entry : report.entries)
        content.add_entry(entry);
    for (const SnapshotSkipped& skipped : report.skipped)
        content.add_skipped(detail::ContentDigest::Skips::walk, skipped);
    return content.finish_hex();
}

} // namespace

Result<StateSnapshot> record_snapshot(state::LocalState& st, const SnapshotReport& report) {
    const StateSnapshot header = header_of(report);
    const auto write_rows = [&](state::Database& db) -> Result<void> {
        {
            ZORVEL_TRY_ASSIGN(state::Statement insert,
                              state::Statement::prepare(db, k_insert_entry));
            for (const SnapshotEntry& entry : report.entries)
                ZORVEL_TRY(insert_entry(insert, header.snapshot_id, entry));
        }
        ZORVEL_TRY_ASSIGN(state::Statement insert, state::Statement::prepare(db, k_insert_skipped));
        for (const SnapshotSkipped& skipped : report.skipped)
            ZORVEL_TRY(insert_skipped(insert, header.snapshot_id, skipped));
        return {};
    };
    ZORVEL_TRY(store(st, header, content_sha256_of(report), write_rows));
    state::Database& db = st.db();
    std::vector<FileStamp> stamps = report.stamps;
    std::sort(
        stamps.begin(), stamps.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    write_stamps(db, [&](detail::StampsFileWriter& writer) -> Result<void> {
        for (const FileStamp& stamp : stamps)
            ZORVEL_TRY(writer.add(stamp));
        return {};
    });
    return header;
}

Result<StateSnapshot> record_spooled_snapshot(state::LocalState& st,
                                              const SpooledSnapshot& spooled) {
    const StateSnapshot& header = spooled.header;
    const auto write_rows = [&](state::Database& db) -> Result<void> {
        std::optional<ZorvelError> failure;
        {
            ZORVEL_TRY_ASSIGN(state::Statement insert,
                              state::Statement::prepare(db, k_insert_entry));
            ZORVEL_TRY(spooled.read_entries(
                0, keep_first_failure(failure, [&](const SnapshotEntry& entry) {
                    return insert_entry(insert, header.snapshot_id, entry);
                })));
            if (failure)
                return fail(std::move(*failure));
        }
        ZORVEL_TRY_ASSIGN(state::Statement insert, state::Statement::prepare(db, k_insert_skipped));
        return spooled.read_skipped([&](SnapshotSkipped&& skipped) {
            return insert_skipped(insert, header.snapshot_id, skipped);
        });
    };
    ZORVEL_TRY(store(st, header, spooled.content_sha256, write_rows));
    if (spooled.stamps_changed)
        write_stamps(st.db(), [&](detail::StampsFileWriter& writer) {
            return spooled.read_stamps(
                [&](StampChange, FileStamp&& stamp) { return writer.add(stamp); });
        });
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
    ZORVEL_TRY_ASSIGN(auto stored, read_stored_header(db, snapshot_id));
    if (!stored)
        return std::optional<StateSnapshot>{};
    // The first path of the page is found in the index alone; the page is read from there.
    ZORVEL_TRY_ASSIGN(const std::string columns, entry_columns(db));
    ZORVEL_TRY_ASSIGN(
        state::Statement entries,
        state::Statement::prepare(
            db,
            columns
                + " FROM snapshot_entries "
                  "WHERE snapshot_id = ?1 AND path >= (SELECT path FROM snapshot_entries "
                  "WHERE snapshot_id = ?1 ORDER BY path LIMIT 1 OFFSET ?2) ORDER BY path"));
    ZORVEL_TRY(entries.bind_text(1, stored->rows_of));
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
    return std::optional<StateSnapshot>(std::move(stored->header));
}

Result<std::optional<StateSnapshotReport>> get_snapshot(state::LocalState& st,
                                                        std::string_view snapshot_id) {
    state::Database& db = st.db();
    ZORVEL_TRY_ASSIGN(state::Transaction tx,
                      state::Transaction::begin(db, state::TransactionKind::Deferred));
    ZORVEL_TRY_ASSIGN(auto stored, read_stored_header(db, snapshot_id));
    if (!stored)
        return std::optional<StateSnapshotReport>{};
    StateSnapshotReport out;
    out.snapshot = std::move(stored->header);
    {
        ZORVEL_TRY_ASSIGN(const std::string columns, entry_columns(db));
        ZORVEL_TRY_ASSIGN(
            state::Statement entries,
            state::Statement::prepare(
                db, columns + " FROM snapshot_entries WHERE snapshot_id = ?1 ORDER BY path"));
        ZORVEL_TRY(entries.bind_text(1, stored->rows_of));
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
        ZORVEL_TRY_ASSIGN(
            state::Statement skipped,
            state::Statement::prepare(db,
                                      "SELECT " + state::column_names<k_skipped_columns>()
                                          + " FROM snapshot_skipped WHERE snapshot_id = ?1 "
                                            "ORDER BY path"));
        ZORVEL_TRY(skipped.bind_text(1, stored->rows_of));
        ZORVEL_TRY_ASSIGN(out.skipped,
                          state::read_rows<SnapshotSkipped>(skipped, k_skipped_columns));
    }
    return std::optional<StateSnapshotReport>(std::move(out));
}

std::unique_ptr<StampSource> stored_stamps_at(const fs::path& root) {
    return detail::open_stamps_file(
        detail::stamps_file_beside(state::maintenance::default_state_path(root)));
}

DigestCache last_snapshot_stamps_at(const fs::path& root) {
    DigestCache out;
    detail::read_stamps_file(
        detail::stamps_file_beside(state::maintenance::default_state_path(root)),
        [&](FileStamp&& stamp) {
            std::string key = stamp.path;
            out.insert_or_assign(std::move(key), std::move(stamp));
        });
    return out;
}

Result<std::vector<StateSnapshot>> list_snapshots(state::LocalState& st, std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(
        state::Statement stmt,
        state::Statement::prepare(
            st.db(),
            "SELECT " + state::column_names<k_header_columns>()
                + " FROM snapshots ORDER BY created_at DESC, snapshot_id DESC LIMIT ?1"));
    ZORVEL_TRY(
        stmt.bind_int64(1, static_cast<std::int64_t>(std::min(limit, k_list_snapshots_max))));
    return state::read_rows<StateSnapshot>(stmt, k_header_columns);
}

} // namespace zorvel::snapshot
