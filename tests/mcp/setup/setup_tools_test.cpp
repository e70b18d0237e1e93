/*
 * Drives the setup tools through MCP sessions over a small workspace with a node project, `web`,
 * and a python project, `api`: plan, bootstrap, overview, version check and package-manager pin.
 * Each `call` starts a session of its own that inherits this process's environment, so a test sets
 * PATH, and any other variable it needs, before its first call. What one call leaves for the next
 * is therefore on disk: the workspace files, the state database and the marks that fake tools
 * append. Overviews list projects from that database, so tests that expect rows run
 * `index_projects` first.
 */
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// The server looks tools up on its own PATH, inherited from this test; each test case runs
// in its own process, so setting it here reaches only the server started below.
class SearchPath {
public:
    explicit SearchPath(const fs::path& dir) {
        // The old value is copied into a string before `setenv`, because the pointer `getenv`
        // returned may no longer be good once the variable is changed.
        if (const char* old = std::getenv("PATH"))
            old_ = old;
        ::setenv("PATH", dir.c_str(), 1);
    }

    ~SearchPath() {
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::optional<std::string> old_;
};

// The body runs under `/bin/sh` with a PATH that the tests narrow to the tools folder, so it can
// use shell built-ins such as `echo` but has to name other programs by their full path, as
// `/usr/bin/env` is below.
void write_tool(const zorvel::test::TempDir& dir,
                const std::string& name,
                const std::string& body) {
    const fs::path path = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// Compared byte for byte after refused pins and previews. Its two-space indent and final newline
// also show up in the text expected after an applied pin, so a change here has to be made there
// too.
constexpr const char* k_web_package = "{\n  \"name\": \"web\",\n  \"version\": \"1.0.0\"\n}\n";

// Gives `web` all it needs and `api` nothing: there are fakes for node and pnpm, but none for
// python or uv. The node fake prints `v20.11.1` against a pin of `20.11.1`, which has to count as
// a match despite the leading `v`.
class SetupTools : public testing::Test {
protected:
    void SetUp() override {
        workspace_.write("web/package.json", k_web_package);
        workspace_.write("web/pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
        workspace_.write("web/.nvmrc", "20.11.1\n");
        workspace_.write("api/pyproject.toml",
                         "[project]\nname = \"api\"\nrequires-python = \">=3.10\"\n");
        workspace_.write("api/uv.lock", "version = 1\n");
        write_tool(tools_, "node", "echo v20.11.1\n");
        write_tool(tools_, "pnpm", "echo 9.1.0\n");
    }

    // Puts the rows straight into the state database, so no indexing tool has to run first. A
    // failed assertion here leaves only this helper, and the calling test goes on without the
    // rows.
    void index_projects() {
        auto state = zorvel::state::LocalState::open(workspace_.root());
        ASSERT_TRUE(state) << state.error().message();
        // `web` goes in before `api`, yet the overview is expected to list `api` first, so the
        // tests that read `projects[1]` as `web` do not lean on the order of insertion.
        for (const char* path : {"web", "api"}) {
            auto insert = zorvel::state::Statement::prepare(
                state->db(),
                "INSERT INTO projects(path, remote, branch, default_branch, dirty, indexed_at) "
                "VALUES(?1, NULL, NULL, NULL, 0, 0)");
            ASSERT_TRUE(insert);
            ASSERT_TRUE(insert->bind_text(1, path));
            ASSERT_TRUE(insert->run());
        }
    }

    // Returns the whole result, not only its structured content, so that tests can read `isError`
    // and the text as well. A tool that refuses still gives a result, with `isError` true; only a
    // call without any result fails the expectation here, and it yields a null value.
    Json call(const std::string& tool, Json arguments = Json::object()) {
        test::McpSession session(workspace_.root(), {});
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result);
        return result ? *result : Json();
    }

    zorvel::test::TempWorkspace workspace_;
    zorvel::test::TempDir tools_;
};

TEST_F(SetupTools, plan_and_bootstrap_answer_for_node_and_python_projects) {
    const SearchPath path(tools_.path());
    const Json plan = call("plan_setup", {{"project", "web"}});
    ASSERT_EQ(plan["isError"], false) << test::result_text(plan);
    const Json& report = plan["structuredContent"];
    EXPECT_EQ(report["apply"], false);
    // Nothing is applied, so the state before and after has to be the same.
    EXPECT_EQ(report["before"], report["after"]);
    EXPECT_EQ(report["before"]["package_manager"], "pnpm");
    // Node and pnpm are both found, so the one thing left to plan is the `packageManager` field
    // that `package.json` lacks. The same step is also listed as blocked, because planning does
    // not write it.
    ASSERT_EQ(report["planned_actions"].size(), 1u);
    EXPECT_EQ(report["planned_actions"][0]["code"], "pin_package_manager");
    EXPECT_EQ(report["blocked_actions"][0]["reason"],
              "edit package.json explicitly after choosing the intended package-manager version; "
              "Larkspan does not "
              "write packageManager pins in read-only planning");
    // The text part of an answer is the structured report itself in compact form, so a client that
    // reads only text loses nothing.
    EXPECT_EQ(test::result_text(plan), zorvel::json::dump_compact(report));

    const Json bootstrap =
        call("review_setup_bootstrap", {{"project", "api"}, {"platform", "Darwin"}});
    ASSERT_EQ(bootstrap["isError"], false) << test::result_text(bootstrap);
    const Json& steps = bootstrap["structuredContent"];
    EXPECT_EQ(steps["platform"], "macos");
    EXPECT_EQ(steps["status"], "review");
    EXPECT_EQ(steps["missing_tool_count"], 2); // python and uv
    EXPECT_EQ(steps["groups"][0]["code"], "language_runtimes");

    const Json default_platform = call("review_setup_bootstrap", {{"project", "api"}});
    EXPECT_EQ(default_platform["structuredContent"]["platform"], "linux");
    EXPECT_EQ(
        test::result_text(call("review_setup_bootstrap", {{"project", "api"}, {"platform", 7}})),
        "argument `platform` must be a string");

    // A project path that climbs out of the workspace is answered with an error, not with a plan
    // for a folder elsewhere.
    const Json outside = call("plan_setup", {{"project", "../elsewhere"}});
    EXPECT_EQ(outside["isError"], true);
}

TEST_F(SetupTools, overview_lists_indexed_projects) {
    const SearchPath path(tools_.path());
    // Asked before `index_projects`, which opens the database: both folders are on disk, but
    // without an index the overview counts none, and asking must not create the database file.
    const Json empty = call("get_setup_overview");
    ASSERT_EQ(empty["isError"], false) << test::result_text(empty);
    EXPECT_EQ(empty["structuredContent"]["project_count"], 0);
    EXPECT_FALSE(fs::exists(workspace_.state_db()));

    index_projects();
    const Json overview = call("get_setup_overview");
    ASSERT_EQ(overview["isError"], false) << test::result_text(overview);
    const Json& report = overview["structuredContent"];
    EXPECT_EQ(report["project_count"], 2);
    ASSERT_EQ(report["projects"].size(), 2u);
    EXPECT_EQ(report["projects"][0]["project"], "api");
    EXPECT_EQ(report["projects"][0]["package_manager"], "uv");
    EXPECT_EQ(report["projects"][0]["machine_ready"], false);
    // The field is left out for a project without JavaScript files, not sent as null, so a reader
    // has to test for its presence.
    EXPECT_FALSE(report["projects"][0].contains("javascript_package_manager_intent"));
    EXPECT_EQ(report["projects"][1]["project"], "web");
    EXPECT_EQ(report["projects"][1]["machine_ready"], true);
    EXPECT_EQ(report["projects"][1]["javascript_package_manager_intent"]["manager"], "pnpm");
}

TEST_F(SetupTools, verify_probes_afresh_each_call) {
    const test::SandboxOff sandbox_off; // its children leave their marks outside
    const fs::path marker = tools_.path() / "calls";
    // Each run of the fake node appends one `x`. Two rounds must leave exactly two, which shows
    // both that the second call probed again and that one call probes node once. As each round has
    // its own session, this would also catch an answer kept on disk.
    write_tool(tools_, "node", "echo x >> '" + marker.string() + "'\necho v20.11.1\n");
    const SearchPath path(tools_.path());
    for (int round = 1; round <= 2; ++round) {
        const Json verify = call("verify_setup_versions", {{"project", "web"}});
        ASSERT_EQ(verify["isError"], false) << test::result_text(verify);
        const Json& report = verify["structuredContent"];
        EXPECT_EQ(report["cache_hit"], false);
        // `web` pins only node, in `.nvmrc`; pnpm is on PATH but has no pinned version to be
        // compared with, so it adds nothing to the count.
        EXPECT_EQ(report["checked_count"], 1);
        EXPECT_EQ(report["checks"][0]["status"], "match");
        EXPECT_EQ(report["command_output_returned"], false);
    }
    EXPECT_EQ(zorvel::files::read_file(marker).value_or(""), "x\nx\n");
}

// The server runs with a canary in variables of every kind; the probes it starts see the
// basics and their tool's own variables, never a canary.
TEST_F(SetupTools, probes_see_no_variable_of_the_server_beyond_what_the_tool_needs) {
    const test::SandboxOff sandbox_off; // its children leave their marks outside
    const fs::path seen = tools_.path() / "seen";
    // Both fakes append their environment to the same file, so one search at the end covers the
    // node and the python probe together.
    write_tool(tools_, "node", "/usr/bin/env >> '" + seen.string() + "'\necho v20.11.1\n");
    write_tool(tools_, "python", "/usr/bin/env >> '" + seen.string() + "'\necho 'Python 3.10.4'\n");
    const SearchPath path(tools_.path());
    const char* const canaries[] = {"ZORVEL_DAEMON_TOKEN",
                                    "ZORVEL_VAULT_PASSPHRASE",
                                    "ZORVEL_API_KEY_VALUE",
                                    "AWS_SECRET_ACCESS_KEY",
                                    "GITHUB_TOKEN",
                                    "DATABASE_URL",
                                    "SOME_SETTING"};
    for (const char* name : canaries)
        ::setenv(name, "canary-value", 1);
    ::setenv("NVM_DIR", "/opt/nvm", 1);
    // The fixture gives `api` only a version range; this file adds an exact pin, equal to what the
    // fake python prints.
    workspace_.write("api/.python-version", "3.10.4\n");
    for (const char* project : {"web", "api"}) {
        const Json verify = call("verify_setup_versions", {{"project", project}});
        EXPECT_EQ(verify["isError"], false) << test::result_text(verify);
    }
    for (const char* name : canaries)
        ::unsetenv(name);
    ::unsetenv("NVM_DIR");
    const std::string text = zorvel::files::read_file(seen).value_or("");
    // Also proves that a probe ran and wrote the file. Without it, a missing file would read as
    // empty text and the canary check below would pass on nothing.
    EXPECT_NE(text.find("NVM_DIR=/opt/nvm"), std::string::npos) << text;
    EXPECT_NE(text.find("PATH="), std::string::npos);
    EXPECT_EQ(text.find("canary"), std::string::npos) << text;
}

TEST_F(SetupTools, pin_never_writes_into_git_or_state_folders_nor_past_a_nul) {
    const SearchPath path(tools_.path());
    const std::string planted = "{\"name\": \"inner\"}\n";
    // Each protected folder gets a `package.json` of its own, so a refusal cannot come merely from
    // the file being absent.
    const auto git_json = workspace_.write("web/.git/package.json", planted);
    const auto state_json = workspace_.write(".zorvel/local/package.json", planted);
    // Leads to the same `.git` folder under a name that does not show it, so a check of the given
    // path's text alone would let it through.
    fs::create_directory_symlink(workspace_.root() / "web" / ".git", workspace_.root() / "gitlink");
    using namespace std::string_literals;
    // The `s` suffix keeps the bytes after the NUL. Cut off at the NUL, the last path would read
    // as plain `web`, a valid project, and the pin would go through; the final check on
    // `web/package.json` would show that.
    for (const std::string& project :
         {"web/.git"s, "gitlink"s, ".zorvel/local"s, "web\0/../../outside"s}) {
        // `apply` and `force` are both set, so that neither preview mode nor a lockfile conflict
        // can be the reason that nothing is written.
        const Json result = call("pin_package_manager",
                                 {{"project", project},
                                  {"package_manager", "pnpm@9.1.0"},
                                  {"apply", true},
                                  {"force", true}});
        EXPECT_EQ(result["isError"], true) << project;
    }
    EXPECT_EQ(zorvel::files::read_file(git_json).value_or(""), planted);
    EXPECT_EQ(zorvel::files::read_file(state_json).value_or(""), planted);
    EXPECT_EQ(zorvel::files::read_file(workspace_.root() / "web" / "package.json").value_or(""),
              k_web_package);
}

TEST_F(SetupTools, pin_previews_then_rewrites_only_the_field) {
    const SearchPath path(tools_.path());
    const fs::path package_json = workspace_.root() / "web" / "package.json";

    // The project does not exist either, but the missing argument is what gets reported, so
    // arguments are checked before the project is looked up.
    const Json missing = call("pin_package_manager", {{"project", "nowhere"}});
    EXPECT_EQ(missing["isError"], true);
    EXPECT_EQ(test::result_text(missing), "missing `package_manager` argument");

    const Json preview =
        call("pin_package_manager", {{"project", "web"}, {"package_manager", "pnpm@9.1.0"}});
    ASSERT_EQ(preview["isError"], false) << test::result_text(preview);
    // `changed` tells whether the file was written, not whether it would be, so it stays false in
    // a preview that nothing blocks.
    EXPECT_EQ(preview["structuredContent"]["changed"], false);
    EXPECT_EQ(preview["structuredContent"]["blocked"], false);
    EXPECT_EQ(zorvel::files::read_file(package_json).value_or(""), k_web_package);

    // Blocked, a preview is a report and an apply an error.
    const Json blocked_preview =
        call("pin_package_manager", {{"project", "web"}, {"package_manager", "yarn@4.2.2"}});
    EXPECT_EQ(blocked_preview["isError"], false);
    EXPECT_EQ(blocked_preview["structuredContent"]["blocked"], true);
    const Json blocked =
        call("pin_package_manager",
             {{"project", "web"}, {"package_manager", "yarn@4.2.2"}, {"apply", true}});
    EXPECT_EQ(blocked["isError"], true);
    EXPECT_EQ(blocked["structuredContent"]["changed"], false);
    EXPECT_EQ(blocked["structuredContent"]["block_reason"],
              "pnpm-lock.yaml implies pnpm; pass `force: true` only if you are intentionally "
              "migrating to yarn");
    EXPECT_EQ(zorvel::files::read_file(package_json).value_or(""), k_web_package);

    // Has to come after the previews and the refused apply, since they compare the file with its
    // first content. The field is added as the last member, with the indent and the final newline
    // kept.
    const Json applied =
        call("pin_package_manager",
             {{"project", "web"}, {"package_manager", "pnpm@9.1.0"}, {"apply", true}});
    ASSERT_EQ(applied["isError"], false) << test::result_text(applied);
    EXPECT_EQ(applied["structuredContent"]["changed"], true);
    EXPECT_EQ(applied["structuredContent"]["after"]["javascript_package_manager_intent"]["pinned"],
              true);
    EXPECT_EQ(zorvel::files::read_file(package_json).value_or(""),
              "{\n  \"name\": \"web\",\n  \"version\": \"1.0.0\",\n  \"packageManager\": "
              "\"pnpm@9.1.0\"\n}\n");

    // Without a `package.json` even a preview is an error, unlike the lockfile conflict above,
    // which a preview only reports.
    const Json no_file =
        call("pin_package_manager", {{"project", "api"}, {"package_manager", "pnpm@9.1.0"}});
    EXPECT_EQ(no_file["isError"], true);
    EXPECT_EQ(test::result_text(no_file),
              "invalid command: package.json is required before pinning packageManager");
}

// A broken lockfile heads its project's row with the file and where it broke, in the setup
// overview as in the readiness overview.
TEST_F(SetupTools, a_broken_lockfile_is_named_with_where_it_broke) {
    const SearchPath path(tools_.path());
    // The bracket is never closed, so the file stops being valid YAML only after a good first
    // line.
    workspace_.write("web/pnpm-lock.yaml", "lockfileVersion: '9.0'\nimporters: [\n");
    index_projects();
    const Json overview = call("get_setup_overview");
    ASSERT_EQ(overview["isError"], false) << test::result_text(overview);
    const Json& web = overview["structuredContent"]["projects"][1];
    ASSERT_EQ(web["project"], "web");
    const std::string headline = web["readiness_headline"].get<std::string>();
    EXPECT_TRUE(headline.starts_with("Fix `web/pnpm-lock.yaml`: ")) << headline;
    EXPECT_NE(headline.find("line "), std::string::npos) << headline;
    const Json readiness = call("get_readiness_overview");
    // Thirty characters are the 26 of the fixed opening, from `Fix` to the space after the colon,
    // and the first four of the reason, so the two overviews have to agree on the file and on how
    // the reason begins.
    EXPECT_NE(test::result_text(readiness).find(headline.substr(0, 30)), std::string::npos)
        << test::result_text(readiness);
}

// A package.json that is there and broken is named in the overview and in the pin, never
// read as a project without a package manager.
TEST_F(SetupTools, a_broken_package_json_is_named_in_the_overview_and_the_pin) {
    const SearchPath path(tools_.path());
    // Cut off after the comma, so the name can be seen in the text but the file does not parse as
    // JSON.
    workspace_.write("web/package.json", "{\"name\": \"web\",");
    index_projects();
    const std::string named = "could not be read: `web/package.json`: ";
    const Json overview = call("get_setup_overview");
    ASSERT_EQ(overview["isError"], false) << test::result_text(overview);
    const Json& web = overview["structuredContent"]["projects"][1];
    ASSERT_EQ(web["project"], "web");
    ASSERT_EQ(web["unreadable_files"].size(), 1u) << web.dump();
    EXPECT_TRUE(web["unreadable_files"][0].get<std::string>().starts_with(named));
    EXPECT_EQ(web["javascript_package_manager_intent"]["unreadable"], web["unreadable_files"][0]);
    // A project whose files can all be read still carries the field, as an empty list.
    EXPECT_EQ(overview["structuredContent"]["projects"][0]["unreadable_files"], Json::array());

    // `apply` is not given, so this is a preview; a file that cannot be read makes it an error all
    // the same, with the same wording as the overview.
    const Json pin =
        call("pin_package_manager", {{"project", "web"}, {"package_manager", "pnpm@9.1.0"}});
    EXPECT_EQ(pin["isError"], true);
    EXPECT_NE(test::result_text(pin).find(named), std::string::npos) << test::result_text(pin);
}

} // namespace
} // namespace larkspan::mcp
