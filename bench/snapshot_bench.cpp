// Snapshots of many small files beside `find … -type f | xargs sha256sum` over the same
// tree, timed in turns, with the ratio:
// - cold: no earlier snapshot, every file hashed (goal: at most 1x the pipeline);
// - warm: the last persisted snapshot's stamps reused, as a second `create_snapshot` of an
//   unchanged tree runs (goal: far below the pipeline, at most 0.25x);
// - the rules doctor over the same tree beside `find … | wc -l` (the walk alone).
// LARKSPAN_BENCH_FILES sets the file count (default 38000, the size of a large
// documentation repository).
#include "compare.hpp"

#include <zorvel/rules/rules.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using larkspan::bench::best_seconds_in_turns;
using larkspan::bench::report;

std::size_t env_count(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// Mostly small text files in folders of about 40, a few larger ones, like a docs tree.
std::uint64_t write_tree(const fs::path& root, std::size_t files) {
    std::uint64_t bytes = 0;
    std::string chunk;
    for (std::size_t i = 0; i < 4096; ++i)
        chunk += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    for (std::size_t i = 0; i < files; ++i) {
        const fs::path dir =
            root / ("section" + std::to_string(i % 23)) / ("part" + std::to_string(i / 40 % 60));
        fs::create_directories(dir);
        std::size_t size = 200 + (i * 2654435761U) % 6000;
        if (i % 50 == 0)
            size = 64 * 1024 + (i % 7) * 40 * 1024;
        std::ofstream out(dir / ("page" + std::to_string(i) + ".md"), std::ios::binary);
        for (std::size_t left = size; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        out << i;
        bytes += size + std::to_string(i).size();
    }
    return bytes;
}

bool run_shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

} // namespace

int main() {
    try {
        const std::size_t files = env_count("LARKSPAN_BENCH_FILES", 38000);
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
        constexpr int k_rounds = 5;

        const auto cold = best_seconds_in_turns(
            k_rounds,
            [&] {
                auto r = zorvel::snapshot::create_snapshot(root, {});
                if (!r || r->file_count != files)
                    std::fprintf(stderr,
                                 "snapshot: %s\n",
                                 r ? std::to_string(r->file_count).c_str()
                                   : r.error().message().c_str());
                return r && r->file_count == files;
            },
            [&] { return run_shell(peer); });
        report("create_snapshot cold (" + label + ")",
               cold.first,
               "find -type f | xargs sha256sum",
               cold.second,
               "ratio <= 1");

        {
            auto first = zorvel::snapshot::create_snapshot(root, {});
            auto db = zorvel::state::LocalState::open(root);
            if (!first || !db || !zorvel::snapshot::record_snapshot(*db, *first)) {
                std::fprintf(stderr, "snapshot_bench: could not persist the first snapshot\n");
                return 1;
            }
        }
        const auto warm = best_seconds_in_turns(
            k_rounds,
            [&] {
                auto r = zorvel::snapshot::create_snapshot(root);
                return r && r->file_count == files;
            },
            [&] { return run_shell(peer); });
        report("create_snapshot warm, digests reused (" + label + ")",
               warm.first,
               "find -type f | xargs sha256sum",
               warm.second,
               "ratio <= 0.25");

        auto rules = zorvel::rules::ZorvelRules::load(root);
        if (!rules)
            return 1;
        const auto doctor = best_seconds_in_turns(
            k_rounds,
            [&] { return !rules->doctor().walk_truncated; },
            [&] { return run_shell("find " + quoted + " | wc -l > /dev/null"); });
        report("rules doctor, whole walk (" + label + ")",
               doctor.first,
               "find | wc -l",
               doctor.second,
               "the whole tree walked; ratio reported");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snapshot_bench: %s\n", e.what());
        return 1;
    }
}
