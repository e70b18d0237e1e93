/*
 * Tests how the desktop queues, cancels and reads setup bootstrap jobs that the daemon runs. Some
 * tests write an endpoint file into a temporary workspace, point it at a fake HTTP daemon and make
 * calls by workspace root. The others hand a job row straight to the parser,
 * desktop_setup_bootstrap_queued_job_result, with no daemon at all. Both kinds build their rows
 * with job_row, so a test states only what differs from a plain queued job. A route has to be
 * registered before the call that needs it.
 */
#include "setup_fixture.hpp"

#include <zorvel/test/fake_daemon.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/setup/bootstrap_review.hpp>

namespace larkspan::desktop::setup {
namespace {

using zorvel::json::Json;
using zorvel::test::EndpointFileOptions;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;

// Starts from a row the parser accepts as it stands and lays `extra` over it key by key: a key
// already there is replaced, a new one is added. The overlay is shallow, so passing `result` sets
// its whole value.
Json job_row(Json extra = Json::object()) {
    Json job = {{"id", 7},
                {"kind", "setup.bootstrap.command.run"},
                {"subject", "node:activate_node_mise"},
                {"status", "queued"},
                {"progress_percent", 0},
                {"created_at", 100},
                {"repair_actions", Json::array()},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
    for (auto& [key, value] : extra.items())
        job[key] = value;
    return job;
}

// Folds both outcomes into one string, so a case can be compared with "accepted" or with the exact
// error text.
std::string refusal(const Json& job) {
    const auto result = desktop_setup_bootstrap_queued_job_result("/w", job, false);
    return result ? std::string("accepted") : result.error().text();
}

TEST(SetupBootstrapJobs, queue_sends_the_reviewed_input_and_reads_the_job_row) {
    test::NodeProjectWorkspace workspace;
    FakeDaemon daemon;
    daemon.route("POST", "/setup/bootstrap/run-background", FakeResponse{.body = job_row().dump()});
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(),
        EndpointFileOptions{.endpoint = daemon.endpoint(), .token = "daemon-tok"});

    // The command has a leading blank. It still counts as the reviewed command, and the body check
    // at the end expects it to be sent with the blank kept.
    const SetupBootstrapCommandExecutionInput input{
        std::nullopt, "node", "activate_node_mise", " mise use -g node@20.11.1", true};
    const auto queued = queue_setup_bootstrap_command_job_for_root(workspace.root(), input);
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_EQ(queued->job_id, 7U);
    EXPECT_TRUE(queued->daemon_auth_used);
    // The row has no updated_at, so its created_at of 100 is reported instead.
    EXPECT_EQ(queued->updated_at, 100);
    ASSERT_EQ(queued->timeline.size(), 1U);
    EXPECT_EQ(queued->timeline[0].code, "queued");
    // The tool and the option code are the two halves of the row's subject,
    // `node:activate_node_mise`, split at the colon.
    EXPECT_EQ(queued->timeline[0].tool, "node");
    EXPECT_EQ(queued->timeline[0].option_code, "activate_node_mise");
    const auto json = to_json(*queued);
    EXPECT_EQ(json["result_returned"], false);
    EXPECT_EQ(json["token_value_returned"], false);
    EXPECT_EQ(json["timeline"][0]["command_text_returned"], false);
    // The `_returned` flags only say that something was held back. This search proves it for the
    // command text, wherever in the JSON it might turn up.
    EXPECT_EQ(zorvel::json::dump_compact(json).find("mise use"), std::string::npos);

    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer daemon-tok");
    const auto body = Json::parse(requests[0].body);
    EXPECT_EQ(body["command"], " mise use -g node@20.11.1");
    // A platform left as nullopt reads back as JSON null on the daemon's side.
    EXPECT_TRUE(body["platform"].is_null());
    EXPECT_EQ(body["confirmed"], true);
}

// Approval and the match with the plan are decided before the daemon is contacted: its endpoint is
// published here, yet it sees no request. The second half then shows that a confirmed cancel does
// go out.
TEST(SetupBootstrapJobs, unconfirmed_or_unreviewed_commands_send_nothing) {
    test::NodeProjectWorkspace workspace;
    FakeDaemon daemon;
    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             EndpointFileOptions{.endpoint = daemon.endpoint()});
    const auto unconfirmed = queue_setup_bootstrap_command_job_for_root(
        workspace.root(),
        {std::nullopt, "node", "activate_node_mise", "mise use -g node@20.11.1", false});
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error().text(),
              "confirmed approval is required before queuing a setup bootstrap job");
    // Confirmed is true and the step is a real one, so the command text alone causes this refusal.
    const auto other = queue_setup_bootstrap_command_job_for_root(
        workspace.root(), {std::nullopt, "node", "activate_node_mise", "rm -rf /", true});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "bootstrap command was not found in the reviewed plan");
    const auto cancel = cancel_setup_bootstrap_command_job_for_root(workspace.root(), 7, false);
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.error().text(),
              "confirmed approval is required before canceling a setup bootstrap job");
    // Has to stay ahead of the confirmed cancel below, which does send a request.
    EXPECT_TRUE(daemon.requests().empty());

    daemon.route(
        "POST",
        "/jobs/7/cancel",
        FakeResponse{
            .body =
                job_row({{"status", "cancel_requested"}, {"cancel_requested_at", 120}}).dump()});
    // Job 8 differs from an accepted row only in its id and kind. Knowing the id of another sort
    // of job must not be enough to show it as a bootstrap job.
    daemon.route(
        "GET",
        "/jobs/8",
        FakeResponse{.body = job_row({{"id", 8}, {"kind", "projects.hydrate_ready"}}).dump()});
    const auto canceled = cancel_setup_bootstrap_command_job_for_root(workspace.root(), 7, true);
    ASSERT_TRUE(canceled) << canceled.error().message();
    EXPECT_EQ(canceled->timeline.back().code, "cancel_requested");
    const auto foreign = get_setup_bootstrap_command_job_for_root(workspace.root(), 8);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(),
              "daemon setup bootstrap job response had an unexpected job kind");
}

