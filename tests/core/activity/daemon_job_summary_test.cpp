#include "state/state_fixture.hpp"

#include <zorvel/activity/daemon_job_summary.hpp>
#include <zorvel/test/request.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::activity {
namespace {

state::StateDaemonJob job(std::int64_t id,
                          std::string kind,
                          std::string status,
                          std::optional<std::string> subject = std::nullopt,
                          bool replay = false,
                          std::int64_t updated_at = 10) {
    state::StateDaemonJob out;
    out.id = id;
    out.kind = std::move(kind);
    out.status = std::move(status);
    out.subject = std::move(subject);
    if (replay)
        out.replay_request_json = json::Json::object();
    out.updated_at = updated_at;
    return out;
}

struct RepairCase {
    std::string name;
    state::StateDaemonJob job;
    std::uint64_t actions;
    bool retryable;
};

class RepairActionTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairActionTest, CountsRepairActionsOfOneJob) {
    const auto& c = GetParam();
    auto summary = state_daemon_job_summary_from_jobs(true, 500, {c.job});
    EXPECT_EQ(summary.repair_action_count, c.actions);
    EXPECT_EQ(summary.jobs_with_repair_actions_count, c.actions > 0 ? 1U : 0U);
    EXPECT_EQ(summary.retryable_provider_hydration_job_count, c.retryable ? 1U : 0U);
    EXPECT_EQ(summary.latest_retryable_provider_hydration_job_id,
              c.retryable ? std::optional<std::int64_t>(1) : std::nullopt);
}

const std::string k_hydrate = "fs.provider.tree.hydrate";
const std::string k_sync = "sync.provider.plan.run";
const std::string k_adapter = "fs.native.adapter.run";

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RepairActionTest,
    ::testing::Values(
        RepairCase{
            "hydrate_interrupted_replay", job(1, k_hydrate, "interrupted", {}, true), 2, true},
        RepairCase{"hydrate_interrupted_no_replay", job(1, k_hydrate, "interrupted"), 1, false},
        RepairCase{"hydrate_failed_replay", job(1, k_hydrate, "failed", {}, true), 1, true},
        RepairCase{"hydrate_completed_replay", job(1, k_hydrate, "completed", {}, true), 0, false},
        RepairCase{"sync_plan", job(1, k_sync, "interrupted", "sync-plan:42"), 1, false},
        RepairCase{"sync_plan_plus",
                   job(1, "sync.localfs.plan.run", "interrupted", "sync-plan:+7"),
                   1,
                   false},
        RepairCase{"sync_plan_zero", job(1, k_sync, "interrupted", "sync-plan:0"), 0, false},
        RepairCase{"sync_plan_negative", job(1, k_sync, "interrupted", "sync-plan:-3"), 0, false},
        RepairCase{"sync_plan_text", job(1, k_sync, "interrupted", "sync-plan:x"), 0, false},
        RepairCase{"sync_plan_overflow",
                   job(1, k_sync, "interrupted", "sync-plan:99999999999999999999"),
                   0,
                   false},
        RepairCase{"sync_no_subject", job(1, k_sync, "interrupted"), 0, false},
        RepairCase{"sync_failed", job(1, k_sync, "failed", "sync-plan:42"), 0, false},
        RepairCase{"adapter", job(1, k_adapter, "interrupted", "native-adapter:run-1"), 1, false},
        RepairCase{
            "adapter_blank", job(1, k_adapter, "interrupted", "native-adapter:  "), 0, false},
        RepairCase{"other_kind", job(1, "other", "interrupted", "sync-plan:1"), 0, false}),
    [](const auto& c) { return c.param.name; });

