#include "mcp_session.hpp"

#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan::mcp {
namespace {

struct CliCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string stdout_prefix;
    bool stderr_empty;
};

// Test names show the case name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CliCase& c) {
    return out << c.name;
}

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, exits_with_the_documented_status) {
    const auto& c = GetParam();
    test::SessionOptions options;
    options.args = c.args;
    auto out = test::run_mcp(options, "");
    EXPECT_EQ(out.exit_status, c.status) << out.stderr_text;
    // An empty prefix means no output at all.
    if (c.stdout_prefix.empty()) {
        EXPECT_EQ(out.stdout_text, "");
    } else {
        EXPECT_EQ(out.stdout_text.substr(0, c.stdout_prefix.size()), c.stdout_prefix);
    }
    EXPECT_EQ(out.stderr_text.empty(), c.stderr_empty) << out.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(
    Options,
    CommandLine,
    testing::Values(CliCase{"version", {"--version"}, 0, "larkspan-mcp 0.1.7\n", true},
                    CliCase{"help", {"--help"}, 0, "Larkspan MCP stdio server", true},
                    CliCase{"empty_input", {}, 0, "", true},
                    CliCase{"cloud_agent_alone", {"--cloud-agent"}, 0, "", true},
                    CliCase{"conflicting_modes", {"--read-only", "--cloud-agent"}, 2, "", false},
                    CliCase{"unknown_option", {"--bogus"}, 2, "", false},
                    CliCase{"missing_root_value", {"--root"}, 2, "", false},
                    CliCase{"empty_root_value", {"--root", ""}, 2, "", false},
                    CliCase{"root_twice", {"--root", "a", "--root", "b"}, 2, "", false},
                    CliCase{"positional_argument", {"serve"}, 2, "", false}),
    [](const auto& c) { return c.param.name; });

TEST(CommandLine, missing_root_folder_still_serves) {
    zorvel::test::TempDir dir;
    test::McpSession session(dir.path() / "does-not-exist", {});
    auto reply = session.request("ping");
    ASSERT_TRUE(reply);
    EXPECT_EQ(zorvel::json::dump_compact(*reply), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(session.finish(), 0);
}

TEST(CommandLine, root_defaults_to_the_current_directory) {
    zorvel::test::TempWorkspace workspace;
    workspace.write(".zorvel/local/agent-tool-policy.yaml", "schema_version: 1\n");
    test::SessionOptions options;
    options.cwd = workspace.root();
    test::McpSession session(options);
    auto result = session.call_tool("get_tool_policy");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["structuredContent"]["policy_exists"], true);
}

TEST(CommandLine, closed_output_pipe_ends_with_status_1) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    ::close(output[0]); // nobody reads: every reply write fails
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::close(input[1]);
        std::string binary = test::mcp_binary().string();
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n";
    EXPECT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(input[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(CommandLine, unreadable_input_ends_with_status_1_and_one_error_line) {
    zorvel::test::TempDir dir;
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // A directory as standard input: every read fails.
        int input = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        ::close(errors[0]);
        std::string binary = test::mcp_binary().string();
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(errors[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(text.rfind("Error: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

} // namespace
} // namespace larkspan::mcp
