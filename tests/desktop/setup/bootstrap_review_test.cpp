/*
 * Checks how a bootstrap plan is reviewed, how one of its commands is run and how steps are marked
 * done, using real files and the local state database. A review derives the steps from a project's
 * setup files and the progress from recorded events. A run is matched against that same plan,
 * starts the command in the project's folder and records an event, plus a second one that marks
 * the step when the command succeeds. The fake tools leave files in their working directory, which
 * shows whether, where and with which arguments they ran.
 */
#include "fake_host.hpp"
#include "setup_fixture.hpp"

#include <zorvel/state/local_state.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <larkspan/desktop/setup/bootstrap_review.hpp>

namespace larkspan::desktop::setup {
namespace {

using zorvel::json::Json;

// Tied to the fixture, whose `.nvmrc` says 20.11.1. Commands are matched by their text, so a new
// version there needs a new one here.
const std::string k_mise = "mise use -g node@20.11.1";

// A confirmed input for the mise step, so a case varies only the command text. The project is left
// unset, which means the workspace root.
SetupBootstrapCommandExecutionInput mise_input(std::string command = k_mise) {
    return {std::nullopt, "node", "activate_node_mise", std::move(command), true};
}

// Gives at most 100 events. A failed open, an open that finds no state and a failed query all come
// back as an empty list, so it is a count of one or more that proves the state was read.
std::vector<zorvel::state::StateEvent> events_of(const std::filesystem::path& root,
                                                 std::string_view kind) {
    auto state = zorvel::state::LocalState::open_read_only(root);
    if (!state || !*state)
        return {};
    auto events = (*state)->events_of_kind(kind, 100);
    return events ? *events : std::vector<zorvel::state::StateEvent>{};
}

// A file that cannot be opened reads as an empty string, so comparing with the expected text also
// fails when the file is absent.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SetupBootstrapReview, lists_the_missing_tools_steps_without_creating_state) {
    test::NodeProjectWorkspace workspace;
    const auto review =
        review_setup_bootstrap_for_root(*desktop::test::context_for(workspace.root()), {});
    ASSERT_TRUE(review) << review.error().message();
    EXPECT_EQ(review->plan.platform, "linux");
    EXPECT_EQ(review->progress.status, "not_started");
    EXPECT_EQ(review->progress.step_count, review->plan.steps.size());
    const auto json = to_json(*review);
    EXPECT_EQ(json["current_platform"], "linux");
    EXPECT_EQ(json["plan"]["steps"][0]["commands"][0], k_mise);
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
}

// A review names the project it plans for: its own setup files decide the steps, as Readiness
// counts that project's tools, and a step is run in that project's folder.
struct ProjectCase {
    std::string name{};
    // Unset means the workspace root.
    std::optional<std::string> project{};
    // Whether the plan has steps at all. Not looked at when `error` is set.
    bool node_steps = false;
    // The full message of the expected refusal. Empty means the review must succeed.
    std::string error{};
};

class SetupBootstrapProject : public testing::TestWithParam<ProjectCase> {};

// The same tree serves each case: a Node project at the root, `docs` with nothing but a readme and
// `web` with only an `.nvmrc`. What changes the answer is the project named, so steps of the root
// must not show up for `docs`.
TEST_P(SetupBootstrapProject, reviews_the_named_project) {
    const ProjectCase& c = GetParam();
    test::NodeProjectWorkspace workspace;
    workspace.write("docs/README.md", "docs\n");
    workspace.write("web/.nvmrc", "20.11.1\n");
    const auto review =
        review_setup_bootstrap_for_root(*desktop::test::context_for(workspace.root()),
                                        {.platform = std::nullopt, .project = c.project});
    if (!c.error.empty()) {
        ASSERT_FALSE(review);
        EXPECT_EQ(review.error().message(), c.error);
        return;
    }
    ASSERT_TRUE(review) << review.error().message();
    EXPECT_EQ(!review->plan.steps.empty(), c.node_steps) << to_json(*review).dump();
    // A project that declares nothing had nothing checked: it is not ready, and no step
    // list makes it complete.
    EXPECT_EQ(review->plan.status, c.node_steps ? "review" : "not_checked");
    if (!c.node_steps) {
        EXPECT_EQ(review->progress.status, "not_checked");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SetupBootstrapProject,
    testing::Values(
        ProjectCase{.name = "the_root_when_none_is_named", .node_steps = true},
        ProjectCase{.name = "a_project_that_declares_nothing", .project = "docs"},
        ProjectCase{.name = "a_project_that_declares_node", .project = "web", .node_steps = true},
        ProjectCase{.name = "a_project_that_is_not_there",
                    .project = "nowhere",
                    .error = "invalid command: bootstrap project `nowhere` does not exist"},
        ProjectCase{.name = "a_path_out_of_the_workspace",
                    .project = "../x",
                    .error = "invalid command: bootstrap project path `../x` must stay inside "
                             "the workspace"}),
    [](const auto& c) { return c.param.name; });

TEST(SetupBootstrapRun, a_projects_step_runs_in_its_folder_and_is_unknown_to_another) {
    test::NodeProjectWorkspace workspace;
    workspace.write("docs/README.md", "docs\n");
    workspace.write("web/.nvmrc", "20.11.1\n");
    // Writes each argument followed by `|` into a file in the working directory. The file's place
    // tells where the command ran, and its text how the command line was split.
    workspace.tool("mise", "printf '%s|' \"$@\" > \"$PWD/mise-args.txt\"");
    auto input = mise_input();
    input.project = "web";
    const auto run =
        run_setup_bootstrap_command_for_root(*desktop::test::context_for(workspace.root()), input);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(run->run.marked_completed);
    EXPECT_EQ(read(workspace.root() / "web" / "mise-args.txt"), "use|-g|node@20.11.1|");
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / "mise-args.txt"));

    // The step and the command are unchanged, but `docs` declares nothing and its plan has no
    // steps. The step is therefore what is reported missing, not the command.
    input.project = "docs";
    const auto elsewhere =
        run_setup_bootstrap_command_for_root(*desktop::test::context_for(workspace.root()), input);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().message(),
              "invalid command: bootstrap step was not found in the reviewed plan");
    // Marking a step by hand is held to the project's plan as well, so a step cannot be ticked off
    // where the plan does not have it.
    DesktopSetupBootstrapStepInput step{
        std::nullopt, "node", "activate_node_mise", true, std::string("docs")};
    EXPECT_FALSE(set_setup_bootstrap_step_completed_for_root(
        *desktop::test::context_for(workspace.root()), step));
}

TEST(SetupBootstrapRun, runs_a_reviewed_command_records_it_and_marks_the_step) {
    test::NodeProjectWorkspace workspace;
    // The script also prints `installing`, a word that the JSON check below searches for to show
    // that output is left out.
    workspace.tool("mise", "printf '%s|' \"$@\" > \"$PWD/mise-args.txt\"; echo installing");
    // The blanks around the command are ignored when it is matched. Blanks inside it are not, as
    // the `inner_blank_differs` case shows.
    const auto run = run_setup_bootstrap_command_for_root(
        *desktop::test::context_for(workspace.root()), mise_input("  " + k_mise + " "));
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->run.status, "completed");
    EXPECT_EQ(run->run.exit_code, 0);
    EXPECT_EQ(run->run.command_index, 0U);
    // A step key is the tool, a colon and the option code. The same string is the subject of the
    // recorded events.
    EXPECT_EQ(run->run.step_key, "node:activate_node_mise");
    EXPECT_TRUE(run->run.marked_completed);
    EXPECT_EQ(read(workspace.root() / "mise-args.txt"), "use|-g|node@20.11.1|");
    ASSERT_EQ(run->review.progress.completed_steps.size(), 1U);
    EXPECT_EQ(run->review.progress.completed_steps[0].step_key, "node:activate_node_mise");
    // Other steps of the plan are still open, such as the volta option marked in a later test, so
    // one finished step gives `in_progress`.
    EXPECT_EQ(run->review.progress.status, "in_progress");

    const auto json = to_json(*run);
    EXPECT_EQ(json["stdout_returned"], false);
    EXPECT_EQ(json["review"]["progress"]["completed_step_count"], 1);
    const auto text = zorvel::json::dump_compact(json);
    EXPECT_EQ(text.find("installing"), std::string::npos);

    const auto executed = events_of(workspace.root(), "setup_bootstrap_command_executed");
    ASSERT_EQ(executed.size(), 1U);
    EXPECT_EQ(executed[0].subject, "node:activate_node_mise");
    // The event names the step by its subject and leaves the command text out of the stored
    // detail.
    EXPECT_EQ(executed[0].detail_json.find("mise use"), std::string::npos);
    const auto detail = Json::parse(executed[0].detail_json);
    EXPECT_EQ(detail["status"], "completed");
    EXPECT_EQ(detail["surface"], "desktop");
    const auto completed = events_of(workspace.root(), "setup_bootstrap_step_completed");
    ASSERT_EQ(completed.size(), 1U);
    // Tells that the mark came from a run of the command.
    EXPECT_EQ(Json::parse(completed[0].detail_json)["completed_by_execution"], true);
}

