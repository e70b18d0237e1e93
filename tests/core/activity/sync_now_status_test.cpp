/*
 * Exercises the sync-now status report against a seeded state database and against a workspace
 * that has none. The seeded test writes key/value rows and events through the fixture, then asks
 * for the status by workspace root, so the report must find the same data through the database on
 * disk. The last part checks the JSON form, where event details must not appear.
 */
#include "state/state_fixture.hpp"

#include <zorvel/activity/sync_now_status.hpp>
#include <zorvel/test/request.hpp>

#include <gtest/gtest.h>

namespace zorvel::activity {
namespace {

class SyncNowStatusTest : public test::StateTest {};

TEST_F(SyncNowStatusTest, reports_the_run_keys_and_newest_events_without_their_details) {
    // The values are stored as text, so the report has to parse the times: '100' becomes 100,
    // while 'soon' is not a number and is reported as no value instead of failing the report.
    ASSERT_TRUE(local().db().exec("INSERT INTO metadata(key, value) VALUES "
                                  "('sync_now.last_started_at', '100'), "
                                  "('sync_now.last_finished_at', 'soon'), "
                                  "('sync_now.last_trigger', 'desktop'), "
                                  "('sync_now.last_status', 'completed')"));
    ASSERT_TRUE(local().record_event("sync_now_failed", std::nullopt, {{"error", "x"}}));
    // Keeps the new event's id so the report can be matched to this exact event.
    const auto done = local().record_event("sync_now_completed", "workspace", {{"secret", "y"}});
    ASSERT_TRUE(done);
    const auto status = sync_now_activity_status(test::Request(ws_.root()));
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_TRUE(status->state_exists);
    EXPECT_EQ(status->recent_event_count, 2u);
    EXPECT_EQ(status->run_metadata.last_started_at, 100);
    EXPECT_EQ(status->run_metadata.last_finished_at, std::nullopt);
    EXPECT_EQ(status->run_metadata.last_trigger, "desktop");
    ASSERT_TRUE(status->last_success.has_value());
    EXPECT_EQ(status->last_success->id, *done);
    EXPECT_EQ(status->last_success->subject, "workspace");
    ASSERT_TRUE(status->last_failure.has_value());
    const std::string body = json::dump_compact(to_json(*status));
    EXPECT_EQ(body.find("secret\":\"y"), std::string::npos);
    // No next_run_at row was inserted, so it appears as null rather than being left out.
    EXPECT_NE(body.find(R"("run_metadata":{"last_started_at":100,"last_finished_at":null,)"
                        R"("next_run_at":null,"last_trigger":"desktop","last_status":"completed",)"
                        R"("raw_error_returned":false},"recent_event_count":2,)"),
              std::string::npos)
        << body;
}

// A plain TEST needs a suite name of its own, because GoogleTest does not allow one suite to mix
// fixture classes.
TEST(SyncNowStatus, no_state_database_reports_nothing_and_creates_nothing) {
    zorvel::test::TempWorkspace workspace;
    const auto status = sync_now_activity_status(test::Request(workspace.root()));
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->state_exists);
    EXPECT_EQ(status->last_success, std::nullopt);
    // Asking for the status must not create the state folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
}

} // namespace
} // namespace zorvel::activity
