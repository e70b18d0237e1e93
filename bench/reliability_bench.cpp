// Eight larkspan-mcp processes on one workspace at once, each looping over snapshots, a
// sync plan run into the local provider, hydration leases and single-file hydration, while
// files beside the plan are evicted and written again and a worker is killed every second.
// Prints what failed; a sound build ends with 0 failed snapshots and 0 stuck plans.
// Run build/bench/reliability_bench; LARKSPAN_BENCH_SECONDS sets the length (default 20).
#include "mcp_session.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/test/sync_plans.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <atomic>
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

namespace {

namespace fs = std::filesystem;
using larkspan::mcp::test::McpSession;
using zorvel::json::Json;

constexpr int k_workers = 8;
constexpr int k_plan_files = 200;
constexpr int k_scratch_files = 300;
constexpr int k_placeholders = 50;

struct Counts {
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
};

struct Tally {
    std::map<std::string, Counts> by_tool;
    std::mutex mutex;
    std::vector<std::string> samples; // the first few failure texts

    void record(const std::string& tool, bool ok, const std::string& text) {
        auto& counts = by_tool[tool];
        ++counts.calls;
        if (ok)
            return;
        ++counts.failed;
        const std::lock_guard lock(mutex);
        if (samples.size() < 8)
            samples.push_back(tool + ": " + text.substr(0, 200));
    }
};

std::string body_for(int n) {
    return std::string(static_cast<std::size_t>(512 + (n * 131) % 8192), static_cast<char>('a' + n % 26));
}

} // namespace

int main() {
    const char* seconds_env = std::getenv("LARKSPAN_BENCH_SECONDS");
    const int seconds = seconds_env ? std::max(1, std::atoi(seconds_env)) : 20;
    if (::access("/dev/shm", W_OK | X_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
    const zorvel::test::TempWorkspace ws;

    std::vector<zorvel::test::SeedOperation> ops;
    for (int n = 0; n < k_plan_files; ++n)
        ops.push_back(zorvel::test::upload_file(
            ws.root(), "plan/d" + std::to_string(n % 9) + "/f" + std::to_string(n) + ".bin", body_for(n)));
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
    std::int64_t plan_id = 0;
    {
        auto state = zorvel::state::LocalState::open(ws.root());
        auto seeded = state ? zorvel::test::seed_sync_plan(*state, ops)
                            : zorvel::Result<zorvel::test::SeededPlan>(std::unexpected(state.error()));
        if (!seeded) {
            std::fprintf(stderr, "could not seed the plan: %s\n", seeded.error().message().c_str());
            return 1;
        }
        plan_id = seeded->plan_id;
    }

    Tally tally;
    std::atomic<bool> stop{false};
    std::array<std::atomic<pid_t>, k_workers> pids{};
    std::atomic<int> killed{0};

    const auto worker = [&](int index) {
        std::mt19937 random(static_cast<unsigned>(index * 7919 + 1));
        while (!stop) {
            McpSession session(ws.root(), {});
            pids[static_cast<std::size_t>(index)] = session.pid();
            for (int round = 0; !stop; ++round) {
                std::string tool;
                Json arguments = Json::object();
                switch ((round + index) % 4) {
                case 0:
                    tool = "create_snapshot";
                    arguments = {{"persist", round % 2 == 0}};
                    break;
                case 1:
                    tool = "localfs_run_plan";
                    arguments = {{"plan_id", plan_id}, {"bucket", "backup"}};
                    break;
                case 2:
                    tool = "request_hydration_lease";
                    arguments = {{"path", "remote/r" + std::to_string(random() % k_placeholders) + ".txt"},
                                 {"session", "bench-" + std::to_string(index)}};
                    break;
                default:
                    tool = "hydrate_path_from_localfs";
                    arguments = {{"path", "remote/r" + std::to_string(random() % k_placeholders) + ".txt"}};
                    break;
                }
                const auto result = session.call_tool(tool, arguments);
                if (!result)
                    break; // killed: a new process takes over
                const bool ok = result->is_object() && result->value("isError", false) != true;
                const std::string text = larkspan::mcp::test::result_text(*result);
                // Refusals that are the tool's rules, not faults: an already hydrated file, a
                // lease that is already held.
                const bool expected_refusal =
                    !ok && (text.find("already") != std::string::npos
                            || text.find("is not a placeholder") != std::string::npos
                            || text.find("no active hydration lease") != std::string::npos
                            || text.find("does not have a skeleton hydration plan") != std::string::npos);
                tally.record(tool, ok || expected_refusal, text);
            }
            pids[static_cast<std::size_t>(index)] = 0;
            (void)session.finish(std::chrono::seconds(5));
        }
    };
    const auto evictor = [&] {
        std::mt19937 random(99);
        while (!stop) {
            const int n = static_cast<int>(random() % k_scratch_files);
            const fs::path path = ws.root() / ("scratch/s" + std::to_string(n) + ".bin");
            std::error_code ec;
            fs::remove(path, ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ws.write("scratch/s" + std::to_string(n) + ".bin", body_for(n + 1));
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
    threads.emplace_back(killer);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& thread : threads)
        thread.join();

    // One last run after the storm: the plan must complete from wherever the kills left it.
    McpSession last(ws.root(), {});
    const auto final_run =
        last.call_tool("localfs_run_plan", {{"plan_id", plan_id}, {"bucket", "backup"}});
    const auto status_of = [](const Json& result) -> std::string {
        const auto* at = &result;
        for (const char* key : {"structuredContent", "report", "plan", "status"}) {
            if (!at->is_object())
                return "";
            if (at->contains(key))
                at = &(*at)[key];
            else if (std::string_view(key) != "report")
                return "";
        }
        return at->is_string() ? at->get<std::string>() : "";
    };
    const bool completed = final_run && final_run->is_object()
                           && final_run->value("isError", false) != true
                           && status_of(*final_run) == "completed";
    (void)last.finish();

    std::printf("%-26s %8s %8s\n", "tool", "calls", "failed");
    for (auto& [tool, counts] : tally.by_tool)
        std::printf("%-26s %8d %8d\n", tool.c_str(), counts.calls.load(), counts.failed.load());
    std::printf("workers killed: %d\n", killed.load());
    std::printf("failed snapshots: %d\n", tally.by_tool["create_snapshot"].failed.load());
    std::printf("stuck plans: %d\n", completed ? 0 : 1);
    for (const auto& sample : tally.samples)
        std::printf("  e.g. %s\n", sample.c_str());
    if (!completed && final_run)
        std::printf("  final run: %s\n", larkspan::mcp::test::result_text(*final_run).substr(0, 300).c_str());
    return 0;
}
