#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/catalog.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace larkspan::mcp::test {
namespace {

using zorvel::json::Json;

constexpr const char* k_planted = "planted-value-7f3a9c";

constexpr const char* k_contract = R"(schema_version: 1
project: api
variables:
  - name: LARKSPAN_TEST_PLANTED
    required: true
    secret: true
    source: {kind: unlinked}
  - name: TOKEN
    required: true
    secret: true
    source: {kind: local_encrypted, key: TOKEN}
  - name: OP_KEY
    required: false
    secret: true
    source: {kind: external_vault, provider: 1password, reference: "op://vault/item"}
commands:
  - name: serve
    command: ./serve
    requires: [LARKSPAN_TEST_PLANTED, TOKEN]
generated_from: []
)";

class EnvTools : public ::testing::Test {
protected:
    void SetUp() override {
        // The child inherits this; no answer may ever carry the value.
        ::setenv("LARKSPAN_TEST_PLANTED", k_planted, 1);
        ws_.write("api/.zorvel/env.yaml", k_contract);
        ws_.write("api/.zorvel/vault-local/TOKEN.age", "not decrypted");
        std::filesystem::create_directories(ws_.root() / "web");
    }

    Json call(McpSession& session, const char* tool, Json arguments) {
        const auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value()) << tool;
        const std::string text = result ? result->dump() : "";
        EXPECT_EQ(text.find(k_planted), std::string::npos) << tool;
        return result.value_or(Json::object());
    }

    zorvel::test::TempWorkspace ws_;
};

TEST_F(EnvTools, answer_for_projects_with_and_without_a_contract) {
    McpSession session{ws_.root(), {}};

    const auto contract = call(session, "get_env_contract", {{"project", "api"}});
    EXPECT_EQ(contract["isError"], false);
    EXPECT_EQ(contract["structuredContent"]["exists"], true);
    EXPECT_EQ(contract["structuredContent"]["project"], "api");
    EXPECT_EQ(contract["structuredContent"]["contract"]["variables"].size(), 3U);

    const auto none = call(session, "get_env_contract", {{"project", "web"}});
    EXPECT_EQ(none["isError"], false);
    EXPECT_EQ(none["structuredContent"]["exists"], false);
    EXPECT_EQ(none["structuredContent"]["note"], "Run `zorvel env init` first.");
    // Planning without a contract answers as calmly, in the same words.
    const auto plan = call(session, "plan_env_setup", {{"project", "web"}});
    EXPECT_EQ(plan["isError"], false) << plan.dump();
    EXPECT_EQ(plan["structuredContent"]["exists"], false);
    EXPECT_EQ(plan["structuredContent"]["note"], none["structuredContent"]["note"]);
    EXPECT_EQ(plan["structuredContent"]["planned_actions"], Json::array());

    const auto root = call(session, "get_env_contract", {{"project", "."}});
    EXPECT_EQ(root["structuredContent"]["project"], "");
    const auto mistyped = call(session, "get_env_contract", {{"project", 7}});
    EXPECT_EQ(mistyped["content"][0]["text"], "argument `project` must be a string");

    const auto explained =
        call(session, "explain_env_command", {{"project", "api"}, {"command", "serve"}});
    EXPECT_EQ(explained["isError"], false);
    const auto& report = explained["structuredContent"];
    EXPECT_EQ(report["command"]["ready"], true);
    EXPECT_EQ(report["variables"][0]["status"], "available_process");
    EXPECT_EQ(report["variables"][1]["status"], "available_local_encrypted");

    const auto not_found =
        call(session, "explain_env_command", {{"project", "api"}, {"command", "Serve"}});
    EXPECT_EQ(not_found["isError"], true);
    EXPECT_EQ(not_found["structuredContent"]["suggestions"], Json::array({"serve"}));

    const auto no_contract =
        call(session, "explain_env_command", {{"project", "web"}, {"command", "x"}});
    EXPECT_EQ(no_contract["isError"], true);
    EXPECT_NE(result_text(no_contract).find("run `zorvel env init "), std::string::npos);

    const auto missing_arg = call(session, "explain_env_command", {{"project", "../outside"}});
    EXPECT_EQ(result_text(missing_arg), "missing `command` argument");

    const auto providers = call(session, "get_env_providers", {{"project", "api"}});
    EXPECT_EQ(providers["isError"], false);
    EXPECT_EQ(providers["structuredContent"]["providers"][0]["provider"], "1password");
    EXPECT_EQ(providers["structuredContent"]["providers"][0]["variables"], Json::array({"OP_KEY"}));

    const auto outside = call(session, "get_env_providers", {{"project", "../"}});
    EXPECT_EQ(outside["isError"], true);
    EXPECT_EQ(session.finish(), 0);
}

TEST_F(EnvTools, overview_covers_the_indexed_projects) {
    {
        McpSession session{ws_.root(), {}};
        const auto empty = call(session, "get_env_overview", Json::object());
        EXPECT_EQ(empty["structuredContent"]["project_count"], 0);
        EXPECT_EQ(session.finish(), 0);
        EXPECT_FALSE(std::filesystem::exists(ws_.state_db()));
    }
    const zorvel::test::GitRepo api{zorvel::test::GitRepo::InDirectory{ws_.root() / "api"}};
    const zorvel::test::GitRepo web{zorvel::test::GitRepo::InDirectory{ws_.root() / "web"}};
    {
        auto state = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, ws_.root()).has_value());
    }
    McpSession session{ws_.root(), {"--read-only"}};
    const auto overview = call(session, "get_env_overview", Json::object());
    EXPECT_EQ(overview["isError"], false);
    const auto& report = overview["structuredContent"];
    ASSERT_EQ(report["project_count"], 2);
    EXPECT_EQ(report["projects"][0]["project"], "api");
    EXPECT_EQ(report["projects"][0]["contract_exists"], true);
    EXPECT_EQ(report["projects"][1]["project"], "web");
    EXPECT_EQ(report["projects"][1]["contract_exists"], false);
    EXPECT_EQ(report["projects"][1]["next_actions"], Json::array({"zorvel env init web"}));

    const auto resource = session.request("resources/read", {{"uri", "larkspan://workspace/env"}});
    ASSERT_TRUE(resource.has_value());
    const std::string text = (*resource)["result"]["contents"][0]["text"];
    EXPECT_EQ(text.find(k_planted), std::string::npos);
    EXPECT_EQ(zorvel::json::parse(text).value()["project_count"], 2);
    EXPECT_EQ(session.finish(), 0);
}

// A record file that is not a plain file of its own, or that holds a copied `.env`: the
// tools answer at once, with an error that never quotes the secret it may lead to.
struct HostileRecord {
    std::string name;
    std::string file; // the record file the case plants
    std::string kind; // "env_link", "fifo", "zero_link", "copied_env"
    std::string tool;
    std::string message;
};

constexpr const char* k_dotenv_secret = "ghp_0123456789abcdefghijklmnopqrstuvwxyzAB";

class HostileRecords : public ::testing::TestWithParam<HostileRecord> {};

// The arguments without the ones the tool's schema does not list (they are refused).
zorvel::json::Json only_listed(std::string_view tool, zorvel::json::Json arguments) {
    for (const auto& entry : larkspan::mcp::catalog::tools()) {
        if (entry.at("name").get<std::string>() != tool)
            continue;
        const auto schema = entry.at("inputSchema");
        const auto properties = schema.value("properties", zorvel::json::OrderedJson::object());
        for (auto it = arguments.begin(); it != arguments.end();)
            it = properties.contains(it.key()) ? std::next(it) : arguments.erase(it);
    }
    return arguments;
}

TEST_P(HostileRecords, are_refused_without_leaking_or_waiting) {
    const auto& c = GetParam();
    zorvel::test::TempWorkspace ws;
    ws.write("api/.env", std::string("GITHUB_TOKEN=") + k_dotenv_secret + "\n");
    ws.write(".zorvel/workspace.yaml", "schema_version: 1\nname: w\nroot: /w\nprojects: []\n");
    const auto target = ws.root() / c.file;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::remove(target);
    if (c.kind == "env_link")
        std::filesystem::create_symlink(ws.root() / "api/.env", target);
    else if (c.kind == "zero_link")
        std::filesystem::create_symlink("/dev/zero", target);
    else if (c.kind == "fifo")
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    else
        ws.write(c.file, std::string("GITHUB_TOKEN=") + k_dotenv_secret + "\n");

    McpSession session{ws.root(), {}};
    const auto result = session.call_tool(c.tool, only_listed(c.tool, {{"project", "api"}}));
    ASSERT_TRUE(result.has_value()) << session.stderr_text();
    const std::string text = result->dump();
    EXPECT_EQ(text.find("ghp_"), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(session.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files,
                         HostileRecords,
                         ::testing::Values(HostileRecord{"contract_link",
                                                         "api/.zorvel/env.yaml",
                                                         "env_link",
                                                         "get_env_contract",
                                                         "symbolic link"},
                                           HostileRecord{"contract_fifo",
                                                         "api/.zorvel/env.yaml",
                                                         "fifo",
                                                         "plan_env_setup",
                                                         "not a regular file"},
                                           HostileRecord{"contract_zero",
                                                         "api/.zorvel/env.yaml",
                                                         "zero_link",
                                                         "get_env_contract",
                                                         "symbolic link"},
                                           HostileRecord{"contract_copied_env",
                                                         "api/.zorvel/env.yaml",
                                                         "copied_env",
                                                         "get_env_contract",
                                                         "invalid type: string \\\"[redacted]\\\""},
                                           HostileRecord{"manifest_link",
                                                         ".zorvel/workspace.yaml",
                                                         "env_link",
                                                         "explain_workspace",
                                                         "symbolic link"},
                                           HostileRecord{"manifest_copied_env",
                                                         ".zorvel/workspace.yaml",
                                                         "copied_env",
                                                         "explain_workspace",
                                                         "[redacted]"},
                                           HostileRecord{"policy_fifo",
                                                         ".zorvel/local/agent-tool-policy.yaml",
                                                         "fifo",
                                                         "get_env_contract",
                                                         "agent tool policy"}),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp::test
