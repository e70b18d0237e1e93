// Three phases, each LARKSPAN_BENCH_SECONDS long (default 20), chosen by
// LARKSPAN_BENCH_PHASES (a comma list of `storm`, `worktrees`, `reader`; default all):
// - storm: eight larkspan-mcp processes on one workspace at once, each looping over
//   snapshots, sync plan runs into the local provider, hydration leases and single-file
//   hydration, while a new plan is seeded every few seconds, hydrated files are evicted so
//   they can be hydrated again, a worker is killed every second, and a ninth runs on a clock
//   two hours ahead (libfaketime). Only real work counts as success. After the storm one
//   fresh server runs every plan once more; a plan it cannot complete is stuck. Prints plans
//   seeded, runs with work, hydrations done, kills, stuck, failed, the dead temporaries left
//   behind and the database's integrity: a sound build ends with 0 stuck, 0 failed, 0 dead
//   temporaries and integrity ok.
// - worktrees: a creator process is killed at a random moment of its worktree creation, then
//   the same task is retried and a new commit fetched. Prints kills, runs and verdicts: a
//   sound build adopts no half-made worktree and breaks no fetch.
// - reader: another user (root drops to `nobody`) runs servers of its own that read the state
//   while its owner writes. Prints reads, writes and failed reads: a sound build fails none.
// Run build/bench/reliability_bench.
#include "mcp_session.hpp"

#include <zorvel/git/worktree.hpp>
#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/sync_plans.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using larkspan::mcp::test::McpSession;
using zorvel::json::Json;

constexpr int k_workers = 8;
constexpr int k_files_per_plan = 40;
constexpr int k_scratch_files = 300;
constexpr int k_placeholders = 50;
constexpr auto k_seed_every = std::chrono::seconds(3);

// What one answer was: work done, a rule of the tool that is not a fault (a file already
// hydrated, no live lease because another worker used it, nothing left to run), or a failure.
enum class Outcome { work, rule, failed };

struct Tally {
    std::mutex mutex;
    std::map<std::string, std::map<Outcome, int>> by_tool;
    std::vector<std::string> samples; // the first few failure texts

    void record(const std::string& tool, Outcome outcome, const std::string& text) {
        const std::lock_guard lock(mutex);
        ++by_tool[tool][outcome];
        if (outcome == Outcome::failed && samples.size() < 8)
            samples.push_back(tool + ": " + text.substr(0, 240));
    }

    int count(const std::string& tool, Outcome outcome) {
        const std::lock_guard lock(mutex);
        return by_tool[tool][outcome];
    }
};

std::string body_for(int n) {
    return std::string(static_cast<std::size_t>(512 + (n * 131) % 8192),
                       static_cast<char>('a' + n % 26));
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Refusals that are the tools' own rules under concurrency, never a fault: another worker's
// lease was used first, another run holds or finished the operation.
bool is_rule(const std::string& text) {
    return contains(text, "no active hydration lease")
           || contains(text, "expired, was revoked, or was already consumed")
           || contains(text, "is leased by another worker")
           || contains(text, "is held by another run");
}

Outcome judge(const std::string& tool, const Json& result) {
    if (!result.is_object())
        return Outcome::failed;
    const std::string text = larkspan::mcp::test::result_text(result);
    if (result.value("isError", false) == true)
        return is_rule(text) ? Outcome::rule : Outcome::failed;
    const Json& content =
        result.contains("structuredContent") ? result["structuredContent"] : Json();
    if (tool == "localfs_run_plan") {
        const Json& report = content.contains("report") ? content["report"] : Json();
        const auto size = [&](const char* key) {
            return report.contains(key) && report[key].is_array() ? report[key].size() : 0;
        };
        return size("uploads") + size("deletes") > 0 ? Outcome::work : Outcome::rule;
    }
    if (tool == "request_hydration_lease")
        return content.value("already_hydrated", false) ? Outcome::rule : Outcome::work;
    if (tool == "hydrate_path_from_localfs")
        return content.value("already_hydrated", false)                         ? Outcome::rule
               : content.contains("restored") && !content["restored"].is_null() ? Outcome::work
                                                                                : Outcome::failed;
    return Outcome::work;
}

std::string plan_status(const Json& result) {
    if (!result.is_object() || result.value("isError", false) == true)
        return "";
    const auto& content = result["structuredContent"];
    if (!content.contains("report") || !content["report"].contains("plan"))
        return "";
    return content["report"]["plan"].value("status", "");
}

// Temporaries of ours whose writer is gone, anywhere under the root.
int dead_temporaries(const fs::path& root) {
    int dead = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const int writer = zorvel::files::temporary_writer(it->path().filename().string());
        if (writer > 0 && ::kill(writer, 0) == -1 && errno == ESRCH)
            ++dead;
    }
    return dead;
}

