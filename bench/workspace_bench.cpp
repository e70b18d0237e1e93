// Workspace scans beside the plain tools doing the same work, in one run:
// - discovery of 100 repositories among 20,000 directories vs `find -prune` followed by
//   one `git status` per repository, as many at a time as there are CPUs (goal: at most
//   1.2x; `find -prune` alone is shown too);
// - the readiness overview of 50 repositories vs a shell loop of `git status --porcelain`
//   (goal: at most 1.2x), and the same overview with a 100,000-entry placeholder manifest
//   present (goal: unaffected by the manifest's size);
// - bulk hydration of 20 local repositories vs a sequential `git clone` loop
//   (goal: at most 1.05x).
// LARKSPAN_BENCH_ONLY=discovery|readiness|hydration runs one of them.
#include "compare.hpp"
#include "load.hpp"

#include <zorvel/git/repo_info.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/bulk_hydration.hpp>
#include <zorvel/workspace/index.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using larkspan::bench::best_seconds;
using larkspan::bench::median_seconds_in_turns;
using larkspan::bench::report;

constexpr int k_directories = 20000;
constexpr int k_repositories = 100;
constexpr int k_ready_repositories = 50;
constexpr int k_clones = 20;

bool selected(const char* name) {
    const char* only = std::getenv("LARKSPAN_BENCH_ONLY");
    return only == nullptr || std::string(only) == name;
}

// What the server holds for the length of each request: its children's sandbox record.
struct Request {
    zorvel::process::SandboxRecord record;
    zorvel::process::SandboxRecord::Scope in{record};
};

// The overview as the server's tool asks it: the state read once, the request's record.
zorvel::Result<zorvel::readiness::WorkspaceReadinessOverview>
overview_as_served(const fs::path& root,
                   const std::vector<zorvel::state::StateProject>& projects,
                   const Request& request) {
    auto opened = zorvel::state::LocalState::open_read_only(root);
    return zorvel::readiness::workspace_readiness_overview_with_path_entries(
        root,
        projects,
        false,
        zorvel::setup::current_path_entries(),
        zorvel::readiness::handed_state(opened),
        request.record);
}

bool run_ok(const zorvel::process::RunOptions& options) {
    const auto ran = zorvel::process::run(options);
    return ran && ran->exit_code == 0;
}

