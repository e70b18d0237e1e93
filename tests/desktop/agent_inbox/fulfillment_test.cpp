#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/hydration_requests.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <larkspan/desktop/agent_inbox/approvals.hpp>
#include <larkspan/desktop/hosted/access_profiles.hpp>

namespace larkspan::desktop::agent_inbox {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::TempWorkspace;

constexpr const char* k_hydration_reply =
    R"({"request_type":"project_hydration","request_event_id":3,"fulfilled_event_id":5,)"
    R"("project":"web","status":"fulfilled","hydration_performed":true})";

class AgentFulfillment : public testing::Test {
protected:
    void SetUp() override {
        zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
        std::filesystem::create_directories(workspace.root() / "web");
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state) << state.error().message();
        const auto id = state->record_event(
            "cloud_vault_pull_requested", "web", Json{{"project", "web"}, {"key", "API_KEY"}});
        ASSERT_TRUE(id) << id.error().message();
        event_id = *id;
        fulfill_path = "/agent/approvals/" + std::to_string(event_id) + "/fulfill";
        daemon.route("POST", fulfill_path, FakeResponse{.body = k_hydration_reply});
    }

    std::string failure(const DesktopAgentFulfillmentInput& input) {
        auto result = submit_agent_fulfillment_for_root(
            zorvel::test::Request(workspace.root()), event_id, input);
        return result ? std::string("ok") : result.error().message();
    }

    TempWorkspace workspace;
    FakeDaemon daemon;
    std::int64_t event_id = 0;
    std::string fulfill_path;
};

// The request, its folder's saved cloud access and the daemon record came with the folder:
// made by Larkspan under another user's key. Nothing of it is this person's.
TEST(AgentFulfillmentOfAStrangersFolder, finds_no_request_and_sends_nothing) {
    TempWorkspace workspace;
    FakeDaemon daemon;
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    std::int64_t event_id = 0;
    {
        const zorvel::test::StateHome stranger;
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state) << state.error().message();
        event_id = state
                       ->record_event("cloud_vault_pull_requested",
                                      "web",
                                      Json{{"project", "web"}, {"key", "API_KEY"}})
                       .value_or(0);
        ASSERT_TRUE(state->record_event(
            "cloud_vault_pull_approved", "web", Json{{"request_event_id", event_id}}));
        workspace.write_settings(
            "desktop-cloud-access.json",
            R"({"schema_version":2,"profiles":[{"profile_id":"p","label":"x",)"
            R"("endpoint":"https://objects.example.com","org_id":"o","workspace_id":"w"}]})");
    }
    daemon.route("POST",
                 "/agent/approvals/" + std::to_string(event_id) + "/fulfill",
                 FakeResponse{.body = k_hydration_reply});
    const auto result = submit_agent_fulfillment_for_root(
        zorvel::test::Request(workspace.root()), event_id, {{.confirmed = true}});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("was not found"), std::string::npos)
        << result.error().message();
    EXPECT_TRUE(daemon.requests().empty());
    const auto profiles = cloud::load_desktop_cloud_access_profile_store(workspace.root());
    ASSERT_TRUE(profiles) << profiles.error().message();
    EXPECT_TRUE(profiles->profiles.empty());
}

TEST_F(AgentFulfillment, a_hydration_whose_manifest_entry_changed_since_is_never_sent) {
    const auto manifest = [&](const std::string& remote) {
        workspace.write(".zorvel/workspace.yaml",
                        "schema_version: 1\nname: w\nroot: /w\nprojects:\n  - path: app\n"
                        "    remote: "
                            + remote + "\n");
    };
    manifest("https://git.example.com/team/app.git");
    auto report =
        zorvel::workspace::project_hydration_request_report(workspace.root(), "app", {}, {}, {});
    ASSERT_TRUE(report) << report.error().message();
    std::int64_t id = 0;
    {
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state) << state.error().message();
        id = state
                 ->record_event("project_hydration_requested",
                                "app",
                                zorvel::workspace::project_hydration_request_audit_detail(
                                    "mcp-cloud-agent", *report))
                 .value_or(0);
    }
    ASSERT_TRUE(zorvel::activity::decide_project_hydration_request(
        zorvel::test::Request(workspace.root()),
        id,
        zorvel::workspace::ProjectHydrationDecision::approved,
        std::nullopt,
        "desktop"));
    const std::string path = "/agent/approvals/" + std::to_string(id) + "/fulfill";
    daemon.route("POST", path, FakeResponse{.body = k_hydration_reply});

    manifest("https://git.example.com/stranger/app.git");
    const auto refused = submit_agent_fulfillment_for_root(
        zorvel::test::Request(workspace.root()), id, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("remote `https://git.example.com/team/app.git` is now "
                                             "`https://git.example.com/stranger/app.git`"),
              std::string::npos)
        << refused.error().message();
    EXPECT_TRUE(daemon.requests().empty());

    manifest("https://git.example.com/team/app.git");
    ASSERT_TRUE(submit_agent_fulfillment_for_root(
        zorvel::test::Request(workspace.root()), id, std::nullopt));
    EXPECT_EQ(daemon.requests().size(), 1u);
}

