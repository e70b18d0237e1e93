#include "state_fixture.hpp"

#include <gtest/gtest.h>

namespace zorvel::state {
namespace {

// One job row; each case overrides some of the columns' SQL values.
struct JobRow {
    std::string progress = "50";
    std::string result = "NULL";
    std::string replay = "NULL";
    std::string progress_json = "NULL";
    std::string file_contents = "0";
    std::string completed = "NULL";
    std::string total = "NULL";
    std::string kind = "'sync_now'";
};

std::string insert_sql(std::int64_t id, const JobRow& row) {
    return "INSERT INTO daemon_jobs(id, kind, subject, status, progress_percent, message, "
           "created_at, started_at, finished_at, cancel_requested_at, result_json, error, "
           "replay_request_json, progress_json, updated_at, file_contents_returned, "
           "secret_values_returned, transfer_bytes_completed, transfer_bytes_total) VALUES("
           + std::to_string(id) + ", " + row.kind + ", NULL, 'running', " + row.progress
           + ", 'working', 10, 11, NULL, NULL, " + row.result + ", NULL, " + row.replay + ", "
           + row.progress_json + ", 12, " + row.file_contents + ", 0, " + row.completed + ", "
           + row.total + ")";
}

struct JobCase {
    std::string name;
    JobRow row;
    std::string error; // empty: the row reads; else a text the failure holds
};

class DaemonJobRows : public test::StateTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(DaemonJobRows, are_checked_while_read) {
    const auto& c = GetParam();
    exec(insert_sql(1, JobRow{}));
    exec(insert_sql(2, c.row));
    const auto jobs = local().list_daemon_jobs(10);
    if (c.error.empty()) {
        ASSERT_TRUE(jobs.has_value()) << jobs.error().message();
        EXPECT_EQ(jobs->size(), 2U);
    } else {
        ASSERT_FALSE(jobs.has_value());
        EXPECT_EQ(jobs.error().kind(), ErrorKind::Sqlite);
        EXPECT_NE(jobs.error().text().find(c.error), std::string::npos) << jobs.error().text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    DaemonJobRows,
    ::testing::Values(
        JobCase{"progress_zero", JobRow{.progress = "0"}, ""},
        JobCase{"progress_hundred", JobRow{.progress = "100"}, ""},
        JobCase{"progress_101",
                JobRow{.progress = "101"},
                "index: 4 (column `progress_percent`), invalid command: daemon job progress is "
                "outside 0..=100"},
        JobCase{"progress_256",
                JobRow{.progress = "256"},
                "index: 4 (column `progress_percent`), out of range"},
        JobCase{"progress_negative",
                JobRow{.progress = "-1"},
                "index: 4 (column `progress_percent`), out of range"},
        JobCase{"progress_beats_bad_json",
                JobRow{.progress = "101", .result = "'{'"},
                "daemon job progress is outside"},
        JobCase{"result_before_progress_json",
                JobRow{.result = "'{'", .progress_json = "'['"},
                "index: 10 (column `result_json`)"},
        JobCase{"empty_result_text", JobRow{.result = "''"}, "index: 10"},
        JobCase{"bad_replay", JobRow{.replay = "'x'"}, "index: 12 (column `replay_request_json`)"},
        JobCase{"bad_progress_json",
                JobRow{.progress_json = "'x'"},
                "index: 13 (column `progress_json`)"},
        JobCase{"blob_kind", JobRow{.kind = "X'6B'"}, "column `kind`"},
        JobCase{"total_zero", JobRow{.total = "0"}, ""},
        JobCase{
            "total_negative", JobRow{.total = "-1"}, "index: 18 (column `transfer_bytes_total`)"},
        JobCase{"completed_negative",
                JobRow{.completed = "-1"},
                "index: 17 (column `transfer_bytes_completed`)"}),
    [](const auto& c) { return c.param.name; });

class DaemonJobs : public test::StateTest {};

TEST_F(DaemonJobs, values_are_read_as_stored) {
    exec(insert_sql(7,
                    JobRow{.result = "'null'",
                           .replay = "'{\"b\":1}'",
                           .file_contents = "2",
                           .completed = "5",
                           .total = "9"}));
    const auto jobs = local().list_daemon_jobs(10).value();
    ASSERT_EQ(jobs.size(), 1U);
    const auto& job = jobs[0];
    EXPECT_EQ(job.id, 7);
    EXPECT_EQ(job.progress_percent, 50);
    ASSERT_TRUE(job.result_json.has_value());
    EXPECT_TRUE(job.result_json->is_null());
    EXPECT_EQ(job.replay_request_json, std::optional<json::Json>(json::Json{{"b", 1}}));
    EXPECT_EQ(job.progress_json, std::nullopt);
    EXPECT_TRUE(job.file_contents_returned);
    EXPECT_FALSE(job.secret_values_returned);
    EXPECT_EQ(job.started_at, std::optional<std::int64_t>(11));
    EXPECT_EQ(job.transfer_bytes_completed, std::optional<std::uint64_t>(5));
    EXPECT_EQ(job.transfer_bytes_total, std::optional<std::uint64_t>(9));
}

TEST_F(DaemonJobs, list_keeps_the_newest_rows_oldest_first) {
    EXPECT_TRUE(local().list_daemon_jobs(10).value().empty());
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
         "INSERT INTO daemon_jobs(id, kind, status, progress_percent, message, created_at, "
         "updated_at, file_contents_returned, secret_values_returned) "
         "SELECT i, 'k', 'done', 100, '', i, i, 0, 0 FROM n");
    const auto capped = local().list_daemon_jobs(5000).value();
    ASSERT_EQ(capped.size(), 1000U);
    EXPECT_EQ(capped.front().id, 6);
    EXPECT_EQ(capped.back().id, 1005);
    const auto few = local().list_daemon_jobs(3).value();
    ASSERT_EQ(few.size(), 3U);
    EXPECT_EQ(few.front().id, 1003);
    EXPECT_EQ(few.back().id, 1005);
    EXPECT_TRUE(local().list_daemon_jobs(0).value().empty());
}

} // namespace
} // namespace zorvel::state
