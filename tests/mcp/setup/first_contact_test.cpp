// A new user's first contact with a workspace of several ecosystems (node, rust, python,
// ruby and a mise project), as an agent would make it: index, then ask readiness, health,
// setup and versions. Nothing reads ready, clean or complete that is not.
#include "mcp_session.hpp"

#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;
using zorvel::setup::test::ScopedVariable;
using zorvel::setup::test::write_fake_tool;
using zorvel::test::GitRepo;

class FirstContact : public testing::Test {
protected:
    void SetUp() override {
        // node: pins 20.11.1, the machine has no node.
        GitRepo& web = repo("web");
        web.write("package.json", R"({"name": "web", "version": "1.0.0"})");
        web.write("pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
        web.write(".nvmrc", "20.11.1\n");
        // rust: pins a nightly whose `miri` rustup has not installed.
        GitRepo& crate = repo("crate");
        crate.write("Cargo.lock", "version = 3\n");
        crate.write("rust-toolchain.toml",
                    "[toolchain]\nchannel = \"nightly\"\ncomponents = [\"miri\"]\n");
        // python: pins 3.12.1, the machine's python is 3.11.
        GitRepo& api = repo("api");
        api.write("pyproject.toml", "[project]\nname = \"api\"\nrequires-python = \">=3.11\"\n");
        api.write("uv.lock", "version = 1\n");
        api.write(".python-version", "3.12.1\n");
        // ruby: a pin in the Gemfile that nothing compares.
        GitRepo& shop = repo("shop");
        shop.write("Gemfile", "source 'https://rubygems.org'\nruby \"3.3.0\"\n");
        shop.write(".ruby-version", "3.3.0\n");
        // mise: a Phoenix app pinning its tools in `mise.toml`, on a machine without mise.
        GitRepo& phoenix = repo("phoenix");
        phoenix.write("mise.toml",
                      "[tools]\nelixir = \"1.17.3\"\nerlang = \"27.1\"\nnode = \"24\"\n");
        for (const auto& made : repos_)
            made->commit_all("first");

        const std::string triple = "nightly-x86_64-unknown-linux-gnu";
        fs::create_directories(rustup_.path() / "toolchains" / triple / "lib" / "rustlib");
        rustup_.write("toolchains/" + triple + "/lib/rustlib/components",
                      "rustc-x86_64-unknown-linux-gnu\ncargo-x86_64-unknown-linux-gnu\n");
        write_fake_tool(tools_, "pnpm", "echo 9.1.0\n");
        write_fake_tool(tools_, "uv", "echo uv 0.4.0\n");
        write_fake_tool(tools_, "python", "echo 'Python 3.11.7'\n");
        write_fake_tool(tools_, "rustup", "echo 'rustc 1.80.0-nightly'\n");
        for (const char* proxy : {"cargo", "rustc"})
            fs::create_symlink("rustup", tools_.path() / proxy);
        // The machine's own git, and nothing else of it: no node, mise or rustup of its own.
        fs::create_directories(git_only_.path());
        fs::create_symlink("/usr/bin/git", git_only_.path() / "git");
        path_.emplace("PATH", tools_.path().string() + ":" + git_only_.path().string());
        rustup_home_.emplace("RUSTUP_HOME", rustup_.path().string());
    }

    GitRepo& repo(const std::string& name) {
        repos_.push_back(std::make_unique<GitRepo>(GitRepo::InDirectory{ws_.root() / name}));
        return *repos_.back();
    }

    Json
    report(test::McpSession& session, const std::string& tool, Json arguments = Json::object()) {
        // Every row of an overview, not only its first page.
        if (tool.ends_with("_overview") || tool == "get_readiness_actions"
            || tool == "get_project_health" || tool == "explain_workspace")
            arguments.emplace("limit", 1000);
        const auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result) << tool;
        if (!result)
            return Json::object();
        EXPECT_EQ(result->value("isError", true), false)
            << tool << ": " << test::result_text(*result);
        return result->value("structuredContent", Json::object());
    }

    zorvel::test::TempWorkspace ws_;
    std::vector<std::unique_ptr<GitRepo>> repos_;
    zorvel::test::TempDir tools_;
    zorvel::test::TempDir rustup_;
    zorvel::test::TempDir git_only_;
    std::optional<ScopedVariable> path_;
    std::optional<ScopedVariable> rustup_home_;
};

TEST_F(FirstContact, no_project_reads_ready_or_complete_that_is_not) {
    test::McpSession session(ws_.root(), {});
    const Json indexed = report(session, "find_project");
    // A repository cloned after the index was made.
    GitRepo late(GitRepo::InDirectory{ws_.root() / "late"});
    late.write("README.md", "late\n");
    late.commit_all("first");

    for (const char* tool : {"get_readiness_overview",
                             "get_project_health",
                             "get_setup_overview",
                             "get_env_overview",
                             "get_readiness_actions"}) {
        const Json answer = report(session, tool);
        EXPECT_EQ(answer.value("unindexed_repository_count", 0), 1)
            << tool << ": " << answer.dump();
        EXPECT_NE(answer.value("index_note", "").find("`find_project`"), std::string::npos) << tool;
    }
    // Only the python project has every tool it names; whether their versions match is
    // verification's to say, below. Every other project reads as not ready.
    for (const char* tool : {"get_readiness_overview", "get_project_health"}) {
        for (const auto& row : report(session, tool).value("projects", Json::array())) {
            if (row.value("project", "") == "api")
                continue;
            EXPECT_EQ(row.value("ready", true), false) << tool << ": " << row.dump();
            const std::string state = row.contains("readiness")
                                          ? row["readiness"].value("state", "")
                                          : row.value("readiness_state", "");
            EXPECT_NE(state, "ready") << tool << ": " << row.dump();
        }
    }

    const Json setup = report(session, "get_setup_overview");
    std::map<std::string, Json> rows;
    for (const auto& row : setup["projects"])
        rows[row["project"].get<std::string>()] = row;
    ASSERT_EQ(rows.size(), 5u) << setup.dump();
    for (const auto& [project, row] : rows) {
        if (project != "api") {
            EXPECT_NE(row.value("readiness_state", ""), "ready") << row.dump();
        }
    }
    // What the machine lacks: node, the pinned rust component, mise.
    EXPECT_EQ(rows.at("web")["machine_ready"], false) << rows.at("web").dump();
    EXPECT_EQ(rows.at("crate")["machine_ready"], false) << rows.at("crate").dump();
    EXPECT_EQ(rows.at("phoenix")["machine_ready"], false) << rows.at("phoenix").dump();
    EXPECT_EQ(rows.at("shop")["ready"], false);

    // What the machine has, checked against the pin: python is not the pinned one.
    const Json verified = report(session, "verify_setup_versions", Json{{"project", "api"}});
    EXPECT_GE(verified.value("mismatch_count", 0), 1) << verified.dump();
}

