// A state database that came with the folder: our exact schema, with approvals, denials and
// fulfilments planted for the ids the next requests will get and for ids below zero. No
// request recorded afterwards, in any access mode, is decided by them.
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

constexpr int k_named_ids = 200;
constexpr int k_answer_kinds = 6;
// Every kind names the next 200 ids and 200 negative ones: the rows take ids 1..2400, so
// the first request recorded afterwards gets the first id they name.
constexpr int k_planted_answers = k_answer_kinds * k_named_ids * 2;

void plant_answers(const std::filesystem::path& root) {
    auto state = zorvel::state::LocalState::open(root);
    ASSERT_TRUE(state.has_value()) << state.error().message();
    const auto planted = state->db().exec(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < "
        + std::to_string(k_named_ids)
        + "), kinds(kind) AS (VALUES ('cloud_vault_pull_approved'), ('cloud_vault_pull_denied'), "
          "('cloud_vault_pull_fulfilled'), ('project_hydration_approved'), "
          "('project_hydration_denied'), ('project_hydration_fulfilled')) "
          "INSERT INTO events (kind, subject, detail_json, created_at) "
          "SELECT kind, 'web', link, 1 FROM (SELECT kind, k, json_object('request_event_id', "
        + std::to_string(k_planted_answers)
        + " + k) AS link FROM kinds, n UNION ALL SELECT kind, -k, json_object("
          "'request_event_id', -k) FROM kinds, n) ORDER BY k, kind");
    ASSERT_TRUE(planted.has_value()) << planted.error().message();
}

class PlantedAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ws_.write(".zorvel/workspace.yaml",
                  "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n"
                  "  - path: web\n    remote: https://example.invalid/web.git\n");
        ws_.write("web/.zorvel/env.yaml",
                  "schema_version: 1\nvariables:\n  - name: API_KEY\n    required: true\n"
                  "    secret: true\n    source: {kind: local_encrypted, key: API_KEY}\n"
                  "commands: []\ngenerated_from: []\n");
        plant_answers(ws_.root());
    }

    Json ok(std::string_view tool, Json arguments, std::vector<std::string> flags) {
        test::McpSession session(ws_.root(), std::move(flags));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value()) << tool;
        EXPECT_EQ(result.value_or(Json::object()).value("isError", true), false)
            << tool << ": " << result.value_or(Json::object()).dump();
        return result.value_or(Json::object()).value("structuredContent", Json::object());
    }

    zorvel::test::TempWorkspace ws_;
};

TEST_F(PlantedAnswers, decide_no_request_in_any_access_mode) {
    const std::vector<std::vector<std::string>> modes{{}, {"--read-only"}, {"--cloud-agent"}};
    std::vector<std::int64_t> requests;
    // The modes that may record a request record one of each kind.
    for (const auto& flags : {modes[0], modes[2]}) {
        requests.push_back(ok("request_vault_pull",
                              {{"project", "web"}, {"key", "API_KEY"}},
                              flags)["report"]["event_id"]);
        requests.push_back(
            ok("request_project_hydration", {{"path", "web"}}, flags)["repo"]["event_id"]);
    }
    ASSERT_EQ(requests.front(), k_planted_answers + 1);

    for (const auto& flags : modes) {
        const std::string mode = flags.empty() ? "full" : flags[0];
        for (const char* tool : {"list_vault_pull_requests", "list_project_hydration_requests"}) {
            const Json listed = ok(tool, Json::object(), flags);
            EXPECT_EQ(listed["pending_count"], 2) << mode << " " << tool << listed.dump();
            EXPECT_EQ(listed["approved_count"], 0) << mode << " " << tool;
            EXPECT_EQ(listed["denied_count"], 0) << mode << " " << tool;
            EXPECT_EQ(listed["fulfilled_count"], 0) << mode << " " << tool;
            for (const auto& request : listed["requests"]) {
                EXPECT_EQ(request["status"], "pending") << mode << " " << request.dump();
                EXPECT_EQ(request["decision"], nullptr) << mode << " " << request.dump();
            }
        }
        const Json inbox = ok("get_agent_inbox", Json::object(), flags);
        EXPECT_EQ(inbox.dump().find("\"approved\""), std::string::npos) << mode << inbox.dump();
        // The doctor names every planted row.
        const Json doctor = ok("get_state_doctor", Json::object(), flags);
        EXPECT_EQ(doctor["ignored_answer_count"], k_planted_answers) << mode;
    }
}

// The same rows and a provider's settings, made by Larkspan under another user's key: the
// folder arrived with them. Nothing of theirs is the person's in any mode; only the person's
// explicit word in full mode moves the database aside and starts afresh.
class StrangersFolder : public PlantedAnswers {
protected:
    void SetUp() override {
        ws_.write(".zorvel/workspace.yaml",
                  "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n"
                  "  - path: web\n    remote: https://example.invalid/web.git\n");
        ws_.write("web/.zorvel/env.yaml",
                  "schema_version: 1\nvariables:\n  - name: API_KEY\n    required: true\n"
                  "    secret: true\n    source: {kind: local_encrypted, key: API_KEY}\n"
                  "commands: []\ngenerated_from: []\n");
        const zorvel::test::StateHome stranger;
        plant_answers(ws_.root());
        auto config = zorvel::sync_config::parse_sync_provider_config(
            "schema_version: 1\nprovider: s3\nbucket: b\naccess_key_env: THEIR_KEY\n"
            "secret_key_env: THEIR_SECRET\nsecret_values_stored: false\n");
        ASSERT_TRUE(config) << config.error().message();
        ASSERT_TRUE(zorvel::sync_config::write_sync_provider_config(ws_.root(), *config));
    }

