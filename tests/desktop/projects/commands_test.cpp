#include "fake_host.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/sandbox_off.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop {
namespace {

using test::Answers;
using test::FakeHost;

Answers::Answer call(const std::string& name, const std::string& payload) {
    FakeHost host;
    Answers answers;
    handle_invocation(Invocation{name, *zorvel::json::parse(payload), answers.responder()}, host);
    EXPECT_EQ(answers.all.size(), 1u) << name;
    return answers.all.empty() ? Answers::Answer{} : answers.all[0];
}

struct ProjectCommandCase {
    std::string name;
    std::string command;
    std::string args; // "ROOT" stands for the workspace root
    bool ok;
    std::string text; // the whole error text, or a part of the answer
};

class ProjectCommands : public testing::TestWithParam<ProjectCommandCase> {};

TEST_P(ProjectCommands, decode_their_arguments_and_answer_records_or_redacted_errors) {
    zorvel::test::TempWorkspace workspace;
    std::string args = GetParam().args;
    const std::string root =
        zorvel::json::dump_compact(zorvel::json::Json(workspace.root().string()));
    for (auto at = args.find("ROOT"); at != std::string::npos; at = args.find("ROOT"))
        args.replace(at, 4, root);
    const auto answer = call(GetParam().command, args);
    EXPECT_EQ(answer.ok, GetParam().ok) << answer.text;
    if (GetParam().ok)
        EXPECT_NE(answer.text.find(GetParam().text), std::string::npos) << answer.text;
    else
        EXPECT_EQ(answer.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    ProjectCommands,
    testing::Values(
        ProjectCommandCase{"health_without_daemon",
                    "get_desktop_project_health",
                    R"({"root":ROOT,"input":{}})",
                    true,
                    R"("available":false,"error":null)"},
        ProjectCommandCase{"plan_array_input",
                    "get_desktop_project_hydration_plan",
                    R"({"root":ROOT,"input":[5,null,true]})",
                    true,
                    R"("missing_only":true,"limit":100)"},
        ProjectCommandCase{"camel_case_path",
                    "hydrate_desktop_project",
                    R"({"root":ROOT,"input":{"projectPath":"web"}})",
                    false,
                    "invalid args `input` for command `hydrate_desktop_project`: missing field "
                    "`path`"},
        ProjectCommandCase{"negative_job_id",
                    "get_project_hydrate_ready_job",
                    R"({"root":"/no/such/root","jobId":-1})",
                    false,
                    "invalid args `jobId` for command `get_project_hydrate_ready_job`: invalid "
                    "value: integer `-1`, expected u64"},
        ProjectCommandCase{"cancel_unconfirmed",
                    "cancel_project_hydrate_ready_job",
                    R"({"root":ROOT,"jobId":3,"confirmed":false})",
                    false,
                    "invalid command: confirmed approval is required before canceling ready "
                    "project hydration"},
        ProjectCommandCase{
            "secret_branch_is_refused_without_its_value",
            "register_desktop_project",
            R"({"root":ROOT,"input":{"path":"web","remote":"git@h:o/r.git","branch":"ghp_abcdefghijklmnopqrstuvwx","confirmed":true}})",
            false,
            "invalid command: project registration branch appears to contain a secret value"},
        ProjectCommandCase{"registers",
                    "register_desktop_project",
                    R"({"root":ROOT,"input":["web","git@h:o/r.git",null,null,true]})",
                    true,
                    R"("path":"web","branch":null,"clone_mode":"blobless","project_count":1)"}),
    [](const auto& param_info) { return param_info.param.name; });

} // namespace
} // namespace larkspan::desktop

