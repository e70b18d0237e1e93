#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <larkspan/desktop/agent_inbox/approvals.hpp>

namespace larkspan::desktop::agent_inbox {
namespace {

using zorvel::json::Json;
using zorvel::test::TempWorkspace;

class VaultPolicyCheck : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(workspace.root() / "web");
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state) << state.error().message();
        const auto id = state->record_event(
            "cloud_vault_pull_requested",
            "web",
            Json{
                {"project", "web"}, {"key", "API_KEY"}, {"session", "sess-1"}, {"surface", "mcp"}});
        ASSERT_TRUE(id) << id.error().message();
        event_id = *id;
    }

    TempWorkspace workspace;
    std::int64_t event_id = 0;
};

TEST_F(VaultPolicyCheck, without_a_policy_the_pull_is_allowed_for_the_request_session) {
    const auto check =
        check_vault_fulfillment_policy_for_root(workspace.root(), {.event_id = event_id});
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ((*check)["project"], "web");
    EXPECT_EQ((*check)["key"], "API_KEY");
    EXPECT_EQ((*check)["allowed"], true);
    EXPECT_EQ((*check)["policy_exists"], false);
    EXPECT_TRUE((*check)["effect"].is_null());
    EXPECT_EQ((*check)["reason"], "no local hosted vault runtime policy exists");
    EXPECT_EQ((*check)["session"], "sess-1");
    EXPECT_EQ((*check)["device_id"], "<none>");
    EXPECT_EQ(check->size(), 18u);
}

TEST_F(VaultPolicyCheck, refuses_unknown_ids_secret_input_and_an_unevaluated_policy) {
    const auto message = [&](DesktopVaultFulfillmentPolicyCheckInput input) {
        auto result = check_vault_fulfillment_policy_for_root(workspace.root(), input);
        return result ? std::string("ok") : result.error().message();
    };
    EXPECT_EQ(message({.event_id = 0}), "invalid command: vault pull event id must be positive");
    EXPECT_EQ(message({.event_id = event_id + 5}),
              "invalid command: cloud vault pull request event #" + std::to_string(event_id + 5)
                  + " was not found");
    EXPECT_EQ(
        message({.event_id = event_id, .device_id = "ghp_abcdefghijklmnopqrstuvwxyz0123456789"}),
        "invalid command: vault fulfillment device id appears to contain a secret value");
    const auto policy = workspace.root() / "web" / ".zorvel" / "local" / "hosted-vault-policy.yaml";
    std::filesystem::create_directories(policy.parent_path());
    std::ofstream(policy) << "schema_version: 1\n";
    EXPECT_NE(message({.event_id = event_id}).find("cannot be evaluated"), std::string::npos);
}

} // namespace
} // namespace larkspan::desktop::agent_inbox