void storm(int seconds) {
    const zorvel::test::TempWorkspace ws;

    for (int n = 0; n < k_scratch_files; ++n)
        ws.write("scratch/s" + std::to_string(n) + ".bin", body_for(n));
    std::string manifest = "entries:\n";
    for (int n = 0; n < k_placeholders; ++n) {
        const std::string path = "remote/r" + std::to_string(n) + ".txt";
        const std::string body = "remote " + std::to_string(n) + "\n";
        ws.write(zorvel::objects::localfs_object_path("default", path), body);
        manifest += "  - {path: '" + path + "', size: " + std::to_string(body.size())
                    + ", sha256: " + zorvel::sha256_hex(body) + "}\n";
    }
    ws.write(".zorvel/cloud-snapshot.yaml", manifest);

    std::mutex plans_mutex;
    std::vector<std::int64_t> plans;
    std::atomic<int> seed_failures{0};
    const auto seed_plan = [&](int generation) {
        std::vector<zorvel::test::SeedOperation> ops;
        for (int n = 0; n < k_files_per_plan; ++n)
            ops.push_back(zorvel::test::upload_file(ws.root(),
                                                    "plan/g" + std::to_string(generation) + "/d"
                                                        + std::to_string(n % 5) + "/f"
                                                        + std::to_string(n) + ".bin",
                                                    body_for(n + generation)));
        auto state = zorvel::state::LocalState::open(ws.root());
        auto seeded =
            state ? zorvel::test::seed_sync_plan(*state, ops)
                  : zorvel::Result<zorvel::test::SeededPlan>(std::unexpected(state.error()));
        if (!seeded) {
            ++seed_failures;
            std::fprintf(stderr, "could not seed a plan: %s\n", seeded.error().message().c_str());
            return;
        }
        const std::lock_guard lock(plans_mutex);
        plans.push_back(seeded->plan_id);
    };
    seed_plan(0);
    if (plans.empty())
        return;

    Tally tally;
    std::atomic<bool> stop{false};
    std::array<std::atomic<pid_t>, k_workers + 1> pids{};
    std::atomic<int> killed{0};

    const auto pick_plan = [&](std::mt19937& random) {
        const std::lock_guard lock(plans_mutex);
        // Mostly the newest plans, where the work is.
        const auto n = plans.size();
        const auto recent = std::min<std::size_t>(n, 3);
        return plans[n - 1 - random() % recent];
    };
    // The last worker's clock runs two hours ahead: what it writes must not take a live
    // run's temporaries for old ones.
    const auto jumped = larkspan::mcp::test::fake_clock_env("+2h");
    const int workers = k_workers + (jumped ? 1 : 0);
    const auto worker = [&](int index) {
        std::mt19937 random(static_cast<unsigned>(index * 7919 + 1));
        while (!stop) {
            larkspan::mcp::test::SessionOptions options{
                .args = {"--root", ws.root().string()}, .cwd = {}, .env = {}};
            if (index == k_workers && jumped)
                options.env = *jumped;
            McpSession session(options);
            pids[static_cast<std::size_t>(index)] = session.pid();
            for (int round = 0; !stop; ++round) {
                std::string tool;
                Json arguments = Json::object();
                const std::string placeholder =
                    "remote/r" + std::to_string(random() % k_placeholders) + ".txt";
                switch ((round + index) % 4) {
                case 0:
                    tool = "create_snapshot";
                    arguments = {{"persist", round % 2 == 0}};
                    break;
                case 1:
                    tool = "localfs_run_plan";
                    arguments = {{"plan_id", pick_plan(random)}, {"bucket", "backup"}};
                    break;
                case 2:
                    tool = "request_hydration_lease";
                    arguments = {{"path", placeholder},
                                 {"session", "bench-" + std::to_string(index)}};
                    break;
                default:
                    tool = "hydrate_path_from_localfs";
                    arguments = {{"path", placeholder}};
                    break;
                }
                const auto result = session.call_tool(tool, arguments);
                if (!result)
                    break; // killed: a new process takes over
                const auto outcome = judge(tool, *result);
                tally.record(tool, outcome, larkspan::mcp::test::result_text(*result));
            }
            pids[static_cast<std::size_t>(index)] = 0;
            (void)session.finish(std::chrono::seconds(5));
        }
    };
    // Evicts hydrated placeholders (so they are hydrated again) and rewrites scratch files.
    const auto evictor = [&] {
        std::mt19937 random(99);
        while (!stop) {
            std::error_code ec;
            fs::remove(
                ws.root() / ("remote/r" + std::to_string(random() % k_placeholders) + ".txt"), ec);
            const int n = static_cast<int>(random() % k_scratch_files);
            fs::remove(ws.root() / ("scratch/s" + std::to_string(n) + ".bin"), ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ws.write("scratch/s" + std::to_string(n) + ".bin", body_for(n + 1));
        }
    };
    const auto seeder = [&] {
        for (int generation = 1; !stop; ++generation) {
            const auto until = std::chrono::steady_clock::now() + k_seed_every;
            while (!stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!stop)
                seed_plan(generation);
        }
    };
    const auto killer = [&] {
        std::mt19937 random(7);
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const pid_t pid = pids[random() % k_workers];
            if (pid > 0 && ::kill(pid, SIGKILL) == 0)
                ++killed;
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back(worker, i);
    threads.emplace_back(evictor);
    threads.emplace_back(seeder);
    threads.emplace_back(killer);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& thread : threads)
        thread.join();

    // After the storm one fresh server runs every plan: each must complete from wherever the
    // kills left it.
    int stuck = 0;
    std::string stuck_sample;
    {
        McpSession last(ws.root(), {});
        for (const auto plan : plans) {
            const auto final_run =
                last.call_tool("localfs_run_plan", {{"plan_id", plan}, {"bucket", "backup"}});
            if (final_run && plan_status(*final_run) == "completed")
                continue;
            ++stuck;
            if (stuck_sample.empty() && final_run)
                stuck_sample = larkspan::mcp::test::result_text(*final_run).substr(0, 300);
        }
        (void)last.finish();
    }
    std::string integrity = "unknown";
    {
        auto state = zorvel::state::LocalState::open(ws.root()); // also sweeps our folders
        if (state) {
            auto check = zorvel::state::Statement::prepare(state->db(), "PRAGMA integrity_check");
            if (check && check->step().value_or(false))
                integrity = check->column_text(0).value_or("unreadable");
        }
    }

    int failed = 0;
    std::printf("%-26s %8s %8s %8s\n", "tool", "work", "rule", "failed");
    for (auto& [tool, outcomes] : tally.by_tool) {
        std::printf("%-26s %8d %8d %8d\n",
                    tool.c_str(),
                    outcomes[Outcome::work],
                    outcomes[Outcome::rule],
                    outcomes[Outcome::failed]);
        failed += outcomes[Outcome::failed];
    }
    std::printf("clock jump worker: %s\n", jumped ? "+2h" : "none (libfaketime missing)");
    std::printf("plans seeded: %zu (seed failures: %d)\n", plans.size(), seed_failures.load());
    std::printf("plan runs with work: %d\n", tally.count("localfs_run_plan", Outcome::work));
    std::printf("hydrations done: %d\n", tally.count("hydrate_path_from_localfs", Outcome::work));
    std::printf("workers killed: %d\n", killed.load());
    std::printf("stuck plans: %d\n", stuck);
    std::printf("failed calls: %d\n", failed);
    std::printf("dead temporaries left: %d\n", dead_temporaries(ws.root()));
    std::printf("integrity: %s\n", integrity.c_str());
    for (const auto& sample : tally.samples)
        std::printf("  e.g. %s\n", sample.c_str());
    if (!stuck_sample.empty())
        std::printf("  stuck run: %s\n", stuck_sample.c_str());
}

// `git args` in `dir` with the fixture's environment; its output, or absent when it failed.
std::optional<std::string>
git_in(const fs::path& dir, const fs::path& home, const std::vector<std::string>& args) {
    try {
        return zorvel::test::run_git(dir, home, args);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void worktrees(int seconds) {
    const zorvel::test::TempWorkspace ws;
    const zorvel::test::GitRepo web(zorvel::test::GitRepo::InDirectory{ws.root() / "web"});
    for (int n = 0; n < 400; ++n)
        web.write("src/f" + std::to_string(n) + ".txt", body_for(n));
    web.commit_all("first");
    const auto bare = web.add_bare_remote();
    web.push();
    const zorvel::test::GitRepo other;
    other.git({"remote", "add", "origin", bare.string()});
    other.git({"fetch", "-q", "origin"});
    other.git({"checkout", "-q", "-b", "side", "origin/main"});

    const auto create = [&](const std::string& task) {
        const auto plan = zorvel::git::plan_worktree_with_branch_policy(
            web.path(),
            task,
            std::nullopt,
            std::nullopt,
            false,
            zorvel::git::WorktreeBranchPolicy::unique);
        return zorvel::git::create_worktree(ws.root(), plan);
    };
    // How long one creation takes, so kills land all through it.
    const auto started = std::chrono::steady_clock::now();
    if (!create("warm-up")) {
        std::printf("worktrees: the first creation failed\n");
        return;
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);

    std::mt19937 random(11);
    int runs = 0, kills = 0, remade = 0, adopted_complete = 0, adopted_half_made = 0;
    int retry_failed = 0, fetches = 0, broken_fetches = 0;
    std::string sample;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        const std::string task = "task-" + std::to_string(round);
        const pid_t child = ::fork();
        if (child == 0) {
            // As the server does: its git children end with it, so a kill here is a kill of
            // the whole creation, not of the creator alone with git's checkout running on.
            if (!zorvel::process::end_children_with_this_process())
                ::_exit(2);
            ::_exit(create(task) ? 0 : 1);
        }
        ++runs;
        std::this_thread::sleep_for(std::chrono::microseconds(
            random() % static_cast<unsigned>(std::max<long long>(1, took.count() * 6 / 5))));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            ++kills;
        // Let the creator's git children die with it before the retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

        const auto retried = create(task);
        if (!retried) {
            ++retry_failed;
            if (sample.empty())
                sample = retried.error().message();
        } else {
            const fs::path target(retried->target);
            const auto status_text = git_in(target, web.home(), {"status", "--porcelain"});
            const auto listed = git_in(web.path(), web.home(), {"worktree", "list", "--porcelain"});
            const bool complete = status_text && status_text->empty() && listed
                                  && listed->find("locked") == std::string::npos
                                  && fs::exists(target / "src" / "f0.txt");
            if (!retried->adopted)
                ++remade;
            else if (complete)
                ++adopted_complete;
            else
                ++adopted_half_made;
            if (!complete && sample.empty())
                sample = "incomplete worktree at " + retried->target;
        }
        // Someone publishes; the repository must fetch it.
        other.write("side.txt", std::to_string(round));
        other.commit_all("side " + std::to_string(round));
        other.git({"push", "-q", "origin", "side"});
        ++fetches;
        if (!git_in(web.path(), web.home(), {"fetch", "-q", "origin"}))
            ++broken_fetches;
        if (retried) {
            (void)git_in(web.path(),
                         web.home(),
                         {"worktree", "remove", "--force", "--force", "--", retried->target});
            (void)git_in(web.path(), web.home(), {"branch", "-D", "--", retried->branch});
        }
    }
    std::printf("worktree creations: %d (one creation takes %lld us)\n",
                runs,
                static_cast<long long>(took.count()));
    std::printf("creators killed: %d\n", kills);
    std::printf("retries that made the worktree again: %d\n", remade);
    std::printf("retries that adopted a complete worktree: %d\n", adopted_complete);
    std::printf("adopted half-made worktrees: %d\n", adopted_half_made);
    std::printf("failed retries: %d\n", retry_failed);
    std::printf("fetches: %d, broken fetches: %d\n", fetches, broken_fetches);
    if (!sample.empty())
        std::printf("  e.g. %s\n", sample.substr(0, 300).c_str());
}

// The failure a tool result reports, or empty when it answered.
std::string failure_of(const std::optional<Json>& result) {
    if (!result)
        return "no reply";
    if (!result->value("isError", false))
        return {};
    const auto& content = (*result)["content"];
    if (content.is_array() && !content.empty() && content[0].contains("text"))
        return content[0]["text"].get<std::string>();
    return "an error with no text";
}

// Another user reads the state while its owner writes. The reader is what a second user
// really runs: a fresh server process of that user (its own HOME, no key of the owner's in
// its memory), asked through the protocol, one process per second of the phase.
void reader(int seconds) {
    if (::geteuid() != 0) {
        std::printf("reader: skipped (needs root to read as another user)\n");
        return;
    }
    constexpr uid_t k_nobody = 65534;
    const zorvel::test::TempWorkspace ws;
    const zorvel::test::TempDir second_home;
    for (fs::path at = ws.root(); at.has_relative_path() && at != fs::temp_directory_path();
         at = at.parent_path())
        fs::permissions(at,
                        fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read
                            | fs::perms::group_exec,
                        fs::perm_options::add);
    fs::permissions(second_home.path(), fs::perms::others_all, fs::perm_options::add);
    if (::chown(second_home.path().c_str(), k_nobody, k_nobody) != 0) {
        std::printf("reader: skipped (cannot give the second user a home)\n");
        return;
    }
    const auto write = [&] {
        auto state = zorvel::state::LocalState::open(ws.root());
        return state && state->record_event("owner", std::nullopt, Json::object());
    };
    write();
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(k_nobody, k_nobody, k_nobody) != 0
            || ::setresuid(k_nobody, k_nobody, k_nobody) != 0)
            ::_exit(2);
        const std::string home = second_home.path().string();
        int reads = 0, failed = 0, processes = 0;
        // Each kind of failure once, with how often it came, so runs compare by kind.
        std::map<std::string, int> kinds;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            McpSession session({.args = {"--root", ws.root().string(), "--read-only"},
                                .cwd = {},
                                .env = {"HOME=" + home,
                                        "XDG_STATE_HOME=" + home + "/.local/state",
                                        "XDG_CONFIG_HOME=" + home + "/.config"}});
            ++processes;
            const auto second = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < std::min(second, until)) {
                const auto failure =
                    failure_of(session.call_tool("get_activity", Json{{"limit", 5}}));
                ++reads;
                if (!failure.empty()) {
                    ++failed;
                    ++kinds[failure.substr(0, 200)];
                }
            }
            (void)session.finish(std::chrono::seconds(5));
        }
        std::string out = std::to_string(reads) + " " + std::to_string(failed) + " "
                          + std::to_string(processes);
        for (const auto& [kind, count] : kinds)
            out += "\n  " + std::to_string(count) + " x " + kind;
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    int writes = 0, status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0)
        writes += write() ? 1 : 0;
    std::string answer;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int reads = 0, failed = 0, processes = 0, used = 0;
    std::sscanf(answer.c_str(), "%d %d %d%n", &reads, &failed, &processes, &used);
    std::printf("second user reads: %d (in %d server processes of its own), owner writes: %d, "
                "failed reads: %d\n",
                reads,
                processes,
                writes,
                failed);
    if (failed > 0 && static_cast<std::size_t>(used) < answer.size())
        std::printf("%s\n", answer.substr(static_cast<std::size_t>(used) + 1).c_str());
}

} // namespace

int main() {
    const char* seconds_env = std::getenv("LARKSPAN_BENCH_SECONDS");
    const int seconds = seconds_env ? std::max(1, std::atoi(seconds_env)) : 20;
    const char* phases_env = std::getenv("LARKSPAN_BENCH_PHASES");
    const std::string phases = phases_env ? phases_env : "storm,worktrees,reader";
    if (::access("/dev/shm", W_OK | X_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
    if (contains(phases, "storm"))
        storm(seconds);
    if (contains(phases, "worktrees"))
        worktrees(seconds);
    if (contains(phases, "reader"))
        reader(seconds);
    return 0;
}
