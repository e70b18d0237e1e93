// Every tool of the catalog, called with its committed seed on the workspace that holds one of
// every record (the goldens' own), in each access mode, and every resource read, opens the
// state database at most once:
// this test program
// answers the calls in a child of its own under `strace -f -e trace=openat`, and the opens of
// the database file are counted per call, as often as one read handle or one write handle of a
// call's context opens it, or not at all.
#include <zorvel/request/context.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/golden.hpp>
#include <zorvel/test/record_workspace.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

const fs::path k_seeds = fs::path(LARKSPAN_FUZZ_CORPUS_DIR) / "json_rpc_line_write";

constexpr const char* k_child_variable = "LARKSPAN_TEST_EVERY_TOOL_OPENS";
constexpr std::string_view k_answer_mark = "answer: ";

// The two baselines: one handle of a call's context, opened and let go.
constexpr std::string_view k_one_read = "one read handle";
constexpr std::string_view k_one_write = "one write handle";
// What is done between the calls (the workspace put back as it was made): not counted.
constexpr std::string_view k_between = "between calls";

// Before each step of the child's work it names the step by trying to open a file that is
// never there: strace writes the try in order with the opens, so each open is the step's.
constexpr std::string_view k_step_mark = "/nonexistent-larkspan-step/";

void mark_step(std::string_view step) {
    const std::string path = std::string(k_step_mark) + std::string(step);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

std::string wire_text(const McpServer& server, std::string_view line) {
    const auto wire = server.handle_line_text(line);
    return wire ? wire->head + std::string(wire->body) + wire->tail : std::string();
}

constexpr McpAccessMode k_modes[] = {
    McpAccessMode::full, McpAccessMode::read_only, McpAccessMode::cloud_agent};

// A call's step: its mode and its tool.
std::string step_of(McpAccessMode mode, const std::string& tool) {
    return std::string(access_mode_json(mode)) + "/" + tool;
}

// A resource read's step, by the last part of its address.
std::string resource_step(const std::string& uri) {
    return "resource/" + uri.substr(uri.rfind('/') + 1);
}

// The tool's committed seed as a call (the goldens' call of that tool).
std::optional<std::string> seed_line(const zorvel::test::RecordWorkspace& workspace,
                                     const std::string& tool) {
    const auto text = zorvel::files::read_file(k_seeds / ("tool_" + tool));
    if (!text)
        return std::nullopt;
    auto call = zorvel::json::parse(*text);
    if (!call || !call->is_object())
        return std::nullopt;
    (*call)["id"] = 1;
    return workspace.with_records(call->dump());
}

// The child's side: makes the record workspace, then the baselines, then each tool's call on
// the workspace as it was made.
TEST(StateOpensEveryToolChild, DISABLED_calls_every_tool) {
    if (std::getenv(k_child_variable) == nullptr)
        GTEST_SKIP() << "run by StateOpensEveryTool only";
    mark_step(k_between);
    const zorvel::test::TempDir home;
    const zorvel::test::golden::OwnMachine machine(home.path());
    const zorvel::test::RecordWorkspace workspace([](const fs::path& root) {
        auto server = std::make_shared<McpServer>(root, McpAccessMode::full);
        return zorvel::test::LineServer(
            [server](std::string_view line) { return wire_text(*server, line); });
    });
    for (const auto baseline : {k_one_read, k_one_write}) {
        mark_step(k_between);
        workspace.restore();
        mark_step(baseline);
        zorvel::request::Context context(zorvel::request::Origin{
            .root = workspace.root(), .voice = zorvel::state::Voice::person});
        (void)(baseline == k_one_read ? context.state_for_read() : context.state_for_write());
    }
    std::string unseeded;
    for (const auto mode : k_modes) {
        for (const auto& name : catalog::tool_names()) {
            mark_step(k_between);
            workspace.restore();
            const auto line = seed_line(workspace, name);
            if (!line) {
                unseeded += name + " ";
                continue;
            }
            const McpServer server(workspace.root(), mode);
            mark_step(step_of(mode, name));
            (void)wire_text(server, *line);
        }
    }
    for (const auto& resource : catalog::resources()) {
        const std::string uri = resource["uri"].get<std::string>();
        mark_step(k_between);
        workspace.restore();
        const McpServer server(workspace.root(), McpAccessMode::full);
        const Json read{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "resources/read"},
                        {"params", {{"uri", uri}}}};
        mark_step(resource_step(uri));
        (void)wire_text(server, read.dump());
    }
    mark_step("end");
    EXPECT_EQ(unseeded, "") << "tools without a committed seed";
    std::cout << k_answer_mark << "ok\n";
}

