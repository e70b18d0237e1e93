// Readers of the state database under conditions a writer makes for them: another user's
// folder while its owner writes, a full disk, a read-only file system, another program
// holding the file.
#include <zorvel/doctor/workspace_doctor.hpp>
#include <zorvel/state/database.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::state {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

constexpr std::string_view k_skip = "skip: ";

// Runs `work` in a child process and returns what it answered; `meanwhile` runs over and
// over in this process until the child is done.
std::string in_child(const std::function<std::string()>& work,
                     const std::function<void()>& meanwhile = {}) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string answer = work();
        const char* at = answer.data();
        std::size_t left = answer.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], at, left);
            if (n <= 0)
                break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    while (meanwhile && ::waitpid(child, &status, WNOHANG) == 0)
        meanwhile();
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (!meanwhile)
        ::waitpid(child, &status, 0);
    return answer;
}

std::string write_event(const fs::path& root, std::string_view kind) {
    auto state = LocalState::open(root);
    if (!state)
        return state.error().message();
    const auto written = state->record_event(kind, std::nullopt, json::Json::object());
    return written ? std::string() : written.error().message();
}

// One read as a report makes it: the first failure, or empty.
std::string read_events(const fs::path& root) {
    auto state = LocalState::open_read_only(root);
    if (!state)
        return state.error().message();
    if (!*state)
        return "no state";
    const auto events = (*state)->recent_events(5);
    return events ? std::string() : events.error().message();
}

// Lets another user reach the workspace through its folders, as a shared machine would.
void open_the_way(const fs::path& root) {
    for (fs::path at = root; at.has_relative_path() && at != fs::temp_directory_path();
         at = at.parent_path())
        fs::permissions(at,
                        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                            | fs::perms::others_exec,
                        fs::perm_options::add);
}

// This process as another user, who may read the workspace but not write its state; a
// reason to skip when nothing takes write access away here.
std::string become_a_reader(const fs::path& state_dir) {
    if (::geteuid() == 0) {
        constexpr uid_t k_nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(k_nobody, k_nobody, k_nobody) != 0
            || ::setresuid(k_nobody, k_nobody, k_nobody) != 0)
            return std::string(k_skip) + "cannot become another user";
    } else {
        fs::permissions(state_dir, fs::perms::owner_write, fs::perm_options::remove);
    }
    if (::access(state_dir.c_str(), W_OK) == 0)
        return std::string(k_skip) + "this user still writes the state folder";
    return {};
}

// Another user's server reads while the owner writes: the owner's state is none of theirs and
// reads as none, never as damage; this user's own reader of a folder it may not write sees
// the state at every read while the owner writes.
TEST(StateReaders, another_user_reads_while_the_owner_writes) {
    test::TempWorkspace ws;
    ASSERT_EQ(write_event(ws.root(), "first"), "");
    open_the_way(ws.root());
    const auto state_dir = ws.state_db().parent_path();
    int writes = 0;
    const auto answer = in_child(
        [&] {
            if (auto refused = become_a_reader(state_dir); !refused.empty())
                return refused;
            int reads = 0;
            const auto until = std::chrono::steady_clock::now() + 3s;
            // Another user's state is theirs: no state of this user's, whatever the owner does.
            const std::string wanted = ::getuid() == 65534 ? "no state" : "";
            while (std::chrono::steady_clock::now() < until) {
                if (auto found = read_events(ws.root()); found != wanted)
                    return found;
                ++reads;
            }
            return "read " + std::to_string(reads > 50 ? 50 : reads);
        },
        [&] {
            if (write_event(ws.root(), "owner").empty())
                ++writes;
        });
    fs::permissions(state_dir, fs::perms::owner_all, fs::perm_options::add);
    if (answer.starts_with(k_skip))
        GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "read 50");
    EXPECT_GT(writes, 10);
}