// A command that exits with an error does not make the call fail: the result still has a value,
// with status `failed` and exit code 3. The attempt is recorded, but without the second event the
// step stays open.
TEST(SetupBootstrapRun, a_failing_command_is_recorded_but_not_marked_done) {
    test::NodeProjectWorkspace workspace;
    workspace.tool("mise", "exit 3");
    const auto run = run_setup_bootstrap_command_for_root(
        *desktop::test::context_for(workspace.root()), mise_input());
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->run.status, "failed");
    EXPECT_EQ(run->run.exit_code, 3);
    EXPECT_FALSE(run->run.marked_completed);
    EXPECT_EQ(run->review.progress.completed_step_count, 0U);
    EXPECT_EQ(events_of(workspace.root(), "setup_bootstrap_command_executed").size(), 1U);
    EXPECT_TRUE(events_of(workspace.root(), "setup_bootstrap_step_completed").empty());

    // PATH holds only the fake tools, so sleep needs its full path. `exec` puts it in the shell's
    // place, so the process that was started is the one that sleeps and no child outlives it.
    workspace.tool("mise", "exec /bin/sleep 5");
    // The inner function takes the time limit directly: 200 ms against a sleep of 5 seconds. The
    // callback returns false each time it is asked, so `timed_out` is due to the limit alone.
    const auto slow = run_setup_bootstrap_command_inner(
        workspace.root(), mise_input(), std::chrono::milliseconds(200), [] { return false; });
    ASSERT_TRUE(slow) << slow.error().message();
    EXPECT_EQ(slow->status, "timed_out") << slow->error.value_or("");
    EXPECT_FALSE(slow->marked_completed);
}

struct RefusalCase {
    std::string name{};
    SetupBootstrapCommandExecutionInput input{};
    // Without the `invalid command: ` prefix, which the test puts in front.
    std::string message{};
};

class SetupBootstrapRunRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SetupBootstrapRunRefusal, refuses_before_anything_runs_or_is_recorded) {
    test::NodeProjectWorkspace workspace;
    workspace.tool("mise", "touch \"$PWD/ran\"");
    const auto& c = GetParam();
    const auto run = run_setup_bootstrap_command_for_root(
        *desktop::test::context_for(workspace.root()), c.input);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "invalid command: " + c.message);
    // `ran` would exist if the tool had started, and the database if an event had been written.
    // Both must be absent, so the checks have to come before either step.
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / "ran"));
    EXPECT_FALSE(std::filesystem::exists(workspace.state_db()));
    const auto queued = queue_setup_bootstrap_command_job_for_root(workspace.root(), c.input);
    ASSERT_FALSE(queued);
}

