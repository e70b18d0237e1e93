// A 404 says what is missing by the route the request named: a route with an id is one the
// daemon knows, so its 404 is about the record; only a route naming none can be unknown to it.
#include <zorvel/daemon/client.hpp>
#include <zorvel/daemon/routes.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zorvel::daemon {
namespace {

using test::FakeDaemon;
using test::FakeResponse;
using test::TempWorkspace;

struct NamedRecordCase {
    Method method;
    std::string_view target;
    std::string_view record;
};

TEST(NamedRecord, reads_the_kind_from_the_route_the_request_matches) {
    const NamedRecordCase cases[] = {
        {Method::get, "/jobs/42", "job"},
        {Method::get, "/jobs/42?limit=5", "job"},
        {Method::post, "/jobs/42/cancel", "job"},
        {Method::post, "/jobs/42/retry", "job"},
        {Method::get, "/jobs", ""},
        {Method::get, "/jobs?limit=5", ""},
        // A literal route of the same method wins over a slot it would fill.
        {Method::post, "/jobs/provider-hydration-replay", ""},
        {Method::get, "/jobs/provider-hydration-replay", "job"},
        {Method::post, "/cloud/direct-transfers/create", ""},
        {Method::post, "/cloud/direct-transfers/t%201/approve", "transfer"},
        {Method::post, "/cloud/direct-transfers/t1/provider-run-background", "transfer"},
        {Method::get, "/cloud/direct-transfers/provider-runs/analytics", ""},
        {Method::post, "/cloud/remote-commands/c1/execute", "remote command"},
        {Method::post, "/agent/approvals/a1/deny", "approval"},
        {Method::post, "/fs/linux-fuse-mounts", ""},
        {Method::post, "/fs/linux-fuse-mounts/m1/stop", "mount"},
        {Method::post, "/fs/windows-cloud-connections/w1/disconnect", "connection"},
        {Method::post, "/fs/macos-file-provider-serves/s1/disconnect", "file provider serve"},
        // The wrong method, an empty or extra segment, or a path the table lacks name nothing.
        {Method::get, "/jobs/42/cancel", ""},
        {Method::post, "/jobs/42", ""},
        {Method::get, "/jobs/", ""},
        {Method::get, "/jobs//", ""},
        {Method::get, "/jobs/42/", ""},
        {Method::post, "/jobs/42/cancel/now", ""},
        {Method::get, "/prefix/jobs/42", ""},
        {Method::get, "jobs/42", ""},
        {Method::get, "", ""},
    };
    for (const NamedRecordCase& c : cases)
        EXPECT_EQ(named_record(c.method, c.target), c.record)
            << method_name(c.method) << " " << c.target;
}

// Every route of the table, filled as a call fills it, names the record it says, and every
// route with an id says one.
TEST(NamedRecord, every_route_filled_names_its_own_record) {
    for (const Route& route : all_routes()) {
        const std::string path = route_path(route.path, "id-1", "approve");
        EXPECT_EQ(named_record(route.method, path), route.record) << route.path;
        EXPECT_EQ(route.path.find("{id}") != std::string_view::npos, !route.record.empty())
            << route.path;
    }
}

struct MissingRecordCase {
    std::string name;
    Method method;
    std::string target;
    FailureReason reason;
};

std::ostream& operator<<(std::ostream& out, const MissingRecordCase& c) {
    return out << c.name;
}

class MissingRecordLoopback : public testing::TestWithParam<MissingRecordCase> {};

// The fake daemon answers 404 for anything not routed: an id it holds no record by, and a
// route it lacks, alike. The words stay the status's; only the reason differs.
TEST_P(MissingRecordLoopback, the_reason_follows_the_route_asked) {
    const MissingRecordCase& c = GetParam();
    TempWorkspace ws;
    FakeDaemon daemon;
    daemon.route("GET", "/jobs/7", FakeResponse{.body = R"({"id":7})"});
    test::write_daemon_endpoint_file(ws.root(), {.endpoint = daemon.endpoint()});
    auto target = workspace_daemon_target(ws.root());
    ASSERT_TRUE(target) << target.error().message();
    const DaemonRequest request{.method = c.method, .target = c.target};
    const auto text = fetch_text(*target, request);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().reason(), c.reason) << text.error().message();
    EXPECT_TRUE(text.error().text().starts_with("request failed with status 404 Not Found"))
        << text.error().text();
    // A stream's refusal is decided by the same route.
    const StreamHandlers handlers{.on_data = [](std::string_view) { return true; },
                                  .keep_going = [] { return true; }};
    const auto streamed = stream(*target, request, handlers);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().reason(), c.reason) << streamed.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Loopback,
    MissingRecordLoopback,
    testing::Values(
        MissingRecordCase{"unknown_job", Method::get, "/jobs/999", FailureReason::daemon_record_missing},
        MissingRecordCase{"unknown_job_with_a_query",
                    Method::get,
                    "/jobs/999?limit=1",
                    FailureReason::daemon_record_missing},
        MissingRecordCase{"cancel_of_an_unknown_job",
                    Method::post,
                    route_path(routes::k_job_cancel.path, 999),
                    FailureReason::daemon_record_missing},
        MissingRecordCase{"decision_on_an_unknown_transfer",
                    Method::post,
                    route_path(routes::k_transfer_decision.path, "t 9", "approve"),
                    FailureReason::daemon_record_missing},
        MissingRecordCase{"job_list_the_daemon_lacks",
                    Method::get,
                    "/jobs?limit=5",
                    FailureReason::daemon_route_missing},
        MissingRecordCase{"literal_route_beside_an_id_route",
                    Method::post,
                    std::string(routes::k_provider_hydration_replay.path),
                    FailureReason::daemon_route_missing},
        MissingRecordCase{"route_the_table_lacks",
                    Method::post,
                    "/jobs/7/pause",
                    FailureReason::daemon_route_missing},
        MissingRecordCase{"event_stream_the_daemon_lacks",
                    Method::get,
                    std::string(routes::k_event_stream.path),
                    FailureReason::daemon_route_missing}),
    [](const auto& c) { return c.param.name; });

// Only a 404 reads the route: every other status keeps its class on a route with an id.
TEST(StatusReason, a_record_changes_only_the_not_found) {
    EXPECT_EQ(status_reason(404, "job"), FailureReason::daemon_record_missing);
    EXPECT_EQ(status_reason(404, ""), FailureReason::daemon_route_missing);
    EXPECT_EQ(status_reason(401, "job"), FailureReason::daemon_token_refused);
    EXPECT_EQ(status_reason(410, "job"), FailureReason::daemon_request_rejected);
    EXPECT_EQ(status_reason(503, "job"), FailureReason::daemon_starting);
    EXPECT_EQ(status_reason(500, "job"), FailureReason::daemon_failed);
    EXPECT_EQ(failure_reason_name(FailureReason::daemon_record_missing), "daemon_record_missing");
}

} // namespace
} // namespace zorvel::daemon
