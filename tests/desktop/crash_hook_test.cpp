#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <larkspan/desktop/shell/crash_hook.hpp>
#include <larkspan/desktop/shell/telemetry_store.hpp>

namespace larkspan::desktop {
namespace {

enum class Ending { Exit, Terminate, ThrowOnThread };

struct Case {
    std::string name{};
    bool root_resolves = true;
    Ending ending = Ending::Exit;
    bool file_expected = true;
    std::uint64_t crashes = 0;
};

class StartupTelemetry : public ::testing::TestWithParam<Case> {};

// The child starts telemetry as the setup hook does, then ends as the case says.
[[noreturn]] void run_child(const Case& c, const std::filesystem::path& root) {
    if (c.root_resolves)
        start_desktop_telemetry(root);
    else
        start_desktop_telemetry(
            zorvel::fail(zorvel::ZorvelError::invalid_command("workspace root is unknown")));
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
TEST_P(StartupTelemetry, counts_one_launch_and_at_most_one_crash) {
    const Case& c = GetParam();
    constexpr const char* k_root_env = "LARKSPAN_TEST_STARTUP_TELEMETRY_ROOT";
    std::optional<zorvel::test::TempDir> dir;
    if (std::getenv(k_root_env) == nullptr) {
        dir.emplace();
        ::setenv(k_root_env, dir->path().c_str(), 1);
    }
    const std::filesystem::path root = std::getenv(k_root_env);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (c.ending == Ending::Exit)
        EXPECT_EXIT(run_child(c, root), ::testing::ExitedWithCode(0), "");
    else
        EXPECT_EXIT(run_child(c, root), ::testing::KilledBySignal(SIGABRT), "");
    ::unsetenv(k_root_env);
    EXPECT_EQ(std::filesystem::exists(desktop_telemetry_store_path(root)), c.file_expected);
    if (!c.file_expected)
        return;
    const auto store = load_desktop_telemetry_store(root);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(store->launch_count, 1u);
    EXPECT_EQ(store->crash_count, c.crashes);
}

INSTANTIATE_TEST_SUITE_P(
    Telemetry,
    StartupTelemetry,
    ::testing::Values(
        Case{.name = "clean_exit_counts_a_launch"},
        Case{.name = "terminate_counts_a_crash", .ending = Ending::Terminate, .crashes = 1},
        Case{.name = "uncaught_exception_on_a_thread_counts_a_crash",
             .ending = Ending::ThrowOnThread,
             .crashes = 1},
        Case{.name = "unresolved_root_counts_nothing",
             .root_resolves = false,
             .ending = Ending::Terminate,
             .file_expected = false}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop
