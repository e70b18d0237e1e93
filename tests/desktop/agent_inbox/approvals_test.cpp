#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <larkspan/desktop/agent_inbox/approvals.hpp>

namespace larkspan::desktop::agent_inbox {
namespace {

using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::TempWorkspace;

constexpr const char* k_decision_reply =
    R"({"request_type":"vault_pull","request_event_id":7,"decision_event_id":9,)"
    R"("project":"web","key":"API_KEY","decision":"deny","reason":"  ","previous_status":"pending",)"
    R"("status":"denied","project_path_returned":true})";

class AgentDecision : public testing::Test {
protected:
    void SetUp() override {
        zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                                 {.endpoint = daemon.endpoint() + "//"});
        daemon.route("POST", "/agent/approvals/7/deny", FakeResponse{.body = k_decision_reply});
        daemon.route("POST", "/agent/approvals/7/approve", FakeResponse{.body = k_decision_reply});
    }

    TempWorkspace workspace;
    FakeDaemon daemon;
};

TEST(AgentDecisionWithoutDaemon, checks_the_id_and_the_word_before_reading_the_endpoint) {
    TempWorkspace workspace;
    const auto message = [&](std::int64_t id, const std::string& word) {
        return submit_agent_approval_for_root(workspace.root(), id, word, {}).error().message();
    };
    EXPECT_EQ(message(0, "bogus"), "invalid command: agent approval event id must be positive");
    for (const auto* word : {"reject", "", "approves"})
        EXPECT_EQ(message(3, word),
                  "invalid command: desktop agent approval decision must be approve or deny");
    EXPECT_EQ(message(3, " Approved "),
              "zorveld endpoint metadata was not found; start the local daemon "
              "before approving agent requests from desktop");
}

TEST_F(AgentDecision, posts_the_normalised_word_with_a_trimmed_reason_and_maps_the_report) {
    const auto denied =
        submit_agent_approval_for_root(workspace.root(), 7, "Denied", "  too risky ");
    ASSERT_TRUE(denied) << denied.error().message();
    EXPECT_EQ(
        zorvel::json::dump_compact(*denied),
        R"({"request_type":"vault_pull","request_event_id":7,"decision_event_id":9,)"
        R"("project":"web","key":"API_KEY","decision":"deny","previous_status":"pending",)"
        R"("status":"denied","reason_provided":false,"daemon_endpoint_configured":true,)"
        R"("daemon_auth_used":false,"token_path_returned":false,"token_value_returned":false,)"
        R"("raw_response_returned":false,"project_path_returned":true,"remote_returned":false,)"
        R"("target_returned":false,"ciphertext_returned":false,"ciphertext_hex_returned":false,)"
        R"("file_contents_returned":false,"secret_values_returned":false})");
    ASSERT_TRUE(submit_agent_approval_for_root(workspace.root(), 7, " APPROVE ", "   "));
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/agent/approvals/7/deny?reason=too+risky");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[1].target, "/agent/approvals/7/approve");
}

TEST_F(AgentDecision, refuses_failed_statuses_bad_replies_and_disclosed_material) {
    daemon.script("POST",
                  "/agent/approvals/7/approve",
                  {FakeResponse{.status = 409, .reason = "Conflict", .body = "{}"},
                   FakeResponse{.body = "{\"request_type\":1}"},
                   FakeResponse{.body = std::string(k_decision_reply)
                                            .replace(1, 0, R"("file_contents_returned":true,)")},
                   FakeResponse{.status = 201, .reason = "Created", .body = k_decision_reply}});
    const auto message = [&] {
        auto result = submit_agent_approval_for_root(workspace.root(), 7, "approve", {});
        return result ? std::string("ok") : result.error().message();
    };
    EXPECT_EQ(message(), "daemon approval request failed with status 409 Conflict");
    EXPECT_EQ(message(),
              "daemon approval response was not a valid redacted decision "
              "report: error decoding response body");
    EXPECT_EQ(message(),
              "daemon approval response included unsafe fields; refusing to display it in desktop");
    EXPECT_EQ(message(), "ok");
}

TEST(AgentDecisionAuth, sends_the_daemon_token_and_refuses_another_root) {
    TempWorkspace workspace;
    FakeDaemon daemon;
    daemon.route("POST", "/agent/approvals/7/deny", FakeResponse{.body = k_decision_reply});
    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             {.endpoint = daemon.endpoint(), .token = "tok-1"});
    const auto denied = submit_agent_approval_for_root(workspace.root(), 7, "deny", {});
    ASSERT_TRUE(denied) << denied.error().message();
    EXPECT_EQ((*denied)["daemon_auth_used"], true);
    EXPECT_EQ(daemon.requests().at(0).headers.at("authorization"), "Bearer tok-1");

    zorvel::test::write_daemon_endpoint_file(
        workspace.root(), {.endpoint = daemon.endpoint(), .served_root = "/elsewhere"});
    const auto other = submit_agent_approval_for_root(workspace.root(), 7, "deny", {});
    EXPECT_EQ(
        other.error().message(),
        "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` names a daemon that serves "
        "another folder; cannot approving agent requests from desktop until zorveld runs in this "
        "workspace");
    EXPECT_EQ(other.error().reason(), zorvel::FailureReason::daemon_other_workspace);
    EXPECT_EQ(daemon.requests().size(), 1u);
}

} // namespace
} // namespace larkspan::desktop::agent_inbox
