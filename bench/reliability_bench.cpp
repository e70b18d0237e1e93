// Eight larkspan-mcp processes on one workspace at once, each looping over snapshots, sync
// plan runs into the local provider, hydration leases and single-file hydration, while a new
// plan is seeded every few seconds, hydrated files are evicted so they can be hydrated
// again, and a worker is killed every second. Only real work counts as success: a plan run
// that uploaded or deleted something, a hydration that restored a file. After the storm one
// fresh server runs every plan once more; a plan it cannot complete is stuck.
// Prints plans seeded, runs with work, hydrations done, kills, stuck, failed, the dead
// temporaries left behind and the database's integrity. A sound build ends with 0 stuck, 0
// failed, 0 dead temporaries and integrity ok.
// Run build/bench/reliability_bench; LARKSPAN_BENCH_SECONDS sets the length (default 20).
#include "mcp_session.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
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

#include <sys/types.h>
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

} // namespace

int main() {
    const char* seconds_env = std::getenv("LARKSPAN_BENCH_SECONDS");
    const int seconds = seconds_env ? std::max(1, std::atoi(seconds_env)) : 20;
    if (::access("/dev/shm", W_OK | X_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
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
        return 1;

    Tally tally;
    std::atomic<bool> stop{false};
    std::array<std::atomic<pid_t>, k_workers> pids{};
    std::atomic<int> killed{0};

    const auto pick_plan = [&](std::mt19937& random) {
        const std::lock_guard lock(plans_mutex);
        // Mostly the newest plans, where the work is.
        const auto n = plans.size();
        const auto recent = std::min<std::size_t>(n, 3);
        return plans[n - 1 - random() % recent];
    };
    const auto worker = [&](int index) {
        std::mt19937 random(static_cast<unsigned>(index * 7919 + 1));
        while (!stop) {
            McpSession session(ws.root(), {});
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
    for (int i = 0; i < k_workers; ++i)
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
    return 0;
}
