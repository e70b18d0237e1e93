// A command naming a daemon record by an id the daemon does not hold carries that kind to the
// page, never "update zorveld"'s; only a route the daemon lacks does.
#include "daemon_jobs/daemon_fixture.hpp"

#include <zorvel/error.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/support/failure_reason.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::FailureReason;
using zorvel::json::Json;

// `name` becomes part of the gtest test name, so it must be unique in the table and hold just
// letters, digits and underscores.
struct MissingRecordCase {
    std::string name;
    std::string command;
    Json args;
    FailureReason reason;
    std::string said; // the whole failure, as the page shows it
};

// gtest prints a parameter through this operator when a case fails; without it the report would
// show the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const MissingRecordCase& c) {
    return out << c.name;
}

class MissingRecord : public testing::TestWithParam<MissingRecordCase> {};

// The fake daemon answers 404 for every request it has no answer for.
TEST_P(MissingRecord, the_page_gets_what_is_missing_by_the_route) {
    const MissingRecordCase& c = GetParam();
    test::DaemonWorkspace ws;
    const auto answer = ws.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.reason, c.reason) << answer.text;
    EXPECT_EQ(answer.text, c.said);
    // The desktop's wire name for the reason must match the library's name for the same reason, so
    // a rename on one side alone fails here.
    EXPECT_EQ(failure_reason_wire_name(answer.reason), zorvel::failure_reason_name(c.reason));
    EXPECT_FALSE(daemon_absent_name(answer.reason)) << "a daemon that answered is there";
    // A recorded request shows that the command reached the daemon, so the failure comes from its
    // 404 and not from a refusal of the arguments beforehand.
    EXPECT_FALSE(ws.daemon.requests().empty());
}

// Merges `extra` over the two shared fields, so a key given in both takes the value from `extra`,
// then wraps the result under "input". With {"transfer_id": "dtx_9"} the command gets {"input":
// {"endpoint": ..., "org_id": "org_a", "transfer_id": "dtx_9"}}.
Json missing_record_transfer_input(Json extra) {
    Json in = {{"endpoint", "https://cloud.example.test"}, {"org_id", "org_a"}};
    in.update(extra);
    return {{"input", in}};
}

// The daemon's reply is the same 404 in all four rows, so the reason has to come from the request.
// The first three name a record by id and expect daemon_record_missing; the list takes no id, so
// its 404 can just mean that the route is absent.
INSTANTIATE_TEST_SUITE_P(
    Commands,
    MissingRecord,
    testing::Values(
        MissingRecordCase{"unknown_job",
                    "get_provider_hydration_job",
                    {{"jobId", 999}},
                    FailureReason::daemon_record_missing,
                    "daemon provider hydration job status request failed with status 404 Not "
                    "Found: not found"},
        MissingRecordCase{"unknown_bootstrap_job",
                    "get_setup_bootstrap_command_job",
                    {{"jobId", 3}},
                    FailureReason::daemon_record_missing,
                    "daemon setup bootstrap command job status request failed with status 404 Not "
                    "Found: not found"},
        MissingRecordCase{"decision_on_an_unknown_transfer",
                    "decide_direct_transfer_request",
                    missing_record_transfer_input(
                        {{"confirmed", true}, {"transfer_id", "dtx_9"}, {"decision", "approve"}}),
                    FailureReason::daemon_record_missing,
                    "daemon cloud direct-transfer decision request failed with status 404 Not "
                    "Found: not found"},
        MissingRecordCase{"job_list_the_daemon_lacks",
                    "list_provider_hydration_jobs",
                    Json::object(),
                    FailureReason::daemon_route_missing,
                    "daemon provider hydration job list request failed with status 404 Not "
                    "Found: not found"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop
