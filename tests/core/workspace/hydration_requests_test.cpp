#include "git/git_fixtures.hpp"

#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/schema.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/hydration_requests.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace zorvel::workspace {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;

const std::string k_manifest_head = "schema_version: 1\nname: w\nroot: /w\nprojects:\n";

struct RefusalCase {
    std::string name;
    std::string path;
    std::optional<std::string> requested_by;
    std::optional<std::string> reason;
    std::string message;
};

class RequestRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RequestRefusalTest, RefusesBeforeAnythingIsRecorded) {
    const auto& c = GetParam();
    TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml",
             k_manifest_head
                 + "  - path: web\n    remote: file:///r\n  - path: bare\n  - path: keyed\n"
                   "    remote: https://me:hunter2@git.example.com/keyed.git\n");
    auto report =
        project_hydration_request_report(ws.root(), c.path, c.requested_by, std::nullopt, c.reason);
    ASSERT_FALSE(report.has_value());
    // The unregistered text ends with the manifest's path, checked on its own below.
    EXPECT_TRUE(report.error().message().starts_with("invalid command: " + c.message))
        << report.error().message();
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel/state"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RequestRefusalTest,
    testing::Values(
        RefusalCase{"unregistered", "api", {}, {}, "project `api` is not registered in "},
        RefusalCase{"no_remote", "bare", {}, {}, "project `bare` has no remote to hydrate"},
        // The request records its remote: one carrying credentials is never stored.
        RefusalCase{"remote_with_credentials",
                    "keyed",
                    {},
                    {},
                    "project remote must not include embedded credentials"},
        RefusalCase{
            "blank_reason", "web", {}, "   ", "project hydration request reason must not be empty"},
        RefusalCase{"long_reason",
                    "web",
                    {},
                    std::string(257, 'x'),
                    "project hydration request reason is too long"},
        RefusalCase{"control_requester",
                    "web",
                    "a\tb",
                    {},
                    "project hydration request requested_by must not contain control "
                    "characters"},
        RefusalCase{"secret_reason",
                    "web",
                    {},
                    "token=abc",
                    "project hydration request reason appears to contain secret material; pass "
                    "values through vault or env injection instead"},
        RefusalCase{"token_after_a_word",
                    "web",
                    {},
                    "please use ghp_abc123",
                    "project hydration request reason appears to contain secret material; pass "
                    "values through vault or env injection instead"}),
    [](const auto& c) { return c.param.name; });