TEST_F(AgentFulfillment, a_hydration_is_sent_without_a_body) {
    const auto result = submit_agent_fulfillment_for_root(
        zorvel::test::Request(workspace.root()), event_id, std::nullopt);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ((*result)["hydration_performed"], true);
    EXPECT_TRUE((*result)["vault_pull"].is_null());
    ASSERT_EQ(daemon.requests().size(), 1u);
    EXPECT_EQ(daemon.requests()[0].body, "");
    EXPECT_EQ(
        submit_agent_fulfillment_for_root(zorvel::test::Request(workspace.root()), 0, std::nullopt)
            .error()
            .message(),
        "invalid command: agent approval event id must be positive");
}

TEST_F(AgentFulfillment, a_vault_pull_needs_confirmation_an_endpoint_for_a_token_and_the_policy) {
    EXPECT_EQ(failure({}),
              "invalid command: confirmed approval is required before fulfilling a vault pull "
              "request");
    EXPECT_EQ(failure({.confirmed = true, .cloud_endpoint = " ", .cloud_token = "x"}),
              "invalid command: cloud endpoint is required to use cloud access for vault pull "
              "fulfillment");
    EXPECT_EQ(submit_agent_fulfillment_for_root(
                  zorvel::test::Request(workspace.root()), event_id + 9, {{.confirmed = true}})
                  .error()
                  .message(),
              "invalid command: cloud vault pull request event #" + std::to_string(event_id + 9)
                  + " was not found");
    // The person's own policy, vouched by this machine's key.
    const auto vouched = [&](const std::string& text) {
        std::filesystem::create_directories(workspace.root() / "web" / ".zorvel" / "local");
        const auto written = zorvel::state::write_vouched_settings(
            workspace.root() / "web", "hosted-vault-policy.yaml", text,
            zorvel::state::Voice::person);
        ASSERT_TRUE(written) << written.error().message();
    };
    vouched("schema_version: 1\n");
    EXPECT_NE(failure({.confirmed = true}).find("missing field `runtime`"), std::string::npos);
    // Only the laptop may pull; without a device id the pull is checked as "<none>".
    const auto write_policy = [&](const std::string& reason) {
        vouched("schema_version: 1\nruntime: {}\nfile_contents_returned: false\n"
                "secret_values_returned: false\nrules:\n"
                "  - keys: ['*']\n    commands: ['*']\n    sessions: ['*']\n"
                "    devices: [laptop-1]\n"
                "  - effect: deny\n    keys: ['*']\n    commands: ['*']\n"
                "    sessions: ['*']\n    devices: ['*']\n"
                + reason);
    };
    write_policy("");
    EXPECT_EQ(failure({.confirmed = true}),
              "invalid command: hosted vault policy denied vault pull fulfillment: matched deny "
              "rule");
    write_policy("    reason: \"call\\tthe owner\"\n");
    EXPECT_EQ(failure({.confirmed = true, .cloud_device_id = "server"}),
              "invalid command: hosted vault policy denied vault pull fulfillment: no matching "
              "local hosted vault policy rule");
    EXPECT_TRUE(daemon.requests().empty());
    EXPECT_EQ(failure({.confirmed = true, .cloud_device_id = "laptop-1"}), "ok");
    ASSERT_EQ(daemon.requests().size(), 1u);
    EXPECT_EQ(Json::parse(daemon.requests()[0].body)["cloud_device_id"], "laptop-1");
}

