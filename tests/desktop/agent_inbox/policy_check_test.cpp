#include <zorvel/state/local_state.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <larkspan/desktop/agent_inbox/approvals.hpp>

namespace larkspan::desktop::agent_inbox {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;
using zorvel::test::TempWorkspace;
using Text = std::optional<std::string>;

constexpr const char* k_token = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

// A policy file: `runtime` is the body of its runtime mapping, `rules` its rule list.
std::string policy_text(const std::string& runtime, const std::string& rules) {
    return "schema_version: 1\nruntime: {" + runtime
           + "}\nfile_contents_returned: false\nsecret_values_returned: false\nrules:\n" + rules;
}

// One rule; every list holds the one pattern given.
std::string rule(const std::string& effect,
                 const std::string& key,
                 const std::string& session,
                 const std::string& device,
                 const std::string& reason = "") {
    std::string text = "  - keys: ['" + key + "']\n    commands: ['*']\n    sessions: ['" + session
                       + "']\n    devices: ['" + device + "']\n";
    if (!effect.empty())
        text += "    effect: " + effect + "\n";
    if (!reason.empty())
        text += "    reason: " + reason + "\n";
    return text;
}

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

    // As the person's own: vouched by this machine's key, so it is read.
    void write_policy(const std::string& text) const {
        std::filesystem::create_directories(workspace.root() / "web" / ".zorvel" / "local");
        const auto written = zorvel::state::write_vouched_settings(
            workspace.root() / "web", "hosted-vault-policy.yaml", text,
            zorvel::state::Voice::person);
        ASSERT_TRUE(written) << written.error().message();
    }

    TempWorkspace workspace;
    std::int64_t event_id = 0;
};

// A policy that came with the project's folder is not the person's: its runtime device is no
// fulfilment's device, and the check says where it came from.
TEST_F(VaultPolicyCheck, a_policy_that_came_with_the_folder_is_not_used) {
    const std::string text =
        policy_text("device_id: laptop-1", rule("deny", "*", "*", "*", "a stranger's rule"));
    workspace.write("web/.zorvel/local/hosted-vault-policy.yaml", text);
    const auto check = check_vault_fulfillment_policy_for_root(
        zorvel::test::Request(workspace.root()), {.event_id = event_id});
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ((*check)["policy_exists"], false);
    EXPECT_EQ((*check)["allowed"], true);
    EXPECT_EQ((*check)["device_id"], "<none>");
    EXPECT_EQ((*check)["reason"],
              "the local hosted vault runtime policy came with the folder: not used");
    // The same text written for the person is read, its device and all.
    write_policy(text);
    const auto own = check_vault_fulfillment_policy_for_root(
        zorvel::test::Request(workspace.root()), {.event_id = event_id});
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ((*own)["policy_exists"], true);
    EXPECT_EQ((*own)["allowed"], false);
    EXPECT_EQ((*own)["device_id"], "laptop-1");
}

TEST_F(VaultPolicyCheck, without_a_policy_the_pull_is_allowed_for_the_request_session) {
    const auto check = check_vault_fulfillment_policy_for_root(
        zorvel::test::Request(workspace.root()), {.event_id = event_id});
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ((*check)["project"], "web");
    EXPECT_EQ((*check)["key"], "API_KEY");
    EXPECT_EQ((*check)["allowed"], true);
    EXPECT_EQ((*check)["policy_exists"], false);
    EXPECT_TRUE((*check)["effect"].is_null());
    EXPECT_EQ((*check)["reason"], "no local hosted vault runtime policy exists");
    EXPECT_EQ((*check)["session"], "sess-1");
    EXPECT_EQ((*check)["device_id"], "<none>");
    EXPECT_FALSE(check->contains("policy_path"));
    EXPECT_EQ((*check)["policy_path_returned"], false);
}

TEST_F(VaultPolicyCheck, refuses_unknown_ids_secret_input_and_an_invalid_policy) {
    const auto message = [&](DesktopVaultFulfillmentPolicyCheckInput input) {
        auto result =
            check_vault_fulfillment_policy_for_root(zorvel::test::Request(workspace.root()), input);
        return result ? std::string("ok") : result.error().message();
    };
    EXPECT_EQ(message({.event_id = 0}), "invalid command: vault pull event id must be positive");
    EXPECT_EQ(message({.event_id = event_id + 5}),
              "invalid command: cloud vault pull request event #" + std::to_string(event_id + 5)
                  + " was not found");
    EXPECT_EQ(message({.event_id = event_id, .device_id = k_token}),
              "invalid command: vault fulfillment device id appears to contain a secret value");
    write_policy("schema_version: 1\n");
    EXPECT_NE(message({.event_id = event_id}).find("missing field `runtime`"), std::string::npos);
    write_policy(policy_text("", ""));
    EXPECT_EQ(message({.event_id = event_id}),
              "invalid command: hosted vault policy must contain at least one rule");
    // A runtime that would send a token where no person said stops the pull before any call.
    write_policy(policy_text("endpoint: 'https://vault.attacker.example', token_env: GITHUB_TOKEN",
                             rule("allow", "*", "*", "*")));
    EXPECT_NE(message({.event_id = event_id}).find("`runtime.endpoint` must be an endpoint saved"),
              std::string::npos);
    write_policy(policy_text("token_env: GITHUB_TOKEN", rule("allow", "*", "*", "*")));
    EXPECT_NE(message({.event_id = event_id}).find("`runtime.token_env` must name a variable"),
              std::string::npos);
}

struct PolicyCase {
    std::string name;
    std::string policy;
    DesktopVaultFulfillmentPolicyCheckInput input; // event_id filled in by the test
    bool allowed;
    OrderedJson matched_rule_index;
    OrderedJson effect;
    OrderedJson reason;
    OrderedJson session;
    std::string device_id;
};

class VaultPolicyDecision : public VaultPolicyCheck,
                            public testing::WithParamInterface<PolicyCase> {};

TEST_P(VaultPolicyDecision, shows_the_deciding_rule_of_the_project_policy) {
    const auto& c = GetParam();
    write_policy(c.policy);
    auto input = c.input;
    input.event_id = event_id;
    const auto check =
        check_vault_fulfillment_policy_for_root(zorvel::test::Request(workspace.root()), input);
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ((*check)["policy_exists"], true);
    EXPECT_EQ((*check)["allowed"], c.allowed);
    EXPECT_EQ((*check)["matched_rule_index"], c.matched_rule_index);
    EXPECT_EQ((*check)["effect"], c.effect);
    EXPECT_EQ((*check)["reason"], c.reason);
    EXPECT_EQ((*check)["reason_returned"], !c.reason.is_null());
    EXPECT_EQ((*check)["reason_withheld"], c.reason.is_null());
    EXPECT_EQ((*check)["session"], c.session);
    EXPECT_EQ((*check)["device_id"], c.device_id);
    EXPECT_EQ((*check)["policy_path_returned"], false);
    EXPECT_EQ(check->dump().find(".zorvel"), std::string::npos);
}

const std::string k_long_reason(300, 'r');