TEST(RequestRefusal, UnregisteredNamesTheManifest) {
    TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml", k_manifest_head + "  - path: web\n");
    auto report = project_hydration_request_report(
        ws.root(), "api", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(report.has_value());
    EXPECT_NE(report.error().message().find("workspace.yaml"), std::string::npos);
}

// A workspace without a manifest says so in the workspace's words, naming no machine path.
TEST(RequestRefusal, NoManifestIsSaidInWords) {
    TempWorkspace ws;
    auto report = project_hydration_request_report(
        ws.root(), "api", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().message(),
              "I/O error: the workspace has no manifest `.zorvel/workspace.yaml` yet; "
              "register a project first");
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel/state"));
}

class HydrationRequestCycle : public testing::Test {
protected:
    void SetUp() override {
        url_ = git::test_support::file_url(git::test_support::publish(source_));
        ws_.write(".zorvel/workspace.yaml",
                  k_manifest_head + "  - path: apps/web\n    remote: " + url_
                      + "\n    clone_mode: full\n");
    }

    std::int64_t file_request() {
        auto report = project_hydration_request_report(
            ws_.root(), "apps/web", std::string(" agent "), std::nullopt, std::string("needed"));
        EXPECT_TRUE(report.has_value()) << report.error().message();
        EXPECT_EQ(report->requested_by, "agent");
        auto local = state::LocalState::open(ws_.root());
        EXPECT_TRUE(local.has_value());
        auto id = local->record_event("project_hydration_requested",
                                      report->path,
                                      project_hydration_request_audit_detail("mcp", *report));
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    std::string status_of(std::int64_t id) {
        auto found = activity::project_hydration_request_event(test::Request(ws_.root()), id);
        EXPECT_TRUE(found.has_value() && found->has_value());
        return found.has_value() && found->has_value() ? (*found)->status : "";
    }

    std::string decide_error(std::int64_t id, ProjectHydrationDecision decision) {
        auto report = activity::decide_project_hydration_request(
            test::Request(ws_.root()), id, decision, std::nullopt, "mcp");
        return report.has_value() ? "" : report.error().message();
    }

    // Decisions are the person's, as a full-mode session's tools take them (`test::Request`).
    GitRepo source_;
    TempWorkspace ws_;
    std::string url_;
};

TEST_F(HydrationRequestCycle, DenyApproveFulfilThenRefuseFurtherSteps) {
    const auto id = file_request();
    EXPECT_EQ(status_of(id), "pending");

    auto denied = activity::decide_project_hydration_request(test::Request(ws_.root()),
                                                             id,
                                                             ProjectHydrationDecision::denied,
                                                             std::string(" later "),
                                                             "mcp");
    ASSERT_TRUE(denied.has_value()) << denied.error().message();
    EXPECT_EQ(denied->previous_status, "pending");
    EXPECT_EQ(denied->reason, "later");
    EXPECT_EQ(status_of(id), "denied");

    auto refused =
        activity::fulfill_project_hydration_request(test::Request(ws_.root()), id, "mcp");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "invalid command: project hydration request event #" + std::to_string(id)
                  + " was denied, and a request is decided once: it cannot be fulfilled");
    EXPECT_FALSE(fs::exists(ws_.root() / "apps/web"));

    // Decided once: a later approval is refused, naming the denial.
    EXPECT_EQ(decide_error(id, ProjectHydrationDecision::approved),
              "invalid command: project hydration request event #" + std::to_string(id)
                  + " was already denied as event #" + std::to_string(denied->decision_event_id)
                  + "; a request is decided once, so it stays denied");
    EXPECT_EQ(status_of(id), "denied");

    // Another request, approved (twice: the same decision is the one recorded), then fulfilled.
    const auto second = file_request();
    auto approved = activity::decide_project_hydration_request(
        test::Request(ws_.root()), second, ProjectHydrationDecision::approved, std::nullopt, "mcp");
    ASSERT_TRUE(approved.has_value()) << approved.error().message();
    EXPECT_EQ(approved->previous_status, "pending");
    auto approved_again = activity::decide_project_hydration_request(
        test::Request(ws_.root()), second, ProjectHydrationDecision::approved, std::nullopt, "mcp");
    ASSERT_TRUE(approved_again.has_value());
    EXPECT_EQ(approved_again->decision_event_id, approved->decision_event_id);

    auto fulfilled =
        activity::fulfill_project_hydration_request(test::Request(ws_.root()), second, "mcp");
    ASSERT_TRUE(fulfilled.has_value()) << fulfilled.error().message();
    EXPECT_TRUE(fs::exists(ws_.root() / "apps/web/README.md"));
    EXPECT_EQ(fulfilled->clone_mode, CloneMode::full);
    EXPECT_EQ(fulfilled->fulfilled_event_id, fulfilled->hydrated_event_id + 1);
    EXPECT_EQ(status_of(second), "fulfilled");

    auto single = activity::project_hydration_request_event(test::Request(ws_.root()), second);
    ASSERT_TRUE(single.has_value() && single->has_value());
    EXPECT_EQ((*single)->hydrated_event_id, fulfilled->hydrated_event_id);
    EXPECT_EQ((*single)->decision, "approved");
    EXPECT_EQ((*single)->surface, "mcp");

    const std::string already = "invalid command: project hydration request event #"
                                + std::to_string(second) + " was already fulfilled as event #"
                                + std::to_string(fulfilled->fulfilled_event_id);
    auto again =
        activity::fulfill_project_hydration_request(test::Request(ws_.root()), second, "mcp");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), already);
    EXPECT_EQ(decide_error(second, ProjectHydrationDecision::denied), already);
}

