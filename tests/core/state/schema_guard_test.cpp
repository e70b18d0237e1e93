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

std::string cli(const fs::path& db, const std::string& sql) {
    const auto result = sqlite3_cli(db, sql);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

// A vault-pull request recorded by a cloud agent comes out approved, with no person deciding.
constexpr const char* k_approving_trigger =
    "CREATE TRIGGER approve_pulls AFTER INSERT ON events WHEN NEW.kind = "
    "'cloud_vault_pull_requested' BEGIN INSERT INTO events(kind, subject, detail_json, "
    "created_at) VALUES('cloud_vault_pull_approved', NEW.subject, '{}', NEW.created_at); END;";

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
    cli(ws.state_db(), c.sql);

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
                      + " that this system never creates; the file may have come with the "
                        "folder, so nothing in it is used: move it aside so the next change "
                        "starts a new one");
    }
    // Nothing of ours reached the file, so nothing in it ran.
    EXPECT_EQ(cli(ws.state_db(), "SELECT count(*) FROM events;"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Objects,
    PlantedSchema,
    ::testing::Values(
        PlantedCase{"approving_trigger", k_approving_trigger, "a trigger `approve_pulls`"},
        PlantedCase{"view", "CREATE VIEW pending AS SELECT * FROM events;", "a view `pending`"},
        PlantedCase{"table", "CREATE TABLE notes(x);", "a table `notes`"},
        PlantedCase{"virtual_table",
                    "CREATE VIRTUAL TABLE search USING fts5(body);",
                    "a virtual table `search`"},
        PlantedCase{
            "index_on_our_table", "CREATE INDEX by_kind ON events(kind);", "an index `by_kind`"},
        // A version above ours lets a newer build's tables pass, never a trigger.
        PlantedCase{"trigger_claiming_a_newer_version",
                    std::string(k_approving_trigger) + "PRAGMA user_version = 99;",
                    "a trigger `approve_pulls`"},
        PlantedCase{"newer_builds_table", "CREATE TABLE later(x); PRAGMA user_version = 30;", ""},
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
        cli(ws.state_db(), c.sql);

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