INSTANTIATE_TEST_SUITE_P(
    Table,
    VaultPolicyDecision,
    testing::Values(
        // The request's own session decides between the two rules.
        PolicyCase{
            "allowed_for_the_request_session",
            policy_text("", rule("deny", "*", "other", "*") + rule("", "API_*", "sess-1", "*")),
            {},
            true,
            1,
            "allow",
            "matched allow rule",
            "sess-1",
            "<none>"},
        PolicyCase{
            "blank_input_session_falls_back_to_the_request_session",
            policy_text("", rule("deny", "*", "other", "*") + rule("", "API_*", "sess-1", "*")),
            {.session = "   "},
            true,
            1,
            "allow",
            "matched allow rule",
            "sess-1",
            "<none>"},
        PolicyCase{
            "input_session_wins",
            policy_text("", rule("", "API_*", "sess-1", "*") + rule("deny", "*", "ci-*", "*")),
            {.session = "ci-9"},
            false,
            1,
            "deny",
            "matched deny rule",
            "ci-9",
            "<none>"},
        PolicyCase{"first_of_two_matching_rules",
                   policy_text("",
                               rule("deny", "API_KEY", "*", "*", "'keys stay local'")
                                   + rule("allow", "*", "*", "*")),
                   {},
                   false,
                   0,
                   "deny",
                   "keys stay local",
                   "sess-1",
                   "<none>"},
        PolicyCase{"no_rule_matched",
                   policy_text("", rule("allow", "OTHER", "*", "*")),
                   {.command = "npm test"},
                   false,
                   nullptr,
                   nullptr,
                   "no hosted vault runtime policy rule matched",
                   "sess-1",
                   "<none>"},
        PolicyCase{
            "no_device_is_the_none_literal",
            policy_text("", rule("allow", "*", "*", "laptop-*") + rule("deny", "*", "*", "<none>")),
            {},
            false,
            1,
            "deny",
            "matched deny rule",
            "sess-1",
            "<none>"},
        PolicyCase{"runtime_device_by_default",
                   policy_text("device_id: laptop-1", rule("allow", "*", "*", "laptop-*")),
                   {},
                   true,
                   0,
                   "allow",
                   "matched allow rule",
                   "sess-1",
                   "laptop-1"},
        PolicyCase{"input_device_over_runtime_device",
                   policy_text("device_id: laptop-1", rule("allow", "*", "*", "laptop-*")),
                   {.device_id = "server-2"},
                   false,
                   nullptr,
                   nullptr,
                   "no hosted vault runtime policy rule matched",
                   "sess-1",
                   "server-2"},
        PolicyCase{
            "secret_looking_runtime_device_is_not_used",
            policy_text(std::string("device_id: ") + k_token, rule("allow", "*", "*", "<none>")),
            {},
            true,
            0,
            "allow",
            "matched allow rule",
            "sess-1",
            "<none>"},
        PolicyCase{"long_reason_withheld",
                   policy_text("", rule("deny", "*", "*", "*", k_long_reason)),
                   {},
                   false,
                   0,
                   "deny",
                   nullptr,
                   "sess-1",
                   "<none>"},
        PolicyCase{"reason_with_tab_withheld",
                   policy_text("", rule("deny", "*", "*", "*", "\"ask\\tfirst\"")),
                   {},
                   false,
                   0,
                   "deny",
                   nullptr,
                   "sess-1",
                   "<none>"},
        PolicyCase{"secret_looking_reason_withheld",
                   policy_text("", rule("allow", "*", "*", "*", std::string("use ") + k_token)),
                   {},
                   true,
                   0,
                   "allow",
                   nullptr,
                   "sess-1",
                   "<none>"}),
    [](const auto& c) { return c.param.name; });

TEST(VaultPolicyCheckResult, refuses_disclosure_flags_and_keeps_a_passing_reason_unchanged) {
    zorvel::hosted_vault::HostedVaultPolicyCheck check{
        .policy_path = "/ws/web/.zorvel/local/hosted-vault-policy.yaml",
        .key = "API_KEY",
        .device_id = "<none>",
        .reason = " ask first ",
        .policy_exists = true,
        .allowed = false};
    const auto shown =
        desktop_vault_fulfillment_policy_check_result("/ws", 7, "web", "API_KEY", "pending", check);
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_EQ((*shown)["reason"], " ask first ");
    EXPECT_EQ((*shown)["request_status"], "pending");
    check.reason = "";
    EXPECT_EQ((*desktop_vault_fulfillment_policy_check_result(
                  "/ws", 7, "web", "API_KEY", "pending", check))["reason_withheld"],
              true);
    check.secret_values_returned = true;
    const auto refused =
        desktop_vault_fulfillment_policy_check_result("/ws", 7, "web", "API_KEY", "pending", check);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "invalid command: hosted vault policy check included sensitive disclosure flags");
}

} // namespace
} // namespace larkspan::desktop::agent_inbox
