#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include <larkspan/desktop/shell/crash_hook.hpp>
#include <larkspan/desktop/shell/telemetry_store.hpp>

namespace larkspan::desktop {
namespace {

enum class Ending { Exit, Terminate, ThrowOnThread };

struct CrashHookCase {
    std::string name{};
    // The folders the page loads, in order: true for a workspace of ours (`.zorvel/` in it),
    // false for any other folder (a repository, the home folder).
    std::vector<bool> loaded{};
    Ending ending = Ending::Exit;
    // The loaded folder that gets the launch; none when no workspace was loaded.
    std::optional<std::size_t> counted{};
    std::uint64_t crashes = 0;
};

class StartupTelemetry : public ::testing::TestWithParam<CrashHookCase> {};

std::filesystem::path folder(const std::filesystem::path& base, std::size_t index) {
    return base / ("folder-" + std::to_string(index));
}

// The child starts telemetry as the setup hook does, loads the folders as the page would,
// then ends as the case says.
[[noreturn]] void run_child(const CrashHookCase& c, const std::filesystem::path& base) {
    start_desktop_telemetry();
    for (std::size_t i = 0; i < c.loaded.size(); ++i)
        count_launch_in_workspace(folder(base, i));
    switch (c.ending) {
    case Ending::Exit:
        ::_exit(0);
    case Ending::Terminate:
        std::terminate();
    case Ending::ThrowOnThread:
        std::thread([] { throw std::runtime_error("boom"); }).join();
        break;
    }
    ::_exit(3);
}

// The child is a fresh run of this test binary (threadsafe death-test style), not a fork:
// telemetry start-up is once per process, and other tests of this binary start it too.
TEST_P(StartupTelemetry, counts_one_launch_once_a_workspace_loads_and_writes_no_folder) {
    const CrashHookCase& c = GetParam();
    constexpr const char* k_base_env = "LARKSPAN_TEST_STARTUP_TELEMETRY_BASE";
    std::optional<zorvel::test::TempDir> dir;
    std::optional<zorvel::test::StateHome> home; // the child inherits it, and counts there
    if (std::getenv(k_base_env) == nullptr) {
        home.emplace();
        dir.emplace();
        for (std::size_t i = 0; i < c.loaded.size(); ++i) {
            std::filesystem::create_directories(folder(dir->path(), i));
            if (c.loaded[i])
                std::filesystem::create_directory(folder(dir->path(), i) / ".zorvel");
        }
        ::setenv(k_base_env, dir->path().c_str(), 1);
    }
    const std::filesystem::path base = std::getenv(k_base_env);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (c.ending == Ending::Exit)
        EXPECT_EXIT(run_child(c, base), ::testing::ExitedWithCode(0), "");
    else
        EXPECT_EXIT(run_child(c, base), ::testing::KilledBySignal(SIGABRT), "");
    ::unsetenv(k_base_env);
    // No folder the page loaded is written: the counts are the user's.
    for (std::size_t i = 0; i < c.loaded.size(); ++i) {
        const auto root = folder(base, i);
        SCOPED_TRACE(root.filename().string());
        EXPECT_FALSE(std::filesystem::exists(root / ".zorvel" / "local"));
        EXPECT_EQ(std::filesystem::exists(root / ".zorvel"), c.loaded[i]);
    }
    if (!c.counted) {
        EXPECT_FALSE(std::filesystem::exists(desktop_telemetry_store_path()));
        return;
    }
    const auto store = load_desktop_telemetry_store(base);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(store->launch_count, 1u);
    EXPECT_EQ(store->crash_count, c.crashes);
}

INSTANTIATE_TEST_SUITE_P(
    Telemetry,
    StartupTelemetry,
    ::testing::Values(CrashHookCase{.name = "clean_exit_counts_a_launch", .loaded = {true}, .counted = 0},
                      CrashHookCase{.name = "terminate_counts_a_crash",
                           .loaded = {true},
                           .ending = Ending::Terminate,
                           .counted = 0,
                           .crashes = 1},
                      CrashHookCase{.name = "uncaught_exception_on_a_thread_counts_a_crash",
                           .loaded = {true},
                           .ending = Ending::ThrowOnThread,
                           .counted = 0,
                           .crashes = 1},
                      CrashHookCase{.name = "no_workspace_loaded_counts_nothing",
                           .ending = Ending::Terminate},
                      CrashHookCase{.name = "a_folder_that_is_no_workspace_is_never_written",
                           .loaded = {false},
                           .ending = Ending::Terminate},
                      CrashHookCase{.name = "the_first_workspace_after_other_folders_gets_the_one_launch",
                           .loaded = {false, true, true},
                           .ending = Ending::Terminate,
                           .counted = 1,
                           .crashes = 1}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop
