/*
 * Exercises the calls that hydrate one project and queue or cancel a ready-hydration job, and the
 * conversion of a job row into the desktop's result. The calls find a fake daemon through an
 * endpoint file in a temporary workspace, and the recorded queries show what was sent, or that
 * nothing was. The row conversion is called directly with built JSON, so it needs no daemon.
 * Throughout, what the daemon returns is checked as strictly as what the caller gives: paths must
 * stay relative, and a row that discloses too much is refused whole.
 */
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/projects/projects.hpp>

namespace larkspan::desktop::projects {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::TempWorkspace;

class ProjectHydration : public testing::Test {
protected:
    // The file has to be written before each test body, because the calls are given only the
    // workspace root and find the daemon through it.
    void SetUp() override {
        zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    }

    TempWorkspace workspace;
    FakeDaemon daemon;
};

TEST(ProjectHydrationWithoutDaemon, refuses_a_blank_path_and_needs_the_daemon) {
    TempWorkspace workspace;
    // No endpoint file exists here either, so getting the path message shows that the path is
    // checked before the daemon is looked for.
    EXPECT_EQ(hydrate_desktop_project_for_root(workspace.root(), {.path = "  "}).error().message(),
              "invalid command: project path is required");
    const auto missing = hydrate_desktop_project_for_root(workspace.root(), {.path = "web"});
    ASSERT_FALSE(missing);
    EXPECT_NE(
        missing.error().message().find("start the local daemon before hydrate desktop project"),
        std::string::npos);
    EXPECT_FALSE(get_project_hydrate_ready_job_for_root(workspace.root(), 1));
}

TEST_F(ProjectHydration, sends_the_trimmed_path_and_checks_the_report) {
    // Two replies for two calls: a good report without surplus, then one whose path is absolute
    // and whose `branch` is missing.
    daemon.script(
        "POST",
        "/projects/hydrate",
        {FakeResponse{.body = R"({"report":{"path":"web","branch":"main","clone_mode":"blobless",)"
                              R"("already_present":false},"file_contents_returned":false,)"
                              R"("secret_values_returned":false})"},
         FakeResponse{.body =
                          R"({"report":{"path":"/etc","clone_mode":"full","already_present":true},)"
                          R"("file_contents_returned":false,"secret_values_returned":false})"}});
    const auto hydrated = hydrate_desktop_project_for_root(workspace.root(), {.path = " web "});
    ASSERT_TRUE(hydrated) << hydrated.error().message();
    EXPECT_EQ((*hydrated)["hydrated"], true);
    EXPECT_EQ((*hydrated)["branch"], "main");
    // The members of `report` are lifted to the top level of the result, so the wrapper itself
    // must be gone.
    EXPECT_FALSE(hydrated->contains("report"));
    // The daemon's reply did not mention this flag; the result states it anyway.
    EXPECT_EQ((*hydrated)["remote_returned"], false);
    EXPECT_EQ(daemon.requests().back().query, "path=web");
    const auto absolute = hydrate_desktop_project_for_root(workspace.root(), {.path = "web"});
    // The request was the same valid `web` as before, so this refusal rests on the path in the
    // reply alone.
    ASSERT_FALSE(absolute);
    EXPECT_EQ(
        absolute.error().message(),
        "invalid command: project hydrate result path `/etc` must be a non-empty relative path");
}

TEST_F(ProjectHydration, queue_sends_only_what_was_given_and_refuses_unconfirmed) {
    // The row leaves out `updated_at`, any progress detail and any result, so the assertions below
    // show what the conversion fills in.
    const std::string row =
        R"({"id":7,"kind":"projects.hydrate_ready","status":"queued","progress_percent":0,)"
        R"("created_at":100,"repair_actions":[],"replay_request_returned":false,)"
        R"("file_contents_returned":false,"secret_values_returned":false})";
    daemon.route("POST", "/projects/hydrate-ready/run-background", FakeResponse{.body = row});
    EXPECT_EQ(
        queue_project_hydrate_ready_job_for_root(workspace.root(), {}).error().message(),
        "invalid command: confirmed approval is required before queuing ready project hydration");
    // Approval is checked before any contact with the daemon, so an unconfirmed call leaves no
    // request behind.
    EXPECT_TRUE(daemon.requests().empty());
    auto queued = queue_project_hydrate_ready_job_for_root(workspace.root(), {.confirmed = true});
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_EQ(daemon.requests().back().query, "confirmed=true&dry_run=false");
    // With no `updated_at` in the row, the creation time of 100 stands in for it.
    EXPECT_EQ((*queued)["updated_at"], 100);
    EXPECT_EQ((*queued)["progress_phase"], "pending");
    EXPECT_EQ((*queued)["active"], true);
    EXPECT_FALSE(queued->contains("repair_actions"));
    EXPECT_EQ((*queued)["result_returned"], false);
    EXPECT_EQ((*queued)["non_empty_target_count"], 0);
    queued = queue_project_hydrate_ready_job_for_root(
        workspace.root(), {.limit = 5000, .project = " web ", .all = true, .confirmed = true});
    ASSERT_TRUE(queued);
    // Optional parameters appear only once they are set, and the limit goes out as 5000, not cut
    // to 1000 as it is for the plan view.
    EXPECT_EQ(daemon.requests().back().query,
              "confirmed=true&dry_run=false&all=true&limit=5000&project=web");
    EXPECT_FALSE(cancel_project_hydrate_ready_job_for_root(workspace.root(), 7, false));
}

// The extra text must begin with a comma, since it follows the last member, and must leave valid
// JSON, because the parse result is dereferenced directly. The single empty repair action is what
// later gives a `repair_action_count` of 1.
Json job_row(const std::string& extra) {
    return *zorvel::json::parse(
        R"({"id":3,"kind":"projects.hydrate_ready","status":"running","progress_percent":40,)"
        R"("created_at":10,"updated_at":20,"repair_actions":[{}],"replay_request_returned":false,)"
        R"("file_contents_returned":false,"secret_values_returned":false)"
        + extra + "}");
}

struct RowCase {
    std::string name;
    std::string extra;
    std::string error; // empty: accepted
};

class HydrateReadyRows : public testing::TestWithParam<RowCase> {};

TEST_P(HydrateReadyRows, refuses_other_kinds_unsafe_documents_and_bad_checkpoints) {
    const auto result =
        desktop_project_hydrate_ready_job_result("/w", job_row(GetParam().extra), false);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(result) << result.error().message();
    } else {
        ASSERT_FALSE(result);
        // The daemon's row: its own failure, never said as the caller's bad input.
        EXPECT_EQ(result.error().message(), GetParam().error);
    }
}

