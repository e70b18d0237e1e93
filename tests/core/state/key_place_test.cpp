// One key per person whatever a launch's environment, a key problem as an error that moves
// nothing, another user's state left as it is, and settings that a kill never leaves
// unvouched.
#include <zorvel/state/database.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/migrations.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/machine_key.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::state {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as an error.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the workspace's `.zorvel`, by path, with its bytes.
std::map<std::string, std::string> zorvel_files(const fs::path& root) {
    std::map<std::string, std::string> out;
    // With an error code the walk does not throw: a missing `.zorvel` gives an empty map, and an
    // error on the way ends the walk early. Two snapshots taken around an action can be compared
    // directly, since the map orders them by path.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / ".zorvel", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file(ec))
            out[fs::relative(it->path(), root).string()] = bytes_of(it->path());
    return out;
}

// Opens read-only, so counting does not alter the state. An absent state and a failed open both
// give 0, but a failure is also recorded as a test failure. Counts are exact only up to the limit
// of 1000.
std::size_t event_count(const fs::path& root) {
    auto state = LocalState::open_read_only(root);
    EXPECT_TRUE(state) << state.error().message();
    if (!state || !*state)
        return 0;
    return (*state)->recent_events(1000).value().size();
}

// The state closes on return, so each call stands for one complete launch that writes a single
// event. A fatal assertion in here leaves only this helper, not the calling test.
void write_event(const fs::path& root) {
    auto state = LocalState::open(root, Voice::person);
    ASSERT_TRUE(state) << state.error().message();
    ASSERT_TRUE(state->record_event("index_started", std::nullopt, json::Json::object()));
}

// Holds an environment variable at a chosen value for a scope and then restores what was there,
// including its absence, so one test's environment does not leak into the next.
class Env {
public:
    Env(const char* name, std::optional<std::string> value)
        : name_(name) {
        // The old value is copied before it is replaced, because the pointer from `getenv` may no
        // longer be valid after `setenv`.
        if (const char* now = std::getenv(name))
            previous_ = now;
        set(value);
    }

    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    ~Env() { set(previous_); }

