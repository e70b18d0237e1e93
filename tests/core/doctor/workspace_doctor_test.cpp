/*
 * Runs `workspace_doctor` on throwaway workspaces and checks what its report says, both as a
 * struct and as JSON. Each test first puts the workspace in a known condition, through files, rows
 * in the local state database and in one case a real git repository, and then calls the doctor
 * once. The fixture holds the workspace, and its SQL helper opens the state of that same root, so
 * the doctor reads what the test has just written. Setup has to come before the call, and before a
 * time budget starts in the tests that cut the doctor short.
 */
#include <zorvel/doctor/workspace_doctor.hpp>
#include <zorvel/readiness/agent.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/sandbox_off.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

namespace zorvel::doctor {
namespace {

class WorkspaceDoctor : public ::testing::Test {
protected:
    // Opens the state afresh on each call, so no handle from the setup is still held when the
    // doctor runs. A failed ASSERT here returns only from this helper: the test is marked failed
    // but carries on with its next line.
    void exec(const std::string& sql) {
        auto local = state::LocalState::open(ws_.root());
        ASSERT_TRUE(local.has_value());
        ASSERT_TRUE(local->db().exec(sql).has_value()) << sql;
    }

    // Writes the device row and the `current_device_id` entry pointing at it together, as the
    // doctor's device part needs to know which device is this one. `revoked_at` is NULL for an
    // active device; a number there (3) marks it revoked.
    void register_device(bool revoked) {
        exec(std::string("INSERT INTO devices(id, name, tags_json, created_at, last_seen_at, "
                         "revoked_at) VALUES('desk', 'Desk', '[\"linux\"]', 1, 2, ")
             + (revoked ? "3" : "NULL")
             + ");INSERT INTO metadata(key, value) VALUES('current_device_id', 'desk');");
    }

