#include "state/sqlite_cli.hpp"

#include <zorvel/snapshot/spool.hpp>
#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zorvel::snapshot {
namespace {

using rules::RuleDecision;

SnapshotReport
report_of(std::string id, std::int64_t created_at, std::vector<SnapshotEntry> entries) {
    SnapshotReport r;
    r.snapshot_id = std::move(id);
    r.root = "/w";
    r.created_at = created_at;
    for (const auto& e : entries)
        r.total_bytes += e.size;
    r.entries = std::move(entries);
    r.skipped = {
        {.path = ".env", .reason = "Safety rule matched", .decision = RuleDecision::Blocked}};
    r.file_count = r.entries.size();
    r.skipped_count = r.skipped.size();
    return r;
}

SnapshotEntry
entry(std::string path, std::uint64_t size, RuleDecision decision = RuleDecision::Synced) {
    return {.path = std::move(path),
            .size = size,
            .sha256 = std::string(64, 'b'),
            .decision = decision,
            .modified_unix = 1700000000};
}

std::int64_t count_of(state::LocalState& db, const std::string& sql) {
    auto query = state::Statement::prepare(db.db(), sql);
    EXPECT_TRUE(query) << query.error().message();
    if (!query || !query->step().value_or(false))
        return -1;
    return query->column_int64(0).value_or(-1);
}

// The rows the database holds for all its snapshots.
std::int64_t stored_rows(state::LocalState& db) {
    return count_of(db, "SELECT count(*) FROM snapshot_entries")
           + count_of(db, "SELECT count(*) FROM snapshot_skipped");
}

std::vector<SnapshotEntry>
page_of(state::LocalState& db, const std::string& id, std::uint64_t offset = 0) {
    std::vector<SnapshotEntry> out;
    auto read = read_snapshot_page(db, id, offset, [&](SnapshotEntry&& e) {
        out.push_back(std::move(e));
        return true;
    });
    EXPECT_TRUE(read && *read) << (read ? "not found" : read.error().message());
    return out;
}

// A walk of the tree as it is now, stored under `id` at `created_at` (two walks within one
// second would otherwise be one snapshot).
SpooledSnapshot walk_as(const test::TempWorkspace& ws, std::string id, std::int64_t created_at) {
    auto stamps = stored_stamps_at(ws.root());
    auto spooled = spool_snapshot(ws.root(), *stamps);
    EXPECT_TRUE(spooled) << spooled.error().message();
    spooled->header.snapshot_id = std::move(id);
    spooled->header.created_at = created_at;
    return std::move(*spooled);
}

TEST(SnapshotStore, an_unchanged_tree_is_stored_once_and_a_changed_one_again) {
    test::TempWorkspace ws;
    for (int i = 0; i < 40; ++i)
        ws.write("src/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    ws.write(".env", "SECRET=1");
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db) << db.error().message();

    const SpooledSnapshot first = walk_as(ws, "first", 100);
    ASSERT_TRUE(record_spooled_snapshot(*db, first));
    const std::int64_t rows = stored_rows(*db);
    EXPECT_EQ(rows, 40 + 2); // and `.env`, `.zorvel/state` left out
    const auto entries = page_of(*db, "first");
    ASSERT_EQ(entries.size(), 40U);

    // Stored again, unchanged: a header of its own, the same rows.
    const SpooledSnapshot second = walk_as(ws, "second", 101);
    EXPECT_EQ(second.content_sha256, first.content_sha256);
    auto stored = record_spooled_snapshot(*db, second);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored_rows(*db), rows);
    EXPECT_EQ(page_of(*db, "second"), entries);
    EXPECT_EQ(page_of(*db, "second", 39), std::vector(entries.end() - 1, entries.end()));
    auto whole = get_snapshot(*db, "second");
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->snapshot, second.header);
    EXPECT_EQ((*whole)->entries, entries);
    ASSERT_EQ((*whole)->skipped.size(), 2U);
    EXPECT_EQ((*whole)->skipped[0].path, ".env");
    // The same snapshot stored twice writes nothing either.
    ASSERT_TRUE(record_spooled_snapshot(*db, second));
    EXPECT_EQ(stored_rows(*db), rows);

    // One changed file: rows of its own; the earlier two keep theirs.
    ws.write("src/f7.txt", "changed");
    const SpooledSnapshot third = walk_as(ws, "third", 102);
    EXPECT_NE(third.content_sha256, first.content_sha256);
    ASSERT_TRUE(record_spooled_snapshot(*db, third));
    EXPECT_EQ(stored_rows(*db), 2 * rows);
    const auto changed = page_of(*db, "third");
    ASSERT_EQ(changed.size(), 40U);
    EXPECT_NE(changed, entries);
    EXPECT_EQ(page_of(*db, "first"), entries);
    EXPECT_EQ(page_of(*db, "second"), entries);

    // The holder of shared rows replaced under its own id hands them on first.
    SnapshotReport other = report_of("first", 103, {entry("z", 1)});
    ASSERT_TRUE(record_snapshot(*db, other));
    EXPECT_EQ(page_of(*db, "first"), other.entries);
    EXPECT_EQ(page_of(*db, "second"), entries);
    EXPECT_EQ(page_of(*db, "third"), changed);
    EXPECT_EQ(stored_rows(*db), 2 * rows + 2);
    auto listed = list_snapshots(*db, 10);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 3U);
    auto events = db->events_of_kind("snapshot_created", 10);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), 5U);
}

