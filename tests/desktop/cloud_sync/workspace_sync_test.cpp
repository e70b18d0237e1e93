// Sync now and pull against the loopback fake daemon: the request, the status handling and
// the pass-through, and the commands answering from their own thread.
#include "fake_host.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <larkspan/desktop/cloud_sync/workspace_sync.hpp>
#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop {
namespace {

using ::testing::HasSubstr;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;

class WorkspaceSync : public ::testing::Test {
protected:
    void SetUp() override {
        zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    }

    zorvel::test::TempWorkspace workspace;
    FakeDaemon daemon;
};

TEST_F(WorkspaceSync,
       sync_now_sends_the_dry_run_flag_and_pull_no_query_and_replies_pass_unchanged) {
    daemon.route("POST", "/sync/now", FakeResponse{.body = R"({"z":1,"a":[true]})"});
    daemon.route("POST", "/sync/pull", FakeResponse{.body = R"(["x",2])"});
    const auto dry = run_workspace_sync_now_for_root(workspace.root(), true);
    ASSERT_TRUE(dry.has_value()) << dry.error().text();
    EXPECT_EQ(zorvel::json::dump_compact(*dry), R"({"z":1,"a":[true]})");
    ASSERT_TRUE(run_workspace_sync_now_for_root(workspace.root(), false).has_value());
    const auto pulled = run_workspace_sync_pull_for_root(workspace.root());
    ASSERT_TRUE(pulled.has_value());
    EXPECT_EQ(zorvel::json::dump_compact(*pulled), R"(["x",2])");
    const auto seen = daemon.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/sync/now?dry_run=true");
    EXPECT_EQ(seen[1].target, "/sync/now?dry_run=false");
    EXPECT_EQ(seen[2].target, "/sync/pull");
    EXPECT_EQ(seen[2].body, "");
}

// A sync reply passes the one daemon reply screen, in the daemon's member order.
TEST_F(WorkspaceSync, a_secret_named_member_of_a_sync_reply_never_reaches_the_page) {
    daemon.route("POST",
                 "/sync/now",
                 FakeResponse{.body = R"({"z":{"remote":{"client_secret":"cs-1"}},"a":"kept"})"});
    const auto synced = run_workspace_sync_now_for_root(workspace.root(), false);
    ASSERT_TRUE(synced.has_value()) << synced.error().text();
    EXPECT_EQ(zorvel::json::dump_compact(*synced),
              R"({"z":{"remote":{"client_secret":"[redacted]"}},"a":"kept"})");
}

struct ReplyCase {
    std::string name;
    int status;
    std::string reason;
    std::string body;
    std::string content_type;
    std::string message;
};

class SyncReplies : public WorkspaceSync, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SyncReplies, fail_with_the_status_and_the_daemons_redacted_text) {
    const auto& c = GetParam();
    daemon.route("POST",
                 "/sync/now",
                 FakeResponse{.status = c.status,
                              .reason = c.reason,
                              .body = c.body,
                              .content_type = c.content_type});
    const auto failed = run_workspace_sync_now_for_root(workspace.root(), false);
    ASSERT_FALSE(failed.has_value());
    // The daemon's failure, never the caller's input, with its kind by the status's class.
    EXPECT_EQ(failed.error().kind(), zorvel::ErrorKind::Peer);
    EXPECT_EQ(failed.error().reason(), zorvel::daemon::status_reason(c.status));
    EXPECT_EQ(failed.error().text(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses,
    SyncReplies,
    ::testing::Values(
        ReplyCase{"error_string",
                  500,
                  "Internal Server Error",
                  R"({"error":"provider PutObject failed: HTTP 403"})",
                  "application/json",
                  "daemon run cloud sync request failed with status 500 Internal Server Error: "
                  "provider PutObject failed: HTTP 403"},
        ReplyCase{"error_naming_a_token",
                  500,
                  "Internal Server Error",
                  R"({"error":"bad token ghp_abc123"})",
                  "application/json",
                  "daemon run cloud sync request failed with status 500 Internal Server Error: "
                  "[redacted]"},
        ReplyCase{"error_object",
                  409,
                  "Conflict",
                  R"({"error":{"code":1,"message":"a sync is already running"}})",
                  "application/json",
                  "daemon run cloud sync request failed with status 409 Conflict: a sync is "
                  "already running"},
        ReplyCase{"no_error_member",
                  409,
                  "Conflict",
                  R"({"ok":false})",
                  "application/json",
                  "daemon run cloud sync request failed with status 409 Conflict"},
        ReplyCase{"html_page",
                  502,
                  "Bad Gateway",
                  "<html>bad gateway</html>",
                  "text/html",
                  "daemon run cloud sync request failed with status 502 Bad Gateway"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(WorkspaceSyncEndpoint, without_a_daemon_endpoint_nothing_is_sent_and_the_label_is_named) {
    zorvel::test::TempWorkspace workspace;
    const auto now = run_workspace_sync_now_for_root(workspace.root(), false);
    ASSERT_FALSE(now.has_value());
    EXPECT_EQ(
        now.error().text(),
        "zorveld endpoint metadata was not found; start the local daemon before run cloud sync");
    const auto pull = run_workspace_sync_pull_for_root(workspace.root());
    EXPECT_THAT(pull.error().text(), HasSubstr("before pull cloud sync"));
}

TEST(WorkspaceSyncEndpoint, an_auth_daemon_gets_the_bearer_token_and_an_empty_token_is_refused) {
    zorvel::test::TempWorkspace workspace;
    FakeDaemon daemon;
    daemon.route("POST", "/sync/pull", FakeResponse{.body = "{}"});
    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             {.endpoint = daemon.endpoint(), .token = "tok-1"});
    ASSERT_TRUE(run_workspace_sync_pull_for_root(workspace.root()).has_value());
    EXPECT_EQ(daemon.requests().at(0).headers.at("authorization"), "Bearer tok-1");

    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             {.endpoint = daemon.endpoint(), .token = ""});
    const auto failed = run_workspace_sync_pull_for_root(workspace.root());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(redacted_error(failed.error()),
              "the daemon token file is empty; cannot pull cloud sync");
    EXPECT_EQ(failed.error().reason(), zorvel::FailureReason::daemon_token_missing);
}

TEST_F(WorkspaceSync, the_commands_answer_the_daemons_reply_or_its_refusal) {
    daemon.route("POST", "/sync/now", FakeResponse{.body = R"({"uploads_completed":3})"});
    daemon.route("POST",
                 "/sync/pull",
                 FakeResponse{.status = 502, .reason = "Bad Gateway", .body = R"({"error":"no"})"});
    test::FakeHost host;
    const auto root = zorvel::json::Json(workspace.root().string());
    test::Answers now;
    handle_invocation(
        Invocation{"run_workspace_sync_now", zorvel::json::Json{{"root", root}}, now.responder()},
        host);
    ASSERT_EQ(now.all.size(), 1u);
    EXPECT_TRUE(now.all[0].ok) << now.all[0].text;
    EXPECT_EQ(now.all[0].text, R"({"uploads_completed":3})");
    EXPECT_EQ(daemon.requests().at(0).target, "/sync/now?dry_run=false");

    test::Answers pull;
    handle_invocation(
        Invocation{"run_workspace_sync_pull", zorvel::json::Json{{"root", root}}, pull.responder()},
        host);
    ASSERT_EQ(pull.all.size(), 1u);
    EXPECT_FALSE(pull.all[0].ok);
    EXPECT_EQ(pull.all[0].text,
              "daemon pull cloud sync request failed with status 502 Bad "
              "Gateway: no");
}

} // namespace
} // namespace larkspan::desktop
