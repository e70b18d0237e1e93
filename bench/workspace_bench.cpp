// Repository discovery over 100 repositories among 20,000 directories, against
// `find -prune`; bulk hydration of 20 local repositories, against a plain sequential
// `git clone` loop.
#include <zorvel/git/repo_info.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/bulk_hydration.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

constexpr int k_directories = 20000;
constexpr int k_repositories = 100;
constexpr int k_clones = 20;

// 200 groups of 100 directories; every second group starts with one repository.
const zorvel::test::TempWorkspace& discovery_tree() {
    static const auto tree = [] {
        auto ws = std::make_unique<zorvel::test::TempWorkspace>();
        const zorvel::test::TempDir home;
        int repos = 0;
        for (int g = 0; g < k_directories / 100; ++g) {
            const fs::path group = ws->root() / ("group-" + std::to_string(g));
            for (int d = 0; d < 100; ++d)
                fs::create_directories(group / ("d" + std::to_string(d)) / "src");
            if (g % 2 == 0 && repos < k_repositories) {
                zorvel::test::run_git(group / "d0", home.path(), {"init", "-q", "-b", "main"});
                ++repos;
            }
        }
        fs::create_directories(ws->root() / "node_modules" / "pkg");
        return ws;
    }();
    return *tree;
}

void BM_discover_repositories(benchmark::State& state) {
    const auto& ws = discovery_tree();
    for (auto _ : state) {
        auto repos = zorvel::git::discover_repositories(ws.root());
        benchmark::DoNotOptimize(repos);
        if (!repos || repos->size() != k_repositories)
            state.SkipWithError("unexpected repository count");
    }
}

BENCHMARK(BM_discover_repositories)->Unit(benchmark::kMillisecond);

void BM_find_prune(benchmark::State& state) {
    const auto& ws = discovery_tree();
    for (auto _ : state) {
        auto found = zorvel::process::run({.argv = {"find",
                                                    ws.root().string(),
                                                    "-name",
                                                    "node_modules",
                                                    "-prune",
                                                    "-o",
                                                    "-name",
                                                    ".git",
                                                    "-prune",
                                                    "-print"}});
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_find_prune)->Unit(benchmark::kMillisecond);

struct CloneSource {
    zorvel::test::GitRepo repo{"source"};
    std::string url;

    CloneSource() {
        for (int i = 0; i < 50; ++i)
            repo.write("src/file" + std::to_string(i) + ".txt", std::string(4096, 'x'));
        repo.commit_all("content");
        const auto bare = repo.add_bare_remote();
        url = "file://" + bare.string();
        repo.git({"remote", "set-url", "origin", url});
        repo.push();
    }
};

const CloneSource& clone_source() {
    static const CloneSource source;
    return source;
}

void BM_hydrate_ready_projects(benchmark::State& state) {
    const auto& source = clone_source();
    std::string manifest = "schema_version: 1\nname: bench\nroot: /bench\nprojects:\n";
    for (int i = 0; i < k_clones; ++i)
        manifest += "  - path: p" + std::to_string(i) + "\n    remote: " + source.url + "\n";
    zorvel::workspace::ProjectHydrateReadyOptions options;
    options.confirmed = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto ws = std::make_unique<zorvel::test::TempWorkspace>();
        ws->write(".zorvel/workspace.yaml", manifest);
        state.ResumeTiming();
        auto report = zorvel::workspace::hydrate_ready_projects(ws->root(), options);
        if (!report || report->hydrated_count != k_clones)
            state.SkipWithError("bulk hydration did not clone every project");
        state.PauseTiming();
        ws.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_hydrate_ready_projects)->Unit(benchmark::kMillisecond);

void BM_git_clone_loop(benchmark::State& state) {
    const auto& source = clone_source();
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<zorvel::test::TempDir>();
        state.ResumeTiming();
        for (int i = 0; i < k_clones; ++i) {
            auto cloned = zorvel::process::run(
                {.argv = {"git",
                          "clone",
                          "-q",
                          "--filter=blob:none",
                          "--",
                          source.url,
                          (dir->path() / ("p" + std::to_string(i))).string()}});
            benchmark::DoNotOptimize(cloned);
        }
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_git_clone_loop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
