// Repositories on disk the project index lacks (an empty index, or clones made since it
// was built) are said in the answer, with the tool that indexes them; a complete index or
// a repository-free workspace gets no such note.
#include "mcp_session.hpp"

#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/sandbox_off.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

struct Source {
    std::string name;
    std::string method; // "tools/call" or "resources/read"
    std::string target; // tool name or resource uri
};

std::ostream& operator<<(std::ostream& out, const Source& c) {
    return out << c.name;
}

// The report a tool or resource answers, parsed.
Json report_of(const McpServer& server, const Source& source) {
    const Json params = source.method == "tools/call"
                            ? Json{{"name", source.target}, {"arguments", Json::object()}}
                            : Json{{"uri", source.target}};
    const Json request{
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", source.method}, {"params", params}};
    const auto reply = server.handle_line(request.dump());
    EXPECT_TRUE(reply);
    if (!reply)
        return Json();
    const Json& result = (*reply)["result"];
    if (source.method == "tools/call") {
        EXPECT_EQ(result.value("isError", true), false) << result.dump();
        return result.value("structuredContent", Json());
    }
    const auto parsed = zorvel::json::parse(result["contents"][0]["text"].get<std::string>());
    return parsed ? *parsed : Json();
}

class EmptyIndex : public testing::TestWithParam<Source> {};

TEST_P(EmptyIndex, names_find_project_while_repositories_wait_unindexed) {
    zorvel::test::TempWorkspace workspace;
    const zorvel::test::GitRepo app{zorvel::test::GitRepo::InDirectory{workspace.root() / "app"}};
    const zorvel::test::GitRepo web{zorvel::test::GitRepo::InDirectory{workspace.root() / "web"}};
    for (const auto mode : {McpAccessMode::read_only, McpAccessMode::full}) {
        const McpServer server(workspace.root(), mode);
        const Json report = report_of(server, GetParam());
        EXPECT_EQ(report["unindexed_repository_count"], 2) << report.dump();
        EXPECT_NE(report.value("index_note", "").find("`find_project`"), std::string::npos);
    }
    // Once indexed, the note is gone.
    const McpServer server(workspace.root(), McpAccessMode::full);
    ASSERT_TRUE(server.call_tool(Json{{"name", "find_project"}, {"arguments", Json::object()}}));
    const Json indexed = report_of(server, GetParam());
    EXPECT_FALSE(indexed.contains("unindexed_repository_count")) << indexed.dump();
    EXPECT_FALSE(indexed.contains("index_note"));
}

// Index two, clone two more (one nested in a group folder): the note counts what is missing.
TEST_P(EmptyIndex, counts_the_repositories_cloned_since_indexing) {
    zorvel::test::TempWorkspace workspace;
    const zorvel::test::GitRepo app{zorvel::test::GitRepo::InDirectory{workspace.root() / "app"}};
    const zorvel::test::GitRepo web{zorvel::test::GitRepo::InDirectory{workspace.root() / "web"}};
    const McpServer server(workspace.root(), McpAccessMode::full);
    ASSERT_TRUE(server.call_tool(Json{{"name", "find_project"}, {"arguments", Json::object()}}));
    const zorvel::test::GitRepo api{zorvel::test::GitRepo::InDirectory{workspace.root() / "api"}};
    const zorvel::test::GitRepo tool{
        zorvel::test::GitRepo::InDirectory{workspace.root() / "group" / "tool"}};
    const Json report = report_of(server, GetParam());
    EXPECT_EQ(report["unindexed_repository_count"], 2) << report.dump();
    EXPECT_NE(report.value("index_note", "").find("lacks 2 repositories"), std::string::npos)
        << report.dump();
}

// The note counts what the indexer would index: a worktree of a project the workspace holds
// is no project of its own, while one of a repository kept elsewhere is.
TEST(IndexNote, counts_worktrees_as_the_indexer_does) {
    const Source overview{"readiness_overview", "tools/call", "get_readiness_overview"};
    zorvel::test::TempWorkspace workspace;
    zorvel::test::TempDir elsewhere;
    const zorvel::test::GitRepo app{zorvel::test::GitRepo::InDirectory{workspace.root() / "app"}};
    app.write("a.txt", "a\n");
    app.commit_all();
    app.git({"worktree", "add", "-q", "-b", "task", (workspace.root() / "app-task").string()});
    const zorvel::test::GitRepo lib{zorvel::test::GitRepo::InDirectory{elsewhere.path() / "lib"}};
    lib.write("b.txt", "b\n");
    lib.commit_all();
    lib.git({"worktree", "add", "-q", "-b", "task", (workspace.root() / "lib-task").string()});
    const McpServer server(workspace.root(), McpAccessMode::full);
    EXPECT_EQ(report_of(server, overview)["unindexed_repository_count"], 2);
    ASSERT_TRUE(server.call_tool(Json{{"name", "find_project"}, {"arguments", Json::object()}}));
    EXPECT_FALSE(report_of(server, overview).contains("unindexed_repository_count"));
}

// The note counts what `find_project` would index, by the indexer's own walk: a workspace
// folder named as one the walk never enters holds nothing to index, so the note stays away
// rather than sending the agent round the same loop; other names are walked as usual.
struct RootName {
    std::string name;
    std::string folder;
    int repositories = 0; // what the index holds after `find_project`
};

std::ostream& operator<<(std::ostream& out, const RootName& c) {
    return out << c.name;
}

class IndexNoteRoot : public testing::TestWithParam<RootName> {};

TEST_P(IndexNoteRoot, agrees_with_what_find_project_indexes) {
    const Source overview{"readiness_overview", "tools/call", "get_readiness_overview"};
    zorvel::test::TempDir parent;
    const auto root = parent.path() / GetParam().folder;
    const zorvel::test::GitRepo app{zorvel::test::GitRepo::InDirectory{root / "app"}};
    // Never indexed wherever the root is: a repository inside a skipped folder.
    const zorvel::test::GitRepo vendored{
        zorvel::test::GitRepo::InDirectory{root / "web" / "node_modules" / "dep"}};
    const McpServer server(root, McpAccessMode::full);
    const Json before = report_of(server, overview);
    const auto found =
        server.call_tool(Json{{"name", "find_project"}, {"arguments", Json::object()}});
    ASSERT_TRUE(found);
    const Json items = (*found)["structuredContent"].value("items", Json::array());
    EXPECT_EQ(static_cast<int>(items.size()), GetParam().repositories) << found->dump();
    if (GetParam().repositories == 0)
        EXPECT_FALSE(before.contains("index_note")) << before.dump();
    else
        EXPECT_EQ(before["unindexed_repository_count"], GetParam().repositories) << before.dump();
    EXPECT_FALSE(report_of(server, overview).contains("index_note"));
}

INSTANTIATE_TEST_SUITE_P(Folders,
                         IndexNoteRoot,
                         testing::Values(RootName{"target", "target", 0},
                                         RootName{"node_modules", "node_modules", 0},
                                         RootName{"targets", "targets", 1}),
                         [](const auto& c) { return c.param.name; });

TEST_P(EmptyIndex, says_nothing_in_a_workspace_without_repositories) {
    zorvel::test::TempWorkspace workspace;
    workspace.write("notes/readme.md", "x");
    const McpServer server(workspace.root(), McpAccessMode::read_only);
    const Json report = report_of(server, GetParam());
    EXPECT_FALSE(report.contains("index_note")) << report.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    EmptyIndex,
    testing::Values(
        Source{"readiness_overview", "tools/call", "get_readiness_overview"},
        Source{"project_health", "tools/call", "get_project_health"},
        Source{"readiness_actions", "tools/call", "get_readiness_actions"},
        Source{"setup_overview", "tools/call", "get_setup_overview"},
        Source{"env_overview", "tools/call", "get_env_overview"},
        Source{"readiness_resource", "resources/read", "larkspan://workspace/readiness"},
        Source{"actions_resource", "resources/read", "larkspan://workspace/readiness-actions"},
        Source{"setup_resource", "resources/read", "larkspan://workspace/setup"},
        Source{"env_resource", "resources/read", "larkspan://workspace/env"}),
    [](const auto& c) { return c.param.name; });

// Where the sandbox cannot start, every reply whose answer came from a child run without it
// says so in `sandbox_note`, the doctor's own line; with the sandbox on or forced off, and in
// a reply no child served, there is no such member.
class SandboxNote : public testing::TestWithParam<zorvel::test::SandboxMode::Mode> {};

TEST_P(SandboxNote, is_in_the_replies_a_child_ran_outside_an_unavailable_sandbox_for) {
    const zorvel::test::SandboxMode mode(GetParam());
    const auto status = zorvel::process::sandbox_status();
    // As found, it is noted on a machine where bubblewrap cannot start.
    const bool noted = status.state == zorvel::process::SandboxState::unavailable;
    zorvel::test::TempWorkspace workspace;
    const zorvel::test::GitRepo app{zorvel::test::GitRepo::InDirectory{workspace.root() / "app"}};
    app.write("a.txt", "a\n");
    app.commit_all();
    const McpServer server(workspace.root(), McpAccessMode::full);
    const auto reply_to = [&server](const std::string& method, const Json& params) {
        const auto reply = server.handle_line(
            Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump());
        return reply ? (*reply)["result"] : Json();
    };
    const auto tool = [&](const std::string& name) {
        return reply_to("tools/call", Json{{"name", name}, {"arguments", Json::object()}});
    };
    // The device doctor's line, as its reply says it.
    Json doctor_line;
    for (const auto& issue : tool("get_device_doctor")["structuredContent"].value("issues", Json()))
        if (issue.value("code", "") == "sandbox_unavailable")
            doctor_line = issue["message"];
    EXPECT_EQ(doctor_line.is_string(), noted) << zorvel::process::sandbox_line(status);
    // git runs for each: the index's walk, the readiness of the indexed project.
    for (const char* name : {"find_project", "get_readiness_overview"}) {
        const Json result = tool(name);
        const Json& report = result["structuredContent"];
        ASSERT_TRUE(report.is_object()) << result.dump();
        EXPECT_EQ(report.contains("sandbox_note"), noted) << name << ": " << result.dump();
        if (noted) {
            EXPECT_EQ(report["sandbox_note"], doctor_line);
            EXPECT_EQ(result["content"][0]["text"], zorvel::json::dump_compact(report));
        }
    }
    const Json read = reply_to("resources/read", Json{{"uri", "larkspan://workspace/readiness"}});
    const auto resource = zorvel::json::parse(read["contents"][0].value("text", ""));
    ASSERT_TRUE(resource && resource->is_object()) << read.dump();
    EXPECT_EQ(resource->contains("sandbox_note"), noted) << read.dump();
    if (noted) {
        EXPECT_EQ((*resource)["sandbox_note"], doctor_line);
    }
    // No child answers the tool policy.
    const Json policy = tool("get_tool_policy");
    EXPECT_EQ(policy["isError"], false) << policy.dump();
    EXPECT_FALSE(policy["structuredContent"].contains("sandbox_note")) << policy.dump();
    EXPECT_EQ(policy.dump().find("sandbox: "), std::string::npos) << policy.dump();
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         SandboxNote,
                         testing::Values(zorvel::test::SandboxMode::Mode::unavailable,
                                         zorvel::test::SandboxMode::Mode::off,
                                         zorvel::test::SandboxMode::Mode::as_found),
                         [](const auto& c) {
                             return std::string(zorvel::test::SandboxMode::name(c.param));
                         });

} // namespace
} // namespace larkspan::mcp
