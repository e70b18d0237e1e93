#include "zorvelfs_fixture.hpp"

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop::test {
namespace {

Json list_reply(Json mounts, std::uint64_t count) {
    return Json{{"mounts", std::move(mounts)},
                {"count", count},
                {"mount_lifecycle_available", true},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

Json consume_reply(bool dry_run, std::uint64_t completed, bool mutates) {
    return Json{
        {"mount", mount_json(7, "running")},
        {"worker_id", " "},
        {"requested_limit", 10},
        {"effective_limit", 10},
        {"lease_seconds", 60},
        {"dry_run", dry_run},
        {"inspected_count", 3},
        {"eligible_count", 2},
        {"would_complete_count", dry_run ? 2 : 0},
        {"completed_count", completed},
        {"deferred_count", 0},
        {"skipped_count", 1},
        {"skipped_detail_truncated", false},
        {"queue_drained", true},
        {"limit_reached", false},
        {"completed_operations", Json::array()},
        {"would_complete_operations", Json::array({operation_json(1, "pending")})},
        {"skipped_operations", Json::array({{{"operation", operation_json(2, "pending")}}})},
        {"mutates_state", mutates},
        {"mutates_filesystem", false},
        {"native_api_called", false},
        {"file_contents_returned", false},
        {"secret_values_returned", false}};
}

TEST(LinuxFuseMountList, answers_locally_without_an_endpoint_file) {
    zorvel::test::TempWorkspace workspace;
    FakeHost host;
    Answers answers;
    handle_invocation(Invocation{"list_zorvelfs_linux_fuse_mounts",
                                 Json{{"root", workspace.root().string()}},
                                 answers.responder()},
                      host);
    ASSERT_TRUE(answers.all.at(0).ok) << answers.all[0].text;
    EXPECT_EQ(answers.all[0].text,
              R"({"root":")" + workspace.root().string()
                  + R"(","daemon_endpoint_configured":false,"daemon_auth_used":false,)"
                    R"("mount_lifecycle_available":false,"count":0,"mounts":[],)"
                    R"("native_api_called":false,"token_path_returned":false,)"
                    R"("token_value_returned":false,"file_contents_returned":false,)"
                    R"("secret_values_returned":false})");
}

TEST_F(ZorvelFsCommands, mount_list_passes_rows_on_unchanged_and_refuses_a_disclosing_action) {
    auto mount = mount_json(18446744073709551615ULL, "running");
    mount["created_at"] = -5;
    mount["extra"] = Json{{"nested", true}};
    reply("GET", "/fs/linux-fuse-mounts", list_reply(Json::array({mount}), 3));
    const auto r = call_ok("list_zorvelfs_linux_fuse_mounts");
    EXPECT_EQ(r["count"], 3);
    ASSERT_EQ(r["mounts"].size(), 1u);
    const auto& row = r["mounts"][0];
    EXPECT_EQ(row["id"], 18446744073709551615ULL);
    EXPECT_EQ(row["created_at"], -5);
    EXPECT_TRUE(row["stopped_at"].is_null());
    EXPECT_FALSE(row.contains("extra"));
    expect_golden("linux_fuse_mount_list", r);

    auto leaking = mount_json(8, "running");
    leaking["actions"][0]["secret_values_returned"] = true;
    reply("GET", "/fs/linux-fuse-mounts", list_reply(Json::array({mount, leaking}), 2));
    EXPECT_EQ(call_error("list_zorvelfs_linux_fuse_mounts"),
              "daemon ZorvelFS mount list response included unsafe fields; refusing to display it "
              "in desktop");
}

TEST_F(ZorvelFsCommands, dry_run_sends_the_defaults_and_previews_the_first_25_reads) {
    reply("POST", "/fs/linux-fuse-mounts", start_reply_json(true, 40));
    const auto r = call_ok("dry_run_zorvelfs_linux_fuse_mount", Json{{"path", "  "}});
    EXPECT_EQ(
        last_query(),
        (Pairs{{"path", "."}, {"mount", "LarkspanMount"}, {"dry_run", "true"}, {"limit", "1000"}}));
    expect_golden("linux_fuse_dry_run", r);
    EXPECT_EQ(r["started"], false);
    EXPECT_EQ(r["dry_run"], true);
    EXPECT_EQ(r["ready_to_mount"], true);
    EXPECT_EQ(r["blocker_count"], 1);
    EXPECT_EQ(r["provider_hydration_request_preview_count"], 25);
    EXPECT_EQ(r["provider_hydration_requests_truncated"], true);
    const auto& first = r["provider_hydration_requests"][0];
    EXPECT_EQ(first["path"], "docs/file-0.txt");
    EXPECT_EQ(first["inode"], 3);
    EXPECT_EQ(first["bucket"], "team-bucket");
    EXPECT_EQ(first["ready_for_background_job"], true);
    EXPECT_EQ(first["daemon_route"], "/fs/linux-fuse-read-hydration/run-background");
    EXPECT_TRUE(r["mount"].is_null());
}

struct MountReplyCase {
    std::string name;
    std::string command;
    Json input;
    Json body;
    std::string error;
};

class MountReplies : public ZorvelFsCommands,
                     public ::testing::WithParamInterface<MountReplyCase> {};

TEST_P(MountReplies, refuses_the_whole_reply) {
    const auto& c = GetParam();
    reply("POST", "/fs/linux-fuse-mounts", c.body);
    EXPECT_EQ(call_error(c.command, c.input), c.error);
}

Json with(Json value, const std::string& at, Json v) {
    value[Json::json_pointer(at)] = std::move(v);
    return value;
}

const std::string k_refusing = "; refusing to display it in desktop";
const std::string k_dry_refusal =
    "daemon ZorvelFS mount dry-run response included mutation or sensitive fields" + k_refusing;
const std::string k_start_refusal = "daemon ZorvelFS mount start response included unsafe "
                                    "fields; refusing to display it in desktop";
const Json k_start_input{{"confirmed", true}};

INSTANTIATE_TEST_SUITE_P(
    Replies,
    MountReplies,
    ::testing::Values(
        MountReplyCase{"dry_run_that_is_not_one",
                       "dry_run_zorvelfs_linux_fuse_mount",
                       Json::object(),
                       with(start_reply_json(true, 2), "/dry_run", false),
                       k_dry_refusal},
        MountReplyCase{"dry_run_that_started",
                       "dry_run_zorvelfs_linux_fuse_mount",
                       Json::object(),
                       with(start_reply_json(true, 2), "/started", true),
                       k_dry_refusal},
        MountReplyCase{"secret_bucket_on_a_node",
                       "dry_run_zorvelfs_linux_fuse_mount",
                       Json::object(),
                       with(start_reply_json(true, 2),
                            "/plan/virtual_tree/nodes/3/provider",
                            "ghp_abcdefghijklmnopqrstuvwxyz0123456789"),
                       k_dry_refusal},
        MountReplyCase{
            "preflight_brief_with_secrets",
            "dry_run_zorvelfs_linux_fuse_mount",
            Json::object(),
            with(start_reply_json(true, 2), "/plan/preflight/secret_values_returned", true),
            "daemon ZorvelFS mount dry-run response included unsafe fields" + k_refusing},
        MountReplyCase{"secret_in_request_three",
                       "dry_run_zorvelfs_linux_fuse_mount",
                       Json::object(),
                       with(start_reply_json(true, 40),
                            "/plan/virtual_tree/nodes/4/bucket",
                            "AKIAABCDEFGHIJKLMNOP"),
                       k_dry_refusal},
        MountReplyCase{"null_blockers",
                       "dry_run_zorvelfs_linux_fuse_mount",
                       Json::object(),
                       with(start_reply_json(true, 2), "/plan/preflight/blockers", nullptr),
                       "daemon ZorvelFS mount dry-run reply could not be read: zorveld did not "
                       "send the JSON this app expects"},
        MountReplyCase{"start_reply_that_is_a_dry_run",
                       "start_zorvelfs_linux_fuse_mount",
                       k_start_input,
                       start_reply_json(true, 2),
                       k_start_refusal},
        MountReplyCase{"native_call_without_a_start",
                       "start_zorvelfs_linux_fuse_mount",
                       k_start_input,
                       with(start_reply_json(false, 2), "/started", false),
                       k_start_refusal}),
    [](const auto& p) { return p.param.name; });

TEST_F(ZorvelFsCommands, start_and_stop_need_confirmation_and_report_the_daemon_change) {
    EXPECT_EQ(call_error("start_zorvelfs_linux_fuse_mount", Json{{"confirmed", false}}),
              k_invalid
                  + "confirmed approval is required before starting a ZorvelFS Linux FUSE "
                    "mount");
    EXPECT_EQ(call_error("start_zorvelfs_linux_fuse_mount", Json::object()),
              "invalid args `input` for command `start_zorvelfs_linux_fuse_mount`: missing field "
              "`confirmed`");
    EXPECT_EQ(
        call_error("stop_zorvelfs_linux_fuse_mount", Json{{"mount_id", 0}, {"confirmed", true}}),
        k_invalid + "ZorvelFS Linux FUSE mount id must be positive");
    EXPECT_EQ(
        call_error("stop_zorvelfs_linux_fuse_mount", Json{{"mount_id", 7}, {"confirmed", false}}),
        k_invalid
            + "confirmed approval is required before stopping a ZorvelFS Linux FUSE "
              "mount");
    EXPECT_EQ(
        call_error("start_zorvelfs_linux_fuse_mount", Json{{"confirmed", true}, {"limit", 0}}),
        k_invalid + "ZorvelFS Linux FUSE start limit must be greater than zero");
    EXPECT_TRUE(daemon.requests().empty());

    reply("POST", "/fs/linux-fuse-mounts", start_reply_json(false, 2));
    const auto started =
        call_ok("start_zorvelfs_linux_fuse_mount",
                Json{{"path", " docs "}, {"mount", "Mnt"}, {"limit", 5}, {"confirmed", true}});
    EXPECT_EQ(last_query(),
              (Pairs{{"path", "docs"}, {"mount", "Mnt"}, {"dry_run", "false"}, {"limit", "5"}}));
    expect_golden("linux_fuse_start", started);
    EXPECT_EQ(started["started"], true);
    EXPECT_EQ(started["mutates_daemon_state"], true);
    EXPECT_EQ(started["native_api_called"], true);
    EXPECT_EQ(started["mount"]["id"], 7);

    auto stopped = mount_json(7, "stopped");
    stopped["stopped_at"] = 1700000500;
    reply("POST",
          "/fs/linux-fuse-mounts/7/stop",
          Json{{"stopped", true},
               {"mount", stopped},
               {"message", "mount stopped"},
               {"native_api_called", true},
               {"file_contents_returned", false},
               {"secret_values_returned", false}});
    const auto stop =
        call_ok("stop_zorvelfs_linux_fuse_mount", Json{{"mount_id", 7}, {"confirmed", true}});
    EXPECT_EQ(daemon.requests().back().target, "/fs/linux-fuse-mounts/7/stop");
    expect_golden("linux_fuse_stop", stop);
    EXPECT_EQ(stop["mutates_daemon_state"], true);
    EXPECT_EQ(stop["native_api_called"], true);
    EXPECT_EQ(stop["mount"]["stopped_at"], 1700000500);
}

TEST_F(ZorvelFsCommands, mount_commands_other_than_the_list_need_the_endpoint) {
    std::filesystem::remove(workspace.root() / ".zorvel" / "state" / "daemon-endpoint.json");
    EXPECT_EQ(call_error("dry_run_zorvelfs_linux_fuse_mount", Json{{"limit", 0}}),
              "zorveld endpoint metadata was not found; start the local daemon "
              "before dry-run ZorvelFS Linux FUSE mount");
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(), {.endpoint = daemon.endpoint(), .served_root = "/somewhere/else"});
    EXPECT_EQ(
        call_error("list_zorvelfs_linux_fuse_mounts"),
        "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` names a daemon that serves "
        "another folder; cannot inspect ZorvelFS Linux FUSE mounts until zorveld runs in this "
        "workspace");
}

TEST_F(ZorvelFsCommands, consume_checks_its_input_in_order_and_sends_a_dry_run_unconfirmed) {
    EXPECT_EQ(call_error("consume_zorvelfs_linux_fuse_native_operations",
                         Json{{"mount_id", 0}, {"dry_run", false}, {"confirmed", false}}),
              k_invalid + "ZorvelFS Linux FUSE mount id must be positive");
    EXPECT_EQ(call_error("consume_zorvelfs_linux_fuse_native_operations",
                         Json{{"mount_id", 7}, {"dry_run", false}, {"confirmed", false}}),
              k_invalid
                  + "confirmed approval is required before consuming ZorvelFS native "
                    "operations");
    EXPECT_EQ(call_error("consume_zorvelfs_linux_fuse_native_operations",
                         Json{{"mount_id", 7},
                              {"dry_run", true},
                              {"confirmed", false},
                              {"limit", 0},
                              {"lease_seconds", -5}}),
              k_invalid + "ZorvelFS native operation consume limit must be greater than zero");
    EXPECT_EQ(
        call_error(
            "consume_zorvelfs_linux_fuse_native_operations",
            Json{{"mount_id", 7}, {"dry_run", true}, {"confirmed", false}, {"lease_seconds", -5}}),
        k_invalid
            + "ZorvelFS native operation consume lease seconds must be greater than "
              "zero");
    EXPECT_TRUE(daemon.requests().empty());

    reply("POST", "/fs/linux-fuse-mounts/7/consume-native-ops", consume_reply(true, 0, false));
    const auto r = call_ok("consume_zorvelfs_linux_fuse_native_operations",
                           Json{{"mount_id", 7}, {"dry_run", true}, {"confirmed", false}});
    EXPECT_EQ(last_query(),
              (Pairs{{"dry_run", "true"}, {"worker", "desktop-linux-fuse-consumer"}}));
    expect_golden("linux_fuse_consume_dry_run", r);
    EXPECT_EQ(r["mount_id"], 7);
    EXPECT_EQ(r["mount_status"], "running");
    EXPECT_EQ(r["worker_id_present"], false);
    EXPECT_EQ(r["would_complete_operations"].size(), 1u);
    EXPECT_EQ(r["mutates_sqlite_state"], false);
    EXPECT_FALSE(r.contains("skipped_operations"));

    reply("POST", "/fs/linux-fuse-mounts/7/consume-native-ops", consume_reply(false, 2, true));
    const auto applied = call_ok("consume_zorvelfs_linux_fuse_native_operations",
                                 Json{{"mount_id", 7},
                                      {"dry_run", false},
                                      {"confirmed", true},
                                      {"limit", 10},
                                      {"lease_seconds", 60}});
    EXPECT_EQ(last_query(),
              (Pairs{{"dry_run", "false"},
                     {"worker", "desktop-linux-fuse-consumer"},
                     {"limit", "10"},
                     {"lease_seconds", "60"}}));
    EXPECT_EQ(applied["mutates_sqlite_state"], true);
}

class ConsumeReplies : public ZorvelFsCommands,
                       public ::testing::WithParamInterface<std::pair<std::string, Json>> {};

TEST_P(ConsumeReplies, refuses_the_whole_reply) {
    reply("POST", "/fs/linux-fuse-mounts/7/consume-native-ops", GetParam().second);
    EXPECT_EQ(call_error("consume_zorvelfs_linux_fuse_native_operations",
                         Json{{"mount_id", 7}, {"dry_run", false}, {"confirmed", true}}),
              "daemon ZorvelFS native operation consumption response included unsafe "
              "fields; refusing to display it in desktop");
}

INSTANTIATE_TEST_SUITE_P(
    Replies,
    ConsumeReplies,
    ::testing::Values(
        std::pair{std::string("completed_without_a_state_change"), consume_reply(false, 2, false)},
        std::pair{std::string("dry_run_that_changed_state"), consume_reply(true, 0, true)},
        std::pair{std::string("skipped_operation_with_secrets"),
                  with(consume_reply(false, 0, false),
                       "/skipped_operations/0/operation/secret_values_returned",
                       true)},
        std::pair{
            std::string("mount_action_disclosing"),
            with(consume_reply(false, 0, false), "/mount/actions/0/file_contents_returned", true)}),
    [](const auto& p) { return p.param.first; });

struct MountPathCase {
    std::string name;
    std::string command;
    Json input;
    std::string error;
};

class MountPaths : public ZorvelFsCommands, public ::testing::WithParamInterface<MountPathCase> {};

// The shown path and the mount point are workspace paths: refused before the daemon is asked.
TEST_P(MountPaths, are_refused_before_the_daemon_is_asked) {
    const auto& c = GetParam();
    workspace.write(".zorvellocal", "private/\n");
    EXPECT_EQ(call_error(c.command, c.input), k_invalid + c.error);
    EXPECT_TRUE(daemon.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths,
    MountPaths,
    ::testing::Values(
        MountPathCase{"path_leaving_the_workspace",
                      "dry_run_zorvelfs_linux_fuse_mount",
                      Json{{"path", "../../outside"}},
                      "ZorvelFS Linux FUSE mount path `../../outside` must stay inside the "
                      "workspace"},
        MountPathCase{"absolute_mount_point",
                      "start_zorvelfs_linux_fuse_mount",
                      Json{{"mount", "/home/user/.ssh"}, {"confirmed", true}},
                      "ZorvelFS Linux FUSE mount point `[local path]` must be a non-empty "
                      "relative path"},
        MountPathCase{"mount_point_in_the_state_folder",
                      "dry_run_zorvelfs_linux_fuse_mount",
                      Json{{"mount", ".zorvel/state/m"}},
                      "ZorvelFS Linux FUSE mount point points into a `.zorvel` directory"},
        MountPathCase{"path_kept_local",
                      "start_zorvelfs_linux_fuse_mount",
                      Json{{"path", "private/"}, {"confirmed", true}},
                      "ZorvelFS Linux FUSE mount path names a path the workspace rules keep on "
                      "this machine"},
        MountPathCase{"read_hydration_path_in_git",
                      "queue_zorvelfs_linux_fuse_read_hydration",
                      Json{{"path", "web/.git/config"},
                           {"mount", "LarkspanMount"},
                           {"provider", "s3"},
                           {"bucket", "b"}},
                      "ZorvelFS read hydration path points into a `.git` directory"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop::test
