// The job, remote-command, direct-transfer and Linux FUSE read hydration tools against the
// fake daemon: the request each sends, the reply it rebuilds, and what it refuses.
#include "daemon/daemon_fixture.hpp"

#include <functional>
#include <tuple>

namespace larkspan::mcp::test {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeResponse;

// The opening of the query for the calls made with cloud(). It is already percent-encoded, and
// cases append their own parameters to it in the order the tool sends them.
const std::string k_cloud = "endpoint=https%3A%2F%2Fcloud.example&org_id=org-1";
// The ending shared by refusals over secrets, disclosure flags and wrong job kinds. Argument
// errors and malformed replies do not carry it.
const std::string k_daemon_refusing = "; refusing to return it through MCP";

// Several values are off on purpose so the rebuilt job shows how they are handled: progress 250
// becomes 100, a total of -1 becomes null, and the missing updated_at is taken from created_at.
// The nested Secret_Values_Returned flag is false, which must not cause a refusal; a true one
// does. The subject has extra blanks that the path extracted from it must lose.
Json provider_row(int id, std::string status = "failed") {
    return {{"kind", "fs.provider.tree.hydrate"},
            {"id", id},
            {"status", std::move(status)},
            {"subject", "path:  src/app "},
            {"progress_percent", 250},
            {"replay_available", true},
            {"created_at", 10},
            {"result", {{"files", 3}, {"detail", {{"Secret_Values_Returned", false}}}}},
            {"message", "done"},
            {"repair_actions", Json::array({"a", "b"})},
            {"transfer_bytes_completed", 5},
            {"transfer_bytes_total", -1},
            {"raw", "dropped"}};
}

// Unlike the provider row, this one has its own updated_at, and its error is an explicit null,
// which has to count as no error. The flag inside progress_detail is false, so the row is
// accepted, but the detail itself is not passed on.
Json remote_row(int id, std::string status = "running") {
    return {{"kind", "cloud.remote_command.execute"},
            {"id", id},
            {"status", std::move(status)},
            {"subject", "remote_command:  cmd-1 "},
            {"progress_percent", 5},
            {"created_at", 10},
            {"updated_at", 12},
            {"progress_detail", {{"step", "apply"}, {"secret_values_accepted", false}}},
            {"error", nullptr}};
}

// Arguments given in extra replace the defaults of the same name. The two defaults are the values
// that k_cloud holds in encoded form, so a change to one needs the same change in the other.
Json cloud(Json extra = Json::object()) {
    Json arguments = {{"endpoint", "https://cloud.example"}, {"org_id", "org-1"}};
    arguments.update(extra);
    return arguments;
}

// The bucket is a parameter because it may be null, ordinary text or a value that must be refused.
// The 4 among the metadata names is there to be skipped, and raw_provider_answer to be left out of
// the report.
Json fuse_request(Json bucket = "bkt") {
    return {{"path", "src/a"},
            {"provider", "s3"},
            {"bucket", std::move(bucket)},
            {"daemon_route", "/fs/x"},
            {"ready_for_background_job", true},
            {"missing_metadata", Json::array({"etag", 4, "size"})},
            {"raw_provider_answer", "dropped"}};
}

// The text yes for dry_run checks that only a real boolean is taken as true. The inode differs
// from the one the request case sends, which shows whose value is reported.
Json fuse_reply() {
    return {{"queued", true},
            {"dry_run", "yes"},
            {"scope", "file"},
            {"path", "src/a"},
            {"mount_point", "/mnt/w"},
            {"inode", 42},
            {"native_api_called", false},
            {"request", fuse_request()},
            {"job", provider_row(3, "queued")},
            {"raw", "dropped"}};
}

// The counts are fixed and do not follow the entries passed in, so a test can tell that the report
// copies the daemon's counts rather than counting the entries itself.
Json ready_reply(Json entries) {
    return {{"queued", true},
            {"scope", "mount"},
            {"mount_point", "/mnt/w"},
            {"entries", std::move(entries)},
            {"requested_limit", 3},
            {"effective_limit", 3},
            {"provider_hydration_request_count", 2},
            {"ready_provider_hydration_request_count", 1},
            {"queued_count", 1},
            {"skipped_count", 1},
            {"truncated", true}};
}

// The entry has no native_api_called member. The report still shows one, set to false.
Json ready_entry(Json bucket = "bkt") {
    return {{"path", "src/b"},
            {"inode", 7},
            {"request", fuse_request(std::move(bucket))},
            {"job", provider_row(4, "queued")}};
}

// One request and its answer. The request tests compare the method, path and query with what
// arrived; the refusal tests use only the method, path and reply, so the query may stay empty
// there.
struct Exchange {
    std::string method;
    std::string path;
    std::string query;
    Json reply;
};

// The exchanges are listed in the order the tool must make them, since they are compared by
// position. The check may be empty when the common assertions are enough for a case.
struct RequestCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::vector<Exchange> exchanges;
    std::function<void(const Json&)> check;
};

class DaemonBackedTools : public DaemonToolTest {
protected:
    void serve(const std::vector<Exchange>& exchanges) { serve_on(daemon_, exchanges); }

    // Static and given the daemon, so that a test can set up a second fake beside the fixture's
    // own. The query is not handed to the script, so a call with a wrong query still gets its
    // answer and then fails on the comparison, which shows the query that was sent.
    static void serve_on(zorvel::test::FakeDaemon& daemon, const std::vector<Exchange>& exchanges) {
        for (const auto& e : exchanges)
            daemon.script(e.method, e.path, {FakeResponse{.body = e.reply.dump()}});
    }

    // Works on its own copy, which leaves the shared test parameter as it was for the other test
    // that runs on the same case.
    Json with_daemon(Json arguments) const {
        arguments["daemon_endpoint"] = daemon_.endpoint();
        return arguments;
    }
};

// Each case runs through both tests below, once with the workspace's daemon and once with an
// endpoint chosen in the arguments. A new case therefore has to succeed with and without a token.
class ToolRequest : public DaemonBackedTools, public testing::WithParamInterface<RequestCase> {};

