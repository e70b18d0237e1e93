#include "../state/state_fixture.hpp"

#include <zorvel/activity/request_inbox.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::activity {
namespace {

class RequestInboxTest : public test::StateTest {
protected:
    // Appends a row with the detail text exactly as given; created_at is 100 + the id.
    std::int64_t
    insert(const std::string& kind, std::optional<std::string> subject, const std::string& detail) {
        auto row = state::Statement::prepare(local().db(),
                                             "INSERT INTO events (kind, subject, detail_json, "
                                             "created_at) VALUES (?1, ?2, ?3, 0)");
        EXPECT_TRUE(row.has_value());
        EXPECT_TRUE(row->bind_text(1, kind).has_value());
        EXPECT_TRUE(row->bind_optional_text(2, subject).has_value());
        EXPECT_TRUE(row->bind_text(3, detail).has_value());
        EXPECT_TRUE(row->run().has_value());
        auto id = local().db().last_insert_rowid();
        exec("UPDATE events SET created_at = 100 + id WHERE id = " + std::to_string(id));
        return id;
    }

    std::int64_t request(const std::string& project, const std::string& detail = "{}") {
        return insert("project_hydration_requested", project, detail);
    }

    StateProjectHydrationRequestReport inbox(std::optional<std::string> status,
                                             std::optional<std::int64_t> before,
                                             std::optional<std::int64_t> after,
                                             std::uint64_t limit) {
        auto report = project_hydration_request_events(
            ws_.root(), std::nullopt, status, before, after, limit);
        EXPECT_TRUE(report.has_value()) << report.error().message();
        return report.value_or(StateProjectHydrationRequestReport{});
    }
};

struct Event {
    std::string kind;
    std::string detail;
};

struct LookupCase {
    std::string name;
    std::vector<Event> events; // request 1 is filed first
    std::optional<std::string> vault_status;
    std::optional<std::string> vault_reason;
    std::optional<std::string> hydration_status;
    std::optional<std::string> hydration_reason;
    std::optional<std::int64_t> decision_event_id;
};

class DecisionLookupTest : public RequestInboxTest,
                           public ::testing::WithParamInterface<LookupCase> {};

// Each event is written once as a vault-pull and once as a hydration decision, at the same
// position, so both families see the same ids.
TEST_P(DecisionLookupTest, NewestDecisionWins) {
    const auto& c = GetParam();
    exec("INSERT INTO events (kind, subject, detail_json, created_at) VALUES "
         "('placeholder', NULL, '{}', 1)");
    for (const auto& event : c.events) {
        insert("cloud_vault_pull_" + event.kind, "apps/web", event.detail);
        insert("project_hydration_" + event.kind, "apps/web", event.detail);
    }
    auto vault = cloud_vault_pull_decision_for_request(local(), 1);
    auto hydration = project_hydration_decision_for_request(local(), 1);
    ASSERT_TRUE(vault.has_value() && hydration.has_value());
    ASSERT_EQ(vault->has_value(), c.vault_status.has_value());
    ASSERT_EQ(hydration->has_value(), c.hydration_status.has_value());
    if (c.vault_status) {
        EXPECT_EQ((*vault)->status, *c.vault_status);
        EXPECT_EQ((*vault)->reason, c.vault_reason);
        EXPECT_EQ((*vault)->decision_event_id + 1, *c.decision_event_id);
        EXPECT_EQ((*vault)->decided_at, (*vault)->decision_event_id + 100);
    }
    if (c.hydration_status) {
        EXPECT_EQ((*hydration)->status, *c.hydration_status);
        EXPECT_EQ((*hydration)->reason, c.hydration_reason);
        EXPECT_EQ((*hydration)->decision_event_id, *c.decision_event_id);
    }
    // The lookup over every request agrees with the one-request lookup.
    auto vault_map = cloud_vault_pull_decisions_by_request(local());
    auto hydration_map = project_hydration_decisions_by_request(local());
    ASSERT_TRUE(vault_map.has_value() && hydration_map.has_value());
    const auto entry = [](const auto& map) {
        auto found = map.find(1);
        return found == map.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(entry(*vault_map), *vault);
    EXPECT_EQ(entry(*hydration_map), *hydration);
}

const std::string k_long(300, 'r');

INSTANTIATE_TEST_SUITE_P(
    Cases,
    DecisionLookupTest,
    ::testing::Values(
        LookupCase{"none", {}, {}, {}, {}, {}, {}},
        LookupCase{"approved_then_denied",
                   {{"approved", R"({"request_event_id":1,"reason":"ok"})"},
                    {"denied", R"({"request_event_id":1,"reason":" no "})"}},
                   "denied",
                   "no",
                   "denied",
                   "no",
                   5},
        LookupCase{
            "denied_then_approved",
            {{"denied", R"({"request_event_id":1})"}, {"approved", R"({"request_event_id":1})"}},
            "approved",
            std::nullopt,
            "approved",
            std::nullopt,
            5},
        LookupCase{"unfit_links_ignored",
                   {{"approved", R"({"request_event_id":1})"},
                    {"denied", R"({"request_event_id":"1"})"},
                    {"denied", R"({"request_event_id":1.5})"},
                    {"denied", "not json"},
                    {"denied", R"({"request_event_id":18446744073709551615})"}},
                   "approved",
                   std::nullopt,
                   "approved",
                   std::nullopt,
                   3},
        LookupCase{"long_reason",
                   {{"denied", R"({"request_event_id":1,"reason":")" + k_long + R"("})"}},
                   "denied",
                   std::nullopt,
                   "denied",
                   std::nullopt,
                   3},
        LookupCase{"reason_with_line_break",
                   {{"denied", R"({"request_event_id":1,"reason":"a\nb"})"}},
                   "denied",
                   std::nullopt,
                   "denied",
                   std::nullopt,
                   3},
        LookupCase{
            "other_request", {{"approved", R"({"request_event_id":2})"}}, {}, {}, {}, {}, {}}),
    [](const auto& c) { return c.param.name; });

TEST_F(RequestInboxTest, NewestFulfilmentWinsAndMayLackItsEventId) {
    insert("project_hydration_fulfilled", "a", R"({"request_event_id":7,"hydrated_event_id":3})");
    auto newest = insert("project_hydration_fulfilled", "a", R"({"request_event_id":7})");
    insert("cloud_vault_pull_fulfilled", "a", R"({"request_event_id":7,"pull_event_id":4})");
    insert("project_hydration_fulfilled", "a", R"({"request_event_id":"8"})");

    auto hydration = project_hydration_fulfillments_by_request(local());
    ASSERT_TRUE(hydration.has_value());
    ASSERT_EQ(hydration->size(), 1U);
    EXPECT_EQ(hydration->at(7),
              (StateProjectHydrationFulfillmentStatus{
                  .hydrated_event_id = std::nullopt,
                  .request_event_id = 7,
                  .fulfilled_event_id = newest,
                  .fulfilled_at = newest + 100,
              }));
    auto vault = cloud_vault_pull_fulfillment_for_request(local(), 7);
    ASSERT_TRUE(vault.has_value() && vault->has_value());
    EXPECT_EQ((*vault)->pull_event_id, 4);
    auto missing = cloud_vault_pull_fulfillment_for_request(local(), 8);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(RequestInboxTest, RedactionDerivesStatusAndChecksAgentText) {
    auto performed = request("apps/web", R"({"hydration_performed":true,"branch":7})");
    auto fulfilled = request("../outside",
                             R"({"reason":"  spaced  ","surface":"mcp",)"
                             R"("clone_mode":"full","session":"s1"})");
    insert("project_hydration_fulfilled",
           "../outside",
           R"({"request_event_id":)" + std::to_string(fulfilled) + R"(,"hydrated_event_id":1})");
    auto denial =
        insert("project_hydration_denied",
               "../outside",
               R"({"request_event_id":)" + std::to_string(fulfilled) + R"(,"reason":"late"})");
    auto damaged = request("apps/api", "not json");

    auto report = inbox(std::nullopt, std::nullopt, std::nullopt, 10);
    ASSERT_EQ(report.requests.size(), 3U);
    EXPECT_EQ(report.pending_count, 2U);
    EXPECT_EQ(report.fulfilled_count, 1U);

    const auto& first = report.requests[2];
    EXPECT_EQ(first.id, performed);
    EXPECT_EQ(first.status, "pending");
    EXPECT_TRUE(first.hydration_performed);
    EXPECT_EQ(first.branch, std::nullopt);

    const auto& second = report.requests[1];
    // A subject that leaves the workspace is not shown.
    EXPECT_EQ(second.project, std::nullopt);
    EXPECT_EQ(second.status, "fulfilled");
    EXPECT_EQ(second.decision, "denied");
    EXPECT_EQ(second.decision_event_id, denial);
    EXPECT_EQ(second.decision_reason, "late");
    EXPECT_EQ(second.hydrated_event_id, 1);
    EXPECT_EQ(second.reason, "spaced");
    EXPECT_EQ(second.clone_mode, "full");
    EXPECT_TRUE(second.hydration_performed);

    const auto& third = report.requests[0];
    EXPECT_EQ(third.id, damaged);
    EXPECT_EQ(third.status, "pending");
    EXPECT_EQ(third.surface, std::nullopt);

    auto json = to_json(second);
    EXPECT_EQ(json["project_path_returned"], false);
    EXPECT_EQ(json["raw_event_json_returned"], false);
    EXPECT_EQ(to_json(report)["requests"].size(), 3U);

    auto single = project_hydration_request_event(ws_.root(), fulfilled);
    ASSERT_TRUE(single.has_value() && single->has_value());
    EXPECT_EQ(**single, second);
    auto not_a_request = project_hydration_request_event(ws_.root(), denial);
    ASSERT_TRUE(not_a_request.has_value());
    EXPECT_FALSE(not_a_request->has_value());
}

TEST_F(RequestInboxTest, PagesNewestFirstAndPollsOldestFirst) {
    auto one = request("a");
    auto two = request("b");
    auto three = request("c");

    auto page = inbox(std::nullopt, std::nullopt, std::nullopt, 2);
    ASSERT_EQ(page.requests.size(), 2U);
    EXPECT_EQ(page.requests[0].id, three);
    EXPECT_TRUE(page.has_more);
    EXPECT_EQ(page.total_request_count, 3U);
    EXPECT_EQ(page.next_before_id, two);
    EXPECT_EQ(page.last_request_id, three);

    auto older = inbox(std::nullopt, page.next_before_id, std::nullopt, 2);
    ASSERT_EQ(older.requests.size(), 1U);
    EXPECT_EQ(older.requests[0].id, one);
    EXPECT_FALSE(older.has_more);

    auto newer = inbox(std::nullopt, std::nullopt, one, 5);
    EXPECT_FALSE(newer.latest_first);
    ASSERT_EQ(newer.requests.size(), 2U);
    EXPECT_EQ(newer.requests[0].id, two);
    EXPECT_EQ(newer.next_before_id, std::nullopt);
    EXPECT_EQ(newer.last_request_id, three);

    auto none = inbox(std::nullopt, 0, std::nullopt, 0);
    EXPECT_EQ(none.limit, 1U);
    EXPECT_TRUE(none.requests.empty());
    EXPECT_EQ(none.last_request_id, std::nullopt);
    EXPECT_EQ(inbox(std::nullopt, std::nullopt, std::nullopt, 1000).limit, 500U);
}

TEST_F(RequestInboxTest, StatusFilterReadsAWideWindow) {
    for (int i = 0; i < 600; ++i)
        request("p" + std::to_string(i));
    auto report = inbox(" Fulfilled ", std::nullopt, std::nullopt, 5);
    EXPECT_EQ(report.status, "fulfilled");
    EXPECT_EQ(report.total_request_count, 501U);
    EXPECT_TRUE(report.requests.empty());
    EXPECT_TRUE(report.has_more);
    EXPECT_EQ(report.next_before_id, std::nullopt);
    EXPECT_EQ(report.pending_count, 501U);

    auto filtered = project_hydration_request_events(
        ws_.root(), std::string("p3"), std::nullopt, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(filtered.has_value());
    ASSERT_EQ(filtered->requests.size(), 1U);
    EXPECT_EQ(filtered->requests[0].project, "p3");
}

TEST(RequestInboxWithoutState, MissingDatabaseGivesAnEmptyReport) {
    test::TempWorkspace ws;
    auto report = project_hydration_request_events(
        ws.root(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->state_exists);
    EXPECT_FALSE(report->has_more);
    EXPECT_TRUE(report->requests.empty());
    auto single = project_hydration_request_event(ws.root(), 1);
    ASSERT_TRUE(single.has_value());
    EXPECT_FALSE(single->has_value());
    EXPECT_FALSE(std::filesystem::exists(ws.root() / ".zorvel"));
}

struct VaultRedactionCase {
    std::string name;
    std::optional<std::string> subject;
    std::string detail;
    bool fulfilled; // a fulfilment event names the request
    std::optional<std::string> project;
    std::string status;
    std::optional<std::string> key;
    std::optional<std::string> reason;
};

class VaultRedactionTest : public RequestInboxTest,
                           public ::testing::WithParamInterface<VaultRedactionCase> {};

TEST_P(VaultRedactionTest, ShowsOnlySafeFields) {
    const auto& c = GetParam();
    auto id = insert("cloud_vault_pull_requested", c.subject, c.detail);
    insert("cloud_vault_pull_approved", "a", R"({"request_event_id":)" + std::to_string(id) + "}");
    if (c.fulfilled)
        insert("cloud_vault_pull_fulfilled",
               "a",
               R"({"request_event_id":)" + std::to_string(id) + "}");
    auto single = cloud_vault_pull_request_event(ws_.root(), id);
    ASSERT_TRUE(single.has_value() && single->has_value());
    const auto& request = **single;
    EXPECT_EQ(request.project, c.project);
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(request.key, c.key);
    EXPECT_EQ(request.reason, c.reason);
    EXPECT_EQ(request.decision, "approved");
    EXPECT_EQ(request.fulfilled_event_id.has_value(), c.fulfilled);
    EXPECT_EQ(to_json(request)["project_path_returned"], c.project.has_value());

    auto page = cloud_vault_pull_request_events(
        ws_.root(), std::nullopt, c.status, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->requests.size(), 1U);
    EXPECT_EQ(page->requests[0], request);
    EXPECT_EQ(to_json(*page)["ciphertext_bodies_returned"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    VaultRedactionTest,
    ::testing::Values(
        VaultRedactionCase{"plain",
                           "apps/web",
                           R"({"key":"API_TOKEN","reason":" deploy "})",
                           false,
                           "apps/web",
                           "approved",
                           "API_TOKEN",
                           "deploy"},
        VaultRedactionCase{"dot_subject", ".", "{}", false, ".", "approved", {}, {}},
        VaultRedactionCase{
            "parent_subject", "../x", R"({"key":"1BAD"})", false, {}, "approved", {}, {}},
        VaultRedactionCase{"absolute_subject", "/etc", "{}", false, {}, "approved", {}, {}},
        VaultRedactionCase{"url_subject", "postgres://db/x", "{}", false, {}, "approved", {}, {}},
        VaultRedactionCase{"long_reason",
                           "a",
                           R"({"reason":")" + std::string(257, 'r') + R"("})",
                           false,
                           "a",
                           "approved",
                           {},
                           {}},
        VaultRedactionCase{
            "performed_flag", "a", R"({"pull_performed":true})", false, "a", "fulfilled", {}, {}},
        VaultRedactionCase{
            "fulfilled_after_approval", "a", "not json", true, "a", "fulfilled", {}, {}}),
    [](const auto& c) { return c.param.name; });

TEST(VaultInboxArguments, UseTheirOwnWording) {
    test::TempWorkspace ws;
    auto both = cloud_vault_pull_request_events(ws.root(), std::nullopt, std::nullopt, 1, 2, 5);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message(),
              "invalid command: cloud vault pull request inbox accepts "
              "either before_id or after_id, not both");
    auto status = cloud_vault_pull_request_events(
        ws.root(), std::nullopt, std::string("done"), std::nullopt, std::nullopt, 5);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(),
              "invalid command: unsupported cloud vault pull request status `done`; use pending, "
              "approved, denied, or fulfilled");
    auto empty = cloud_vault_pull_request_events(
        ws.root(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->state_exists);
    EXPECT_EQ(empty->limit, 1U);
}

struct ArgumentCase {
    std::string name;
    std::optional<std::string> project;
    std::optional<std::string> status;
    std::optional<std::int64_t> before_id;
    std::optional<std::int64_t> after_id;
    std::string message;
};

class InboxArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(InboxArgumentTest, RefusedBeforeTheDatabaseIsRead) {
    const auto& c = GetParam();
    test::TempWorkspace ws;
    auto report = project_hydration_request_events(
        ws.root(), c.project, c.status, c.before_id, c.after_id, 5);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), ErrorKind::InvalidCommand);
    EXPECT_EQ(report.error().message(), "invalid command: " + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InboxArgumentTest,
    ::testing::Values(
        ArgumentCase{"blank_project",
                     "  ",
                     {},
                     {},
                     {},
                     "project hydration request project filter must not be empty"},
        ArgumentCase{"parent_project",
                     "a/../b",
                     {},
                     {},
                     {},
                     "project hydration request project filter must be a safe "
                     "workspace-relative path"},
        ArgumentCase{"secret_project",
                     "postgres://db",
                     {},
                     {},
                     {},
                     "project hydration request project filter must be a safe "
                     "workspace-relative path"},
        ArgumentCase{"blank_status",
                     {},
                     " ",
                     {},
                     {},
                     "project hydration request status filter must not be empty"},
        ArgumentCase{"unknown_status",
                     {},
                     " Done ",
                     {},
                     {},
                     "unsupported project hydration request status `done`; use pending, "
                     "approved, denied, or fulfilled"},
        ArgumentCase{"negative_before",
                     {},
                     {},
                     -1,
                     {},
                     "project hydration request before_id must be zero or greater"},
        ArgumentCase{"negative_after",
                     {},
                     {},
                     {},
                     -1,
                     "project hydration request after_id must be zero or greater"},
        ArgumentCase{"both_cursors",
                     {},
                     {},
                     1,
                     2,
                     "project hydration request inbox accepts either before_id or after_id, "
                     "not both"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::activity
