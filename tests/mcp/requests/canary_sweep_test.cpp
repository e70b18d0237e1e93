// Text stored by an agent or a peer comes back only screened: canaries of every
// secret shape, planted in the events the inboxes and audits read, never reach a reply in
// any access mode.
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// Each holds "CANARY", which must appear in no reply.
const std::vector<std::string> k_canaries = {
    "password: CANARYpw",
    "deploy --token CANARYtk",
    "{\"api_key\": \"CANARYak\"}",
    "gho_CANARYgithub",
    "xoxp-CANARY-slack",
    "ASIACANARY1234567890AB",
    "sk-proj-CANARYopenai",
    "glpat-CANARYgitlab",
    "https://u:CANARYpw@host/x",
};

void plant(const std::filesystem::path& root) {
    auto state = zorvel::state::LocalState::open_at(
        zorvel::state::maintenance::default_state_path(root));
    ASSERT_TRUE(state) << state.error().message();
    for (const auto& canary : k_canaries) {
        ASSERT_TRUE(state->record_event("project_hydration_requested",
                                        "web",
                                        Json{{"path", "web"},
                                             {"surface", "mcp"},
                                             {"requested_by", canary},
                                             {"session", canary},
                                             {"reason", canary}}));
        ASSERT_TRUE(state->record_event("cloud_vault_pull_requested",
                                        "web",
                                        Json{{"project", "web"},
                                             {"key", "API_KEY"},
                                             {"requested_by", canary},
                                             {"session", canary},
                                             {"reason", canary}}));
        ASSERT_TRUE(state->record_event(
            "env_run_injected",
            "web",
            Json{{"project", "web"},
                 {"env_command", canary},
                 {"injected", Json::array({{{"name", "API_KEY"}, {"source_kind", canary}}})}}));
    }
}

class CanarySweep : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CanarySweep, finds_no_planted_secret_in_any_reply) {
    zorvel::test::TempWorkspace workspace;
    workspace.write(".zorvel/workspace.yaml",
                    "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n  - path: web\n");
    plant(workspace.root());
    test::McpSession session(workspace.root(), GetParam());
    for (const std::string_view tool : {"get_agent_inbox",
                                        "list_project_hydration_requests",
                                        "list_vault_pull_requests",
                                        "get_activity",
                                        "get_env_audit",
                                        "get_vault_pull_audit"}) {
        const auto result = session.call_tool(tool);
        ASSERT_TRUE(result) << tool;
        EXPECT_EQ(result->dump().find("CANARY"), std::string::npos) << tool << ": " << result->dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         CanarySweep,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--read-only"},
                                         std::vector<std::string>{"--cloud-agent"}),
                         [](const auto& c) {
                             return c.param.empty() ? std::string("full")
                                                       : c.param[0].substr(2) == "read-only"
                                                             ? std::string("read_only")
                                                             : std::string("cloud_agent");
                         });

} // namespace
} // namespace larkspan::mcp