// The ruby project pins Ruby in its Gemfile, which Larkspan reads but does not compare, on a
// machine without bundler: every tool that answers for it says so, none says ready, and none
// tells the agent to add version files it has.
TEST_F(FirstContact, every_setup_answer_names_what_it_did_not_check) {
    test::McpSession session(ws_.root(), {});
    const std::string named = "`Gemfile`: the Ruby version it pins is not checked by Larkspan";
    const auto names_the_pin = [&](const Json& list) {
        for (const auto& item : list)
            if (item.is_string() && item.get<std::string>() == named)
                return true;
        return false;
    };
    const auto no_metadata_advice = [](const Json& setup) {
        for (const auto& action : setup.value("repair_actions", Json::array()))
            if (action.value("code", "") == "add_toolchain_metadata"
                || action.value("code", "") == "add_setup_manifest")
                return false;
        return true;
    };
    const Json project{{"project", "shop"}};

    const Json plan = report(session, "plan_setup", project);
    EXPECT_NE(plan["before"].value("readiness_state", ""), "ready") << plan.dump();
    EXPECT_EQ(plan["before"].value("machine_ready", true), false);
    EXPECT_TRUE(names_the_pin(plan["before"]["not_checked"])) << plan.dump();
    EXPECT_TRUE(no_metadata_advice(plan["before"])) << plan.dump();

    const Json bootstrap = report(session, "review_setup_bootstrap", project);
    EXPECT_NE(bootstrap.value("status", ""), "ready") << bootstrap.dump();
    EXPECT_TRUE(names_the_pin(bootstrap["not_checked"])) << bootstrap.dump();

    const Json verified = report(session, "verify_setup_versions", project);
    bool verify_names = false;
    for (const auto& check : verified["checks"])
        verify_names =
            verify_names
            || (check.value("status", "") == "not_checked" && check.value("message", "") == named);
    EXPECT_TRUE(verify_names) << verified.dump();

    report(session, "find_project");
    const Json prepared =
        report(session, "prepare_agent", Json{{"project", "shop"}, {"task", "look"}});
    EXPECT_EQ(prepared.value("ready", true), false);
    EXPECT_EQ(prepared["checks"].value("setup_machine_ready", true), false) << prepared.dump();
    EXPECT_NE(prepared["checks"].value("setup_machine_state", "ready"), "ready");
    EXPECT_NE(prepared.value("setup_readiness_state", "ready"), "ready");
    EXPECT_TRUE(names_the_pin(prepared["setup"]["not_checked"])) << prepared.dump();
    EXPECT_TRUE(no_metadata_advice(prepared["setup"])) << prepared.dump();

    const Json overview = report(session, "get_setup_overview");
    for (const auto& row : overview["projects"]) {
        if (row.value("project", "") != "shop")
            continue;
        EXPECT_NE(row.value("machine_state", "ready"), "ready") << row.dump();
        EXPECT_TRUE(names_the_pin(row["not_checked"])) << row.dump();
    }
}

// A project the index knows whose folder was deleted reads missing in every answer, never
// clean from the index.
TEST_F(FirstContact, a_deleted_project_reads_missing_everywhere) {
    test::McpSession session(ws_.root(), {});
    report(session, "find_project");
    fs::remove_all(ws_.root() / "web");

    bool found = false;
    const Json found_rows = report(session, "find_project");
    for (const auto& row : found_rows["items"]) {
        if (row.value("path", "") != "web")
            continue;
        found = true;
        EXPECT_TRUE(row["dirty"].is_null()) << row.dump();
        EXPECT_EQ(row.value("status_reason", ""), "indexed project path is missing");
    }
    EXPECT_TRUE(found);
    const Json setup = report(session, "get_setup_overview");
    for (const auto& row : setup["projects"]) {
        if (row.value("project", "") != "web")
            continue;
        EXPECT_EQ(row.value("readiness_headline", ""), "indexed project path is missing");
        EXPECT_EQ(row.value("ready", true), false);
    }
    for (const char* tool : {"get_readiness_overview", "get_project_health"}) {
        const Json answer = report(session, tool);
        int seen = 0;
        for (const auto& row : answer["projects"]) {
            if (row.value("project", "") != "web")
                continue;
            ++seen;
            EXPECT_EQ(row.value("path_exists", true), false) << tool << ": " << row.dump();
            EXPECT_EQ(row.value("ready", true), false) << tool;
        }
        EXPECT_EQ(seen, 1) << tool << ": " << answer.dump();
    }
}

} // namespace
} // namespace larkspan::mcp