// The endpoint the call names is the one the workspace's endpoint record names.
TEST_P(ToolRequest, sends_its_request_with_the_bearer_and_rebuilds_the_reply) {
    const auto& c = GetParam();
    // The answers must be in place before the call, because a tool may send its second request as
    // soon as it has read the first reply.
    serve(c.exchanges);
    announce();
    ::setenv("ZORVEL_DAEMON_TOKEN", "tok-9", 1);
    const auto result = call(c.tool, with_daemon(c.arguments));
    // The default is true, so a result without isError counts as a failure. The test stops here,
    // as the report read further down would be missing, and prints the tool's own text.
    ASSERT_EQ(result.value("isError", true), false) << result_text(result);
    const auto requests = daemon_.requests();
    // Guards the loop below, which uses the same index for both lists. It also catches an extra
    // request, such as a repeated retry or cancel.
    ASSERT_EQ(requests.size(), c.exchanges.size());
    // Comparing by position checks the order as well: a retry or cancel has to read the job with
    // GET before it sends its POST.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, c.exchanges[i].method) << i;
        EXPECT_EQ(requests[i].path, c.exchanges[i].path) << i;
        EXPECT_EQ(requests[i].query, c.exchanges[i].query) << i;
        // If the header is missing, at() throws and the test fails at that point.
        EXPECT_EQ(requests[i].headers.at("authorization"), "Bearer tok-9") << i;
        // Parameters travel in the query for POST as well, so no request has a body.
        EXPECT_TRUE(requests[i].body.empty());
    }
    const Json report = result["structuredContent"];
    EXPECT_EQ(report["daemon_auth_used"], true);
    // The quotes are part of the search. Members such as raw have exactly this value and must be
    // gone, while a longer text or a key that merely ends in the same word does not match.
    EXPECT_EQ(result_text(result).find("\"dropped\""), std::string::npos);
    // Calling an empty std::function would throw, and the approve, deny, cancel and background
    // cases have none.
    if (c.check)
        c.check(report);
}

// A listener on a port the agent chose, in place of the workspace's daemon: every tool
// still asks it, but no token of this workspace goes with the call, and the reply says so.
TEST_P(ToolRequest, an_endpoint_the_arguments_choose_gets_no_token) {
    const auto& c = GetParam();
    // A second fake with an endpoint of its own. The fixture's daemon keeps running, so the test
    // can also see that nothing was sent there.
    zorvel::test::FakeDaemon chosen;
    serve_on(chosen, c.exchanges);
    // A token is given here and another is set in the environment, so the missing header is the
    // tool's decision and not a lack of a token.
    announce("file-token");
    ::setenv("ZORVEL_DAEMON_TOKEN", "tok-9", 1);
    // Set by hand because with_daemon() would name the fixture's daemon instead of the chosen one.
    auto arguments = c.arguments;
    arguments["daemon_endpoint"] = chosen.endpoint();
    const auto result = call(c.tool, arguments);
    ASSERT_EQ(result.value("isError", true), false) << result_text(result);
    const auto requests = chosen.requests();
    // Without this check, an empty list would let the loop over the headers pass without having
    // looked at a request.
    ASSERT_EQ(requests.size(), c.exchanges.size());
    for (const auto& request : requests)
        EXPECT_FALSE(request.headers.contains("authorization")) << request.path;
    // The tool must not turn to the workspace's daemon as well, for instance to repeat the call
    // with a token.
    EXPECT_TRUE(daemon_.requests().empty());
    const Json report = result["structuredContent"];
    EXPECT_EQ(report["daemon_auth_withheld"], true);
    // The flag may be absent or false here; what matters is that it does not claim a token was
    // used.
    EXPECT_EQ(report.value("daemon_auth_used", false), false);
}

// Expects the values of provider_row() whatever its id and status, so it serves both a single job
// and the job inside a retry reply. It leaves status and retry_available to the caller, because
// those differ between the two.
void check_provider_job(const Json& job) {
    EXPECT_EQ(job["kind"], "fs.provider.tree.hydrate");
    // The path is taken from the subject by removing the path: prefix and the blanks around the
    // rest. The subject itself is reported unchanged, which the next line checks.
    EXPECT_EQ(job["path"], "src/app");
    EXPECT_EQ(job["subject"], "path:  src/app ");
    // The row says 250, and the report holds it down to 100.
    EXPECT_EQ(job["progress_percent"], 100);
    // The row has only created_at, so its 10 stands in for the time of the last update.
    EXPECT_EQ(job["updated_at"], 10);
    EXPECT_EQ(job["transfer_bytes_completed"], 5);
    // A negative byte count is reported as null, while the valid 5 on the line above is kept.
    EXPECT_TRUE(job["transfer_bytes_total"].is_null());
    EXPECT_EQ(job["repair_action_count"], 2);
    // The result, the message and the repair actions are not passed on. The report says only that
    // they exist, or how many there are, so the two actions become the count 2.
    EXPECT_EQ(job["result_available"], true);
    EXPECT_EQ(job["message_available"], true);
    // The row has no error member, which gives the same answer as the explicit null in
    // remote_row().
    EXPECT_EQ(job["error_available"], false);
    EXPECT_EQ(job["replay_available"], true);
    EXPECT_FALSE(job.contains("result"));
    EXPECT_FALSE(job.contains("message"));
    EXPECT_FALSE(job.contains("raw"));
    EXPECT_EQ(job["result_returned"], false);
}

// The cases cover optional arguments as well as the plain call. A blank value counts as not given:
// the remote command has a blank device_id, so the query carries target_device_id as
// device_id=dev+2, and the transfer request has a blank key, so object_key is sent as key. Ids are
// trimmed before they go into the path, as with cmd.1_a-b. Arguments that a tool does not use for
// its request, such as the transfer_id given to request_direct_transfer, are not sent on.
INSTANTIATE_TEST_SUITE_P(
    DaemonBackedTools,
    ToolRequest,
    testing::Values(
        RequestCase{"list_cloud_events",
                    "list_cloud_events",
                    cloud(),
                    {{"GET",
                      "/cloud/events/list",
                      k_cloud + "&limit=100",
                      {{"org_id", "org-1"}, {"events", Json::array()}}}},
                    [](const Json& r) { EXPECT_EQ(r["event_count"], 0); }},
        RequestCase{"list_provider_hydration_jobs",
                    "list_provider_hydration_jobs",
                    {{"limit", 2}},
                    {{"GET",
                      "/jobs",
                      "",
                      {{"count", 40},
                       {"jobs",
                        Json::array({provider_row(3),
                                     remote_row(5),
                                     provider_row(9, "failed"),
                                     provider_row(9, "canceled"),
                                     provider_row(1),
                                     7,
                                     Json{{"kind", 5}}})}}}},
                    [](const Json& r) {
                        // The daemon's own count is used when it gives one, even though only seven
                        // entries came with it.
                        EXPECT_EQ(r["total_daemon_job_count"], 40);
                        // Four of the seven entries are provider jobs: 3, 9, 9 and 1. The remote
                        // row, the bare 7 and the object whose kind is a number are skipped and do
                        // not cause a refusal.
                        EXPECT_EQ(r["provider_hydration_job_count"], 4);
                        // The limit applies after the filtering and sorting, so 4 jobs are counted
                        // and 2 returned. It is not sent to the daemon, whose query is empty.
                        EXPECT_EQ(r["returned_job_count"], 2);
                        EXPECT_EQ(r["limit"], 2);
                        ASSERT_EQ(r["jobs"].size(), 2u);
                        // Higher ids come first, so the two rows with id 9 are kept and 3 and 1
                        // fall away. Rows with equal ids stay in the order of the reply, failed
                        // before canceled, which an unstable sort would not guarantee.
                        EXPECT_EQ(r["jobs"][0]["status"], "failed");
                        EXPECT_EQ(r["jobs"][1]["status"], "canceled");
                        EXPECT_EQ(r["jobs"][1]["job_id"], 9);
                        // The reply says nothing about this, so the false is added by the tool.
                        EXPECT_EQ(r["replay_request_returned"], false);
                    }},
        RequestCase{"get_provider_hydration_job",
                    "get_provider_hydration_job",
                    {{"job_id", 7}},
                    {{"GET", "/jobs/7", "", provider_row(7)}},
                    [](const Json& r) {
                        check_provider_job(r);
                        // The row has the status failed, which is what makes a retry available.
                        EXPECT_EQ(r["retry_available"], true);
                    }},
        RequestCase{
            "retry_provider_hydration_job",
            "retry_provider_hydration_job",
            {{"job_id", 7}, {"confirmed", true}},
            {{"GET", "/jobs/7", "", provider_row(7)},
             {"POST",
              "/jobs/7/retry",
              "",
              {{"source_job_id", 7}, {"retried", true}, {"job", provider_row(8, "Failed")}}}},
            [](const Json& r) {
                // This must equal the job id that was asked for. A reply that names another source
                // is refused, as retry_mismatched_source shows with 6 against 7.
                EXPECT_EQ(r["source_job_id"], 7);
                EXPECT_EQ(r["retried"], true);
                EXPECT_EQ(r["job"]["job_id"], 8);
                // The status is compared exactly. The new job says Failed with a capital, which
                // does not count as failed, so no retry is offered.
                EXPECT_EQ(r["job"]["retry_available"], false);
                // The job inside the retry reply is rebuilt by the same rules as one fetched on
                // its own.
                check_provider_job(r["job"]);
            }},
        RequestCase{"queue_remote_command_execution",
                    "queue_remote_command_execution",
                    cloud({{"confirmed", true},
                           {"command_id", " cmd.1_a-b "},
                           {"limit", 500},
                           {"workspace_id", "ws"},
                           {"device_id", " "},
                           {"target_device_id", "dev 2"},
                           {"token_env", "TEAM_CLOUD_TOKEN"}}),
                    {{"POST",
                      "/cloud/remote-commands/cmd.1_a-b/execute-background",
                      k_cloud
                          + "&confirmed=true&limit=500&workspace_id=ws&device_id=dev+2&"
                            "token_env=TEAM_CLOUD_TOKEN",
                      remote_row(11, "queued")}},
                    [](const Json& r) {
                        // The id comes from the subject of the job in the reply, not from the
                        // argument: the call named cmd.1_a-b and the row says cmd-1.
                        EXPECT_EQ(r["command_id"], "cmd-1");
                        // A queued job counts as active. So does cancel_requested in the cancel
                        // case further down, since a job asked to stop has not ended yet.
                        EXPECT_EQ(r["active"], true);
                        // Here the row has its own time, so created_at with its 10 is not used.
                        EXPECT_EQ(r["updated_at"], 12);
                        EXPECT_EQ(r["error_available"], false);
                        // The detail is left out although the row has one. The next line says so
                        // in the report, so a reader can tell it was held back.
                        EXPECT_FALSE(r.contains("progress_detail"));
                        EXPECT_EQ(r["progress_detail_returned"], false);
                    }},
        RequestCase{
            "list_remote_command_execution_jobs",
            "list_remote_command_execution_jobs",
            Json::object(),
            {{"GET",
              "/jobs",
              "",
              {{"jobs",
                Json::array(
                    {remote_row(2, "Running"), provider_row(3), remote_row(5, "failed")})}}}},
            [](const Json& r) {
                // No limit was given, so this is the default.
                EXPECT_EQ(r["limit"], 10);
                // The reply has no count, so the length of the array is used, and that includes
                // the provider job that the filter removes.
                EXPECT_EQ(r["total_daemon_job_count"], 3);
                EXPECT_EQ(r["remote_command_job_count"], 2);
                ASSERT_EQ(r["jobs"].size(), 2u);
                // Job 5 comes before job 2 although the reply lists them the other way round.
                EXPECT_EQ(r["jobs"][0]["job_id"], 5);
                // A failed job has ended and is not active.
                EXPECT_EQ(r["jobs"][0]["active"], false);
                // Running with a capital is not recognised as running, so the job is reported as
                // inactive. Status names must match exactly here too.
                EXPECT_EQ(r["jobs"][1]["active"], false);
                EXPECT_EQ(r["progress_detail_returned"], false);
            }},
        RequestCase{"get_remote_command_execution_job",
                    "get_remote_command_execution_job",
                    {{"job_id", 11}},
                    {{"GET", "/jobs/11", "", remote_row(11)}},
                    [](const Json& r) { EXPECT_EQ(r["job_id"], 11); }},
        RequestCase{"cancel_remote_command_execution_job",
                    "cancel_remote_command_execution_job",
                    {{"job_id", 11}, {"confirmed", true}},
                    {{"GET", "/jobs/11", "", remote_row(11)},
                     {"POST", "/jobs/11/cancel", "", remote_row(11, "cancel_requested")}},
                    [](const Json& r) { EXPECT_EQ(r["active"], true); }},
        RequestCase{
            "request_direct_transfer",
            "request_direct_transfer",
            cloud({{"workspace_id", "ws"},
                   {"provider", "s3"},
                   {"bucket", "b"},
                   {"key", " "},
                   {"object_key", "dir/a b.txt"},
                   {"operation", "upload_part"},
                   {"upload_id", " up-1 "},
                   {"part_number", 1},
                   {"device_id", "dev-2"},
                   {"project", "api"},
                   {"reason", "because"},
                   {"expires_at", 99},
                   {"token_env", "CI_CLOUD_TOKEN"},
                   {"transfer_id", "ignored"}}),
            {{"POST",
              "/cloud/direct-transfers/create",
              k_cloud
                  + "&workspace_id=ws&provider=s3&bucket=b&key=dir%2Fa+b.txt&operation="
                    "upload_part&target_device_id=dev-2&project=api&upload_id=up-1&part_"
                    "number=1&reason=because&expires_at=99&"
                    "token_env=CI_CLOUD_TOKEN",
              {{"transfer",
                {{"transfer_id", "t1"}, {"reason", " ghp_dropped "}, {"decision_reason", "ok"}}},
               {"capability_issued", false},
               {"secret_values_accepted", nullptr}}}},
            [](const Json& r) {
                // The whole object is compared, so no further member may be present. The two
                // reasons are free text and are replaced by flags. The first one looks like a
                // secret, yet the reply is accepted, because the text does not reach the report.
                EXPECT_EQ(r["transfer"],
                          (Json{{"transfer_id", "t1"},
                                {"reason_provided", true},
                                {"decision_reason_provided", true}}));
                EXPECT_FALSE(r.contains("undeclared_members_dropped"));
                // The reply did not have this member; the tool adds it. The null for
                // secret_values_accepted in the reply does not count as a disclosure.
                EXPECT_EQ(r["secret_values_returned"], false);
                // A false value is passed on. The same member set to true makes the tool refuse
                // the reply, which the refusal case of that name covers.
                EXPECT_EQ(r["capability_issued"], false);
                // This flag and the next come from the tool itself. They tell the caller about the
                // connection without giving a token path.
                EXPECT_EQ(r["daemon_endpoint_configured"], true);
                EXPECT_EQ(r["daemon_token_path_returned"], false);
            }},
        RequestCase{
            "list_direct_transfer_requests",
            "list_direct_transfer_requests",
            cloud({{"device_id", "d"}, {"after_created_at", 5}, {"after_transfer_id", "t0"}}),
            {{"GET",
              "/cloud/direct-transfers/inbox",
              k_cloud
                  + "&status=pending&limit=100&target_device_id=d&after_created_at=5&"
                    "after_transfer_id=t0",
              {{"transfers",
                Json::array({{{"transfer", {{"transfer_id", "t1"}, {"reason", ""}}}}})}}}},
            [](const Json& r) {
                // Reasons are replaced at any depth the list uses, here in a transfer inside an
                // entry. An empty reason counts as not provided. The query for this case also
                // shows the defaults, status=pending and limit=100, since the call gave neither.
                EXPECT_EQ(r["transfers"],
                          Json::array({{{"transfer",
                                         {{"transfer_id", "t1"}, {"reason_provided", false}}}}}));
            }},
        RequestCase{"approve_direct_transfer",
                    "approve_direct_transfer",
                    cloud({{"confirmed", true}, {"transfer_id", " t_1-A "}, {"reason", "ok"}}),
                    {{"POST",
                      "/cloud/direct-transfers/t_1-A/approve",
                      k_cloud + "&reason=ok",
                      {{"decision", "approved"}}}},
                    {}},
        RequestCase{
            "deny_direct_transfer",
            "deny_direct_transfer",
            cloud({{"confirmed", true}, {"transfer_id", "t1"}, {"token_env", "CI_CLOUD_TOKEN"}}),
            {{"POST",
              "/cloud/direct-transfers/t1/deny",
              k_cloud + "&token_env=CI_CLOUD_TOKEN",
              {{"decision", "denied"}}}},
            {}},
        RequestCase{
            "cancel_direct_transfer",
            "cancel_direct_transfer",
            cloud({{"confirmed", true}, {"transfer_id", "t1"}}),
            {{"POST", "/cloud/direct-transfers/t1/cancel", k_cloud, {{"decision", "canceled"}}}},
            {}},
        RequestCase{"run_direct_transfer_provider_request_in_background",
                    "run_direct_transfer_provider_request",
                    cloud({{"confirmed", true},
                           {"transfer_id", "t1"},
                           {"background", true},
                           {"device_id", "d"},
                           {"capability_token_env", "CI_CAPABILITY_TOKEN"},
                           {"report_token_env", "CI_REPORT_TOKEN"},
                           {"requested_ttl_seconds", 60},
                           {"upload_id", "u"},
                           {"source_path", "a/b"},
                           {"target_path", "c"},
                           {"dry_run", false}}),
                    {{"POST",
                      "/cloud/direct-transfers/t1/provider-run-background",
                      k_cloud
                          + "&device_id=d&capability_token_env=CI_CAPABILITY_TOKEN&report_token_"
                            "env=CI_REPORT_TOKEN&"
                            "requested_ttl_seconds=60&upload_id=u&source_path=a%2Fb&"
                            "target_path=c&dry_run=false",
                      {{"id", 4}, {"kind", "cloud.direct_transfer.provider_run"}}}},
                    {}},
        RequestCase{"run_direct_transfer_provider_request_now",
                    "run_direct_transfer_provider_request",
                    cloud({{"confirmed", true}, {"transfer_id", "t1"}}),
                    {{"POST",
                      "/cloud/direct-transfers/t1/provider-run",
                      k_cloud,
                      {{"redeemed", true}, {"provider_execution", {{"executed", true}}}}}},
                    [](const Json& r) {
                        // This call has no background argument and goes to provider-run; the case
                        // before it sets the argument to true and goes to provider-run-background.
                        // The argument selects the path and does not appear in the query.
                        EXPECT_EQ(r["redeemed"], true);
                        // Nested objects in a direct-transfer reply are passed on as they came,
                        // provided the checks for secrets and disclosure let the reply through.
                        EXPECT_EQ(r["provider_execution"], (Json{{"executed", true}}));
                    }},
        RequestCase{"analyze_direct_transfer_provider_runs",
                    "analyze_direct_transfer_provider_runs",
                    cloud({{"top_limit", 25}, {"device_id", "d"}, {"execution_status", "failed"}}),
                    {{"GET",
                      "/cloud/direct-transfers/provider-runs/analytics",
                      k_cloud + "&top_limit=25&device_id=d&execution_status=failed",
                      {{"runs", 3}}}},
                    [](const Json& r) { EXPECT_EQ(r["runs"], 3); }},
        RequestCase{
            "queue_linux_fuse_read_hydration",
            "queue_linux_fuse_read_hydration",
            {{"path", " src/a "},
             {"mount", "/mnt/w"},
             {"scope", "file"},
             {"inode", -3},
             {"provider", "s3"},
             {"bucket", "b"},
             {"provider_endpoint", "http://127.0.0.1:9000"},
             {"region", "r"},
             {"access_key_env", "CI_ACCESS_KEY_ID"},
             {"secret_key_env", "CI_SECRET_ACCESS_KEY"},
             {"session_token_env", "CI_SESSION_TOKEN"},
             {"force_path_style", true},
             {"requested_by", "me"},
             {"device_id", "d"},
             {"session", "sess"},
             {"download_concurrency", 4},
             {"dry_run", false}},
            {{"POST",
              "/fs/linux-fuse-read-hydration/run-background",
              "path=src%2Fa&mount=%2Fmnt%2Fw&scope=file&inode=-3&provider=s3&bucket=b&endpoint="
              "http%3A%2F%2F127.0.0.1%3A9000&region=r&access_key_env=CI_ACCESS_KEY_ID&secret_key_"
              "env=CI_SECRET_ACCESS_KEY&"
              "session_token_env=CI_SESSION_TOKEN&force_path_style=true&requested_by=me&device_id="
              "d&session="
              "sess&download_concurrency=4",
              fuse_reply()}},
            [](const Json& r) {
                EXPECT_EQ(r["queued"], true);
                // The reply said yes as text, which is not a boolean, so the report says false.
                // The false in the arguments is also left out of this query, whereas the provider
                // run does send dry_run=false.
                EXPECT_EQ(r["dry_run"], false);
                // The report gives the daemon's inode, not the -3 that was sent. The negative
                // number itself is accepted and forwarded unchanged.
                EXPECT_EQ(r["inode"], 42);
                // The reply had this member with false. It is checked but not repeated at this
                // level; a true value refuses the whole reply.
                EXPECT_FALSE(r.contains("native_api_called"));
                // The bucket comes from the request in the reply. The call asked for b.
                EXPECT_EQ(r["request"]["bucket"], "bkt");
                // The number 4 in the middle is skipped, and the names around it keep their order.
                EXPECT_EQ(r["request"]["missing_metadata"], Json::array({"etag", "size"}));
                EXPECT_EQ(r["request"]["ready_for_background_job"], true);
                // The job goes through the same rebuilding as other provider jobs, so its id is
                // reported as job_id.
                EXPECT_EQ(r["job"]["job_id"], 3);
            }},
        RequestCase{"queue_linux_fuse_ready_read_hydration",
                    "queue_linux_fuse_ready_read_hydration",
                    {{"mount", "m"}, {"limit", 3}, {"dry_run", true}},
                    {{"POST",
                      "/fs/linux-fuse-read-hydration/run-background-ready",
                      "mount=m&limit=3&dry_run=true",
                      ready_reply(Json::array({ready_entry(nullptr)}))}},
                    [](const Json& r) {
                        // The counts are copied from the reply, where one was queued and one
                        // skipped although only one entry is listed.
                        EXPECT_EQ(r["queued_count"], 1);
                        EXPECT_EQ(r["truncated"], true);
                        ASSERT_EQ(r["entries"].size(), 1u);
                        // The entry in the reply had no such member, so the tool supplies the
                        // false.
                        EXPECT_EQ(r["entries"][0]["native_api_called"], false);
                        // A null bucket is allowed and stays null, which differs from a bucket
                        // that looks like a secret and is refused.
                        EXPECT_TRUE(r["entries"][0]["request"]["bucket"].is_null());
                        EXPECT_EQ(r["entries"][0]["job"]["job_id"], 4);
                    }}),
    [](const auto& c) { return c.param.name; });

