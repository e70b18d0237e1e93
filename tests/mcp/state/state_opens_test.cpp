// The state database is opened once per tool call: counted as the kernel sees the opens of a
// real server process answering a real call.
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

constexpr const char* k_strace = "/usr/bin/strace";

// Why the kernel's count cannot be had here; nothing when strace traces a child.
std::optional<std::string> no_tracing() {
    if (!fs::exists(k_strace))
        return std::string("strace is not installed (scripts/packages/base.list names it)");
    const auto ran = zorvel::process::run(
        {.argv = {k_strace, "-f", "-e", "trace=openat", "-o", "/dev/null", "/bin/true"}});
    if (!ran)
        return "strace could not start: " + ran.error().message();
    if (ran->exit_code != 0)
        return "strace cannot trace a child here: " + ran->stderr_data;
    return std::nullopt;
}

struct OpenCase {
    std::string name;
    std::string tool;
    Json arguments;
    bool state_there;
    // Opens of the database's file: the connection the call keeps (read-write, as SQLite
    // opens one that reads what writers commit), and the read-only looks before it that
    // change nothing (whose file it is, and whether it holds our schema).
    std::size_t kept;
    std::size_t looks;
    // `web` is a git repository with one commit (a worktree is made of it).
    bool web_repository = false;
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) {
    return out << c.name;
}

class StateOpens : public ::testing::TestWithParam<OpenCase> {};

// One open of a database of ours per call: one connection kept, after the looks that judge
// it. A second open anywhere in the call shows as another kept connection.
TEST_P(StateOpens, one_open_of_the_database_per_call) {
    if (const auto why = no_tracing())
        GTEST_SKIP() << *why;
    zorvel::test::TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml",
             "schema_version: 1\nname: demo\nroot: .\nprojects:\n  - path: web\n");
    ws.write("web/README.md", "web\n");
    std::optional<zorvel::test::GitRepo> web;
    if (GetParam().web_repository) {
        web.emplace(zorvel::test::GitRepo::InDirectory{ws.root() / "web"});
        web->commit_all("first");
    }
    if (GetParam().state_there) {
        ASSERT_TRUE(zorvel::state::LocalState::open(ws.root()));
    }
    const zorvel::test::TempDir traces;
    const fs::path trace = traces.path() / "openat.txt";

    test::SessionOptions options;
    options.args = {"--root", ws.root().string()};
    options.wrapper = {k_strace, "-f", "-qq", "-e", "trace=openat", "-o", trace.string()};
    {
        test::McpSession session(std::move(options));
        ASSERT_TRUE(session.started());
        const auto result = session.call_tool(GetParam().tool, GetParam().arguments);
        ASSERT_TRUE(result.has_value()) << session.stderr_text();
        EXPECT_EQ(result->value("isError", true), false) << result->dump();
        EXPECT_EQ(session.finish(), 0) << session.stderr_text();
    }
    std::ifstream in(trace);
    ASSERT_TRUE(in) << trace;
    const std::string file = "/.zorvel/state/larkspan.sqlite\"";
    std::size_t kept = 0;
    std::size_t looks = 0;
    std::string seen;
    for (std::string line; std::getline(in, line);) {
        if (line.find("openat(") == std::string::npos || line.find(file) == std::string::npos)
            continue;
        ++(line.find("O_RDWR") != std::string::npos ? kept : looks);
        seen += line + "\n";
    }
    EXPECT_EQ(kept, GetParam().kept) << seen;
    EXPECT_EQ(looks, GetParam().looks) << seen;
    EXPECT_EQ(fs::exists(ws.state_db()), GetParam().state_there);
}

INSTANTIATE_TEST_SUITE_P(
    Calls,
    StateOpens,
    ::testing::Values(
        OpenCase{"a_reading_tool", "get_env_audit", Json::object(), true, 1, 2},
        OpenCase{"a_writing_tool",
                 "prune_env_audit",
                 Json{{"keep_last", 1}, {"dry_run", false}},
                 true,
                 1,
                 2},
        OpenCase{"a_readiness_call", "get_readiness_overview", Json::object(), true, 1, 2},
        // Both lists of the inbox through one handle.
        OpenCase{"an_agent_summary", "get_agent_summary", Json::object(), true, 1, 2},
        // The version check's cache row and the audit row share the call's handle.
        OpenCase{"a_prepare_that_verifies_setup",
                 "prepare_agent",
                 Json{{"project", "web"}, {"task", "fix login"}, {"verify_setup", true}},
                 true,
                 1,
                 2,
                 true},
        // The gate's cache row and the new session's row, one handle.
        OpenCase{"a_worktree_made_after_its_gate",
                 "create_worktree",
                 Json{{"project", "web"},
                      {"task", "fix login"},
                      {"verify_setup", true},
                      {"fresh", false},
                      {"execute", true}},
                 true,
                 1,
                 2,
                 true},
        // Each doctor's parts read through the one handle.
        OpenCase{"the_workspace_doctor", "get_workspace_doctor", Json::object(), true, 1, 2},
        OpenCase{"the_state_doctor", "get_state_doctor", Json::object(), true, 1, 2},
        OpenCase{"the_device_doctor", "get_device_doctor", Json::object(), true, 1, 2},
        // A first lookup on an empty index reads it and indexes through one handle.
        OpenCase{"a_first_lookup_that_indexes", "find_project", Json::object(), true, 1, 2, true},
        // Without a database a read opens nothing, and makes none.
        OpenCase{"a_reading_tool_without_state", "get_env_audit", Json::object(), false, 0, 0}),
    ::testing::PrintToStringParamName());

} // namespace
} // namespace larkspan::mcp
