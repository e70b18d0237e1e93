// Drives the real larkspan-mcp binary over pipes: one JSON-RPC line out, one line back.
// Shared by every MCP test and by the benchmarks; it has no gtest dependency.
#pragma once

#include <zorvel/support/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace larkspan::mcp::test {

// The binary under test (compile definition LARKSPAN_MCP_BINARY unless given).
[[nodiscard]] std::filesystem::path mcp_binary();

struct SessionOptions {
    std::vector<std::string> args; // e.g. {"--root", dir, "--read-only"}
    std::filesystem::path cwd;     // empty: the test's own directory
    std::vector<std::string> env;  // "NAME=value" added to the inherited environment
    std::optional<uid_t> user{};   // run as this user (and its own group), from root
    // A program the binary runs under (its absolute path first, then its arguments), such as
    // a tracer; empty: the binary itself.
    std::vector<std::string> wrapper{};
};

class McpSession {
public:
    explicit McpSession(SessionOptions options = {});
    // Convenience: `--root root` plus extra flags.
    McpSession(const std::filesystem::path& root, std::vector<std::string> flags);
    ~McpSession();
    McpSession(const McpSession&) = delete;
    McpSession& operator=(const McpSession&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Writes `line` and "\n"; false once the pipe is closed.
    bool send_line(std::string_view line);
    // Writes bytes exactly as given.
    bool send_raw(std::string_view bytes);

    // The next reply line without its "\n"; nothing on timeout or end of output.
    [[nodiscard]] std::optional<std::string>
    read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Sends {"jsonrpc":"2.0","id":<next>,"method":...,"params":...} (params omitted when
    // null) and returns the parsed reply; nothing when no valid line came back.
    [[nodiscard]] std::optional<zorvel::json::Json> request(std::string_view method,
                                                            zorvel::json::Json params = nullptr);

    // tools/call of `name`; returns the reply's "result" (the tool result object).
    [[nodiscard]] std::optional<zorvel::json::Json>
    call_tool(std::string_view name, zorvel::json::Json arguments = zorvel::json::Json::object());

    // Closes stdin, reads what is left of stdout and waits. Returns the exit status, or
    // 128 + signal number when the process was killed by a signal.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Output lines that arrived after the last read_line (filled by finish()).
    [[nodiscard]] const std::vector<std::string>& remaining_lines() const { return remaining_; }

    // The same output as raw bytes, exactly as written.
    [[nodiscard]] const std::string& remaining_text() const { return remaining_text_; }

    [[nodiscard]] const std::string& stderr_text() const { return stderr_; }

private:
    bool pump(std::chrono::steady_clock::time_point deadline, bool until_line);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool stdout_closed_ = false;
    std::string stdout_buffer_;
    std::string stderr_;
    std::vector<std::string> remaining_;
    std::string remaining_text_;
    std::int64_t next_id_ = 1;
    std::optional<int> exit_status_;
};

struct RunOutput {
    int exit_status = -1;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs the binary once with all of `input` on stdin, then end of input.
[[nodiscard]] RunOutput run_mcp(SessionOptions options, std::string_view input);

// The environment that runs a child on a clock moved by `fake` (libfaketime's `FAKETIME`
// forms: "+2h", "-6m", "@2100-01-01 00:00:00"); absent when libfaketime is not installed.
// Only the wall clock moves: timeouts and deadlines keep the real monotonic clock.
[[nodiscard]] std::optional<std::vector<std::string>> fake_clock_env(std::string_view fake);

// The servers started while it lives run their children without the sandbox
// (LARKSPAN_SANDBOX=off): for tests that watch a child through files it writes outside
// its repository or through the pids it notes, which the sandbox keeps to itself.
class SandboxOff {
public:
    SandboxOff();
    ~SandboxOff();
    SandboxOff(const SandboxOff&) = delete;
    SandboxOff& operator=(const SandboxOff&) = delete;

private:
    std::optional<std::string> was_;
};

// The text of a tool result's first content item ("" when the shape is wrong).
[[nodiscard]] std::string result_text(const zorvel::json::Json& result);

} // namespace larkspan::mcp::test
