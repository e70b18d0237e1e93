/*
 * Checks how worktree sessions are recorded, looked up and closed, and how strictly the readiness
 * text kept with them is read. The session tests write rows through the record call or by raw SQL
 * and read them back by id or by target. Some also look at the raw column and the logged events,
 * so the stored form is pinned as well as the round trip. The parameterised suite puts one
 * readiness text into a row and expects the lookup to read it or to fail. The last test parses the
 * base text directly, without a database.
 */
#include "state_fixture.hpp"

#include <zorvel/readiness/worktree_records.hpp>

#include <gtest/gtest.h>

namespace zorvel::state {
namespace {

// The session records live above the state database, which only stores their rows.
using namespace zorvel::readiness;

// Most cases below are made by searching this text for an exact piece and replacing it, so its
// spacing and punctuation matter. The search for "ready":true with its opening quote hits the
// first key and not setup_ready.
constexpr std::string_view k_required_only =
    R"({"ready":true,"setup_ready":true,"env_ready":false,"git_ready":true,)"
    R"("env_contract_exists":true,"git_dirty":false,"git_stale":false,)"
    R"("fetch_status":"fetched","next_actions":["zorvel env check"],)"
    R"("file_contents_returned":false,"secret_values_returned":false})";

// The optional fields set here differ from the defaults the parser gives for absent keys, so a
// field lost in writing or reading breaks the equality check after the round trip.
StateWorktreeReadiness full_readiness() {
    StateWorktreeReadiness r;
    r.ready = true;
    r.setup_ready = true;
    r.setup_machine_ready = true;
    r.setup_readiness_state = "ready";
    r.setup_readiness_headline = "all set";
    r.env_ready = true;
    r.rules_ready = true;
    r.git_ready = true;
    r.env_contract_exists = true;
    r.fetch_status = "not_requested";
    r.next_actions = {"a"};
    r.setup_repair_actions = {setup::SetupRepairAction{.code = "pin_package_manager",
                                                       .target = "app",
                                                       .action = "zorvel setup pin app",
                                                       .mutates_local_state = true,
                                                       .requires_user_approval = false,
                                                       .file_contents_returned = false,
                                                       .secret_values_returned = false}};
    r.setup_next_actions = {"b"};
    return r;
}

// The target is what ties one session to a later one, so the closing test copies this plan and
// changes only that member to get an unrelated session.
const WorktreeSessionPlan k_plan{
    .repo = "app", .task = "fix-login", .base = "main", .target = "../wt/fix-login", .fresh = true};

class WorktreeSessions : public test::StateTest {};

TEST_F(WorktreeSessions, records_without_readiness_and_reads_back) {
    const auto id = readiness::record_worktree_session_with_readiness(local(), k_plan, std::nullopt);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    // The lookup answers in two layers: the outer result fails when the row cannot be read, and
    // the inner optional is empty when no row matches. value() strips the first, so the assertion
    // below asks whether the row was found.
    const auto session = readiness::get_worktree_session_by_id(local(), *id).value();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->status, "active");
    EXPECT_TRUE(session->fresh);
    EXPECT_EQ(session->readiness, std::nullopt);
    // Absent readiness must be SQL NULL and not the text null, which the reader refuses (the
    // json_null case below).
    EXPECT_EQ(scalar("SELECT readiness_json IS NULL FROM worktree_sessions"), 1);
    const auto events = local().events_of_kind("worktree_session_created", 1).value();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, std::optional<std::string>("../wt/fix-login"));
    // The detail has its keys in sorted order and keeps readiness as an explicit null. The target
    // is not in it, being the event's subject. The id is spliced in because the database hands it
    // out.
    EXPECT_EQ(events[0].detail_json,
              R"({"base":"main","fresh":true,"id":)" + std::to_string(*id)
                  + R"(,"readiness":null,"repo":"app","task":"fix-login"})");
}

TEST_F(WorktreeSessions, readiness_is_stored_in_field_order_and_reads_back_equal) {
    const auto readiness = full_readiness();
    const auto id = readiness::record_worktree_session_with_readiness(local(), k_plan, readiness).value();
    EXPECT_EQ(readiness::get_worktree_session_by_id(local(), id).value()->readiness, readiness);
    auto stored = Statement::prepare(local().db(), "SELECT readiness_json FROM worktree_sessions");
    ASSERT_TRUE(stored->step().value());
    const auto text = stored->column_text(0).value();
    // Equality after the round trip says nothing about key order, so both ends of the raw text are
    // checked. Sorted keys could not start with ready, since env_contract_exists comes before it.
    EXPECT_TRUE(text.starts_with(R"({"ready":true,"setup_ready":true,"setup_machine_ready":true,)"))
        << text;
    EXPECT_TRUE(
        text.ends_with(R"("file_contents_returned":false,"secret_values_returned":false})"));
}

TEST_F(WorktreeSessions, lookup_by_target_takes_the_newest_exact_spelling) {
    // Raw SQL fixes the ids and times, and allows two active rows at wt/b, which the record call
    // would prevent by closing the first.
    exec("INSERT INTO worktree_sessions(id, repo, task, base, target, fresh, status, created_at, "
         "cleaned_at) VALUES"
         "(1, 'r', 't', 'main', 'wt/a', 0, 'active', 10, NULL),"
         "(2, 'r', 't', 'main', 'wt/a', 0, 'cleaned', 20, 25),"
         "(3, 'r', 't', 'main', 'wt/b', 0, 'active', 30, NULL),"
         "(4, 'r', 't', 'main', 'wt/b', 0, 'active', 30, NULL)");
    const auto a = readiness::get_worktree_session_by_target(local(), "wt/a").value();
    ASSERT_TRUE(a.has_value());
    // Row 2 wins over row 1 although it is cleaned and row 1 is still active: the lookup does not
    // prefer open sessions.
    EXPECT_EQ(a->id, 2);
    EXPECT_EQ(a->status, "cleaned");
    EXPECT_EQ(a->cleaned_at, std::optional<std::int64_t>(25));
    // Rows 3 and 4 share created_at 30, so the higher id decides.
    EXPECT_EQ(readiness::get_worktree_session_by_target(local(), "wt/b").value()->id, 4);
    // Targets are compared as text: a trailing slash makes another target. Finding nothing is a
    // success with an empty optional, not an error.
    EXPECT_FALSE(readiness::get_worktree_session_by_target(local(), "wt/a/").value().has_value());
    EXPECT_FALSE(readiness::get_worktree_session_by_id(local(), 99).value().has_value());
}

// A worktree made again at a target (its folder was deleted, or a killed creator's was
// removed) closes the session the old one left open; another target's stays open.
TEST_F(WorktreeSessions, a_new_session_at_a_target_closes_the_one_left_open_there) {
    WorktreeSessionPlan other = k_plan;
    other.target = "../wt/other";
    const auto first =
        readiness::record_worktree_session_with_readiness(local(), k_plan, std::nullopt).value();
    // Recorded between the two sessions at the shared target, so code that closed the latest
    // session, whatever its target, would close this one and fail the check below.
    const auto elsewhere =
        readiness::record_worktree_session_with_readiness(local(), other, std::nullopt).value();
    const auto second =
        readiness::record_worktree_session_with_readiness(local(), k_plan, std::nullopt).value();
    const auto old = readiness::get_worktree_session_by_id(local(), first).value();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, "cleaned");
    EXPECT_TRUE(old->cleaned_at);
    EXPECT_EQ(readiness::get_worktree_session_by_id(local(), second).value()->status, "active");
    EXPECT_EQ(readiness::get_worktree_session_by_id(local(), elsewhere).value()->status, "active");
    const auto events = local().events_of_kind("worktree_session_cleaned", 10).value();
    // Three sessions were recorded but one event is expected: the first two found nothing open at
    // their targets, so only the third closed something.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, std::optional<std::string>(k_plan.target));
    EXPECT_EQ(events[0].detail_json,
              R"({"id":)" + std::to_string(first)
                  + R"(,"reason":"a new worktree was made at its target"})");
}