// A database no write of this build has opened keeps its schema: its snapshots read as
// they were stored.
TEST(SnapshotStore, reads_a_database_of_the_schema_before_shared_rows) {
    test::TempWorkspace ws;
    std::filesystem::create_directories(ws.state_db().parent_path());
    auto cli = test::sqlite3_cli(
        ws.state_db(),
        "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE snapshots (snapshot_id TEXT PRIMARY KEY, root TEXT NOT NULL, created_at "
        "INTEGER NOT NULL, file_count INTEGER NOT NULL, total_bytes INTEGER NOT NULL, "
        "skipped_count INTEGER NOT NULL);"
        "CREATE TABLE snapshot_entries (snapshot_id TEXT NOT NULL, path TEXT NOT NULL, size "
        "INTEGER NOT NULL, sha256 TEXT NOT NULL, decision TEXT NOT NULL, modified_unix INTEGER, "
        "PRIMARY KEY(snapshot_id, path), FOREIGN KEY(snapshot_id) REFERENCES "
        "snapshots(snapshot_id) ON DELETE CASCADE);"
        "INSERT INTO snapshots VALUES('old', '/w', 1, 2, 3, 0);"
        "INSERT INTO snapshot_entries VALUES('old', 'a', 1, 'aa', 'synced', NULL), "
        "('old', 'b', 2, 'bb', 'synced', 5);"
        "PRAGMA user_version = 24;");
    ASSERT_EQ(cli.exit_code, 0) << cli.output;
    test::stamp_as_ours(ws.state_db());
    {
        auto read_only = state::LocalState::open_read_only(ws.root());
        ASSERT_TRUE(read_only && *read_only);
        const auto page = page_of(**read_only, "old", 1);
        ASSERT_EQ(page.size(), 1U);
        EXPECT_EQ(page[0].path, "b");
    }
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(page_of(*db, "old").size(), 2U);
}

// A database made at the schema before entries kept their git-lfs mark: its rows read as
// not recorded (listed as unknown, never as "not a pointer") whether or not a write has
// migrated it, and the snapshots taken after the migration keep their marks.
TEST(SnapshotStore, rows_stored_before_lfs_marks_read_as_not_recorded) {
    test::TempWorkspace ws;
    std::filesystem::create_directories(ws.state_db().parent_path());
    auto cli = test::sqlite3_cli(
        ws.state_db(),
        "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE snapshots (snapshot_id TEXT PRIMARY KEY, root TEXT NOT NULL, created_at "
        "INTEGER NOT NULL, file_count INTEGER NOT NULL, total_bytes INTEGER NOT NULL, "
        "skipped_count INTEGER NOT NULL, content_sha256 TEXT, entries_of TEXT REFERENCES "
        "snapshots(snapshot_id));"
        "CREATE TABLE snapshot_entries (snapshot_id TEXT NOT NULL, path TEXT NOT NULL, size "
        "INTEGER NOT NULL, sha256 TEXT NOT NULL, decision TEXT NOT NULL, modified_unix INTEGER, "
        "PRIMARY KEY(snapshot_id, path), FOREIGN KEY(snapshot_id) REFERENCES "
        "snapshots(snapshot_id) ON DELETE CASCADE);"
        "INSERT INTO snapshots VALUES('old', '/w', 1, 1, 134, 0, 'c0', NULL);"
        "INSERT INTO snapshot_entries VALUES('old', 'model.bin', 134, 'aa', 'synced', 5);"
        "PRAGMA user_version = 25;");
    ASSERT_EQ(cli.exit_code, 0) << cli.output;
    test::stamp_as_ours(ws.state_db());
    const auto not_recorded = [](const std::vector<SnapshotEntry>& page) {
        ASSERT_EQ(page.size(), 1U);
        EXPECT_FALSE(page[0].lfs_recorded);
        EXPECT_EQ(page[0].lfs_size, std::nullopt);
        EXPECT_EQ(json::OrderedJson(page[0])["state"], "unknown");
    };
    {
        auto read_only = state::LocalState::open_read_only(ws.root());
        ASSERT_TRUE(read_only && *read_only) << (read_only ? "" : read_only.error().message());
        not_recorded(page_of(**read_only, "old"));
    }
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db) << db.error().message();
    not_recorded(page_of(*db, "old"));
    auto got = get_snapshot(*db, "old");
    ASSERT_TRUE(got && *got);
    not_recorded((*got)->entries);
    EXPECT_EQ(count_of(*db, "PRAGMA user_version"), 26);
    EXPECT_EQ(count_of(*db,
                       "SELECT count(*) FROM pragma_table_info('snapshot_entries') WHERE name "
                       "IN ('lfs_recorded', 'lfs_size')"),
              2);

    ws.write("model.bin",
             "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a')
                 + "\nsize 154000000\n");
    ASSERT_TRUE(record_spooled_snapshot(*db, walk_as(ws, "new", 2)));
    const auto page = page_of(*db, "new");
    ASSERT_EQ(page.size(), 1U);
    EXPECT_TRUE(page[0].lfs_recorded);
    EXPECT_EQ(page[0].lfs_size, std::optional<std::uint64_t>(154000000));
    // A second write-open finds nothing left to migrate.
    auto again = state::LocalState::open(ws.root());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(page_of(*again, "new"), page);
}

