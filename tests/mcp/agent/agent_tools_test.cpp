#include "mcp_session.hpp"

#include <zorvel/readiness/worktree_records.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

class AgentTools : public testing::Test {
protected:
    std::int64_t record_session(const fs::path& target, bool ready) {
        auto state = zorvel::state::LocalState::open(ws_.root());
        EXPECT_TRUE(state.has_value());
        zorvel::readiness::StateWorktreeReadiness readiness;
        readiness.ready = ready;
        readiness.fetch_status = "not_requested";
        readiness.next_actions = {"zorvel env check app --json"};
        const auto id =
            zorvel::readiness::record_worktree_session_with_readiness(*state, {.repo = (ws_.root() / "app").string(),
                                                           .task = "fix-login",
                                                           .base = "main",
                                                           .target = target.string(),
                                                           .fresh = true},
                                                          readiness);
        EXPECT_TRUE(id.has_value());
        return id.value_or(-1);
    }

    std::size_t event_count(const std::string& kind) {
        auto state = zorvel::state::LocalState::open(ws_.root());
        const auto events = state->recent_events(100);
        std::size_t n = 0;
        for (const auto& e : *events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    Json call(const std::string& tool, Json arguments, std::vector<std::string> flags = {}) {
        test::McpSession session(ws_.root(), std::move(flags));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        return result.value_or(Json::object());
    }

    static std::string error_text(const Json& result) {
        EXPECT_EQ(result.value("isError", false), true) << result.dump();
        return result["content"][0].value("text", "");
    }

    zorvel::test::TempWorkspace ws_;
};

TEST_F(AgentTools, without_a_database_nothing_is_found_or_created) {
    EXPECT_EQ(error_text(call("get_worktree_session", Json::object())),
              "worktree session was not found");
    EXPECT_EQ(error_text(call("handoff_agent", {{"id", 1}})), "worktree session was not found");
    EXPECT_FALSE(fs::exists(ws_.state_db()));
}

TEST_F(AgentTools, sessions_are_found_by_id_or_by_target) {
    const fs::path target = ws_.root() / ".zorvel" / "worktrees" / "app-fix";
    const auto id = record_session(target, true);

    const Json by_id = call("get_worktree_session", {{"id", id}, {"target", "nowhere"}});
    ASSERT_TRUE(by_id.contains("structuredContent")) << by_id.dump();
    EXPECT_EQ(by_id["structuredContent"]["session"]["id"], id) << by_id.dump();
    EXPECT_EQ(by_id["structuredContent"]["secret_values_returned"], false);

    const Json by_relative =
        call("get_worktree_session", {{"target", ".zorvel/worktrees/app-fix"}});
    EXPECT_EQ(by_relative["structuredContent"]["session"]["target"], target.string())
        << by_relative.dump();

    EXPECT_EQ(error_text(call("get_worktree_session", {{"id", id + 1}})),
              "worktree session was not found");
    EXPECT_EQ(error_text(call("get_worktree_session", Json::object())),
              "missing `id` or `target` argument");
}

TEST_F(AgentTools, handoff_reports_and_records_only_in_full_access) {
    const fs::path target = ws_.root() / ".zorvel" / "worktrees" / "app-fix";
    fs::create_directories(target);
    const auto id = record_session(target, true);

    const Json read_only = call("handoff_agent", {{"id", id}}, {"--read-only"});
    EXPECT_EQ(read_only["structuredContent"]["ready"], true) << read_only.dump();
    EXPECT_EQ(event_count("agent_handoff_requested"), 0U);

    const Json full = call("handoff_agent", {{"target", target.string()}});
    const Json& report = full["structuredContent"];
    EXPECT_EQ(report["ready"], true);
    EXPECT_EQ(report["target_exists"], true);
    EXPECT_EQ(report["next_actions"], Json::array({"cd " + target.string()}));
    EXPECT_EQ(report["commands"]["inspect_session"],
              "zorvel worktree inspect --id " + std::to_string(id) + " --root "
                  + ws_.root().string());
    EXPECT_EQ(report["session"]["readiness"]["ready"], true);
    EXPECT_EQ(report["file_contents_returned"], false);
    EXPECT_EQ(event_count("agent_handoff_requested"), 1U);

    fs::remove_all(target);
    const Json gone = call("handoff_agent", {{"id", id}});
    EXPECT_EQ(gone["structuredContent"]["ready"], false);
    EXPECT_EQ(gone["structuredContent"]["next_actions"][0],
              "worktree target is not present on this machine");
}

// Two indexed projects with real git repositories: `app` declares a required secret that
// its vault lacks, `web` has no env contract. PATH holds only git and fake node tools.
class PrepareAgent : public AgentTools {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        const auto git = zorvel::process::find_executable("git", path ? path : "");
        ASSERT_TRUE(git.has_value());
        fs::create_symlink(*git, bin_.path() / "git");
        for (const char* tool : {"node", "npm"})
            ::chmod(bin_.write(tool, "#!/bin/sh\nexit 0\n").c_str(), 0755);
        app_.write("package.json", "{\"name\":\"app\"}\n");
        app_.write("package-lock.json", "{}\n");
        app_.write(".node-version", "20\n");
        app_.write(".zorvel/env.yaml",
                   "schema_version: 1\nvariables:\n  - name: PREPARE_TOKEN\n"
                   "    required: true\n    secret: true\n"
                   "    source: {kind: unlinked}\ncommands: []\n"
                   "generated_from: []\n");
        app_.commit_all();
        web_.write("README.md", "web\n");
        web_.commit_all();
    }

    void index() {
        auto state = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, ws_.root()).has_value());
    }

    Json prepare(Json arguments, std::vector<std::string> flags = {}) {
        const char* old = std::getenv("PATH");
        const std::string saved = old ? old : "";
        ::setenv("PATH", bin_.path().c_str(), 1);
        Json result = call("prepare_agent", std::move(arguments), std::move(flags));
        ::setenv("PATH", saved.c_str(), 1);
        return result;
    }

    zorvel::test::TempDir bin_;
    zorvel::test::GitRepo app_{zorvel::test::GitRepo::InDirectory{ws_.root() / "app"}};
    zorvel::test::GitRepo web_{zorvel::test::GitRepo::InDirectory{ws_.root() / "web"}};
};

