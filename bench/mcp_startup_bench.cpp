// A fresh process answering `initialize` and `tools/list`: larkspan-mcp beside the
// reference MCP filesystem server on Node.js (npm @modelcontextprotocol/server-filesystem,
// installed by scripts/setup.d/bench-mcp-peer.sh). Timed from the start of the process to
// the tools/list reply; the child's CPU time is printed too. Goal: at least 50x faster.
#include "compare.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_input =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
    "\n";

struct Run {
    double to_reply = 0; // seconds from fork to the tools/list reply
    double cpu = 0;      // the child's user + system time
    bool ok = false;
};

// Starts `argv`, writes the requests, reads until two reply lines came back, then closes
// its input and reaps it.
Run run_once(const std::vector<std::string>& argv) {
    Run run;
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return run;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    [[maybe_unused]] const auto written = ::write(in[1], k_input.data(), k_input.size());
    std::string got;
    int lines = 0;
    char buffer[65536];
    while (lines < 2) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n' ? 1 : 0;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    run.to_reply = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = lines >= 2 && got.find(R"("tools":[)") != std::string::npos;
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
              + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

Run best_of(int rounds, const std::vector<std::string>& argv) {
    Run best{.to_reply = 1e30, .cpu = 1e30, .ok = true};
    for (int i = 0; i < rounds; ++i) {
        const Run r = run_once(argv);
        if (!r.ok)
            return r;
        best.to_reply = std::min(best.to_reply, r.to_reply);
        best.cpu = std::min(best.cpu, r.cpu);
    }
    return best;
}

} // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path peer_script = fs::path(LARKSPAN_BENCH_SOURCE_DIR) / "mcp-peer" / "node_modules"
                                 / "@modelcontextprotocol" / "server-filesystem" / "dist"
                                 / "index.js";
    const std::string root = fs::temp_directory_path().string();
    const Run ours = best_of(50, {LARKSPAN_MCP_BINARY, "--root", root, "--read-only"});
    if (!ours.ok) {
        std::fprintf(stderr, "larkspan-mcp did not answer\n");
        return 1;
    }
    std::vector<std::string> peer_argv{"node", peer_script.string(), root};
    std::string peer_name = "node server-filesystem: start to tools/list reply";
    if (!fs::exists(peer_script)) {
        // Without the npm package the floor of any Node.js server is a bare start.
        std::printf("note: %s is missing (run scripts/setup.d/bench-mcp-peer.sh); "
                    "comparing with a bare `node -e` start instead\n",
                    peer_script.c_str());
        peer_argv = {
            "node",
            "-e",
            "process.stdin.once('data',()=>{process.stdout.write('{}\\n{\"tools\":[]}\\n')})"};
        peer_name = "bare node -e start to two reply lines";
    }
    const Run peer = best_of(10, peer_argv);
    if (!peer.ok) {
        std::fprintf(stderr, "the node peer did not answer\n");
        return 1;
    }
    larkspan::bench::report("larkspan-mcp: start to tools/list reply",
                            ours.to_reply,
                            peer_name,
                            peer.to_reply,
                            "speed-up >= 50x");
    std::printf("child CPU time: larkspan-mcp %.2f ms, node peer %.2f ms (%.1fx)\n",
                ours.cpu * 1e3,
                peer.cpu * 1e3,
                peer.cpu / ours.cpu);
    return 0;
}
