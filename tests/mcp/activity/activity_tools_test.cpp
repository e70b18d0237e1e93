#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

Json content_of(test::McpSession& session, std::string_view tool, Json arguments = Json::object()) {
    auto result = session.call_tool(tool, std::move(arguments));
    EXPECT_TRUE(result) << tool;
    if (!result)
        return nullptr;
    EXPECT_EQ((*result)["isError"], false) << tool << ": " << test::result_text(*result);
    return (*result)["structuredContent"];
}

std::vector<std::int64_t> ids_of(const Json& report) {
    std::vector<std::int64_t> ids;
    for (const auto& event : report["events"])
        ids.push_back(event["id"].get<std::int64_t>());
    return ids;
}

class ActivityTools : public ::testing::Test {
protected:
    // Appends events through the core writer; the handle is closed before any session.
    void seed(const std::vector<std::pair<std::string, std::string>>& kinds_and_subjects) {
        auto db = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(db.has_value());
        for (const auto& [kind, subject] : kinds_and_subjects)
            ASSERT_TRUE(db->record_event(
                kind, subject, Json{{"name", "API_TOKEN"}, {"value", "s3cret-value"}}));
    }

    std::vector<std::string> kinds_in_log() {
        auto db = zorvel::state::LocalState::open_read_only(ws_.root());
        std::vector<std::string> kinds;
        if (!db || !*db)
            return kinds;
        for (const auto& event :
             (*db)->events_after(0, 1000).value_or(std::vector<zorvel::state::StateEvent>{}))
            kinds.push_back(event.kind);
        return kinds;
    }

    zorvel::test::TempWorkspace ws_;
};

TEST_F(ActivityTools, ReadersAnswerEmptyWithoutStateAndCreateNothing) {
    test::McpSession session(ws_.root(), {});
    const Json activity = content_of(session, "get_activity");
    EXPECT_EQ(activity["state_exists"], false);
    EXPECT_EQ(activity["event_count"], 0);
    EXPECT_EQ(activity["limit"], 20);
    const Json env = content_of(session, "get_env_audit", Json{{"project", "apps/web"}});
    EXPECT_EQ(env["event_count"], 0);
    EXPECT_FALSE(env.contains("project"));
    EXPECT_EQ(content_of(session, "get_policy_audit")["events"], Json::array());
    const Json vault = content_of(session, "get_vault_audit");
    EXPECT_EQ(vault["project"], nullptr);
    EXPECT_EQ(vault["ciphertext_hex_returned"], false);
    const Json preview = content_of(session, "prune_env_audit", Json{{"keep_last", 100000}});
    EXPECT_EQ(preview["keep_last"], 100000);
    EXPECT_EQ(preview["dry_run"], true);
    EXPECT_EQ(preview["project"], nullptr);
    EXPECT_EQ(preview["event_kinds"], Json::array());
    EXPECT_EQ(content_of(session, "prune_policy_audit")["keep_last"], 1000);
    EXPECT_FALSE(fs::exists(ws_.state_db()));
}

struct FeedCase {
    std::string name;
    Json arguments;
    std::vector<std::int64_t> expected_ids;
    std::uint64_t expected_limit = 20;
};