// A writer rewrites the log's index header (as one that has just opened the file does)
// between a reader's statements: the reader, which may not rebuild it, waits for the writer
// that does instead of calling the file unwritable or empty.
TEST(StateReaders, a_reader_waits_while_a_writer_rebuilds_the_log_index) {
    // Another user never reads the owner's state, so the reader is this user without write
    // access to the folder, which root always has.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes every folder";
    test::TempWorkspace ws;
    ASSERT_EQ(write_event(ws.root(), "first"), "");
    open_the_way(ws.root());
    const auto state_dir = ws.state_db().parent_path();
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto answer = [&]() -> std::string {
            if (auto refused = become_a_reader(state_dir); !refused.empty())
                return refused;
            char ready = 0;
            if (::read(to_child[0], &ready, 1) != 1)
                return "no signal";
            auto state = LocalState::open_read_only(ws.root());
            if (!state || !*state)
                return state ? "no state" : state.error().message();
            char go = 0;
            if (::write(to_parent[1], "o", 1) != 1 || ::read(to_child[0], &go, 1) != 1)
                return "no signal";
            if (auto events = (*state)->recent_events(5); !events)
                return events.error().message();
            // A second look at the same moment, through the id's check.
            auto origin = state_database_origin(ws.root());
            if (!origin || *origin != DatabaseOrigin::ours)
                return origin ? "not ours" : origin.error().message();
            return "read";
        }();
        (void)!::write(to_parent[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    // Opened after the fork: a child must not share this process's view of the file.
    auto writer = Database::open(ws.state_db(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("SELECT count(*) FROM events"));
    EXPECT_EQ(::write(to_child[1], "r", 1), 1);
    char opened = 0;
    if (::read(to_parent[0], &opened, 1) == 1 && opened == 'o') {
        const std::string shm = ws.state_db().native() + "-shm";
        const int fd = ::open(shm.c_str(), O_RDWR | O_CLOEXEC);
        const std::string zeros(136, '\0');
        EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), 136);
        ::close(fd);
        EXPECT_EQ(::write(to_child[1], "g", 1), 1);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(writer->exec("SELECT count(*) FROM events"));
    }
    ::close(to_child[1]);
    std::string answer(1, opened);
    char buffer[4096];
    for (ssize_t n; (n = ::read(to_parent[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(to_parent[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::permissions(state_dir, fs::perms::owner_all, fs::perm_options::add);
    if (answer.starts_with(k_skip))
        GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "oread");
}

struct StorageCase {
    std::string name;
    // Makes the state folder's file system what the case needs; a reason when it cannot.
    std::string (*make)(const fs::path& state_dir);
};

std::string fill_disk(const fs::path& state_dir) {
    std::ofstream filler(state_dir / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
        filler.flush();
    return {};
}

std::string remount_read_only(const fs::path& state_dir) {
    if (::mount(nullptr, state_dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string(k_skip) + "cannot remount read-only";
    return {};
}

class StateOnStorage : public testing::TestWithParam<StorageCase> {};

// Reads and the doctor need nothing written: they answer on a full disk and on a
// read-only file system alike.
TEST_P(StateOnStorage, reads_and_the_doctor_need_nothing_written) {
    test::TempWorkspace ws;
    const auto state_dir = ws.state_db().parent_path();
    fs::create_directories(state_dir);
    const auto answer = in_child([&]() -> std::string {
        // A file system of our own, seen by this child alone.
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", state_dir.c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string(k_skip) + "cannot mount a file system here";
        for (int i = 0; i < 20; ++i)
            if (auto failed = write_event(ws.root(), "before"); !failed.empty())
                return "write: " + failed;
        if (auto refused = GetParam().make(state_dir); !refused.empty())
            return refused;
        if (auto failed = read_events(ws.root()); !failed.empty())
            return "read: " + failed;
        const auto doctor = doctor::workspace_doctor(ws.root(), false);
        if (!doctor)
            return "doctor: " + doctor.error().message();
        return doctor->state_exists ? "read" : "doctor: no state";
    });
    if (answer.starts_with(k_skip))
        GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "read");
}

INSTANTIATE_TEST_SUITE_P(Storage,
                         StateOnStorage,
                         testing::Values(StorageCase{"full_disk", fill_disk},
                                         StorageCase{"read_only_file_system", remount_read_only}),
                         [](const auto& c) { return c.param.name; });

// The real `sqlite3` holding the file, its stdin kept open until `release`.
class HeldBySqlite3 {
public:
    HeldBySqlite3(const fs::path& db, const std::string& script) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            ::execlp("sqlite3", "sqlite3", "-batch", db.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        const std::string sent = script + "\nSELECT 'held';\n";
        if (::write(stdin_, sent.data(), sent.size()) < 0)
            return;
        std::string seen;
        char c = 0;
        while (seen.find("held") == std::string::npos && ::read(out[0], &c, 1) == 1)
            seen.push_back(c);
        held_ = seen.find("held") != std::string::npos;
        output_ = seen;
        ::close(out[0]);
    }

    ~HeldBySqlite3() {
        if (stdin_ >= 0)
            ::close(stdin_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    HeldBySqlite3(const HeldBySqlite3&) = delete;
    HeldBySqlite3& operator=(const HeldBySqlite3&) = delete;

    [[nodiscard]] bool held() const { return held_; }

    [[nodiscard]] const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool held_ = false;
    std::string output_;
};

constexpr std::string_view k_held =
    "SQLite error: state database `.zorvel/state/larkspan.sqlite` is held by another program; "
    "nothing was written, and trying again is safe once it lets go";

struct HolderCase {
    std::string name;
    std::string script;
    bool reads_wait = false; // the holder keeps readers out too
};

class HeldDatabase : public testing::TestWithParam<HolderCase> {};

// Another program holding the file is said in plain words, naming the file and that a
// retry is safe; what it holds back is left as it was.
TEST_P(HeldDatabase, is_said_in_plain_words_and_nothing_is_written) {
    test::TempWorkspace ws;
    ASSERT_EQ(write_event(ws.root(), "first"), "");
    {
        const HeldBySqlite3 holder(ws.state_db(), GetParam().script);
        ASSERT_TRUE(holder.held()) << holder.output();
        const auto read = read_events(ws.root());
        EXPECT_EQ(read, GetParam().reads_wait ? std::string(k_held) : std::string());
        // The doctor still answers: what the holder kept unread is said, never "no state"
        // nor a healthy report.
        const auto doctor = doctor::workspace_doctor(ws.root(), false);
        ASSERT_TRUE(doctor) << doctor.error().message();
        EXPECT_TRUE(doctor->state_exists);
        EXPECT_EQ(doctor->state.unread_reason.has_value(), GetParam().reads_wait);
        if (GetParam().reads_wait) {
            EXPECT_FALSE(doctor->ok);
            EXPECT_EQ(doctor->incomplete_reason,
                      "state: the indexed projects and answers could not be read: "
                          + std::string(k_held).substr(std::string("SQLite error: ").size()));
            EXPECT_TRUE(std::ranges::any_of(doctor->device.issues,
                                            [](const auto& i) { return i.code == "state_held"; }));
        }
        if (!GetParam().reads_wait) {
            auto state = LocalState::open(ws.root());
            ASSERT_TRUE(state) << state.error().message();
            const auto written = state->record_event("refused", std::nullopt, json::Json::object());
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message(), k_held);
            EXPECT_EQ(written.error().reason(), FailureReason::state_busy);
        }
    }
    auto state = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(state && *state);
    const auto events = (*state)->recent_events(10);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Holders,
    HeldDatabase,
    testing::Values(HolderCase{"exclusive_transaction", "BEGIN EXCLUSIVE;", false},
                    HolderCase{"exclusive_locking_mode",
                               "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;",
                               true},
                    HolderCase{"rollback_journal_exclusive",
                               "PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE;",
                               true}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::state