constexpr const char* k_unsafe =
    "daemon ready project hydration job response included unsafe fields; refusing to display it in "
    "desktop";

// A member named `token_value` is accepted while it is null and refused once it holds text. An
// absolute path or a true disclosure flag nested in `result` fails the whole row, as does
// secret-looking text in `error`.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    HydrateReadyRows,
    testing::Values(
        RowCase{"null_token_value", R"(,"result":{"token_value":null})", ""},
        RowCase{"token_value", R"(,"result":{"token_value":"x"})", k_unsafe},
        RowCase{"remote_returned", R"(,"result":{"remote_returned":true})", k_unsafe},
        RowCase{"absolute_project", R"(,"result":{"projects":[{"path":"/etc"}]})", k_unsafe},
        RowCase{"secret_error", R"(,"error":"ghp_abcdefghijklmnopqrstuv")", k_unsafe},
        RowCase{"checkpoint_without_path",
                R"(,"progress_detail":{"checkpoints":[{"status":"x"}]})",
                "project hydrate-ready progress checkpoint omitted path"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(HydrateReadyResult, cuts_long_progress_texts_only_for_display) {
    const std::string long_path = std::string(170, 'a');
    const auto result = desktop_project_hydrate_ready_job_result(
        "/w",
        job_row(R"(,"progress_detail":{"phase":")" + std::string(200, 'p') + R"(","current_path":")"
                + long_path + R"("})"),
        false);
    ASSERT_TRUE(result) << result.error().message();
    // Of the 200 characters 160 are kept and an ellipsis is added, so the shown text is longer
    // than the limit by that one mark.
    EXPECT_EQ((*result)["progress_phase"], std::string(160, 'p') + "…");
    EXPECT_EQ((*result)["current_path"], std::string(160, 'a') + "…");
    // The climbing part starts after 170 characters, beyond the cut at 160. The first `..` cancels
    // the long name and the second leaves the workspace, so a check made on the shortened text
    // would miss it.
    const auto climbing = desktop_project_hydrate_ready_job_result(
        "/w",
        job_row(R"(,"progress_detail":{"current_path":")" + long_path + R"(/../../x"})"),
        false);
    ASSERT_FALSE(climbing);
    EXPECT_NE(climbing.error().message().find("must stay inside the workspace"), std::string::npos);
}