// The name becomes the last part of the test's name, so it has to be unique in the suite and hold
// only letters, digits and underscores.
struct ReadinessCase {
    std::string name;
    std::string stored;
    bool readable = false;
};

class StoredReadiness : public test::StateTest,
                        public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(StoredReadiness, is_read_strictly) {
    // The row goes in by SQL because the record call writes readiness from a struct and could not
    // produce the malformed texts.
    auto insert = Statement::prepare(local().db(),
                                     "INSERT INTO worktree_sessions(repo, task, base, target, "
                                     "fresh, status, created_at, readiness_json) VALUES('r', 't', "
                                     "'main', 'wt', 1, 'active', 1, ?1)");
    ASSERT_TRUE(insert->bind_text(1, GetParam().stored).has_value());
    ASSERT_TRUE(insert->run().has_value());
    const auto session = readiness::get_worktree_session_by_target(local(), "wt");
    // Unreadable readiness fails the whole lookup; the session does not come back with its
    // readiness merely left empty.
    ASSERT_EQ(session.has_value(), GetParam().readable)
        << (session ? "" : session.error().message());
    if (!GetParam().readable) {
        // The fault is in the JSON, yet it is reported as a Sqlite error whose text names the
        // column, so a reader can tell which stored value is bad.
        EXPECT_EQ(session.error().kind(), ErrorKind::Sqlite);
        EXPECT_NE(session.error().text().find("readiness_json"), std::string::npos);
    }
}

// Changes the first match only. The piece must occur in the text: otherwise find gives npos and
// std::string::replace throws std::out_of_range. Replacing "{" hits the opening brace, which puts
// a new key in front of the others.
std::string replace(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    out.replace(out.find(from), from.size(), to);
    return out;
}

// The duplicate_key case turns the start into {"ready":true,"ready":true, and must be refused even
// though both values agree. An unknown key is ignored, but a repair action with only its code is
// not filled up with defaults.
INSTANTIATE_TEST_SUITE_P(
    Texts,
    StoredReadiness,
    ::testing::Values(
        ReadinessCase{"required_keys_only", std::string(k_required_only), true},
        ReadinessCase{
            "unknown_key_ignored", replace(k_required_only, "{", R"({"future":[1],)"), true},
        ReadinessCase{"surrounding_white_space", " \n" + std::string(k_required_only) + "\n", true},
        ReadinessCase{
            "missing_required", replace(k_required_only, R"("git_stale":false,)", ""), false},
        ReadinessCase{
            "wrong_type", replace(k_required_only, R"("ready":true)", R"("ready":1)"), false},
        ReadinessCase{"duplicate_key", replace(k_required_only, "{", R"({"ready":true,)"), false},
        ReadinessCase{"json_null", "null", false},
        ReadinessCase{"trailing_text", std::string(k_required_only) + "x", false},
        ReadinessCase{"not_json", "ready", false},
        ReadinessCase{"repair_action_missing_field",
                      replace(k_required_only, "{", R"({"setup_repair_actions":[{"code":"x"}],)"),
                      false}),
    [](const auto& c) { return c.param.name; });

TEST(WorktreeReadiness, missing_optional_keys_take_their_defaults) {
    const auto r = parse_worktree_readiness(k_required_only).value();
    EXPECT_FALSE(r.setup_machine_ready);
    EXPECT_FALSE(r.rules_ready);
    EXPECT_TRUE(r.setup_readiness_state.empty());
    EXPECT_TRUE(r.setup_readiness_headline.empty());
    EXPECT_TRUE(r.setup_repair_actions.empty());
    EXPECT_TRUE(r.setup_action_groups.empty());
    EXPECT_TRUE(r.setup_next_actions.empty());
    EXPECT_TRUE(r.env_action_groups.empty());
    // This list is present in the text, so a parser that returned nothing but defaults would fail
    // here.
    EXPECT_EQ(r.next_actions, std::vector<std::string>{"zorvel env check"});
}

} // namespace
} // namespace zorvel::state