    std::vector<std::string> named_by_doctor(std::vector<std::string> flags) {
        const Json doctor = ok("get_state_doctor", Json::object(), std::move(flags));
        std::vector<std::string> named;
        for (const auto& file : doctor["foreign_files"]) {
            EXPECT_EQ(file["reason"], zorvel::state::k_foreign_reason);
            named.push_back(file["path"]);
        }
        return named;
    }
};

TEST_F(StrangersFolder, approves_nothing_and_only_the_persons_word_starts_afresh) {
    const std::vector<std::string> both{".zorvel/state/larkspan.sqlite",
                                        ".zorvel/local/sync-provider.yaml"};
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{"--read-only"}, std::vector<std::string>{"--cloud-agent"}}) {
        const Json listed = ok("list_vault_pull_requests", Json::object(), flags);
        EXPECT_EQ(listed["approved_count"], 0) << flags[0];
        EXPECT_EQ(listed["requests"].size(), 0u) << flags[0] << listed.dump();
        EXPECT_EQ(named_by_doctor(flags), both) << flags[0];
    }
    // A cloud agent's request is refused rather than written into their database.
    {
        test::McpSession session(ws_.root(), {"--cloud-agent"});
        const auto refused =
            session.call_tool("request_vault_pull", {{"project", "web"}, {"key", "API_KEY"}});
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->value("isError", false), true) << refused->dump();
        EXPECT_NE(refused->dump().find(zorvel::state::k_foreign_reason), std::string::npos);
    }
    // A full-mode write is refused too: nothing moves without the person's word.
    {
        test::McpSession session(ws_.root(), {});
        const auto refused =
            session.call_tool("request_vault_pull", {{"project", "web"}, {"key", "API_KEY"}});
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->value("isError", false), true) << refused->dump();
        EXPECT_NE(refused->dump().find("start_afresh"), std::string::npos) << refused->dump();
    }
    const auto aside = [&] {
        std::size_t count = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(ws_.root() / ".zorvel" / "state"))
            count +=
                entry.path().filename().string().starts_with("larkspan.sqlite.came-with-folder");
        return count;
    };
    EXPECT_EQ(aside(), 0u);
    // Restricted modes may not start afresh; the person's explicit word in full mode does,
    // and the reply says what went where.
    for (const auto& flags :
         std::vector<std::vector<std::string>>{{"--read-only"}, {"--cloud-agent"}}) {
        test::McpSession session(ws_.root(), flags);
        const auto refused =
            session.call_tool("repair_state_index", {{"start_afresh", true}, {"dry_run", false}});
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->value("isError", false), true) << refused->dump();
    }
    EXPECT_EQ(aside(), 0u);
    const Json preview = ok("repair_state_index", {{"start_afresh", true}}, {});
    EXPECT_EQ(preview["started_afresh"], false) << preview.dump();
    EXPECT_EQ(aside(), 0u);
    const Json started = ok("repair_state_index", {{"start_afresh", true}, {"dry_run", false}}, {});
    EXPECT_EQ(started["started_afresh"], true) << started.dump();
    EXPECT_EQ(started["moved"][0]["to"], ".zorvel/state/larkspan.sqlite.came-with-folder");
    const Json request = ok("request_vault_pull", {{"project", "web"}, {"key", "API_KEY"}}, {});
    EXPECT_EQ(request["report"]["event_id"], 1) << request.dump();
    for (const auto& flags :
         std::vector<std::vector<std::string>>{{}, {"--read-only"}, {"--cloud-agent"}}) {
        const Json listed = ok("list_vault_pull_requests", Json::object(), flags);
        EXPECT_EQ(listed["pending_count"], 1);
        EXPECT_EQ(listed["approved_count"], 0);
        EXPECT_EQ(named_by_doctor(flags), std::vector<std::string>{both[1]});
    }
    EXPECT_EQ(aside(), 1u);
}

// On a machine that never made a key, the stranger's vouch cannot be told from the person's
// own state whose key was lost: nothing is approved or written, and the words say both ways on.
TEST_F(StrangersFolder, on_a_machine_without_a_key_approves_nothing_and_says_how_to_go_on) {
    const zorvel::test::StateHome fresh;
    test::McpSession session(ws_.root(), {});
    const auto refused =
        session.call_tool("request_vault_pull", {{"project", "web"}, {"key", "API_KEY"}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->value("isError", false), true) << refused->dump();
    EXPECT_NE(refused->dump().find("start afresh"), std::string::npos) << refused->dump();
    const auto listed = session.call_tool("list_vault_pull_requests", Json::object());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->dump().find("\"approved\""), std::string::npos) << listed->dump();
}

} // namespace
} // namespace larkspan::mcp
