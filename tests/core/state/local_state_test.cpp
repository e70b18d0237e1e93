#include "sqlite_cli.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/schema.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::state {
namespace {

namespace fs = std::filesystem;
using test::sqlite3_cli;

std::string cli(const fs::path& db, const std::string& sql) {
    const auto result = sqlite3_cli(db, sql);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

// A database as an older build left it: no `device_id` on secret leases, no
// `attempts`, `etag` or `checksum_sha256` on staged object parts, one row in each.
// A database this machine made at schema version 12.
void make_old_database(const fs::path& db) {
    fs::create_directories(db.parent_path());
    cli(db,
        "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE secret_leases (id INTEGER PRIMARY KEY AUTOINCREMENT, project TEXT NOT "
        "NULL, key TEXT NOT NULL, command TEXT, session TEXT, created_at INTEGER NOT NULL, "
        "expires_at INTEGER NOT NULL, revoked_at INTEGER);"
        "CREATE TABLE staged_object_parts (operation_id INTEGER NOT NULL, part_number INTEGER "
        "NOT NULL, offset INTEGER NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, status "
        "TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
        "PRIMARY KEY(operation_id, part_number), FOREIGN KEY(operation_id) REFERENCES "
        "staged_objects(operation_id) ON DELETE CASCADE);"
        "INSERT INTO secret_leases(project, key, created_at, expires_at) VALUES('app', 'TOKEN', "
        "1, 61);"
        "INSERT INTO staged_object_parts VALUES(7, 1, 0, 10, 'ab', 'pending', 1, 1);"
        "PRAGMA user_version = 12;");
    test::stamp_as_ours(db);
}

TEST(LocalStateOpen, read_write_open_creates_a_complete_wal_database) {
    test::TempWorkspace ws;
    ASSERT_TRUE(LocalState::open(ws.root()).has_value());

    const auto db = ws.state_db();
    EXPECT_EQ(cli(db, "PRAGMA user_version;"), std::to_string(schema::k_user_version) + "\n");
    EXPECT_EQ(cli(db, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(cli(db,
                  "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                  "type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name);"),
              "cloud_audit_exports daemon_jobs devices events metadata projects secret_leases "
              "setup_version_cache snapshot_entries snapshot_skipped snapshots staged_object_parts "
              "staged_objects sync_conflicts sync_operations sync_plans upload_sessions "
              "vfs_availability_intents vfs_hydration_leases vfs_native_operations "
              "worktree_sessions\n");
    EXPECT_EQ(cli(db,
                  "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                  "type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name);"),
              "idx_events_request_link idx_sync_operations_plan idx_upload_sessions_operation "
              "idx_vfs_availability_intents_active idx_vfs_native_operations_path "
              "idx_vfs_native_operations_status\n");
    // A new database has every added column in its declared place.
    EXPECT_EQ(cli(db, "SELECT group_concat(name, ' ') FROM pragma_table_info('secret_leases');"),
              "id project key device_id command session created_at expires_at revoked_at\n");
}

TEST(LocalStateOpen, migrates_an_older_database_and_keeps_its_rows) {
    test::TempWorkspace ws;
    make_old_database(ws.state_db());

    ASSERT_TRUE(LocalState::open(ws.root()).has_value());
    ASSERT_TRUE(LocalState::open(ws.root()).has_value()); // a second migration adds nothing

    const auto db = ws.state_db();
    EXPECT_EQ(cli(db, "PRAGMA user_version;"), std::to_string(schema::k_user_version) + "\n");
    EXPECT_EQ(cli(db, "SELECT project, key, device_id IS NULL FROM secret_leases;"),
              "app|TOKEN|1\n");
    EXPECT_EQ(
        cli(db, "SELECT group_concat(name, ' ') FROM pragma_table_info('staged_object_parts');"),
        "operation_id part_number offset size sha256 status created_at updated_at attempts "
        "last_error worker_id lease_expires_at next_attempt_at etag checksum_sha256\n");
    EXPECT_EQ(cli(db,
                  "SELECT attempts, etag IS NULL, checksum_sha256 IS NULL FROM "
                  "staged_object_parts;"),
              "0|1|1\n");
    EXPECT_EQ(cli(db,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                  "'sqlite_%';"),
              "21\n");
}

// Both children wait on one pipe and start together; a few rounds make a lost race
// (one process finding a column missing that the other just added) show up reliably.
TEST(LocalStateOpen, two_processes_migrating_the_same_old_database_both_succeed) {
    for (int round = 0; round < 8; ++round) {
        test::TempWorkspace ws;
        make_old_database(ws.state_db());

        std::array<int, 2> gate{};
        ASSERT_EQ(pipe(gate.data()), 0);
        std::array<pid_t, 2> children{};
        for (auto& child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(gate[1]);
                char byte = 0;
                (void)read(gate[0], &byte, 1); // returns when the parent closes the gate
                _exit(LocalState::open(ws.root()).has_value() ? 0 : 1);
            }
        }
        close(gate[0]);
        close(gate[1]);
        for (const auto child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        EXPECT_EQ(cli(ws.state_db(),
                      "SELECT count(*) FROM pragma_table_info('secret_leases') WHERE name = "
                      "'device_id';"),
                  "1\n");
    }
}

// Eight processes open the state afresh for each change, as eight MCP servers do, and
// create leases while others only read; no call may see "database is locked".
TEST(LocalStateOpen, eight_processes_writing_at_once_all_wait_their_turn) {
    constexpr int k_children = 8;
    constexpr int k_rounds = 24;
    test::TempWorkspace ws;
    std::array<int, 2> gate{};
    std::array<int, 2> report{};
    ASSERT_EQ(pipe(gate.data()), 0);
    ASSERT_EQ(pipe(report.data()), 0);
    std::array<pid_t, k_children> children{};
    for (int n = 0; n < k_children; ++n) {
        children[n] = fork();
        ASSERT_GE(children[n], 0);
        if (children[n] == 0) {
            close(gate[1]);
            close(report[0]);
            char byte = 0;
            (void)read(gate[0], &byte, 1);
            int failures = 0;
            auto note = [&](const ZorvelError& error) {
                ++failures;
                const std::string line = error.message() + "\n";
                (void)!write(report[1], line.data(), line.size());
            };
            for (int round = 0; round < k_rounds; ++round) {
                if (round % 4 == 1) {
                    auto reader = LocalState::open_read_only(ws.root());
                    if (!reader)
                        note(reader.error());
                    else if (*reader) {
                        auto rows = (*reader)->list_secret_leases(LeaseSelection::Active);
                        if (!rows)
                            note(rows.error());
                    }
                    continue;
                }
                auto state = LocalState::open(ws.root());
                if (!state) {
                    note(state.error());
                    continue;
                }
                auto device = state->current_device_id();
                if (!device)
                    note(device.error());
                auto lease =
                    state->create_secret_lease(SecretLeaseRequest{.project = "app",
                                                                  .key = "TOKEN",
                                                                  .device_id = std::nullopt,
                                                                  .command = std::nullopt,
                                                                  .session = std::nullopt,
                                                                  .ttl_seconds = 60});
                if (!lease)
                    note(lease.error());
            }
            _exit(failures == 0 ? 0 : 1);
        }
    }
    close(gate[0]);
    close(report[1]);
    close(gate[1]);
    // Meanwhile writers die mid-change, leaving the log for the others to recover.
    for (int kill_round = 0; kill_round < 30; ++kill_round) {
        const pid_t victim = fork();
        ASSERT_GE(victim, 0);
        if (victim == 0) {
            close(report[0]);
            for (;;) {
                auto state = LocalState::open(ws.root());
                if (state)
                    (void)state->create_secret_lease(SecretLeaseRequest{.project = "victim",
                                                                        .key = "TOKEN",
                                                                        .device_id = std::nullopt,
                                                                        .command = std::nullopt,
                                                                        .session = std::nullopt,
                                                                        .ttl_seconds = 60});
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + (kill_round * 7919) % 20000));
        ::kill(victim, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(victim, &status, 0), victim);
    }
    std::string messages;
    char buffer[4096];
    for (ssize_t got = 0; (got = read(report[0], buffer, sizeof buffer)) > 0;)
        messages.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    for (const auto child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(messages, "");
    EXPECT_EQ(cli(ws.state_db(), "SELECT count(*) FROM secret_leases WHERE project = 'app';"),
              std::to_string(k_children * k_rounds * 3 / 4) + "\n");
}

// A current database needs no migration, so opening it takes no write lock: a writer
// elsewhere never makes an open wait, and opens never crowd out that writer.
TEST(LocalStateOpen, opening_a_current_database_takes_no_write_lock) {
    test::TempWorkspace ws;
    ASSERT_TRUE(LocalState::open(ws.root()));
    auto writer = Database::open(ws.state_db(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->set_busy_timeout(0));
    ASSERT_TRUE(
        writer->exec("BEGIN IMMEDIATE; INSERT INTO metadata(key, value) VALUES('k', 'v');"));
    const auto started = std::chrono::steady_clock::now();
    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_TRUE(writer->exec("COMMIT"));
    EXPECT_EQ(state->current_device_id().value(), std::nullopt);
}

TEST(LocalStateOpen, newer_database_is_opened_without_migrating_or_lowering_its_version) {
    test::TempWorkspace ws;
    const auto db = ws.state_db();
    fs::create_directories(db.parent_path());
    ASSERT_TRUE(LocalState::open(ws.root()).has_value());
    // A newer build's file of our objects only (one holding anything else is refused).
    cli(db, "DROP INDEX idx_sync_operations_plan; PRAGMA user_version = 30;");

    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state.has_value()) << state.error().message();
    ASSERT_TRUE(LocalState::open_read_only(ws.root()).value().has_value());
    state = fail(ZorvelError::io("closed")); // drop the handle before the CLI looks

    EXPECT_EQ(cli(db, "PRAGMA user_version;"), "30\n");
    EXPECT_EQ(cli(db, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(
        cli(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_sync_operations_plan';"),
        "0\n");
}

TEST(LocalStateOpen, read_only_open_of_a_workspace_without_state_creates_nothing) {
    test::TempWorkspace ws;
    auto state = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->has_value());
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel"));
}

TEST(LocalStateOpen, read_only_handle_sees_state_but_cannot_write) {
    test::TempWorkspace ws;
    {
        auto rw = LocalState::open(ws.root());
        ASSERT_TRUE(rw.has_value());
        ASSERT_TRUE(rw->record_event("first", std::nullopt, json::Json::object()).has_value());
    }
    auto ro = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(ro.has_value() && ro->has_value());
    auto& state = **ro;
    EXPECT_EQ(state.recent_events(10).value().size(), 1U);
    const auto write = state.record_event("second", std::nullopt, json::Json::object());
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().kind(), ErrorKind::Sqlite);
}

struct BrokenPathCase {
    std::string name;
    bool read_only = false;
    bool directory_as_db = false; // else a file where `.zorvel/state` belongs
    bool db_is_link_loop = false; // instead of either
    ErrorKind kind = ErrorKind::Sqlite;
};

class LocalStateBrokenPath : public ::testing::TestWithParam<BrokenPathCase> {};

TEST_P(LocalStateBrokenPath, fails_with_the_right_kind) {
    const auto& c = GetParam();
    test::TempWorkspace ws;
    if (c.db_is_link_loop) {
        fs::create_directories(ws.state_db().parent_path());
        fs::create_symlink(ws.state_db(), ws.state_db());
    } else if (c.directory_as_db) {
        fs::create_directories(ws.state_db());
    } else {
        ws.write(".zorvel/state", "not a directory");
    }
    if (c.read_only) {
        const auto state = LocalState::open_read_only(ws.root());
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error().kind(), c.kind);
    } else {
        const auto state = LocalState::open(ws.root());
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error().kind(), c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         LocalStateBrokenPath,
                         ::testing::Values(BrokenPathCase{.name = "db_is_directory_read_only",
                                                          .read_only = true,
                                                          .directory_as_db = true},
                                           BrokenPathCase{.name = "db_is_directory_read_write",
                                                          .read_only = false,
                                                          .directory_as_db = true},
                                           BrokenPathCase{.name = "state_dir_is_file_read_write",
                                                          .read_only = false,
                                                          .directory_as_db = false,
                                                          .kind = ErrorKind::Io},
                                           BrokenPathCase{.name = "db_is_link_loop_read_only",
                                                          .read_only = true,
                                                          .db_is_link_loop = true,
                                                          .kind = ErrorKind::Io}),
                         [](const auto& c) { return c.param.name; });

TEST(LocalStateOpen, not_a_database_fails_with_sqlite) {
    test::TempWorkspace ws;
    ws.write(".zorvel/state/larkspan.sqlite", std::string(4096, 'x'));
    const auto rw = LocalState::open(ws.root());
    ASSERT_FALSE(rw.has_value());
    EXPECT_EQ(rw.error().kind(), ErrorKind::Sqlite);
}

// A pid that no process has any more.
pid_t ended_pid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// A writer killed in a folder that nothing writes again leaves its temporary there for good:
// a change sweeps the dead temporaries of ours from the folders this system writes on its
// own. A live writer's temporary, a file of another name and the user's folders stay, and a
// read sweeps nothing.
TEST(LocalStateOpen, a_change_sweeps_dead_temporaries_of_ours_from_the_systems_own_folders) {
    test::TempWorkspace ws;
    const auto name = [](pid_t pid) { return ".larkspan-tmp-" + std::to_string(pid) + "-0-1.tmp"; };
    const auto dead = name(ended_pid());
    const auto live = name(getpid());
    const std::vector<std::string> own{".zorvel",
                                       ".zorvel/state",
                                       ".zorvel/local",
                                       ".zorvel/objects/tmp",
                                       ".zorvel/providers/localfs/backup/tmp"};
    for (const auto& folder : own) {
        ws.write(folder + "/" + dead, "x");
        ws.write(folder + "/" + live, "x");
        ws.write(folder + "/notes.tmp", "x");
    }
    ws.write("src/" + dead, "x");
    ASSERT_TRUE(LocalState::open(ws.root()));
    for (const auto& folder : own) {
        EXPECT_FALSE(fs::exists(ws.root() / folder / dead)) << folder;
        EXPECT_TRUE(fs::exists(ws.root() / folder / live)) << folder;
        EXPECT_TRUE(fs::exists(ws.root() / folder / "notes.tmp")) << folder;
    }
    EXPECT_TRUE(fs::exists(ws.root() / "src" / dead));

    ws.write(".zorvel/state/" + dead, "x");
    ASSERT_TRUE(LocalState::open_read_only(ws.root()).value());
    EXPECT_TRUE(fs::exists(ws.state_db().parent_path() / dead));
}

// A read leaves nothing beside the file: no `-wal` or `-shm`, whoever wrote last.
TEST(LocalStateOpen, a_read_leaves_no_sidecar_files_behind) {
    test::TempWorkspace ws;
    {
        auto state = LocalState::open(ws.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->record_event("first", std::nullopt, json::Json::object()));
    }
    const auto wal = ws.state_db().string() + "-wal";
    const auto shm = ws.state_db().string() + "-shm";
    EXPECT_FALSE(fs::exists(wal));
    {
        auto read = LocalState::open_read_only(ws.root());
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->recent_events(10).value().size(), 1U);
        EXPECT_FALSE((*read)->record_event("refused", std::nullopt, json::Json::object()));
    }
    EXPECT_FALSE(fs::exists(wal));
    EXPECT_FALSE(fs::exists(shm));
    // A read beside a live writer uses the writer's files and leaves them to it.
    auto writer = LocalState::open(ws.root());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->record_event("second", std::nullopt, json::Json::object()));
    {
        auto read = LocalState::open_read_only(ws.root());
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->recent_events(10).value().size(), 2U);
    }
    EXPECT_TRUE(fs::exists(wal));
    writer = fail(ZorvelError::io("closed"));
    EXPECT_FALSE(fs::exists(wal));
    EXPECT_FALSE(fs::exists(shm));
    EXPECT_EQ(cli(ws.state_db(), "SELECT count(*) FROM events;"), "2\n");
}

TEST(StatePath, appends_the_three_components_to_the_root_as_given) {
    EXPECT_EQ(maintenance::default_state_path("ws/../x"),
              fs::path("ws/../x/.zorvel/state/larkspan.sqlite"));
}

struct I64Case {
    std::string name;
    std::uint64_t value = 0;
    bool ok = false;
};

class SqliteI64 : public ::testing::TestWithParam<I64Case> {};

TEST_P(SqliteI64, converts_up_to_the_signed_maximum) {
    const auto& c = GetParam();
    const auto converted = sqlite_i64(c.value, "staged object part size");
    ASSERT_EQ(converted.has_value(), c.ok);
    if (c.ok) {
        EXPECT_EQ(static_cast<std::uint64_t>(*converted), c.value);
    } else {
        EXPECT_EQ(converted.error().kind(), ErrorKind::InvalidCommand);
        EXPECT_EQ(converted.error().message(),
                  "invalid command: staged object part size is too large for local SQLite state");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits,
    SqliteI64,
    ::testing::Values(I64Case{.name = "zero", .value = 0, .ok = true},
                      I64Case{.name = "max", .value = 9223372036854775807ULL, .ok = true},
                      I64Case{.name = "max_plus_one", .value = 9223372036854775808ULL, .ok = false},
                      I64Case{.name = "u64_max",
                              .value = std::numeric_limits<std::uint64_t>::max(),
                              .ok = false}),
    [](const auto& c) { return c.param.name; });

TEST(UnixTimestamp, is_whole_seconds_of_now) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const auto now = unix_timestamp();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 1);
}

} // namespace
} // namespace zorvel::state
