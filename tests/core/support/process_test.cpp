/*
 * Runs real child processes to check how they are started, fed, limited and ended, and how
 * programs are looked up. Most tests build a RunOptions, pass it to run and examine the RunResult;
 * a child that could not be started gives an error instead. Timing tests use a child that sleeps
 * well beyond the allowed limit, so finishing early shows that the runner did not wait for it.
 * Request budgets and workspace fences are scoped objects that affect the runs made while they
 * live, so block boundaries in these tests matter.
 */
#include <zorvel/support/budget.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/process_gone.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

namespace zorvel::process {
namespace {

using std::chrono_literals::operator""h;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// For runs that must start. A failure is recorded without ending the test, and an empty result is
// returned so that the caller has something to inspect; tests expecting an error call run
// directly.
RunResult run_ok(const RunOptions& options) {
    auto result = run(options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? *result : RunResult{};
}

// Both output fields default to empty and are still compared, so a case that leaves one out
// demands that the stream stays silent.
struct ProcessCase {
    std::string name;
    std::vector<std::string> argv;
    std::optional<std::string> stdin_data{};
    std::map<std::string, std::optional<std::string>> env{};
    std::vector<std::string> pass_env{};
    bool clear_env = false;
    std::optional<int> exit_code{};
    std::string stdout_data{};
    std::string stderr_data{};
};

class ProcessRun : public testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessRun, reports_exit_code_and_output) {
    const auto& c = GetParam();
    ::setenv("LARKSPAN_PROCESS_TEST_INHERITED", "inherited", 1);
    const auto result = run_ok(RunOptions{.argv = c.argv,
                                          .env = c.env,
                                          .pass_env = c.pass_env,
                                          .clear_env = c.clear_env,
                                          .stdin_data = c.stdin_data,
                                          .timeout = 10s});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.stdout_data, c.stdout_data);
    EXPECT_EQ(result.stderr_data, c.stderr_data);
    EXPECT_FALSE(result.timed_out);
}

// The shell form ${NAME-none} substitutes only when the variable is unset, which tells a missing
// variable from an empty one. A child does not get a parent variable by default: it has to be
// named, matched by a prefix pattern such as LARKSPAN_PROCESS_*, or set in env, where nullopt
// removes it. The ignored stdin is 1 << 20 bytes, more than a pipe normally holds, so the writer
// must cope with a reader that exits without reading.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ProcessRun,
    testing::Values(
        ProcessCase{.name = "exit_code_and_both_streams",
             .argv = {"sh", "-c", "echo out; echo err >&2; exit 3"},
             .exit_code = 3,
             .stdout_data = "out\n",
             .stderr_data = "err\n"},
        ProcessCase{.name = "argv_is_not_a_shell",
             .argv = {"echo", "$HOME", "a;b", "`x`"},
             .exit_code = 0,
             .stdout_data = "$HOME a;b `x`\n"},
        ProcessCase{.name = "stdin_defaults_to_dev_null", .argv = {"cat"}, .exit_code = 0},
        ProcessCase{.name = "stdin_data",
             .argv = {"cat"},
             .stdin_data = "line one\nline two",
             .exit_code = 0,
             .stdout_data = "line one\nline two"},
        ProcessCase{.name = "stdin_data_ignored_by_child",
             .argv = {"true"},
             .stdin_data = std::string(1 << 20, 'x'),
             .exit_code = 0},
        ProcessCase{.name = "env_override_and_removal",
             .argv =
                 {"sh",
                  "-c",
                  "echo \"$LARKSPAN_PROCESS_TEST_SET:${LARKSPAN_PROCESS_TEST_INHERITED-unset}\""},
             .env = {{"LARKSPAN_PROCESS_TEST_SET", "given"},
                     {"LARKSPAN_PROCESS_TEST_INHERITED", std::nullopt}},
             .exit_code = 0,
             .stdout_data = "given:unset\n"},
        ProcessCase{.name = "env_passed_by_name",
             .argv = {"sh", "-c", "echo $LARKSPAN_PROCESS_TEST_INHERITED"},
             .pass_env = {"LARKSPAN_PROCESS_TEST_INHERITED"},
             .exit_code = 0,
             .stdout_data = "inherited\n"},
        ProcessCase{.name = "env_passed_by_prefix",
             .argv = {"sh", "-c", "echo $LARKSPAN_PROCESS_TEST_INHERITED"},
             .pass_env = {"LARKSPAN_PROCESS_*"},
             .exit_code = 0,
             .stdout_data = "inherited\n"},
        ProcessCase{.name = "env_not_named_stays_behind",
             .argv = {"sh", "-c", "echo ${LARKSPAN_PROCESS_TEST_INHERITED-none}:${LANG-none}"},
             .env = {{"LANG", "C"}},
             .exit_code = 0,
             .stdout_data = "none:C\n"},
        ProcessCase{.name = "clear_env",
             .argv = {"/bin/sh", "-c", "echo ${LARKSPAN_PROCESS_TEST_INHERITED-none}"},
             .clear_env = true,
             .exit_code = 0,
             .stdout_data = "none\n"}),
    [](const auto& c) { return c.param.name; });

