/*
 * Runs the server binary as a real process and checks what a caller sees from outside: exit
 * status, standard output and standard error. Simple cases go through `run_mcp` or `McpSession`.
 * Those that need a broken pipe, an unreadable input or a terminal fork and exec the binary
 * themselves, because the descriptors must be arranged before it starts. These follow one order:
 * make the pipes, fork, close the parent's copies of the child's ends, collect the output, then
 * wait for the child. The last test looks at the running server through /proc.
 */
#include "mcp_session.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan::mcp {
namespace {

// One command line and what must come of it. A case with `stderr_empty` false needs some text on
// standard error, but the wording is left open.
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
    // The input is empty, so a command line that is accepted and starts serving meets end of input
    // at once and must leave with status 0. That is how `{}` and `--root=.` can be tested without
    // a client.
    auto out = test::run_mcp(options, "");
    EXPECT_EQ(out.exit_status, c.status) << out.stderr_text;
    // An empty prefix means no output at all.
    if (c.stdout_prefix.empty()) {
        EXPECT_EQ(out.stdout_text, "");
    } else {
        // `substr` from position 0 cannot throw, even on empty output, so output shorter than the
        // prefix fails as a plain mismatch that shows both texts.
        EXPECT_EQ(out.stdout_text.substr(0, c.stdout_prefix.size()), c.stdout_prefix);
    }
    // Both sides are booleans, so this fails in either direction: an unexpected message where
    // there should be none, or silence where an error should be explained.
    EXPECT_EQ(out.stderr_text.empty(), c.stderr_empty) << out.stderr_text;
}

// The status 2 rows are refused command lines. The pair `--root=.` and `--read-only=yes` shows
// that joining by an equals sign is for options that take a value, not for flags. GoogleTest
// builds test names from the case names, so these must be unique and hold only letters, digits and
// underscores.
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
                    CliCase{"positional_argument", {"serve"}, 2, "", false},
                    CliCase{"root_joined_by_equals", {"--root=."}, 0, "", true},
                    CliCase{"root_value_is_an_option", {"--root", "--read-only"}, 2, "", false},
                    CliCase{"flag_given_a_value", {"--read-only=yes"}, 2, "", false}),
    [](const auto& c) { return c.param.name; });

TEST(CommandLine, help_gives_every_option_one_line) {
    test::SessionOptions options;
    options.args = {"--help"};
    const auto out = test::run_mcp(options, "");
    ASSERT_EQ(out.exit_status, 0) << out.stderr_text;
    std::vector<std::string> lines;
    std::istringstream text(out.stdout_text);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    for (const std::string option :
         {"--root", "--read-only", "--cloud-agent", "--list-tools", "--help", "--version"}) {
        // The option as a word of its own, on a line that goes on to say what it does.
        const auto mentions = std::count_if(lines.begin(), lines.end(), [&](std::string line) {
            // The line is taken by value, so turning commas into spaces leaves `lines` as it was.
            // A line that starts `-h, --help` then splits into `-h` and `--help`, and the option
            // matches as a whole word.
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream words(line);
            std::vector<std::string> split{std::istream_iterator<std::string>(words), {}};
            // Three words are the option and at least two more, so an option followed only by a
            // value name does not count as described.
            return std::find(split.begin(), split.end(), option) != split.end()
                   && split.size() >= 3;
        });
        // Exactly one: 0 means the option is undocumented or has no description, 2 that another
        // described line mentions it as well.
        EXPECT_EQ(mentions, 1) << option << " in:\n" << out.stdout_text;
    }
}

// What the program writes before it serves ends quietly when the reader has gone: the reader
// has what it wanted, so no error line and a status of 0.
class OutputToAClosedPipe : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(OutputToAClosedPipe, ends_with_status_0_without_a_word) {
    int output[2], errors[2];
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(errors), 0);
    ::close(output[0]);
    const std::string binary = test::mcp_binary().string();
    // `execv` wants pointers to non-const characters but does not write through them. They point
    // into `binary` and the test parameter, which both outlive the call. The array is built before
    // the fork, so the child has only descriptors to arrange before it execs.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& arg : GetParam())
        argv.push_back(const_cast<char*>(arg.c_str()));
    // `execv` finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        ::close(errors[0]);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(errors[1]);
    // Standard error is drained before the wait: a child with more to say than the pipe holds
    // would block, and waiting first would then never end. The loop stops when the last write end
    // closes, which is why the parent gives up its own copy above.
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Writing to a pipe without a reader raises SIGPIPE, whose default action kills the process. A
    // death by signal is therefore told apart from an ordinary exit here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << text;
    // This also catches a failed exec, which the child reports as 127.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, "");
}

INSTANTIATE_TEST_SUITE_P(BeforeServing,
                         OutputToAClosedPipe,
                         testing::Values(std::vector<std::string>{"--list-tools"},
                                         std::vector<std::string>{"--list-tools", "--read-only"},
                                         std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"--version"}));

