/*
 * Checks the two request inboxes, project hydration and cloud vault pull, which rebuild the state
 * of a request from the event log. A request is one event, and its approval, denial or fulfilment
 * is another event whose detail names the request id. The lookups pair these up, the report
 * functions add status, paging and filters, and the JSON forms show what is left after redaction.
 * A shared fixture writes events as raw rows, so that malformed details can be stored. Ids matter
 * throughout: they give the order, the cursors and, plus 100, the time.
 */
#include "state/state_fixture.hpp"

#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/state/index_doctor.hpp>
#include <zorvel/test/request.hpp>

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
        // Written as plain SQL so that the detail can be text that is not JSON. The time starts as
        // 0 because the id it depends on is not known until the row exists.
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
        // Runs once the row has its final time. A test that changes the detail afterwards repeats
        // this call, as plant does below.
        vouch_as_tool(id, kind);
        return id;
    }

    std::int64_t request(const std::string& project, const std::string& detail = "{}") {
        return insert("project_hydration_requested", project, detail);
    }

    // Passes no project filter; tests of that filter call the function directly. A refused call is
    // recorded as a test failure and answered with an empty report.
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

// The kind is a suffix such as "approved"; the test puts the family prefix before it, so one case
// drives both families.
struct Event {
    std::string kind;
    std::string detail;
};

struct LookupCase {
    std::string name;
    std::vector<Event> events; // after request 1
    std::optional<std::string> vault_status;
    std::optional<std::string> vault_reason;
    std::optional<std::string> hydration_status;
    std::optional<std::string> hydration_reason;
    // An id in the log of one family: the request is 1, so the first listed event is 2. One value
    // serves both families because the ids restart for each.
    std::optional<std::int64_t> decision_event_id;
};

class DecisionLookupTest : public RequestInboxTest,
                           public ::testing::WithParamInterface<LookupCase> {};

// Each family sees the same log: its request as event 1, then the case's events in order.
TEST_P(DecisionLookupTest, NewestDecisionWins) {
    const auto& c = GetParam();
    // The outer optional is filled once the loop has handled that family; the inner one is the
    // lookup's own answer, empty when no decision counts.
    std::optional<std::optional<StateCloudVaultPullDecisionStatus>> vault;
    std::optional<std::optional<StateProjectHydrationDecisionStatus>> hydration;
    for (const std::string family : {"cloud_vault_pull_", "project_hydration_"}) {
        // Clearing sqlite_sequence restarts the AUTOINCREMENT ids, so the second family's request
        // is event 1 again. Deleting the events alone would let the ids run on, and the details
        // that name request 1 would point at nothing.
        exec("DELETE FROM events; DELETE FROM sqlite_sequence;");
        ASSERT_EQ(insert(family + "requested", "apps/web", "{}"), 1);
        for (const auto& event : c.events)
            insert(family + event.kind, "apps/web", event.detail);
        if (family == "cloud_vault_pull_") {
            auto one = cloud_vault_pull_decision_for_request(local(), 1);
            auto map = cloud_vault_pull_decisions_by_request(local());
            ASSERT_TRUE(one.has_value() && map.has_value());
            // The lookup over every request agrees with the one-request lookup.
            EXPECT_EQ(map->contains(1) ? std::optional(map->at(1)) : std::nullopt, *one);
            vault = *one;
        } else {
            auto one = project_hydration_decision_for_request(local(), 1);
            auto map = project_hydration_decisions_by_request(local());
            ASSERT_TRUE(one.has_value() && map.has_value());
            // A request without a decision has no entry in the map, so a missing key stands for
            // the empty answer of the single lookup.
            EXPECT_EQ(map->contains(1) ? std::optional(map->at(1)) : std::nullopt, *one);
            hydration = *one;
        }
    }
    // Stops here on a mismatch, because the blocks below dereference the inner optional whenever a
    // status is expected.
    ASSERT_EQ(vault->has_value(), c.vault_status.has_value());
    ASSERT_EQ(hydration->has_value(), c.hydration_status.has_value());
    if (c.vault_status) {
        EXPECT_EQ((**vault).status, *c.vault_status);
        EXPECT_EQ((**vault).reason, c.vault_reason);
        EXPECT_EQ((**vault).decision_event_id, *c.decision_event_id);
        EXPECT_EQ((**vault).decided_at, (**vault).decision_event_id + 100);
    }
    if (c.hydration_status) {
        EXPECT_EQ((**hydration).status, *c.hydration_status);
        EXPECT_EQ((**hydration).reason, c.hydration_reason);
        EXPECT_EQ((**hydration).decision_event_id, *c.decision_event_id);
    }
}

