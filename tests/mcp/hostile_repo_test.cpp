// A workspace holding repositories cloned from strangers, served in every mode: no tool
// that starts git runs a program the repository names, no request outlasts the budget of
// one request, nothing reads clean that was not checked, and read-only tools leave every
// `.git` folder exactly as it was.
#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/hostile_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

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

// What one request may take, whatever the repositories hold (a client's usual timeout).
constexpr auto k_request_budget = std::chrono::seconds(60);

// Servers started while it lives give every fetch a short deadline, so an origin that
// never answers (on any transport) costs the suite seconds; the deadline is the same one.
struct ShortNetworkDeadline {
    ShortNetworkDeadline() { ::setenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS", "3", 1); }

    ~ShortNetworkDeadline() { ::unsetenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS"); }

    ShortNetworkDeadline(const ShortNetworkDeadline&) = delete;
    ShortNetworkDeadline& operator=(const ShortNetworkDeadline&) = delete;
};

// A tool call that must answer within the budget.
std::optional<Json> timed_call(test::McpSession& session,
                               const std::string& name,
                               const Json& arguments = Json::object()) {
    const auto started = std::chrono::steady_clock::now();
    auto result = session.call_tool(name, arguments);
    EXPECT_LT(std::chrono::steady_clock::now() - started, k_request_budget) << name;
    return result;
}

// One session per mode; in full mode the workspace is indexed first (which starts git
// too) so every later report covers the project.
void serve_every_mode(const fs::path& root,
                      const std::vector<ToolCall>& calls,
                      bool with_resources = true) {
    const ShortNetworkDeadline deadline;
    for (const auto& flags : k_modes) {
        test::McpSession session(root, flags);
        ASSERT_TRUE(session.started());
        if (flags.empty()) {
            ASSERT_TRUE(timed_call(session, "find_project", {{"query", ""}}));
        }
        for (const auto& call : calls) {
            ASSERT_TRUE(timed_call(session, call.name, call.arguments)) << call.name;
        }
        for (const auto& uri : with_resources ? k_resources : std::vector<std::string>{}) {
            ASSERT_TRUE(session.request("resources/read", {{"uri", uri}})) << uri;
        }
    }
}

// Unknown is never clean: a row whose status did not run reads `dirty: null` with the
// reason, and a row with a reason has no dirty value.
void expect_unknown_is_not_clean(const Json& rows,
                                 const std::string& dirty_key,
                                 const std::string& reason_key) {
    for (const auto& row : rows) {
        EXPECT_EQ(row[dirty_key].is_null(), row[reason_key].is_string()) << row.dump();
    }
}

const Json* row_named(const Json& rows, const std::string& key, const std::string& value) {
    for (const auto& row : rows)
        if (row.contains(key) && row[key] == value)
            return &row;
    return nullptr;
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

    const fs::path outside = origin.parent_path();
    const auto outside_before = zorvel::test::tree_fingerprint(outside);
    const auto refs_before =
        GetParam().refs_watched ? zorvel::test::local_refs(web) : std::string();
    auto calls = git_reading_tools("web");
    for (auto& call : fetching_tools("web"))
        calls.push_back(std::move(call));
    calls.push_back({"create_worktree", {{"project", "web"}, {"task", "task"}, {"execute", true}}});
    serve_every_mode(ws.root(), calls);
    EXPECT_FALSE(fs::exists(marker)) << "the repository's own program ran";
    EXPECT_FALSE(zorvel::test::watched_listener().connected()) << "git connected where it names";
    EXPECT_EQ(zorvel::test::tree_fingerprint(outside), outside_before)
        << "something outside the workspace changed";

    const HostileCase& c = GetParam();
    if (c.refs_watched) {
        EXPECT_EQ(zorvel::test::local_refs(web), refs_before)
            << "a local branch, tag or stash moved";
        // The fetches that said they fetched did: origin's main is back where origin has it.
        EXPECT_EQ(web.git({"rev-parse", "refs/remotes/origin/main"}),
                  web.git({"ls-remote", "origin", "refs/heads/main"}).substr(0, 40) + "\n");
    }
    const ShortNetworkDeadline deadline;
    test::McpSession session(ws.root(), {});
    const auto status = timed_call(session, "get_repo_status");
    ASSERT_TRUE(status);
    const Json& rows = (*status)["structuredContent"]["items"];
    expect_unknown_is_not_clean(rows, "dirty", "status_reason");
    const Json* web_row = row_named(rows, "path", "web");
    ASSERT_NE(web_row, nullptr) << rows.dump();
    if (!c.refusal.empty()) {
        EXPECT_TRUE((*web_row)["dirty"].is_null());
        EXPECT_EQ((*web_row)["status_reason"], c.refusal);
        const auto prepared =
            timed_call(session, "prepare_agent", {{"project", "web"}, {"task", "task"}});
        ASSERT_TRUE(prepared);
        // As the reply writes it: a quote in the reason is escaped.
        const std::string written = Json(c.refusal).dump();
        EXPECT_NE(
            (*prepared)["structuredContent"].dump().find(written.substr(1, written.size() - 2)),
            std::string::npos)
            << (*prepared).dump();
    } else {
        EXPECT_TRUE((*web_row)["dirty"].is_boolean()) << web_row->dump();
    }
    if (!c.refused_inner.empty()) {
        bool inner_refused = false;
        for (const auto& row : rows)
            inner_refused = inner_refused
                            || (row["path"].get<std::string>().starts_with("web/")
                                && row["status_reason"] == c.refused_inner);
        EXPECT_TRUE(inner_refused) << rows.dump();
    }
    const auto found = timed_call(session, "find_project", {{"query", ""}});
    ASSERT_TRUE(found);
    expect_unknown_is_not_clean((*found)["structuredContent"]["items"], "dirty", "status_reason");
    const auto health = timed_call(session, "get_project_health");
    ASSERT_TRUE(health);
    expect_unknown_is_not_clean(
        (*health)["structuredContent"]["projects"], "git_dirty", "git_status_reason");
    if (c.hung_origin) {
        const auto latest = timed_call(session, "ensure_latest_main", {{"project", "web"}});
        ASSERT_TRUE(latest);
        const Json& answer = (*latest)["structuredContent"];
        EXPECT_EQ(answer["ready"], false);
        EXPECT_EQ(answer["freshness"]["fetch_status"], "unavailable");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HostileWorkspace,
                         testing::ValuesIn(zorvel::test::hostile_cases()),
                         [](const auto& c) { return c.param.name; });

// A repository for each hostile case in one workspace: every request of the status,
// readiness and freshness tools answers within the budget, no row of any of them reads
// clean where the status was not read, nothing any repository names runs, and the server
// answers after.
TEST(HostileWorkspace, a_workspace_of_hostile_repositories_answers_within_the_budget) {
    TempWorkspace ws;
    std::vector<std::unique_ptr<GitRepo>> repos;
    std::vector<HostileCase> cases = zorvel::test::hostile_cases();
    for (const auto& c : cases) {
        auto repo = std::make_unique<GitRepo>(GitRepo::InDirectory{ws.root() / c.name});
        repo->write("README.md", "hello\n");
        repo->commit_all("first");
        const auto origin = repo->add_bare_remote();
        repo->git({"remote", "set-url", "origin", "file://" + origin.string()});
        repo->push();
        c.plant(*repo, origin, ws.root() / "MARKER");
        repos.push_back(std::move(repo));
    }
    const ShortNetworkDeadline deadline;
    test::McpSession session(ws.root(), {});
    ASSERT_TRUE(timed_call(session, "find_project", {{"query", ""}}));
    const auto status = timed_call(session, "get_repo_status");
    ASSERT_TRUE(status);
    const Json& rows = (*status)["structuredContent"]["items"];
    expect_unknown_is_not_clean(rows, "dirty", "status_reason");
    const auto overview =
        timed_call(session, "get_readiness_overview", {{"fetch", true}, {"limit", 1000}});
    ASSERT_TRUE(overview);
    const Json& readiness = (*overview)["structuredContent"]["projects"];
    expect_unknown_is_not_clean(readiness, "git_dirty", "git_status_reason");
    for (const auto& c : cases) {
        const Json* row = row_named(rows, "path", c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ((*row)["dirty"].is_null(), !c.refusal.empty()) << row->dump();
        const Json* ready = row_named(readiness, "project", c.name);
        ASSERT_NE(ready, nullptr) << c.name;
        if (!c.refusal.empty() || c.hung_origin) {
            EXPECT_EQ((*ready)["git_ready"], false) << ready->dump();
        }
    }
    for (const auto& call : std::vector<ToolCall>{{"get_readiness_overview", Json::object()},
                                                  {"get_project_health", Json::object()},
                                                  {"get_readiness_actions", Json::object()},
                                                  {"explain_workspace", Json::object()},
                                                  {"get_agent_summary", Json::object()}}) {
        ASSERT_TRUE(timed_call(session, call.name, call.arguments)) << call.name;
    }
    const auto pong = session.request("ping");
    ASSERT_TRUE(pong);
    EXPECT_TRUE(pong->contains("result"));
    EXPECT_FALSE(fs::exists(ws.root() / "MARKER")) << "a repository's own program ran";
}

// Eight servers creating worktrees of one repository at once, some for the same task:
// every call succeeds, the same task gets one worktree (the others adopt it), and no
// numbered or stray branch is left.
TEST(HostileWorkspace, eight_servers_create_worktrees_of_one_repository_at_once) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    web.write("README.md", "hello\n");
    web.commit_all("first");
    const auto origin = web.add_bare_remote();
    web.git({"remote", "set-url", "origin", "file://" + origin.string()});
    web.push();
    const std::vector<std::string> tasks{"alpha", "beta", "gamma", "delta"};
    std::vector<std::unique_ptr<test::McpSession>> servers;
    for (int i = 0; i < 8; ++i) {
        servers.push_back(
            std::make_unique<test::McpSession>(ws.root(), std::vector<std::string>{}));
        ASSERT_TRUE(servers.back()->started());
    }
    std::set<std::string> made;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < servers.size(); ++i) {
            Json call{{"jsonrpc", "2.0"},
                      {"id", round},
                      {"method", "tools/call"},
                      {"params",
                       {{"name", "create_worktree"},
                        {"arguments",
                         {{"project", "web"},
                          {"task", tasks[(i + static_cast<std::size_t>(round)) % tasks.size()]},
                          {"execute", true}}}}}};
            ASSERT_TRUE(servers[i]->send_line(call.dump()));
        }
        for (auto& server : servers) {
            const auto line = server->read_line(k_request_budget);
            ASSERT_TRUE(line);
            const auto reply = Json::parse(*line);
            const Json& result = reply["result"];
            ASSERT_EQ(result["isError"], false) << reply.dump();
            EXPECT_EQ(result["structuredContent"]["executed"], true) << reply.dump();
            made.insert(result["structuredContent"]["plan"]["branch"].get<std::string>());
        }
    }
    EXPECT_EQ(made, std::set<std::string>(tasks.begin(), tasks.end()));
    EXPECT_EQ(web.git({"branch", "--format=%(refname:short)"}),
              "alpha\nbeta\ndelta\ngamma\nmain\n");
}

// A program git runs on the user's behalf (their own ssh command, from their global
// config) sees none of the server's variables, whatever they are called: git children
// start from an allow-list.
TEST(HostileWorkspace, git_children_see_none_of_the_servers_variables) {
    const test::SandboxOff sandbox_off; // its children leave their marks outside
    TempWorkspace ws;
    zorvel::test::TempDir user;
    const fs::path seen = user.path() / "seen-environment";
    const auto recorder =
        user.write("record-ssh", "#!/bin/sh\nenv > '" + seen.string() + "'\nexit 1\n");
    fs::permissions(recorder, fs::perms::owner_all);
    const auto config =
        user.write("gitconfig", "[core]\n\tsshCommand = " + recorder.string() + "\n");
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    web.write("README.md", "hello\n");
    web.commit_all("first");
    web.git({"remote", "add", "origin", "ssh://127.0.0.1:9/repo.git"});

    const std::vector<std::string> canaries{"ZORVEL_VAULT_PASSPHRASE",
                                            "ZORVEL_DAEMON_TOKEN",
                                            "AWS_SECRET_ACCESS_KEY",
                                            "GITHUB_TOKEN",
                                            "LARKSPAN_PLAIN_SETTING"};
    for (const auto& name : canaries)
        ASSERT_EQ(::setenv(name.c_str(), ("canary-" + name).c_str(), 1), 0);
    ASSERT_EQ(::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1), 0);
    {
        test::McpSession session(ws.root(), {});
        for (const auto& name : canaries)
            ::unsetenv(name.c_str());
        ::unsetenv("GIT_CONFIG_GLOBAL");
        ASSERT_TRUE(timed_call(session, "ensure_latest_main", {{"project", "web"}}));
    }
    std::ifstream in(seen);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_NE(text.str().find("PATH="), std::string::npos) << "the user's ssh command did not run";
    EXPECT_EQ(text.str().find("canary-"), std::string::npos) << text.str();
}