    // `std::nullopt` removes the variable, which differs from setting it to an empty string. Tests
    // call this again to switch environments in mid-scope.
    void set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(KeyPlace, two_launches_with_and_without_a_state_folder_variable_share_one_key) {
    const test::StateHome home;
    const test::TempWorkspace ws;
    const test::TempDir session_state;
    const Env state("XDG_STATE_HOME", std::nullopt);
    for (int i = 0; i < 20; ++i) {
        // A desktop session names a state folder of its own; a terminal names none.
        state.set(i % 2 == 0 ? std::optional<std::string>(session_state.path().string())
                             : std::nullopt);
        // Writes under one environment, then reads under both. After round `i` each reader must
        // see `i + 1` events; a key that depended on the variable would make one of them reject
        // what the other wrote.
        write_event(ws.root());
        for (const bool with : {true, false}) {
            state.set(with ? std::optional<std::string>(session_state.path().string())
                           : std::nullopt);
            EXPECT_EQ(event_count(ws.root()), static_cast<std::size_t>(i + 1)) << i;
        }
    }
    for (const auto& file : zorvel_files(ws.root()))
        EXPECT_EQ(file.first.find("came-with-folder"), std::string::npos) << file.first;
    // The key stands under the home folder even though half of the launches named a state folder
    // elsewhere, and none was created there.
    EXPECT_TRUE(fs::exists(home.path() / ".local/state/larkspan/machine.key"));
    EXPECT_FALSE(fs::exists(session_state.path() / "larkspan" / "machine.key"));

    // The state is this user's alone.
    struct stat st {};

    ASSERT_EQ(::stat(ws.state_db().parent_path().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(ws.state_db().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Computes the vouching value of the older form independently, so the test can lay down files as
// they would have been found. The result is HMAC-SHA256 over the purpose, a zero byte and the
// message, as 64 lower-case hex digits.
std::string hmac_hex(const std::string& key, std::string_view purpose, std::string_view message) {
    std::string input(purpose);
    // The zero byte marks where the purpose ends; without it `ab` with `c` and `a` with `bc` would
    // give the same input.
    input.push_back('\0');
    input.append(message);
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    HMAC(EVP_sha256(),
         key.data(),
         static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(input.data()),
         input.size(),
         out.data(),
         &size);
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes `a7`.
        hex.push_back(k_digits[out[i] >> 4]);
        hex.push_back(k_digits[out[i] & 0xf]);
    }
    return hex;
}

// A database and settings an earlier build vouched for by the id (and by name and bytes)
// alone, under the key it kept in the launch's own state folder: still the person's in every
// launch, and brought into the binding form by the first full-mode write.
TEST(KeyPlace, an_earlier_launchs_key_and_vouch_are_taken_forward_once) {
    const test::StateHome home;
    const test::TempWorkspace ws;
    const test::TempDir session_state;
    // The key is written by hand with a 0700 folder and a 0600 file, since a key that others can
    // read is refused, as the `KeyProblem` tests show.
    const std::string key(32, '\x5a');
    fs::create_directories(session_state.path() / "larkspan");
    ::chmod((session_state.path() / "larkspan").c_str(), 0700);
    { std::ofstream(session_state.path() / "larkspan" / "machine.key", std::ios::binary) << key; }
    ::chmod((session_state.path() / "larkspan" / "machine.key").c_str(), 0600);
    {
        // Our schema, as the earlier build made it, with its rows of then.
        fs::create_directories(ws.state_db().parent_path());
        // Uses `Database` and `migrate` directly. Going through `LocalState` would vouch for the
        // database in the current form and leave nothing to bring forward.
        auto db = Database::open(ws.state_db(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(db);
        ASSERT_TRUE(migrate(*db));
        const std::string id = "0123456789abcdef0123456789abcdef";
        // Clears whatever the migration put in the table, so that the id and its MAC are the only
        // vouching data.
        ASSERT_TRUE(db->exec("DELETE FROM metadata; INSERT INTO metadata VALUES('state_id', '" + id
                             + "'), ('state_id_mac', '"
                             + hmac_hex(key, "larkspan state database", id) + "')"));
        // The table is new, so the request gets id 1, which is the number the approval names in
        // `request_event_id`.
        ASSERT_TRUE(
            db->exec("INSERT INTO events(kind, subject, detail_json, created_at) VALUES "
                     "('cloud_vault_pull_requested', 'web', '{}', 1), "
                     "('cloud_vault_pull_approved', 'web', '{\"request_event_id\":1}', 2)"));
    }
    const std::string settings = "schema_version: 1\n";
    fs::create_directories(ws.root() / ".zorvel" / "local");
    std::ofstream(ws.root() / ".zorvel/local/cloud-policy.yaml") << settings;
    // The MAC covers the file name, a zero byte and the contents, so a value made for one settings
    // file does not fit another. Both streams are temporaries and close at the end of their
    // statements, so the bytes are on disk before the checks.
    std::ofstream(ws.root() / ".zorvel/local/cloud-policy.yaml.mac")
        << hmac_hex(key, "larkspan settings", std::string("cloud-policy.yaml") + '\0' + settings)
        << "\n";

    // Points to the folder that holds the old key, so this launch can find it.
    const Env state("XDG_STATE_HOME", session_state.path().string());
    // The fallback is the opposite of the expected answer, so an error fails the check instead of
    // passing as a match.
    EXPECT_EQ(state_database_origin(ws.root()).value_or(DatabaseOrigin::foreign),
              DatabaseOrigin::ours);
    EXPECT_TRUE(check_settings_vouched(ws.root(), "cloud-policy.yaml", settings).value_or(false));
    {
        // A read-only open accepts the old form but does not upgrade it, so the approval counts as
        // one ignored answer until a write happens.
        auto read = LocalState::open_read_only(ws.root());
        ASSERT_TRUE(read && *read);
        // A decision counts once the person's write has vouched for it as this form does.
        EXPECT_TRUE(ignored_answers(**read, 10).value().count == 1);
    }
    // A copy of that database as it was then, restored at another path.
    const test::TempWorkspace restored;
    fs::create_directories(restored.state_db().parent_path());
    // The copy must be made before the write below, while the database still carries the old form.
    // Its bytes are the ones accepted a moment ago at the original path.
    fs::copy_file(ws.state_db(), restored.state_db());
    write_event(ws.root());
    // Brought forward once: the copy of then is a stranger's now.
    EXPECT_EQ(state_database_origin(restored.root()).value_or(DatabaseOrigin::ours),
              DatabaseOrigin::foreign);
    // The next launch names no state folder: the key was taken into the one place.
    state.set(std::nullopt);
    EXPECT_EQ(state_database_origin(ws.root()).value_or(DatabaseOrigin::foreign),
              DatabaseOrigin::ours);
    EXPECT_TRUE(check_settings_vouched(ws.root(), "cloud-policy.yaml", settings).value_or(false));
    auto read = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(read && *read);
    // The write vouched for the earlier approval, so nothing is ignored any more. The three events
    // are the two inserted by hand and the `index_started` one.
    EXPECT_EQ(ignored_answers(**read, 10).value().count, 0u);
    EXPECT_EQ((*read)->recent_events(10).value().size(), 3u);
    // The old MAC must be gone; if it stayed, a copy of this database could still be accepted by
    // its id alone.
    EXPECT_FALSE((*read)->get_metadata("state_id_mac").value().has_value());
}

// Ways in which the key file can be unusable: its mode, its owner, its type, or its absence.
enum class Fault { readable_by_others, unreadable, another_owner, folder, missing };

struct KeyCase {
    std::string name;
    Fault fault;
};

class KeyProblem : public ::testing::TestWithParam<KeyCase> {};

// Breaks the key after a normal write, checks that reading, writing, settings and starting afresh
// all refuse, and then restores the key. The workspace must be byte for byte the same in between,
// since a key problem says nothing about whose state it is.
TEST_P(KeyProblem, fails_every_call_in_plain_words_moves_nothing_and_heals_when_fixed) {
    if (GetParam().fault == Fault::another_owner && ::geteuid() != 0)
        GTEST_SKIP() << "giving the key to another user needs root";
    const test::StateHome home;
    const test::TempWorkspace ws;
    write_event(ws.root());
    (void)ws.write_settings("cloud-policy.yaml", "schema_version: 1\n");
    // The path, the key bytes and the snapshot are taken while all is well. The bytes are needed
    // later, because a newly made key would not match what this one has vouched for.
    const auto key = *machine_key::key_path();
    const std::string key_bytes = bytes_of(key);
    const auto before = zorvel_files(ws.root());

    switch (GetParam().fault) {
    case Fault::readable_by_others:
        ::chmod(key.c_str(), 0644);
        break;
    case Fault::unreadable:
        ::chmod(key.c_str(), 0000);
        break;
    case Fault::another_owner:
        ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
        break;
    case Fault::folder:
        // A folder can take the key's path only after the file has gone.
        fs::remove(key);
        fs::create_directory(key);
        break;
    case Fault::missing:
        fs::remove(key);
        break;
    }
    // The message must name the key's path, so the person knows what to repair, and must not give
    // the reason used for foreign state, which would blame the database instead.
    const auto named = [&](const ZorvelError& error) {
        EXPECT_NE(error.message().find(key.string()), std::string::npos) << error.message();
        EXPECT_EQ(error.message().find(k_foreign_reason), std::string::npos) << error.message();
    };
    {
        auto write = LocalState::open(ws.root(), Voice::person);
        ASSERT_FALSE(write);
        named(write.error());
        auto read = LocalState::open_read_only(ws.root());
        ASSERT_FALSE(read);
        named(read.error());
        auto origin = state_database_origin(ws.root());
        ASSERT_FALSE(origin);
        named(origin.error());
        auto settings =
            check_settings_vouched(ws.root(), "cloud-policy.yaml", "schema_version: 1\n");
        ASSERT_FALSE(settings);
        named(settings.error());
        auto rewrite = write_vouched_settings(
            ws.root(), "cloud-policy.yaml", "schema_version: 1\n", Voice::person);
        ASSERT_FALSE(rewrite);
        named(rewrite.error());
        // Starting afresh would set a person's own state aside, so it has to refuse while the key
        // cannot show whose state it is.
        EXPECT_FALSE(start_afresh(ws.root(), Voice::person));
        // Files may be listed while the key is unusable, but not as foreign, since that cannot be
        // known without it.
        for (const auto& file : foreign_files(ws.root()))
            EXPECT_NE(file.reason, k_foreign_reason) << file.path;
    }
    // Also catches new files, such as a moved copy or a leftover sidecar, because the maps compare
    // paths as well as bytes.
    EXPECT_EQ(zorvel_files(ws.root()), before);

    // The fix the words name brings it all back.
    if (fs::is_directory(key))
        fs::remove(key);
    // True for both the folder and the missing case, as the folder has just been removed. The
    // saved bytes go back, then owner and mode are set in every case.
    if (!fs::exists(key)) {
        std::ofstream(key, std::ios::binary) << key_bytes;
    }
    ASSERT_EQ(::chown(key.c_str(), ::geteuid(), ::getegid()), 0);
    ::chmod(key.c_str(), 0600);
    // The event from before the fault can be read again, and the write after it shows that the
    // state accepts changes too.
    EXPECT_EQ(event_count(ws.root()), 1u);
    EXPECT_TRUE(foreign_files(ws.root()).empty());
    write_event(ws.root());
    EXPECT_EQ(event_count(ws.root()), 2u);
}

INSTANTIATE_TEST_SUITE_P(Vouch,
                         KeyProblem,
                         ::testing::Values(KeyCase{"readable_by_others", Fault::readable_by_others},
                                           KeyCase{"unreadable", Fault::unreadable},
                                           KeyCase{"owned_by_another_user", Fault::another_owner},
                                           KeyCase{"a_folder", Fault::folder},
                                           KeyCase{"missing", Fault::missing}),
                         [](const auto& param) { return param.param.name; });

// What the other user's process found, one letter a finding, as the child writes it.
std::string as_other_user(const fs::path& root, const fs::path& home, bool person) {
    // Forks a process that becomes another user, tries a write, a read, an origin check and a
    // fresh start, and sends back the four findings separated by `|`. A refusal appears as its
    // full message, so the test expects a refusal, then `absent|theirs`, then another refusal.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string found;
        // Groups and group id go first, because after `setuid` the process may no longer change
        // them. A failure is noted in the text rather than ending the child, and the caller looks
        // for it.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            found = "setuid failed";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
        // The two environment variables are set in the child alone, so the other user gets a home
        // of its own and the parent keeps its environment.
        const Voice voice = person ? Voice::person : Voice::agent;
        const auto write = LocalState::open(root, voice);
        found += write ? "W" : write.error().message();
        found += "|";
        const auto read = LocalState::open_read_only(root);
        // Separates a failed open from a success that finds no state for this user.
        found += !read ? read.error().message() : *read ? "R" : "absent";
        found += "|";
        const auto origin = state_database_origin(root);
        // An error counts as `not theirs`, so only a definite answer satisfies the test.
        found += origin && *origin == DatabaseOrigin::another_user ? "theirs" : "not theirs";
        found += "|";
        const auto afresh = start_afresh(root, voice);
        found += afresh ? "MOVED" : afresh.error().message();
        (void)!::write(pipe_fds[1], found.data(), found.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    // Ends when the child exits and its write end closes; the parent's copy was closed above, or
    // this would wait forever.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

// A team folder both users may write, its state made by the owner when this build still left
// it open to the team: the other user's process (either voice) writes nothing, moves nothing,
// and is told whose state it is.
TEST(TeamFolder, the_owners_state_is_theirs_for_another_user) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second local user needs root";
    const test::TempWorkspace ws;
    write_event(ws.root());
    // Opens the folders and the database to all users, so file permissions do not stop the other
    // process. A refusal must then come from the check of who owns the state.
    for (const auto& folder : {ws.root(), ws.root() / ".zorvel", ws.root() / ".zorvel/state"})
        ::chmod(folder.c_str(), 0777);
    ::chmod(ws.state_db().c_str(), 0666);
    const auto before = zorvel_files(ws.root());
    const test::TempDir other_home;
    // The home belongs to the other user, so a failure to write there cannot be what refuses the
    // state.
    ASSERT_EQ(::chown(other_home.path().c_str(), 65534, 65534), 0);
    ::chmod(ws.root().parent_path().c_str(), 0755);

    // Both voices are tried, since even a person acting directly may not take over another user's
    // state.
    for (const bool person : {true, false}) {
        SCOPED_TRACE(person ? "person" : "agent");
        const std::string found = as_other_user(ws.root(), other_home.path(), person);
        EXPECT_EQ(found.find("setuid failed"), std::string::npos) << found;
        // The owner is `root` because this test only runs as root, which made the state.
        EXPECT_NE(found.find("another user's state (owner `root`)"), std::string::npos) << found;
        EXPECT_EQ(found.find("W|"), std::string::npos) << found;
        EXPECT_NE(found.find("|absent|theirs|"), std::string::npos) << found;
        EXPECT_EQ(found.find("MOVED"), std::string::npos) << found;
        // Compared after each voice, so a change is traced to the one that caused it.
        EXPECT_EQ(zorvel_files(ws.root()), before);
    }
    // The owner's state is all there, and made this user's alone by the next write.
    EXPECT_EQ(event_count(ws.root()), 1u);
    // The owner's write narrows the modes set above, from 0777 to 0700 for the folder and from
    // 0666 to 0600 for the database.
    write_event(ws.root());

    struct stat st {};

    ASSERT_EQ(::stat(ws.state_db().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(ws.state_db().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A writer of one settings file killed at random moments: whatever stands afterwards is
// vouched for, the old bytes or the new.
TEST(SettingsKill, a_kill_at_any_moment_leaves_old_or_new_settings_vouched) {
    const test::TempWorkspace ws;
    (void)ws.write_settings("cloud-policy.yaml", "schema_version: 1\n# 0\n");
    // A fixed seed repeats the same delays in each run, though where a kill lands still depends on
    // scheduling.
    std::mt19937 random(7);
    const auto file = ws.root() / ".zorvel/local/cloud-policy.yaml";
    // All rounds share one workspace, so each writer starts from whatever the previous kill left,
    // including a half-finished write.
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Rewrites the file with a new number until it is killed. The loop has no exit, so the
            // child never returns into the test code.
            for (int i = 1;; ++i)
                (void)write_vouched_settings(ws.root(),
                                             "cloud-policy.yaml",
                                             "schema_version: 1\n# " + std::to_string(i) + "\n",
                                             Voice::person);
        }
        // Waits between 200 and 3199 microseconds, so kills fall at different stages of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Read only after `waitpid` has returned, when the writer is certainly gone and the bytes
        // can no longer change before they are checked.
        const std::string bytes = bytes_of(file);
        auto vouched = check_settings_vouched(ws.root(), "cloud-policy.yaml", bytes);
        ASSERT_TRUE(vouched) << vouched.error().message();
        // The bytes may carry any number the writer reached or the one from before; what matters
        // is that the vouching on disk belongs to exactly these bytes.
        EXPECT_TRUE(*vouched) << "round " << round << ": " << bytes;
        // Nothing left by an interrupted write may be reported as foreign either.
        EXPECT_TRUE(foreign_files(ws.root()).empty()) << round;
    }
}

} // namespace
} // namespace zorvel::state
