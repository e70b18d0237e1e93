/*
 * Runs the server's project tools in live sessions against a temporary workspace and real git
 * repositories, then checks both the JSON answers and what is left on disk. The shared fixture's
 * helper opens a new session for each call, so one call can affect the next only through what it
 * leaves on disk: clones and the state database. The order of calls within a test therefore
 * matters. Tests that need a process id, a raw request or a root that vanishes hold a session of
 * their own.
 */
#include "mcp_session.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/catalog.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// A workspace whose manifest lists two projects cloned from one bare remote (reached by a
// file:// URL): `present` is already cloned, `missing` is not.
class ProjectTools : public ::testing::Test {
protected:
    // The order matters: the first commit must exist before the push, and the push must reach the
    // bare remote before `present` is cloned, or the clone would be empty. `missing` gets the same
    // remote in the manifest but no folder.
    void SetUp() override {
        source_.write("README.md", "hello\n");
        source_.commit_all("first");
        const auto bare = source_.add_bare_remote();
        url_ = "file://" + bare.string();
        source_.git({"remote", "set-url", "origin", url_});
        source_.push();
        zorvel::test::run_git(ws_.root(), source_.home(), {"clone", "-q", "--", url_, "present"});
        ws_.write(".zorvel/workspace.yaml",
                  "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n"
                  "  - path: present\n    remote: "
                      + url_
                      + "\n"
                        "  - path: missing\n    remote: "
                      + url_ + "\n");
    }

    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value. A
    // call without an answer yields an empty object, on which the caller's own `isError` check
    // then fails.
    Json call(std::string_view tool,
              Json arguments = Json::object(),
              std::vector<std::string> flags = {}) {
        test::McpSession session(ws_.root(), std::move(flags));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        return result.value_or(Json::object());
    }

    Json report(std::string_view tool, Json arguments = Json::object()) {
        auto result = call(tool, std::move(arguments));
        EXPECT_EQ(result["isError"], false) << test::result_text(result);
        return result["structuredContent"];
    }

    // If no state can be opened, or the read fails, the list is empty, so callers assert the size
    // before they index.
    std::vector<zorvel::state::StateEvent> events() {
        auto state = zorvel::state::LocalState::open_read_only(ws_.root());
        if (!state || !*state)
            return {};
        return (*state)->events_after(0, 100).value_or(std::vector<zorvel::state::StateEvent>{});
    }

    zorvel::test::GitRepo source_{"source"};
    zorvel::test::TempWorkspace ws_;
    std::string url_;
};

// One workspace goes through several stages here, and each relies on the one before: the preview
// must leave `missing` absent for the real clone, and the clone must come before the first lookup
// for the two events to appear in the order checked below.
TEST_F(ProjectTools, plans_previews_hydrates_finds_and_indexes) {
    const Json plan = report("get_project_hydration_plan", {{"all", true}});
    ASSERT_EQ(plan["projects"].size(), 2U);
    EXPECT_EQ(plan["projects"][0]["status"], "already_present");
    EXPECT_EQ(plan["projects"][0]["reason"], "git_directory_present");
    EXPECT_EQ(plan["projects"][1]["status"], "ready");
    EXPECT_EQ(plan["projects"][1]["action"], "hydrate");
    EXPECT_EQ(plan["projects"][1]["reason"], "target_missing");
    EXPECT_EQ(plan["hydrate_count"], 1);
    // Without `all` the plan leaves out the project already there, so one of the two entries
    // remains.
    EXPECT_EQ(report("get_project_hydration_plan")["returned_count"], 1);

    const Json preview = report("hydrate_ready_projects");
    EXPECT_EQ(preview["dry_run"], true);
    EXPECT_EQ(preview["applied"], false);
    EXPECT_EQ(preview["planned_count"], 1);
    EXPECT_FALSE(fs::exists(ws_.root() / "missing"));
    EXPECT_FALSE(fs::exists(ws_.state_db())); // a preview records nothing

    const Json hydrated = report("hydrate_project", {{"path", "missing"}});
    EXPECT_EQ(hydrated["repo"]["already_present"], false);
    EXPECT_EQ(hydrated["repo"]["clone_mode"], "blobless");
    EXPECT_TRUE(fs::exists(ws_.root() / "missing" / "README.md"));

    const Json found = report("find_project", {{"query", "MISS"}});
    ASSERT_EQ(found["items"].size(), 1U);
    EXPECT_EQ(found["items"][0]["path"], "missing");
    // A `file://` origin elsewhere on this machine leaves the server as a local path.
    EXPECT_EQ(found["items"][0]["remote"], "[local path]");

    const Json repos = report("get_repo_status");
    ASSERT_EQ(repos["items"].size(), 2U);
    // These rows come sorted by path, so `missing` is before `present`; the plan above kept the
    // manifest's order, with `present` first.
    EXPECT_EQ(repos["items"][0]["path"], "missing");
    EXPECT_EQ(repos["items"][1]["branch"], "main");

    // One event per change: the clone, then the index built by the first lookup.
    const auto recorded = events();
    ASSERT_EQ(recorded.size(), 2U);
    EXPECT_EQ(recorded[0].kind, "project_hydrated");
    EXPECT_EQ(recorded[0].subject, std::optional<std::string>("missing"));
    EXPECT_EQ(recorded[0].detail_json.find(url_), std::string::npos);
    EXPECT_EQ(recorded[1].kind, "workspace_indexed");
    EXPECT_EQ(recorded[1].detail_json, R"({"project_count":2})");
    EXPECT_EQ(report("find_project")["items"].size(), 2U);

    const Json doctor = report("get_state_doctor");
    EXPECT_EQ(doctor["ok_count"], 2);
    EXPECT_EQ(doctor["issue_count"], 0);
}

