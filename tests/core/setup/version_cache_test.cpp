/*
 * Checks when a stored version report may be used again and when the tools have to run afresh. A
 * report is stored under a key and a fingerprint, and a lookup returns it only for the same
 * fingerprint and within an age limit; verify_setup_versions_cached puts this lookup in front of a
 * real verification. The first tests alter the stored row through SQL to reach ages and contents
 * that are hard to produce otherwise. The later ones make two calls on one state and change an
 * executable, or what a shim leads to, in between, so a wrongly reused report would still show the
 * old version.
 */
#include <zorvel/setup/version_cache.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvel::setup {
namespace {

// Gives each test a fresh workspace with an open state and a small report to store.
class VersionCache : public testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can use `state_`
    // without checking it.
    void SetUp() override {
        auto opened = state::LocalState::open(workspace_.root());
        ASSERT_TRUE(opened) << opened.error().message();
        state_.emplace(std::move(*opened));
        report_.path = "/p";
        report_.checked_count = 1;
    }

    // Reads the row after dating it `age` seconds back (negative: into the future); runs
    // again when the clock ticked in between, so the age is exact.
    std::optional<CachedSetupVersionReport>
    get_aged(std::int64_t age, std::string_view fingerprint, std::int64_t max_age = 30) {
        // The lookup reads the clock by itself. If the second changes after `now` was taken, a row
        // meant to be 30 seconds old counts as 31 and misses, so a result is used only when the
        // clock reads the same afterwards.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::int64_t now = state::unix_timestamp();
            auto statement = state::Statement::prepare(
                state_->db(), "UPDATE setup_version_cache SET created_at = ?1");
            // The chain stops at the first failure, so a statement that could not be prepared is
            // not dereferenced.
            EXPECT_TRUE(statement && statement->bind_int64(1, now - age) && statement->run());
            auto cached = get(fingerprint, max_age);
            if (state::unix_timestamp() == now)
                return cached;
        }
        return std::nullopt;
    }

    // Runs one statement on the table to plant values by hand. A failed assertion leaves only this
    // helper, not the test that called it.
    void set_column(const std::string& sql) {
        auto statement = state::Statement::prepare(state_->db(), sql);
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->run());
    }

    // Keeps two kinds of empty answer apart: an error from the lookup fails the test, while a miss
    // comes back as an empty optional. Unreadable rows must therefore be misses, not errors.
    std::optional<CachedSetupVersionReport> get(std::string_view fingerprint,
                                                std::int64_t max_age = 30) {
        auto cached = get_setup_version_cache(*state_, "web", fingerprint, max_age);
        EXPECT_TRUE(cached) << cached.error().message();
        return cached ? std::move(*cached) : std::nullopt;
    }

    zorvel::test::TempWorkspace workspace_;
    // Declared after the workspace and so destroyed before it, which closes the state while its
    // directory still exists. It is optional because open() can fail and runs only in SetUp.
    std::optional<state::LocalState> state_;
    SetupVersionVerifyReport report_;
};

TEST_F(VersionCache, returns_a_fresh_row_of_the_same_fingerprint) {
    // Stores a report that already claims to be a hit with age 99, to show that neither value
    // survives.
    report_.cache_hit = true;
    report_.cache_age_seconds = 99;
    ASSERT_TRUE(store_setup_version_cache(*state_, "web", "A", report_));
    // Exactly at the limit: an age of 30 with a maximum of 30 is still fresh. The next test has 31
    // as a miss.
    auto hit = get_aged(30, "A");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->age_seconds, 30);
    EXPECT_TRUE(hit->report.cache_hit);
    EXPECT_EQ(hit->report.cache_age_seconds, 30);
    EXPECT_EQ(hit->report.checked_count, 1u);
    EXPECT_EQ(hit->report.path, "/p");

    // Looks at the raw column, since the lookup fills in both cache fields itself and would hide
    // what was stored.
    auto stored =
        state::Statement::prepare(state_->db(), "SELECT report_json FROM setup_version_cache");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->step());
    EXPECT_TRUE(
        stored->column_text(0)->ends_with(R"("cache_hit":false,"cache_age_seconds":null})"));
}

TEST_F(VersionCache, misses_stale_foreign_future_and_unreadable_rows) {
    ASSERT_TRUE(store_setup_version_cache(*state_, "web", "A", report_));
    EXPECT_FALSE(get("B"));
    // A maximum of -1 refuses even a row written this very second.
    EXPECT_FALSE(get_aged(0, "A", -1));
    EXPECT_FALSE(get_aged(31, "A"));
    EXPECT_FALSE(get_aged(-5, "A")); // dated in the future
    // Shows that the misses above left the row in place, and dates it to now again, so that the
    // next miss is due to the broken JSON and not to the age.
    EXPECT_TRUE(get_aged(0, "A"));

    set_column("UPDATE setup_version_cache SET report_json = '{\"path\":'");
    EXPECT_FALSE(get("A"));
    // Now the JSON parses but lacks the fields of a report, and the time is text instead of a
    // number.
    set_column("UPDATE setup_version_cache SET report_json = '{}', created_at = 'soon'");
    EXPECT_FALSE(get("A"));

    // Storing under another fingerprint replaces the row.
    ASSERT_TRUE(store_setup_version_cache(*state_, "web", "B", report_));
    EXPECT_TRUE(get("B"));
    // The key holds one row at a time, so going back to fingerprint A finds nothing.
    EXPECT_FALSE(get("A"));
}