TEST(DaemonJobSummaryFold, CountsStatusesKindsAndLatestJobs) {
    auto summary = state_daemon_job_summary_from_jobs(true,
                                                      500,
                                                      {job(1, "b", "queued", {}, false, 5),
                                                       job(2, "a", "interrupted", {}, false, 9),
                                                       job(3, "a", "interrupted", {}, false, 9),
                                                       job(4, "b", "complete", {}, false, 1),
                                                       job(5, k_hydrate, "failed", {}, true, 2)});
    EXPECT_EQ(summary.queued_count, 1U);
    EXPECT_EQ(summary.interrupted_count, 2U);
    EXPECT_EQ(summary.failed_count, 1U);
    EXPECT_EQ(summary.completed_count, 0U);
    EXPECT_EQ(summary.active_count, 1U);
    EXPECT_EQ(summary.latest_job_id, 3);
    EXPECT_EQ(summary.latest_updated_at, 9);
    EXPECT_EQ(summary.latest_interrupted_job_id, 3);
    EXPECT_FALSE(summary.has_more);
    EXPECT_EQ(summary.status_counts,
              (std::vector<StateDaemonJobSummaryCount>{
                  {"complete", 1}, {"failed", 1}, {"interrupted", 2}, {"queued", 1}}));
    EXPECT_EQ(summary.kind_counts.front().name, "a");
    ASSERT_EQ(summary.next_actions.size(), 4U);
    EXPECT_EQ(summary.next_actions[2],
              "Retry 1 provider hydration job(s) from saved metadata with `zorvel daemon "
              "job-retry 5` or MCP `retry_provider_hydration_job`; inspect leases first if "
              "needed.");

    auto queued = state_daemon_job_summary_from_jobs(true, 500, {job(1, "b", "queued")});
    EXPECT_EQ(queued.next_actions,
              (std::vector<std::string>{"This is persisted local state only; use a live daemon "
                                        "summary for current active progress when available."}));
    auto json = to_json(queued);
    EXPECT_EQ(json["source"], "local_state");
    EXPECT_EQ(json["job_messages_returned"], false);
}

class DaemonJobSummaryState : public test::StateTest {
protected:
    void insert_jobs(int count) {
        for (int i = 1; i <= count; ++i)
            exec("INSERT INTO daemon_jobs (kind, subject, status, progress_percent, message, "
                 "created_at, updated_at, file_contents_returned, secret_values_returned) VALUES "
                 "('k', 'secret subject', 'completed', 100, 'msg', 1, "
                 + std::to_string(i) + ", 0, 0)");
    }
};

TEST_F(DaemonJobSummaryState, ClampsTheLimitAndReportsAFullScan) {
    insert_jobs(3);
    auto one = daemon_jobs_summary(test::Request(ws_.root()), 0);
    ASSERT_TRUE(one.has_value()) << one.error().message();
    EXPECT_EQ(one->job_limit, 1U);
    EXPECT_EQ(one->scanned_job_count, 1U);
    EXPECT_TRUE(one->has_more);
    EXPECT_EQ(one->next_actions.back(),
              "The bounded daemon job scan reached its limit; increase the limit or inspect "
              "daemon jobs through a trusted local client.");
    auto all = daemon_jobs_summary(test::Request(ws_.root()), 900);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->job_limit, 500U);
    EXPECT_EQ(all->completed_count, 3U);
    EXPECT_FALSE(all->has_more);
    EXPECT_EQ(json::dump_compact(to_json(*all)).find("secret subject"), std::string::npos);
}

// Rows come from another program: one that breaks a rule is counted apart, the rest are
// summarised as usual.
TEST_F(DaemonJobSummaryState, CountsRowsThatBreakARuleAsUnreadable) {
    insert_jobs(2);
    for (const std::string values :
         {"'k', 'running', 101, NULL", "'k', 'queued', -1, NULL", "'k', 'failed', 50, '{not json'"})
        exec("INSERT INTO daemon_jobs (kind, status, progress_percent, result_json, message, "
             "created_at, updated_at, file_contents_returned, secret_values_returned) VALUES ("
             + values + ", 'msg', 1, 9, 0, 0)");
    auto summary = daemon_jobs_summary(test::Request(ws_.root()), 500);
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    EXPECT_EQ(summary->scanned_job_count, 5U);
    EXPECT_EQ(summary->unreadable_job_count, 3U);
    EXPECT_EQ(summary->completed_count, 2U);
    EXPECT_EQ(summary->running_count + summary->queued_count + summary->failed_count, 0U);
    EXPECT_EQ(summary->latest_job_id, std::optional<std::int64_t>(2));
    EXPECT_EQ(summary->next_actions,
              (std::vector<std::string>{
                  "3 daemon job row(s) could not be read and are left out of the counts; "
                  "inspect them through a trusted local daemon or CLI client."}));
    EXPECT_EQ(to_json(*summary)["unreadable_job_count"], 3);
}

TEST(DaemonJobSummaryWithoutState, IsEmpty) {
    test::TempWorkspace ws;
    auto summary = daemon_jobs_summary(test::Request(ws.root()), 500);
    ASSERT_TRUE(summary.has_value());
    EXPECT_FALSE(summary->state_exists);
    EXPECT_FALSE(summary->has_more);
    EXPECT_TRUE(summary->next_actions.empty());
    EXPECT_EQ(summary->latest_job_id, std::nullopt);
}

} // namespace
} // namespace zorvel::activity
