// The vault tools through the real larkspan-mcp: the doctor answers, the repair deletes
// orphans only when asked to apply and only in the full access mode.
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

constexpr const char* k_vault_contract = "schema_version: 1\n"
                                   "variables:\n"
                                   "  - name: KEEP\n"
                                   "    required: true\n"
                                   "    secret: true\n"
                                   "    source: {kind: local_encrypted, key: KEEP}\n"
                                   "  - name: LARKSPAN_T_UNSET\n"
                                   "    required: true\n"
                                   "    secret: true\n"
                                   "    source: {kind: unlinked}\n"
                                   "commands: []\n"
                                   "generated_from: []\n";

class VaultTools : public ::testing::Test {
protected:
    void SetUp() override {
        workspace_.write("app/.zorvel/env.yaml", k_vault_contract);
        workspace_.write("app/.zorvel/vault-local/KEEP.age", "x");
        workspace_.write("app/.zorvel/vault-local/OLD.age", "x");
    }

    fs::path vault() const { return workspace_.root() / "app" / ".zorvel" / "vault-local"; }

    std::vector<zorvel::state::StateEvent> repair_events() const {
        auto state = zorvel::state::LocalState::open_read_only(workspace_.root());
        if (!state || !*state)
            return {};
        auto events = (*state)->events_of_kind("local_vault_repaired", 100);
        return events ? *events : std::vector<zorvel::state::StateEvent>{};
    }

    zorvel::test::TempWorkspace workspace_;
};

TEST_F(VaultTools, doctor_reports_present_and_orphaned_keys_read_only) {
    test::McpSession session(workspace_.root(), {"--read-only"});
    const auto result = session.call_tool("get_vault_doctor", Json{{"project", "app"}});
    ASSERT_TRUE(result);
    ASSERT_EQ((*result)["isError"], false) << test::result_text(*result);
    const Json& report = (*result)["structuredContent"];
    EXPECT_EQ(report["present_count"], 1);
    EXPECT_EQ(report["orphan_count"], 1);
    EXPECT_EQ(report["entries"][1],
              (Json{{"key", "OLD"}, {"status", "orphaned"}, {"variable", nullptr}}));
    EXPECT_EQ(report["secret_values_returned"], false);
    EXPECT_FALSE(fs::exists(workspace_.state_db()));
}

TEST_F(VaultTools, repair_needs_an_explicit_prune_orphans) {
    test::McpSession session(workspace_.root(), {});
    for (const Json& arguments : {Json::object(),
                                  Json{{"prune_orphans", false}},
                                  Json{{"prune_orphans", false}, {"project", "../elsewhere"}}}) {
        const auto result = session.call_tool("repair_vault", arguments);
        ASSERT_TRUE(result);
        EXPECT_EQ((*result)["isError"], true);
        EXPECT_EQ(test::result_text(*result),
                  "vault repair needs an explicit operation: pass `prune_orphans: true`");
    }
    const auto mistyped = session.call_tool("repair_vault", Json{{"prune_orphans", "true"}});
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(test::result_text(*mistyped), "argument `prune_orphans` must be a boolean");
    EXPECT_TRUE(fs::exists(vault() / "OLD.age"));
}

TEST_F(VaultTools, repair_previews_by_default_and_is_refused_read_only) {
    {
        test::McpSession session(workspace_.root(), {});
        const auto preview =
            session.call_tool("repair_vault", Json{{"project", "app"}, {"prune_orphans", true}});
        ASSERT_TRUE(preview);
        ASSERT_EQ((*preview)["isError"], false) << test::result_text(*preview);
        EXPECT_EQ((*preview)["structuredContent"]["dry_run"], true);
        EXPECT_EQ((*preview)["structuredContent"]["orphaned_keys"], Json::array({"OLD"}));
        EXPECT_EQ((*preview)["structuredContent"]["removed_count"], 0);
    }
    {
        test::McpSession session(workspace_.root(), {"--read-only"});
        const auto refused = session.call_tool(
            "repair_vault", Json{{"project", "app"}, {"prune_orphans", true}, {"dry_run", false}});
        ASSERT_TRUE(refused);
        EXPECT_EQ((*refused)["isError"], true);
    }
    EXPECT_TRUE(fs::exists(vault() / "OLD.age"));
    EXPECT_FALSE(fs::exists(workspace_.state_db()));
}

TEST_F(VaultTools, repair_applied_removes_orphans_and_records_one_event) {
    test::McpSession session(workspace_.root(), {});
    const Json apply{{"project", "app"}, {"prune_orphans", true}, {"dry_run", false}};
    const auto applied = session.call_tool("repair_vault", apply);
    ASSERT_TRUE(applied);
    ASSERT_EQ((*applied)["isError"], false) << test::result_text(*applied);
    EXPECT_EQ((*applied)["structuredContent"]["removed_count"], 1);
    EXPECT_FALSE(fs::exists(vault() / "OLD.age"));
    EXPECT_TRUE(fs::exists(vault() / "KEEP.age"));

    const auto again = session.call_tool("repair_vault", apply);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["structuredContent"]["removed_count"], 0);

    const auto events = repair_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subject, "app");
    EXPECT_EQ(events[0].detail_json,
              "{\"file_contents_returned\":false,\"file_paths_returned\":false,\"orphan_count\":1,"
              "\"prune_orphans\":true,\"removed_count\":1,\"secret_values_returned\":false,"
              "\"surface\":\"mcp\"}");
}

TEST_F(VaultTools, plan_env_setup_plans_without_writing) {
    test::McpSession session(workspace_.root(), {"--read-only"});
    const auto result = session.call_tool("plan_env_setup", Json{{"project", "app"}});
    ASSERT_TRUE(result);
    ASSERT_EQ((*result)["isError"], false) << test::result_text(*result);
    const Json& report = (*result)["structuredContent"];
    EXPECT_EQ(report["apply"], false);
    ASSERT_EQ(report["blocked_actions"].size(), 1u);
    EXPECT_EQ(report["blocked_actions"][0]["action"]["code"], "link_local_encrypted");
    EXPECT_EQ(report["blocked_actions"][0]["reason"],
              "planned only: applying the setup stores local encrypted values");
    EXPECT_EQ(report["before_vault_health"]["status"], "attention");
    EXPECT_EQ(report["local_values_read"], 0);
    EXPECT_FALSE(fs::exists(vault() / "LARKSPAN_T_UNSET.age"));

    const auto missing = session.call_tool("plan_env_setup", Json{{"project", "nowhere"}});
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["isError"], true);
}

} // namespace
} // namespace larkspan::mcp