TEST_F(PrepareAgent, reports_an_unmet_env_contract_and_records_in_full_access) {
    index();
    const Json result = prepare({{"project", "./app"}, {"task", "Fix Login"}});
    ASSERT_TRUE(result.contains("structuredContent")) << result.dump();
    const Json& r = result["structuredContent"];
    const std::string root = fs::canonical(ws_.root()).string();
    EXPECT_EQ(r["project"], "app");
    EXPECT_EQ(r["ready"], false);
    EXPECT_EQ(r["checks"]["env_ready"], false) << r["env"].dump(2);
    EXPECT_EQ(r["checks"]["rules_ready"], true);
    EXPECT_EQ(r["checks"]["git_ready"], true) << r["git"].dump(2);
    EXPECT_FALSE(r["checks"].contains("setup_versions_ready"));
    EXPECT_FALSE(r.contains("setup_version_verification"));
    EXPECT_EQ(r["env"]["exists"], true);
    EXPECT_EQ(r["worktree"]["executed"], false);
    EXPECT_EQ(r["worktree"]["plan"]["task"], r["task"]);
    const Json& next = r["next_actions"];
    ASSERT_GE(next.size(), 3U) << next.dump(2);
    EXPECT_EQ(next[0], "zorvel env check app --json") << next.dump(2);
    const std::string task = r["task"];
    EXPECT_EQ(next[next.size() - 2], "zorvel agent prepare app " + task + " --fetch");
    EXPECT_EQ(next.back(), "zorvel worktree new app " + task + " --root " + root + " --fresh");
    EXPECT_EQ(r["secret_values_returned"], false);
    EXPECT_EQ(r["file_contents_returned"], false);
    EXPECT_EQ(event_count("agent_prepare_requested"), 1U);

    const Json web = prepare({{"project", "web"}, {"task", "docs"}}, {"--read-only"});
    const Json& w = web["structuredContent"];
    EXPECT_EQ(w["env"]["exists"], false) << web.dump();
    EXPECT_EQ(w["env"]["note"], "Run `zorvel env init` first.");
    EXPECT_TRUE(w["env"]["report"].is_null());
    EXPECT_EQ(w["env_repair_actions"].size(), 1U);
    EXPECT_EQ(event_count("agent_prepare_requested"), 1U);
}

TEST_F(PrepareAgent, creates_no_database_and_refuses_bad_arguments) {
    const Json ok = prepare({{"project", "web"}, {"task", "docs"}});
    EXPECT_EQ(ok["structuredContent"]["project"], "web") << ok.dump();
    EXPECT_FALSE(fs::exists(ws_.state_db()));

    EXPECT_EQ(error_text(prepare({{"task", "docs"}})), "missing `project` argument");
    EXPECT_EQ(error_text(prepare({{"project", "web"}})), "missing `task` argument");
    EXPECT_TRUE(error_text(prepare({{"project", "../"}, {"task", "x"}})).contains("outside"));
}

} // namespace
} // namespace larkspan::mcp
