// Path classification and snapshot throughput, each beside a common tool doing the same
// work: `git check-ignore --no-index --stdin` for rule matching and
// `find | xargs sha256sum` for hashing a tree. The snapshot tree size is
// LARKSPAN_BENCH_SNAPSHOT_MIB (default 1024).
#include <zorvel/rules/rules.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zorvel::rules::RuleContext;
using zorvel::rules::ZorvelRules;

std::vector<std::string> synthetic_paths(std::size_t count) {
    static const char* const dirs[] = {"src",
                                       "lib",
                                       "app",
                                       "docs",
                                       "node_modules",
                                       "build",
                                       "pkg",
                                       "test",
                                       "dist",
                                       "tools",
                                       "vendor",
                                       "assets"};
    static const char* const exts[] = {
        "rs", "ts", "js", "md", "log", "o", "json", "txt", "py", "so", "tmp", "ext7"};
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string p = dirs[i % 12];
        p += "/mod" + std::to_string(i % 97);
        if (i % 3 == 0)
            p += "/name" + std::to_string(i % 211);
        p += "/file" + std::to_string(i) + "." + exts[(i / 7) % 12];
        out.push_back(std::move(p));
    }
    return out;
}

// 200 lines that mean the same as a `.zorvelignore` and as a `.gitignore`.
std::string ignore_lines() {
    std::string out;
    for (int i = 0; i < 200; ++i) {
        switch (i % 4) {
        case 0:
            out += "name" + std::to_string(i) + "/\n";
            break;
        case 1:
            out += "*.ext" + std::to_string(i) + "\n";
            break;
        case 2:
            out += "file" + std::to_string(i * 37) + ".*\n";
            break;
        default:
            out += "mod" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".rs\n";
            break;
        }
    }
    return out;
}

void classify_all(benchmark::State& state,
                  const ZorvelRules& rules,
                  const std::vector<std::string>& paths) {
    const RuleContext context = RuleContext::default_context();
    for (auto _ : state) {
        std::size_t synced = 0;
        for (const std::string& path : paths)
            synced += rules.explain_relative(path, context).matches.empty() ? 1 : 0;
        benchmark::DoNotOptimize(synced);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}

void BM_builtin_tables_10k_paths(benchmark::State& state) {
    zorvel::test::TempDir ws;
    auto rules = ZorvelRules::load(ws.path());
    if (!rules) {
        state.SkipWithError(rules.error().message().c_str());
        return;
    }
    classify_all(state, *rules, synthetic_paths(10000));
}

void BM_ignore_file_200k_paths(benchmark::State& state) {
    zorvel::test::TempDir ws;
    ws.write(".zorvelignore", ignore_lines());
    auto rules = ZorvelRules::load(ws.path());
    if (!rules) {
        state.SkipWithError(rules.error().message().c_str());
        return;
    }
    classify_all(state, *rules, synthetic_paths(200000));
}

void BM_git_check_ignore_200k_paths(benchmark::State& state) {
    zorvel::test::TempDir ws;
    ws.write(".gitignore", ignore_lines());
    auto init = zorvel::process::run({.argv = {"git", "init", "-q", ws.path().string()}});
    if (!init || init->exit_code != 0) {
        state.SkipWithError("git init failed");
        return;
    }
    std::string input;
    for (const std::string& path : synthetic_paths(200000))
        input += path + "\n";
    for (auto _ : state) {
        auto run = zorvel::process::run({.argv = {"git", "check-ignore", "--no-index", "--stdin"},
                                         .cwd = ws.path(),
                                         .stdin_data = input});
        if (!run || !run->exit_code || *run->exit_code > 1) {
            state.SkipWithError("git check-ignore failed");
            return;
        }
        benchmark::DoNotOptimize(run->stdout_data.size());
    }
    state.SetItemsProcessed(state.iterations() * 200000);
}

// One tree shared by the two hashing benchmarks, written on first use.
const fs::path& snapshot_tree() {
    static std::unique_ptr<zorvel::test::TempDir> dir;
    if (!dir) {
        dir = std::make_unique<zorvel::test::TempDir>();
        const char* mib_text = std::getenv("LARKSPAN_BENCH_SNAPSHOT_MIB");
        const long mib = mib_text != nullptr ? std::strtol(mib_text, nullptr, 10) : 1024;
        const std::string block(256 * 1024, 'x');
        for (long i = 0; i < mib * 4; ++i) {
            std::string content = block;
            content.replace(0, 16, std::to_string(i));
            dir->write("d" + std::to_string(i % 64) + "/f" + std::to_string(i) + ".bin", content);
        }
    }
    return dir->path();
}

std::int64_t tree_bytes() {
    std::int64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(snapshot_tree()))
        if (e.is_regular_file())
            total += static_cast<std::int64_t>(e.file_size());
    return total;
}

void BM_create_snapshot_tree(benchmark::State& state) {
    const fs::path& root = snapshot_tree();
    for (auto _ : state) {
        auto report = zorvel::snapshot::create_snapshot(root);
        if (!report) {
            state.SkipWithError(report.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(report->snapshot_id);
    }
    state.SetBytesProcessed(state.iterations() * tree_bytes());
}

void BM_find_xargs_sha256sum_tree(benchmark::State& state) {
    const fs::path& root = snapshot_tree();
    for (auto _ : state) {
        auto listed =
            zorvel::process::run({.argv = {"find", root.string(), "-type", "f", "-print0"},
                                  .max_output_bytes = 1ULL << 30});
        if (!listed || listed->exit_code != 0) {
            state.SkipWithError("find failed");
            return;
        }
        auto hashed = zorvel::process::run({.argv = {"xargs", "-0", "sha256sum"},
                                            .stdin_data = listed->stdout_data,
                                            .max_output_bytes = 1ULL << 30});
        if (!hashed || hashed->exit_code != 0) {
            state.SkipWithError("sha256sum failed");
            return;
        }
        benchmark::DoNotOptimize(hashed->stdout_data.size());
    }
    state.SetBytesProcessed(state.iterations() * tree_bytes());
}

} // namespace

BENCHMARK(BM_builtin_tables_10k_paths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ignore_file_200k_paths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_git_check_ignore_200k_paths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_create_snapshot_tree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_find_xargs_sha256sum_tree)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
