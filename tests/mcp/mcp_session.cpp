#include "mcp_session.hpp"

#include <zorvel/support/budget.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan::mcp::test {
namespace {

using zorvel::json::Json;
using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int decode_status(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::filesystem::path mcp_binary() {
#ifdef LARKSPAN_MCP_BINARY
    return LARKSPAN_MCP_BINARY;
#else
    return "larkspan-mcp";
#endif
}

McpSession::McpSession(const std::filesystem::path& root, std::vector<std::string> flags)
    : McpSession([&] {
        SessionOptions options;
        options.args = {"--root", root.string()};
        options.args.insert(options.args.end(), flags.begin(), flags.end());
        return options;
    }()) {}

McpSession::McpSession(SessionOptions options) {
    // Writes to a child that ended must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argv_text = options.wrapper;
    argv_text.push_back(mcp_binary().string());
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    const std::string binary = argv_text.front();
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(126);
        for (auto& entry : options.env)
            ::putenv(entry.data());
        if (options.user
            && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0
                || ::setuid(*options.user) != 0))
            ::_exit(125);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return;
    }
    pid_ = pid;
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    stderr_fd_ = err_pipe[0];
}

McpSession::~McpSession() {
    if (pid_ > 0 && !exit_status_) {
        close_fd(stdin_fd_);
        if (finish(std::chrono::seconds(5)) < 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

bool McpSession::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stdin_fd_ < 0)
            return false;
        ssize_t written = ::write(stdin_fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool McpSession::send_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    return send_raw(text);
}

// Reads stdout and stderr until the deadline, until stdout ends, or (when `until_line`)
// until stdout holds a whole line; true when a whole line is buffered.
bool McpSession::pump(Clock::time_point deadline, bool until_line) {
    while (!stdout_closed_) {
        if (until_line && stdout_buffer_.find('\n') != std::string::npos)
            return true;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
        int ready = ::poll(fds, stderr_fd_ >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return false;
        char buffer[65536];
        if (stderr_fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            ssize_t got = ::read(stderr_fd_, buffer, sizeof buffer);
            if (got > 0)
                stderr_.append(buffer, static_cast<std::size_t>(got));
            else
                close_fd(stderr_fd_);
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
            if (got > 0)
                stdout_buffer_.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                stdout_closed_ = true;
        }
    }
    return stdout_buffer_.find('\n') != std::string::npos;
}

std::optional<std::string> McpSession::read_line(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return std::nullopt;
    pump(Clock::now() + timeout, true);
    auto newline = stdout_buffer_.find('\n');
    if (newline == std::string::npos)
        return std::nullopt;
    std::string line = stdout_buffer_.substr(0, newline);
    stdout_buffer_.erase(0, newline + 1);
    return line;
}

std::optional<Json> McpSession::request(std::string_view method, Json params) {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = next_id_++;
    message["method"] = std::string(method);
    if (!params.is_null())
        message["params"] = std::move(params);
    if (!send_line(zorvel::json::dump_compact(message)))
        return std::nullopt;
    // The server answers within its request budget however busy the machine is: a reply is
    // waited for that long and a little more, never for less.
    auto line = read_line(zorvel::budget::k_request_budget + std::chrono::seconds(20));
    if (!line)
        return std::nullopt;
    auto reply = zorvel::json::parse(*line);
    if (!reply)
        return std::nullopt;
    return std::move(*reply);
}

std::optional<Json> McpSession::call_tool(std::string_view name, Json arguments) {
    Json params = Json::object();
    params["name"] = std::string(name);
    params["arguments"] = std::move(arguments);
    auto reply = request("tools/call", std::move(params));
    if (!reply || !reply->is_object() || !reply->contains("result"))
        return std::nullopt;
    return (*reply)["result"];
}

int McpSession::finish(std::chrono::milliseconds timeout) {
    if (exit_status_)
        return *exit_status_;
    if (pid_ <= 0)
        return -1;
    close_fd(stdin_fd_);
    const auto deadline = Clock::now() + timeout;
    pump(deadline, false);
    // Whatever stayed in the buffer is output the test did not read yet.
    remaining_text_ = stdout_buffer_;
    std::size_t start = 0;
    for (auto newline = stdout_buffer_.find('\n'); newline != std::string::npos;
         newline = stdout_buffer_.find('\n', start)) {
        remaining_.push_back(stdout_buffer_.substr(start, newline - start));
        start = newline + 1;
    }
    if (start < stdout_buffer_.size())
        remaining_.push_back(stdout_buffer_.substr(start));
    stdout_buffer_.clear();
    while (stderr_fd_ >= 0) {
        char buffer[4096];
        ssize_t got = ::read(stderr_fd_, buffer, sizeof buffer);
        if (got > 0)
            stderr_.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            close_fd(stderr_fd_);
    }
    while (Clock::now() < deadline) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_status_ = decode_status(status);
            return *exit_status_;
        }
        ::usleep(2000);
    }
    return -1;
}

RunOutput run_mcp(SessionOptions options, std::string_view input) {
    McpSession session(std::move(options));
    RunOutput output;
    session.send_raw(input);
    output.exit_status = session.finish();
    output.stdout_text = session.remaining_text();
    output.stderr_text = session.stderr_text();
    return output;
}

SandboxOff::SandboxOff() {
    if (const char* value = std::getenv("LARKSPAN_SANDBOX"))
        was_ = value;
    ::setenv("LARKSPAN_SANDBOX", "off", 1);
}

SandboxOff::~SandboxOff() {
    if (was_)
        ::setenv("LARKSPAN_SANDBOX", was_->c_str(), 1);
    else
        ::unsetenv("LARKSPAN_SANDBOX");
}

std::string result_text(const Json& result) {
    if (!result.is_object() || !result.contains("content") || !result["content"].is_array()
        || result["content"].empty() || !result["content"][0].contains("text")
        || !result["content"][0]["text"].is_string())
        return {};
    return result["content"][0]["text"].get<std::string>();
}

std::optional<std::vector<std::string>> fake_clock_env(std::string_view fake) {
    for (const char* library : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                                "/usr/lib/faketime/libfaketime.so.1"}) {
        if (::access(library, R_OK) == 0)
            return std::vector<std::string>{std::string("LD_PRELOAD=") + library,
                                            "FAKETIME=" + std::string(fake),
                                            "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    }
    return std::nullopt;
}

} // namespace larkspan::mcp::test