TEST_F(ProjectTools, confirmed_bulk_run_clones_and_records_one_event) {
    const Json run = report("hydrate_ready_projects", {{"confirmed", true}});
    EXPECT_EQ(run["applied"], true);
    EXPECT_EQ(run["hydrated_count"], 1);
    ASSERT_EQ(run["projects"].size(), 1U);
    EXPECT_EQ(run["projects"][0]["status"], "hydrated");
    EXPECT_TRUE(fs::exists(ws_.root() / "missing" / ".git"));
    const auto recorded = events();
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(recorded[0].kind, "project_hydrate_ready");
    EXPECT_EQ(recorded[0].subject, std::optional<std::string>("workspace"));

    const Json again = report("hydrate_ready_projects", {{"confirmed", true}, {"dry_run", true}});
    EXPECT_EQ(again["applied"], false);
    EXPECT_EQ(again["already_present_count"], 2);
    EXPECT_EQ(events().size(), 1U);
}

TEST_F(ProjectTools, repairs_a_remote_without_returning_it_and_checks_freshness) {
    // `url_` is already the origin of `present`, so this repair replaces a remote with itself.
    // That is still logged as a repair, and the answer must not echo the URL.
    const Json repaired = report("repair_project_remote",
                                 {{"confirmed", true}, {"path", "present"}, {"remote", url_}});
    EXPECT_EQ(repaired["repo"]["had_remote_before"], true);
    EXPECT_EQ(repaired["remaining_manifest_issue_count"], 0);
    EXPECT_EQ(repaired.dump().find(url_), std::string::npos);
    const auto recorded = events();
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(recorded[0].kind, "project_remote_repaired");

    const Json fresh = report("ensure_latest_main", {{"project", "present"}, {"fetch", false}});
    EXPECT_EQ(fresh["ready"], true);
    EXPECT_EQ(fresh["freshness"]["fetch_status"], "not_requested");
    const Json fetched = report("ensure_latest_main", {{"project", "present"}});
    EXPECT_EQ(fetched["freshness"]["fetch_status"], "fetched");
    EXPECT_EQ(fetched["ready"], true);
}

// Every tool that asks git about a folder an agent names answers one worded failure when the
// folder is no repository, naming it from inside the workspace, never git's own stderr.
TEST_F(ProjectTools, a_folder_that_is_no_repository_is_said_in_one_wording) {
    // `docs` exists as a plain folder, so the answer is about the absent `.git` and not about a
    // missing path. The first call names no project and must fall back to the workspace root,
    // shown as `.`.
    ws_.write("docs/readme.md", "x\n");
    const std::string root_said = "invalid command: project `.` is not a git repository: it holds "
                                  "no `.git`; name a repository's folder";
    const std::string docs_said = "invalid command: project `docs` is not a git repository: it "
                                  "holds no `.git`; name a repository's folder";
    const std::vector<std::tuple<std::string, Json, std::string>> calls{
        {"ensure_latest_main", Json::object(), root_said},
        {"ensure_latest_main", {{"project", "docs"}, {"fetch", false}}, docs_said},
        {"prepare_agent", {{"project", "docs"}, {"task", "fix it"}}, docs_said},
        {"create_worktree",
         {{"project", "docs"}, {"task", "fix it"}, {"dry_run", true}},
         docs_said},
    };
    for (const auto& [tool, arguments, said] : calls) {
        const Json result = call(tool, arguments);
        EXPECT_EQ(result["isError"], true) << tool;
        EXPECT_EQ(test::result_text(result), said) << tool;
    }
}