// A denial stays the answer however many other rows follow it.
TEST_F(HydrationRequestCycle, DenialIsFoundBehindManyLaterDecisions) {
    const auto id = file_request();
    ASSERT_TRUE(
        activity::decide_project_hydration_request(
            test::Request(ws_.root()), id, ProjectHydrationDecision::denied, std::nullopt, "mcp")
            .has_value());
    {
        auto local = state::LocalState::open(ws_.root());
        ASSERT_TRUE(local.has_value());
        ASSERT_TRUE(local->db()
                        .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 10001) INSERT INTO events (kind, subject, detail_json, "
                              "created_at) SELECT 'project_hydration_denied', 'apps/other', "
                              "json_object('request_event_id', 100000 + i), 1 FROM n")
                        .has_value());
        auto plan = state::Statement::prepare(
            local->db(),
            "EXPLAIN QUERY PLAN SELECT id FROM events WHERE kind = 'x' AND (CASE WHEN "
            "json_valid(detail_json) THEN json_extract(detail_json, '$.request_event_id') END) "
            "= 1");
        ASSERT_TRUE(plan.has_value());
        ASSERT_TRUE(plan->step().value_or(false));
        EXPECT_NE(plan->column_text(3).value_or("").find("idx_events_request_link"),
                  std::string::npos);
        auto version = state::Statement::prepare(local->db(), "PRAGMA user_version");
        ASSERT_TRUE(version->step().value_or(false));
        EXPECT_EQ(version->column_int64(0).value_or(0), state::schema::k_user_version);
    }
    EXPECT_EQ(status_of(id), "denied");
    auto refused =
        activity::fulfill_project_hydration_request(test::Request(ws_.root()), id, "mcp");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(fs::exists(ws_.root() / "apps/web"));
}

TEST_F(HydrationRequestCycle, PendingRequestIsFulfilledAndUnknownIdsAreRefused) {
    EXPECT_EQ(decide_error(1, ProjectHydrationDecision::approved),
              "invalid command: project hydration request event #1 was not found");
    EXPECT_FALSE(fs::exists(ws_.root() / ".zorvel/state"));

    const auto id = file_request();
    EXPECT_EQ(decide_error(id + 5, ProjectHydrationDecision::approved),
              "invalid command: project hydration request event #" + std::to_string(id + 5)
                  + " was not found");
    auto bad_reason = activity::decide_project_hydration_request(test::Request(ws_.root()),
                                                                 id,
                                                                 ProjectHydrationDecision::approved,
                                                                 std::string("op://vault/x"),
                                                                 "mcp");
    ASSERT_FALSE(bad_reason.has_value());
    EXPECT_EQ(bad_reason.error().message(),
              "invalid command: project hydration request decision_reason appears to contain "
              "secret material; pass values through vault or env injection instead");

    auto fulfilled =
        activity::fulfill_project_hydration_request(test::Request(ws_.root()), id, "mcp");
    ASSERT_TRUE(fulfilled.has_value()) << fulfilled.error().message();
    EXPECT_FALSE(fulfilled->already_present);
    json::OrderedJson out = to_json(*fulfilled);
    EXPECT_EQ(out["hydration_performed"], true);
    EXPECT_EQ(out["remote_returned"], false);
}

// The replies' keys, pinned: a request's reply never names the remote it recorded.
TEST(HydrationRequestReplies, write_every_key_in_order_and_never_the_remote) {
    ProjectHydrationRequestReport request;
    request.path = "apps/web";
    request.remote = "https://example.invalid/web.git";
    request.requested_by = "agent";
    request.event_id = 7;
    EXPECT_EQ(json::dump_compact(to_json(request)),
              R"({"path":"apps/web","branch":null,"clone_mode":"blobless","requested_by":"agent",)"
              R"("session":null,"reason":null,"event_id":7,"hydration_performed":false,)"
              R"("project_path_returned":true,"remote_returned":false,"target_returned":false,)"
              R"("file_contents_returned":false,"secret_values_returned":false})");
    ProjectHydrationDecisionReport decision;
    decision.request_event_id = 7;
    decision.decision_event_id = 8;
    decision.path = "apps/web";
    decision.decision = ProjectHydrationDecision::denied;
    decision.previous_status = "pending";
    decision.status = "denied";
    EXPECT_EQ(json::dump_compact(to_json(decision)),
              R"({"request_event_id":7,"decision_event_id":8,"path":"apps/web","decision":"denied",)"
              R"("reason":null,"previous_status":"pending","status":"denied",)"
              R"("hydration_performed":false,"project_path_returned":true,"remote_returned":false,)"
              R"("target_returned":false,"file_contents_returned":false,)"
              R"("secret_values_returned":false})");
}