std::optional<fs::path> strace_program() {
    const char* path = std::getenv("PATH");
    return zorvel::process::find_executable("strace", path != nullptr ? path : "");
}

// Why this machine cannot count opens: no strace, or one that may not trace here.
std::optional<std::string> strace_missing(const std::optional<fs::path>& strace) {
    if (!strace)
        return "strace is not installed (scripts/packages/base.list lists it)";
    auto probe = zorvel::process::run(
        {.argv = {
             strace->string(), "-f", "-qq", "-e", "trace=openat", "-o", "/dev/null", "/bin/true"}});
    if (!probe || probe->exit_code != 0)
        return "strace cannot trace here: "
               + (probe ? probe->stderr_data : probe.error().message());
    return std::nullopt;
}

TEST(StateOpensEveryTool, no_tool_opens_the_database_twice) {
    const auto strace = strace_program();
    if (auto why = strace_missing(strace))
        GTEST_SKIP() << *why;
    const zorvel::test::TempDir logs;
    const fs::path log = logs.path() / "openat.log";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    auto ran = zorvel::process::run(
        {.argv = {strace->string(),
                  "-f",
                  "-qq",
                  "-e",
                  "trace=openat",
                  "-o",
                  log.string(),
                  self.string(),
                  "--gtest_filter=StateOpensEveryToolChild.DISABLED_calls_every_tool",
                  "--gtest_also_run_disabled_tests"},
         // The child runs its one test whichever shard this one is.
         .env = {{k_child_variable, "1"},
                 {"GTEST_SHARD_INDEX", std::nullopt},
                 {"GTEST_TOTAL_SHARDS", std::nullopt},
                 {"GTEST_SHARD_STATUS_FILE", std::nullopt}},
         .pass_env = {"*"},
         .timeout = std::chrono::minutes(10)});
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_EQ(ran->exit_code, 0) << ran->stdout_data << ran->stderr_data;
    std::string answer;
    std::istringstream printed(ran->stdout_data);
    for (std::string line; std::getline(printed, line);)
        if (line.starts_with(k_answer_mark))
            answer = line.substr(k_answer_mark.size());
    ASSERT_EQ(answer, "ok") << ran->stdout_data;
    // The database file itself, not its `-wal`, `-shm` or `-journal` beside it.
    const std::string db = "/.zorvel/state/larkspan.sqlite\"";
    std::map<std::string, int> opens;
    std::string step;
    std::ifstream in(log);
    ASSERT_TRUE(in) << log;
    for (std::string line; std::getline(in, line);) {
        if (const auto at = line.find(k_step_mark); at != std::string::npos) {
            const auto name = line.substr(at + k_step_mark.size());
            step = name.substr(0, name.find('"'));
            opens.try_emplace(step, 0);
        } else if (!step.empty() && line.find("openat(") != std::string::npos
                   && line.find(db) != std::string::npos) {
            ++opens[step];
        }
    }
    ASSERT_TRUE(opens.contains("end")) << "the child did not get through the catalog";
    const int read = opens[std::string(k_one_read)];
    const int write = opens[std::string(k_one_write)];
    ASSERT_GE(read, 1) << "strace saw no open of the database";
    std::string twice;
    for (const auto mode : k_modes)
        for (const auto& name : catalog::tool_names()) {
            const auto call = step_of(mode, name);
            const int n = opens[call];
            if (n != 0 && n != read && n != write)
                twice += call + " (" + std::to_string(n) + ") ";
        }
    for (const auto& resource : catalog::resources()) {
        const auto read_step = resource_step(resource["uri"].get<std::string>());
        const int n = opens[read_step];
        if (n != 0 && n != read && n != write)
            twice += read_step + " (" + std::to_string(n) + ") ";
    }
    EXPECT_EQ(twice, "") << "one read handle opens " << read << " times, one write handle "
                         << write;
}

} // namespace
} // namespace larkspan::mcp
