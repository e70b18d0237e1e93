// Setup detection and verification costs: the workspace overview against the bare file
// tests it makes, verification against spawning the same tools directly, and a cache hit
// against a full verification run.
#include <zorvel/setup/overview.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/setup/version_cache.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using zorvel::test::TempDir;

// Every fake is a shell script that prints fixed text whatever its arguments, so a `--version`
// call gets the same answer as a bare one. The mode is set on the path `dir.write` returned, and
// without the execute bit the script could not be spawned.
void write_tool(const TempDir& dir, const std::string& relative, const std::string& body) {
    const fs::path path = dir.write(relative, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// 200 projects of four kinds, and a 30-entry search path whose last entry holds the tools.
struct OverviewFixture {
    TempDir workspace;
    TempDir path_root;
    std::vector<std::string> projects;
    // Order matters here, since a lookup walks the entries from first to last. The paths point
    // into `path_root`, so they are of use only as long as this fixture lives.
    std::vector<fs::path> path_entries;

    OverviewFixture() {
        for (int i = 0; i < 200; ++i) {
            const std::string name = "p" + std::to_string(i);
            projects.push_back(name);
            // The remainder picks the kind, giving 50 projects of each: p0 is a pnpm project, p1
            // Python with uv, p2 Rust, and p3 falls to the default with compose and Docker files.
            switch (i % 4) {
            case 0:
                workspace.write(name + "/package.json",
                                R"({"name": "x", "packageManager": "pnpm@9.1.0"})");
                workspace.write(name + "/pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
                workspace.write(name + "/.nvmrc", "20.11.1\n");
                break;
            case 1:
                workspace.write(name + "/pyproject.toml",
                                "[project]\nrequires-python = \">=3.10\"\n");
                workspace.write(name + "/uv.lock", "version = 1\n");
                break;
            case 2:
                workspace.write(name + "/Cargo.lock", "version = 3\n");
                workspace.write(name + "/rust-toolchain.toml",
                                "[toolchain]\nchannel = \"1.78.0\"\n");
                break;
            default:
                workspace.write(name + "/compose.yml", "services: {}\n");
                workspace.write(name + "/Dockerfile", "x");
                workspace.write(name + "/.tool-versions", "nodejs 20.11.1\n");
                break;
            }
        }
        // The 29 empty folders really exist, so a lookup has to miss in each of them before it
        // gets to the tools. With `bin` that makes 30 tests for a program such as node.
        for (int i = 0; i < 29; ++i)
            path_entries.push_back(path_root.path() / ("empty" + std::to_string(i)));
        for (const auto& entry : path_entries)
            fs::create_directories(entry);
        // Added after the loop that creates folders, so `bin` comes into being through the tool
        // writes below. Pushing it earlier would shorten the searches and change what is measured.
        path_entries.push_back(path_root.path() / "bin");
        for (const char* tool :
             {"node", "pnpm", "corepack", "python", "uv", "cargo", "rustc", "docker", "mise"})
            write_tool(path_root, std::string("bin/") + tool, "echo 1.0.0\n");
    }
};

// Built on the first call and then shared, so detection and the plain file tests run over the same
// tree. Callers fetch it before their timed loop, which keeps the building out of the figures, and
// they must leave its files as they are.
OverviewFixture& overview_fixture() {
    static OverviewFixture fixture;
    return fixture;
}

void BM_WorkspaceSetupOverview(benchmark::State& state) {
    auto& fixture = overview_fixture();
    for (auto _ : state) {
        // The search path is handed over from the fixture, and `DoNotOptimize` keeps the unused
        // result from letting the compiler drop the work.
        auto overview = zorvel::setup::workspace_setup_overview_with_paths(
            fixture.workspace.path(), fixture.projects, fixture.path_entries);
        benchmark::DoNotOptimize(overview);
    }
}

BENCHMARK(BM_WorkspaceSetupOverview)->Unit(benchmark::kMillisecond);

// 40 JavaScript projects, each with a package-lock.json of about a megabyte, as real ones
// run: every lockfile is checked whole.
struct LockfileFixture {
    TempDir workspace;
    std::vector<std::string> projects;
    // Full paths of the lockfiles, kept so the cold benchmark can touch them without putting the
    // names together again.
    std::vector<fs::path> locks;

    LockfileFixture() {
        std::string lock = "{\n  \"lockfileVersion\": 3,\n  \"packages\": {\n";
        // An entry takes a little under 300 bytes, so 6,000 of them make about 1.7 MB of text, and
        // the 40 copies together close to 70 MB.
        for (int i = 0; i < 6000; ++i)
            lock += "    \"node_modules/package-" + std::to_string(i)
                    + "\": {\n      \"version\": \"1.0." + std::to_string(i)
                    + "\",\n      \"resolved\": \"https://registry.npmjs.org/package-"
                    + std::to_string(i)
                    + "/-/package-1.0.0.tgz\",\n      \"integrity\": "
                      "\"sha512-0qXcZYKZp3/6N2jKYVxZv0aNCsxTSVCiK72DTiTYZAu7sjg73W0/aynWjMbiGd87E"
                      "QL4WyA8reiJVh92AVla9g==\",\n      \"dev\": true\n    },\n";
        // Each entry from the loop ends in a comma, so this last one without a comma is what keeps
        // the JSON well formed.
        lock += "    \"\": {}\n  }\n}\n";
        for (int i = 0; i < 40; ++i) {
            const std::string name = "js" + std::to_string(i);
            projects.push_back(name);
            workspace.write(name + "/package.json",
                            R"({"name": "x", "packageManager": "npm@10.9.0"})");
            // The text is built once and written 40 times: contents are the same everywhere, while
            // each project has a file of its own with its own times.
            locks.push_back(workspace.write(name + "/package-lock.json", lock));
            workspace.write(name + "/.nvmrc", "22\n");
        }
    }
};

LockfileFixture& lockfile_fixture() {
    static LockfileFixture fixture;
    return fixture;
}

// Every lockfile new to this process (touched before each round), so each is read whole.
void BM_OverviewWithLargeLockfilesCold(benchmark::State& state) {
    auto& fixture = lockfile_fixture();
    for (auto _ : state) {
        // Touching 40 files is preparation, so the clock stands still until the overview starts.
        state.PauseTiming();
        // Null times set both the access and the modification time to now. Contents and size stay
        // the same, so the changed times alone have to make the file count as new.
        for (const auto& lock : fixture.locks)
            ::utimensat(AT_FDCWD, lock.c_str(), nullptr, 0);
        state.ResumeTiming();
        // With an empty search path there are no folders to look through for programs, which
        // leaves the time to the project files.
        auto overview = zorvel::setup::workspace_setup_overview_with_paths(
            fixture.workspace.path(), fixture.projects, {});
        benchmark::DoNotOptimize(overview);
    }
}

BENCHMARK(BM_OverviewWithLargeLockfilesCold)->Unit(benchmark::kMillisecond);

// The same lockfiles again, unchanged: what a second readiness call in one process costs.
void BM_OverviewWithLargeLockfilesAgain(benchmark::State& state) {
    // Shares its fixture with the cold benchmark, which is registered first and so normally runs
    // first in the same process. If a filter selects this one alone, its very first round meets
    // lockfiles the process has not read yet.
    auto& fixture = lockfile_fixture();
    for (auto _ : state) {
        auto overview = zorvel::setup::workspace_setup_overview_with_paths(
            fixture.workspace.path(), fixture.projects, {});
        benchmark::DoNotOptimize(overview);
    }
}

BENCHMARK(BM_OverviewWithLargeLockfilesAgain)->Unit(benchmark::kMillisecond);

// The same file tests as detection, without building any record: every fixed name is
// stat'ed, the three manifests are read, and each needed program is looked up.
void BM_PlainFileTests(benchmark::State& state) {
    auto& fixture = overview_fixture();
    // With 200 projects these 27 names cost 5,400 existence tests a round, most of them misses, as
    // a project here holds two or three files.
    static constexpr std::array<const char*, 27> names = {"pnpm-lock.yaml",
                                                          "bun.lock",
                                                          "bun.lockb",
                                                          "yarn.lock",
                                                          "package-lock.json",
                                                          "Cargo.lock",
                                                          "uv.lock",
                                                          "poetry.lock",
                                                          "go.mod",
                                                          "deno.lock",
                                                          ".mise.toml",
                                                          ".tool-versions",
                                                          "flake.nix",
                                                          "shell.nix",
                                                          "rust-toolchain",
                                                          "rust-toolchain.toml",
                                                          ".node-version",
                                                          ".python-version",
                                                          ".nvmrc",
                                                          "devcontainer.json",
                                                          ".devcontainer/devcontainer.json",
                                                          "docker-compose.yml",
                                                          "docker-compose.yaml",
                                                          "compose.yml",
                                                          "compose.yaml",
                                                          "Dockerfile",
                                                          "package.json"};
    static constexpr std::array<const char*, 3> manifests = {
        "package.json", "pnpm-workspace.yaml", "pyproject.toml"};
    // Both programs are looked up for all projects, whatever their kind. They sit in the last of
    // 30 entries, so a round makes 200 x 2 x 30 = 12,000 tests.
    static constexpr std::array<const char*, 2> programs = {"node", "python"};
    for (auto _ : state) {
        // Counting gives the loops a result that must be computed. When the reads succeed, the
        // four kinds add 6, 4, 4 and 5, so a round ends at 50 x 19 = 950; p0 gets 3 names, 1
        // manifest and 2 programs.
        std::size_t found = 0;
        for (const auto& project : fixture.projects) {
            const fs::path dir = fixture.workspace.path() / project;
            // Passing an error code makes the file tests report a failure as false instead of
            // throwing.
            std::error_code ec;
            for (const char* name : names)
                found += fs::exists(dir / name, ec) ? 1 : 0;
            for (const char* name : manifests) {
                // The bound is 65,536 bytes. The condition below tests the read first and then the
                // value inside it, so the inner value is not touched after a failed read.
                auto text = zorvel::files::read_regular_file_bounded(dir / name, 64 * 1024);
                found += text && *text ? 1 : 0;
            }
            for (const char* program : programs) {
                for (const auto& entry : fixture.path_entries) {
                    if (fs::is_regular_file(entry / program, ec)) {
                        ++found;
                        // The first match wins, as in a shell's search path, and later entries are
                        // not tested.
                        break;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_PlainFileTests)->Unit(benchmark::kMillisecond);

// One project declaring eight exact versions, each answered by its own fake tool.
struct VerifyFixture {
    TempDir project;
    TempDir bin;
    // Holds the state database of the two cached benchmarks, apart from the project being
    // verified.
    TempDir workspace;
    std::vector<fs::path> path_entries;
    std::vector<std::string> tools = {
        "node", "python", "rustc", "go", "deno", "bun", "uv", "poetry"};

    // The first three files declare one version each and `.tool-versions` five more, which makes
    // the eight checks the benchmark expects. The fakes all answer 1.0.0, so the declared versions
    // are not matched; the benchmarks look at the number of checks, not their outcome.
    VerifyFixture() {
        project.write(".nvmrc", "20.11.1\n");
        project.write(".python-version", "3.12.1\n");
        project.write("rust-toolchain", "1.78.0\n");
        project.write(".tool-versions",
                      "golang 1.22.1\ndeno 1.40.0\nbun 1.1.0\nuv 0.4.0\npoetry 1.8.0\n");
        for (const auto& tool : tools)
            write_tool(bin, tool, "echo " + tool + " 1.0.0\n");
        // Kept out of `tools`, so the direct spawning baseline does not run it.
        write_tool(bin, "mise", "echo 2024.1.0\n");
        path_entries.push_back(bin.path());
    }
};

VerifyFixture& verify_fixture() {
    static VerifyFixture fixture;
    return fixture;
}

void BM_VerifyEightRequirements(benchmark::State& state) {
    auto& fixture = verify_fixture();
    for (auto _ : state) {
        auto report = zorvel::setup::verify_setup_versions_with_paths(fixture.project.path(),
                                                                      fixture.path_entries);
        // Guards the comparison with the eight direct spawns: a changed fixture or detection that
        // yields another number of checks would time different work.
        if (report.checks.size() != 8)
            state.SkipWithError("expected eight checks");
        benchmark::DoNotOptimize(report);
    }
}

BENCHMARK(BM_VerifyEightRequirements)->Unit(benchmark::kMillisecond);

// The baseline runs the scripts one after another by full path, so it includes no search, with the
// project as working folder and two seconds allowed for each.
void BM_SpawnEightFakesDirectly(benchmark::State& state) {
    auto& fixture = verify_fixture();
    for (auto _ : state) {
        for (const auto& tool : fixture.tools) {
            zorvel::process::RunOptions options;
            options.argv = {(fixture.bin.path() / tool).string(), "--version"};
            options.cwd = fixture.project.path();
            options.timeout = std::chrono::milliseconds(2000);
            auto result = zorvel::process::run(options);
            benchmark::DoNotOptimize(result);
        }
    }
}

BENCHMARK(BM_SpawnEightFakesDirectly)->Unit(benchmark::kMillisecond);

void BM_VerifyCacheHit(benchmark::State& state) {
    auto& fixture = verify_fixture();
    auto local = zorvel::state::LocalState::open(fixture.workspace.path());
    if (!local) {
        state.SkipWithError("state database did not open");
        // `SkipWithError` records the failure but does not leave the function; without this return
        // the code below would dereference a state that did not open.
        return;
    }
    // This call, like opening the database, stays outside the timed loop and stores the report
    // that the rounds then find under the same key "p" and maximum age.
    auto first = zorvel::setup::verify_setup_versions_cached(
        *local, "p", fixture.project.path(), fixture.path_entries, 3600);
    benchmark::DoNotOptimize(first);
    for (auto _ : state) {
        auto report = zorvel::setup::verify_setup_versions_cached(
            *local, "p", fixture.project.path(), fixture.path_entries, 3600);
        // A miss would silently time a full verification, so a failed call or a fresh run is
        // reported as an error.
        if (!report || !report->cache_hit)
            state.SkipWithError("expected a cache hit");
        benchmark::DoNotOptimize(report);
    }
}

BENCHMARK(BM_VerifyCacheHit)->Unit(benchmark::kMillisecond);

void BM_VerifyFullRunAndStore(benchmark::State& state) {
    // Uses the same workspace and key "p" as the cache hit benchmark, so a row may already be
    // stored when this starts.
    auto& fixture = verify_fixture();
    auto local = zorvel::state::LocalState::open(fixture.workspace.path());
    if (!local) {
        state.SkipWithError("state database did not open");
        return;
    }
    for (auto _ : state) {
        // A maximum age below zero makes every stored row stale, so each round probes.
        auto report = zorvel::setup::verify_setup_versions_cached(
            *local, "p", fixture.project.path(), fixture.path_entries, -1);
        if (!report || report->cache_hit)
            state.SkipWithError("expected a full run");
        benchmark::DoNotOptimize(report);
    }
}

BENCHMARK(BM_VerifyFullRunAndStore)->Unit(benchmark::kMillisecond);

} // namespace

// Fixtures are built on first use, so a run filtered to the verification benchmarks never writes
// the large lockfiles.
BENCHMARK_MAIN();
