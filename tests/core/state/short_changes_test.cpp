#include "state_fixture.hpp"

#include <zorvel/state/short_changes.hpp>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zorvel::state {
namespace {

using test::StateTest;

struct ChangesCase {
    std::string name;
    std::size_t count = 0;
    std::size_t rows_per_change = 0;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

class ShortChanges : public StateTest, public ::testing::WithParamInterface<ChangesCase> {};

// Consecutive ranges of at most the given size, each in a transaction of its own that another
// connection could have waited for in between.
TEST_P(ShortChanges, cover_every_item_once_in_consecutive_commits) {
    const auto& c = GetParam();
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    const auto done = in_short_changes(
        local().db(),
        c.count,
        [&](Transaction& tx, std::size_t begin, std::size_t end) -> Result<void> {
            seen.emplace_back(begin, end);
            return tx.db().exec("INSERT INTO metadata(key, value) VALUES('change "
                                + std::to_string(begin) + "', 'x')");
        },
        c.rows_per_change);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(seen, c.ranges);
    EXPECT_EQ(scalar("SELECT count(*) FROM metadata WHERE key LIKE 'change %'"),
              static_cast<std::int64_t>(c.ranges.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    ShortChanges,
    ::testing::Values(ChangesCase{"nothing", 0, 1000, {}},
                      ChangesCase{"one_short_change", 3, 1000, {{0, 3}}},
                      ChangesCase{"exact_multiple", 4, 2, {{0, 2}, {2, 4}}},
                      ChangesCase{"with_a_tail", 5, 2, {{0, 2}, {2, 4}, {4, 5}}},
                      ChangesCase{"size_zero_means_one", 2, 0, {{0, 1}, {1, 2}}}),
    [](const auto& c) { return c.param.name; });

class ShortChangeFailure : public StateTest {};

TEST_F(ShortChangeFailure, rolls_back_alone_and_stops_the_rest) {
    int calls = 0;
    const auto done = in_short_changes(
        local().db(),
        30,
        [&](Transaction& tx, std::size_t begin, std::size_t) -> Result<void> {
            ++calls;
            ZORVEL_TRY(tx.db().exec("INSERT INTO metadata(key, value) VALUES('change "
                                    + std::to_string(begin) + "', 'x')"));
            if (begin == 10)
                return fail(ZorvelError::invalid_command("stopped"));
            return {};
        },
        10);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "invalid command: stopped");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM metadata WHERE key LIKE 'change %'"), 1);
    // No transaction is left open behind it.
    EXPECT_TRUE(local().db().exec("BEGIN IMMEDIATE; COMMIT"));
}

} // namespace
} // namespace zorvel::state
