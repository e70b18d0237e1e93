// `stat_path` and `list_path` over placeholder manifests of 100,000 and 1,000,000 entries
// beside `git ls-files -- <path>` on a git index of the same paths, in one run, ours and
// git in turns, with the peak memory a cold call and a rebuild cost (goal: ours at most the
// peer's time; at most 64 MB cold, at most twice the side file's size for a rebuild).
// "cold" is the first call of a new process: the index comes from the side file an
// earlier process kept, for a manifest written well before (and, apart, for one written
// moments before, whose bytes are compared); "server" the same as an agent's client meets
// it: a new larkspan-mcp answering `initialize` and one `tools/call`, beside a new git, each
// timed from start to exit; "rebuild" the first call after the manifest changed (read from
// the YAML; the side file is written again beside the answer, timed apart); "warm" a call
// that finds its index ready. The load average is printed beside the figures.
// `--rows N` picks one size (default both), `--load N` keeps N threads busy meanwhile.
#include "compare.hpp"
#include "load.hpp"

#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/provider.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using larkspan::bench::best_seconds;
using larkspan::bench::best_seconds_in_turns;
using larkspan::bench::report;

std::string path_of(std::size_t i) {
    return "src/module" + std::to_string(i % 100) + "/part" + std::to_string(i % 7) + "/file"
           + std::to_string(i) + ".txt";
}

// As the desktop program writes it: a digest and a size for every entry. A million
// entries with digests would pass the 64 MiB read cap, so that row lists sizes only.
std::string manifest_text(std::size_t rows) {
    std::string text = "schema_version: 1\nworkspace_id: bench\nsnapshot_id: s\nobject_count: "
                       + std::to_string(rows) + "\nentries:\n";
    const std::string digest = rows > 200000 ? "" : "\n    sha256: " + std::string(64, 'c');
    for (std::size_t i = 0; i < rows; ++i)
        text += "  - path: " + path_of(i) + "\n    size: " + std::to_string(i * 13) + digest + "\n";
    text += "file_contents_materialized: false\nsecret_values_materialized: false\n";
    return text;
}

// Kilobytes of the named line of /proc/self/status.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field))
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Peak memory of `work` over what the process held before it, in MB.
double peak_mb_of(const std::function<bool()>& work) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before_kb = status_kb("VmRSS:");
    if (!work())
        throw std::runtime_error("measured call failed");
    return (status_kb("VmHWM:") - before_kb) / 1024.0;
}

bool run_ok(const zorvel::process::RunOptions& options) {
    const auto ran = zorvel::process::run(options);
    return ran && ran->exit_code == 0;
}