    // GoogleTest builds a new fixture object for each test, so rows and files from one test do not
    // reach another.
    test::TempWorkspace ws_;
};

TEST_F(WorkspaceDoctor, a_healthy_workspace_is_ok) {
    const test::SandboxOff sandbox_off; // healthy on any machine, bubblewrap or not
    ws_.write(".zorvel/workspace.yaml", "schema_version: 1\nname: w\nroot: /w\nprojects: []\n");
    // Besides adding the device, this is the step that opens the local state before the doctor
    // runs, which `state_exists` below depends on.
    register_device(false);
    auto report = workspace_doctor(ws_.root(), false);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_TRUE(report->ok) << json::dump_compact(to_json(*report));
    EXPECT_EQ(report->issue_count, 0U);
    EXPECT_TRUE(report->state_exists);
    EXPECT_TRUE(report->next_actions.empty()) << testing::PrintToString(report->next_actions);
    const auto json = to_json(*report);
    EXPECT_EQ(json["secret_values_returned"], false);
    EXPECT_TRUE(json["manifest"].is_object());
    EXPECT_TRUE(json["device"].is_object());
}

// A bad manifest path, a secret file a rule would sync, a stale index row and a revoked
// device: each area is counted, and the next actions are listed once each.
TEST_F(WorkspaceDoctor, a_broken_workspace_counts_every_area) {
    // `../outside` climbs out of the workspace root, and this single entry is what makes the
    // manifest count exactly 1 below.
    ws_.write(".zorvel/workspace.yaml",
              "schema_version: 1\nname: w\nroot: /w\nprojects:\n  - path: ../outside\n");
    ws_.write(".zorvelinclude", "secrets.json\n");
    ws_.write("secrets.json", "{}\n");
    register_device(true);
    // No `gone` directory is written, so this one row shows up in two areas: as a state issue and
    // as the one project needing attention in readiness.
    exec("INSERT INTO projects(path, remote, branch, default_branch, dirty, indexed_at) "
         "VALUES('gone', NULL, NULL, NULL, 0, 1)");
    auto report = workspace_doctor(ws_.root(), false);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_FALSE(report->ok);
    EXPECT_EQ(report->manifest_issue_count, 1U);
    // Areas checked with GE may report more than one issue for the same cause; only the manifest
    // and readiness counts are pinned to an exact number.
    EXPECT_GE(report->rules_issue_count, 1U);
    EXPECT_GE(report->state_issue_count, 1U);
    EXPECT_EQ(report->readiness_attention_count, 1U);
    EXPECT_GE(report->device_issue_count, 1U);
    // The total is the plain sum of the six areas. With 1 from the manifest, 1 from readiness and
    // at least 1 each from rules, state and device, it is 5 or more here, whatever the cloud
    // policy adds.
    EXPECT_EQ(report->issue_count,
              report->manifest_issue_count + report->cloud_policy_issue_count
                  + report->rules_issue_count + report->state_issue_count
                  + report->readiness_attention_count + report->device_issue_count);
    const auto& next = report->next_actions;
    ASSERT_FALSE(next.empty());
    // A set drops repeats, so equal sizes prove that no action is listed twice after the areas are
    // merged.
    EXPECT_EQ(std::set<std::string>(next.begin(), next.end()).size(), next.size())
        << testing::PrintToString(next);
    const auto primary = report->readiness.projects.at(0).readiness.primary_action;
    ASSERT_TRUE(primary.has_value());
    EXPECT_NE(std::find(next.begin(), next.end(), *primary), next.end());
    for (const auto& action : report->device.next_actions)
        EXPECT_NE(std::find(next.begin(), next.end(), action), next.end()) << action;
}

TEST_F(WorkspaceDoctor, without_state_the_first_action_adopts_and_nothing_is_created) {
    auto report = workspace_doctor(ws_.root(), true);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_FALSE(report->state_exists);
    EXPECT_TRUE(report->fetch);
    EXPECT_FALSE(report->ok);
    ASSERT_FALSE(report->next_actions.empty());
    EXPECT_EQ(report->next_actions[0], "zorvel adopt " + ws_.root().string());
    // Checked after the call on purpose: the doctor has to look for the state without creating the
    // database as a side effect.
    EXPECT_FALSE(std::filesystem::exists(ws_.state_db()));
}

// A doctor the request's time cut short says so and is never "ok": the rules' walk is the
// part said by name.
TEST_F(WorkspaceDoctor, a_doctor_the_budget_cut_short_is_incomplete_never_ok) {
    ws_.write(".zorvel/workspace.yaml", "schema_version: 1\nname: w\nroot: /w\nprojects: []\n");
    ws_.write("docs/readme.md", "x\n");
    register_device(false);
    // A budget of zero is spent as soon as it starts. It is declared after the setup, so only the
    // doctor and the checks run under it, and it lasts until the end of the test.
    const budget::Scope spent(std::chrono::milliseconds(0));
    auto report = workspace_doctor(ws_.root(), false);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_FALSE(report->ok);
    // The manifest lists no projects and the index has no rows, so those parts have nothing left
    // unchecked and the rules are the first part to be named.
    EXPECT_EQ(report->incomplete_reason,
              "rules: " + budget::spent_reason() + "; `.` was not walked to its end");
    const auto json = to_json(*report);
    EXPECT_EQ(json["incomplete"], true);
    EXPECT_EQ(json["rules"]["incomplete"], true);
}

// The manifest's entries and the indexed projects the time did not reach are counted whole
// and said not checked: none is read healthy, none is flagged either, and the doctor names
// the first part it cut.
TEST_F(WorkspaceDoctor, entries_and_projects_the_budget_did_not_reach_are_said_not_checked) {
    ws_.write(".zorvel/workspace.yaml",
              "schema_version: 1\nname: w\nroot: /w\nprojects:\n  - path: ../outside\n"
              "  - path: web\n  - path: web\n");
    register_device(false);
    // Together with the three manifest entries above, where `web` counts twice, these two rows
    // give the "3 of 3" and "2 of 2" expected below.
    exec("INSERT INTO projects(path, remote, branch, default_branch, dirty, indexed_at) "
         "VALUES('gone', NULL, NULL, NULL, 0, 1), ('web', NULL, NULL, NULL, 0, 1)");
    const budget::Scope spent(std::chrono::milliseconds(0));
    auto report = workspace_doctor(ws_.root(), false);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_FALSE(report->ok);

    EXPECT_EQ(report->manifest.project_count, 3U);
    // The same `../outside` entry is an issue in the broken workspace test; here it was never
    // checked, so it must not be reported as one.
    EXPECT_TRUE(report->manifest.issues.empty());
    EXPECT_EQ(report->manifest.incomplete_reason,
              budget::spent_reason() + "; 3 of 3 manifest entries were not checked");
    EXPECT_EQ(report->state.project_count, 2U);
    EXPECT_EQ(report->state.ok_count, 0U);
    EXPECT_TRUE(report->state.projects.empty());
    EXPECT_EQ(report->state.incomplete_reason,
              budget::spent_reason() + "; 2 of 2 indexed projects were not checked");
    // Manifest and state were both cut, but the report's own reason carries only the manifest's,
    // prefixed with the part's name. The state keeps its reason in its own section.
    EXPECT_EQ(report->incomplete_reason, "manifest: " + *report->manifest.incomplete_reason);

    const auto json = to_json(*report);
    EXPECT_EQ(json["manifest"]["incomplete"], true);
    EXPECT_EQ(json["state"]["incomplete"], true);
    EXPECT_EQ(json["state"]["incomplete_reason"], *report->state.incomplete_reason);
}

// "a" is already present, so the list stays as it is; "c" goes to the end; "B" is added too
// because the comparison is case-sensitive.
TEST(DoctorHelpers, push_unique_keeps_the_first_position) {
    std::vector<std::string> list{"a", "b"};
    push_unique(list, "a");
    push_unique(list, "c");
    push_unique(list, "B");
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c", "B"}));
}

// A merge stopped on a conflict: the doctor's row says in which project, every answer puts
// resolving the unmerged path first, and none offers a stash or a clean.
TEST_F(WorkspaceDoctor, a_conflict_is_named_in_its_project_and_never_stashed) {
    ws_.write(".zorvel/workspace.yaml", "schema_version: 1\nname: w\nroot: /w\nprojects: []\n");
    register_device(false);
    test::GitRepo repo(test::GitRepo::InDirectory{ws_.root() / "web"});
    repo.write("a.txt", "base\n");
    repo.commit_all("base");
    repo.create_branch("topic", true);
    repo.write("a.txt", "topic\n");
    repo.commit_all("topic");
    repo.checkout("main");
    // Both branches now change the same line of `a.txt` since their common `base` commit, so the
    // merge below stops with one unmerged path. Git reports that as a failure, which is why the
    // result is discarded.
    repo.write("a.txt", "main\n");
    repo.commit_all("main");
    (void)repo.git_result({"merge", "topic"});
    // The manifest is empty, so this row is what makes the repository in `web` known to the doctor
    // as a project.
    exec("INSERT INTO projects(path, remote, branch, default_branch, dirty, indexed_at) "
         "VALUES('web', NULL, 'main', 'main', 1, 1)");
    const std::string resolve = "resolve the 1 unmerged path(s) (`a.txt`) and `git add` each, "
                                "then finish it with `git merge --continue` or abort it with "
                                "`git merge --abort`";
    // Also true for an empty list, so it proves something only next to a check that the list holds
    // an action.
    const auto never_stashed = [](const std::vector<std::string>& actions) {
        return std::none_of(actions.begin(), actions.end(), [](const std::string& action) {
            return action.find("stash") != std::string::npos;
        });
    };

    auto report = workspace_doctor(ws_.root(), false);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    // The same advice appears in three forms: bare in the project's row, with "in `web`: " in the
    // doctor's merged list, and with the operation and branch in the agent report below.
    EXPECT_NE(
        std::find(report->next_actions.begin(), report->next_actions.end(), "in `web`: " + resolve),
        report->next_actions.end())
        << testing::PrintToString(report->next_actions);
    EXPECT_TRUE(never_stashed(report->next_actions));
    ASSERT_EQ(report->readiness.projects.size(), 1U);
    const auto& row = report->readiness.projects[0];
    ASSERT_FALSE(row.next_actions.empty());
    EXPECT_EQ(row.next_actions.front(), resolve);
    EXPECT_TRUE(never_stashed(row.next_actions)) << testing::PrintToString(row.next_actions);
    ASSERT_TRUE(row.git_operation);
    EXPECT_EQ(row.git_operation->unmerged_count, std::optional<std::uint64_t>(1));

    // Asks for the agent report on the same conflicted project, which must reach the same verdict
    // as the doctor: not ready, resolve first, no stash.
    const auto prepared = readiness::prepare_agent_report_with_options(
        ws_.root(), ws_.root() / "web", "fix", false, false);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
    EXPECT_FALSE(prepared->ready);
    EXPECT_TRUE(never_stashed(prepared->next_actions))
        << testing::PrintToString(prepared->next_actions);
    EXPECT_NE(std::find(prepared->next_actions.begin(),
                        prepared->next_actions.end(),
                        "a merge is in progress on branch `main`: " + resolve),
              prepared->next_actions.end())
        << testing::PrintToString(prepared->next_actions);
}

} // namespace
} // namespace zorvel::doctor
