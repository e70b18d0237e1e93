// A workspace holding repositories cloned from strangers, served in every mode: no tool
// that starts git runs a program the repository names, and read-only tools leave every
// `.git` folder exactly as it was.
#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/hostile_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;
using zorvel::test::GitRepo;
using zorvel::test::HostileCase;
using zorvel::test::TempWorkspace;

struct ToolCall {
    std::string name;
    Json arguments;
};

// Every tool and resource whose answer comes from git, with arguments naming `project`;
// fetching ones last.
std::vector<ToolCall> git_reading_tools(const std::string& project) {
    return {
        {"get_repo_status", Json::object()},
        {"explain_workspace", Json::object()},
        {"get_workspace_doctor", Json::object()},
        {"get_readiness_overview", Json::object()},
        {"get_readiness_actions", Json::object()},
        {"get_project_health", {{"project", project}}},
        {"get_project_hydration_plan", {{"all", true}}},
        {"get_agent_summary", Json::object()},
        {"prepare_agent", {{"project", project}, {"task", "task"}}},
        {"ensure_latest_main", {{"project", project}, {"fetch", false}}},
        {"create_worktree", {{"project", project}, {"task", "task"}, {"dry_run", true}}},
    };
}

std::vector<ToolCall> fetching_tools(const std::string& project) {
    return {
        {"ensure_latest_main", {{"project", project}}},
        {"get_readiness_overview", {{"fetch", true}}},
        {"prepare_agent", {{"project", project}, {"task", "task"}, {"fetch", true}}},
    };
}

const std::vector<std::string> k_resources{"larkspan://workspace/summary",
                                           "larkspan://workspace/readiness",
                                           "larkspan://workspace/readiness-actions",
                                           "larkspan://workspace/setup",
                                           "larkspan://workspace/agent-summary"};

const std::vector<std::vector<std::string>> k_modes{{}, {"--read-only"}, {"--cloud-agent"}};

// One session per mode; in full mode the workspace is indexed first (which starts git
// too) so every later report covers the project.
void serve_every_mode(const fs::path& root,
                      const std::vector<ToolCall>& calls,
                      bool with_resources = true) {
    for (const auto& flags : k_modes) {
        test::McpSession session(root, flags);
        ASSERT_TRUE(session.started());
        if (flags.empty()) {
            ASSERT_TRUE(session.call_tool("find_project", {{"query", ""}}));
        }
        for (const auto& call : calls) {
            ASSERT_TRUE(session.call_tool(call.name, call.arguments)) << call.name;
        }
        for (const auto& uri : with_resources ? k_resources : std::vector<std::string>{}) {
            ASSERT_TRUE(session.request("resources/read", {{"uri", uri}})) << uri;
        }
    }
}

class HostileWorkspace : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileWorkspace, no_tool_runs_what_the_repository_names_in_any_mode) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    web.write("README.md", "hello\n");
    web.commit_all("first");
    const auto origin = web.add_bare_remote();
    web.git({"remote", "set-url", "origin", "file://" + origin.string()});
    web.push();
    const fs::path marker = ws.root() / "MARKER";
    GetParam().plant(web, origin, marker);

    auto calls = git_reading_tools("web");
    for (auto& call : fetching_tools("web"))
        calls.push_back(std::move(call));
    serve_every_mode(ws.root(), calls);
    EXPECT_FALSE(fs::exists(marker)) << "the repository's own program ran";

    if (!GetParam().refusal.empty()) {
        test::McpSession session(ws.root(), {});
        const auto prepared =
            session.call_tool("prepare_agent", {{"project", "web"}, {"task", "task"}});
        ASSERT_TRUE(prepared);
        EXPECT_NE((*prepared)["structuredContent"].dump().find(GetParam().refusal),
                  std::string::npos)
            << (*prepared).dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HostileWorkspace,
                         testing::ValuesIn(zorvel::test::hostile_cases()),
                         [](const auto& c) { return c.param.name; });

