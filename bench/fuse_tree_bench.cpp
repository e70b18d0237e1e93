// The FUSE3 virtual tree of a placeholder manifest of up to 100,000 entries: reading the
// manifest's plans and building the inode tree should grow linearly (run
// build/bench/fuse_tree_bench; the reported complexity is fitted over 12,500..100,000).
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/linux_fuse3_plan.hpp>
#include <zorvel/vfs/provider.hpp>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

using namespace zorvel;

// One workspace per size, written once: 100 directories of files.
const std::filesystem::path& workspace(std::int64_t entries) {
    static std::map<std::int64_t, std::unique_ptr<test::TempWorkspace>> made;
    auto& slot = made[entries];
    if (!slot) {
        slot = std::make_unique<test::TempWorkspace>();
        std::string yaml = "entries:\n";
        for (std::int64_t i = 0; i < entries; ++i)
            yaml += "  - {path: d" + std::to_string(i % 100) + "/f" + std::to_string(i)
                    + ".bin, size: 10}\n";
        slot->write(".zorvel/cloud-snapshot.yaml", yaml);
    }
    return slot->root();
}

void BM_fuse_virtual_tree(benchmark::State& state) {
    const auto& root = workspace(state.range(0));
    for (auto _ : state) {
        const vfs::RealDirectoryProvider provider(root);
        auto plans = provider.hydration_plans_under(".");
        if (!plans) {
            state.SkipWithError(plans.error().message().c_str());
            return;
        }
        vfs::NativePlaceholderPlan plan{.adapter = vfs::NativeAdapterKind::LinuxFuse3};
        plan.operations.reserve(plans->size());
        for (const auto& p : *plans)
            plan.operations.push_back(
                vfs::NativePlaceholderOperation{.path = p.path,
                                                .action = "serve_virtual_file_placeholder",
                                                .source = p.source,
                                                .provider = p.provider,
                                                .size = p.size});
        auto tree = vfs::LinuxFuse3VirtualTree::from_placeholder_plan(plan);
        if (!tree || tree->file_count() != static_cast<std::uint64_t>(state.range(0))) {
            state.SkipWithError("tree build failed");
            return;
        }
        benchmark::DoNotOptimize(tree->nodes().data());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_fuse_virtual_tree)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
