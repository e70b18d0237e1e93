// Snapshots as an agent meets them: a fresh `larkspan-mcp` process per run answering
// `create_snapshot {limit: 100}` (process start and reply included), beside
// `find … -type f -print0 | xargs -0 sha256sum` over the same tree, timed in turns:
// - cold: no persisted snapshot, every file hashed (goal: at most 1x the pipeline);
// - warm: the last persisted snapshot's stamps reused on an unchanged tree, the new snapshot
//   stored again and, apart, only answered (`persist: false`) (goal: at most 0.3x);
// - the peak resident memory of the server for that 100-entry page (goal: under 100 MB
//   on 500,000 files);
// - the rules doctor over the same tree beside `find … | wc -l` (the walk alone).
// `--trees 38000,500000` lists the file counts of the trees (the default; files of 1-3 KB
// in folders of about 40), `--busy N` keeps N busy loops running meanwhile, as a loaded
// machine has them (LARKSPAN_BENCH_TREES and LARKSPAN_BENCH_BUSY say the same). The last
// lines sum up every ratio beside its goal.
#include "compare.hpp"
#include "load.hpp"

#include <zorvel/rules/rules.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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
using larkspan::bench::best_seconds_in_turns;
using larkspan::bench::report;
using larkspan::bench::BusyLoops;
using larkspan::bench::load_average;

// 1-3 KB text files, 40 to a folder, 23 sections: the shape of a large documentation tree.
std::uint64_t write_tree(const fs::path& root, std::size_t files) {
    std::uint64_t bytes = 0;
    std::string chunk;
    for (std::size_t i = 0; i < 3072; ++i)
        chunk += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    for (std::size_t i = 0; i < files; ++i) {
        const fs::path dir =
            root / ("section" + std::to_string(i % 23)) / ("part" + std::to_string(i / 23 / 40));
        fs::create_directories(dir);
        const std::size_t size = 1024 + (i * 2654435761U) % 2048;
        std::ofstream out(dir / ("page" + std::to_string(i) + ".md"), std::ios::binary);
        out.write(chunk.data(), static_cast<std::streamsize>(size));
        out << i;
        bytes += size + std::to_string(i).size();
    }
    return bytes;
}

// One line of the closing summary.
struct Outcome {
    std::string what;
    double value = 0;
    double goal = 0;
    std::string unit;
};

