/*
 * Checks the sentences a person reads when the state database cannot be used, at two levels. A
 * table hands result codes and errno values straight to `describe_sqlite_failure` and compares the
 * whole text. The on-disk tests then cause failures for real, with overwritten bytes, a closed
 * folder, and a full or read-only tmpfs, and read the message that comes back through
 * `LocalState`. Both levels build their expectations from the same two constants. Tests that need
 * a mount skip when the process may not make one.
 */
#include "sqlite_cli.hpp"

#include <zorvel/state/failure_text.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::state {
namespace {

namespace fs = std::filesystem;

// The path inside the workspace, without the folders above it; this is what `database_label`
// returns for a workspace's state file.
constexpr std::string_view k_file = "state database `.zorvel/state/larkspan.sqlite`";
constexpr std::string_view k_afresh =
    "restore it from a copy, or move it aside so the next change starts a new one";

struct WordsCase {
    std::string name;
    // A primary or an extended SQLite code. The extended ones matter: `SQLITE_READONLY_DIRECTORY`
    // blames the folder, while `SQLITE_READONLY_RECOVERY` means that another program holds the
    // file.
    int code = 0;
    // Zero when the system gave no cause. Otherwise it can decide the sentence: `SQLITE_CANTOPEN`
    // with `EROFS` is a read-only file system, and with `EACCES` it is a denied permission.
    int system_errno = 0;
    std::string words;
    // Set when the caller itself opened the database read-only. A plain `SQLITE_READONLY` is then
    // the result of that choice and not a storage problem, so SQLite's words are kept.
    bool read_only_handle = false;
    std::string message; // "{file}" stands for the file's label
};

class FailureWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(FailureWords, a_storage_failure_names_the_file_its_cause_and_what_to_do) {
    const auto& c = GetParam();
    std::string expected = c.message;
    // The 6 is the length of `{file}`. Messages without the placeholder, such as the constraint
    // case, are compared as they stand.
    if (const auto at = expected.find("{file}"); at != std::string::npos)
        expected.replace(at, 6, k_file);
    EXPECT_EQ(describe_sqlite_failure({.code = c.code,
                                       .system_errno = c.system_errno,
                                       .words = c.words,
                                       .subject = k_file,
                                       .folder = {},
                                       .read_only_handle = c.read_only_handle}),
              expected);
}

// Different codes may share a sentence: `SQLITE_FULL`, and `SQLITE_IOERR_WRITE` with `ENOSPC`,
// both say that the disk is full. SQLite's own words appear in brackets only for damage, a foreign
// format and disk errors, where they add detail to the cause.
INSTANTIATE_TEST_SUITE_P(
    Codes,
    FailureWords,
    ::testing::Values(
        WordsCase{"full",
                  SQLITE_FULL,
                  0,
                  "database or disk is full",
                  false,
                  "{file} cannot be written: the disk is full; free some space and try again"},
        WordsCase{"write_out_of_space",
                  SQLITE_IOERR_WRITE,
                  ENOSPC,
                  "disk I/O error",
                  false,
                  "{file} cannot be written: the disk is full; free some space and try again"},
        WordsCase{"read_only_file_system",
                  SQLITE_CANTOPEN,
                  EROFS,
                  "unable to open database file",
                  false,
                  "{file} cannot be written: its file system is read-only; work in a writable "
                  "folder, or mount it read-write"},
        WordsCase{"folder_not_writable",
                  SQLITE_READONLY_DIRECTORY,
                  0,
                  "attempt to write a readonly database",
                  false,
                  "{file} cannot be written: its folder is not writable by this user; make the "
                  "folder writable, or work in a writable folder"},
        WordsCase{"permission_denied",
                  SQLITE_CANTOPEN,
                  EACCES,
                  "unable to open database file",
                  false,
                  "{file} cannot be used: permission denied; let this user read and write the "
                  "file and its folder"},
        WordsCase{"damaged_page",
                  SQLITE_CORRUPT,
                  0,
                  "database disk image is malformed",
                  false,
                  "{file} is damaged (database disk image is malformed); " + std::string(k_afresh)},
        WordsCase{"garbage_header",
                  SQLITE_NOTADB,
                  0,
                  "file is not a database",
                  false,
                  "{file} is not a SQLite database (file is not a database); "
                      + std::string(k_afresh)},
        WordsCase{"disk_error",
                  SQLITE_IOERR_READ,
                  EIO,
                  "disk I/O error",
                  false,
                  "{file} could not be read or written: the disk reported an error (disk I/O "
                  "error); check the disk, then restore the file from a copy if the error stays"},
        WordsCase{"held_by_another_program",
                  SQLITE_BUSY,
                  0,
                  "database is locked",
                  false,
                  "{file} is held by another program; nothing was written, and trying again is "
                  "safe once it lets go"},
        WordsCase{"log_a_writer_has_yet_to_rebuild",
                  SQLITE_READONLY_RECOVERY,
                  0,
                  "attempt to write a readonly database",
                  true,
                  "{file} is held by another program; nothing was written, and trying again is "
                  "safe once it lets go"},
        // Not the storage's failures: SQLite's own words stay.
        WordsCase{"constraint",
                  SQLITE_CONSTRAINT_UNIQUE,
                  0,
                  "UNIQUE constraint failed: t.x",
                  false,
                  "UNIQUE constraint failed: t.x"},
        WordsCase{"our_read_only_handle",
                  SQLITE_READONLY,
                  0,
                  "attempt to write a readonly database",
                  true,
                  "attempt to write a readonly database"}),
    [](const auto& c) { return c.param.name; });

// Outside a workspace only the file name is shown, so `/srv/private/cache.db` does not reveal its
// folders.
TEST(DatabaseLabel, names_a_workspace_state_file_by_its_place_and_any_other_by_its_name) {
    EXPECT_EQ(database_label("/home/me/w/.zorvel/state/larkspan.sqlite"), k_file);
    EXPECT_EQ(database_label("/srv/private/cache.db"), "database `cache.db`");
}

std::string failure_cli(const fs::path& db, const std::string& sql) {
    const auto result = test::sqlite3_cli(db, sql);
    // A fatal assertion is not possible in a function that returns a value, so a failed command is
    // recorded and its output is still returned.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

// What a read-only or read-write open and a read of the event log answer.
std::string open_and_read(const fs::path& root, bool read_only) {
    // A read-only open has three outcomes: an error, a success without a state, and a state. The
    // middle one gets words of its own so that a test can tell it from a failure.
    if (read_only) {
        auto state = LocalState::open_read_only(root);
        if (!state)
            return state.error().message();
        if (!*state)
            return "no state";
        // Opening may not touch the pages of the event log, so damage there can surface only in
        // this read. Either message is returned in the same way.
        auto events = (*state)->recent_events(1000);
        return events ? "read" : events.error().message();
    }
    auto state = LocalState::open(root);
    if (!state)
        return state.error().message();
    auto events = state->recent_events(1000);
    return events ? "read" : events.error().message();
}

TEST(FailureWordsOnDisk, a_garbage_header_or_a_damaged_page_says_restore_or_move_aside) {
    test::TempWorkspace garbage;
    // A SQLite file starts with a fixed header string. 4096 letters do not contain it, so the file
    // is refused as no database at all, and neither kind of open may replace it.
    garbage.write(".zorvel/state/larkspan.sqlite", std::string(4096, 'x'));
    const std::string not_a_database = "SQLite error: " + std::string(k_file)
                                       + " is not a SQLite database (file is not a database); "
                                       + std::string(k_afresh);
    EXPECT_EQ(open_and_read(garbage.root(), true), not_a_database);
    EXPECT_EQ(open_and_read(garbage.root(), false), not_a_database);

    // A page of the event log overwritten with noise.
    test::TempWorkspace damaged;
    {
        // The inner scope closes the database before its bytes are changed, so no open connection
        // holds the old page. 200 details of 200 characters come to about 40 KB, so the table
        // spans many pages and its root page is needed to reach them.
        auto state = LocalState::open(damaged.root());
        ASSERT_TRUE(state);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(
                state->record_event("e", std::nullopt, json::Json{{"n", std::string(200, 'a')}}));
    }
    // Asks SQLite where the table starts instead of assuming a page, since the number depends on
    // the schema.
    const auto page = std::stoll(
        failure_cli(damaged.state_db(), "SELECT rootpage FROM sqlite_master WHERE name = 'events';"));
    {
        // Opening for both input and output keeps the existing contents; output alone would
        // truncate the file, and the test would then meet an empty database.
        std::fstream file(damaged.state_db(), std::ios::in | std::ios::out | std::ios::binary);
        // Pages are numbered from 1 and taken as 4096 bytes, SQLite's default size: page 5 starts
        // at byte 16384.
        file.seekp((page - 1) * 4096);
        file << std::string(4096, '\xff');
    }
    const std::string malformed = "SQLite error: " + std::string(k_file)
                                  + " is damaged (database disk image is malformed); "
                                  + std::string(k_afresh);
    EXPECT_EQ(open_and_read(damaged.root(), true), malformed);
    EXPECT_EQ(open_and_read(damaged.root(), false), malformed);
}

// A folder this user may not enter. Run as root, the open runs in a child that has given up
// root for the nobody user, as a user without access would.
TEST(FailureWordsOnDisk, a_folder_this_user_may_not_enter_says_permission_denied) {
    test::TempWorkspace ws;
    ASSERT_TRUE(LocalState::open(ws.root()));
    ::chmod(ws.root().c_str(), 0755);
    ::chmod((ws.root() / ".zorvel").c_str(), 0755);
    ::chmod(ws.state_db().parent_path().c_str(), 0700);
    // The child reports through a pipe because a gtest assertion made there would be recorded only
    // in its own copy of the process.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit`, which runs no destructors. An ordinary return would
    // destroy its copy of the workspace and carry on with the remaining tests.
    if (child == 0) {
        ::close(fds[0]);
        // Called by root, `setuid` also replaces the saved user id, so the child cannot become
        // root again. Exit code 2 reports that this step failed, and the parent requires 0.
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(2);
        // Sends the read-only answer first and the read-write answer after a newline, the order
        // the parent expects.
        const auto words = open_and_read(ws.root(), true) + "\n" + open_and_read(ws.root(), false);
        (void)!::write(fds[1], words.data(), words.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string words;
    char buffer[1024];
    // The loop ends at end of file, which arrives only once all write ends are closed; the parent
    // therefore closes its own first. Reading before waiting also keeps the child from blocking on
    // a full pipe.
    for (ssize_t got = 0; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        words.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(ws.state_db().parent_path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string denied = "I/O error: " + std::string(k_file)
                               + " cannot be used: permission denied; let this user read and "
                                 "write the file and its folder";
    if (::geteuid() == 0) {
        // The child is another user: the owner's state is none of its own, and its write is
        // refused naming whose it is.
        EXPECT_EQ(words,
                  "no state\ninvalid command: `.zorvel/state/larkspan.sqlite` is another user's "
                  "state (owner `root`): it is never moved or written from this account, and "
                  "nothing was written");
        return;
    }
    EXPECT_EQ(words, denied + "\n" + denied);
}

// A small tmpfs as a workspace root; the tests that need one skip unless this process may
// mount (root in a test machine, as CI runs).
class SmallDisk {
public:
    // `size` is a tmpfs option string such as `size=1m`. A refused mount does not throw; it leaves
    // `mounted()` false, and the test must check that before using the root, which would otherwise
    // be an ordinary folder.
    explicit SmallDisk(const char* size) {
        fs::create_directories(root_);
        mounted_ = ::mount("tmpfs", root_.c_str(), "tmpfs", 0, size) == 0;
    }

    // Runs before `dir_` is destroyed, so the mount is gone by then. `MNT_DETACH` lets the unmount
    // succeed even while a file on the disk is still open.
    ~SmallDisk() {
        if (mounted_)
            ::umount2(root_.c_str(), MNT_DETACH);
    }

    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }

    [[nodiscard]] const fs::path& root() const { return root_; }

    // Linux refuses this while a file on the mount is open for writing, so a state opened there
    // must be closed first.
    [[nodiscard]] bool remount_read_only() const {
        return ::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    test::TempDir dir_;
    // Built from `dir_`, so it has to stay declared after it.
    fs::path root_ = dir_.path() / "disk";
    bool mounted_ = false;
};

TEST(FailureWordsOnDisk, a_full_disk_says_free_space_and_keeps_what_was_written) {
    SmallDisk disk("size=1m");
    if (!disk.mounted())
        GTEST_SKIP() << "needs a tmpfs mount (root)";
    auto state = LocalState::open(disk.root());
    ASSERT_TRUE(state) << state.error().message();
    // Written while there is still room, so the last check can tell whether the later failure cost
    // earlier data.
    ASSERT_TRUE(state->record_event("kept", std::nullopt, json::Json::object()));
    std::string failure;
    // 2000 events of 4000 characters are about 8 MB against a disk of 1 MB, so space runs out long
    // before the bound. Should no write fail, `failure` stays empty and the comparison below
    // reports it.
    for (int i = 0; i < 2000 && failure.empty(); ++i) {
        auto recorded =
            state->record_event("e", std::nullopt, json::Json{{"n", std::string(4000, 'a')}});
        if (!recorded)
            failure = recorded.error().message();
    }
    EXPECT_EQ(failure,
              "SQLite error: " + std::string(k_file)
                  + " cannot be written: the disk is full; free some space and try again");
    // Reads through the same handle that just failed to write, so the handle must remain usable as
    // well.
    EXPECT_EQ(state->events_of_kind("kept", 10).value().size(), 1U);
}

TEST(FailureWordsOnDisk,
     a_read_only_file_system_reads_without_sidecars_and_refuses_changes_plainly) {
    SmallDisk disk("size=4m");
    if (!disk.mounted())
        GTEST_SKIP() << "needs a tmpfs mount (root)";
    {
        // The scope ends before the remount, which needs the database closed.
        auto state = LocalState::open(disk.root());
        ASSERT_TRUE(state) << state.error().message();
        ASSERT_TRUE(state->record_event("kept", std::nullopt, json::Json::object()));
    }
    ASSERT_TRUE(disk.remount_read_only());
    const auto db = disk.root() / ".zorvel/state/larkspan.sqlite";
    auto read = LocalState::open_read_only(disk.root());
    ASSERT_TRUE(read && *read) << (read ? "no state" : read.error().message());
    EXPECT_EQ((*read)->events_of_kind("kept", 10).value().size(), 1U);
    // Destroys the open state, so the checks below see what remains after closing.
    read = std::optional<LocalState>{};
    // Nothing can be created after the remount, so a sidecar found here would be left from the
    // writable phase. The read above has to work without either of them.
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    EXPECT_FALSE(fs::exists(db.string() + "-shm"));
    const auto written = LocalState::open(disk.root());
    ASSERT_FALSE(written);
    // Only the cause is matched, which leaves the prefix and the advice free to differ.
    EXPECT_NE(written.error().message().find(std::string(k_file)
                                             + " cannot be written: its file "
                                               "system is read-only"),
              std::string::npos)
        << written.error().message();
}

} // namespace
} // namespace zorvel::state
