// A fresh process answering `initialize` and `tools/list`, as an agent's client starts one for
// every session: larkspan-mcp beside an empty C program (`int main(void){return 0;}`, built
// with the benchmarks), in turns, so a load that drifts weighs on both alike. Each is timed
// from fork to its answer (the empty one: to its exit); the minor page faults of each child
// come from wait4. Goal: at most 2x the empty program on an idle machine. Then, beside the
// reference MCP filesystem server on Node.js (npm @modelcontextprotocol/server-filesystem,
// installed by scripts/setup.d/bench-mcp-peer.sh): goal at least 50x faster.
// Usage: mcp_startup_bench [--rounds N] [--load N] [--server PATH]
//   --load keeps N threads busy meanwhile; --server times another build of larkspan-mcp.
#include "compare.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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
    double seconds = 0; // from fork to the tools/list reply (or to the exit)
    double cpu = 0;     // the child's user + system time
    long faults = 0;    // the child's minor page faults
    bool ok = false;
};

// Starts `argv`; a server gets the requests and is timed until two reply lines came back,
// anything else until it exits. Either way it is reaped for its usage.
Run run_once(const std::vector<std::string>& argv, bool server) {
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
    int status = 0;
    rusage usage{};
    if (server) {
        [[maybe_unused]] const auto written = ::write(in[1], k_input.data(), k_input.size());
        std::string got;
        int lines = 0;
        char buffer[65536];
        while (lines < 2) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
            got.append(buffer, static_cast<std::size_t>(n));
        }
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.ok = lines >= 2 && got.find(R"("tools":[)") != std::string::npos;
        ::close(in[1]);
        ::close(out[0]);
        ::wait4(pid, &status, 0, &usage);
    } else {
        ::close(in[1]);
        ::close(out[0]);
        ::wait4(pid, &status, 0, &usage);
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
              + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.faults = usage.ru_minflt;
    return run;
}

struct Summary {
    double median = 0;
    double best = 0;
    double cpu = 0;  // median
    long faults = 0; // median
};

Summary summarise(std::vector<Run> runs) {
    const auto middle = runs.size() / 2;
    Summary s;
    std::sort(
        runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    s.median = runs[middle].seconds;
    s.best = runs.front().seconds;
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.cpu < b.cpu; });
    s.cpu = runs[middle].cpu;
    std::sort(
        runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.faults < b.faults; });
    s.faults = runs[middle].faults;
    return s;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    int rounds = 200;
    int load = 0;
    std::string server = LARKSPAN_MCP_BINARY;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::stoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--load") == 0)
            load = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--server") == 0)
            server = argv[i + 1];
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < load; ++i)
        busy.emplace_back([&] {
            volatile std::uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });
    std::printf("load average before: %s; synthetic load: %d busy threads; %d rounds\n",
                load_average().c_str(),
                load,
                rounds);

    const std::string root = fs::temp_directory_path().string();
    const std::vector<std::string> ours_argv{server, "--root", root, "--read-only"};
    const std::vector<std::string> empty_argv{LARKSPAN_BENCH_EMPTY_PROGRAM};
    std::vector<Run> ours;
    std::vector<Run> empty;
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(run_once(ours_argv, true));
        empty.push_back(run_once(empty_argv, false));
        if (!ours.back().ok || !empty.back().ok) {
            std::fprintf(stderr,
                         "%s did not answer\n",
                         ours.back().ok ? "the empty program" : "larkspan-mcp");
            return 1;
        }
    }
    const Summary o = summarise(ours);
    const Summary e = summarise(empty);
    std::printf("%-58s median %7.3f ms, best %7.3f ms, cpu %6.3f ms, %5ld minor faults\n",
                "larkspan-mcp: fork to the tools/list reply",
                o.median * 1e3,
                o.best * 1e3,
                o.cpu * 1e3,
                o.faults);
    std::printf("%-58s median %7.3f ms, best %7.3f ms, cpu %6.3f ms, %5ld minor faults\n",
                "empty C program: fork to its exit",
                e.median * 1e3,
                e.best * 1e3,
                e.cpu * 1e3,
                e.faults);
    std::printf(
        "  ratio ours/empty: median %.2fx, best %.2fx, faults %.2fx (goal: at most 2x on an "
        "idle machine)\n",
        o.median / e.median,
        o.best / e.best,
        static_cast<double>(o.faults) / static_cast<double>(e.faults));
    std::printf("load average after: %s\n\n", load_average().c_str());
    std::fflush(stdout);

    const fs::path peer_script = fs::path(LARKSPAN_BENCH_SOURCE_DIR) / "mcp-peer" / "node_modules"
                                 / "@modelcontextprotocol" / "server-filesystem" / "dist"
                                 / "index.js";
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
    std::vector<Run> peer;
    for (int i = 0; i < std::min(rounds, 10); ++i) {
        peer.push_back(run_once(peer_argv, true));
        if (!peer.back().ok) {
            std::printf("note: the node peer did not answer; no comparison with it\n");
            peer.clear();
            break;
        }
    }
    if (!peer.empty()) {
        const Summary p = summarise(peer);
        larkspan::bench::report("larkspan-mcp: start to tools/list reply (best)",
                                o.best,
                                peer_name + " (best)",
                                p.best,
                                "speed-up >= 50x");
    }
    stop = true;
    for (auto& t : busy)
        t.join();
    return 0;
}