class ActivityFeedTool : public ActivityTools, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(ActivityFeedTool, ReadsArgumentsLeniently) {
    // Ids 1..4.
    seed({{"env_run_injected", "apps/web"},
          {"upload_session_created", "apps/web"},
          {"snapshot_created", "apps/api"},
          {"device_registered", "laptop"}});
    test::McpSession session(ws_.root(), {"--read-only"});
    const Json report = content_of(session, "get_activity", GetParam().arguments);
    EXPECT_EQ(ids_of(report), GetParam().expected_ids);
    EXPECT_EQ(report["limit"], GetParam().expected_limit);
    EXPECT_EQ(report["state_exists"], true);
    EXPECT_EQ(zorvel::json::dump_compact(report).find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ActivityFeedTool,
    ::testing::Values(
        FeedCase{"defaults", Json::object(), {4, 3, 2, 1}},
        FeedCase{"limit_one_reads_one", Json{{"limit", 1}}, {4}, 1},
        FeedCase{"limit_at_its_maximum", Json{{"limit", 500}}, {4, 3, 2, 1}, 500},
        FeedCase{"after_id", Json{{"after_id", 2}}, {3, 4}},
        FeedCase{"kind_string", Json{{"kind", "device_registered, snapshot_created"}}, {4, 3}},
        FeedCase{"kind_array", Json{{"kind", {"snapshot_created", "device_registered"}}}, {4, 3}},
        FeedCase{"category_upper", Json{{"category", "UPLOAD"}}, {2}},
        FeedCase{
            "category_and_kind", Json{{"category", "env"}, {"kind", "snapshot_created"}}, {3, 1}}),
    [](const auto& c) { return c.param.name; });

TEST_F(ActivityTools, UnknownCategoryIsAnErrorResult) {
    test::McpSession session(ws_.root(), {});
    auto result = session.call_tool("get_activity", Json{{"category", "nope"}});
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], true);
    EXPECT_EQ(test::result_text(*result),
              "invalid command: unknown event category `nope`; expected one of: agent, device, "
              "env, git, policy, rules, setup, sync, upload, vfs, workspace, worktree");
}