TEST_F(ProjectTools, read_only_lookup_neither_indexes_nor_creates_state) {
    // The manifest lists two projects, yet the answer is empty: lookup rows come from the index,
    // and a read-only server may not build one. An empty list without an error is the expected
    // answer.
    const Json found = call("find_project", Json::object(), {"--read-only"});
    EXPECT_EQ(found["isError"], false) << test::result_text(found);
    EXPECT_EQ(found["structuredContent"]["items"], Json::array());
    EXPECT_FALSE(fs::exists(ws_.state_db()));
}

// `pid` and every process below it, read from /proc before any of them is killed.
std::set<pid_t> process_tree(pid_t pid) {
    // No order is relied on: a child may be listed before its parent, so the scan repeats until a
    // pass adds nothing. With 10 the parent of 20 and 20 of 30, a pass that meets 30 first adds
    // only 20; the second adds 30, the third adds nothing and ends the loop.
    std::set<pid_t> tree{pid};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string text;
            // An entry whose `stat` gives no line, such as a process that has just exited, is
            // skipped. The name in parentheses may itself hold spaces or `)`, so parsing starts
            // after the last one: `20 (a) b) S 10` gives state `S` and parent 10.
            if (!std::getline(stat, text) || text.rfind(')') == std::string::npos)
                continue;
            std::istringstream rest(text.substr(text.rfind(')') + 1));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            const auto child = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
            if (child > 0 && tree.contains(parent) && tree.insert(child).second)
                grew = true;
        }
    }
    return tree;
}

