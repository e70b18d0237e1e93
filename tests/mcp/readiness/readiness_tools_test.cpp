/*
 * Drives the readiness, health, action plan and project check tools through MCP sessions and
 * checks the JSON they answer. The fixture first builds a workspace with two committed
 * repositories and indexes it, because the reports take their rows from that index. Tool calls
 * then go through one helper, which swaps the process environment for fake tools and a planted
 * secret, opens a new session, and fails the test if the secret's value comes back. The resource
 * test sets up the same environment itself, and the parameterized contract cases alter one
 * repository after indexing, before their first call.
 */
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// No fixture file holds this text, so finding it in a reply means it was read from the
// environment.
constexpr const char* k_planted = "planted-readiness-value-7f3a";

// The server inherits this test's environment: a PATH of fake tools (plus the real git)
// and a planted secret value that no answer may carry.
class ScopedEnv {
public:
    // Keeps the name as a bare pointer, so it must outlive the object; the callers pass literals.
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    ScopedEnv(const char* name, const std::string& value)
        : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }

    // A variable that was unset before is removed again, not left behind as an empty string.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty optional means the variable was not set, which differs from set to an empty string.
    std::optional<std::string> old_;
};

class ReadinessTools : public testing::Test {
protected:
    // Order matters: files are written and committed first, and the index is built last over the
    // finished repositories.
    void SetUp() override {
        const auto git =
            zorvel::process::find_executable("git", std::getenv("PATH") ? std::getenv("PATH") : "");
        ASSERT_TRUE(git.has_value());
        // While a call runs, PATH is this folder alone, so git must be reachable from here. It is
        // looked up now, under the test's own PATH.
        fs::create_symlink(*git, bin_.path() / "git");
        // The stubs succeed and print nothing. They need the execute bit to be run as commands.
        for (const char* tool : {"node", "npm"}) {
            const fs::path p = bin_.write(tool, "#!/bin/sh\nexit 0\n");
            ::chmod(p.c_str(), 0755);
        }
        app_.write("package.json", "{\"name\":\"app\"}\n");
        app_.write("package-lock.json", "{}\n");
        app_.write(".node-version", "20\n");
        // Declares a required secret with no linked source. Its name matches the variable that
        // call() plants, so the tools have a real value within reach that they must not repeat.
        app_.write(".zorvel/env.yaml",
                   "schema_version: 1\nvariables:\n  - name: READINESS_TOKEN\n"
                   "    required: true\n    secret: true\n"
                   "    source: {kind: unlinked}\ncommands: []\n"
                   "generated_from: []\n");
        app_.commit_all();
        // Only a README: with no contract here, this project is the "missing" counterpart to app.
        web_.write("README.md", "web\n");
        web_.commit_all();
        auto state = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, ws_.root()).has_value());
    }

    // The guards are declared before the session and so destroyed after it: the session ends while
    // the fake environment still holds. With no reply the test is marked failed and an empty
    // object returned.
    Json call(const std::string& tool, Json arguments = Json::object()) {
        const ScopedEnv path("PATH", bin_.path().string());
        const ScopedEnv secret("READINESS_TOKEN", k_planted);
        test::McpSession session(ws_.root(), {});
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        if (!result)
            return Json::object();
        // Searches the whole dumped reply, so a leak in the text copy or an error message counts
        // as well as one in the structured report.
        EXPECT_EQ(result->dump().find(k_planted), std::string::npos) << tool;
        return *result;
    }

    zorvel::test::TempWorkspace ws_;
    zorvel::test::TempDir bin_;
    // Must stay below ws_: members are initialized in declaration order, and both repositories
    // take their folder from ws_.root().
    zorvel::test::GitRepo app_{zorvel::test::GitRepo::InDirectory{ws_.root() / "app"}};
    zorvel::test::GitRepo web_{zorvel::test::GitRepo::InDirectory{ws_.root() / "web"}};
};