// The count of requests tells where the refusal happened: 0 means the arguments were rejected
// before anything was sent, 1 that the first reply was refused, and 2 that the retry had already
// been posted when its answer was found wrong. A case with a count of 0 needs no exchanges.
struct DaemonRefusalCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::vector<Exchange> exchanges; // what the fake answers, when asked
    std::string message;
    std::size_t requests; // how many reached the daemon
};

class ToolRefusal : public DaemonBackedTools, public testing::WithParamInterface<DaemonRefusalCase> {};

TEST_P(ToolRefusal, answers_only_the_refusal_text) {
    const auto& c = GetParam();
    // For argument checks this list is empty and nothing is set up, as the call should end before
    // it asks.
    serve(c.exchanges);
    std::string message = c.message;
    // The workspace root is known only when the test runs, so the tables write {root} for it. The
    // 6 is the length of that marker, and only its first occurrence is replaced.
    if (const auto at = message.find("{root}"); at != std::string::npos)
        message.replace(at, 6, ws_.root().string());
    // The full text is compared, so a message that also repeated the offending value would fail.
    EXPECT_EQ(error_of(c.tool, with_daemon(c.arguments)), message);
    // For a retry or cancel of the wrong kind of job this stays at 1, which proves that the POST
    // was not sent after the GET showed another kind.
    EXPECT_EQ(daemon_.requests().size(), c.requests);
}

