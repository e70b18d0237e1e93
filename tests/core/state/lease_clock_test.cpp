#include "state_fixture.hpp"

#include <zorvel/state/lease_clock.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace zorvel::state {
namespace {

using test::StateTest;

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();

// Times as offsets from the reader's now; a granting clock ahead or behind shows as a start
// in the future or an end long past the start.
struct LeaseCase {
    std::string name;
    std::int64_t created = 0;
    std::int64_t expires = 0;
    bool live = false;
};

class LeaseClock : public StateTest, public ::testing::WithParamInterface<LeaseCase> {
protected:
    // The SQL form of the rule, evaluated by SQLite on the same numbers.
    bool live_by_sql(std::int64_t created, std::int64_t expires, std::int64_t now) {
        auto query = Statement::prepare(local().db(),
                                        "SELECT " + live_lease_sql("?3", 3600)
                                            + " FROM (SELECT ?1 AS created_at, ?2 AS expires_at)");
        EXPECT_TRUE(query);
        EXPECT_TRUE(query->bind_int64(1, created));
        EXPECT_TRUE(query->bind_int64(2, expires));
        EXPECT_TRUE(query->bind_int64(3, now));
        EXPECT_TRUE(query->step().value_or(false));
        return query->column_int64(0).value_or(-1) == 1;
    }
};

TEST_P(LeaseClock, a_lease_is_live_from_its_start_to_its_end_and_never_longer_than_its_kind) {
    const auto& c = GetParam();
    const auto now = unix_timestamp();
    EXPECT_EQ(lease_is_live(now + c.created, now + c.expires, now, 3600), c.live);
    EXPECT_EQ(live_by_sql(now + c.created, now + c.expires, now), c.live);

    // Every kind of lease follows the one rule: a secret lease and a hydration lease stored
    // with these times are live, listed and usable exactly when the rule says so.
    exec("INSERT INTO secret_leases(project, key, created_at, expires_at) VALUES('app', 'K', "
         + std::to_string(now + c.created) + ", " + std::to_string(now + c.expires) + ")");
    EXPECT_EQ(local().list_secret_leases(LeaseSelection::Active).value().size(), c.live ? 1U : 0U);
    exec("INSERT INTO vfs_hydration_leases(path, source, provider, created_at, expires_at) "
         "VALUES('a.txt', 'cloud_object_manifest', 'localfs', "
         + std::to_string(now + c.created) + ", " + std::to_string(now + c.expires) + ")");
    EXPECT_EQ(local().list_vfs_hydration_leases(false).value().size(), c.live ? 1U : 0U);
    const auto found =
        local().active_vfs_hydration_lease_for_path_with_scope("a.txt", std::nullopt, std::nullopt);
    EXPECT_EQ(found.value().has_value(), c.live);
    const auto consumed = local().consume_vfs_hydration_lease(
        {.id = local().db().last_insert_rowid(), .path = "a.txt", .provider = "localfs"});
    EXPECT_EQ(consumed.value().has_value(), c.live);
}

INSTANTIATE_TEST_SUITE_P(
    Times,
    LeaseClock,
    ::testing::Values(LeaseCase{"granted_now", 0, 60, true},
                      LeaseCase{"granted_a_while_ago", -3000, 600, true},
                      LeaseCase{"ends_this_second", -60, 0, false},
                      LeaseCase{"ended", -120, -60, false},
                      // A granting clock two hours ahead, or set to the year 2100.
                      LeaseCase{"granted_two_hours_ahead", 7200, 7260, false},
                      LeaseCase{"granted_around_2100", 2'300'000'000, 2'300'000'060, false},
                      // The reader's clock behind the granter's: the start is in its future.
                      LeaseCase{"read_by_a_clock_behind", 30, 90, false},
                      // Longer than any lease of its kind may last.
                      LeaseCase{"longer_than_its_kind", -10, 3600, false},
                      LeaseCase{"exactly_its_kind", -10, 3590, true}),
    [](const auto& c) { return c.param.name; });

// Stored times are outside input: the extremes of the range answer without overflow.
TEST(LeaseClockRule, extremes_of_the_range_are_never_live) {
    EXPECT_FALSE(lease_is_live(k_min, k_max, 0, 3600));
    EXPECT_FALSE(lease_is_live(k_max, k_max, k_max - 1, 3600));
    EXPECT_TRUE(lease_is_live(k_max - 10, k_max, k_max - 5, 3600));
    EXPECT_FALSE(claim_deadline_is_live(k_max, 0, 3600));
    EXPECT_TRUE(claim_deadline_is_live(k_max, k_max - 1, 3600));
}

struct ClaimCase {
    std::string name;
    std::int64_t expires = 0;
    bool live = false;
};

class ClaimClock : public StateTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimClock, a_claim_that_stores_only_its_end_is_live_until_then_and_no_further_off) {
    const auto& c = GetParam();
    constexpr std::int64_t now = 1'800'000'000;
    EXPECT_EQ(claim_deadline_is_live(now + c.expires, now, 300), c.live);
    auto query = Statement::prepare(local().db(),
                                    "SELECT " + live_claim_sql("lease_expires_at", "?2", 300)
                                        + " FROM (SELECT ?1 AS lease_expires_at)");
    ASSERT_TRUE(query);
    ASSERT_TRUE(query->bind_int64(1, now + c.expires));
    ASSERT_TRUE(query->bind_int64(2, now));
    ASSERT_TRUE(query->step().value_or(false));
    EXPECT_EQ(query->column_int64(0).value(), c.live ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ends,
                         ClaimClock,
                         ::testing::Values(ClaimCase{"ahead_by_the_lease", 300, true},
                                           ClaimCase{"ends_this_second", 0, false},
                                           ClaimCase{"ended", -1, false},
                                           ClaimCase{"written_by_a_clock_ahead", 301, false},
                                           ClaimCase{"written_in_2100", 2'302'444'800, false}),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::state