// A new server process asked one tool call on `root`, as a client starting a session does.
bool server_call(const fs::path& root, const std::string& tool, const std::string& path) {
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
        R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")"
        + tool + R"(","arguments":{"path":")" + path + "\"}}}\n";
    const auto ran = zorvel::process::run({.argv = {LARKSPAN_MCP_BINARY, "--root", root.string()},
                                           .pass_env = {"HOME", "XDG_STATE_HOME"},
                                           .stdin_data = input});
    return ran && ran->exit_code == 0
           && ran->stdout_data.find(R"("isError":false)") != std::string::npos;
}

void bench_rows(std::size_t rows) {
    const int rounds = rows > 200000 ? 3 : 5;
    const zorvel::test::TempWorkspace ws;
    const fs::path manifest = ws.root() / ".zorvel" / "cloud-snapshot.yaml";
    const fs::path fresh = ws.root() / ".zorvel" / "fresh.yaml";
    {
        const std::string text = manifest_text(rows);
        ws.write(".zorvel/cloud-snapshot.yaml", text);
        ws.write(".zorvel/fresh.yaml", text);
        std::printf("== %zu entries: manifest %.1f MB\n", rows, text.size() / 1e6);
    }

    // The peer: the same paths in a git index (one blob for all, so the repository is
    // made in seconds; `ls-files` reads only the index).
    const zorvel::test::TempDir home;
    const zorvel::test::TempDir repo;
    zorvel::test::run_git(repo.path(), home.path(), {"init", "-q", "-b", "main"});
    const auto blob = zorvel::process::run(
        {.argv = {"git", "-C", repo.path().string(), "hash-object", "-w", "--stdin"},
         .stdin_data = std::string("x\n")});
    if (!blob || blob->exit_code != 0)
        throw std::runtime_error("hash-object failed");
    const std::string oid = blob->stdout_data.substr(0, blob->stdout_data.find('\n'));
    {
        std::string index_info;
        for (std::size_t i = 0; i < rows; ++i)
            index_info += "100644 " + oid + "\t" + path_of(i) + "\n";
        if (!run_ok({.argv = {"git", "-C", repo.path().string(), "update-index", "--index-info"},
                     .stdin_data = std::move(index_info),
                     .timeout = std::chrono::seconds(600)}))
            throw std::runtime_error("update-index failed");
    }
    std::printf("git index: %.1f MB\n", fs::file_size(repo.path() / ".git" / "index") / 1e6);

    const zorvel::vfs::RealDirectoryProvider provider(ws.root());
    const std::size_t pick = rows / 2 + 42;
    const std::string one = path_of(pick);
    const std::string folder = "src/module42/part6";
    const auto stat_ok = [&] {
        const auto entry = provider.stat(one);
        return entry && *entry && (*entry)->size == pick * 13;
    };
    const auto list_ok = [&] {
        const auto listed = provider.list(folder);
        return listed && !listed->empty();
    };
    const auto git_one = [&] {
        return run_ok({.argv = {"git", "-C", repo.path().string(), "ls-files", "--", one}});
    };
    const auto git_folder = [&] {
        return run_ok(
            {.argv = {"git", "-C", repo.path().string(), "ls-files", "--", folder + "/"}});
    };
    // A changed manifest gets a new inode, as its writers rename one into place; the
    // writer's copy is not timed.
    const auto renew = [&] {
        fs::copy_file(manifest, fresh, fs::copy_options::overwrite_existing);
        fs::rename(fresh, manifest);
        zorvel::vfs::forget_placeholder_indexes();
    };
    const auto new_process = [] { zorvel::vfs::forget_placeholder_indexes(); };
    // The side file is written beside the answer; this waits until it is in place too.
    const auto stat_and_side_file = [&] {
        const bool ok = stat_ok();
        zorvel::vfs::wait_for_placeholder_index_file();
        return ok;
    };

    renew();
    const double rebuild_mb = peak_mb_of(stat_and_side_file);
    new_process();
    const double cold_mb = peak_mb_of(stat_ok);
    const auto index = zorvel::vfs::placeholder_index(ws.root());
    const double side_file_mb =
        static_cast<double>(fs::file_size(ws.root() / ".zorvel" / "state" / "placeholder-index.bin"))
        / 1048576.0;
    std::printf("peak RSS over the process before: cold stat_path %.1f MB, rebuild %.1f MB "
                "(goal: <= 2 x side file %.1f MB); index addresses %.1f MB (goal: <= 64 MB)\n\n",
                cold_mb,
                rebuild_mb,
                side_file_mb,
                index ? (*index)->held_bytes() / 1048576.0 : -1.0);

    const std::string rows_text = std::to_string(rows);
    // A manifest changed within two seconds of a read is compared by its bytes; one written
    // earlier, as an agent usually meets it, by its identity alone.
    const auto [racy_stat, racy_peer] =
        best_seconds_in_turns(rounds, stat_ok, git_one, new_process);
    renew();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    static_cast<void>(stat_and_side_file());
    const auto [cold_stat, peer_stat] =
        best_seconds_in_turns(rounds, stat_ok, git_one, new_process);
    const auto [cold_list, peer_list] =
        best_seconds_in_turns(rounds, list_ok, git_folder, new_process);
    const auto [server_stat, server_peer_stat] = best_seconds_in_turns(
        3 * rounds, [&] { return server_call(ws.root(), "stat_path", one); }, git_one);
    const auto [server_list, server_peer_list] = best_seconds_in_turns(
        3 * rounds, [&] { return server_call(ws.root(), "list_path", folder); }, git_folder);
    static_cast<void>(stat_ok());
    const double warm_stat = best_seconds(rounds, stat_ok);
    const double warm_list = best_seconds(rounds, list_ok);
    const auto [rebuild_stat, peer_rebuild] = best_seconds_in_turns(2, stat_ok, git_one, renew);
    const auto [rebuild_written, peer_written] =
        best_seconds_in_turns(2, stat_and_side_file, git_one, renew);

    report("stat_path of one file, cold (index from its side file)",
           cold_stat,
           "git ls-files -- <file>, " + rows_text + "-file index",
           peer_stat,
           "time ratio <= 0.5");
    report("list_path of one folder, cold",
           cold_list,
           "git ls-files -- <folder>/",
           peer_list,
           "time ratio <= 0.5");
    report("stat_path, cold, manifest written moments before",
           racy_stat,
           "git ls-files -- <file>",
           racy_peer,
           "time ratio <= 1.0");
    report("larkspan-mcp: initialize + stat_path, new process",
           server_stat,
           "git ls-files -- <file>",
           server_peer_stat,
           "time ratio <= 0.5");
    report("larkspan-mcp: initialize + list_path, new process",
           server_list,
           "git ls-files -- <folder>/",
           server_peer_list,
           "time ratio <= 0.5");
    std::printf("%s after the rows\n\n", larkspan::bench::load_average().c_str());
    report("stat_path of one file, warm",
           warm_stat,
           "git ls-files -- <file>",
           peer_stat,
           "time ratio <= 1.0");
    report("list_path of one folder, warm",
           warm_list,
           "git ls-files -- <folder>/",
           peer_list,
           "time ratio <= 1.0");
    report("stat_path after the manifest changed (YAML read, answered)",
           rebuild_stat,
           "git ls-files -- <file>",
           peer_rebuild,
           "time ratio <= 1.0");
    report("stat_path after the manifest changed, side file written too",
           rebuild_written,
           "git ls-files -- <file>",
           peer_written,
           "time ratio <= 1.0");
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::size_t> sizes;
        int load = 0;
        for (int i = 1; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--rows") == 0)
                sizes.push_back(std::stoul(argv[i + 1]));
            else if (std::strcmp(argv[i], "--load") == 0)
                load = std::stoi(argv[i + 1]);
        }
        if (sizes.empty())
            sizes = {100000, 1000000};
        std::atomic<bool> stop{false};
        std::vector<std::thread> busy;
        for (int i = 0; i < load; ++i)
            busy.emplace_back([&] {
                volatile std::uint64_t x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
        std::printf("synthetic load: %d busy threads; %s\n",
                    load,
                    larkspan::bench::load_average().c_str());
        for (const auto rows : sizes)
            bench_rows(rows);
        stop = true;
        for (auto& t : busy)
            t.join();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "manifest_bench: %s\n", e.what());
        return 1;
    }
}