// Longer than the reasons the lookups pass on. The decision still counts, with an empty reason.
const std::string k_long(300, 'r');

// Newest means highest id: in approved_then_denied, event 3 beats event 2, and its reason " no "
// is trimmed to "no". In unfit_links_ignored, events 3 to 6 are newer than the approval, but their
// links are a string, a fraction, no JSON at all and 18446744073709551615, which is too large for
// a signed 64-bit id, so event 2 stands. A reason that is too long or holds a line break is
// dropped while its decision is kept.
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
                   3},
        LookupCase{
            "denied_then_approved",
            {{"denied", R"({"request_event_id":1})"}, {"approved", R"({"request_event_id":1})"}},
            "approved",
            std::nullopt,
            "approved",
            std::nullopt,
            3},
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
                   2},
        LookupCase{"long_reason",
                   {{"denied", R"({"request_event_id":1,"reason":")" + k_long + R"("})"}},
                   "denied",
                   std::nullopt,
                   "denied",
                   std::nullopt,
                   2},
        LookupCase{"reason_with_line_break",
                   {{"denied", R"({"request_event_id":1,"reason":"a\nb"})"}},
                   "denied",
                   std::nullopt,
                   "denied",
                   std::nullopt,
                   2},
        LookupCase{
            "other_request", {{"approved", R"({"request_event_id":2})"}}, {}, {}, {}, {}, {}}),
    [](const auto& c) { return c.param.name; });