// 200 groups of 100 directories (each with a `src` inside); every second group starts
// with one repository.
void discovery() {
    const zorvel::test::TempWorkspace ws;
    const zorvel::test::TempDir home;
    int repos = 0;
    std::vector<zorvel::state::StateProject> projects;
    for (int g = 0; g < k_directories / 100; ++g) {
        const fs::path group = ws.root() / ("group-" + std::to_string(g));
        for (int d = 0; d < 100; ++d)
            fs::create_directories(group / ("d" + std::to_string(d)) / "src");
        if (g % 2 == 0 && repos < k_repositories) {
            zorvel::test::run_git(group / "d0", home.path(), {"init", "-q", "-b", "main"});
            projects.push_back({.path = "group-" + std::to_string(g) + "/d0"});
            ++repos;
        }
    }
    fs::create_directories(ws.root() / "node_modules" / "pkg");

    const double ours = best_seconds(5, [&] {
        const Request request;
        const auto found = zorvel::git::discover_repositories(ws.root());
        return found && found->size() == k_repositories;
    });
    const double peer = best_seconds(5, [&] {
        return run_ok({.argv = {"find",
                                ws.root().string(),
                                "-name",
                                "node_modules",
                                "-prune",
                                "-o",
                                "-name",
                                ".git",
                                "-prune",
                                "-print"}});
    });
    const std::string cpus = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const std::string find_then_status =
        "find '" + ws.root().string()
        + "' -name node_modules -prune -o -name .git -prune -print | sed 's|/\\.git$||' | "
          "xargs -P "
        + cpus + " -I{} git -C {} status --porcelain=v2 --branch >/dev/null";
    const double peer_status = best_seconds(5, [&] {
        return run_ok({.argv = {"sh", "-c", find_then_status}});
    });
    report("discover_repositories, 100 repos in 20,000 dirs",
           ours,
           "find -prune over the same tree",
           peer,
           "shown for scale");
    report("discover_repositories, 100 repos in 20,000 dirs",
           ours,
           "find -prune, then git status per repo, " + cpus + " at a time",
           peer_status,
           "time ratio <= 1.2");

    // What the first `find_project` of a fresh workspace runs: the index written once.
    const auto index_once = [&] {
        const zorvel::test::TempDir state_dir;
        const Request request;
        auto state = zorvel::state::LocalState::open_at(state_dir.path() / "state.db");
        return state
               && zorvel::workspace::index_workspace(*state, ws.root(), request.record).has_value();
    };
    const double first_index = best_seconds(3, index_once);
    report("first find_project: index_workspace of the same tree",
           first_index,
           "find -prune, then git status per repo, " + cpus + " at a time",
           peer_status,
           "time ratio <= 1.2");

    // The peer a person would run by hand: eight at a time.
    const std::string find_then_status_8 =
        "find '" + ws.root().string()
        + "' -name node_modules -prune -o -name .git -prune -print | sed 's|/\\.git$||' | "
          "xargs -P 8 -I{} git -C {} status --porcelain=v2 --branch >/dev/null";
    const auto peer_8_once = [&] { return run_ok({.argv = {"sh", "-c", find_then_status_8}}); };
    const double peer_8 = best_seconds(5, peer_8_once);
    // As a person sees it on a machine busy with other work: ours and the peer in turns, the
    // median of five each, beside the load they ran under.
    const auto [index_median, peer_8_median] = median_seconds_in_turns(5, index_once, peer_8_once);
    report("first find_project: index_workspace of the same tree (median of 5)",
           index_median,
           "find -prune, then git status per repo, 8 at a time (median of 5)",
           peer_8_median,
           "time ratio <= 0.5 with the sandbox on, "
               + zorvel::process::sandbox_line(zorvel::process::sandbox_status()) + ", "
               + larkspan::bench::load_average());
    const double first_overview = best_seconds(3, [&] {
        const Request request;
        const auto overview = overview_as_served(ws.root(), projects, request);
        return overview && overview->project_count == k_repositories;
    });
    report("first get_readiness_overview: workspace_readiness_overview of the same tree",
           first_overview,
           "find -prune, then git status per repo, 8 at a time",
           peer_8,
           "time ratio <= 1.2 with the sandbox on");
}

void readiness() {
    const zorvel::test::TempWorkspace ws;
    const zorvel::test::TempDir home;
    std::vector<zorvel::state::StateProject> projects;
    std::string loop = "for d in";
    for (int i = 0; i < k_ready_repositories; ++i) {
        const std::string name = "p" + std::to_string(i);
        const fs::path dir = ws.root() / name;
        const fs::path bare = ws.root() / ".remotes" / (name + ".git");
        fs::create_directories(dir);
        zorvel::test::run_git(dir, home.path(), {"init", "-q", "-b", "main"});
        for (int f = 0; f < 20; ++f)
            ws.write(name + "/src/f" + std::to_string(f) + ".txt", "content\n");
        zorvel::test::run_git(dir, home.path(), {"add", "-A"});
        zorvel::test::run_git(dir, home.path(), {"commit", "-q", "-m", "first"});
        zorvel::test::run_git(dir, home.path(), {"init", "-q", "--bare", bare.string()});
        zorvel::test::run_git(
            dir, home.path(), {"remote", "add", "origin", "file://" + bare.string()});
        zorvel::test::run_git(dir, home.path(), {"push", "-q", "-u", "origin", "main"});
        projects.push_back({.path = name});
        loop += " '" + dir.string() + "'";
    }
    loop += "; do git -C \"$d\" status --porcelain || exit 1; done";

    const double ours = best_seconds(5, [&] {
        const Request request;
        const auto overview = overview_as_served(ws.root(), projects, request);
        return overview && overview->project_count == k_ready_repositories;
    });
    const double peer = best_seconds(5, [&] { return run_ok({.argv = {"sh", "-c", loop}}); });
    report("workspace_readiness_overview, 50 repositories",
           ours,
           "sh loop of git status --porcelain over them",
           peer,
           "time ratio <= 1.2");

    // The same overview with a 100,000-entry manifest: the first call after it changed
    // indexes it, later ones find the index.
    std::string manifest = "entries:\n";
    const std::string digest(64, 'c');
    for (int i = 0; i < 100000; ++i)
        manifest += "  - path: p" + std::to_string(i % k_ready_repositories) + "/cloud/f"
                    + std::to_string(i) + ".txt\n    size: 1\n    sha256: " + digest + "\n";
    ws.write(".zorvel/cloud-snapshot.yaml", manifest);
    ws.write(".zorvel/fresh.yaml", manifest);
    const fs::path placed = ws.root() / ".zorvel" / "cloud-snapshot.yaml";
    const fs::path fresh = ws.root() / ".zorvel" / "fresh.yaml";
    const fs::path aside = ws.root() / ".zorvel" / "aside.yaml";
    const auto overview_of = [&](std::uint64_t placeholders) {
        const Request request;
        const auto overview = overview_as_served(ws.root(), projects, request);
        return overview && overview->placeholder_entry_count == placeholders;
    };
    const auto overview_ok = [&] { return overview_of(100000); };
    // Rounds without the manifest and with a newly placed one take turns, so a load that
    // drifts during the run weighs on both alike.
    const auto [cold, without] = larkspan::bench::best_seconds_in_turns(
        5,
        overview_ok,
        [&] {
            fs::rename(placed, aside);
            const bool ok = overview_of(0);
            fs::rename(aside, placed);
            return ok;
        },
        // The writer's copy is not timed, only the overview that finds the manifest changed.
        [&] {
            fs::copy_file(placed, fresh, fs::copy_options::overwrite_existing);
            fs::rename(fresh, placed);
        });
    // A manifest changed within the last two seconds is compared by its bytes on each call;
    // later calls trust its identity alone, as they do here.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const double warm = best_seconds(5, overview_ok);
    report("workspace_readiness_overview with a 100,000-entry manifest, first call",
           cold,
           "the same overview without a manifest",
           without,
           "unaffected by the manifest's size");
    report("workspace_readiness_overview with a 100,000-entry manifest, later calls",
           warm,
           "the same overview without a manifest",
           without,
           "unaffected by the manifest's size");
}

