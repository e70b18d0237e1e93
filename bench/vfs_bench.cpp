// Listing and planning over placeholder manifests of 10,000 to 100,000 entries: the
// manifests are read once per call, so the cost per entry should stay flat (linear
// growth). Prints the time of `list`, `hydration_plans_under` and a local dry run at
// each size, and the per-entry ratio of the largest to the smallest size (goal: under 2).
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/local_hydration.hpp>
#include <zorvel/vfs/provider.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Entries spread over 100 directories, each with a digest and a size, as the desktop
// program writes them.
std::string manifest(std::size_t count) {
    std::string text = "schema_version: 1\nworkspace_id: bench\nsnapshot_id: s\nobject_count: "
                       + std::to_string(count) + "\nentries:\n";
    text.reserve(count * 120);
    const std::string digest(64, 'c');
    for (std::size_t i = 0; i < count; ++i)
        text += "  - path: dir" + std::to_string(i % 100) + "/file" + std::to_string(i)
                + ".txt\n    size: " + std::to_string(i) + "\n    sha256: " + digest + "\n";
    return text;
}

template <class F>
double best_of(int rounds, F&& f) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        if (!f())
            return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main() {
    const std::vector<std::size_t> sizes = {10000, 25000, 50000, 100000};
    std::vector<double> per_entry;
    std::printf(
        "%10s %12s %12s %12s %14s\n", "entries", "list_s", "plans_s", "dry_run_s", "us_per_entry");
    for (const auto count : sizes) {
        const zorvel::test::TempWorkspace ws;
        ws.write(".zorvel/cloud-snapshot.yaml", manifest(count));
        const zorvel::vfs::RealDirectoryProvider provider(ws.root());
        const double list = best_of(3, [&] {
            const auto listed = provider.list(".");
            return listed && listed->size() == 101; // 100 directories and .zorvel
        });
        const double plans = best_of(3, [&] {
            const auto found = provider.hydration_plans_under(".");
            return found && found->size() == count;
        });
        const double dry = best_of(3, [&] {
            const auto report =
                zorvel::vfs::hydrate_localfs_tree(ws.root(), ".", {.limit = 1000, .dry_run = true});
            return report && report->candidate_count == count;
        });
        if (list < 0 || plans < 0 || dry < 0) {
            std::fprintf(stderr, "a call failed at %zu entries\n", count);
            return 1;
        }
        const double us = (list + plans + dry) / static_cast<double>(count) * 1e6;
        per_entry.push_back(us);
        std::printf("%10zu %12.3f %12.3f %12.3f %14.2f\n", count, list, plans, dry, us);
    }
    std::printf("per-entry ratio 100k/10k: %.2f (linear growth keeps it near 1)\n",
                per_entry.back() / per_entry.front());
    return 0;
}