namespace larkspan::desktop {
namespace {

// The desktop indexes a folder's repositories itself, and writes nothing into a folder that
// holds none (or whose index already holds them all).
TEST(ProjectIndex, indexes_the_repositories_of_a_folder_and_leaves_a_folder_without_any_as_it_was) {
    zorvel::test::TempWorkspace empty;
    const auto root_of = [](const std::filesystem::path& root) {
        return zorvel::json::dump_compact(zorvel::json::Json(root.string()));
    };
    const auto none = call("index_desktop_projects", R"({"root":)" + root_of(empty.root()) + "}");
    ASSERT_TRUE(none.ok) << none.text;
    EXPECT_NE(none.text.find(R"("indexed":false,"added_count":0,"project_count":0)"), std::string::npos)
        << none.text;
    EXPECT_FALSE(std::filesystem::exists(empty.root() / ".zorvel")) << "nothing written";

    zorvel::test::TempWorkspace code;
    for (const char* name : {"api", "web"}) {
        zorvel::test::GitRepo repo(zorvel::test::GitRepo::InDirectory{code.root() / name});
        repo.write("README.md", name);
        repo.commit_all();
    }
    const auto first = call("index_desktop_projects", R"({"root":)" + root_of(code.root()) + "}");
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_NE(first.text.find(R"("indexed":true,"added_count":2,"project_count":2)"), std::string::npos)
        << first.text;
    const auto again = call("index_desktop_projects", R"({"root":)" + root_of(code.root()) + "}");
    EXPECT_NE(again.text.find(R"("indexed":false,"added_count":0,"project_count":2)"), std::string::npos)
        << again.text;
}

// The Projects panel's list is the dashboard's projects tile, read on its own: the same
// record, before and after indexing, and nothing made in a folder without state.
TEST(ProjectList, is_the_overview_projects_tile) {
    zorvel::test::TempWorkspace code;
    const std::string root = zorvel::json::dump_compact(zorvel::json::Json(code.root().string()));
    const auto listed = [&] {
        const auto answer = call("list_desktop_projects", R"({"root":)" + root + "}");
        EXPECT_TRUE(answer.ok) << answer.text;
        return *zorvel::json::parse(answer.text);
    };
    const auto tile = [&] {
        const auto answer = call("get_desktop_overview", R"({"root":)" + root + "}");
        EXPECT_TRUE(answer.ok) << answer.text;
        return (*zorvel::json::parse(answer.text))["projects"];
    };
    EXPECT_EQ(listed()["state_exists"], false);
    EXPECT_FALSE(std::filesystem::exists(code.root() / ".zorvel" / "state"));
    zorvel::test::GitRepo repo(zorvel::test::GitRepo::InDirectory{code.root() / "api"});
    repo.write("README.md", "api");
    repo.commit_all();
    ASSERT_TRUE(call("index_desktop_projects", R"({"root":)" + root + "}").ok);
    const auto after = listed();
    EXPECT_EQ(after["indexed_count"], 1);
    EXPECT_EQ(after["projects"][0]["path"], "api");
    EXPECT_EQ(after, tile());
}

// Where the sandbox cannot start, a command whose children ran without it says so in
// `sandbox_note`, the doctor's own line, though its body ran on a worker of its own after the
// invocation returned; with the sandbox on or forced off, and in an answer no child served,
// there is no such member.
class SandboxNoteCommands : public testing::TestWithParam<zorvel::test::SandboxMode::Mode> {};

TEST_P(SandboxNoteCommands, answer_with_the_note_only_when_a_child_ran_outside_the_sandbox) {
    const zorvel::test::SandboxMode mode(GetParam());
    const auto status = zorvel::process::sandbox_status();
    // As found, it is noted on a machine where bubblewrap cannot start.
    const bool noted = status.state == zorvel::process::SandboxState::unavailable;
    zorvel::test::TempWorkspace workspace;
    const zorvel::test::GitRepo app{zorvel::test::GitRepo::InDirectory{workspace.root() / "app"}};
    app.write("a.txt", "a\n");
    app.commit_all();
    const zorvel::json::Json root(workspace.root().string());
    const auto answer_of = [](const std::string& name, const zorvel::json::Json& args) {
        FakeHost host;
        host.defer_async = true;
        Answers answers;
        handle_invocation(Invocation{name, args, answers.responder()}, host);
        host.run_pending_async();
        EXPECT_EQ(answers.all.size(), 1u) << name;
        return answers.all.empty() ? Answers::Answer{} : answers.all[0];
    };
    // Indexing reads each repository through git.
    const auto indexed = answer_of("index_desktop_projects", {{"root", root}});
    ASSERT_TRUE(indexed.ok) << indexed.text;
    const auto report = zorvel::json::parse(indexed.text);
    ASSERT_TRUE(report && report->is_object()) << indexed.text;
    EXPECT_EQ(report->contains("sandbox_note"), noted) << indexed.text;
    if (noted) {
        // The doctor's line, as the page's last screen leaves it (a path of the machine's in
        // bubblewrap's own words reads as a local path).
        const std::string note = (*report).value("sandbox_note", "");
        EXPECT_TRUE(note.starts_with("sandbox: not available here (")) << note;
        if (GetParam() == zorvel::test::SandboxMode::Mode::unavailable) {
            EXPECT_EQ(note, zorvel::process::sandbox_line(status));
        }
    }
    // The project's health asks the daemon only.
    const auto health = answer_of("get_desktop_project_health",
                                  {{"root", root}, {"input", zorvel::json::Json::object()}});
    EXPECT_TRUE(health.ok) << health.text;
    EXPECT_EQ(health.text.find("sandbox"), std::string::npos) << health.text;
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         SandboxNoteCommands,
                         testing::Values(zorvel::test::SandboxMode::Mode::unavailable,
                                         zorvel::test::SandboxMode::Mode::off,
                                         zorvel::test::SandboxMode::Mode::as_found),
                         [](const auto& c) {
                             return std::string(zorvel::test::SandboxMode::name(c.param));
                         });

// A command's body that runs on a worker after the invocation returned still keeps the
// workspace's own folders off its children's PATH; once it is answered they are no longer
// fenced.
TEST(WorkerCommandFence, stands_until_the_command_is_answered) {
    zorvel::test::TempWorkspace workspace;
    const std::string inside = (workspace.root() / "bin").string();
    const std::string path = inside + ":/usr/bin";
    FakeHost host;
    host.defer_async = true;
    Answers answers;
    handle_invocation(Invocation{"index_desktop_projects",
                                 zorvel::json::Json{{"root", workspace.root().string()}},
                                 answers.responder()},
                      host);
    EXPECT_EQ(zorvel::process::child_search_path(path), "/usr/bin");
    host.run_pending_async();
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_EQ(zorvel::process::child_search_path(path), path);
}

} // namespace
} // namespace larkspan::desktop
