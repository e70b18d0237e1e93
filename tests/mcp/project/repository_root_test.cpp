// A server started inside the repository it works on (`--root` at a clone): what it keeps
// for itself never reads as the repository's change, in any mode, after any tool.
#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace larkspan::mcp::test {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// Every path git lists beside the committed tree, untracked folders opened up.
std::vector<std::string> listed_by_git(const zorvel::test::GitRepo& repo) {
    // `-z` ends each record with a NUL and leaves paths unquoted. Paths under an ignore rule are
    // not listed.
    const std::string out = repo.git({"status", "--porcelain", "-z", "--untracked-files=all"});
    std::vector<std::string> paths;
    std::string_view rest(out);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view record = rest.substr(0, end);
        if (record.size() > 3)
            paths.emplace_back(record.substr(3));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return paths;
}

// The trailing slashes matter: a sibling such as `.zorvel/state-old` is not accepted, nor is a
// file placed directly under `.zorvel`.
bool is_own(std::string_view path) {
    return path.starts_with(".zorvel/state/") || path.starts_with(".zorvel/objects/");
}

struct ToolCall {
    const char* name;
    const char* arguments;
};

// The tools an agent starts with, each with nothing to change on disk.
constexpr ToolCall k_tools[] = {
    {"find_project", "{}"},
    {"get_repo_status", "{}"},
    {"explain_workspace", "{}"},
    {"ensure_latest_main", R"({"fetch":false})"},
    {"get_project_health", "{}"},
    {"get_readiness_overview", "{}"},
    {"get_readiness_actions", "{}"},
    {"get_setup_overview", "{}"},
    {"plan_setup", R"({"project":"."})"},
    {"verify_setup_versions", R"({"project":"."})"},
    {"get_state_doctor", "{}"},
    {"get_rules_doctor", "{}"},
    {"get_env_overview", "{}"},
    {"find_project", "{}"},
};

// The parameter holds the flags that select a mode; they are added after `--root`.
class RepositoryRoot : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RepositoryRoot, stays_clean_after_every_tool) {
    const zorvel::test::GitRepo repo("clone");
    repo.write("README.md", "# app\n");
    repo.write("package.json", "{\"name\":\"app\",\"private\":true}\n");
    repo.write(".gitignore", "node_modules/\n");
    repo.commit_all("first");

    std::vector<std::string> args{"--root", repo.path().string()};
    for (const auto& flag : GetParam())
        args.push_back(flag);
    // Root and working directory are both the repository, the case where the server's own files
    // land inside the tree it reports on.
    McpSession session{{.args = args, .cwd = repo.path(), .env = {}}};
    for (const auto& tool : k_tools) {
        // One session serves the whole table, so a path left behind by an early tool also shows up
        // after the later ones; the first failure names the tool at fault. Only an answer is
        // required here, not a success, as the point is what the call leaves on disk.
        const auto called = session.call_tool(tool.name, *zorvel::json::parse(tool.arguments));
        ASSERT_TRUE(called.has_value()) << tool.name;
        for (const auto& path : listed_by_git(repo))
            EXPECT_TRUE(is_own(path)) << tool.name << " left " << path;

        const auto status = session.call_tool("get_repo_status");
        ASSERT_TRUE(status.has_value());
        // Two views are checked: git may list the server's own folders as untracked, but the
        // server's answer must not count them as a change.
        const Json& items = (*status)["structuredContent"]["items"];
        ASSERT_EQ(items.size(), 1u) << result_text(*status);
        EXPECT_EQ(items[0]["dirty"], false)
            << "after " << tool.name << ": " << result_text(*status);
        EXPECT_NE((*status)["structuredContent"].value("root_note", ""), "");

        const auto found = session.call_tool("find_project");
        ASSERT_TRUE(found.has_value());
        EXPECT_NE((*found)["structuredContent"].value("root_note", ""), "");
        for (const auto& row : (*found)["structuredContent"]["items"])
            EXPECT_EQ(row["dirty"], false) << "after " << tool.name << ": " << result_text(*found);
    }
    EXPECT_EQ(session.finish(), 0);
}

