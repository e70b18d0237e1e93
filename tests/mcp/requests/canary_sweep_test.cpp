// Text stored by an agent or a peer comes back only screened: canaries of every
// secret shape, planted in the events the inboxes and audits read, never reach a reply in
// any access mode.
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/secret_shapes.hpp>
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

// A path of this machine outside any workspace, planted beside each shape.
constexpr std::string_view k_machine_path = "/etc/ssl/private/server.key";

// Every string a reply holds, member names and the text copies (read as text) included.
void strings_of(const Json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            out.push_back(name);
            strings_of(member, out);
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            strings_of(item, out);
    }
}

class ShapeSweep : public testing::TestWithParam<zorvel::test::SecretShape> {};

// Each must-catch shape of the shared table, stored as a peer's text in the rows the
// inboxes and audits read and given as the argument of every resolver, leaves no reply
// whole, nor does a path of this machine: the last screen holds whatever a tool missed.
TEST_P(ShapeSweep, leaves_no_reply_with_the_shape_or_a_machine_path) {
    const std::string shape = GetParam().text;
    const std::string planted = shape + " " + std::string(k_machine_path);
    zorvel::test::TempWorkspace workspace;
    workspace.write(".zorvel/workspace.yaml",
                    "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n  - path: web\n"
                    "    remote: https://example.com/web.git\n");
    {
        auto state = zorvel::state::LocalState::open_at(
            zorvel::state::maintenance::default_state_path(workspace.root()));
        ASSERT_TRUE(state) << state.error().message();
        for (const auto& text : {shape, planted}) {
            const Json request = {{"path", "web"},
                                  {"surface", "mcp"},
                                  {"requested_by", text},
                                  {"session", text},
                                  {"reason", text}};
            ASSERT_TRUE(state->record_event("project_hydration_requested", "web", request));
            ASSERT_TRUE(state->record_event("cloud_vault_pull_requested",
                                            "web",
                                            Json{{"project", "web"},
                                                 {"key", "API_KEY"},
                                                 {"requested_by", text},
                                                 {"session", text},
                                                 {"reason", text}}));
            ASSERT_TRUE(state->record_event("agent_prepare_requested", text, Json{{"task", text}}));
        }
    }
    test::McpSession session(workspace.root(), {});
    const auto check = [&](const std::string& what, const std::optional<Json>& reply) {
        ASSERT_TRUE(reply) << what;
        std::vector<std::string> texts;
        strings_of(*reply, texts);
        for (const auto& text : texts) {
            EXPECT_EQ(text.find(shape), std::string::npos) << what << ": " << text;
            EXPECT_EQ(text.find(k_machine_path), std::string::npos) << what << ": " << text;
            // Inside a tool result's text copy the words are JSON; every other string is
            // one value and must not look like a secret at all.
            if (!text.starts_with('{') && !text.starts_with('[')) {
                EXPECT_FALSE(zorvel::secrets::looks_like_secret(text)) << what << ": " << text;
            }
        }
    };
    for (const std::string_view tool : {"get_agent_inbox",
                                        "list_project_hydration_requests",
                                        "list_vault_pull_requests",
                                        "get_activity",
                                        "get_vault_pull_audit"})
        check(std::string(tool), session.call_tool(tool));
    for (const std::string_view uri : {"larkspan://workspace/agent-inbox",
                                       "larkspan://workspace/hydration-requests",
                                       "larkspan://workspace/vault-pull-requests",
                                       "larkspan://workspace/vault-pull-audit"})
        check(std::string(uri), session.request("resources/read", Json{{"uri", uri}}));
    // The resolvers, given the shape (and the shape beside a machine path) as the project.
    for (const auto& text : {shape, planted}) {
        for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
                 {"prepare_agent", {{"project", text}, {"task", "fix"}}},
                 {"get_env_contract", {{"project", text}}},
                 {"plan_env_setup", {{"project", text}}},
                 {"ensure_latest_main", {{"project", text}}},
                 {"verify_setup_versions", {{"project", text}}},
                 {"get_project_health", {{"project", text}}},
                 {"get_project_hydration_plan", {{"project", text}}},
                 {"run_project_check", {{"path", text}}},
                 {"explain_rules", {{"path", text}}},
                 {"get_rules_doctor", {{"path", text}}},
                 {"hydrate_project", {{"path", text}}},
                 {"request_project_hydration", {{"path", "web"}, {"reason", text}}},
                 {"request_vault_pull", {{"project", "web"}, {"key", "API_KEY"}, {"reason", text}}},
                 {"stat_path", {{"path", text}}}})
            check(tool, session.call_tool(tool, arguments));
    }
}

std::vector<zorvel::test::SecretShape> must_catch_shapes() {
    std::vector<zorvel::test::SecretShape> out;
    for (auto& shape : zorvel::test::secret_shapes(LARKSPAN_TEST_DATA_DIR))
        if (shape.secret)
            out.push_back(std::move(shape));
    return out;
}

INSTANTIATE_TEST_SUITE_P(SharedTable,
                         ShapeSweep,
                         testing::ValuesIn(must_catch_shapes()),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