TEST(SnapshotStore, records_and_reads_back_with_its_event) {
    test::TempWorkspace ws;
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db) << db.error().message();
    SnapshotReport report =
        report_of("id-1", 100, {entry("a.txt", 3), entry("b/c", 4, RuleDecision::Included)});
    report.entries[1].modified_unix.reset();
    auto stored = record_snapshot(*db, report);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->snapshot_id, "id-1");
    EXPECT_EQ(stored->total_bytes, 7U);

    auto back = get_snapshot(*db, "id-1");
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->snapshot, *stored);
    EXPECT_EQ((*back)->entries, report.entries);
    EXPECT_EQ((*back)->skipped, report.skipped);

    auto events = db->events_of_kind("snapshot_created", 10);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1U);
    EXPECT_EQ((*events)[0].subject, "id-1");
    EXPECT_EQ((*events)[0].detail_json, R"({"file_count":2,"skipped_count":1,"total_bytes":7})");

    // Recording the same id again replaces everything it had.
    auto again = record_snapshot(*db, report_of("id-1", 101, {entry("z", 1)}));
    ASSERT_TRUE(again);
    auto replaced = get_snapshot(*db, "id-1");
    ASSERT_TRUE(replaced && *replaced);
    EXPECT_EQ((*replaced)->snapshot.created_at, 101);
    ASSERT_EQ((*replaced)->entries.size(), 1U);
    EXPECT_EQ((*replaced)->entries[0].path, "z");

    auto missing = get_snapshot(*db, "nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST(SnapshotStore, lists_newest_first_within_the_limit) {
    test::TempWorkspace ws;
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db);
    for (auto [id, at] : {std::pair{"a", 10}, std::pair{"c", 20}, std::pair{"b", 20}})
        ASSERT_TRUE(record_snapshot(*db, report_of(id, at, {})));
    auto all = list_snapshots(*db, 5000);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3U);
    EXPECT_EQ((*all)[0].snapshot_id, "c");
    EXPECT_EQ((*all)[1].snapshot_id, "b");
    EXPECT_EQ((*all)[2].snapshot_id, "a");
    auto none = list_snapshots(*db, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto one = list_snapshots(*db, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1U);
}

TEST(SnapshotStore, stores_all_or_nothing) {
    test::TempWorkspace ws;
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db);
    // Two paths that became equal when `\` turned into `/`.
    auto clash = record_snapshot(*db, report_of("dup", 1, {entry("a/b", 1), entry("a/b", 2)}));
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind(), ErrorKind::Sqlite);

    SnapshotReport huge = report_of("huge", 1, {});
    huge.total_bytes = std::numeric_limits<std::uint64_t>::max();
    auto too_large = record_snapshot(*db, huge);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message(),
              "invalid command: snapshot total_bytes is too large for local SQLite state");

    auto listed = list_snapshots(*db, 10);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    auto events = db->events_of_kind("snapshot_created", 10);
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
}

TEST(SnapshotStore, reads_negative_numbers_as_zero_and_refuses_unknown_decisions) {
    test::TempWorkspace ws;
    {
        auto db = state::LocalState::open(ws.root());
        ASSERT_TRUE(db);
        ASSERT_TRUE(record_snapshot(*db, report_of("s", 1, {entry("a", 1)})));
    }
    // Another program wrote these rows.
    auto cli = test::sqlite3_cli(ws.state_db(),
                                 "UPDATE snapshots SET total_bytes = -5;"
                                 "UPDATE snapshot_entries SET size = -1;");
    ASSERT_EQ(cli.exit_code, 0) << cli.output;
    auto db = state::LocalState::open_read_only(ws.root());
    ASSERT_TRUE(db && *db);
    auto back = get_snapshot(**db, "s");
    ASSERT_TRUE(back && *back) << (back ? "" : back.error().message());
    EXPECT_EQ((*back)->snapshot.total_bytes, 0U);
    EXPECT_EQ((*back)->entries[0].size, 0U);

    cli = test::sqlite3_cli(ws.state_db(), "UPDATE snapshot_entries SET decision = 'Synced';");
    ASSERT_EQ(cli.exit_code, 0) << cli.output;
    auto bad = get_snapshot(**db, "s");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Sqlite);
    EXPECT_NE(bad.error().message().find("unknown rule decision `Synced`"), std::string::npos);
}

} // namespace
} // namespace zorvel::snapshot
