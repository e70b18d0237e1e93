// `prune_env_run_audit_events` over 1,000,000 env-run events (keep 1,000) while another
// connection records a secret lease every 20 ms, beside the `sqlite3` CLI deleting the same
// rows in one statement, in the same run. The prune works in short changes, so the goal is
// the other writer's longest wait: at most 0.5 s, and no "database is locked". The prune's
// own time is shown beside the CLI's for information.
// Run build/bench/prune_bench; LARKSPAN_BENCH_EVENTS sets the number of events.
#include "compare.hpp"

#include <zorvel/activity/audit.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool seed(const std::string& db, int events) {
    const auto ran = zorvel::process::run(
        {.argv = {"sqlite3",
                  db,
                  "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < "
                      + std::to_string(events)
                      + ") INSERT INTO events(kind, subject, detail_json, created_at) SELECT "
                        "'env_run_injected', 'apps/web', '{\"n\":' || i || '}', 1700000000 + i "
                        "FROM s;"},
         .timeout = std::chrono::minutes(10)});
    if (!ran || ran->exit_code != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", ran ? ran->stderr_data.c_str() : "");
        return false;
    }
    return true;
}

} // namespace

int main() {
    const char* events_env = std::getenv("LARKSPAN_BENCH_EVENTS");
    const int events = events_env ? std::max(2000, std::atoi(events_env)) : 1'000'000;
    constexpr std::uint64_t k_keep = 1000;

    const zorvel::test::TempWorkspace ws;
    {
        auto state = zorvel::state::LocalState::open(ws.root());
        if (!state) {
            std::fprintf(stderr, "%s\n", state.error().message().c_str());
            return 1;
        }
    }
    const std::string db = ws.state_db().string();
    if (!seed(db, events))
        return 1;

    // The other writer: a lease every 20 ms on its own connection, each wait measured.
    std::atomic<bool> stop{false};
    std::atomic<long long> longest_us{0};
    std::atomic<int> leases{0};
    std::atomic<int> locked{0};
    std::thread writer([&] {
        while (!stop) {
            const auto start = Clock::now();
            auto state = zorvel::state::LocalState::open(ws.root());
            auto lease = state ? state->create_secret_lease({.project = "app",
                                                             .key = "TOKEN",
                                                             .device_id = std::nullopt,
                                                             .command = std::nullopt,
                                                             .session = std::nullopt,
                                                             .ttl_seconds = 60})
                               : zorvel::Result<zorvel::state::StateSecretLease>(
                                   std::unexpected(state.error()));
            const auto waited =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            longest_us = std::max<long long>(longest_us, waited);
            lease ? ++leases : ++locked;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::uint64_t pruned = 0;
    const double ours = larkspan::bench::best_seconds(1, [&] {
        auto state = zorvel::state::LocalState::open(ws.root());
        if (!state)
            return false;
        auto report =
            zorvel::activity::prune_env_run_audit_events(*state, std::nullopt, k_keep, false);
        if (!report) {
            std::fprintf(stderr, "prune failed: %s\n", report.error().message().c_str());
            return false;
        }
        pruned = report->pruned_count;
        return true;
    });
    stop = true;
    writer.join();

    // The peer: the same rows deleted by the CLI in one statement, with no one waiting.
    if (!seed(db, events))
        return 1;
    const double peer = larkspan::bench::best_seconds(1, [&] {
        const auto ran = zorvel::process::run(
            {.argv = {"sqlite3",
                      db,
                      "DELETE FROM events WHERE kind = 'env_run_injected' AND id NOT IN (SELECT id "
                      "FROM events WHERE kind = 'env_run_injected' ORDER BY id DESC LIMIT "
                          + std::to_string(k_keep) + ");"},
             .timeout = std::chrono::minutes(10)});
        return ran && ran->exit_code == 0;
    });

    larkspan::bench::report("prune_env_audit of " + std::to_string(pruned)
                                + " events in short changes",
                            ours,
                            "sqlite3 CLI, one DELETE of the same rows",
                            peer,
                            "for information");
    std::printf(
        "other writer: %d leases, %d failed, longest wait %.3f s (goal <= 0.5 s, 0 failed)\n",
        leases.load(),
        locked.load(),
        static_cast<double>(longest_us.load()) / 1e6);
    return 0;
}
