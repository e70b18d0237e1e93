// The sync pipeline over plans of 1k, 5k and 20k operations: a whole plan run into the
// local directory provider, the same operations run one at a time, and the readiness report
// of a plan. The counter `per_op` is the CPU cost of one operation, printed per size, so
// growth beyond linear shows as a rising `per_op`. Workspaces go to TMPDIR (a tmpfs there
// measures the pipeline rather than the disk's fsync).
#include <zorvel/state/local_state.hpp>
#include <zorvel/sync/localfs_runner.hpp>
#include <zorvel/sync/readiness.hpp>
#include <zorvel/test/sync_plans.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using namespace zorvel;

struct PlannedWorkspace {
    test::TempWorkspace ws;
    std::optional<state::LocalState> state;
    std::int64_t plan_id = 0;
};

std::unique_ptr<PlannedWorkspace> planned(int operations) {
    auto out = std::make_unique<PlannedWorkspace>();
    std::vector<test::SeedOperation> ops;
    for (int n = 0; n < operations; ++n)
        ops.push_back(test::upload_file(out->ws.root(),
                                        "src/d" + std::to_string(n % 64) + "/f" + std::to_string(n),
                                        "content of file " + std::to_string(n * 7919)));
    auto opened = state::LocalState::open(out->ws.root());
    if (!opened)
        return nullptr;
    out->state.emplace(std::move(*opened));
    auto seeded = test::seed_sync_plan(*out->state, ops);
    if (!seeded)
        return nullptr;
    out->plan_id = seeded->plan_id;
    return out;
}

void per_operation(benchmark::State& state, int operations) {
    state.counters["per_op"] = benchmark::Counter(static_cast<double>(operations),
                                                  benchmark::Counter::kIsIterationInvariantRate
                                                      | benchmark::Counter::kInvert);
}

void BM_localfs_plan_run(benchmark::State& state) {
    const auto operations = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto workspace = planned(operations);
        if (!workspace) {
            state.SkipWithError("cannot seed the plan");
            return;
        }
        state.ResumeTiming();
        const auto report = sync::run_localfs_sync_plan(
            *workspace->state,
            workspace->ws.root(),
            workspace->plan_id,
            sync::LocalfsPlanRunOptions{.worker = "bench", .bucket = "bench", .part_size = 0});
        if (!report || !*report
            || (*report)->uploads.size() != static_cast<std::size_t>(operations)) {
            state.SkipWithError("the plan run failed");
            return;
        }
        state.PauseTiming();
        workspace.reset(); // removing the tree is not part of the run
        state.ResumeTiming();
    }
    per_operation(state, operations);
}

BENCHMARK(BM_localfs_plan_run)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same plans run one operation at a time, each report dropped at once: the pipeline's
// own cost without the plan report that grows with the plan.
void BM_localfs_operation_runs(benchmark::State& state) {
    const auto operations = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto workspace = planned(operations);
        if (!workspace) {
            state.SkipWithError("cannot seed the plan");
            return;
        }
        state.ResumeTiming();
        for (std::int64_t id = 1; id <= operations; ++id) {
            const auto report = sync::run_localfs_sync_operation(
                *workspace->state,
                workspace->ws.root(),
                id,
                sync::LocalfsOperationRunOptions{.worker = "bench",
                                                 .bucket = "bench",
                                                 .object_key = "k/" + std::to_string(id),
                                                 .upload_id = "u-" + std::to_string(id),
                                                 .part_size = 0});
            if (!report) {
                state.SkipWithError("an operation run failed");
                return;
            }
        }
        state.PauseTiming();
        workspace.reset();
        state.ResumeTiming();
    }
    per_operation(state, operations);
}

BENCHMARK(BM_localfs_operation_runs)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_sync_readiness(benchmark::State& state) {
    const auto operations = static_cast<int>(state.range(0));
    auto workspace = planned(operations);
    if (!workspace) {
        state.SkipWithError("cannot seed the plan");
        return;
    }
    for (auto _ : state) {
        auto report = sync::sync_readiness(*workspace->state, workspace->plan_id);
        if (!report || !*report) {
            state.SkipWithError("readiness failed");
            return;
        }
        benchmark::DoNotOptimize(report);
    }
    per_operation(state, operations);
}

BENCHMARK(BM_sync_readiness)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