// A clone started by the server (parked by a pack hook that sleeps) and then killed with
// the server: the next call must clone again, not take the leftover for a repository.
TEST_F(ProjectTools, a_clone_killed_midway_is_not_taken_for_a_present_repository) {
    zorvel::test::TempDir hook_dir;
    // Git runs the hook in place of the pack command, which it passes as arguments. The 60 seconds
    // outlast the 20 spent polling below (1000 tries, 20 ms apart), so the clone cannot finish
    // first.
    const auto hook = hook_dir.write("slow-pack.sh", "#!/bin/sh\nsleep 60\nexec \"$@\"\n");
    fs::permissions(hook, fs::perms::owner_all);
    // Git takes this setting only from protected configuration such as the global file, not from a
    // repository's own config, so it is handed over through the environment.
    const auto config =
        hook_dir.write("gitconfig", "[uploadpack]\n\tpackObjectsHook = " + hook.string() + "\n");
    ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
    {
        // The variable is set only around the start: this server inherits it and passes it on to
        // git, while the later one must clone without the hook.
        test::McpSession session(ws_.root(), {});
        ::unsetenv("GIT_CONFIG_GLOBAL");
        // The request is sent as a raw line because `call_tool` would wait for an answer that
        // cannot come while the clone is parked.
        ASSERT_TRUE(session.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                      R"("params":{"name":"hydrate_project",)"
                                      R"("arguments":{"path":"missing"}}})"));
        // Wait until the pack hook sleeps: the clone has made its `.git` by then and every
        // process of the chain exists, so one snapshot of the tree holds them all.
        std::set<pid_t> tree;
        // Each try replaces `tree`, so the snapshot that is killed is the one in which `sleep` was
        // seen.
        const auto parked = [&] {
            tree = process_tree(session.pid());
            return std::any_of(tree.begin(), tree.end(), [](pid_t pid) {
                std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                std::string name;
                return std::getline(comm, name) && name == "sleep";
            });
        };
        bool started = false;
        for (int i = 0; i < 1000 && !(started = parked()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(started);
        // SIGKILL cannot be caught, so git gets no chance to remove its half-made clone, and
        // killing the whole chain leaves no process that could finish or tidy it later. The server
        // is in the set too, hence the exit value of 128 + 9 = 137.
        for (const pid_t pid : tree)
            ::kill(pid, SIGKILL);
        EXPECT_EQ(session.finish(), 128 + SIGKILL);
    }
    ::unsetenv("GIT_CONFIG_GLOBAL");

    const Json hydrated = report("hydrate_project", {{"path", "missing"}});
    EXPECT_EQ(hydrated["repo"]["already_present"], false);
    EXPECT_TRUE(fs::exists(ws_.root() / "missing" / "README.md"));
    // The killed clone's leftover is gone too.
    for (const auto& entry : fs::directory_iterator(ws_.root()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".missing.clone-"))
            << entry.path();
}

// A root that does not exist (or was deleted) fails with the OS error text and is never
// created.
// The arguments without the ones the tool's schema does not list (they are refused).
zorvel::json::Json only_listed(std::string_view tool, zorvel::json::Json arguments) {
    // A tool that lists just `path` is called with `path` alone; a tool absent from the catalog
    // gets its arguments back unchanged. `erase` returns the next position, so the iterator is not
    // advanced again after a removal.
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

class MissingRootTools : public ::testing::TestWithParam<std::string> {};

// The start refuses a missing root, so this one vanishes while the server runs.
TEST_P(MissingRootTools, fail_with_the_os_error_and_create_nothing) {
    zorvel::test::TempDir dir;
    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    test::McpSession session(gone, {});
    // The answered ping proves that the server got past its start check before the folder goes.
    // `fs::remove` takes only an empty directory, so it would throw if the start had left anything
    // inside.
    ASSERT_TRUE(session.request("ping")) << session.stderr_text();
    fs::remove(gone);
    const auto expected = zorvel::paths::canonical_root(gone);
    ASSERT_FALSE(expected.has_value());
    const auto result =
        session.call_tool(GetParam(),
                          only_listed(GetParam(), {{"project", "."}, {"task", "t"}, {"path", "."}}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["isError"], true);
    EXPECT_EQ(test::result_text(*result), expected.error().text());
    EXPECT_FALSE(fs::exists(gone));
}

INSTANTIATE_TEST_SUITE_P(Tools,
                         MissingRootTools,
                         ::testing::Values("find_project",
                                           "get_repo_status",
                                           "run_project_check",
                                           "prepare_agent",
                                           "create_worktree"),
                         [](const auto& c) { return c.param; });

// `name` becomes part of the test's name, so it is limited to letters, digits and underscores.
// `text` is the whole expected answer, with `{root}` in place of the temporary workspace path,
// which is known only at run time.
struct ProjectRefusalCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string text;
};

// `ProjectTools` is already a gtest fixture, so the parameter comes from the interface alone;
// `TestWithParam` would bring in a second `Test` base.
class ProjectToolRefusals : public ProjectTools,
                            public ::testing::WithParamInterface<ProjectRefusalCase> {};

TEST_P(ProjectToolRefusals, answer_an_error_text_and_change_nothing) {
    const auto& c = GetParam();
    const Json result = call(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true);
    std::string text = c.text;
    if (const auto at = text.find("{root}"); at != std::string::npos)
        text.replace(at, 6, ws_.root().string());
    EXPECT_EQ(test::result_text(result), text);
    EXPECT_FALSE(fs::exists(ws_.state_db()));
    EXPECT_FALSE(fs::exists(ws_.root() / "missing"));
}

INSTANTIATE_TEST_SUITE_P(
    Tools,
    ProjectToolRefusals,
    ::testing::Values(
        ProjectRefusalCase{
            "hydrate_without_path", "hydrate_project", Json::object(), "missing `path` argument"},
        ProjectRefusalCase{"hydrate_outside",
                    "hydrate_project",
                    {{"path", "../x"}},
                    "path ../x is outside workspace root {root}"},
        ProjectRefusalCase{"repair_unconfirmed",
                    "repair_project_remote",
                    {{"confirmed", false}, {"path", "present"}, {"remote", "git@h:r"}},
                    "confirmed approval is required before repairing a project remote"},
        ProjectRefusalCase{"repair_credentials",
                    "repair_project_remote",
                    {{"confirmed", true}, {"path", "present"}, {"remote", "https://u:p@h/r.git"}},
                    "invalid command: project remote must not include embedded credentials"},
        ProjectRefusalCase{
            "state_repair_without_action",
            "repair_state_index",
            {{"prune_missing", false}},
            "state repair requires an explicit repair action such as `prune_missing: true`"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