// A null value removes the member, so the helper cannot put a JSON null into a row. For example,
// passing nullptr for progress_percent yields a row without it, and the tool answers that the
// integer is missing. The row is a copy, so the calls can be nested, as the missing_metadata case
// does.
Json with(Json row, const std::string& key, Json value) {
    if (value.is_null())
        row.erase(key);
    else
        row[key] = std::move(value);
    return row;
}

// Wraps a row as the answer to a single read of job 7. The arguments are valid, so the row is the
// only possible cause of the refusal. The rows used here show that the hidden result, message and
// repair actions are searched as well, even though the report leaves them out.
DaemonRefusalCase get_provider(std::string name, Json row, std::string message) {
    return {std::move(name),
            "get_provider_hydration_job",
            {{"job_id", 7}},
            {{"GET", "/jobs/7", "", std::move(row)}},
            std::move(message),
            1};
}

// The same for remote-command jobs. Progress detail is searched at any depth and without regard to
// case: SECRET_VALUES_RETURNED inside an array inside deep is enough to refuse the job.
DaemonRefusalCase get_remote(std::string name, Json row, std::string message) {
    return {std::move(name),
            "get_remote_command_execution_job",
            {{"job_id", 7}},
            {{"GET", "/jobs/7", "", std::move(row)}},
            std::move(message),
            1};
}