TEST(ProcessRun, runs_in_the_given_directory) {
    test::TempDir dir;
    const auto result = run_ok(RunOptions{.argv = {"pwd"}, .cwd = dir.path()});
    EXPECT_EQ(result.stdout_data, dir.path().string() + "\n");
}

TEST(ProcessRun, timeout_kills_the_child_quickly) {
    const auto start = std::chrono::steady_clock::now();
    // The 3 s bound lies between the 300 ms timeout and the 5 s sleep, so it fails if the child is
    // left to finish. A killed child has a signal and no exit code.
    const auto result = run_ok(RunOptions{.argv = {"sleep", "5"}, .timeout = 300ms});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.signal, SIGKILL);
}

// A request cancelled while its child runs ends the child as its deadline would, and starts
// no other until the mark is cleared for the next request.
TEST(ProcessRun, ends_the_child_of_a_cancelled_request) {
    const budget::Scope scope(budget::request_budget());
    // The cancel comes from another thread while this one is blocked in run, so the mark has to be
    // visible across threads. The 200 ms delay gives the child time to start.
    std::jthread canceller([] {
        std::this_thread::sleep_for(200ms);
        budget::cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // Cancelling a running child still yields a result, with both flags set, whereas a child
    // refused before its start yields an error.
    const auto cut = run_ok(RunOptions{.argv = {"sleep", "30"}, .timeout = 40s});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(cut.timed_out);
    EXPECT_TRUE(cut.budget_spent);
    canceller.join();
    EXPECT_TRUE(budget::spent());
    const auto refused = run(RunOptions{.argv = {"true"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "the request was cancelled; `true` was not started");
    // The mark outlives the cancelled run and would refuse later children as well, so it has to be
    // cleared before the next one.
    budget::clear_cancel();
    EXPECT_FALSE(budget::spent());
    EXPECT_TRUE(run(RunOptions{.argv = {"true"}}).has_value());
}

// A child's deadline never reaches past the request's budget, and once the budget is
// spent no child starts; without a budget the child's own timeout holds.
TEST(ProcessRun, keeps_to_the_request_budget) {
    {
        // The budget is shorter than the child's 10 s timeout, so the earlier limit of 400 ms must
        // win.
        const budget::Scope scope(400ms);
        const auto start = std::chrono::steady_clock::now();
        const auto cut = run_ok(RunOptions{.argv = {"sleep", "5"}, .timeout = 10s});
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_TRUE(cut.timed_out);
        EXPECT_TRUE(cut.budget_spent);
        // A small margin, so that the check below cannot land just before the deadline.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(budget::spent());
        const auto refused = run(RunOptions{.argv = {"true"}});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(),
                  "the request's time budget of 50 seconds is spent; `true` was not started");
    }
    EXPECT_FALSE(budget::remaining().has_value());
    const auto own = run_ok(RunOptions{.argv = {"sleep", "5"}, .timeout = 200ms});
    EXPECT_TRUE(own.timed_out);
    // Tells the child's own timeout apart from the request's budget: both set timed_out, only the
    // latter sets budget_spent.
    EXPECT_FALSE(own.budget_spent);
    // An inner budget cannot outlast the outer one.
    const budget::Scope outer(1s);
    // The smaller limit holds: one hour inside one second leaves at most one second.
    const budget::Scope inner(1h);
    ASSERT_TRUE(budget::remaining().has_value());
    EXPECT_LE(*budget::remaining(), 1s);
}

TEST(ProcessRun, background_grandchild_holding_stdout_does_not_hang) {
    const auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the stdout pipe and keeps it open for 5 s. Waiting for end of
    // file would take that long, so the run has to return soon after the shell itself exits, with
    // the output already written.
    const auto result = run_ok(RunOptions{.argv = {"sh", "-c", "sleep 5 & echo started"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.stdout_data, "started\n");
}

TEST(ProcessRun, ends_the_group_after_a_normal_exit_only_when_asked) {
    for (const bool end_group : {false, true}) {
        // The shell prints the background process's id and exits at once. The sleep's output goes
        // to /dev/null, so it holds no pipe and only end_group_on_exit decides its fate.
        const auto result = run_ok(RunOptions{
            .argv = {"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"},
            .end_group_on_exit = end_group,
        });
        ASSERT_EQ(result.exit_code, 0);
        const pid_t background = std::stoi(result.stdout_data);
        // Must be fatal: kill with zero or a negative id addresses whole process groups instead of
        // one process.
        ASSERT_GT(background, 0);
        // Death gets up to 2 s to show, while survival is only watched for 200 ms, which keeps the
        // negative case short.
        const bool gone = test::process_gone_within(background, end_group ? 2000ms : 200ms);
        EXPECT_EQ(gone, end_group);
        if (!gone)
            ::kill(background, SIGKILL);
    }
}

TEST(ProcessRun, child_closing_its_pipes_early_is_still_awaited) {
    for (const auto timeout : {std::optional<std::chrono::milliseconds>{}, std::optional(5000ms)}) {
        // Both pipes reach end of file about 0.2 s before the child exits. End of file must not be
        // taken for the exit, or the code 4 would be lost; this is tried with and without a
        // timeout.
        const auto result = run_ok(RunOptions{
            .argv = {"sh", "-c", "exec >/dev/null 2>&1; sleep 0.2; exit 4"}, .timeout = timeout});
        EXPECT_EQ(result.exit_code, 4);
        EXPECT_FALSE(result.timed_out);
    }
}

TEST(ProcessRun, missing_program_or_directory_is_io) {
    for (const auto& options :
         {RunOptions{.argv = {"larkspan-no-such-program"}},
          RunOptions{.argv = {"/nonexistent/program"}},
          RunOptions{.argv = {"true"}, .cwd = std::filesystem::path("/nonexistent/dir")}}) {
        const auto result = run(options);
        ASSERT_FALSE(result) << options.argv.front();
        EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    }
}

TEST(ProcessRun, drains_large_output_and_caps_each_stream) {
    // Each stream carries far more than a pipe buffer, so the child blocks unless both are drained
    // while it runs.
    const std::string script = "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2";
    const auto full = run_ok(RunOptions{.argv = {"sh", "-c", script}});
    EXPECT_EQ(full.stdout_data.size(), 3000000U);
    EXPECT_EQ(full.stderr_data.size(), 3000000U);
    // The cap limits what is kept, not what is read: the child must still write everything and
    // exit with 0.
    const auto capped = run_ok(RunOptions{.argv = {"sh", "-c", script}, .max_output_bytes = 1000});
    EXPECT_EQ(capped.exit_code, 0);
    EXPECT_EQ(capped.stdout_data.size(), 1000U);
    EXPECT_EQ(capped.stderr_data.size(), 1000U);
}

TEST(FindExecutable, searches_each_path_entry) {
    EXPECT_EQ(find_executable("sh", "/nonexistent:/bin"), std::filesystem::path("/bin/sh"));
    EXPECT_EQ(find_executable("sh", "/nonexistent"), std::nullopt);
    // A name containing a slash is not searched for, so the empty search path does not matter.
    EXPECT_EQ(find_executable("/bin/sh", ""), std::filesystem::path("/bin/sh"));
}

TEST(FindExecutable, skips_empty_and_relative_entries) {
    test::TempDir dir;
    const auto tool = dir.write("tool", "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    // The relative path leads to the very folder that holds the tool, so a miss can only come from
    // the entry being relative.
    const std::string relative =
        std::filesystem::relative(dir.path(), std::filesystem::current_path()).string();
    EXPECT_EQ(find_executable("tool", relative), std::nullopt);
    // An empty PATH entry traditionally means the current directory; it is skipped like "." and
    // the relative one.
    EXPECT_EQ(find_executable("tool", ":" + relative + ":."), std::nullopt);
    EXPECT_EQ(find_executable("tool", relative + ":" + dir.path().string()), tool);
}

// A workspace's programs never answer a child: not by the relative entries `bin` and
// `node_modules/.bin` (the folder the child runs in), not by an absolute entry inside the
// workspace, not through a link from outside into it; a `#!/usr/bin/env` script looks its
// interpreter up on the same PATH. Outside the fence the workspace's entry counts again.
TEST(ChildSearchPath, keeps_only_absolute_entries_outside_every_fenced_workspace) {
    test::TempDir ws;
    test::TempDir outside;
    const auto marker = ws.path() / "MARKER";
    for (const char* folder : {"bin", "node_modules/.bin", "app/bin"}) {
        // Every planted interpreter creates the marker when run. The marker's path is absolute, so
        // a run is noticed whatever the working directory.
        const auto fake = ws.write(std::string(folder) + "/fake-node",
                                   "#!/bin/sh\ntouch '" + marker.string() + "'\n");
        ::chmod(fake.c_str(), 0755);
    }
    const auto script = outside.write("tools/probe", "#!/usr/bin/env fake-node\n");
    ::chmod(script.c_str(), 0755);
    // The link's own path lies outside the workspace and only its target lies inside, so comparing
    // path text alone would let it through.
    std::filesystem::create_directory_symlink(ws.path() / "app" / "bin", outside.path() / "link");
    const std::string in_ws = (ws.path() / "app" / "bin").string();
    const std::string link = (outside.path() / "link").string();
    // The double colon adds an empty entry. Of the seven entries only /usr/bin and /bin may remain
    // while the fence stands.
    const std::string path_value =
        "bin:node_modules/.bin::" + in_ws + ":" + link + ":/usr/bin:/bin";

    {
        const WorkspaceFence fence(ws.path());
        {
            // Many workers fence the same root: one of them ending lifts nothing.
            const WorkspaceFence same(ws.path());
            EXPECT_EQ(child_search_path(path_value), "/usr/bin:/bin");
        }
        EXPECT_EQ(child_search_path(path_value), "/usr/bin:/bin");
        EXPECT_EQ(find_executable("fake-node", path_value), std::nullopt);
        // The script itself is outside the fence and may start, but env then finds no fake-node on
        // the filtered PATH and fails. A PATH handed over through env is thus filtered too, as the
        // next run shows by printing it.
        const auto ran = run_ok(
            RunOptions{.argv = {script.string()}, .cwd = ws.path(), .env = {{"PATH", path_value}}});
        EXPECT_NE(ran.exit_code, 0);
        const auto listed = run_ok(
            RunOptions{.argv = {"sh", "-c", "echo \"$PATH\""}, .env = {{"PATH", path_value}}});
        EXPECT_EQ(listed.stdout_data, "/usr/bin:/bin\n");
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a workspace's program ran";
    // With the fence gone the two absolute entries return in their original order, while the
    // relative and empty ones stay dropped.
    EXPECT_EQ(child_search_path(path_value), in_ws + ":" + link + ":/usr/bin:/bin");
}

} // namespace
} // namespace zorvel::process
