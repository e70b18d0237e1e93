/*
 * Checks the local activity feed against a small log of five events. The fixture records them and
 * then drops its own state handle, and the tests read the log back through
 * local_activity_report_with_categories. A cursor decides both which events qualify and their
 * order, and the limit is clamped before it is applied. Reports carry category counts and echo the
 * filters, but their JSON form leaves event details out.
 */
#include "state/state_fixture.hpp"

#include <zorvel/activity/feed.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::activity {
namespace {

using Ids = std::vector<std::int64_t>;

class ActivityFeed : public test::StateTest {
protected:
    void SetUp() override {
        test::StateTest::SetUp();
        // Ids 1..5.
        for (const char* kind : {"snapshot_created",
                                 "upload_session_created",
                                 "device_registered",
                                 "cloud_vault_pull_denied",
                                 "upload_session_created"}) {
            auto id = local().record_event(kind, "apps/web", json::Json{{"secret", "hidden"}});
            ASSERT_TRUE(id.has_value());
        }
        state_.reset(); // the feed opens its own read-only connection
    }

    StateActivityReport feed(std::optional<std::int64_t> after_id,
                             const std::vector<std::string>& kinds,
                             std::uint64_t limit) {
        auto report = local_activity_report_with_categories(ws_.root(), after_id, kinds, {}, limit);
        EXPECT_TRUE(report.has_value()) << report.error().message();
        // EXPECT is used above because ASSERT cannot return from a function with a result. A
        // failed read is recorded as a test failure, and an empty report lets the caller go on.
        return report.value_or(StateActivityReport{});
    }

    static Ids ids(const StateActivityReport& report) {
        Ids out;
        for (const auto& event : report.events)
            out.push_back(event.id);
        return out;
    }
};

struct FeedCase {
    std::string name;
    std::optional<std::int64_t> after_id;
    std::vector<std::string> kinds;
    std::uint64_t limit = 0;
    Ids expected_ids;
    std::uint64_t expected_limit = 0;
    std::optional<std::int64_t> expected_after_id{};
};

class FeedCases : public ActivityFeed, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(FeedCases, SelectsOrdersAndClamps) {
    const auto& c = GetParam();
    auto report = feed(c.after_id, c.kinds, c.limit);
    EXPECT_EQ(ids(report), c.expected_ids);
    EXPECT_EQ(report.limit, c.expected_limit);
    EXPECT_EQ(report.after_id, c.expected_after_id);
    EXPECT_EQ(report.latest_first, !c.after_id.has_value());
    EXPECT_EQ(report.event_count, c.expected_ids.size());
    // The highest id returned, whichever way the page is ordered: {5, 4} and {4, 5} both give 5.
    // An empty page has none.
    if (c.expected_ids.empty())
        EXPECT_FALSE(report.last_event_id.has_value());
    else
        EXPECT_EQ(report.last_event_id, std::ranges::max(c.expected_ids));
    EXPECT_TRUE(report.state_exists);
}

// A cursor of -5 becomes 0 and still counts as a cursor, so the page runs oldest first and starts
// at id 1. Limits are held between 1 and 500. Kinds match by exact case, and an unknown one gives
// an empty page, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    FeedCases,
    ::testing::Values(
        FeedCase{"newest_first", std::nullopt, {}, 2, {5, 4}, 2},
        FeedCase{"after_cursor", 3, {}, 20, {4, 5}, 20, 3},
        FeedCase{"limit_zero_reads_one", std::nullopt, {}, 0, {5}, 1},
        FeedCase{"limit_capped", std::nullopt, {}, 1000, {5, 4, 3, 2, 1}, 500},
        FeedCase{"negative_cursor", -5, {}, 2, {1, 2}, 2, 0},
        FeedCase{"kind_outside_catalog", std::nullopt, {"snapshot_created"}, 20, {1}, 20},
        FeedCase{"unknown_kind", std::nullopt, {"Upload_Session_Created"}, 20, {}, 20}),
    [](const auto& c) { return c.param.name; });

TEST_F(ActivityFeed, CountsCategoriesOfReturnedEventsOnly) {
    auto report = feed(std::nullopt, {}, 3);
    // Ids 5, 4, 3: upload_session_created, cloud_vault_pull_denied, device_registered.
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    for (const auto& count : report.category_counts)
        counts.emplace_back(count.category, count.event_count);
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"agent", 1}, {"device", 1}, {"env", 1}, {"sync", 1}, {"upload", 1}};
    // Three events give five counts because a kind counts once in each category that holds it: id
    // 5 in sync and upload, id 4 in agent and env. Id 2 has the same kind as id 5 but falls
    // outside the limit, so sync stays at 1.
    EXPECT_EQ(counts, expected);
}

TEST_F(ActivityFeed, JsonCarriesNoDetail) {
    auto report = feed(std::nullopt, {}, 20);
    auto text = json::dump_compact(to_json(report));
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // The closing quote matters: it matches a key named detail_json but not detail_json_returned,
    // which the JSON does hold.
    EXPECT_EQ(text.find("detail_json\""), std::string::npos);
    EXPECT_EQ(to_json(report)["events"][0]["detail_json_returned"], false);
}

TEST(ActivityFeedWithoutState, IsEmptyAndCreatesNothing) {
    test::TempWorkspace ws;
    auto report =
        local_activity_report_with_categories(ws.root(), 4, {"env_run_blocked"}, {"env"}, 0);
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->state_exists);
    EXPECT_EQ(report->event_count, 0U);
    EXPECT_TRUE(report->events.empty());
    EXPECT_EQ(report->kind_filters, std::vector<std::string>{"env_run_blocked"});
    EXPECT_EQ(report->category_filters, std::vector<std::string>{"env"});
    // Arguments are still normalized without a database: limit 0 is reported as 1, and the cursor
    // 4 makes the order oldest first.
    EXPECT_EQ(report->limit, 1U);
    EXPECT_FALSE(report->latest_first);
    EXPECT_FALSE(std::filesystem::exists(ws.state_db()));
}

} // namespace
} // namespace zorvel::activity