// Sends only the two required arguments, path and mount, so the reply decides the result. Changing
// one member of fuse_reply() at a time keeps the rest of it acceptable, and the first fault found
// is the intended one.
DaemonRefusalCase fuse(std::string name, Json reply, std::string message) {
    return {std::move(name),
            "queue_linux_fuse_read_hydration",
            {{"path", "p"}, {"mount", "m"}},
            {{"POST", "/fs/linux-fuse-read-hydration/run-background", "", std::move(reply)}},
            std::move(message),
            1};
}

// Uses the analytics call because it needs no confirmation or transfer id and passes ordinary
// members through. The body can therefore take any shape, including a bare array, and the checks
// on direct-transfer replies can be tried on their own.
DaemonRefusalCase transfer(std::string name, Json reply, std::string message) {
    return {std::move(name),
            "analyze_direct_transfer_provider_runs",
            cloud(),
            {{"GET", "/cloud/direct-transfers/provider-runs/analytics", "", std::move(reply)}},
            std::move(message),
            1};
}

// Objects at this level are initialised from top to bottom, so k_daemon_refusing has to stay above
// these three, or they would be built from a string that does not exist yet.
const std::string k_provider_kind =
    "daemon provider hydration job response had an unexpected job kind" + k_daemon_refusing;
// Used when a job is fetched or cancelled and also when a queue call is answered with a job of
// another kind, since that reply is checked in the same way.
const std::string k_remote_kind =
    "daemon remote-command job response had an unexpected job kind" + k_daemon_refusing;
// Shared by the cases where the secret is in a value. When the signature is part of a key, the
// reply is refused as having sensitive fields instead.
const std::string k_transfer_secret =
    "daemon direct-transfer response included a secret-looking value" + k_daemon_refusing;