void hydration() {
    zorvel::test::GitRepo source("source");
    for (int i = 0; i < 50; ++i)
        source.write("src/file" + std::to_string(i) + ".txt", std::string(4096, 'x'));
    source.commit_all("content");
    const auto bare = source.add_bare_remote();
    const std::string url = "file://" + bare.string();
    source.git({"remote", "set-url", "origin", url});
    source.push();

    std::string manifest = "schema_version: 1\nname: bench\nroot: /bench\nprojects:\n";
    for (int i = 0; i < k_clones; ++i)
        manifest += "  - path: p" + std::to_string(i) + "\n    remote: " + url + "\n";
    zorvel::workspace::ProjectHydrateReadyOptions options;
    options.confirmed = true;

    const double ours = best_seconds(3, [&] {
        const zorvel::test::TempWorkspace ws;
        ws.write(".zorvel/workspace.yaml", manifest);
        const auto ran = zorvel::workspace::hydrate_ready_projects(ws.root(), options);
        return ran && ran->hydrated_count == k_clones;
    });
    // A cancel check (that never cancels) keeps the run strictly one clone after another:
    // what is left over the clone loop is the run's own overhead.
    const double serial = best_seconds(3, [&] {
        const zorvel::test::TempWorkspace ws;
        ws.write(".zorvel/workspace.yaml", manifest);
        const auto ran = zorvel::workspace::hydrate_ready_projects_with_progress(
            ws.root(), options, nullptr, [] { return false; });
        return ran && ran->hydrated_count == k_clones;
    });
    const double peer = best_seconds(3, [&] {
        const zorvel::test::TempDir dir;
        for (int i = 0; i < k_clones; ++i) {
            if (!run_ok({.argv = {"git",
                                  "clone",
                                  "-q",
                                  "--filter=blob:none",
                                  "--",
                                  url,
                                  (dir.path() / ("p" + std::to_string(i))).string()}}))
                return false;
        }
        return true;
    });
    report("hydrate_ready_projects, 20 local repositories, one at a time",
           serial,
           "sequential git clone --filter=blob:none loop",
           peer,
           "time ratio <= 1.05");
    report("hydrate_ready_projects, 20 local repositories, parallel clones",
           ours,
           "sequential git clone --filter=blob:none loop",
           peer,
           "time ratio below 1.0");
}

} // namespace

int main() {
    try {
        if (selected("discovery"))
            discovery();
        if (selected("readiness"))
            readiness();
        if (selected("hydration"))
            hydration();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "workspace_bench: %s\n", e.what());
        return 1;
    }
}