// The messages also fix the order of the checks. `mise use -g node@20 TOKEN=x` is not in the plan
// either, yet it is reported as sensitive, so that check precedes the lookup. `run_anything` comes
// with an unknown command too, but the missing step is named first. In `inner_blank_differs`, the
// two blanks after `use` are enough to make it another command.
INSTANTIATE_TEST_SUITE_P(
    Inputs,
    SetupBootstrapRunRefusal,
    testing::Values(
        RefusalCase{.name = "unconfirmed",
                    .input = {std::nullopt, "node", "activate_node_mise", k_mise, false},
                    .message = "confirmed approval is required before running a bootstrap command"},
        RefusalCase{.name = "command_not_in_plan",
                    .input = mise_input("mise use -g node@21.0.0"),
                    .message = "bootstrap command was not found in the reviewed plan"},
        RefusalCase{.name = "inner_blank_differs",
                    .input = mise_input("mise use  -g node@20.11.1"),
                    .message = "bootstrap command was not found in the reviewed plan"},
        RefusalCase{.name = "step_not_in_plan",
                    .input = {std::nullopt, "node", "run_anything", "mise use", true},
                    .message = "bootstrap step was not found in the reviewed plan"},
        RefusalCase{.name = "blank_tool",
                    .input = {std::nullopt, " ", "activate_node_mise", k_mise, true},
                    .message = "bootstrap step tool, option code, and command are required"},
        RefusalCase{.name = "secret_looking_command",
                    .input = mise_input("mise use -g node@20 TOKEN=x"),
                    .message = "bootstrap command appears to contain sensitive material"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(SetupBootstrapSteps, marking_and_unmarking_is_the_newest_event) {
    test::NodeProjectWorkspace workspace;
    // The tool has blanks around it and still gives the key `node:activate_node_volta`. The last
    // value, `completed`, is unset, which counts as marking the step done.
    DesktopSetupBootstrapStepInput input{
        std::nullopt, " node ", "activate_node_volta", std::nullopt};
    const auto marked = set_setup_bootstrap_step_completed_for_root(
        *desktop::test::context_for(workspace.root()), input);
    ASSERT_TRUE(marked) << marked.error().message();
    ASSERT_EQ(marked->progress.completed_steps.size(), 1U);
    EXPECT_EQ(marked->progress.completed_steps[0].step_key, "node:activate_node_volta");
    EXPECT_EQ(marked->progress.status, "in_progress");

    // The step was marked a moment ago. After this call its key is gone from the progress, so the
    // latest change decides and not the earlier mark.
    input.completed = false;
    const auto unmarked = set_setup_bootstrap_step_completed_for_root(
        *desktop::test::context_for(workspace.root()), input);
    ASSERT_TRUE(unmarked);
    EXPECT_TRUE(unmarked->progress.completed_steps.empty());
    EXPECT_EQ(unmarked->progress.status, "not_started");

    // `completed` is still false here: an unknown step is refused even when the call would only
    // unmark it.
    input.option_code = "nope";
    const auto missing = set_setup_bootstrap_step_completed_for_root(
        *desktop::test::context_for(workspace.root()), input);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "bootstrap step was not found in the reviewed plan");
}

TEST(SetupBootstrapProgress, reads_subjects_and_falls_back_to_the_event_time) {
    test::NodeProjectWorkspace workspace;
    {
        // The inner block ends the life of this state object before the review below reads the
        // same database.
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state);
        // No step key in the detail: the subject names the step; a fractional time is not one.
        ASSERT_TRUE(state->record_event("setup_bootstrap_step_completed",
                                        "node:activate_node_mise",
                                        Json{{"completed_at", 1.5}}));
        // Here the detail has a step key, and it wins over the subject `other:step`. The time 42
        // is a whole number and is kept.
        ASSERT_TRUE(state->record_event(
            "setup_bootstrap_step_completed",
            "other:step",
            Json{{"step_key", "npm:install_or_activate_on_path"}, {"completed_at", 42}}));
    }
    const auto review =
        review_setup_bootstrap_for_root(*desktop::test::context_for(workspace.root()), {});
    ASSERT_TRUE(review) << review.error().message();
    const auto& steps = review->progress.completed_steps;
    ASSERT_EQ(steps.size(), 2U);
    EXPECT_EQ(steps[0].step_key, "node:activate_node_mise");
    // The 1.5 was turned down, so this is the time of the event itself, in the present and far
    // above 1000. Cutting 1.5 down to 1 would fail here.
    EXPECT_GT(steps[0].completed_at, 1000);
    EXPECT_EQ(steps[1].step_key, "npm:install_or_activate_on_path");
    EXPECT_EQ(steps[1].completed_at, 42);
}

} // namespace
} // namespace larkspan::desktop::setup