TEST(SetupBootstrapJobTimeline, is_synthesised_from_the_row_when_the_result_has_none) {
    // `result` is present but has no timeline, so the three entries come from the row's own times.
    // created_at and started_at are both 100 here, and queued must still come before started.
    const auto job = desktop_setup_bootstrap_queued_job_result("/w",
                                                               job_row({{"status", "completed"},
                                                                        {"progress_percent", 100},
                                                                        {"started_at", 100},
                                                                        {"finished_at", 130},
                                                                        {"updated_at", 130},
                                                                        {"result", {{"ok", true}}},
                                                                        {"error", "boom"}}),
                                                               false);
    ASSERT_TRUE(job) << job.error().message();
    ASSERT_EQ(job->timeline.size(), 3U);
    EXPECT_EQ(job->timeline[0].code, "queued");
    EXPECT_EQ(job->timeline[1].code, "started");
    // The row says 100 percent but the started entry shows 99. The running row below has 0 and
    // shows 10, so a started entry looks neither untouched nor finished.
    EXPECT_EQ(job->timeline[1].progress_percent, 99);
    EXPECT_EQ(job->timeline[2].label, "Setup bootstrap command completed");
    EXPECT_TRUE(job->result_available);
    EXPECT_TRUE(job->error_available);
    const auto text = zorvel::json::dump_compact(to_json(*job));
    // The error is reported as available, but its text must not reach the JSON.
    EXPECT_EQ(text.find("boom"), std::string::npos);

    const auto started = desktop_setup_bootstrap_queued_job_result(
        "/w", job_row({{"status", "running"}, {"started_at", 105}}), false);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->timeline[1].progress_percent, 10);
}

TEST(SetupBootstrapJobTimeline, reads_daemon_entries_sorted_deduplicated_and_cut_to_eight) {
    Json timeline = Json::array();
    // Pushed newest first, from step11 at time 111 down to step0 at 100, so the ascending order
    // expected below cannot simply be the input order.
    for (int i = 11; i >= 0; --i)
        timeline.push_back({{"code", "step" + std::to_string(i)},
                            {"label", std::string(200, 'x')},
                            {"status", "running"},
                            {"occurred_at", 100 + i},
                            {"progress_percent", 150},
                            {"exit_code", 3000000000LL}});
    timeline.push_back(timeline.back()); // a repeat of the oldest entry
    timeline.push_back({{"code", "no time"}, {"label", "x"}, {"status", "x"}});
    const auto job = desktop_setup_bootstrap_queued_job_result(
        "/w", job_row({{"result", {{"timeline", timeline}}}}), false);
    ASSERT_TRUE(job) << job.error().message();
    // Fourteen entries went in: twelve distinct ones with a time, one repeat and one without a
    // time. The cut keeps the oldest end, so step0 leads. step1 in second place shows the repeat
    // is gone, as step0 would otherwise stand there twice.
    ASSERT_EQ(job->timeline.size(), 8U);
    EXPECT_TRUE(job->timeline_truncated);
    EXPECT_EQ(job->timeline[0].code, "step0");
    EXPECT_EQ(job->timeline[1].code, "step1");
    EXPECT_EQ(job->timeline[0].label.size(), 160U);
    // An out-of-range number is not clamped to the nearest limit: 150 percent becomes 0, not 100.
    // The exit code 3000000000 is above the signed 32-bit maximum of 2147483647 and is left unset.
    EXPECT_EQ(job->timeline[0].progress_percent, 0);
    EXPECT_EQ(job->timeline[0].exit_code, std::nullopt);
}

// One bad field refuses the whole reply; it is not blanked out with the rest shown. The first
// check proves that the plain row passes, so each refusal below is due to the field it adds.
TEST(SetupBootstrapJobTimeline, refuses_whole_replies_with_unsafe_fields) {
    EXPECT_EQ(refusal(job_row()), "accepted");
    const std::string unsafe = "daemon setup bootstrap job response included unsafe fields; "
                               "refusing to display it in desktop";
    EXPECT_EQ(refusal(job_row({{"error", "wrong password for registry"}})), unsafe);
    EXPECT_EQ(refusal(job_row({{"secret_values_returned", true}})), unsafe);
    // The flag sits inside `result`, so looking at the row's top-level keys alone would miss it.
    EXPECT_EQ(refusal(job_row({{"result", {{"stdout_returned", true}}}})), unsafe);
    // The entry is complete and well formed. Only its label, which holds text shaped like an
    // access token, makes the reply unfit to show.
    EXPECT_EQ(refusal(job_row({{"result",
                                {{"timeline",
                                  Json::array({{{"code", "x"},
                                                {"label", "uses ghp_abc"},
                                                {"status", "running"},
                                                {"occurred_at", 1}}})}}}})),
              unsafe);
}

} // namespace
} // namespace larkspan::desktop::setup