// The reader leaves in the middle of the listing, after its first line.
TEST(CommandLine, list_tools_into_head_prints_the_first_line_and_nothing_else) {
    zorvel::test::TempDir dir;
    const auto errors = dir.path() / "errors";
    const auto server_status = dir.path() / "status";
    // The pipeline's status is head's: the server's own is kept aside.
    const std::string command = "{ '" + test::mcp_binary().string() + "' --list-tools 2>'"
                                + errors.string() + "'; echo $? >'" + server_status.string()
                                + "'; } | head -n 1";
    // `popen` hands the command to the shell, and the stream carries what `head` prints.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The listing is a JSON array printed over several lines, so its first line is the opening
    // bracket alone.
    EXPECT_EQ(text, "[\n");
    // The fallback text keeps a file that could not be read from passing as an empty one.
    EXPECT_EQ(zorvel::files::read_file(errors).value_or("<unreadable>"), "");
    EXPECT_EQ(zorvel::files::read_file(server_status).value_or("<unreadable>"), "0\n");
}

TEST(CommandLine, root_defaults_to_the_current_directory) {
    zorvel::test::TempWorkspace workspace;
    // The policy lies only under the workspace and no `--root` is given, so `policy_exists` can be
    // true only if the server took its working directory as the root.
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
    // The read end was closed before the fork, so the child inherits no copy of it that would keep
    // the pipe alive.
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
    // The request carries an id, so it calls for a reply, and that reply meets the closed pipe.
    // Closing the input afterwards lets the server end even if it goes on reading.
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
    // `rfind` with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("Error: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// Reads what `fd` gives until it closes or `timeout_ms` passes.
std::string read_until_closed(int fd, int timeout_ms) {
    std::string text;
    char buffer[512];
    for (;;) {
        // The timeout starts afresh for each wait, so it limits the silence between two pieces and
        // not the whole read. A closed writer also wakes `poll`, and the read then returns 0.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) <= 0)
            break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Started from a terminal, the server says on standard error what it serves, that it waits
// for a client and how to stop it; standard output stays for JSON-RPC alone, and Ctrl-D ends
// it. (Piped input gets no such line: the `empty_input` case above.)
TEST(CommandLine, a_terminal_on_standard_input_is_told_what_the_server_waits_for) {
    zorvel::test::TempDir dir;
    const std::string binary = test::mcp_binary().string();
    const std::string root = dir.path().string();
    int errors[2];
    int output[2];
    ASSERT_EQ(::pipe(errors), 0);
    ASSERT_EQ(::pipe(output), 0);
    int terminal = -1;
    // `forkpty` puts the child's three standard streams on a new terminal. The child then moves
    // output and errors to pipes, which leaves standard input as the only terminal and lets the
    // two outputs be read apart.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(errors[0]);
        ::execl(binary.c_str(), binary.c_str(), "--root", root.c_str(), "--read-only",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(errors[1]);
    ::close(output[1]);
    // The line comes before any input; then end of input, as a person's Ctrl-D gives it.
    pollfd first{errors[0], POLLIN, 0};
    // This waits for the first byte without taking it, so the whole message is still there for
    // `read_until_closed`.
    ASSERT_EQ(::poll(&first, 1, 30000), 1);
    // Byte 4 is Ctrl-D. On an empty line the terminal turns it into a read of 0 bytes, which the
    // server sees as end of input.
    ASSERT_EQ(::write(terminal, "\x04", 1), 1);
    const std::string said = read_until_closed(errors[0], 30000);
    const std::string written = read_until_closed(output[0], 30000);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(terminal);
    ::close(errors[0]);
    ::close(output[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(written, "");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    for (const std::string& part :
         {"serving `" + root + "` in the read-only mode", std::string("MCP client on standard input"),
          std::string("Ctrl-D"), " --root " + root})
        EXPECT_NE(said.find(part), std::string::npos) << part << " not in: " << said;
}

// `initialize` and `tools/list` are answered with no shared object but the C library's loaded
// (libcrypto, SQLite, yaml-cpp and libstdc++ are linked in or opened on first use) and no
// process started (the children's watcher waits for the first call that may need it).
TEST(Startup, answers_the_catalog_with_only_the_c_library_loaded_and_no_child) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build loads its runtime";
#endif
    zorvel::test::TempDir dir;
    test::McpSession session(dir.path(), {});
    ASSERT_TRUE(session.request("initialize", {{"protocolVersion", "2025-06-18"}}))
        << session.stderr_text();
    ASSERT_TRUE(session.request("tools/list"));
    const std::string proc = "/proc/" + std::to_string(session.pid());
    // The maps are read while the server is still running, after both replies, so libraries loaded
    // to answer them are included.
    std::ifstream maps(proc + "/maps");
    std::set<std::string> unexpected;
    for (std::string line; std::getline(maps, line);) {
        // Mappings without a slash, such as the heap and the stack, have no file behind them.
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string name = std::filesystem::path(line.substr(slash)).filename();
        // This passes over the server binary and other mapped files that are not shared objects.
        if (name.find(".so") == std::string::npos)
            continue;
        const bool allowed = name.starts_with("ld-linux") || name.starts_with("libc.so.")
                             || name.starts_with("libm.so.");
        if (!allowed)
            unexpected.insert(name);
    }
    EXPECT_TRUE(unexpected.empty()) << "loaded at start: " << testing::PrintToString(unexpected);
    // The kernel lists children by thread. The main thread has the same id as the process, hence
    // the pid twice in the path.
    std::ifstream children(proc + "/task/" + std::to_string(session.pid()) + "/children");
    std::string pids;
    std::getline(children, pids);
    EXPECT_EQ(pids, "") << "a child process before any call";
    EXPECT_EQ(session.finish(), 0);
}

} // namespace
} // namespace larkspan::mcp