TEST_F(ActivityTools, EnvAuditFiltersByProjectAndRedacts) {
    seed({{"env_run_secret_read_failed", "apps/web"},
          {"env_run_blocked", "apps/api"},
          {"env_run_injected", "apps/web"},
          {"cloud_policy_repair_requested", ".zorvel/local/cloud-policy.yaml"}});
    test::McpSession session(ws_.root(), {"--read-only"});
    const Json all = content_of(session, "get_env_audit");
    EXPECT_EQ(ids_of(all), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(all["events"][2]["variables"][0]["name"], "API_TOKEN");
    EXPECT_EQ(zorvel::json::dump_compact(all).find("s3cret"), std::string::npos);
    const Json web =
        content_of(session, "get_env_audit", Json{{"project", "apps/web"}, {"limit", 1}});
    EXPECT_EQ(ids_of(web), (std::vector<std::int64_t>{3}));
    // Below the schema's minimum is refused, never read as another number.
    const auto zero = session.call_tool("get_env_audit", Json{{"limit", 0}});
    ASSERT_TRUE(zero);
    EXPECT_EQ(test::result_text(*zero), "argument `limit` must be at least 1");
    const Json policy = content_of(session, "get_policy_audit", Json{{"limit", 5000}});
    EXPECT_EQ(ids_of(policy), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(policy["rule_patterns_returned"], false);
    const Json vault = content_of(session, "get_vault_audit", Json{{"project", "apps/web"}});
    EXPECT_EQ(vault["project"], "apps/web");
    EXPECT_EQ(vault["event_count"], 0);
}

TEST_F(ActivityTools, PruneWritesOnlyWhenRealAndInFullMode) {
    seed({{"env_run_injected", "apps/web"},
          {"env_run_injected", "apps/web"},
          {"env_run_blocked", "apps/api"},
          {"cloud_policy_repair_requested", ".zorvel/local/cloud-policy.yaml"},
          {"cloud_policy_repair_requested", ".zorvel/local/cloud-policy.yaml"}});
    const auto before = kinds_in_log();
    {
        test::McpSession read_only(ws_.root(), {"--read-only"});
        const Json preview = content_of(read_only, "prune_env_audit", Json{{"keep_last", 100000}});
        EXPECT_EQ(preview["keep_last"], 100000);
        EXPECT_EQ(preview["matched_count"], 3);
        const auto past = read_only.call_tool("prune_env_audit", Json{{"keep_last", 250000}});
        ASSERT_TRUE(past);
        EXPECT_EQ(test::result_text(*past), "argument `keep_last` must be at most 100000");
        auto refused = read_only.call_tool("prune_env_audit", Json{{"dry_run", false}});
        ASSERT_TRUE(refused);
        EXPECT_NE(test::result_text(*refused).find("audit pruning is disabled"), std::string::npos);
    }
    EXPECT_EQ(kinds_in_log(), before);

    test::McpSession session(ws_.root(), {});
    const Json preview = content_of(session, "prune_env_audit", Json{{"keep_last", 1}});
    EXPECT_EQ(preview["pruned_count"], 2);
    EXPECT_EQ(kinds_in_log(), before);
    const Json env =
        content_of(session,
                   "prune_env_audit",
                   Json{{"keep_last", 0}, {"dry_run", false}, {"project", "apps/web"}});
    EXPECT_EQ(env["pruned_count"], 2);
    EXPECT_EQ(env["project"], "apps/web");
    const Json policy =
        content_of(session, "prune_policy_audit", Json{{"keep_last", 1}, {"dry_run", false}});
    EXPECT_EQ(policy["pruned_count"], 1);
    EXPECT_EQ(kinds_in_log(),
              (std::vector<std::string>{"env_run_blocked",
                                        "cloud_policy_repair_requested",
                                        "env_run_audit_pruned",
                                        "cloud_policy_audit_pruned"}));
}

TEST_F(ActivityTools, VaultPullAuditToolAndResourceReadTheLog) {
    seed({{"cloud_vault_pull_requested", "apps/web"}, {"cloud_vault_pull_denied", "apps/api"}});
    test::McpSession session(ws_.root(), {"--cloud-agent"});
    const Json web = content_of(session, "get_vault_pull_audit", Json{{"project", " apps/web"}});
    EXPECT_EQ(web["project"], "apps/web");
    EXPECT_EQ(ids_of(web), (std::vector<std::int64_t>{1}));
    auto refused = session.call_tool("get_vault_pull_audit", Json{{"project", "/etc"}});
    ASSERT_TRUE(refused);
    EXPECT_NE(test::result_text(*refused).find("must be a safe workspace-relative path"),
              std::string::npos);
    auto reply =
        session.request("resources/read", Json{{"uri", "larkspan://workspace/vault-pull-audit"}});
    ASSERT_TRUE(reply);
    auto text = zorvel::json::parse((*reply)["result"]["contents"][0]["text"].get<std::string>());
    ASSERT_TRUE(text);
    EXPECT_EQ(ids_of(*text), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ((*text)["events"][0]["decision"], "denied");
}

// One job row the daemon wrote out of range must not take the summary down with it.
TEST_F(ActivityTools, JobSummaryToolAndResourceCountAnUnreadableRowApart) {
    {
        auto db = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->db()
                        .exec("INSERT INTO daemon_jobs (kind, status, progress_percent, message, "
                              "created_at, updated_at, file_contents_returned, "
                              "secret_values_returned) VALUES "
                              "('k', 'completed', 100, 'm', 1, 1, 0, 0), "
                              "('k', 'running', 101, 'm', 1, 2, 0, 0)")
                        .has_value());
    }
    test::McpSession session(ws_.root(), {});
    const Json tool = content_of(session, "get_daemon_jobs_summary");
    EXPECT_EQ(tool["completed_count"], 1);
    EXPECT_EQ(tool["unreadable_job_count"], 1);
    auto reply = session.request("resources/read",
                                 Json{{"uri", "larkspan://workspace/daemon-jobs-summary"}});
    ASSERT_TRUE(reply);
    ASSERT_TRUE((*reply).contains("result")) << reply->dump();
    auto text = zorvel::json::parse((*reply)["result"]["contents"][0]["text"].get<std::string>());
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["scanned_job_count"], 2);
    EXPECT_EQ((*text)["unreadable_job_count"], 1);
}

TEST_F(ActivityTools, RealPruneWithoutStateCreatesIt) {
    test::McpSession session(ws_.root(), {});
    const Json report = content_of(session, "prune_env_audit", Json{{"dry_run", false}});
    EXPECT_EQ(report["matched_count"], 0);
    EXPECT_EQ(report["event_kinds"].size(), 3U);
    EXPECT_TRUE(fs::exists(ws_.state_db()));
    EXPECT_TRUE(kinds_in_log().empty());
}

} // namespace
} // namespace larkspan::mcp
