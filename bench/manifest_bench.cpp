// `stat_path` and `list_path` over a 100,000-entry placeholder manifest beside
// `git ls-files -- <path>` on a 100,000-file repository, in one run, with the peak memory
// the manifest's index costs (goal: ours at most the peer's time; at most 64 MB).
// "cold" is a call that reads and indexes the manifest (a fresh process, or the first
// call after the manifest changed); "warm" one that finds its index ready.
#include "compare.hpp"

#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/provider.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using larkspan::bench::best_seconds;
using larkspan::bench::report;

constexpr std::size_t k_entries = 100000;

std::string path_of(std::size_t i) {
    return "src/module" + std::to_string(i % 100) + "/part" + std::to_string(i % 7) + "/file"
           + std::to_string(i) + ".txt";
}

// As the desktop program writes it: a digest and a size for every entry.
std::string manifest_text() {
    std::string text = "schema_version: 1\nworkspace_id: bench\nsnapshot_id: s\nobject_count: "
                       + std::to_string(k_entries) + "\nentries:\n";
    const std::string digest(64, 'c');
    for (std::size_t i = 0; i < k_entries; ++i)
        text += "  - path: " + path_of(i) + "\n    size: " + std::to_string(i * 13)
                + "\n    sha256: " + digest + "\n";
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

bool run_ok(const zorvel::process::RunOptions& options) {
    const auto ran = zorvel::process::run(options);
    return ran && ran->exit_code == 0;
}

} // namespace

int main() {
    try {
        const zorvel::test::TempWorkspace ws;
        const fs::path manifest = ws.root() / ".zorvel" / "cloud-snapshot.yaml";
        const fs::path fresh = ws.root() / ".zorvel" / "fresh.yaml";
        {
            const std::string text = manifest_text();
            ws.write(".zorvel/cloud-snapshot.yaml", text);
            ws.write(".zorvel/fresh.yaml", text);
            std::printf("manifest: %zu entries, %.1f MB\n", k_entries, text.size() / 1e6);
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
        std::string index_info;
        for (std::size_t i = 0; i < k_entries; ++i)
            index_info += "100644 " + oid + "\t" + path_of(i) + "\n";
        if (!run_ok({.argv = {"git", "-C", repo.path().string(), "update-index", "--index-info"},
                     .stdin_data = index_info}))
            throw std::runtime_error("update-index failed");
        std::printf("git index: %.1f MB\n\n", fs::file_size(repo.path() / ".git" / "index") / 1e6);

        const zorvel::vfs::RealDirectoryProvider provider(ws.root());
        const std::string one = path_of(4242);
        const std::string folder = "src/module42/part6";

        // Each cold round sees a manifest that changed (a new inode, as its writers
        // rename one into place), so its index is built again; the writer's copy is not timed.
        const auto renew = [&] {
            fs::copy_file(manifest, fresh, fs::copy_options::overwrite_existing);
            fs::rename(fresh, manifest);
        };

        // Peak memory of one cold call, over what the process held before it.
        renew();
        const long before_kb = status_kb("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const auto stat_once = provider.stat(one);
        const long peak_kb = status_kb("VmHWM:");
        if (!stat_once || !*stat_once)
            throw std::runtime_error("stat found nothing");
        const auto index = zorvel::vfs::placeholder_index(ws.root());
        std::printf("cold stat_path: peak RSS %.1f MB (%.1f MB over the %.1f MB before); "
                    "index holds %.1f MB (goal: <= 64 MB)\n\n",
                    peak_kb / 1024.0,
                    (peak_kb - before_kb) / 1024.0,
                    before_kb / 1024.0,
                    index ? (*index)->held_bytes() / 1048576.0 : -1.0);

        const auto [cold_stat, peer_stat] = larkspan::bench::best_seconds_in_turns(
            5,
            [&] {
                const auto entry = provider.stat(one);
                return entry && *entry && (*entry)->size == 4242 * 13;
            },
            [&] {
                return run_ok({.argv = {"git", "-C", repo.path().string(), "ls-files", "--", one}});
            },
            renew);
        // A manifest changed within the last two seconds is compared by its bytes on each
        // call; later calls trust its identity alone, as they do here.
        const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); };
        settle();
        const double warm_stat = best_seconds(5, [&] {
            const auto entry = provider.stat(one);
            return entry && *entry;
        });
        const auto [cold_list, peer_list] = larkspan::bench::best_seconds_in_turns(
            5,
            [&] {
                const auto listed = provider.list(folder);
                return listed && !listed->empty();
            },
            [&] {
                return run_ok(
                    {.argv = {"git", "-C", repo.path().string(), "ls-files", "--", folder + "/"}});
            },
            renew);
        settle();
        const double warm_list = best_seconds(5, [&] {
            const auto listed = provider.list(folder);
            return listed && !listed->empty();
        });
        report("stat_path of one file, cold (manifest read and indexed)",
               cold_stat,
               "git ls-files -- <file>, 100,000-file index",
               peer_stat,
               "time ratio <= 1.0");
        report("stat_path of one file, warm",
               warm_stat,
               "git ls-files -- <file>",
               peer_stat,
               "time ratio <= 1.0");
        report("list_path of one folder, cold",
               cold_list,
               "git ls-files -- <folder>/",
               peer_list,
               "time ratio <= 1.0");
        report("list_path of one folder, warm",
               warm_list,
               "git ls-files -- <folder>/",
               peer_list,
               "time ratio <= 1.0");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "manifest_bench: %s\n", e.what());
        return 1;
    }
}