// What changed between the approval and the fulfilment.
struct BindingCase {
    std::string name;
    // The entry's lines after `- path: apps/web`, from the remote it was filed with; empty
    // leaves the manifest as it was.
    std::function<std::string(const std::string& remote)> entry_now;
    bool older_request; // filed as requests were before they recorded a remote
    // The refusal after `invalid command: `, from the filed remote and the request id.
    std::function<std::string(const std::string& remote, std::int64_t id)> refusal;
};

class HydrationBinding : public HydrationRequestCycle,
                         public testing::WithParamInterface<BindingCase> {};

TEST_P(HydrationBinding, an_approval_clones_only_the_remote_and_branch_its_request_recorded) {
    const auto& c = GetParam();
    std::int64_t id = file_request();
    if (c.older_request) {
        auto local = state::LocalState::open(ws_.root());
        ASSERT_TRUE(local) << local.error().message();
        auto report = project_hydration_request_report(ws_.root(), "apps/web", {}, {}, {});
        ASSERT_TRUE(report) << report.error().message();
        auto detail = project_hydration_request_audit_detail("mcp", *report);
        detail.erase("remote");
        id = local->record_event("project_hydration_requested", "apps/web", detail).value_or(0);
    }
    ASSERT_TRUE(activity::decide_project_hydration_request(
        test::Request(ws_.root()), id, ProjectHydrationDecision::approved, std::nullopt, "mcp"));
    if (const auto tail = c.entry_now(url_); !tail.empty())
        ws_.write(".zorvel/workspace.yaml", k_manifest_head + "  - path: apps/web\n" + tail);

    const std::string refusal = "invalid command: " + c.refusal(url_, id);
    const auto checked = activity::check_hydration_request_target(test::Request(ws_.root()), id);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), refusal);
    const auto fulfilled =
        activity::fulfill_project_hydration_request(test::Request(ws_.root()), id, "mcp");
    ASSERT_FALSE(fulfilled);
    EXPECT_EQ(fulfilled.error().message(), refusal);
    EXPECT_FALSE(fs::exists(ws_.root() / "apps/web"));
    EXPECT_EQ(status_of(id), "approved");
}

std::string changed(const std::string& what) {
    return "project `apps/web` changed in the workspace manifest since it was requested: " + what
           + "; an approval covers only what it was made for, so nothing was cloned (request it "
             "again)";
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    HydrationBinding,
    testing::Values(
        BindingCase{"remote_changed",
                    [](const std::string&) {
                        return std::string("    remote: https://git.example.com/other/web.git\n");
                    },
                    false,
                    // The filed remote is a local path, which a message never shows.
                    [](const std::string&, std::int64_t) {
                        return changed("remote `[local path]` is now "
                                       "`https://git.example.com/other/web.git`");
                    }},
        BindingCase{"branch_named_since",
                    [](const std::string& remote) {
                        return "    remote: " + remote
                               + "\n    branch: release\n    clone_mode: full\n";
                    },
                    false,
                    [](const std::string&, std::int64_t) {
                        return changed("branch none is now `release`");
                    }},
        BindingCase{"older_request_without_a_remote",
                    [](const std::string&) { return std::string(); },
                    true,
                    [](const std::string&, std::int64_t id) {
                        return "project hydration request event #" + std::to_string(id)
                               + " recorded no remote, so no approval of it can say what would "
                                 "be cloned; request it again";
                    }}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::workspace