TEST_F(RequestInboxTest, NewestFulfilmentWinsAndMayLackItsEventId) {
    // Fixed ids let the details below name 7 and 8 as literals. Later inserts get the ids from 9
    // on.
    exec("INSERT INTO events (id, kind, subject, detail_json, created_at) VALUES "
         "(7, 'project_hydration_requested', 'a', '{}', 107), "
         "(8, 'cloud_vault_pull_requested', 'a', '{}', 108)");
    insert("project_hydration_fulfilled", "a", R"({"request_event_id":7,"hydrated_event_id":3})");
    // The newer event replaces the older one as a whole: hydrated_event_id 3 is not carried over,
    // and the result has none.
    auto newest = insert("project_hydration_fulfilled", "a", R"({"request_event_id":7})");
    insert("cloud_vault_pull_fulfilled", "a", R"({"request_event_id":8,"pull_event_id":4})");
    // The newest of all, but its link is a string, so it does not count.
    insert("project_hydration_fulfilled", "a", R"({"request_event_id":"7"})");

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
    auto vault = cloud_vault_pull_fulfillment_for_request(local(), 8);
    ASSERT_TRUE(vault.has_value() && vault->has_value());
    EXPECT_EQ((*vault)->pull_event_id, 4);
    // Event 7 is a hydration request: no vault fulfilment answers it.
    auto missing = cloud_vault_pull_fulfillment_for_request(local(), 7);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

// Answers as a state file that came with the folder holds them: each names the id the next
// event gets (the request recorded right after it), a negative id, or a request of the other
// family. None counts; an answer recorded after its request does, and the doctor names the rest.
TEST_F(RequestInboxTest, OnlyAnAnswerRecordedAfterItsRequestCounts) {
    // The link is SQL text, not a value: "id + 1" is worked out from the row itself. The row must
    // exist first, hence the insert with an empty detail followed by the update.
    const auto plant = [&](const std::string& kind, const std::string& link) {
        const auto id = insert(kind, "apps/web", "{}");
        exec("UPDATE events SET detail_json = json_object('request_event_id', " + link
             + ") WHERE id = " + std::to_string(id));
        vouch_as_tool(id, kind);
        return id;
    };
    // The caller passes an id without its family, so both are asked and the one that knows the
    // request answers. The suffix " decided" shows that a decision is attached, which the status
    // alone would not tell for a fulfilled request.
    const auto status = [&](std::int64_t id) {
        auto vault = cloud_vault_pull_request_event(local(), id);
        auto hydration = project_hydration_request_event(local(), id);
        EXPECT_TRUE(vault.has_value() && hydration.has_value());
        if (vault && *vault)
            return (*vault)->status + ((*vault)->decision ? " decided" : "");
        if (hydration && *hydration)
            return (*hydration)->status + ((*hydration)->decision ? " decided" : "");
        return std::string("missing");
    };
    std::vector<std::int64_t> ignored;
    std::int64_t vault_request = 0;
    for (const std::string family : {"cloud_vault_pull_", "project_hydration_"}) {
        for (const std::string answer : {"approved", "denied", "fulfilled"}) {
            ignored.push_back(plant(family + answer, "id + 1"));
            const auto request = insert(family + "requested", "apps/web", "{}");
            // Shows that the planted answer really names this request. Without this check, pending
            // could simply mean that the link missed.
            ASSERT_EQ(request, ignored.back() + 1);
            EXPECT_EQ(status(request), "pending") << family << answer;
            if (family == "cloud_vault_pull_")
                vault_request = request;
        }
        // These can match no request, as recorded ids are positive. They take places 3 to 5 of
        // ignored, and 9 to 11 in the second round.
        for (int negative = 1; negative <= 3; ++negative)
            ignored.push_back(plant(family + "approved", "-" + std::to_string(negative)));
    }
    // Comes after the request it names, so the order is right, but a hydration approval cannot
    // answer a vault request.
    ignored.push_back(plant("project_hydration_approved", std::to_string(vault_request)));
    EXPECT_EQ(status(vault_request), "pending");
    EXPECT_TRUE(cloud_vault_pull_decisions_by_request(local()).value().empty());
    EXPECT_TRUE(project_hydration_fulfillments_by_request(local()).value().empty());

    const auto counted = plant("cloud_vault_pull_approved", std::to_string(vault_request));
    EXPECT_EQ(status(vault_request), "approved decided");
    EXPECT_EQ(
        cloud_vault_pull_decisions_by_request(local()).value().at(vault_request).decision_event_id,
        counted);

    const auto doctor = state::maintenance::state_index_doctor(ws_.root());
    ASSERT_TRUE(doctor.has_value()) << doctor.error().message();
    // This is 13 in all: for each of two families, three early answers and three negative links,
    // plus the hydration approval that names a vault request. The approval in counted is not among
    // them.
    EXPECT_EQ(doctor->ignored_answer_count, ignored.size());
    std::vector<std::int64_t> named;
    for (const auto& row : doctor->ignored_answers)
        named.push_back(row.event_id);
    EXPECT_EQ(named, ignored);
    EXPECT_EQ(doctor->ignored_answers.front().reason, "was recorded before the request it names");
    // Place 3 is the first negative link, planted after the three early answers of the vault
    // family.
    EXPECT_EQ(doctor->ignored_answers[3].reason, "names no request of the kind it answers");
    EXPECT_EQ(doctor->ignored_answers.back().reason, "names no request of the kind it answers");
}

TEST_F(RequestInboxTest, RedactionDerivesStatusAndChecksAgentText) {
    auto performed = request("apps/web", R"({"hydration_performed":true,"branch":7})");
    auto fulfilled = request("../outside",
                             R"({"reason":"  spaced  ","surface":"mcp",)"
                             R"("clone_mode":"full","session":"s1"})");
    insert("project_hydration_fulfilled",
           "../outside",
           R"({"request_event_id":)" + std::to_string(fulfilled) + R"(,"hydrated_event_id":1})");
    // Recorded after the fulfilment. The status stays fulfilled, while the decision fields still
    // show this denial.
    auto denial =
        insert("project_hydration_denied",
               "../outside",
               R"({"request_event_id":)" + std::to_string(fulfilled) + R"(,"reason":"late"})");
    // A detail that is not JSON costs the request its fields, not its place in the inbox.
    auto damaged = request("apps/api", "not json");

    auto report = inbox(std::nullopt, std::nullopt, std::nullopt, 10);
    ASSERT_EQ(report.requests.size(), 3U);
    // The performed and damaged requests are the pending ones. The report lists the newest first,
    // so requests[2] is the first one inserted.
    EXPECT_EQ(report.pending_count, 2U);
    EXPECT_EQ(report.fulfilled_count, 1U);

    const auto& first = report.requests[2];
    EXPECT_EQ(first.id, performed);
    // For hydration the flag alone does not make a request fulfilled. The vault inbox differs:
    // there, pull_performed in the detail gives the status fulfilled.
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
    // True although the detail has no such flag: it follows from the fulfilment event.
    EXPECT_TRUE(second.hydration_performed);

    const auto& third = report.requests[0];
    EXPECT_EQ(third.id, damaged);
    EXPECT_EQ(third.status, "pending");
    EXPECT_EQ(third.surface, std::nullopt);

    auto json = to_json(second);
    EXPECT_EQ(json["project_path_returned"], false);
    EXPECT_EQ(json["raw_event_json_returned"], false);
    EXPECT_EQ(to_json(report)["requests"].size(), 3U);

    auto single = project_hydration_request_event(test::Request(ws_.root()), fulfilled);
    ASSERT_TRUE(single.has_value() && single->has_value());
    EXPECT_EQ(**single, second);
    // The id exists but belongs to a denial. That gives an empty answer, not an error.
    auto not_a_request = project_hydration_request_event(test::Request(ws_.root()), denial);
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
    // The cursor is the lowest id on the page and is exclusive, so passing it back continues with
    // request one and repeats nothing.
    EXPECT_EQ(page.next_before_id, two);
    EXPECT_EQ(page.last_request_id, three);

    auto older = inbox(std::nullopt, page.next_before_id, std::nullopt, 2);
    ASSERT_EQ(older.requests.size(), 1U);
    EXPECT_EQ(older.requests[0].id, one);
    EXPECT_FALSE(older.has_more);

    // With an after cursor the page runs oldest first, and a poller can go on from
    // last_request_id, the highest id. The next_before_id field stays empty in this direction.
    auto newer = inbox(std::nullopt, std::nullopt, one, 5);
    EXPECT_FALSE(newer.latest_first);
    ASSERT_EQ(newer.requests.size(), 2U);
    EXPECT_EQ(newer.requests[0].id, two);
    EXPECT_EQ(newer.next_before_id, std::nullopt);
    EXPECT_EQ(newer.last_request_id, three);

    // Zero is a valid cursor; no id lies below it, so the page is empty. The limit is raised from
    // 0 to 1, and further down 1000 is lowered to 500.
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
    // Status is worked out from several events, so the filter runs over rows already read. Here
    // 501 of the 600 are looked at, and the totals describe those alone. The has_more flag stays
    // true because older rows remain, yet without a returned request there is no next_before_id to
    // continue from.
    EXPECT_EQ(report.total_request_count, 501U);
    EXPECT_TRUE(report.requests.empty());
    EXPECT_TRUE(report.has_more);
    EXPECT_EQ(report.next_before_id, std::nullopt);
    EXPECT_EQ(report.pending_count, 501U);

    // The project must match in full: p3 does not bring in p30 or p300. It is found although 596
    // newer requests exist, so this filter applies before the limit.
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
    auto single = project_hydration_request_event(test::Request(ws.root()), 1);
    ASSERT_TRUE(single.has_value());
    EXPECT_FALSE(single->has_value());
    // Reading must not create the state directory as a side effect.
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
    // Each case has an approval, so the status is approved unless something marks the request as
    // fulfilled.
    insert("cloud_vault_pull_approved", "a", R"({"request_event_id":)" + std::to_string(id) + "}");
    if (c.fulfilled)
        insert("cloud_vault_pull_fulfilled",
               "a",
               R"({"request_event_id":)" + std::to_string(id) + "}");
    auto single = cloud_vault_pull_request_event(test::Request(ws_.root()), id);
    ASSERT_TRUE(single.has_value() && single->has_value());
    const auto& request = **single;
    EXPECT_EQ(request.project, c.project);
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(request.key, c.key);
    EXPECT_EQ(request.reason, c.reason);
    EXPECT_EQ(request.decision, "approved");
    EXPECT_EQ(request.fulfilled_event_id.has_value(), c.fulfilled);
    // The flag reports whether the path was shown, so it is false for withheld subjects.
    EXPECT_EQ(to_json(request)["project_path_returned"], c.project.has_value());

    // Filtering by the expected status also checks that the inbox derives the same status as the
    // single lookup; otherwise the page would be empty.
    auto page = cloud_vault_pull_request_events(
        ws_.root(), std::nullopt, c.status, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->requests.size(), 1U);
    EXPECT_EQ(page->requests[0], request);
    EXPECT_EQ(to_json(*page)["ciphertext_bodies_returned"], false);
}

// Subjects are shown when they are relative paths within the workspace, "." included; the parent
// path, the absolute path and the URL are withheld. A key that starts with a digit is dropped, and
// a reason of 257 characters is dropped whole, not cut. The pull_performed flag makes a request
// fulfilled without a fulfilment event, so that case has fulfilled set to false. In the last case
// the damaged detail does not stop the fulfilment event from counting.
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
    // Valid arguments on the same workspace succeed, so the two refusals above are not caused by
    // the lack of a database.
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
    // A workspace without a database gives an empty report for valid arguments, so an error here
    // shows that the arguments are checked before the database is looked for.
    auto report = project_hydration_request_events(
        ws.root(), c.project, c.status, c.before_id, c.after_id, 5);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), ErrorKind::InvalidCommand);
    EXPECT_EQ(report.error().message(), "invalid command: " + c.message);
}

// A blank filter is refused, not taken as no filter. The status is trimmed and folded before it is
// checked, so " Done " is quoted as done. A URL gets the same message as a parent path, and the
// message does not repeat the value. Negative cursors are refused here, whereas the activity feed
// turns -5 into 0.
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
