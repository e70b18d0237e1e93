#include "zorvelfs_fixture.hpp"

#include <zorvel/test/fake_hosted.hpp>

#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::test {
namespace {

Json single_reply(Json request) {
    return Json{{"queued", true},
                {"dry_run", true},
                {"scope", "."},
                {"path", "docs/file-0.txt"},
                {"mount_point", "LarkspanMount"},
                {"inode", 3},
                {"request", std::move(request)},
                {"job", job_json(41, "path:docs/file-0.txt")},
                {"native_api_called", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

Json ready_reply(std::size_t entries) {
    Json list = Json::array();
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string path = "docs/file-" + std::to_string(i) + ".txt";
        list.push_back(Json{{"path", path},
                            {"inode", 3 + i},
                            {"request", request_json(3 + i, path)},
                            {"job", job_json(50 + i, "path:" + path)},
                            {"native_api_called", false},
                            {"file_contents_returned", false},
                            {"secret_values_returned", false}});
    }
    return Json{{"queued", entries > 0},
                {"dry_run", false},
                {"scope", "docs"},
                {"mount_point", "LarkspanMount"},
                {"requested_limit", 25},
                {"effective_limit", 25},
                {"provider_hydration_request_count", entries},
                {"ready_provider_hydration_request_count", entries},
                {"queued_count", entries},
                {"skipped_count", 0},
                {"truncated", false},
                {"entries", std::move(list)},
                {"native_api_called", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// The panel's own input: names of the credential variables, never their values.
Json panel_input() {
    return Json{{"path", " docs/file-0.txt "},
                {"mount", "LarkspanMount"},
                {"scope", "   "},
                {"inode", 0},
                {"provider", "s3"},
                {"bucket", "team-bucket"},
                {"endpoint", "http://127.0.0.1:9000/"},
                {"region", "auto"},
                {"access_key_env", "AWS_ACCESS_KEY_ID"},
                {"secret_key_env", "AWS_SECRET_ACCESS_KEY"},
                {"force_path_style", false},
                {"requested_by", "desktop"},
                {"session", "desktop-linux-fuse-read"},
                {"ttl_seconds", 900},
                {"dry_run", true},
                {"download_concurrency", 1}};
}

TEST_F(ZorvelFsCommands, read_hydration_sends_validated_texts_and_maps_the_job) {
    reply("POST",
          "/fs/linux-fuse-read-hydration/run-background",
          single_reply(request_json(3, "docs/file-0.txt")));
    const auto r = call_ok("queue_zorvelfs_linux_fuse_read_hydration", panel_input());
    EXPECT_EQ(last_query(),
              (Pairs{{"path", "docs/file-0.txt"},
                     {"mount", "LarkspanMount"},
                     {"inode", "0"},
                     {"provider", "s3"},
                     {"bucket", "team-bucket"},
                     {"endpoint", "http://127.0.0.1:9000"},
                     {"region", "auto"},
                     {"access_key_env", "AWS_ACCESS_KEY_ID"},
                     {"secret_key_env", "AWS_SECRET_ACCESS_KEY"},
                     {"force_path_style", "false"},
                     {"requested_by", "desktop"},
                     {"session", "desktop-linux-fuse-read"},
                     {"ttl_seconds", "900"},
                     {"dry_run", "true"},
                     {"download_concurrency", "1"}}));
    expect_golden("linux_fuse_read_hydration", r);
    EXPECT_EQ(r["mutates_daemon_state"], true);
    const auto& job = r["job"];
    EXPECT_EQ(job["job_id"], 41);
    EXPECT_EQ(job["path"], "docs/file-0.txt");
    EXPECT_EQ(job["updated_at"], 1700000100);
}

struct InputCase {
    std::string name;
    std::string key;
    Json value;
    std::string error;
};

class ReadHydrationInputs : public ZorvelFsCommands,
                            public ::testing::WithParamInterface<InputCase> {};

// Called below the command surface, so texts that name credentials are not yet redacted.
TEST_P(ReadHydrationInputs, are_refused_before_the_daemon_is_asked) {
    const auto& c = GetParam();
    auto input = panel_input();
    input[c.key] = c.value;
    const auto decoded =
        zorvelfs::decode_linux_fuse_read_hydration_input(*zorvel::json::parse(input.dump()));
    ASSERT_TRUE(decoded) << decoded.error();
    const auto result =
        zorvelfs::queue_zorvelfs_linux_fuse_read_hydration_for_root(workspace.root(), *decoded);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), k_invalid + c.error);
    EXPECT_TRUE(daemon.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    ReadHydrationInputs,
    ::testing::Values(
        InputCase{"path_leaving_the_workspace",
                  "path",
                  "../etc/passwd",
                  "ZorvelFS read hydration path `../etc/passwd` must stay inside the workspace"},
        InputCase{"absolute_path",
                  "path",
                  "/etc/passwd",
                  "ZorvelFS read hydration path `/etc/passwd` must be a non-empty relative path"},
        InputCase{"endpoint_with_credentials",
                  "endpoint",
                  "http://user:pw@127.0.0.1:9000",
                  "ZorvelFS provider endpoint must be an http(s) origin without embedded "
                  "credentials, query, or fragment"},
        InputCase{"endpoint_with_a_query",
                  "endpoint",
                  "https://s3.example.com/?x=1",
                  "ZorvelFS provider endpoint must be an http(s) origin without embedded "
                  "credentials, query, or fragment"},
        InputCase{"variable_name_with_a_dash",
                  "access_key_env",
                  "AWS-KEY",
                  "ZorvelFS access key environment variable must be an environment variable "
                  "name"},
        InputCase{"variable_name_starting_with_a_digit",
                  "secret_key_env",
                  "1KEY",
                  "ZorvelFS secret key environment variable must be an environment variable "
                  "name"},
        InputCase{
            "zero_ttl", "ttl_seconds", 0, "ZorvelFS read hydration TTL must be greater than zero"},
        InputCase{"zero_concurrency",
                  "download_concurrency",
                  0,
                  "ZorvelFS read hydration concurrency must be greater than zero"},
        InputCase{"secret_looking_bucket",
                  "bucket",
                  "sk_live_abcdefghijklmnop",
                  "ZorvelFS bucket appears to contain a secret value"}),
    [](const auto& p) { return p.param.name; });

// Names saved for the sync provider go only to the endpoint saved with them (or loopback);
// names of the shape to the default, the saved storage endpoint or loopback, never to the
// one saved for the hosted service. Every desktop command that takes a credential name and
// the endpoint it goes to, through the bridge as the page sends it.
TEST_F(ZorvelFsCommands, credential_names_reach_the_daemon_only_for_their_endpoint) {
    workspace.write_settings("sync-provider.yaml",
                             "schema_version: 1\nprovider: s3\nbucket: team-bucket\nregion: auto\n"
                             "endpoint: https://objects.saved.example\naccess_key_env: TEAM_KEY\n"
                             "secret_key_env: TEAM_SECRET\nsecret_values_stored: false\n");
    workspace.write_settings(
        "desktop-cloud-access.json",
        R"({"schema_version":1,"profiles":[{"profile_id":"cap_1","label":"team",)"
        R"("endpoint":"https://cloud.saved.example","org_id":null,)"
        R"("token_prefix":"lq_","token_kind":"capability","created_at":1,)"
        R"("updated_at":1}]})");

    struct Command {
        std::string name;
        std::string endpoint_member;
        Json input;
    };

    auto ready = panel_input();
    ready.erase("path");
    ready.erase("inode");
    ready["scope"] = "docs";
    const Json serve{{"path", "docs"},
                     {"domain_identifier", "team"},
                     {"provider", "s3"},
                     {"apply", false},
                     {"confirmed", true}};

    struct Case {
        std::string endpoint;
        std::string access_key_env;
        bool sent;
    };

    for (const Command& command :
         {Command{"queue_zorvelfs_linux_fuse_read_hydration", "endpoint", panel_input()},
          Command{"queue_zorvelfs_linux_fuse_ready_read_hydration", "endpoint", ready},
          Command{"connect_zorvelfs_macos_file_provider_serve", "provider_endpoint", serve}}) {
        for (const Case& c : {Case{"https://objects.saved.example", "TEAM_KEY", true},
                              Case{"http://127.0.0.1:9000", "TEAM_KEY", true},
                              Case{"https://cloud.saved.example", "TEAM_KEY", false},
                              Case{"https://cloud.saved.example", "AWS_ACCESS_KEY_ID", false},
                              Case{"https://objects.saved.example", "AWS_ACCESS_KEY_ID", true},
                              Case{"https://objects.elsewhere.example", "AWS_ACCESS_KEY_ID", false},
                              Case{"https://objects.elsewhere.example", "TEAM_KEY", false}}) {
            auto input = command.input;
            input[command.endpoint_member] = c.endpoint;
            input["access_key_env"] = c.access_key_env;
            input["secret_key_env"] = "AWS_SECRET_ACCESS_KEY";
            const auto before = daemon.requests().size();
            const auto answer = call(command.name, input);
            const std::string what = command.name + " " + c.endpoint + " " + c.access_key_env;
            EXPECT_EQ(daemon.requests().size() > before, c.sent) << what << ": " << answer.text;
            if (!c.sent) {
                EXPECT_FALSE(answer.ok) << what;
                EXPECT_TRUE(answer.text.find("saved for another endpoint") != std::string::npos
                            || answer.text.find("must be an endpoint saved") != std::string::npos
                            || answer.text.find("was saved as a hosted service endpoint")
                                   != std::string::npos
                            || answer.text.find("goes only to an endpoint saved")
                                   != std::string::npos)
                    << what << ": " << answer.text;
            }
        }
    }
}

// The hosted service's credential goes only to an endpoint the person saved for the hosted
// service (never the one saved as the sync provider's storage endpoint) or a loopback one, whoever
// sends it: the daemon for the relays (a cloud token variable, the one named or its own default),
// the desktop for a token typed into the page. A page or a link naming another endpoint is refused
// before anything is sent, and so is a relayed name that is one of the system's own. Every desktop
// command that sends one, through the bridge.
TEST_F(ZorvelFsCommands, hosted_credentials_go_only_to_a_saved_or_loopback_endpoint) {
    const std::string saved = "https://cloud.saved.example";
    workspace.write_settings("desktop-cloud-access.json",
                             R"({"schema_version":2,"profiles":[{"profile_id":"cap_1",)"
                             R"("label":"team","endpoint":")"
                                 + saved
                                 + R"(","org_id":null,"token_prefix":"lq_sess_",)"
                                   R"("token_kind":"session","created_at":1,"updated_at":1}]})");
    const std::string storage = "https://objects.saved.example";
    workspace.write_settings("sync-provider.yaml",
                             "schema_version: 1\nprovider: s3\nbucket: team-bucket\nregion: auto\n"
                             "endpoint: "
                                 + storage
                                 + "\naccess_key_env: TEAM_KEY\nsecret_key_env: TEAM_SECRET\n"
                                   "secret_values_stored: false\n");
    zorvel::test::FakeHosted hosted;
    const std::string elsewhere = "https://cloud.elsewhere.example";
    const std::string typed = "lq_sess_abcdefghijklmnop0123456789";

    enum class Via { the_daemon, the_desktop };

    struct Command {
        std::string name;
        Via via;
        Json input;
        std::string name_key; // the relayed token variable's key, if it takes one
    };

    const Json org{{"org_id", "org_1"}};
    const auto with = [](Json base, const Json& more) {
        base.update(more);
        return base;
    };
    const Json access{{"access_token", typed}, {"access_profile_id", nullptr}};
    const Json session = with(access, {{"org_id", "org_1"}});
    const std::vector<Command> commands = {
        {"list_cloud_events", Via::the_daemon, org, "token_env"},
        {"list_remote_command_inbox", Via::the_daemon, org, "token_env"},
        {"decide_remote_command",
         Via::the_daemon,
         with(org, {{"command_id", "cmd_1"}, {"decision", "approve"}, {"confirmed", true}}),
         "token_env"},
        {"list_remote_command_results", Via::the_daemon, org, "token_env"},
        {"execute_remote_command",
         Via::the_daemon,
         with(org, {{"command_id", "cmd_1"}, {"confirmed", true}}),
         "token_env"},
        {"queue_remote_command_execution",
         Via::the_daemon,
         with(org, {{"command_id", "cmd_1"}, {"confirmed", true}}),
         "token_env"},
        {"list_direct_transfer_inbox", Via::the_daemon, org, "token_env"},
        {"create_direct_transfer_request",
         Via::the_daemon,
         with(org,
              {{"workspace_id", "ws_1"},
               {"provider", "s3"},
               {"bucket", "team-bucket"},
               {"key", "objects/a"},
               {"operation", "download"},
               {"confirmed", true}}),
         "token_env"},
        {"decide_direct_transfer_request",
         Via::the_daemon,
         with(org, {{"transfer_id", "dt_1"}, {"decision", "approve"}, {"confirmed", true}}),
         "token_env"},
        {"run_direct_transfer_provider_request",
         Via::the_daemon,
         with(org, {{"transfer_id", "dt_1"}, {"confirmed", true}}),
         "capability_token_env"},
        {"queue_direct_transfer_provider_request",
         Via::the_daemon,
         with(org, {{"transfer_id", "dt_1"}, {"confirmed", true}}),
         "report_token_env"},
        {"list_current_account_orgs",
         Via::the_desktop,
         with(access, {{"include_inactive", false}, {"limit", 10}, {"after_org_id", nullptr}}),
         ""},
        {"get_current_cloud_session", Via::the_desktop, session, ""},
        {"renew_current_cloud_session",
         Via::the_desktop,
         with(session, {{"requested_ttl_seconds", nullptr}}),
         ""},
        {"logout_current_cloud_session",
         Via::the_desktop,
         with(session, {{"forget_saved_profile", false}}),
         ""},
        {"review_vault_recipient_approval",
         Via::the_desktop,
         with(session,
              {{"workspace_id", "ws_1"},
               {"device_id", nullptr},
               {"project", "web"},
               {"key", "API_KEY"},
               {"approve", true},
               {"reason", nullptr}}),
         ""},
        {"list_cloud_workspaces",
         Via::the_desktop,
         with(session, {{"query", nullptr}, {"limit", 10}}),
         ""},
        {"apply_workspace_replay",
         Via::the_desktop,
         with(access,
              {{"workspace_id", "ws_1"},
               {"dry_run", true},
               {"force_env_contracts", false},
               {"merge_policy", false}}),
         ""},
        {"request_device_enrollment",
         Via::the_desktop,
         with(session, {{"device_id", nullptr}, {"display_name", nullptr}, {"kind", nullptr}}),
         ""},
        {"submit_device_enrollment",
         Via::the_desktop,
         Json{{"invite_token", "lq_join_abcdefghijklmnop0123"},
              {"org_id", nullptr},
              {"device_id", nullptr},
              {"display_name", nullptr},
              {"kind", nullptr}},
         ""},
    };

    struct Case {
        std::string endpoint;
        std::string token_name; // for a relay that takes one; empty: the daemon's default
        bool sent;
    };

    const std::string unsaved_refusal =
        "cloud endpoint must be an endpoint saved in this workspace's settings or a loopback "
        "address";
    const std::string loopback_refusal =
        "cloud endpoint is a loopback address that is neither saved in this workspace's settings "
        "nor this workspace's daemon; to use it, sign in to it or save its access";
    const std::string other_kind_refusal =
        "cloud endpoint was saved as the sync provider's storage endpoint, not a hosted service "
        "endpoint";
    for (const Command& command : commands) {
        const bool relay = command.via == Via::the_daemon;
        const std::string shaped = command.name_key == "capability_token_env"
                                       ? "TEAM_CAPABILITY_TOKEN"
                                   : command.name_key == "report_token_env" ? "TEAM_REPORT_TOKEN"
                                                                            : "TEAM_CLOUD_TOKEN";
        // A relayed request's loopback endpoint goes only to this workspace's daemon: the
        // hosted fake on loopback is another program no one saved.
        std::vector<Case> cases = {
            {elsewhere, "", false}, {hosted.endpoint(), "", !relay}, {storage, "", false}};
        if (relay) {
            cases.push_back({daemon.endpoint(), "", true});
            cases.push_back({storage + "/", shaped, false});
            cases.push_back({saved, "", true});
            cases.push_back({saved + "/", shaped, true});
            cases.push_back({elsewhere, shaped, false});
            cases.push_back({saved, "ZORVEL_DAEMON_TOKEN", false});
        }
        for (const Case& c : cases) {
            auto input = command.input;
            input["endpoint"] = c.endpoint;
            if (!c.token_name.empty())
                input[command.name_key] = c.token_name;
            // What the daemon was asked to relay; asking it whether it is there relays nothing.
            const auto relayed = [&] {
                std::size_t n = 0;
                for (const auto& request : daemon.requests())
                    n += request.path == "/health" ? 0 : 1;
                return n;
            };
            const auto daemon_before = relayed();
            const auto hosted_before = hosted.requests().size();
            const auto answer = call(command.name, input);
            const std::string what = command.name + " " + c.endpoint + " " + c.token_name;
            const bool reached = relay ? relayed() > daemon_before
                                       : hosted.requests().size() > hosted_before;
            EXPECT_EQ(reached, c.sent) << what << ": " << answer.text;
            if (relay)
                EXPECT_EQ(hosted.requests().size(), hosted_before) << what;
            else
                EXPECT_EQ(relayed(), daemon_before) << what;
            if (c.sent)
                continue;
            EXPECT_FALSE(answer.ok) << what;
            const std::string reason = c.token_name.starts_with("ZORVEL_")
                                           ? "must not name one of Larkspan's own variables"
                                       : c.endpoint.starts_with(storage) ? other_kind_refusal
                                       : c.endpoint == hosted.endpoint() ? loopback_refusal
                                                                         : unsaved_refusal;
            EXPECT_NE(answer.text.find(reason), std::string::npos) << what << ": " << answer.text;
        }
    }
}

struct RequestCase {
    std::string name;
    std::string pointer;
    Json value;
};

class ReadHydrationReplies : public ZorvelFsCommands,
                             public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ReadHydrationReplies, refuses_a_request_that_is_not_the_one_asked_for) {
    auto body = single_reply(request_json(3, "docs/file-0.txt"));
    body[Json::json_pointer(GetParam().pointer)] = GetParam().value;
    reply("POST", "/fs/linux-fuse-read-hydration/run-background", body);
    EXPECT_EQ(call_error("queue_zorvelfs_linux_fuse_read_hydration", panel_input()),
              "daemon ZorvelFS read hydration response included unsafe fields; "
              "refusing to display it in desktop");
}

INSTANTIATE_TEST_SUITE_P(
    Replies,
    ReadHydrationReplies,
    ::testing::Values(
        RequestCase{"ready_route",
                    "/request/daemon_route",
                    "/fs/linux-fuse-read-hydration/run-background-ready"},
        RequestCase{"other_inode", "/request/inode", 4},
        RequestCase{"path_with_a_trailing_slash", "/request/path", "docs/file-0.txt/"},
        RequestCase{"other_job_kind", "/request/background_job_kind", "fs.other"},
        RequestCase{
            "secret_in_cli_arguments", "/request/cli_arguments/1", "xoxb-1234567890-abcdefghij"},
        RequestCase{"native_api_called", "/native_api_called", true}),
    [](const auto& p) { return p.param.name; });

TEST_F(ZorvelFsCommands, read_hydration_reply_texts_and_job_rows_are_checked) {
    auto empty_scope = single_reply(request_json(3, "docs/file-0.txt"));
    empty_scope["scope"] = "";
    reply("POST", "/fs/linux-fuse-read-hydration/run-background", empty_scope);
    // The reply's field fails the check the input takes: the daemon's failure, not the caller's.
    EXPECT_EQ(call_error("queue_zorvelfs_linux_fuse_read_hydration", panel_input()),
              "ZorvelFS read hydration scope `` must be a non-empty relative path");

    auto other_job = single_reply(request_json(3, "docs/file-0.txt"));
    other_job["job"]["kind"] = "cloud.remote_command.execute";
    reply("POST", "/fs/linux-fuse-read-hydration/run-background", other_job);
    EXPECT_EQ(call_error("queue_zorvelfs_linux_fuse_read_hydration", panel_input()),
              "daemon provider hydration job response had an unexpected job kind");

    auto leaking_job = single_reply(request_json(3, "docs/file-0.txt"));
    leaking_job["job"]["result"] = Json{{"steps", Json::array({{{"token_sent", true}}})}};
    reply("POST", "/fs/linux-fuse-read-hydration/run-background", leaking_job);
    EXPECT_EQ(call_error("queue_zorvelfs_linux_fuse_read_hydration", panel_input()),
              "daemon provider hydration job response included unsafe fields; "
              "refusing to display it in desktop");

    // Our own refusal reaches the page as it is, though it names credentials; the typed
    // ones never do.
    auto input = panel_input();
    input["endpoint"] = "http://user:pw@127.0.0.1:9000";
    EXPECT_EQ(call_error("queue_zorvelfs_linux_fuse_read_hydration", input),
              k_invalid
                  + "ZorvelFS provider endpoint must be an http(s) origin without embedded "
                    "credentials, query, or fragment");
}

TEST_F(ZorvelFsCommands, ready_read_hydration_queues_every_entry_or_refuses_them_all) {
    reply("POST", "/fs/linux-fuse-read-hydration/run-background-ready", ready_reply(3));
    auto input = panel_input();
    input.erase("path");
    input.erase("inode");
    input["scope"] = "docs";
    input["session"] = "desktop-linux-fuse-ready-reads";
    input["limit"] = 25;
    const auto r = call_ok("queue_zorvelfs_linux_fuse_ready_read_hydration", input);
    const auto query = last_query();
    EXPECT_EQ(query.front(), (std::pair<std::string, std::string>{"mount", "LarkspanMount"}));
    EXPECT_EQ(query[1], (std::pair<std::string, std::string>{"scope", "docs"}));
    EXPECT_EQ(query.back(), (std::pair<std::string, std::string>{"limit", "25"}));
    expect_golden("linux_fuse_ready_read_hydration", r);
    ASSERT_EQ(r["entries"].size(), 3u);
    EXPECT_EQ(r["entries"][2]["job"]["job_id"], 52);

    auto bad = ready_reply(50);
    bad["entries"][31]["request"]["inode"] = 1;
    reply("POST", "/fs/linux-fuse-read-hydration/run-background-ready", bad);
    EXPECT_EQ(call_error("queue_zorvelfs_linux_fuse_ready_read_hydration", input),
              "daemon ZorvelFS ready read hydration response included unsafe "
              "fields; refusing to display it in desktop");

    input["limit"] = 0;
    EXPECT_EQ(call_error("queue_zorvelfs_linux_fuse_ready_read_hydration", input),
              k_invalid + "ZorvelFS ready read hydration limit must be greater than zero");
}

} // namespace
} // namespace larkspan::desktop::test