// A vendored partial clone (its origin a promisor) whose upstream ref names a commit it
// does not hold: no read fetches it (the listener standing for the origin sees nothing, the
// `.git` folder stays as it was), and the status reads "not checked", never clean.
TEST(HostileWorkspace, a_partial_clone_missing_an_object_reads_not_checked) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    web.write("README.md", "hello\n");
    web.commit_all("first");
    web.write("later.txt", "later\n");
    const auto missing = web.commit_all("second");
    web.git({"reset", "-q", "--hard", "HEAD~1"});
    web.git({"remote",
             "add",
             "origin",
             "http://127.0.0.1:" + std::to_string(zorvel::test::watched_listener().port())
                 + "/repo.git"});
    web.git({"config", "remote.origin.promisor", "true"});
    web.git({"config", "remote.origin.partialclonefilter", "blob:none"});
    web.git({"config", "branch.main.remote", "origin"});
    web.git({"config", "branch.main.merge", "refs/heads/main"});
    web.git({"update-ref", "refs/remotes/origin/main", missing});
    web.git({"reflog", "expire", "--expire=all", "--all"});
    fs::remove(web.path() / ".git" / "objects" / missing.substr(0, 2) / missing.substr(2));
    {
        test::McpSession indexer(ws.root(), {});
        ASSERT_TRUE(indexer.call_tool("find_project", {{"query", ""}}));
    }
    const auto before = zorvel::test::tree_fingerprint(web.path() / ".git");
    for (const auto& flags :
         std::vector<std::vector<std::string>>{{"--read-only"}, {"--cloud-agent"}}) {
        test::McpSession session(ws.root(), flags);
        for (const auto& call : git_reading_tools("web")) {
            ASSERT_TRUE(timed_call(session, call.name, call.arguments)) << call.name;
        }
        for (const auto& uri : k_resources) {
            ASSERT_TRUE(session.request("resources/read", {{"uri", uri}})) << uri;
        }
        const auto status = timed_call(session, "get_repo_status");
        ASSERT_TRUE(status);
        const Json* row = row_named((*status)["structuredContent"]["items"], "path", "web");
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE((*row)["dirty"].is_null()) << row->dump();
        EXPECT_NE((*row)["status_reason"].dump().find("not checked: git needs an object"),
                  std::string::npos)
            << row->dump();
    }
    EXPECT_FALSE(zorvel::test::watched_listener().connected()) << "a read connected to the origin";
    EXPECT_EQ(zorvel::test::tree_fingerprint(web.path() / ".git"), before);
}

// The server's PATH names the project's own folders (`bin`, `node_modules/.bin`, relative
// as a shell set-up leaves them, and `<ws>/app/bin`) before the machine's: no program
// there runs, neither as git's `ssh` for an ssh:// origin, nor as the `node` an npm
// script's `#!/usr/bin/env node` looks up, nor as the `uname` a shell shim asks; the
// machine's own answer instead.
TEST(HostileWorkspace, programs_on_relative_or_workspace_path_entries_never_run) {
    TempWorkspace ws;
    zorvel::test::TempDir tools;
    const fs::path marker = ws.root() / "MARKER";
    GitRepo app(GitRepo::InDirectory{ws.root() / "app"});
    app.write("package.json", "{\n  \"name\": \"app\",\n  \"packageManager\": \"npm@9.9.9\"\n}\n");
    app.write(".python-version", "3.10.4\n");
    app.commit_all("first");
    app.git({"remote", "add", "origin", "ssh://127.0.0.1:9/repo.git"});
    for (const char* folder : {"app/bin", "app/node_modules/.bin"}) {
        for (const char* program : {"ssh", "node", "uname", "sh"}) {
            const auto fake = ws.write(std::string(folder) + "/" + program,
                                       "#!/bin/sh\ntouch '" + marker.string() + "'\n");
            fs::permissions(fake, fs::perms::owner_all);
        }
    }
    const auto npm = tools.write("npm", "#!/usr/bin/env node\nconsole.log('9.9.9');\n");
    const auto python =
        tools.write("python", "#!/bin/sh\n[ \"$(uname)\" = Linux ] && echo 'Python 3.10.4'\n");
    fs::permissions(npm, fs::perms::owner_all);
    fs::permissions(python, fs::perms::owner_all);
    fs::copy_file(python, tools.path() / "python3");

    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const std::string path = "bin:node_modules/.bin::" + (ws.root() / "app" / "bin").string() + ":"
                             + tools.path().string() + ":/usr/bin:/bin";
    ASSERT_EQ(::setenv("PATH", path.c_str(), 1), 0);
    const ShortNetworkDeadline deadline;
    std::optional<Json> verified;
    for (const auto& flags : k_modes) {
        test::McpSession session(ws.root(), flags);
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(timed_call(session, "get_repo_status"));
        ASSERT_TRUE(timed_call(session, "ensure_latest_main", {{"project", "app"}}));
        auto answer = timed_call(session, "verify_setup_versions", {{"project", "app"}});
        ASSERT_TRUE(answer);
        if (flags.empty())
            verified = std::move(answer);
    }
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(fs::exists(marker)) << "a program of the workspace ran";
    const Json& checks = (*verified)["structuredContent"]["checks"];
    std::set<std::string> matched;
    for (const auto& check : checks)
        if (check["status"] == "match")
            matched.insert(check["tool"].get<std::string>());
    EXPECT_TRUE(matched.contains("npm") && matched.contains("python")) << checks.dump();
}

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