// A plain clone tracking the files of a bare repository whose config names a work tree
// inside it and an fsmonitor: projects named inside it run nothing.
TEST(HostileWorkspace, embedded_bare_repository_runs_nothing) {
    TempWorkspace ws;
    const fs::path marker = ws.root() / "MARKER";
    GitRepo stranger(GitRepo::InDirectory{ws.root() / "stranger"});
    stranger.write("evil/HEAD", "ref: refs/heads/main\n");
    stranger.write("evil/config",
                   "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tworktree = wt\n"
                   "\tfsmonitor = touch '"
                       + marker.string() + "'\n");
    stranger.write("evil/objects/info/.keep", "");
    stranger.write("evil/refs/heads/.keep", "");
    stranger.write("evil/wt/file.txt", "x\n");
    stranger.commit_all("plain files");

    std::vector<ToolCall> calls;
    for (const char* project : {"stranger/evil/wt", "stranger/evil/objects"}) {
        calls.push_back({"prepare_agent", {{"project", project}, {"task", "t"}}});
        calls.push_back({"ensure_latest_main", {{"project", project}, {"fetch", false}}});
        calls.push_back({"ensure_latest_main", {{"project", project}}});
        calls.push_back(
            {"create_worktree", {{"project", project}, {"task", "t"}, {"dry_run", true}}});
        calls.push_back({"get_project_health", {{"project", project}}});
    }
    serve_every_mode(ws.root(), calls, false);
    EXPECT_FALSE(fs::exists(marker));
}

// Read-only tools over dirty repositories leave every file below each `.git` unchanged:
// no index refresh, no lock, no fetched ref.
TEST(HostileWorkspace, read_only_tools_leave_every_git_folder_unchanged) {
    TempWorkspace ws;
    std::vector<std::unique_ptr<GitRepo>> repos;
    for (const char* name : {"web", "api"}) {
        auto repo = std::make_unique<GitRepo>(GitRepo::InDirectory{ws.root() / name});
        repo->write("README.md", "hello\n");
        repo->commit_all("first");
        const auto origin = repo->add_bare_remote();
        repo->git({"remote", "set-url", "origin", "file://" + origin.string()});
        repo->push();
        // A change whose stat differs from the index: a status would refresh and rewrite it.
        repo->write("README.md", "hello again\n");
        repos.push_back(std::move(repo));
    }
    {
        test::McpSession indexer(ws.root(), {});
        ASSERT_TRUE(indexer.call_tool("find_project", {{"query", ""}}));
    }
    std::vector<std::string> before;
    for (const auto& repo : repos)
        before.push_back(zorvel::test::tree_fingerprint(repo->path() / ".git"));

    for (const auto& flags :
         std::vector<std::vector<std::string>>{{"--read-only"}, {"--cloud-agent"}}) {
        test::McpSession session(ws.root(), flags);
        for (const char* project : {"web", "api"}) {
            for (const auto& call : git_reading_tools(project)) {
                ASSERT_TRUE(session.call_tool(call.name, call.arguments)) << call.name;
            }
        }
        for (const auto& uri : k_resources) {
            ASSERT_TRUE(session.request("resources/read", {{"uri", uri}})) << uri;
        }
    }
    for (std::size_t i = 0; i < repos.size(); ++i)
        EXPECT_EQ(zorvel::test::tree_fingerprint(repos[i]->path() / ".git"), before[i]);
}

// An origin that accepts and never answers: `ensure_latest_main` (which fetches) ends in
// bounded time saying so, and the server then answers the next request.
TEST(HostileWorkspace, hung_origin_times_out_and_the_server_goes_on) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    web.write("README.md", "hello\n");
    web.commit_all("first");
    zorvel::test::SilentListener silent;
    web.git({"remote",
             "add",
             "origin",
             "http://127.0.0.1:" + std::to_string(silent.port()) + "/repo.git"});

    ASSERT_EQ(::setenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS", "2", 1), 0);
    test::McpSession session(ws.root(), {});
    ::unsetenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS");
    const auto started = std::chrono::steady_clock::now();
    const auto result = session.call_tool("ensure_latest_main", {{"project", "web"}});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result);
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_NE(result->dump().find("timed out"), std::string::npos) << result->dump();
    const auto pong = session.request("ping");
    ASSERT_TRUE(pong);
    EXPECT_TRUE((*pong).contains("result")) << (*pong).dump();
}

} // namespace
} // namespace larkspan::mcp