TEST_F(VersionCache, hit_starts_no_tool_and_a_changed_fingerprint_misses) {
    zorvel::test::TempDir project;
    project.write(".nvmrc", "20.11.1\n");
    zorvel::test::TempDir bin;
    // Its fake tool counts its starts from inside the sandbox.
    const zorvel::process::SandboxWritableForTests writable({bin.path()});
    const auto marker = bin.path() / "calls";
    setup::test::write_fake_tool(
        bin, "node", "echo run >> '" + marker.string() + "'\necho v20.11.1\n");
    // Before the first start there is no file, which reads as an empty string.
    const auto calls = [&] { return files::read_file(marker).value_or(""); };

    auto first = verify_setup_versions_cached(*state_, "web", project.path(), {bin.path()}, 30);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_FALSE(first->cache_hit);
    EXPECT_EQ(first->checks.at(0).status, "match");
    EXPECT_EQ(calls(), "run\n");

    auto second = verify_setup_versions_cached(*state_, "web", project.path(), {bin.path()}, 30);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->cache_hit);
    // Compares the checks only, because the reports as a whole differ in `cache_hit` and the age.
    EXPECT_EQ(second->checks, first->checks);
    // Still one line, so the second report came without starting node.
    EXPECT_EQ(calls(), "run\n");

    // A new pin changes the fingerprint well within the 30 seconds. The fake still prints 20.11.1,
    // so the fresh run is a mismatch and adds a second line.
    project.write(".nvmrc", "20.11.2\n");
    auto third = verify_setup_versions_cached(*state_, "web", project.path(), {bin.path()}, 30);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->cache_hit);
    EXPECT_EQ(third->checks.at(0).status, "mismatch");
    EXPECT_EQ(calls(), "run\nrun\n");
}

// Ways an upgrade replaces the executable at the same path; each keeps the file's size,
// and the last two put its old times back, so only its identity tells.
struct ReplaceCase {
    std::string name;
    // `body` is the complete new script, and it must be as long as the old one for the size to
    // stay the same.
    void (*replace)(const std::filesystem::path& tool, std::string_view body);
};

// Truncates and writes the same file, keeping its inode.
void rewrite(const std::filesystem::path& path, std::string_view body) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body;
    // Flushed here so that a failed write is noticed. The stream closes on return, before a caller
    // sets the times; a later write would move them again.
    ASSERT_TRUE(out.flush());
}

void restore_times(const std::filesystem::path& path, const struct stat& old) {
    // utimensat takes the access time first and the modification time second, in nanoseconds. The
    // inode's change time cannot be set this way, so it still moves.
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const ReplaceCase k_replace_cases[] = {
    {"rewritten_in_place",
     [](const std::filesystem::path& tool, std::string_view body) { rewrite(tool, body); }},
    {"rewritten_in_place_with_its_old_times",
     [](const std::filesystem::path& tool, std::string_view body) {
         struct stat old {};
         ASSERT_EQ(::stat(tool.c_str(), &old), 0);
         rewrite(tool, body);
         restore_times(tool, old);
     }},
    {"renamed_over_with_its_old_times",
     [](const std::filesystem::path& tool, std::string_view body) {
         struct stat old {};
         ASSERT_EQ(::stat(tool.c_str(), &old), 0);
         // In the same directory, so the rename stays within one file system and replaces the tool
         // in one step, with a different inode.
         const auto fresh = tool.parent_path() / "fresh";
         rewrite(fresh, body);
         ::chmod(fresh.c_str(), 0755);
         // Set before the rename, which keeps the modification time of the file it moves.
         restore_times(fresh, old);
         std::filesystem::rename(fresh, tool);
     }},
};

class ReplacedExecutable : public testing::TestWithParam<ReplaceCase> {};

// The pin and the search path stay the same and the second call comes within the 30 seconds, so
// only the replaced file can cause the miss.
TEST_P(ReplacedExecutable, misses_the_cache_within_its_age) {
    zorvel::test::TempWorkspace workspace;
    auto state = state::LocalState::open(workspace.root());
    ASSERT_TRUE(state) << state.error().message();
    zorvel::test::TempDir project;
    project.write(".nvmrc", "20.11.1\n");
    zorvel::test::TempDir bin;
    const auto tool = setup::test::write_fake_tool(bin, "node", "echo v20.11.1\n");

    auto first = verify_setup_versions_cached(*state, "web", project.path(), {bin.path()}, 30);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->checks.at(0).status, "match");

    // Written without write_fake_tool, so the script needs its own `#!` line. `v20.11.9` has the
    // same length as `v20.11.1`.
    GetParam().replace(tool, "#!/bin/sh\necho v20.11.9\n");
    auto second = verify_setup_versions_cached(*state, "web", project.path(), {bin.path()}, 30);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->cache_hit);
    EXPECT_EQ(second->checks.at(0).status, "mismatch");
    EXPECT_EQ(second->checks.at(0).installed_version, "20.11.9");
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ReplacedExecutable,
                         testing::ValuesIn(k_replace_cases),
                         [](const auto& param_info) { return param_info.param.name; });