// The argument cases also fix the order of the checks. Queueing with no arguments at all complains
// about the missing confirmation and not about the endpoint, so confirmation is checked first, and
// the text true does not count as confirmation. The upload_part operation is compared exactly:
// UPLOAD_PART is treated as another operation, for which upload_id is not allowed. Paths are
// judged before sending, whether they leave the root, name the root itself, lie in a .git folder
// or are blocked by the workspace rules.
INSTANTIATE_TEST_SUITE_P(
    DaemonBackedTools,
    ToolRefusal,
    testing::Values(
        // Argument checks: nothing is sent.
        DaemonRefusalCase{"retry_confirmed_as_text",
                    "retry_provider_hydration_job",
                    {{"job_id", 7}, {"confirmed", "true"}},
                    {},
                    "argument `confirmed` must be a boolean",
                    0},
        DaemonRefusalCase{"retry_job_id_zero",
                    "retry_provider_hydration_job",
                    {{"job_id", 0}, {"confirmed", true}},
                    {},
                    "argument `job_id` must be at least 1",
                    0},
        DaemonRefusalCase{"get_job_id_fraction",
                    "get_remote_command_execution_job",
                    {{"job_id", 2.5}},
                    {},
                    "argument `job_id` must be an integer",
                    0},
        DaemonRefusalCase{"cancel_unconfirmed",
                    "cancel_remote_command_execution_job",
                    {{"job_id", 3}},
                    {},
                    "remote-command job cancellation requires `confirmed: true`",
                    0},
        DaemonRefusalCase{"queue_unconfirmed_before_anything",
                    "queue_remote_command_execution",
                    Json::object(),
                    {},
                    "remote-command execution queueing requires `confirmed: true`",
                    0},
        DaemonRefusalCase{"queue_command_id_with_slash",
                    "queue_remote_command_execution",
                    cloud({{"confirmed", true}, {"command_id", "a/b"}}),
                    {},
                    "command_id contains unsupported characters",
                    0},
        DaemonRefusalCase{"queue_secret_device",
                    "queue_remote_command_execution",
                    cloud({{"confirmed", true}, {"command_id", "c"}, {"device_id", "ghp_x"}}),
                    {},
                    "remote-command device id appears to contain a secret value",
                    0},
        DaemonRefusalCase{"decision_confirmed_as_text",
                    "approve_direct_transfer",
                    {{"confirmed", "true"}},
                    {},
                    "argument `confirmed` must be a boolean",
                    0},
        DaemonRefusalCase{"decision_transfer_id_with_dot",
                    "deny_direct_transfer",
                    cloud({{"confirmed", true}, {"transfer_id", "t.1"}}),
                    {},
                    "transfer_id contains unsupported characters",
                    0},
        // Workspace paths bound for the daemon are resolved under the root first.
        DaemonRefusalCase{
            "provider_run_source_outside_the_root",
            "run_direct_transfer_provider_request",
            cloud({{"confirmed", true}, {"transfer_id", "t1"}, {"source_path", "/etc/passwd"}}),
            {},
            "path [local path] is outside workspace root {root}",
            0},
        DaemonRefusalCase{"provider_run_target_above_the_root",
                    "run_direct_transfer_provider_request",
                    cloud({{"confirmed", true},
                           {"transfer_id", "t1"},
                           {"target_path", "../../outside/.bashrc"}}),
                    {},
                    "path ../../outside/.bashrc is outside workspace root {root}",
                    0},
        DaemonRefusalCase{
            "provider_run_target_in_a_git_folder",
            "run_direct_transfer_provider_request",
            cloud({{"confirmed", true}, {"transfer_id", "t1"}, {"target_path", "app/.git/config"}}),
            {},
            "argument `target_path`: invalid command: path `app/.git/config` is inside a `.git` "
            "directory",
            0},
        DaemonRefusalCase{
            "provider_run_source_kept_local_by_the_rules",
            "run_direct_transfer_provider_request",
            cloud({{"confirmed", true}, {"transfer_id", "t1"}, {"source_path", "app/.env"}}),
            {},
            "argument `source_path`: invalid command: path `app/.env` is `blocked` by the "
            "workspace rules and is never staged for sync",
            0},
        DaemonRefusalCase{"provider_run_source_the_root_itself",
                    "run_direct_transfer_provider_request",
                    cloud({{"confirmed", true}, {"transfer_id", "t1"}, {"source_path", "."}}),
                    {},
                    "argument `source_path` must name an entry inside the workspace, not its root",
                    0},
        DaemonRefusalCase{"fuse_read_path_through_a_line_feed",
                    "queue_linux_fuse_read_hydration",
                    {{"path", "src/a\nb"}, {"mount", "/mnt/w"}},
                    {},
                    "invalid command: path holds a NUL or control character",
                    0},
        DaemonRefusalCase{"provider_run_unconfirmed",
                    "run_direct_transfer_provider_request",
                    cloud({{"transfer_id", "t1"}}),
                    {},
                    "direct-transfer provider execution requires `confirmed: true`",
                    0},
        DaemonRefusalCase{"transfer_without_key",
                    "request_direct_transfer",
                    cloud({{"workspace_id", "w"}, {"provider", "s3"}, {"bucket", "b"}}),
                    {},
                    "missing `key` argument",
                    0},
        DaemonRefusalCase{"upload_part_negative_part",
                    "request_direct_transfer",
                    cloud({{"workspace_id", "w"},
                           {"provider", "s3"},
                           {"bucket", "b"},
                           {"key", "k"},
                           {"operation", "upload_part"},
                           {"upload_id", "u"},
                           {"part_number", -1}}),
                    {},
                    "argument `part_number` must be at least 1",
                    0},
        DaemonRefusalCase{"upload_fields_on_another_operation",
                    "request_direct_transfer",
                    cloud({{"workspace_id", "w"},
                           {"provider", "s3"},
                           {"bucket", "b"},
                           {"key", "k"},
                           {"operation", "UPLOAD_PART"},
                           {"upload_id", "u"}}),
                    {},
                    "`upload_id` and `part_number` are only valid for upload_part direct "
                    "transfers",
                    0},
        DaemonRefusalCase{
            "secret_reason_argument",
            "approve_direct_transfer",
            cloud({{"confirmed", true}, {"transfer_id", "t1"}, {"reason", "use Bearer abc.def"}}),
            {},
            "reason appears to contain a secret value",
            0},
        DaemonRefusalCase{"fuse_blank_path",
                    "queue_linux_fuse_read_hydration",
                    {{"path", "  "}, {"mount", "m"}},
                    {},
                    "missing `path` argument",
                    0},
        DaemonRefusalCase{"fuse_no_mount",
                    "queue_linux_fuse_read_hydration",
                    {{"path", "p"}},
                    {},
                    "missing `mount` argument",
                    0},
        DaemonRefusalCase{"fuse_secret_provider_endpoint",
                    "queue_linux_fuse_ready_read_hydration",
                    {{"mount", "m"}, {"provider_endpoint", "https://k:s3cret@h"}},
                    {},
                    "provider_endpoint appears to contain a secret value",
                    0},
        // The job kind is read before a retry or cancel is sent.
        DaemonRefusalCase{"retry_of_a_remote_command_job",
                    "retry_provider_hydration_job",
                    {{"job_id", 7}, {"confirmed", true}},
                    {{"GET", "/jobs/7", "", remote_row(7)}},
                    k_provider_kind,
                    1},
        DaemonRefusalCase{"cancel_of_a_provider_job",
                    "cancel_remote_command_execution_job",
                    {{"job_id", 7}, {"confirmed", true}},
                    {{"GET", "/jobs/7", "", provider_row(7)}},
                    k_remote_kind,
                    1},
        DaemonRefusalCase{
            "retry_mismatched_source",
            "retry_provider_hydration_job",
            {{"job_id", 7}, {"confirmed", true}},
            {{"GET", "/jobs/7", "", provider_row(7)},
             {"POST", "/jobs/7/retry", "", {{"source_job_id", 6}, {"job", provider_row(8)}}}},
            "daemon provider hydration retry returned a mismatched source job id" + k_daemon_refusing,
            2},
        DaemonRefusalCase{"retry_null_job",
                    "retry_provider_hydration_job",
                    {{"job_id", 7}, {"confirmed", true}},
                    {{"GET", "/jobs/7", "", provider_row(7)},
                     {"POST", "/jobs/7/retry", "", {{"source_job_id", 7}, {"job", nullptr}}}},
                    "daemon provider hydration job response was not an object",
                    2},
        // Job rows.
        get_provider("provider_row_of_another_kind", remote_row(7), k_provider_kind),
        get_provider("hidden_disclosure_flag",
                     with(provider_row(7), "result", {{"a", {{"secret_values_returned", true}}}}),
                     "daemon provider hydration job status reported sensitive disclosure"
                         + k_daemon_refusing),
        get_provider("hidden_secret_key",
                     with(provider_row(7), "repair_actions", Json::array({{{"lqd_k", false}}})),
                     "daemon provider hydration job body reported sensitive disclosure"
                         + k_daemon_refusing),
        get_provider("hidden_secret_message",
                     with(provider_row(7), "message", "x ghp_abc"),
                     "daemon provider hydration job body included a secret-looking value"
                         + k_daemon_refusing),
        get_provider("row_disclosure_flag",
                     with(provider_row(7), "replay_request_returned", true),
                     "daemon provider hydration job reported sensitive disclosure flag "
                     "`replay_request_returned`"
                         + k_daemon_refusing),
        get_provider("row_without_progress",
                     with(provider_row(7), "progress_percent", nullptr),
                     "daemon provider hydration job did not include integer `progress_percent`"),
        get_provider("row_numeric_subject",
                     with(provider_row(7), "subject", 5),
                     "daemon provider hydration job included non-string `subject`"),
        get_provider("row_status_with_control",
                     with(provider_row(7), "status", "a\nb"),
                     "provider hydration job status contains control characters"),
        DaemonRefusalCase{"list_without_jobs",
                    "list_provider_hydration_jobs",
                    Json::object(),
                    {{"GET", "/jobs", "", {{"count", 2}, {"jobs", Json::object()}}}},
                    "daemon provider hydration job list did not include jobs",
                    1},
        DaemonRefusalCase{
            "list_with_one_secret_row",
            "list_provider_hydration_jobs",
            Json::object(),
            {{"GET",
              "/jobs",
              "",
              {{"jobs",
                Json::array({provider_row(1), with(provider_row(2), "message", "sk_live_1")})}}}},
            "daemon provider hydration job body included a secret-looking value" + k_daemon_refusing,
            1},
        get_remote("remote_progress_detail_flag_in_capitals",
                   with(remote_row(7),
                        "progress_detail",
                        {{"deep", Json::array({{{"SECRET_VALUES_RETURNED", true}}})}}),
                   "daemon remote-command job status reported sensitive disclosure" + k_daemon_refusing),
        // One disclosure set for both programs: a name the desktop's list held refuses here too.
        get_remote("remote_progress_detail_flag_of_either_program",
                   with(remote_row(7),
                        "progress_detail",
                        {{"step", "apply"}, {"operation_paths_returned", true}}),
                   "daemon remote-command job status reported sensitive disclosure" + k_daemon_refusing),
        get_remote("remote_secret_error",
                   with(remote_row(7), "error", "sk_live_x"),
                   "daemon remote-command job error included a secret-looking value" + k_daemon_refusing),
        DaemonRefusalCase{"queue_reply_of_another_kind",
                    "queue_remote_command_execution",
                    cloud({{"confirmed", true}, {"command_id", "c"}}),
                    {{"POST", "/cloud/remote-commands/c/execute-background", "", provider_row(1)}},
                    k_remote_kind,
                    1},
        // Direct-transfer replies.
        transfer("upload_id_in_any_case",
                 {{"runs", {{{"Upload_ID", "u"}}}}},
                 "daemon direct-transfer response included sensitive fields" + k_daemon_refusing),
        transfer("capability_issued",
                 {{"capability_issued", true}},
                 "daemon direct-transfer provider-run analytics reported sensitive disclosure"
                     + k_daemon_refusing),
        transfer("amz_signature", {{"url", "https://b/o?X-Amz-Signature=abc"}}, k_transfer_secret),
        transfer("short_signature", {{"url", "https://b/o?sv=1&sig=abc"}}, k_transfer_secret),
        transfer("signature_in_a_key",
                 {{"links", {{"u?Signature=abc", 1}}}},
                 "daemon direct-transfer response included sensitive fields" + k_daemon_refusing),
        transfer("token_prefix", Json::array({"lq_dtx_abc"}), k_transfer_secret),
        // Linux FUSE read hydration replies.
        fuse("native_api_called",
             with(fuse_reply(), "native_api_called", true),
             "daemon Linux FUSE read hydration reported sensitive disclosure flag "
             "`native_api_called`"
                 + k_daemon_refusing),
        fuse("secret_bucket",
             with(fuse_reply(), "request", fuse_request("lqd_bucket")),
             "Linux FUSE read request bucket appears to contain a secret value"),
        fuse("missing_metadata_with_control",
             with(fuse_reply(),
                  "request",
                  with(fuse_request(), "missing_metadata", Json::array({"a\tb"}))),
             "Linux FUSE read request missing metadata contains control characters"),
        fuse("no_job",
             with(fuse_reply(), "job", nullptr),
             "Linux FUSE read hydration response omitted job metadata"),
        fuse("job_of_another_kind", with(fuse_reply(), "job", remote_row(3)), k_provider_kind),
        DaemonRefusalCase{"ready_without_queued_count",
                    "queue_linux_fuse_ready_read_hydration",
                    {{"mount", "m"}},
                    {{"POST",
                      "/fs/linux-fuse-read-hydration/run-background-ready",
                      "",
                      with(ready_reply(Json::array({ready_entry()})), "queued_count", nullptr)}},
                    "daemon Linux FUSE ready-read hydration did not include integer "
                    "`queued_count`",
                    1},
        DaemonRefusalCase{"ready_entry_not_an_object",
                    "queue_linux_fuse_ready_read_hydration",
                    {{"mount", "m"}},
                    {{"POST",
                      "/fs/linux-fuse-read-hydration/run-background-ready",
                      "",
                      ready_reply(Json::array({5}))}},
                    "Linux FUSE ready-read hydration entry was not an object",
                    1},
        DaemonRefusalCase{"ready_secret_bucket",
                    "queue_linux_fuse_ready_read_hydration",
                    {{"mount", "m"}},
                    {{"POST",
                      "/fs/linux-fuse-read-hydration/run-background-ready",
                      "",
                      ready_reply(Json::array({ready_entry("AKIAXYZ")}))}},
                    "Linux FUSE ready-read request bucket appears to contain a secret value",
                    1}),
    [](const auto& c) { return c.param.name; });

