#include "../state/sqlite_cli.hpp"

#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/local_state.hpp>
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
