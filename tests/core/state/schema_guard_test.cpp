#include "sqlite_cli.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/schema_guard.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zorvel::state {
namespace {

namespace fs = std::filesystem;
using test::sqlite3_cli;

std::string guard_cli(const fs::path& db, const std::string& sql) {
    const auto result = sqlite3_cli(db, sql);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

// A vault-pull request recorded by a cloud agent comes out approved, with no person deciding.
constexpr const char* k_approving_trigger =
    "CREATE TRIGGER approve_pulls AFTER INSERT ON events WHEN NEW.kind = "
    "'cloud_vault_pull_requested' BEGIN INSERT INTO events(kind, subject, detail_json, "
    "created_at) VALUES('cloud_vault_pull_approved', NEW.subject, '{}', NEW.created_at); END;";

// The events table as our migrations make it, with `extra` inside its parentheses and the
// index put back, spelt with other spacing, case and quoting.
std::string events_with(const std::string& column_tail, const std::string& extra) {
    return "DROP TABLE events; CREATE TABLE \"events\" ( id integer primary key autoincrement,"
           " kind TEXT NOT NULL"
           + column_tail
           + ", subject TEXT, detail_json TEXT NOT NULL, "
             "created_at INTEGER NOT NULL"
           + extra
           + "); CREATE INDEX idx_events_request_link ON "
             "events(kind, (CASE WHEN json_valid(detail_json) THEN json_extract(detail_json, "
             "'$.request_event_id') END), id);";
}

// staged_object_parts as ours, with `attempts` declared as given.
std::string parts_with(const std::string& attempts) {
    return "DROP TABLE staged_object_parts; CREATE TABLE staged_object_parts (operation_id "
           "INTEGER NOT NULL, part_number INTEGER NOT NULL, offset INTEGER NOT NULL, size "
           "INTEGER NOT NULL, sha256 TEXT NOT NULL, status TEXT NOT NULL, "
           + attempts
           + ", "
             "last_error TEXT, worker_id TEXT, lease_expires_at INTEGER, next_attempt_at INTEGER, "
             "etag TEXT, checksum_sha256 TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT "
             "NULL, PRIMARY KEY(operation_id, part_number), FOREIGN KEY(operation_id) REFERENCES "
             "staged_objects(operation_id) ON DELETE CASCADE);";
}

constexpr const char* k_never = " that this system never creates";
constexpr const char* k_other = " with a definition other than the one this system creates";

struct PlantedCase {
    std::string name;
    std::string sql;     // run on a current database of ours
    std::string refusal; // what the message names; empty: the file is ours and opens
};

class PlantedSchema : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedSchema, an_object_we_did_not_create_refuses_the_file_before_it_runs) {
    const auto& c = GetParam();
    test::TempWorkspace ws;
    ASSERT_TRUE(LocalState::open(ws.root()));
    guard_cli(ws.state_db(), c.sql);

