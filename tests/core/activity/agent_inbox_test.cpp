#include "state/state_fixture.hpp"

#include <zorvel/activity/agent_inbox.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvel::activity {
namespace {

struct QuoteCase {
    std::string name;
    std::string text;
    std::string quoted;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(quote_agent_action_arg(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    QuoteTest,
    ::testing::Values(QuoteCase{"empty", "", "''"},
                      QuoteCase{"plain", "/home/u/ws-1.2:x=y_z", "/home/u/ws-1.2:x=y_z"},
                      QuoteCase{"blank", "/my ws", "'/my ws'"},
                      QuoteCase{"double_quote", "/a\"b", "'/a\"b'"},
                      QuoteCase{"dollar", "/a$HOME", "'/a$HOME'"},
                      QuoteCase{"backquote", "/a`id`", "'/a`id`'"},
                      QuoteCase{"backslash", "C:\\ws", "'C:\\ws'"},
                      QuoteCase{"single_quote_and_dollar", "/it's $x", "'/it'\\''s $x'"},
                      QuoteCase{"newline", "/a\nb", "$'/a\\u000ab'"}),
    [](const auto& c) { return c.param.name; });

class AgentInboxTest : public test::StateTest {
protected:
    std::int64_t record(const std::string& kind, const std::string& subject, json::Json detail) {
        auto id = local().record_event(kind, subject, std::move(detail));
        EXPECT_TRUE(id.has_value());
        vouch_as_tool(id.value_or(0), kind);
        return id.value_or(0);
    }
};

TEST_F(AgentInboxTest, GathersPendingRequestsOfBothKinds) {
    for (int i = 0; i < 3; ++i)
        record("project_hydration_requested", "apps/p" + std::to_string(i), json::Json::object());
    auto decided = record("project_hydration_requested", "apps/done", json::Json::object());
    record("project_hydration_denied", "apps/done", {{"request_event_id", decided}});
    record("cloud_vault_pull_requested", "apps/web", {{"key", "API_TOKEN"}});
    auto newest_pull = record("cloud_vault_pull_requested", "../bad", json::Json::object());

    auto inbox = agent_approval_inbox(ws_.root(), 2);
    ASSERT_TRUE(inbox.has_value()) << inbox.error().message();
    EXPECT_EQ(inbox->project_hydration_pending_count, 2U);
    EXPECT_EQ(inbox->vault_pull_pending_count, 2U);
    EXPECT_EQ(inbox->pending_count, 4U);
    EXPECT_TRUE(inbox->has_more);
    ASSERT_EQ(inbox->approval_actions.size(), 4U);
    ASSERT_EQ(inbox->next_actions.size(), 8U);

    const auto& hydration = inbox->approval_actions[0];
    EXPECT_EQ(hydration.code, "decide_project_hydration");
    EXPECT_EQ(hydration.action,
              "review project hydration request #3 for apps/p2 (remote not recorded: an approval "
              "of it clones nothing, so ask for it again) and choose approve or deny");
    EXPECT_EQ(hydration.remote, std::nullopt);
    EXPECT_EQ(hydration.approve_command,
              "zorvel project approve-hydration 3 --root " + ws_.root().string());
    ASSERT_EQ(hydration.operations.size(), 3U);
    EXPECT_EQ(hydration.operations[2].mcp_tool, "fulfill_agent_request");
    EXPECT_FALSE(hydration.operations[2].requires_cloud_vault_credentials);
    EXPECT_EQ(hydration.operations[0].daemon_path, "/agent/approvals/3/approve");

    const auto& pull = inbox->approval_actions[2];
    EXPECT_EQ(pull.event_id, newest_pull);
    EXPECT_EQ(pull.action,
              "review vault pull request #" + std::to_string(newest_pull)
                  + " for unknown project unknown key and choose approve or deny");
    EXPECT_EQ(pull.operations[2].mcp_tool, std::nullopt);
    EXPECT_TRUE(pull.operations[2].requires_cloud_vault_credentials);
    auto fulfil = to_json(pull.operations[2]);
    EXPECT_EQ(fulfil["mcp_available"], false);
    EXPECT_EQ(fulfil["mcp_requires_full_access"], false);
    EXPECT_EQ(fulfil["daemon_method"], "POST");
    EXPECT_EQ(fulfil["mcp_unavailable_reason"],
              "vault pull fulfillment requires trusted local cloud vault credentials");
    EXPECT_EQ(inbox->next_actions[1],
              "after approval, fulfill request #3 on a trusted local device with `zorvel project "
              "fulfill-hydration 3 --root "
                  + ws_.root().string() + "`");

    auto summary = agent_approval_summary(ws_.root(), 2);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->latest_project_hydration_request_id, 3);
    EXPECT_EQ(summary->latest_vault_pull_request_id, newest_pull);
    ASSERT_EQ(summary->next_actions.size(), 1U);
    EXPECT_EQ(summary->next_actions[0], "zorvel agent inbox " + ws_.root().string() + " --json");
    EXPECT_EQ(to_json(*summary)["approval_actions_returned"], false);

    EXPECT_EQ(agent_approval_inbox(ws_.root(), 0)->limit, 1U);
    EXPECT_EQ(agent_approval_inbox(ws_.root(), 10000)->vault_pull.limit, 500U);
}

// Agent-written text never comes back out as it went in: tokens, escape sequences and
// subjects that leave the workspace are held back, while the request stays listed.
TEST_F(AgentInboxTest, HoldsBackHostileAgentText) {
    record("project_hydration_requested",
           "../outside",
           {{"reason", "use ghp_abc123 please"},
            {"requested_by", "agent\x1b[31mred"},
            {"session", "password=hunter2"}});
    record("cloud_vault_pull_requested",
           "apps/web",
           {{"key", "API_TOKEN"}, {"reason", "curl -H 'Authorization: Basic dXNlcjpw'"}});
    auto inbox = agent_approval_inbox(ws_.root(), 10);
    ASSERT_TRUE(inbox.has_value()) << inbox.error().message();
    ASSERT_EQ(inbox->pending_count, 2U);
    const auto& hydration = inbox->project_hydration.requests.at(0);
    EXPECT_EQ(hydration.project, std::nullopt);
    EXPECT_EQ(hydration.reason, std::nullopt);
    EXPECT_EQ(hydration.requested_by, std::nullopt);
    EXPECT_EQ(hydration.session, std::nullopt);
    const auto text = json::dump_compact(to_json(*inbox));
    for (const char* hidden : {"ghp_", "hunter2", "\u001b", "../outside", "dXNlcjpw"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

struct RemoteRowCase {
    std::string name;
    json::Json detail;                // the request's detail as it was recorded
    std::optional<std::string> shown; // the remote every row shows; absent: not recorded
};

class HydrationRemoteRows : public AgentInboxTest,
                            public ::testing::WithParamInterface<RemoteRowCase> {};

// A person approving a hydration reads where it will fetch from, in the list, the inbox row
// and its action line alike, and never a credential; a row that bound none says so.
TEST_P(HydrationRemoteRows, every_row_says_where_an_approval_fetches_from) {
    const auto& c = GetParam();
    const auto id = record("project_hydration_requested", "apps/web", c.detail);
    auto inbox = agent_approval_inbox(ws_.root(), 10);
    ASSERT_TRUE(inbox.has_value()) << inbox.error().message();
    ASSERT_EQ(inbox->project_hydration.requests.size(), 1U);
    const auto& request = inbox->project_hydration.requests[0];
    EXPECT_EQ(request.remote, c.shown);
    EXPECT_EQ(request.target.has_value(), c.shown.has_value());
    const auto row = to_json(request);
    EXPECT_EQ(row["remote"], c.shown ? json::Json(*c.shown) : json::Json(nullptr));
    EXPECT_EQ(row["remote_recorded"], c.shown.has_value());
    EXPECT_EQ(row["remote_path_returned"], false);

    ASSERT_EQ(inbox->approval_actions.size(), 1U);
    const auto& action = inbox->approval_actions[0];
    EXPECT_EQ(action.remote, c.shown);
    EXPECT_EQ(to_json(action)["remote"], row["remote"]);
    const std::string where = c.shown ? " from `" + *c.shown + "`"
                                      : " (remote not recorded: an approval of it clones nothing, "
                                        "so ask for it again)";
    EXPECT_EQ(action.action,
              "review project hydration request #" + std::to_string(id) + " for apps/web" + where
                  + " and choose approve or deny");
    const auto text = json::dump_compact(to_json(*inbox));
    for (const char* hidden : {"tok3nValue", "/srv/git"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    HydrationRemoteRows,
    ::testing::Values(
        RemoteRowCase{"https",
                      {{"remote", "https://git.example.com/o/web.git"}, {"branch", "main"}},
                      "https://git.example.com/o/web.git"},
        RemoteRowCase{"no_branch",
                      {{"remote", "git@git.example.com:o/web.git"}, {"branch", nullptr}},
                      "git@git.example.com:o/web.git"},
        // Filing refuses such a remote; a row that holds one still shows none of it.
        RemoteRowCase{"credential_in_the_userinfo",
                      {{"remote", "https://me:tok3nValue@git.example.com/o/web.git"}},
                      "https://***@git.example.com/o/web.git"},
        RemoteRowCase{"local_path", {{"remote", "/srv/git/web.git"}}, "[local path]"},
        RemoteRowCase{"older_request", json::Json::object(), std::nullopt},
        RemoteRowCase{"remote_not_text", {{"remote", 7}}, std::nullopt},
        RemoteRowCase{"branch_not_text",
                      {{"remote", "https://git.example.com/o/web.git"}, {"branch", 7}},
                      std::nullopt}),
    [](const auto& c) { return c.param.name; });

TEST(AgentInboxWithoutState, IsEmpty) {
    test::TempWorkspace ws;
    auto summary = agent_approval_summary(ws.root(), 500);
    ASSERT_TRUE(summary.has_value());
    EXPECT_FALSE(summary->state_exists);
    EXPECT_EQ(summary->pending_count, 0U);
    EXPECT_TRUE(summary->next_actions.empty());
    EXPECT_EQ(summary->latest_vault_pull_request_id, std::nullopt);
    auto inbox = agent_approval_inbox(ws.root(), 20);
    ASSERT_TRUE(inbox.has_value());
    EXPECT_TRUE(inbox->approval_actions.empty());
    EXPECT_EQ(to_json(*inbox)["vault_pull"]["state_exists"], false);
}

} // namespace
} // namespace zorvel::activity