// Another program holding the database's write lock (a plain `BEGIN IMMEDIATE`) leaves
// readers reading: the first lookup answers from a fresh read and says the index was not
// written, instead of failing.
TEST(FindProject, answers_from_a_fresh_read_while_the_index_cannot_be_written) {
    zorvel::test::TempWorkspace ws;
    {
        // This lookup on an empty workspace puts the database and an index without rows in place,
        // so there is something to lock and the stored index knows nothing of `app`, which is
        // created afterwards.
        McpSession first{ws.root(), {}};
        const auto empty = first.call_tool("find_project");
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ((*empty)["structuredContent"]["items"].size(), 0u) << result_text(*empty);
        EXPECT_EQ(first.finish(), 0);
    }
    const zorvel::test::GitRepo app(zorvel::test::GitRepo::InDirectory{ws.root() / "app"});
    app.write("README.md", "# app\n");
    app.commit_all("first");

    sqlite3* holder = nullptr;
    const fs::path db = ws.root() / ".zorvel" / "state" / "larkspan.sqlite";
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    // `BEGIN IMMEDIATE` takes the write lock at once, before any write, and keeps it until the
    // rollback after the call. The session must therefore start and answer while the lock is held.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    McpSession session{ws.root(), {}};
    const auto found = session.call_tool("find_project");
    // Released before the next assertion, since a failing ASSERT returns at once and would leave
    // the handle open.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ((*found)["isError"], false) << result_text(*found);
    const Json& shown = (*found)["structuredContent"];
    ASSERT_EQ(shown["items"].size(), 1u) << result_text(*found);
    EXPECT_EQ(shown["items"][0]["path"], "app");
    EXPECT_EQ(shown["items"][0]["dirty"], false);
    EXPECT_NE(shown.value("index_note", "").find("held by another program"), std::string::npos)
        << result_text(*found);
    EXPECT_EQ(session.finish(), 0);
}

// Rows come from the index, git state from git now: a repository changed or cleaned since
// indexing reads as it is, and one deleted since reads missing, never clean.
TEST(FindProject, reads_git_state_as_it_is_now) {
    zorvel::test::TempWorkspace ws;
    const zorvel::test::GitRepo app(zorvel::test::GitRepo::InDirectory{ws.root() / "app"});
    app.write("README.md", "# app\n");
    app.commit_all("first");
    const zorvel::test::GitRepo web(zorvel::test::GitRepo::InDirectory{ws.root() / "web"});
    web.write("README.md", "# web\n");
    web.commit_all("first");

    // Each call is a new session, so what it knows of earlier runs comes from the index on disk. A
    // failed call gives an empty array.
    const auto rows = [&](const std::vector<std::string>& flags) {
        McpSession session{ws.root(), flags};
        const auto found = session.call_tool("find_project");
        EXPECT_TRUE(found.has_value());
        EXPECT_EQ(session.finish(), 0);
        return found ? (*found)["structuredContent"]["items"] : Json::array();
    };
    // This run without flags has to come first: it writes the index that the read-only pass below
    // can only read.
    ASSERT_EQ(rows({}).size(), 2u); // indexed, both clean

    app.write("notes.txt", "draft\n");
    fs::remove_all(ws.root() / "web");
    for (const auto& flags :
         {std::vector<std::string>{}, std::vector<std::string>{"--read-only"}}) {
        const Json found = rows(flags);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0]["path"], "app");
        EXPECT_EQ(found[0]["dirty"], true) << found.dump();
        EXPECT_EQ(found[1]["path"], "web");
        // `dirty` has three values: true, false, and null when there is no folder to ask git
        // about. False here would pass a deleted project off as clean.
        EXPECT_EQ(found[1]["dirty"], nullptr) << found.dump();
        EXPECT_EQ(found[1]["status_reason"], "indexed project path is missing");
    }
    fs::remove(ws.root() / "app" / "notes.txt");
    EXPECT_EQ(rows({})[0]["dirty"], false);
}

// No name generator is given, so gtest numbers the modes 0 to 2 in this order.
INSTANTIATE_TEST_SUITE_P(Modes,
                         RepositoryRoot,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--read-only"},
                                         std::vector<std::string>{"--cloud-agent"}));

} // namespace
} // namespace larkspan::mcp::test