TEST_F(ReadinessTools, overview_rows_follow_the_index) {
    const Json result = call("get_readiness_overview", {{"fetch", false}});
    ASSERT_FALSE(result.value("isError", false)) << result.dump();
    const Json& o = result["structuredContent"];
    EXPECT_EQ(o["fetch"], false);
    EXPECT_EQ(o["project_count"], 2);
    ASSERT_EQ(o["projects"].size(), 2U);
    EXPECT_EQ(o["projects"][0]["project"], "app");
    EXPECT_EQ(o["projects"][0]["readiness"]["state"], "ready") << o["projects"][0].dump(2);
    EXPECT_EQ(o["projects"][1]["project"], "web");
    EXPECT_EQ(o["projects"][1]["readiness"]["state"], "missing");
    // One project in each state, app ready and web missing, gives one count per state.
    EXPECT_EQ(o["readiness_state_counts"], (Json{{"missing", 1}, {"ready", 1}}));
    EXPECT_EQ(o["secret_values_returned"], false);
}

TEST_F(ReadinessTools, health_filters_by_project) {
    const Json all = call("get_project_health");
    EXPECT_TRUE(all["structuredContent"]["project_filter"].is_null());
    EXPECT_EQ(all["structuredContent"]["projects"].size(), 2U);

    // The filter is normalized before matching: "./web/" is answered as "web".
    const Json one = call("get_project_health", {{"project", "./web/"}});
    const Json& h = one["structuredContent"];
    EXPECT_EQ(h["project_filter"], "web");
    ASSERT_EQ(h["projects"].size(), 1U);
    EXPECT_EQ(h["projects"][0]["primary_action"], "zorvel setup check web");

    // A path that climbs out of the workspace is a tool error, not an empty project list.
    const Json outside = call("get_project_health", {{"project", "../elsewhere"}});
    EXPECT_EQ(outside.value("isError", false), true);
}

TEST_F(ReadinessTools, action_plan_lists_project_items) {
    const Json result = call("get_readiness_actions");
    const Json& plan = result["structuredContent"];
    EXPECT_EQ(plan["project_count"], 2);
    ASSERT_EQ(plan["projects"].size(), 2U);
    EXPECT_GT(plan["projects"][1]["action_count"].get<int>(), 0);
    // Row 1 is web, as rows come in path order here, and action ids carry their project as a
    // prefix.
    const std::string id = plan["projects"][1]["actions"][0]["id"];
    EXPECT_TRUE(id.starts_with("web:")) << id;
    // The device of a fresh state is not initialised yet.
    EXPECT_EQ(plan["workspace_actions"][0]["code"], "device_readiness");
}

TEST_F(ReadinessTools, project_check_joins_setup_env_and_rules) {
    const Json app = call("run_project_check", {{"path", "app"}});
    ASSERT_FALSE(app.value("isError", false)) << app.dump();
    const Json& a = app["structuredContent"];
    EXPECT_EQ(a["path"], "app");
    EXPECT_EQ(a["env"]["exists"], true);
    EXPECT_TRUE(a["env"]["vault_health"].is_object());
    EXPECT_TRUE(a["setup"].is_object());
    EXPECT_TRUE(a["rules"]["issues"].is_array());

    // Without a path the check covers the workspace root. The contract in app does not count for
    // it, so the root has no report, only the note on how to start.
    const Json root = call("run_project_check");
    const Json& r = root["structuredContent"];
    EXPECT_EQ(r["path"], "");
    EXPECT_EQ(r["env"]["exists"], false);
    EXPECT_TRUE(r["env"]["report"].is_null());
    EXPECT_EQ(r["env"]["note"], "Run `zorvel env init` first.");

    for (const char* bad : {"..", "nowhere"})
        EXPECT_EQ(call("run_project_check", {{"path", bad}}).value("isError", false), true) << bad;
}