// A version manager's shim keeps its own file while the install it hands over to changes:
// the manager's global choice or its version variable now names another version.
struct ShimCase {
    std::string name;
    std::string home;                        // the manager's folder name
    std::string program;                     // the shim
    std::pair<std::string, std::string> pin; // the project's version file
    // What the real tool puts in front of its version, such as `Python ` in `Python 3.11.7`.
    std::string printed_prefix;
    // Makes the shim lead to `version`, without touching the shim's own file.
    void (*select)(const std::filesystem::path& home, const std::string& version);
};

void write_global(const std::filesystem::path& home, const std::string& version) {
    ASSERT_TRUE(files::write_file_atomic(home / "version", version + "\n"));
}

// Changes the environment of the test process itself, which the tools it starts can inherit, so
// the test has to clear the variable again. The folder is not needed.
void set_version_variable(const std::filesystem::path&, const std::string& version) {
    ::setenv("PYENV_VERSION", version.c_str(), 1);
}

class ShimTarget : public testing::TestWithParam<ShimCase> {};

TEST_P(ShimTarget, changed_behind_the_shim_misses_the_cache) {
    const ShimCase& c = GetParam();
    zorvel::test::TempWorkspace workspace;
    auto state = state::LocalState::open(workspace.root());
    ASSERT_TRUE(state) << state.error().message();
    zorvel::test::TempDir project;
    project.write(c.pin.first, c.pin.second + "\n");
    zorvel::test::TempDir tools;
    const std::filesystem::path home = tools.path() / c.home;
    // Installs the pinned version and 18.0.0 side by side; each program prints the version of its
    // own folder, so the output tells which one the shim chose.
    for (const std::string& version : {c.pin.second, std::string("18.0.0")})
        setup::test::write_fake_tool(tools,
                                     c.home + "/versions/" + version + "/bin/" + c.program,
                                     "echo '" + c.printed_prefix + version + "'\n");
    // Chooses as the manager does: its variable, else its global file.
    setup::test::write_fake_tool(tools,
                                 c.home + "/shims/" + c.program,
                                 "v=${PYENV_VERSION:-$(cat '" + (home / "version").string()
                                     + "')}\nexec '" + home.string() + "/versions/'$v'/bin/"
                                     + c.program + "' \"$@\"\n");
    // Has to come before the first verification, because without the variable the shim reads a
    // `version` file that does not exist yet.
    c.select(home, c.pin.second);
    // Only the shims are on the search path, so both calls find the same unchanged executable.
    const std::vector<std::filesystem::path> path{home / "shims"};

    auto first = verify_setup_versions_cached(*state, "web", project.path(), path, 30);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->checks.at(0).status, "match");

    c.select(home, "18.0.0");
    auto second = verify_setup_versions_cached(*state, "web", project.path(), path, 30);
    ::unsetenv("PYENV_VERSION");
    // The variable is cleared before this assertion, because a failure here returns at once and
    // would leave it set for the tests that follow.
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->cache_hit);
    // 18.0.0 fits neither pin, so a reused report would be caught by the version as well as by the
    // status.
    EXPECT_EQ(second->checks.at(0).installed_version, "18.0.0");
    EXPECT_EQ(second->checks.at(0).status, "mismatch");
}

// One case changes a file in the manager's folder, the other only the environment. A fingerprint
// that watched just one of the two would pass one case and fail the other.
INSTANTIATE_TEST_SUITE_P(Managers,
                         ShimTarget,
                         testing::Values(ShimCase{"nodenv_global_version",
                                                  ".nodenv",
                                                  "node",
                                                  {".nvmrc", "20.11.1"},
                                                  "v",
                                                  write_global},
                                         ShimCase{"pyenv_version_variable",
                                                  ".pyenv",
                                                  "python",
                                                  {".python-version", "3.11.7"},
                                                  "Python ",
                                                  set_version_variable}),
                         [](const auto& param_info) { return param_info.param.name; });

} // namespace
} // namespace zorvel::setup
