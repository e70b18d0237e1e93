#include <zorvel/support/process.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace zorvel::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#define SKIP_WITHOUT_SANDBOX()                                                                     \
    if (sandbox_status().state != SandboxState::on)                                                \
    GTEST_SKIP() << sandbox_line(sandbox_status())

TEST(Sandbox, a_child_writes_only_its_writable_folders_and_sees_a_private_home) {
    SKIP_WITHOUT_SANDBOX();
    const test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path open = dir.path() / "open";
    const fs::path shut = dir.path() / "shut";
    for (const auto& p : {home, open, shut})
        fs::create_directories(p);
    dir.write("home/canary", "the user's\n");
    const auto ran =
        run({.argv = {"/bin/sh",
                      "-c",
                      "touch open/x; touch shut/x; touch \"$HOME/x\"; "
                      "cat \"$HOME/canary\"; git config --global --get user.name"},
             .cwd = dir.path(),
             .env = {{"HOME", home.string()}},
             .sandbox = Sandbox{.writable = {open}, .git_config = "[user]\n\tname = Ann\n"}});
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(fs::exists(open / "x"));
    EXPECT_FALSE(fs::exists(shut / "x"));
    EXPECT_FALSE(fs::exists(home / "x")); // written into the private home, gone with it
    EXPECT_EQ(ran->stdout_data, "Ann\n"); // the canary is not there; the given config is
}

TEST(Sandbox, a_child_tree_ends_with_the_call) {
    SKIP_WITHOUT_SANDBOX();
    const test::TempDir dir;
    const auto ran = run({.argv = {"/bin/sh", "-c", "(sleep 1; touch late) & sleep 30"},
                          .cwd = dir.path(),
                          .timeout = 200ms,
                          .sandbox = Sandbox{.writable = {dir.path()}}});
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->timed_out);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(dir.path() / "late"));
}

// Says in the suite's log whether children run in the sandbox on this machine, and why not;
// the state kept for the process is the one a fresh trial finds.
TEST(Sandbox, this_machine_says_whether_it_starts_and_why_not) {
    const auto status = sandbox_status();
    std::cout << "this machine: " << sandbox_line(status) << std::endl;
    RecordProperty("sandbox", sandbox_line(status));
    EXPECT_EQ(status.reason.empty(), status.state == SandboxState::on) << sandbox_line(status);
    if (status.state != SandboxState::off) {
        EXPECT_EQ(try_sandbox(k_sandbox_program), status);
    }
}

TEST(Sandbox, a_machine_where_it_cannot_start_says_why) {
    const test::TempDir dir;
    for (const auto& program : {fs::path("/bin/false"), dir.path() / "bwrap"}) {
        const auto status = try_sandbox(program);
        EXPECT_EQ(status.state, SandboxState::unavailable) << program;
        EXPECT_FALSE(status.reason.empty());
        EXPECT_TRUE(sandbox_line(status).starts_with("sandbox: not available here ("))
            << sandbox_line(status);
    }
}

} // namespace
} // namespace zorvel::process
