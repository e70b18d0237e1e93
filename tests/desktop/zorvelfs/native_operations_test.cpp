#include "zorvelfs_fixture.hpp"

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop::test {
namespace {

Json ops_reply(Json operations) {
    return Json{{"adapter", "linux_fuse3"},
                {"include_inactive", false},
                {"operation_count", 5},
                {"operations", std::move(operations)},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

Json stage_reply(bool dry_run, std::uint64_t staged) {
    return Json{{"path", "."},
                {"adapter", "linux_fuse3"},
                {"dry_run", dry_run},
                {"plan",
                 {{"placeholder_operation_count", 2},
                  {"availability_operation_count", 1},
                  {"operation_count", 3},
                  {"truncated", false},
                  {"operations",
                   Json::array({{{"path", "a"},
                                 {"file_contents_returned", false},
                                 {"secret_values_returned", false}}})},
                  {"mutates_filesystem", false},
                  {"native_api_called", false},
                  {"file_contents_returned", false},
                  {"secret_values_returned", false}}},
                {"staged_count", staged},
                {"staged_operations", Json::array({operation_json(4, "pending")})},
                {"mutates_filesystem", false},
                {"native_api_called", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

TEST(NativeOperationList, answers_locally_without_an_endpoint_file) {
    zorvel::test::TempWorkspace workspace;
    FakeHost host;
    Answers answers;
    handle_invocation(Invocation{"list_zorvelfs_native_operations",
                                 Json{{"root", workspace.root().string()},
                                      {"input", {{"adapter", "  linux_fuse3 "}}}},
                                 answers.responder()},
                      host);
    ASSERT_TRUE(answers.all.at(0).ok) << answers.all[0].text;
    EXPECT_EQ(answers.all[0].text,
              R"({"root":")" + workspace.root().string()
                  + R"(","daemon_endpoint_configured":false,"daemon_auth_used":false,)"
                    R"("adapter":"linux_fuse3","include_inactive":false,"operation_count":0,)"
                    R"("pending_count":0,"claimed_count":0,"completed_count":0,"failed_count":0,)"
                    R"("canceled_count":0,"operations":[],"token_path_returned":false,)"
                    R"("token_value_returned":false,"file_contents_returned":false,)"
                    R"("secret_values_returned":false})");
}

TEST_F(ZorvelFsCommands, native_list_counts_rows_by_exact_status_and_shows_presence_only) {
    auto claimed = operation_json(2, "claimed");
    claimed["lease_expires_at"] = 1; // long past: still shown as an active lease
    claimed["last_error"] = "";
    claimed["worker_id"] = "w1"; // a later daemon field
    reply("GET",
          "/fs/native-ops",
          ops_reply(
              Json::array({operation_json(1, "pending"), claimed, operation_json(3, "Pending")})));
    const auto r = call_ok("list_zorvelfs_native_operations", {{"adapter", "   "}});
    EXPECT_EQ(last_query(), (Pairs{{"all", "false"}}));
    EXPECT_TRUE(r["daemon_endpoint_configured"]);
    EXPECT_EQ(r["operation_count"], 5);
    EXPECT_EQ(r["pending_count"], 1);
    EXPECT_EQ(r["claimed_count"], 1);
    const auto& row = r["operations"][1];
    EXPECT_EQ(row["lease_active"], true);
    EXPECT_EQ(row["retry_scheduled"], false);
    EXPECT_EQ(row["has_error"], true);
    EXPECT_FALSE(row.contains("last_error"));
    EXPECT_FALSE(row.contains("lease_expires_at"));
    expect_golden("native_list", r);
}

struct ReplyCase {
    std::string name;
    std::string command;
    std::string method;
    std::string path;
    Json input;
    Json body;
    std::string error;
};

class NativeReplies : public ZorvelFsCommands, public ::testing::WithParamInterface<ReplyCase> {};

// Unreadable and unsafe replies end in one message and nothing of the reply.
TEST_P(NativeReplies, refuses_the_whole_reply) {
    const auto& c = GetParam();
    reply(c.method, c.path, c.body);
    EXPECT_EQ(call_error(c.command, c.input), c.error);
}

Json without(Json value, const std::string& key) {
    value.erase(key);
    return value;
}

Json with(Json value, const Json::json_pointer& at, Json v) {
    value[at] = std::move(v);
    return value;
}

const std::string k_ops_refusal = "daemon ZorvelFS native operations response included sensitive "
                                  "fields; refusing to display it in desktop";
const std::string k_stage_refusal = "daemon ZorvelFS native stage response included unsafe "
                                    "fields; refusing to display it in desktop";
const std::string k_not_json = "daemon ZorvelFS native operations reply could not be read: zorveld "
                               "did not send the JSON this app expects";

INSTANTIATE_TEST_SUITE_P(
    Replies,
    NativeReplies,
    ::testing::Values(
        ReplyCase{"operation_disclosing_secrets",
                  "list_zorvelfs_native_operations",
                  "GET",
                  "/fs/native-ops",
                  Json::object(),
                  ops_reply(Json::array({with(operation_json(1, "pending"),
                                              Json::json_pointer("/secret_values_returned"),
                                              true)})),
                  "daemon ZorvelFS native operations response included unsafe fields; refusing "
                  "to display it in desktop"},
        ReplyCase{"operation_without_its_flag",
                  "list_zorvelfs_native_operations",
                  "GET",
                  "/fs/native-ops",
                  Json::object(),
                  ops_reply(Json::array({without(operation_json(1, "pending"),
                                                 "secret_values_returned")})),
                  k_not_json},
        ReplyCase{"null_operations_list",
                  "list_zorvelfs_native_operations",
                  "GET",
                  "/fs/native-ops",
                  Json::object(),
                  ops_reply(nullptr),
                  k_not_json},
        ReplyCase{"fractional_count",
                  "list_zorvelfs_native_operations",
                  "GET",
                  "/fs/native-ops",
                  Json::object(),
                  with(ops_reply(Json::array()), Json::json_pointer("/operation_count"), 2.0),
                  k_not_json},
        ReplyCase{"plan_called_a_native_api",
                  "stage_zorvelfs_native_operations",
                  "POST",
                  "/fs/native-stage",
                  Json::object(),
                  with(stage_reply(true, 0), Json::json_pointer("/plan/native_api_called"), true),
                  k_stage_refusal},
        ReplyCase{"planned_operation_disclosing",
                  "stage_zorvelfs_native_operations",
                  "POST",
                  "/fs/native-stage",
                  Json::object(),
                  with(stage_reply(true, 0),
                       Json::json_pointer("/plan/operations/0/file_contents_returned"),
                       true),
                  k_stage_refusal},
        ReplyCase{"null_staged_operations",
                  "stage_zorvelfs_native_operations",
                  "POST",
                  "/fs/native-stage",
                  Json::object(),
                  with(stage_reply(true, 0), Json::json_pointer("/staged_operations"), nullptr),
                  "daemon ZorvelFS native stage reply could not be read: zorveld did not send "
                  "the JSON this app expects"},
        ReplyCase{"worker_job_with_a_result",
                  "run_zorvelfs_native_worker",
                  "POST",
                  "/fs/native-ops/run-background",
                  Json{{"confirmed", true}},
                  with(job_json(9, "native-adapter:linux_fuse3"),
                       Json::json_pointer("/result"),
                       Json{{"done", 1}}),
                  "daemon ZorvelFS native worker response included unsafe fields; refusing to "
                  "display it in desktop"}),
    [](const auto& p) { return p.param.name; });

TEST_F(ZorvelFsCommands, native_stage_sends_its_defaults_and_reports_queue_writes) {
    reply("POST", "/fs/native-stage", stage_reply(true, 5));
    const auto preview = call_ok("stage_zorvelfs_native_operations", Json::object());
    EXPECT_EQ(last_query(),
              (Pairs{{"path", "."},
                     {"apply", "false"},
                     {"limit", "1000"},
                     {"requested_by", "desktop"},
                     {"session", "desktop-native-stage"}}));
    EXPECT_EQ(preview["mutates_sqlite_state"], false);
    EXPECT_EQ(preview["operation_count"], 3);
    EXPECT_EQ(preview["staged_operations"].size(), 1u);
    expect_golden("native_stage_preview", preview);

    reply("POST", "/fs/native-stage", stage_reply(false, 5));
    const auto applied = call_ok(
        "stage_zorvelfs_native_operations",
        Json{{"path", " docs "}, {"adapter", "linux_fuse3"}, {"apply", true}, {"confirmed", true}});
    EXPECT_EQ(last_query(),
              (Pairs{{"path", "docs"},
                     {"apply", "true"},
                     {"limit", "1000"},
                     {"requested_by", "desktop"},
                     {"session", "desktop-native-stage"},
                     {"adapter", "linux_fuse3"}}));
    EXPECT_EQ(applied["mutates_sqlite_state"], true);
}

TEST_F(ZorvelFsCommands, native_writes_need_confirmation_before_any_request) {
    EXPECT_EQ(call_error("stage_zorvelfs_native_operations", Json{{"apply", true}}),
              k_invalid
                  + "confirmed approval is required before staging ZorvelFS native "
                    "operations");
    EXPECT_EQ(call_error("recover_zorvelfs_native_operations", Json{{"confirmed", false}}),
              k_invalid
                  + "confirmed approval is required before recovering ZorvelFS native "
                    "operations");
    EXPECT_EQ(call_error("recover_zorvelfs_native_operations", Json::object()),
              "invalid args `input` for command `recover_zorvelfs_native_operations`: missing "
              "field `confirmed`");
    EXPECT_EQ(call_error("run_zorvelfs_native_worker", Json{{"confirmed", false}}),
              k_invalid
                  + "confirmed approval is required before running a ZorvelFS native "
                    "worker");
    EXPECT_EQ(
        call_error("run_zorvelfs_native_worker", Json{{"confirmed", true}, {"lease_seconds", -5}}),
        k_invalid + "ZorvelFS native worker lease seconds must be greater than zero");
    EXPECT_EQ(call_error("run_zorvelfs_native_worker", Json{{"confirmed", true}, {"limit", 0}}),
              k_invalid + "ZorvelFS native worker limit must be greater than zero");
    // Of two wrongly typed members, the first by key is named.
    EXPECT_EQ(
        call_error("run_zorvelfs_native_worker", Json{{"lease_seconds", "x"}, {"limit", "y"}}),
        "invalid args `input` for command `run_zorvelfs_native_worker`: invalid type: "
        "string \"x\", expected i64");
    EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(ZorvelFsCommands, native_stage_limit_is_checked_after_the_endpoint) {
    std::filesystem::remove(workspace.root() / ".zorvel" / "state" / "daemon-endpoint.json");
    EXPECT_EQ(call_error("stage_zorvelfs_native_operations", Json{{"limit", 0}}),
              "zorveld endpoint metadata was not found; start the local daemon "
              "before stage ZorvelFS native operations");
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    EXPECT_EQ(call_error("stage_zorvelfs_native_operations", Json{{"limit", 0}}),
              k_invalid + "ZorvelFS native stage limit must be greater than zero");
}

TEST_F(ZorvelFsCommands, native_recover_and_worker_report_what_the_daemon_did) {
    reply("POST",
          "/fs/native-ops/recover",
          Json{{"adapter", nullptr},
               {"force", true},
               {"recovered_count", 1},
               {"recovered", Json::array({operation_json(3, "pending")})},
               {"file_contents_returned", false},
               {"secret_values_returned", false}});
    const auto recovered =
        call_ok("recover_zorvelfs_native_operations", Json{{"force", true}, {"confirmed", true}});
    EXPECT_EQ(last_query(), (Pairs{{"force", "true"}}));
    EXPECT_TRUE(recovered["adapter"].is_null());
    EXPECT_EQ(recovered["mutates_sqlite_state"], true);
    expect_golden("native_recover", recovered);

    auto job = job_json(9, "native-adapter: linux_fuse3");
    job["kind"] = "fs.native.worker";
    job["repair_actions"] = Json::array({"a", "b"});
    reply("POST", "/fs/native-ops/run-background", job);
    const auto run = call_ok("run_zorvelfs_native_worker",
                             Json{{"adapter", "linux_fuse3"}, {"confirmed", true}});
    EXPECT_EQ(last_query(),
              (Pairs{{"worker", "desktop-native-worker"}, {"adapter", "linux_fuse3"}}));
    EXPECT_EQ(run["job_id"], 9);
    EXPECT_EQ(run["adapter"], " linux_fuse3");
    EXPECT_EQ(run["repair_action_count"], 2);
    expect_golden("native_worker_run", run);

    reply("POST", "/fs/native-ops/run-background", job_json(10, "native-adapter:   "));
    EXPECT_TRUE(
        call_ok("run_zorvelfs_native_worker", Json{{"confirmed", true}})["adapter"].is_null());
}

TEST_F(ZorvelFsCommands, token_failures_reach_the_page_as_our_own_refusal) {
    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             {.endpoint = daemon.endpoint(), .token = "  \n"});
    EXPECT_EQ(call_error("recover_zorvelfs_native_operations", Json{{"confirmed", true}}),
              "the daemon token file is empty; cannot recover ZorvelFS native "
              "operations");
    EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(ZorvelFsCommands, the_bearer_token_goes_only_to_a_daemon_that_asks_for_it) {
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(), {.endpoint = daemon.endpoint() + "//", .token = "tok-1"});
    reply("GET", "/fs/native-ops", ops_reply(Json::array()));
    const auto r = call_ok("list_zorvelfs_native_operations", Json{{"include_inactive", true}});
    EXPECT_EQ(r["daemon_auth_used"], true);
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/fs/native-ops?all=true");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-1");
}

} // namespace
} // namespace larkspan::desktop::test
