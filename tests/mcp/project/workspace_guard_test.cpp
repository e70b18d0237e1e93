// Properties every tool keeps, checked over the whole catalog: a root that vanished stays
// missing, `--read-only` changes nothing even in a hostile workspace, and a project
// argument never names git internals.
#include "mcp_session.hpp"

#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// Each required property with a plain value of its type, so the call reaches its work.
Json plain_arguments(const zorvel::json::OrderedJson& tool) {
    Json arguments = Json::object();
    const auto& schema = tool["inputSchema"];
    if (!schema.contains("required"))
        return arguments;
    for (const auto& name : schema["required"]) {
        const auto& property = schema["properties"][name.get<std::string>()];
        // A `type` that is absent or given as a list of types counts as a string. An enum is
        // looked at before the type, since "a" need not be one of its values.
        const std::string type = property.contains("type") && property["type"].is_string()
                                     ? property["type"].get<std::string>()
                                     : "string";
        if (property.contains("enum"))
            arguments[name.get<std::string>()] = Json::parse(property["enum"][0].dump());
        else if (type == "integer")
            arguments[name.get<std::string>()] = 1;
        else if (type == "boolean")
            arguments[name.get<std::string>()] = false;
        else
            arguments[name.get<std::string>()] = "a";
    }
    return arguments;
}

// Every entry below `dir` (links not followed) with its type, size, mode, times, link
// target and content digest.
std::string tree_digest(const fs::path& dir) {
    std::string out;
    std::error_code ec;
    // The walk reports errors through `ec` instead of throwing, and stops at the first one.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        struct stat info {};

        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        // The times catch a rewrite with the same bytes: content and size would match, the
        // modification time would not.
        out += it->path().lexically_relative(dir).string() + " " + std::to_string(info.st_mode)
               + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec)
               + "." + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISLNK(info.st_mode))
            out += " -> " + fs::read_symlink(it->path(), ec).string();
        else if (S_ISREG(info.st_mode))
            out += " " + zorvel::sha256_hex(zorvel::files::read_file(it->path()).value_or(""));
        out += "\n";
    }
    return out;
}

// The start refuses a missing root, so this one vanishes while the server runs.
TEST(EveryTool, leaves_a_missing_root_missing) {
    const zorvel::test::TempDir dir;
    const auto root = dir.path() / "gone";
    fs::create_directory(root);
    test::McpSession session(root, {});
    ASSERT_TRUE(session.request("ping")) << session.stderr_text();
    fs::remove(root);
    for (const auto& tool : catalog::tools()) {
        const std::string name = tool["name"];
        const auto result = session.call_tool(name, plain_arguments(tool));
        ASSERT_TRUE(result) << name;
        // `symlink_status` does not follow links, so even a dangling link left at the path counts
        // as created. The ASSERT stops at the first such tool, because the later ones would be
        // blamed for the same folder.
        ASSERT_FALSE(fs::exists(fs::symlink_status(root))) << name << " created the root";
    }
}

TEST(EveryTool, changes_nothing_in_read_only_mode_even_through_links) {
    const zorvel::test::TempDir outside;
    outside.write("secret.txt", "outside");
    zorvel::test::TempWorkspace ws;
    ws.write(".git/config", "[remote \"origin\"]\n");
    ws.write(".env", "TOKEN=x\n");
    ws.write("web/package.json", "{}\n");
    // The snapshot names a file below `docs`, which is a link out of the workspace, so following
    // the entry would lead to the outside folder.
    ws.write(".zorvel/cloud-snapshot.yaml", "entries:\n  - {path: docs/x, size: 1}\n");
    fs::create_symlink(outside.path(), ws.root() / "docs");
    // With this link, a state folder made for `web` would land outside the workspace.
    fs::create_symlink(outside.path(), ws.root() / "web" / ".zorvel");
    // Taken after the whole setup and before the server starts. The outside folder is digested
    // separately because the walk does not enter links.
    const auto before = tree_digest(ws.root()) + tree_digest(outside.path());
    test::McpSession session(ws.root(), {"--read-only"});
    for (const auto& tool : catalog::tools()) {
        const std::string name = tool["name"];
        // Every tool is called twice: with its required arguments, and with a `path` that leads
        // through the link. Answers may be errors; one comparison at the end covers all calls, so
        // a mismatch does not tell which tool caused it.
        for (Json arguments : {plain_arguments(tool), Json{{"path", "docs"}}}) {
            const auto result = session.call_tool(name, arguments);
            ASSERT_TRUE(result) << name;
        }
    }
    EXPECT_EQ(tree_digest(ws.root()) + tree_digest(outside.path()), before);
}

// `refusal` is a fragment looked for anywhere in the answer, so it need not be the whole message.
struct GuardProjectCase {
    std::string name;
    std::string project;
    std::string refusal;
};

class ProjectArgument : public testing::TestWithParam<GuardProjectCase> {};

// The tools that write for a project, each given a project that is git internals.
TEST_P(ProjectArgument, never_names_a_git_directory) {
    const auto& c = GetParam();
    zorvel::test::TempWorkspace ws;
    const zorvel::test::TempDir home;
    ws.write("web/README.md", "x\n");
    zorvel::test::run_git(ws.root() / "web", home.path(), {"init", "-q", "-b", "main"});
    fs::create_directories(ws.root() / "api");
    // `--separate-git-dir` puts the git data in `api-git` and leaves `api/.git` as a file pointing
    // to it, so this directory holds git internals without having `.git` in its path.
    zorvel::test::run_git(
        ws.root(), home.path(), {"init", "-q", "-b", "main", "--separate-git-dir=api-git", "api"});
    fs::create_symlink("web/.git", ws.root() / "gitlink");
    test::McpSession session(ws.root(), {});
    // The server runs without `--read-only`, so the refusal must come from the argument and not
    // from the mode. The last tool takes the project as `path`.
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
             {"create_worktree", Json{{"project", c.project}, {"task", "t"}}},
             {"prepare_agent", Json{{"project", c.project}, {"task", "t"}}},
             {"ensure_latest_main", Json{{"project", c.project}, {"fetch", false}}},
             {"pin_package_manager",
              Json{{"project", c.project}, {"package_manager", "npm@10.0.0"}}},
             {"run_project_check", Json{{"path", c.project}}}}) {
        const auto result = session.call_tool(tool, arguments);
        ASSERT_TRUE(result) << tool;
        EXPECT_EQ((*result)["isError"], true) << tool << " " << c.project;
        EXPECT_NE(test::result_text(*result).find(c.refusal), std::string::npos)
            << tool << ": " << test::result_text(*result);
    }
    // A refusal must come before state is written, so the refused calls leave no database.
    EXPECT_FALSE(fs::exists(ws.state_db()));
}

// The cases differ in what gives them away: the path itself, the folder's contents, or the link's
// target. The setup never creates `web/.zorvel`, so that one is refused by its name.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ProjectArgument,
    testing::Values(GuardProjectCase{"inside_git", "web/.git", "resolves into a `.git` folder"},
                    GuardProjectCase{"separate_git_dir", "api-git", "is a git directory"},
                    GuardProjectCase{"link_to_git", "gitlink", "into a `.git` "},
                    GuardProjectCase{
                        "project_zorvel", "web/.zorvel", "resolves into a `.zorvel` folder"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