TEST(HydrateReadyResult, other_kinds_are_refused) {
    Json row = job_row("");
    row["kind"] = "setup.bootstrap.command.run";
    EXPECT_EQ(
        desktop_project_hydrate_ready_job_result("/w", row, false).error().message(),
        "daemon ready project hydration job response had an unexpected job kind");
}

TEST(HydrateReadyResult, keeps_eight_checkpoints_defaults_and_counts_from_the_result) {
    // Together with the nine added in the loop this makes ten checkpoints, of which the result
    // keeps the first eight. This one lacks a status and has a percentage above 100, to bring out
    // the defaults.
    std::string checkpoints = R"({"path":"a","progress_percent":150})";
    for (int i = 0; i < 9; ++i)
        checkpoints += R"(,{"path":"p)" + std::to_string(i)
                       + R"(","status":"hydrated","progress_percent":50})";
    const auto result = desktop_project_hydrate_ready_job_result(
        "/w",
        job_row(
            R"(,"progress_detail":{"phase":"cloning","current_path":"p3","current_index":3,)"
            R"("total_count":10,"hydrated_count":9,"checkpoints":[)"
            + checkpoints
            + R"(]},)"
              R"("result":{"confirmed":true,"hydrated_count":-1,"failed_count":2.5,"ready_count":4})"),
        true);
    ASSERT_TRUE(result) << result.error().message();
    const OrderedJson& r = *result;
    EXPECT_EQ(r["checkpoint_count"], 8);
    // A percentage out of range falls back to 0; 150 is not lowered to 100.
    EXPECT_EQ(r["checkpoints"][0]["progress_percent"], 0);
    EXPECT_EQ(r["checkpoints"][0]["status"], "checkpoint");
    EXPECT_EQ(r["checkpoints"][0]["reason"], "checkpoint");
    EXPECT_EQ(r["checkpoints"][0]["action"], "hydrate");
    EXPECT_EQ(r["checkpoints"][0]["clone_mode"], "blobless");
    EXPECT_TRUE(r["checkpoints"][0]["branch"].is_null());
    EXPECT_EQ(r["checkpoints"][1]["progress_percent"], 50);
    EXPECT_EQ(r["progress_phase"], "cloning");
    EXPECT_EQ(r["current_path"], "p3");
    EXPECT_EQ(r["total_count"], 10);
    // The progress detail says 9 but the job's result says -1: the result is the source for this
    // count, and a negative number reads as 0. The fractional 2.5 of `failed_count` is dropped to
    // 0 in the same way.
    EXPECT_EQ(r["hydrated_count"], 0);
    EXPECT_EQ(r["failed_count"], 0);
    EXPECT_EQ(r["ready_count"], 4);
    EXPECT_EQ(r["confirmed"], true);
    EXPECT_EQ(r["repair_action_count"], 1);
    // This repeats the last argument of the call, which is true here and false in the other direct
    // calls.
    EXPECT_EQ(r["daemon_auth_used"], true);
    Json done = job_row("");
    done["status"] = "completed";
    // Without any progress detail the phase is taken from the job's status.
    EXPECT_EQ((*desktop_project_hydrate_ready_job_result("/w", done, false))["progress_phase"],
              "completed");
}

} // namespace
} // namespace larkspan::desktop::projects