    const auto written = LocalState::open(ws.root());
    const auto read = LocalState::open_read_only(ws.root());
    if (c.refusal.empty()) {
        EXPECT_TRUE(written) << written.error().message();
        EXPECT_TRUE(read && *read);
        return;
    }
    for (const auto* error :
         {written ? nullptr : &written.error(), read ? nullptr : &read.error()}) {
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind(), ErrorKind::Sqlite);
        EXPECT_EQ(error->message(),
                  "SQLite error: state database `.zorvel/state/larkspan.sqlite` holds " + c.refusal
                      + "; the file may have come with the folder, so nothing in it is used: "
                        "move it aside so the next change starts a new one");
    }
    // Nothing of ours reached the file, so nothing in it ran.
    EXPECT_EQ(guard_cli(ws.state_db(), "SELECT count(*) FROM events;"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Objects,
    PlantedSchema,
    ::testing::Values(
        PlantedCase{"approving_trigger",
                    k_approving_trigger,
                    std::string("a trigger `approve_pulls`") + k_never},
        PlantedCase{"view",
                    "CREATE VIEW pending AS SELECT * FROM events;",
                    std::string("a view `pending`") + k_never},
        PlantedCase{"table", "CREATE TABLE notes(x);", std::string("a table `notes`") + k_never},
        PlantedCase{"virtual_table",
                    "CREATE VIRTUAL TABLE search USING fts5(body);",
                    std::string("a virtual table `search`") + k_never},
        PlantedCase{"index_on_our_table",
                    "CREATE INDEX by_kind ON events(kind);",
                    std::string("an index `by_kind`") + k_never},
        // A version above ours lets nothing in.
        PlantedCase{"trigger_claiming_a_newer_version",
                    std::string(k_approving_trigger) + "PRAGMA user_version = 99;",
                    std::string("a trigger `approve_pulls`") + k_never},
        PlantedCase{"table_claiming_a_newer_version",
                    "CREATE TABLE later(x); PRAGMA user_version = 30;",
                    std::string("a table `later`") + k_never},
        // Our own objects with another body: a denial the person records would fail.
        PlantedCase{"check_added",
                    events_with("", ", CHECK (kind NOT IN ('cloud_vault_pull_denied'))"),
                    std::string("a table `events`") + k_other},
        PlantedCase{"column_check_added",
                    events_with(" CHECK (kind <> 'project_hydration_denied')", ""),
                    std::string("a table `events`") + k_other},
        PlantedCase{"default_changed",
                    parts_with("attempts INTEGER NOT NULL DEFAULT 5"),
                    std::string("a table `staged_object_parts`") + k_other},
        PlantedCase{"generated_column",
                    "ALTER TABLE events ADD COLUMN approved INTEGER GENERATED ALWAYS AS "
                    "(kind = 'cloud_vault_pull_approved') VIRTUAL;",
                    std::string("a table `events`") + k_other},
        PlantedCase{"expression_index",
                    "DROP INDEX idx_events_request_link; CREATE INDEX idx_events_request_link ON "
                    "events(kind, (CASE WHEN json_valid(detail_json) THEN "
                    "json_extract(detail_json, '$.request') END), id);",
                    std::string("an index `idx_events_request_link`") + k_other},
        PlantedCase{"newer_version_and_another_body",
                    events_with(" DEFAULT 'cloud_vault_pull_approved'", "")
                        + "PRAGMA user_version = 30;",
                    std::string("a table `events`") + k_other},
        // The same bodies in another spelling are ours.
        PlantedCase{"same_body_other_spelling", events_with("", ""), ""},
        PlantedCase{"same_default_other_spelling",
                    parts_with("\"attempts\" integer not null default 0"),
                    ""},
        // SQLite's own statistics table, made by ANALYZE.
        PlantedCase{"statistics", "ANALYZE;", ""}),
    [](const auto& c) { return c.param.name; });

struct EmptyCase {
    std::string name;
    std::string sql; // empty: a 0-byte file
};

class SchemaLess : public ::testing::TestWithParam<EmptyCase> {};

// A first start killed before its migration committed leaves a file without our schema: it
// reads as no state, as a missing file does, and the next change migrates it.
TEST_P(SchemaLess, a_file_without_our_schema_reads_as_no_state_and_a_change_migrates_it) {
    const auto& c = GetParam();
    test::TempWorkspace ws;
    fs::create_directories(ws.state_db().parent_path());
    if (c.sql.empty())
        std::ofstream(ws.state_db()).flush();
    else
        guard_cli(ws.state_db(), c.sql);

    const auto size = fs::file_size(ws.state_db());
    const auto read = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_FALSE(read->has_value());
    // The read changed nothing and left nothing beside the file.
    EXPECT_EQ(fs::file_size(ws.state_db()), size);
    EXPECT_FALSE(fs::exists(ws.state_db().string() + "-wal"));
    EXPECT_FALSE(fs::exists(ws.state_db().string() + "-shm"));

    ASSERT_TRUE(LocalState::open(ws.root()));
    auto again = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(again && *again);
    EXPECT_TRUE((*again)->recent_events(1).value().empty());
}

INSTANTIATE_TEST_SUITE_P(Files,
                         SchemaLess,
                         ::testing::Values(EmptyCase{"zero_bytes", ""},
                                           EmptyCase{"wal_but_no_tables",
                                                     "PRAGMA journal_mode = WAL;"}),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::state