std::vector<Outcome>& outcomes() {
    static std::vector<Outcome> all;
    return all;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

enum class Persist { yes, no };

// One fresh server: initialize, then `create_snapshot` with a 100-entry page; timed from
// the start of the process to the whole reply.
Run serve_once(const fs::path& root, std::size_t files, Persist persist = Persist::yes) {
    const std::string input =
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)")
        + R"({"protocolVersion":"2025-06-18","capabilities":{},)"
        + R"("clientInfo":{"name":"bench","version":"1"}}})" + "\n"
        + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n"
        + R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"create_snapshot",)"
        + R"("arguments":{"limit":100,"persist":)" + (persist == Persist::yes ? "true" : "false")
        + "}}}\n";
    Run run;
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return run;
    const std::string binary = LARKSPAN_MCP_BINARY;
    const std::string root_text = root.string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(binary.c_str(), binary.c_str(), "--root", root_text.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    [[maybe_unused]] const auto written = ::write(in[1], input.data(), input.size());
    std::string got;
    int lines = 0;
    std::vector<char> buffer(1 << 16);
    while (lines < 2) {
        const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[static_cast<std::size_t>(i)] == '\n' ? 1 : 0;
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.peak_kib = usage.ru_maxrss;
    const std::string count = "\"file_count\":" + std::to_string(files);
    run.ok = lines >= 2 && got.find(count) != std::string::npos
             && got.find("\"isError\":false") != std::string::npos;
    if (!run.ok)
        std::fprintf(stderr, "snapshot_bench: unexpected reply: %.300s\n", got.c_str());
    return run;
}

bool run_shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::vector<std::size_t> tree_sizes(const char* value) {
    std::stringstream list(value != nullptr && *value != '\0' ? value : "38000,500000");
    std::vector<std::size_t> out;
    for (std::string item; std::getline(list, item, ',');)
        if (const auto n = std::strtoull(item.c_str(), nullptr, 10); n > 0)
            out.push_back(n);
    return out;
}

bool bench_tree(std::size_t files, int rounds) {
    zorvel::test::TempWorkspace ws;
    const fs::path root = ws.root();
    const std::uint64_t bytes = write_tree(root, files);
    // Stamps are kept only for files whose times settled before the walk began.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    const std::string quoted = "'" + root.string() + "'";
    const std::string peer = "cd " + quoted
                             + " && find . -path ./.zorvel -prune -o -type f -print0 | xargs "
                               "-0 sha256sum > /dev/null";
    const std::string label =
        std::to_string(files) + " files, " + std::to_string(bytes / (1024 * 1024)) + " MiB";
    const auto forget = [&] {
        std::error_code ec;
        fs::remove_all(root / ".zorvel", ec);
    };
    long cold_peak = 0;
    const auto cold = best_seconds_in_turns(
        rounds,
        [&] {
            const Run run = serve_once(root, files);
            cold_peak = std::max(cold_peak, run.peak_kib);
            return run.ok;
        },
        [&] { return run_shell(peer); },
        forget);
    report("create_snapshot cold, fresh server (" + label + ", " + load_average() + ")",
           cold.first,
           "find -type f | xargs sha256sum",
           cold.second,
           "ratio <= 1");
    outcomes().push_back(
        {std::to_string(files) + " files, cold", cold.first / cold.second, 1.0, "x"});

    forget();
    if (!serve_once(root, files).ok)
        return false;
    long warm_peak = 0;
    const auto warm = best_seconds_in_turns(
        rounds,
        [&] {
            const Run run = serve_once(root, files);
            warm_peak = std::max(warm_peak, run.peak_kib);
            return run.ok;
        },
        [&] { return run_shell(peer); });
    report("create_snapshot warm, digests reused, stored (" + label + ", " + load_average() + ")",
           warm.first,
           "find -type f | xargs sha256sum",
           warm.second,
           "ratio <= 0.3");
    outcomes().push_back(
        {std::to_string(files) + " files, warm, stored again", warm.first / warm.second, 0.3, "x"});
    // The same walk answered without storing it again: what reusing the digests costs.
    const auto walk = best_seconds_in_turns(
        rounds,
        [&] { return serve_once(root, files, Persist::no).ok; },
        [&] { return run_shell(peer); });
    report("create_snapshot warm, persist: false (" + label + ", " + load_average() + ")",
           walk.first,
           "find -type f | xargs sha256sum",
           walk.second,
           "ratio <= 0.3");
    outcomes().push_back({std::to_string(files) + " files, warm, persist: false",
                          walk.first / walk.second,
                          0.3,
                          "x"});
    outcomes().push_back({std::to_string(files) + " files, peak RSS of a 100-entry page",
                          static_cast<double>(std::max(cold_peak, warm_peak)) / 1024.0,
                          100.0,
                          " MB"});
    std::printf("peak resident memory of a 100-entry page (%s): cold %.1f MB, warm %.1f MB "
                "(goal: under 100 MB)\n\n",
                label.c_str(),
                static_cast<double>(cold_peak) / 1024.0,
                static_cast<double>(warm_peak) / 1024.0);
    std::fflush(stdout);

    auto rules = zorvel::rules::ZorvelRules::load(root);
    if (!rules)
        return false;
    const auto doctor = best_seconds_in_turns(
        rounds,
        [&] { return !rules->doctor().walk_truncated; },
        [&] { return run_shell("find " + quoted + " | wc -l > /dev/null"); });
    report("rules doctor, whole walk (" + label + ")",
           doctor.first,
           "find | wc -l",
           doctor.second,
           "the whole tree walked; ratio reported");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const char* trees = std::getenv("LARKSPAN_BENCH_TREES");
        const char* busy = std::getenv("LARKSPAN_BENCH_BUSY");
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if ((arg == "--trees" || arg == "--busy") && i + 1 < argc) {
                (arg == "--trees" ? trees : busy) = argv[++i];
            } else {
                std::fprintf(stderr, "usage: snapshot_bench [--trees N,N...] [--busy N]\n");
                return 2;
            }
        }
        const int busy_count = busy != nullptr ? std::atoi(busy) : 0;
        BusyLoops loops(busy_count);
        if (loops.size() > 0)
            std::printf("with %zu busy loops running\n\n", loops.size());
        const std::string load_before = load_average();
        bool ok = true;
        for (const std::size_t files : tree_sizes(trees))
            ok = bench_tree(files, files > 100000 ? 3 : 5) && ok;
        const std::string load_after = load_average();
        const std::size_t busy_loops = loops.size();
        loops.end();
        std::printf("summary (%zu busy loops; %s at the start, %s at the end):\n",
                    busy_loops,
                    load_before.c_str(),
                    load_after.c_str());
        for (const Outcome& o : outcomes())
            std::printf("  %-48s %8.2f%s  goal %s %.1f%s  %s\n",
                        o.what.c_str(),
                        o.value,
                        o.unit.c_str(),
                        o.unit == "x" ? "<=" : "<",
                        o.goal,
                        o.unit.c_str(),
                        (o.unit == "x" ? o.value <= o.goal : o.value < o.goal) ? "met" : "NOT MET");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snapshot_bench: %s\n", e.what());
        return 1;
    }
}