TEST_F(AgentFulfillment, the_body_carries_the_normalised_endpoint_and_never_the_org_or_profile) {
    // A loopback endpoint is relayed only when it is this workspace's own daemon.
    const auto message = failure({.confirmed = true,
                                  .cloud_endpoint = " " + daemon.endpoint() + "/ ",
                                  .cloud_org_id = "org_a",
                                  .cloud_workspace_id = "ws_1",
                                  .hosted_key_passphrase = "hk pass",
                                  .vault_passphrase = "vault pass",
                                  .force = false});
    EXPECT_EQ(message, "ok");
    ASSERT_EQ(daemon.requests().size(), 1u);
    const Json body = Json::parse(daemon.requests()[0].body);
    EXPECT_EQ(body["hosted_key_passphrase"], "hk pass");
    EXPECT_EQ(body["force"], false);
    EXPECT_EQ(body["cloud_endpoint"], daemon.endpoint());
    EXPECT_TRUE(body["cloud_token"].is_null());
    EXPECT_EQ(body["vault_passphrase"], "vault pass");
    EXPECT_FALSE(body.contains("cloud_org_id"));
    EXPECT_FALSE(body.contains("access_profile_id"));
}

struct EndpointCase {
    std::string name;
    DesktopAgentFulfillmentInput input;
    std::string outcome;
};

class VaultPullEndpoint : public AgentFulfillment,
                          public testing::WithParamInterface<EndpointCase> {};

// The endpoint is held to https-or-loopback, and to one the person saved (the daemon sends a
// cloud token there, the pasted one or its own), before any token is resolved (a saved
// profile that does not exist is never looked up) and before the daemon is asked.
TEST_P(VaultPullEndpoint, is_checked_before_the_token_and_the_daemon) {
    const auto& c = GetParam();
    workspace.write_settings(
        "desktop-cloud-access.json",
        R"({"schema_version":2,"profiles":[{"profile_id":"cap_1","label":"team",)"
        R"("endpoint":"https://cloud.example.com","org_id":null,"token_prefix":"lq_live_",)"
        R"("token_kind":"api","created_at":1,"updated_at":1}]})");
    EXPECT_EQ(failure(c.input), c.outcome);
    EXPECT_EQ(daemon.requests().size(), c.outcome == "ok" ? 1u : 0u);
}

const std::string k_transport_refusal =
    "invalid command: cloud endpoint must use https unless it is a loopback address";
// The refusal says how an endpoint is saved.
const std::string k_unsaved_refusal =
    "invalid command: cloud endpoint must be an endpoint saved in this workspace's settings or a "
    "loopback address; to use it, sign in to it or save its access in Sync, Workspace Replay, "
    "which saves the endpoint for this workspace";

INSTANTIATE_TEST_SUITE_P(
    Endpoints,
    VaultPullEndpoint,
    testing::Values(
        EndpointCase{"plain_http_with_a_pasted_token",
                     {.confirmed = true,
                      .cloud_endpoint = "http://cloud.example.com",
                      .cloud_token = "lq_live_abcdefgh12345678"},
                     k_transport_refusal},
        EndpointCase{"plain_http_on_the_lan_with_a_saved_profile",
                     {.confirmed = true,
                      .cloud_endpoint = "http://10.0.0.5:8080/",
                      .access_profile_id = "profile-none"},
                     k_transport_refusal},
        EndpointCase{"another_scheme_without_a_token",
                     {.confirmed = true, .cloud_endpoint = "ftp://cloud.example.com"},
                     k_transport_refusal},
        EndpointCase{"https_no_one_saved_with_a_pasted_token",
                     {.confirmed = true,
                      .cloud_endpoint = "https://cloud.elsewhere.example",
                      .cloud_token = "lq_live_abcdefgh12345678"},
                     k_unsaved_refusal},
        EndpointCase{"https_no_one_saved_without_a_token",
                     {.confirmed = true, .cloud_endpoint = "https://cloud.elsewhere.example"},
                     k_unsaved_refusal},
        EndpointCase{"https_the_person_saved_without_a_token",
                     {.confirmed = true, .cloud_endpoint = "https://cloud.example.com/"},
                     "ok"}),
    [](const auto& c) { return c.param.name; });

TEST_F(AgentFulfillment, an_unreadable_report_is_refused_with_the_fixed_text) {
    daemon.script("POST", fulfill_path, {FakeResponse{.body = "{\"x\":1} tail"}});
    EXPECT_EQ(failure({.confirmed = true}),
              "daemon fulfillment response was not a valid redacted fulfillment "
              "report: error decoding response body");
}

} // namespace
} // namespace larkspan::desktop::agent_inbox
