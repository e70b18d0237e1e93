/*
 * Runs the event log of a `LocalState` against a real SQLite file in a temporary workspace. Tests
 * that change or spoil rows get a new database each, while the query table shares one of 10013
 * rows that its cases only read. A table row carries a lambda that runs one query, and a single
 * parameterized test compares the number of rows and the leading ids. Ids are predictable because
 * rows go into an empty table in a known order, so the expected lists are written as plain
 * numbers.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace zorvel::state {
namespace {

// Keeps the order of the rows, so comparing the result with a literal list checks the ordering of
// a query as well as its content.
std::vector<std::int64_t> ids_of(const std::vector<StateEvent>& events) {
    std::vector<std::int64_t> ids;
    for (const auto& event : events)
        ids.push_back(event.id);
    return ids;
}

// Builds a workspace and database per test, so deleting rows or inserting a malformed one cannot
// disturb another test.
class EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in `SetUp` makes gtest skip the test body, so the bodies may use
        // `state_` without checking that it holds a value.
        auto opened = LocalState::open(ws_.root());
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        state_.emplace(std::move(*opened));
    }

    // Declared before `state_` so that it is destroyed after it: the database closes while its
    // folder still exists.
    test::TempWorkspace ws_;
    std::optional<LocalState> state_;
};

TEST_F(EventLog, stores_compact_sorted_detail_and_never_reuses_ids) {
    const auto first =
        state_->record_event("a_happened", "s", json::Json::parse(R"({"b":1,"a":[1,2]})"));
    ASSERT_TRUE(first.has_value());
    const auto stored = state_->event_by_id(*first).value();
    ASSERT_TRUE(stored.has_value());
    // The input has `b` before `a`; the stored text has sorted keys and no spaces, so equal
    // details give equal text.
    EXPECT_EQ(stored->detail_json, R"({"a":[1,2],"b":1})");
    EXPECT_EQ(stored->kind, "a_happened");
    EXPECT_GT(stored->created_at, 0);

    // With the table empty, a plain SQLite rowid would start again at 1. The new id must still
    // exceed the deleted one, so an id kept elsewhere can never come to name a different event.
    ASSERT_TRUE(state_->db().exec("DELETE FROM events").has_value());
    const auto second = state_->record_event("b_happened", std::nullopt, json::Json::object());
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(*second, *first);
    EXPECT_FALSE(state_->event_by_id(*first).value().has_value());
}

// The byte 0xFF cannot occur in UTF-8. It is stored as U+FFFD, whose encoding is the three bytes
// EF BF BD, and the event is still recorded.
TEST_F(EventLog, invalid_utf8_in_detail_is_replaced_not_thrown) {
    const auto id =
        state_->record_event("k", std::nullopt, json::Json{{"v", std::string("a\xff")}});
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(state_->event_by_id(*id).value()->detail_json, "{\"v\":\"a\xEF\xBF\xBD\"}");
}

TEST_F(EventLog, empty_subject_differs_from_no_subject) {
    const auto none = state_->record_event("req", std::nullopt, json::Json::object()).value();
    const auto empty = state_->record_event("req", "", json::Json::object()).value();
    EXPECT_EQ(state_->event_by_id(none).value()->subject, std::nullopt);
    EXPECT_EQ(state_->event_by_id(empty).value()->subject, std::optional<std::string>(""));
    // As a filter, `""` selects rows whose subject is the empty string, while `std::nullopt`
    // applies no subject filter and finds both rows, newest first.
    const auto matched = state_->request_query_events("req", "", std::nullopt, std::nullopt, 10);
    EXPECT_EQ(ids_of(matched.value()), std::vector<std::int64_t>{empty});
    const auto all =
        state_->request_query_events("req", std::nullopt, std::nullopt, std::nullopt, 10);
    EXPECT_EQ(ids_of(all.value()), (std::vector<std::int64_t>{empty, none}));
}

TEST_F(EventLog, row_of_wrong_type_fails_the_read_naming_the_column) {
    // The insert itself succeeds and leaves text in a column that is read as a number, so the
    // failure has to come from the read. One such row fails the whole query instead of being
    // dropped.
    ASSERT_TRUE(state_->db()
                    .exec("INSERT INTO events(kind, subject, detail_json, created_at) "
                          "VALUES('k', NULL, '{}', 'soon')")
                    .has_value());
    const auto events = state_->recent_events(10);
    ASSERT_FALSE(events.has_value());
    EXPECT_EQ(events.error().kind(), ErrorKind::Sqlite);
    EXPECT_NE(events.error().text().find("created_at"), std::string::npos);
}

// Ids 1..10010 are of kind `bulk`; then `alpha` 10011, `beta` 10012, `gamma` 10013.
class EventQueries : public ::testing::Test {
protected:
    // Runs once for the suite, which is why the members are static pointers. Cases must not write
    // through `state_`, or the ids later cases expect would shift.
    static void SetUpTestSuite() {
        ws_ = new test::TempWorkspace();
        auto opened = LocalState::open(ws_->root());
        ASSERT_TRUE(opened.has_value());
        state_ = new LocalState(std::move(*opened));
        // One recursive statement inserts 1 to 10010 instead of 10010 separate calls. `i % 2`
        // gives odd ids the subject `req-1` and even ids `req-0`.
        ASSERT_TRUE(state_->db()
                        .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 10010) INSERT INTO events(kind, subject, detail_json, "
                              "created_at) SELECT 'bulk', 'req-' || (i % 2), '{}', i FROM n")
                        .has_value());
        for (const auto* kind : {"alpha", "beta", "gamma"})
            ASSERT_TRUE(state_->record_event(kind, std::nullopt, json::Json::object()).has_value());
    }

    static void TearDownTestSuite() {
        // The state goes first, so its database is closed before the workspace goes.
        delete state_;
        delete ws_;
    }

    static test::TempWorkspace* ws_;
    static LocalState* state_;
};

test::TempWorkspace* EventQueries::ws_ = nullptr;
LocalState* EventQueries::state_ = nullptr;

struct QueryCase {
    // Becomes part of the gtest name, so it must be unique and use only letters, digits and
    // underscores.
    std::string name;
    // Takes the state as an argument because the cases are built before `SetUpTestSuite` has
    // opened it.
    std::function<Result<std::vector<StateEvent>>(LocalState&)> query;
    std::size_t count = 0;
    std::vector<std::int64_t> first_ids; // the leading ids, in order
};

class EventQueryTable : public EventQueries, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(EventQueryTable, returns_clamped_ordered_rows) {
    const auto& c = GetParam();
    const auto events = c.query(*state_);
    ASSERT_TRUE(events.has_value()) << events.error().message();
    EXPECT_EQ(events->size(), c.count);
    auto ids = ids_of(*events);
    // Cuts the result to the length of the expected prefix: 1000 rows against `{10013, 10012}`
    // compares two ids. A result shorter than the prefix is left as it is and still fails the
    // comparison.
    ids.resize(std::min(ids.size(), c.first_ids.size()));
    EXPECT_EQ(ids, c.first_ids);
}

const std::vector<std::string> k_none;

// The 10010 `bulk` rows outnumber the largest cap, so each cap shows in the count: asking
// `events_of_kind` for 20000 returns 10000, and the other capped queries stop at 1000. A limit of
// 0 is raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Clamps,
    EventQueryTable,
    ::testing::Values(
        QueryCase{"after_negative_id_is_zero",
                  [](LocalState& s) { return s.events_after(-5, 3); },
                  3,
                  {1, 2, 3}},
        QueryCase{
            "after_limit_zero_is_one", [](LocalState& s) { return s.events_after(0, 0); }, 1, {1}},
        QueryCase{
            "after_limit_capped", [](LocalState& s) { return s.events_after(0, 5000); }, 1000, {1}},
        QueryCase{"after_id_near_end",
                  [](LocalState& s) { return s.events_after(10011, 10); },
                  2,
                  {10012, 10013}},
        QueryCase{"recent_capped",
                  [](LocalState& s) { return s.recent_events(5000); },
                  1000,
                  {10013, 10012}},
        QueryCase{"of_kind_capped_at_ten_thousand",
                  [](LocalState& s) { return s.events_of_kind("bulk", 20000); },
                  10000,
                  {10010, 10009}},
        QueryCase{"of_kind_limit_zero_is_one",
                  [](LocalState& s) { return s.events_of_kind("beta", 0); },
                  1,
                  {10012}},
        QueryCase{"request_before",
                  [](LocalState& s) {
                      // The upper bound is exclusive, and without a lower bound the newest come
                      // first: 99 down to 90.
                      return s.request_query_events("bulk", std::nullopt, 100, std::nullopt, 10);
                  },
                  10,
                  {99, 98, 97, 96, 95, 94, 93, 92, 91, 90}},
        QueryCase{"request_after",
                  [](LocalState& s) {
                      // A lower bound alone turns the order round, so a caller can page forward
                      // from the last id it saw.
                      return s.request_query_events("bulk", std::nullopt, std::nullopt, 100, 10);
                  },
                  10,
                  {101, 102, 103, 104, 105, 106, 107, 108, 109, 110}},
        QueryCase{"request_between_is_ascending",
                  [](LocalState& s) {
                      // Both bounds are exclusive, leaving 51 to 99, which is 49 rows and well
                      // under the limit.
                      return s.request_query_events("bulk", std::nullopt, 100, 50, 1000);
                  },
                  49,
                  {51, 52}},
        QueryCase{"request_subject_and_range",
                  [](LocalState& s) {
                      // The odd ids below 10 are 9, 7, 5, 3 and 1; the limit applies after the
                      // subject filter and keeps the first three.
                      return s.request_query_events("bulk", "req-1", 10, std::nullopt, 3);
                  },
                  3,
                  {9, 7, 5}},
        QueryCase{"request_limit_capped",
                  [](LocalState& s) {
                      return s.request_query_events(
                          "bulk", std::nullopt, std::nullopt, std::nullopt, 5000);
                  },
                  1000,
                  {10010}},
        QueryCase{"request_negative_after_is_not_raised",
                  [](LocalState& s) {
                      return s.request_query_events("beta", std::nullopt, std::nullopt, -5, 0);
                  },
                  1,
                  {10012}},
        QueryCase{"recent_matching_kinds",
                  [](LocalState& s) {
                      // Naming `gamma` twice must not return its row twice.
                      return s.recent_events_matching({"gamma", "alpha", "gamma"}, 10);
                  },
                  2,
                  {10013, 10011}},
        QueryCase{"recent_matching_limit_zero_is_one",
                  [](LocalState& s) { return s.recent_events_matching({"bulk"}, 0); },
                  1,
                  {10010}},
        QueryCase{"recent_matching_limit_capped",
                  [](LocalState& s) { return s.recent_events_matching({"bulk"}, 5000); },
                  1000,
                  {10010}},
        QueryCase{"recent_matching_empty_kinds_is_recent",
                  [](LocalState& s) { return s.recent_events_matching(k_none, 2); },
                  2,
                  {10013, 10012}},
        QueryCase{"after_matching_kinds",
                  [](LocalState& s) {
                      // Ids 10001 to 10010 also follow the bound but are `bulk`, so the kind
                      // filter drops them. The result is in id order, not in the order the kinds
                      // are listed.
                      return s.events_after_matching(10000, {"beta", "alpha"}, 10);
                  },
                  2,
                  {10011, 10012}},
        QueryCase{"after_matching_negative_id",
                  [](LocalState& s) { return s.events_after_matching(-5, {"bulk"}, 2); },
                  2,
                  {1, 2}},
        QueryCase{"after_matching_empty_kinds_is_after",
                  [](LocalState& s) { return s.events_after_matching(10011, k_none, 0); },
                  1,
                  {10012}},
        QueryCase{"by_id_missing_is_absent",
                  [](LocalState& s) -> Result<std::vector<StateEvent>> {
                      // A missing id is a success that holds nothing. It becomes an empty list
                      // here so that the lookup fits the table, whose test would fail on an error.
                      ZORVEL_TRY_ASSIGN(auto event, s.event_by_id(99999));
                      if (event)
                          return std::vector<StateEvent>{*event};
                      return std::vector<StateEvent>{};
                  },
                  0,
                  {}}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::state