TEST_F(DaemonBackedTools, restricted_modes_send_no_state_change_but_let_dry_runs_through) {
    // Both modes have to give the same result, so the whole sequence runs once for each, and the
    // trace names the mode in a failure.
    for (const char* mode : {"--read-only", "--cloud-agent"}) {
        SCOPED_TRACE(mode);
        // The flags are set first and the old session is dropped after that, so that the next call
        // works with a session started in this mode.
        flags_ = {mode};
        session_.reset();
        // The fake keeps its requests across both rounds. The second round starts with the dry run
        // of the first already recorded, so the checks compare with this number and not with zero.
        const auto before = daemon_.requests().size();
        // The calls carry the confirmation and the ids they need, so what stops them is the mode
        // and not an argument. The hydration call has no dry_run here, which makes it a change of
        // state. The search begins after the name of the mode, because that part of the message
        // differs between the rounds.
        for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
                 {"retry_provider_hydration_job", {{"job_id", 1}, {"confirmed", true}}},
                 {"cancel_remote_command_execution_job", {{"job_id", 1}, {"confirmed", true}}},
                 {"queue_remote_command_execution",
                  cloud({{"confirmed", true}, {"command_id", "c"}})},
                 {"approve_direct_transfer", cloud({{"confirmed", true}, {"transfer_id", "t"}})},
                 {"run_direct_transfer_provider_request",
                  cloud({{"confirmed", true}, {"transfer_id", "t"}})},
                 {"queue_linux_fuse_read_hydration", {{"path", "p"}, {"mount", "m"}}}})
            EXPECT_NE(error_of(tool, with_daemon(arguments)).find(" mode blocked `" + tool + "`"),
                      std::string::npos)
                << tool;
        // Not even a read was sent. Retry and cancel normally begin with a GET for the job, so the
        // mode has to be checked before that step.
        EXPECT_EQ(daemon_.requests().size(), before);
        // Set up inside the loop because each round makes one dry run and needs an answer for it.
        // It comes after the blocked calls, which must not need a reply.
        daemon_.script("POST",
                       "/fs/linux-fuse-read-hydration/run-background",
                       {FakeResponse{.body = fuse_reply().dump()}});
        (void)report_of("queue_linux_fuse_read_hydration",
                        with_daemon({{"path", "p"}, {"mount", "m"}, {"dry_run", true}}));
        // Stops the test if the request is missing, since back() below would otherwise read an
        // older request or an empty list.
        ASSERT_EQ(daemon_.requests().size(), before + 1);
        // The daemon does get a request for a dry run, so dry_run=true has to be in the query.
        // Without it the daemon would have no sign that nothing should be changed.
        EXPECT_EQ(daemon_.requests().back().query, "path=p&mount=m&dry_run=true");
    }
}

} // namespace
} // namespace larkspan::mcp::test