TEST_F(ReadinessTools, resources_read_without_creating_state) {
    // This test sends raw resource requests instead of using call(), so it needs its own guards
    // and its own search for the planted value.
    const ScopedEnv path("PATH", bin_.path().string());
    const ScopedEnv secret("READINESS_TOKEN", k_planted);
    for (const char* uri :
         {"larkspan://workspace/readiness", "larkspan://workspace/readiness-actions"}) {
        test::McpSession session(ws_.root(), {});
        const auto reply = session.request("resources/read", {{"uri", uri}});
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(reply->contains("result")) << reply->dump();
        const std::string text = (*reply)["result"]["contents"][0]["text"];
        EXPECT_EQ(text.find(k_planted), std::string::npos);
        const Json report = Json::parse(text);
        EXPECT_EQ(report["fetch"], false) << uri;
        EXPECT_EQ(report["project_count"], 2) << uri;
    }
    // This workspace was never indexed. Reading must report zero projects and must not create the
    // state database as a side effect.
    zorvel::test::TempWorkspace empty;
    test::McpSession session(empty.root(), {});
    const auto reply =
        session.request("resources/read", {{"uri", "larkspan://workspace/readiness"}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Json::parse(std::string((*reply)["result"]["contents"][0]["text"]))["project_count"],
              0);
    EXPECT_FALSE(fs::exists(empty.state_db()));
}

// The state plays two parts: it selects what make() puts on disk and is the value the tools must
// report.
struct ContractCase {
    std::string name;
    std::string state;
};

class ContractStates : public ReadinessTools, public testing::WithParamInterface<ContractCase> {
protected:
    // Runs after SetUp, so web was committed and indexed without a contract. "link" points at a
    // file that is never created, "unreadable" puts a folder where the file belongs, and "missing"
    // changes nothing.
    void make() {
        const fs::path zorvel = web_.path() / ".zorvel";
        if (GetParam().state == "link") {
            fs::create_directories(zorvel);
            fs::create_symlink(bin_.path() / "gone.yaml", zorvel / "env.yaml");
        } else if (GetParam().state == "unreadable") {
            fs::create_directories(zorvel / "env.yaml");
        }
    }
};

// A stranger's dangling or linked contract is never "missing": no tool asks an agent to
// make one over it.
TEST_P(ContractStates, no_tool_invites_a_contract_over_one_that_is_there) {
    make();
    const bool missing = GetParam().state == "missing";
    // Looks for the init command anywhere in the reply, so an invitation in a note, an action or
    // the text copy is caught.
    const auto invites = [](const Json& reply) {
        return reply.dump().find("zorvel env init web") != std::string::npos;
    };

    const Json check = call("run_project_check", {{"path", "web"}});
    ASSERT_FALSE(check.value("isError", false)) << check.dump();
    const Json& env = check["structuredContent"]["env"];
    EXPECT_EQ(env["state"], GetParam().state);
    // A dangling link counts as existing, although a check that follows links would find nothing
    // there.
    EXPECT_EQ(env["exists"], !missing);
    if (!missing) {
        EXPECT_NE(env["note"].get<std::string>().find("`web/.zorvel/env.yaml`"), std::string::npos)
            << env.dump();
    }

    const Json prepared = call("prepare_agent", {{"project", "web"}, {"task", "task"}});
    ASSERT_FALSE(prepared.value("isError", false)) << prepared.dump();
    EXPECT_EQ(prepared["structuredContent"]["env"]["state"], GetParam().state);
    // Tested both ways: the invitation must appear when nothing is there and must be absent
    // otherwise.
    EXPECT_EQ(invites(prepared), missing);

    for (const char* tool : {"get_readiness_overview", "get_env_overview"}) {
        const Json reply = call(tool);
        ASSERT_FALSE(reply.value("isError", false)) << tool << reply.dump();
        EXPECT_EQ(invites(reply), missing) << tool;
    }
}

INSTANTIATE_TEST_SUITE_P(States,
                         ContractStates,
                         testing::Values(ContractCase{"nothing_there", "missing"},
                                         ContractCase{"a_dangling_link", "link"},
                                         ContractCase{"a_folder_in_its_place", "unreadable"}),
                         [](const auto& c) { return c.param.name; });
} // namespace
} // namespace larkspan::mcp
