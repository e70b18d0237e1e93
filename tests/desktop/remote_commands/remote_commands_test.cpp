/*
 * Runs the remote-command desktop commands, mostly against a scripted daemon, and checks both
 * directions: the path and query sent out, and the answer or refusal shown. Small builders make
 * valid replies, and tests alter a member or two to reach a given rule. A reply must be registered
 * for its method and path before the command that needs it is called. Requests are recorded in
 * order, which is why tests index the first or take the last.
 */
#include "daemon_jobs/daemon_fixture.hpp"
#include "undeclared_members.hpp"

#include <larkspan/desktop/remote_commands/remote_commands.hpp>

namespace larkspan::desktop::remote_commands {
namespace {

using larkspan::desktop::k_redacted_text;
using test::DaemonWorkspace;
using test::job_row;
using test::k_secret_text;
using test::with;
using zorvel::json::Json;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Three env_keys stand beside an env_key_count of 1. The inbox test expects 3, so the count shown
// must come from the list and not from the daemon's number.
Json command(std::string id = "cmd_1", std::string status = "pending") {
    return {{"command_id", id},
            {"org_id", "org_a"},
            {"workspace_id", "ws_1"},
            {"command_kind", "setup.check"},
            {"command_label", "Check the toolchain"},
            {"env_keys", Json::array({"A", "B", "C"})},
            {"env_key_count", 1},
            {"env_lease_required", true},
            {"status", status},
            {"expired", false},
            {"created_at", 1700000000},
            {"expires_at", 1700003600}};
}

// The one word sets the code, the decision and the end of the path, and execute alone turns
// runs_local_commands on. The default cli text holds the words zorvel cloud, which the inbox test
// searches for in the answer and must not find.
Json operation(std::string decision, std::string cli = "zorvel cloud remote-command run cmd_1") {
    return {{"code", decision},
            {"label", "Run it"},
            {"decision", decision},
            {"cli_command", cli},
            {"daemon_method", "POST"},
            {"daemon_path", "/cloud/remote-commands/cmd_1/" + decision},
            {"mutates_remote_state", true},
            {"requires_user_approval", true},
            {"runs_local_commands", decision == "execute"},
            {"execution_started", false}};
}

// Members of a braced list are evaluated left to right, so entries.size() is read before entries
// is moved from. Putting commands ahead of command_count would count a moved-from value.
Json inbox(Json entries) {
    return {{"root", "/ws"},
            {"org_id", "org_a"},
            {"target_device_id", "dev_1"},
            {"status", "pending"},
            {"limit", 100},
            {"command_count", entries.size()},
            {"commands", std::move(entries)}};
}

Json entry(Json cmd, Json executions = Json::array()) {
    return {{"command", std::move(cmd)},
            {"approval_actions", Json::array({operation("approve"), operation("deny")})},
            {"execution_actions", std::move(executions)}};
}

// Requests are expected to carry this endpoint without its trailing slashes and org_a without its
// spaces, so each call built on base also exercises that tidying. update() replaces members of the
// same name, so extra can override the endpoint as well as add filters.
Json base(Json extra = Json::object()) {
    Json in = {{"endpoint", "https://cloud.example.test//"}, {"org_id", " org_a "}};
    in.update(extra);
    return in;
}

TEST(RemoteCommandInbox, sends_the_filters_in_order_and_shows_metadata_only) {
    DaemonWorkspace ws;
    Json first = command("cmd_1");
    // A label of spaces is readable but counts as not provided; leaving the member out makes the
    // whole reply unreadable, as the refusal test shows.
    first["command_label"] = "   ";
    first["reason"] = "because";
    ws.reply("GET",
             "/cloud/remote-commands/inbox",
             inbox({entry(first),
                    entry(command("cmd_2", "approved"), Json::array({operation("execute")}))}));
    // The status is trimmed but keeps its capital, target_device_id wins over device_id and goes
    // out under the name device_id, and the absent limit becomes 100.
    const Json result = ws.ok("list_remote_command_inbox",
                              {{"input",
                                base({{"status", " Approved "},
                                      {"target_device_id", " dev_9 "},
                                      {"device_id", "dev_x"},
                                      {"token_env", "ZORVEL_CLOUD_TOKEN"}})}});
    EXPECT_EQ(ws.daemon.requests().at(0).query_pairs(),
              (Pairs{{"endpoint", "https://cloud.example.test"},
                     {"org_id", "org_a"},
                     {"status", "Approved"},
                     {"limit", "100"},
                     {"device_id", "dev_9"},
                     {"token_env", "ZORVEL_CLOUD_TOKEN"}}));
    const Json& shown = result["commands"][0]["command"];
    EXPECT_EQ(shown["env_key_count"], 3);
    EXPECT_EQ(shown["command_label_provided"], false);
    EXPECT_EQ(shown["reason_provided"], true);
    ws.expect_golden("remote_commands/inbox", result);
    // Searching the whole answer text, not chosen members, catches a label, command line or reason
    // that comes out under any key.
    const std::string text = ws.call("list_remote_command_inbox", {{"input", base()}}).text;
    EXPECT_EQ(text.find("Check the toolchain"), std::string::npos);
    EXPECT_EQ(text.find("zorvel cloud"), std::string::npos);
    EXPECT_EQ(text.find("because"), std::string::npos);
    EXPECT_EQ(result["commands"][1]["execution_actions"][0]["cli_command_returned"], false);

    // Defaults: pending, 100; a blank target device hides the device id.
    ws.ok("list_remote_command_inbox",
          {{"input", base({{"target_device_id", "  "}, {"device_id", "dev_x"}, {"limit", 0}})}});
    // A limit of 0 is raised to 1 and does not fall back to 100. back() is needed because the
    // earlier calls have left their own requests in the record.
    EXPECT_EQ(ws.daemon.requests().back().query_pairs(),
              (Pairs{{"endpoint", "https://cloud.example.test"},
                     {"org_id", "org_a"},
                     {"status", "pending"},
                     {"limit", "1"}}));
}

TEST(RemoteCommandInbox, refuses_private_replies_and_unsafe_actions_whole) {
    DaemonWorkspace ws;
    // The same route is registered again for each check, so this relies on the newest reply being
    // the one served.
    auto refusal = [&](const Json& reply) {
        ws.reply("GET", "/cloud/remote-commands/inbox", reply);
        return ws.call("list_remote_command_inbox", {{"input", base()}}).text;
    };
    EXPECT_EQ(refusal(with(inbox(Json::array()), "endpoint_returned", true)),
              "daemon cloud remote-command inbox response included unsafe fields; refusing to "
              "display it in desktop");
    // One flagged entry refuses the entire inbox; the unflagged entry before it is not shown on
    // its own.
    EXPECT_EQ(refusal(inbox({entry(command()),
                             with(entry(command("cmd_2")), "secret_values_returned", true)})),
              "daemon cloud remote-command inbox response included unsafe fields; refusing to "
              "display it in desktop");
    // A secret inside an operation's command line is reported with a message about the operation,
    // not the one for the inbox as a whole.
    EXPECT_EQ(
        refusal(inbox({entry(
            command(), Json::array({operation("execute", std::string("run ") + k_secret_text)}))})),
        "daemon remote-command operation included unsafe command, path, file, "
        "or secret fields; refusing to display it in desktop");
    EXPECT_EQ(refusal(inbox({entry(with(command(), "project", k_secret_text))})),
              "invalid command: remote command project appears to contain a secret value");
    Json no_label = command();
    no_label.erase("command_label");
    EXPECT_EQ(refusal(inbox({entry(no_label)})),
              "daemon cloud remote-command inbox reply could not be read: zorveld did not send the "
              "JSON this app expects");
}

Json decision_reply() {
    return {{"root", "/ws"},
            {"org_id", "org_a"},
            {"command_id", "cmd/1?x"},
            {"decision", "cancel"},
            {"command", command("cmd_1", "canceled")},
            {"operation", operation("cancel")}};
}

// No daemon is set up in this test, so the expected texts have to come from the checks on the
// input. The cases after the first set confirmed, so that their own problem is the one reported.
TEST(RemoteCommandDecision, needs_confirmation_and_a_known_word_before_anything_is_read) {
    zorvel::test::TempDir nowhere;
    nowhere.write_settings("desktop-cloud-access.json",
                           DaemonWorkspace::saved_cloud_access(DaemonWorkspace::k_saved_cloud));

    struct Case {
        Json input;
        std::string error;
    };

    // The word must match whole, so approves is refused although it begins with approve. The id
    // made of two dots between spaces becomes a dot segment once trimmed, which would change the
    // path instead of naming a command. The reason needs no full key: its BEGIN marker is enough.
    for (const Case& c :
         {Case{base({{"command_id", "cmd_1"}, {"decision", "approve"}}),
               "confirmed approval is required before deciding a remote command"},
          Case{base({{"confirmed", true}, {"command_id", "cmd_1"}, {"decision", "reject"}}),
               "remote command decision must be approve, deny, or cancel"},
          Case{base({{"confirmed", true}, {"command_id", "cmd_1"}, {"decision", "approves"}}),
               "remote command decision must be approve, deny, or cancel"},
          Case{base({{"confirmed", true}, {"command_id", " .. "}, {"decision", "deny"}}),
               "remote command id must not be a dot segment"},
          Case{base({{"confirmed", true},
                     {"command_id", "cmd_1"},
                     {"decision", "deny"},
                     {"reason", "-----BEGIN KEY"}}),
               "remote command decision reason appears to contain a secret value"}}) {
        // Reading must succeed for all five inputs: a bad word or a missing confirmation is not a
        // malformed input, and deciding is the step that turns it down.
        const auto input = read_remote_command_decision_input(test::as_read(c.input));
        ASSERT_TRUE(input) << c.input.dump();
        const auto decided = decide_remote_command_for_root(nowhere.path(), *input);
        ASSERT_FALSE(decided);
        EXPECT_EQ(decided.error().text(), c.error);
    }
}

TEST(RemoteCommandDecision, posts_one_path_segment_and_normalises_the_word) {
    DaemonWorkspace ws;
    // The id cmd/1?x has to stay one segment of the path, so the slash is sent as %2F and the
    // question mark as %3F. Unencoded, the slash would split the segment and the question mark
    // would start a query.
    ws.reply("POST", "/cloud/remote-commands/cmd%2F1%3Fx/cancel", decision_reply());
    // The surrounding spaces go, the capital is ignored and the spelling Cancelled is taken as
    // cancel. A blank reason counts as none, so no reason parameter appears in the query below.
    const Json decided = ws.ok("decide_remote_command",
                               {{"input",
                                 base({{"confirmed", true},
                                       {"command_id", " cmd/1?x "},
                                       {"decision", " Cancelled "},
                                       {"reason", "  "}})}});
    EXPECT_EQ(decided["decision"], "cancel");
    EXPECT_EQ(decided["operation"]["cli_command_returned"], false);
    const auto sent = ws.daemon.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/cloud/remote-commands/cmd%2F1%3Fx/cancel");
    // Confirmation stops at the desktop here: unlike execution, a decision sends no confirmed
    // parameter.
    EXPECT_EQ(sent.query_pairs(),
              (Pairs{{"endpoint", "https://cloud.example.test"}, {"org_id", "org_a"}}));
    // DENIED must be mapped to deny for this route to answer. The flagged reply is refused after
    // the POST has gone out, so a refusal here is no sign that the decision was not made.
    ws.reply("POST",
             "/cloud/remote-commands/cmd_1/deny",
             with(decision_reply(), "execution_results_returned", true));
    EXPECT_EQ(
        ws.error("decide_remote_command",
                 {{"input",
                   base({{"confirmed", true}, {"command_id", "cmd_1"}, {"decision", "DENIED"}})}}),
        "daemon cloud remote-command decision response included unsafe fields; refusing to display "
        "it in desktop");
}

// Two lease ids stand beside an env_lease_count of 1, so the execution test can tell that the
// shown count is taken from the ids.
Json report(Json extra = Json::object()) {
    Json r = {{"root", "/ws"},
              {"org_id", "org_a"},
              {"command_id", "cmd_2"},
              {"workspace_id", "ws_1"},
              {"target_device_id", "dev_1"},
              {"command_kind", "git.prefetch"},
              {"execution_kind", "git.prefetch"},
              {"execution_status", "completed"},
              {"git_checked_count", 3},
              {"git_stale_count", 1},
              {"env_lease_required", true},
              {"env_lease_ids", Json::array({"lease_a", "lease_b"})},
              {"env_lease_count", 1},
              {"local_command_executed", true}};
    r.update(extra);
    return r;
}

TEST(RemoteCommandExecution, sends_confirmed_true_and_rebuilds_the_report_without_payloads) {
    zorvel::test::TempDir nowhere;
    const auto unconfirmed =
        execute_remote_command_for_root(nowhere.path(),
                                        *read_remote_command_execute_input(test::as_read(
                                            base({{"endpoint", ""}, {"command_id", "x"}}))));
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error().text(),
              "confirmed approval is required before executing a remote command");

    DaemonWorkspace ws;
    // The hydrated count is 9 inside hydrate_ready and 2 beside it. Both are expected back
    // unchanged, so neither may be worked out from the other.
    ws.reply("POST",
             "/cloud/remote-commands/cmd_2/execute",
             report({{"hydrate_ready",
                      {{"ready_count", 9},
                       {"hydrated_count", 9},
                       {"failed_count", 0},
                       {"skipped_count", 0},
                       {"blocked_count", 0},
                       {"canceled", false}}},
                     {"hydrate_ready_hydrated_count", 2},
                     {"cloud_result",
                      {{"result_id", "res_1"},
                       {"env_lease_ids", Json::array({"l1", "l2", "l3"})},
                       {"reported_at", 1700000100}}}}));
    // A blank target_device_id falls through to device_id here and dev_1 is sent, while the inbox
    // command given a like pair sends no device at all. The limit of 750 is cut to 500.
    const Json run = ws.ok("execute_remote_command",
                           {{"input",
                             base({{"confirmed", true},
                                   {"command_id", "cmd_2"},
                                   {"target_device_id", " "},
                                   {"device_id", "dev_1"},
                                   {"limit", 750}})}});
    EXPECT_EQ(ws.daemon.requests().at(0).query_pairs(),
              (Pairs{{"endpoint", "https://cloud.example.test"},
                     {"org_id", "org_a"},
                     {"confirmed", "true"},
                     {"limit", "500"},
                     {"device_id", "dev_1"}}));
    ws.expect_golden("remote_commands/execute", run);
    // Counts come from the lists: lease_a and lease_b give 2 despite the daemon's 1, and l1 to l3
    // in cloud_result give 3.
    EXPECT_EQ(run["env_lease_count"], 2);
    EXPECT_EQ(run["cloud_result_env_lease_count"], 3);
    EXPECT_EQ(run["hydrate_ready_hydrated_count"], 2);
    EXPECT_EQ(run["hydrate_ready"]["hydrated_count"], 9);
    // A sync plan the daemon left out is shown as null.
    EXPECT_EQ(run["sync_plan"], nullptr);
    EXPECT_EQ(run["local_command_executed"], true);
    const std::string text =
        ws.call("execute_remote_command",
                {{"input", base({{"confirmed", true}, {"command_id", "cmd_2"}})}})
            .text;
    EXPECT_EQ(text.find("lease_a"), std::string::npos);

    auto refusal = [&](const Json& reply) {
        ws.reply("POST", "/cloud/remote-commands/cmd_2/execute", reply);
        return ws
            .call("execute_remote_command",
                  {{"input", base({{"confirmed", true}, {"command_id", "cmd_2"}})}})
            .text;
    };
    EXPECT_EQ(refusal(report({{"cloud_command_output_accepted", true}})),
              "daemon cloud remote-command execution response included unsafe fields; refusing to "
              "display it in desktop");
    EXPECT_EQ(refusal(report({{"env_lease_error", "-----BEGIN PRIVATE"}})),
              "daemon remote-command env lease error included sensitive text; "
              "refusing to display it in desktop");
    // A flag inside apply is reported with the cloud-apply message, while the one inside sync_plan
    // below gets the message for the response as a whole.
    EXPECT_EQ(refusal(report({{"apply", {{"replay_secret_values_returned", true}}}})),
              "daemon remote-command cloud-apply report included private replay or "
              "output fields; refusing to display it in desktop");
    EXPECT_EQ(refusal(report({{"sync_plan", {{"operation_paths_returned", true}}}})),
              "daemon cloud remote-command execution response included unsafe fields; refusing to "
              "display it in desktop");
    EXPECT_EQ(refusal(report({{"sync_plan", {{"plan_status", k_secret_text}}}})),
              "invalid command: remote command sync plan status appears to contain a secret value");
}

TEST(RemoteCommandExecution, queues_a_job_and_refuses_a_row_of_another_kind) {
    DaemonWorkspace ws;
    const Json input = {{"input", base({{"confirmed", true}, {"command_id", "cmd_2"}})}};
    ws.reply("POST",
             "/cloud/remote-commands/cmd_2/execute-background",
             job_row(31, "queued", "cloud.remote_command.execute"));
    Json queued = ws.ok("queue_remote_command_execution", input);
    EXPECT_EQ(queued["job_id"], 31);
    ws.expect_golden("remote_commands/queue_execution", queued);
    // Without a third argument job_row gives the row some other kind. The POST has been answered
    // by then, but a row of the wrong kind is not passed off as an execution job.
    ws.reply("POST", "/cloud/remote-commands/cmd_2/execute-background", job_row(31, "queued"));
    EXPECT_EQ(ws.error("queue_remote_command_execution", input),
              "daemon remote-command execution job response had an unexpected job kind");
    EXPECT_EQ(
        ws.error("queue_remote_command_execution", {{"input", base({{"command_id", "cmd_2"}})}}),
        "invalid command: confirmed approval is required before queueing a remote command");
}

TEST(RemoteCommandJobs, take_the_command_id_from_the_subject_and_screen_named_flags_only) {
    // Both spellings of the prefix, with a hyphen or an underscore, give an id, and spaces around
    // the id are trimmed. A blank id, a space or slash inside it, a capitalised prefix or a
    // different one gives no id at all, not a partial one: "a b" does not become "a".
    const std::vector<std::pair<std::string, std::optional<std::string>>> subjects = {
        {"remote-command:cmd_42", "cmd_42"},
        {"remote_command:  a-1.b  ", "a-1.b"},
        {"remote-command:", std::nullopt},
        {"remote-command:   ", std::nullopt},
        {"remote-command:a b", std::nullopt},
        {"remote-command:a/b", std::nullopt},
        {"REMOTE-COMMAND:x", std::nullopt},
        {"direct_transfer:x", std::nullopt}};
    for (const auto& [subject, id] : subjects)
        EXPECT_EQ(desktop_remote_command_execution_job_command_id(subject), id) << subject;

    EXPECT_TRUE(remote_command_execution_job_value_unsafe(
        Json::parse(R"({"a":{"command_output_returned":true}})")));
    // The boolean true is what counts: the text "true" under the same name is let through.
    EXPECT_FALSE(remote_command_execution_job_value_unsafe(
        Json::parse(R"({"a":{"command_output_returned":"true"}})")));
    // The core's set of disclosure flags and any flag of their form, in any case; a secret
    // as a key as well as a value.
    EXPECT_TRUE(remote_command_execution_job_value_unsafe(
        Json::parse(R"({"a":[{"Presigned_URL_Returned":true}]})")));
    EXPECT_TRUE(
        remote_command_execution_job_value_unsafe(Json::parse(R"({"stdout_returned":true})")));
    EXPECT_TRUE(
        remote_command_execution_job_value_unsafe(Json::parse(R"({"a":{"Stderr_Sent":true}})")));
    // A flag that says false reports that nothing was disclosed, so its presence alone must not
    // condemn the value.
    EXPECT_FALSE(
        remote_command_execution_job_value_unsafe(Json::parse(R"({"stdout_returned":false})")));
    EXPECT_TRUE(remote_command_execution_job_value_unsafe(Json::array({k_secret_text})));
    // The inner pair becomes an object whose key is the secret and whose value is 1, so just the
    // key can set the check off.
    EXPECT_TRUE(remote_command_execution_job_value_unsafe(Json{{k_secret_text, 1}}));
}

TEST(RemoteCommandJobs, show_a_row_with_its_keys_in_the_answer_order) {
    auto row = larkspan::desktop::daemon_jobs::read_daemon_job_row(test::as_read(with(
        job_row(4, "running", "cloud.remote_command.execute"), "subject", "remote-command:c4")));
    ASSERT_TRUE(row) << row.error().text();
    const auto shown = desktop_remote_command_execution_job_result("/ws", std::move(*row), true);
    ASSERT_TRUE(shown) << shown.error().text();
    std::vector<std::string> keys;
    for (auto it = shown->begin(); it != shown->end(); ++it)
        keys.push_back(it.key());
    // The expected order is not alphabetical, so the Json type must keep the order of insertion; a
    // sorting object type would fail here. A member added to the answer has to be added at its
    // place in this list too.
    const std::vector<std::string> expected = {"root",
                                               "daemon_endpoint_configured",
                                               "daemon_auth_used",
                                               "job_id",
                                               "kind",
                                               "subject",
                                               "command_id",
                                               "status",
                                               "progress_percent",
                                               "created_at",
                                               "updated_at",
                                               "started_at",
                                               "finished_at",
                                               "cancel_requested_at",
                                               "repair_action_count",
                                               "result_available",
                                               "error_available",
                                               "result_returned",
                                               "error_returned",
                                               "token_path_returned",
                                               "token_value_returned",
                                               "file_contents_returned",
                                               "secret_values_returned"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ((*shown)["command_id"], "c4");
    EXPECT_EQ((*shown)["daemon_auth_used"], true);
}

// Job rows are rebuilt column by column: members no column declares, at every depth, reach
// no page.
TEST(RemoteCommandJobs, members_no_column_declares_reach_no_page) {
    DaemonWorkspace ws;
    const std::string kind = "cloud.remote_command.execute";
    Json row = with(job_row(4, "running", kind), "subject", "remote-command:c4");
    Json list = {{"jobs", Json::array({row})},
                 {"count", 1},
                 {"file_contents_returned", false},
                 {"secret_values_returned", false}};
    // list took its copy of row above, before row is altered, so each document gets its undeclared
    // members from its own call.
    test::add_undeclared(row);
    test::add_undeclared(list);
    ws.reply("GET", "/jobs", list);
    ws.reply("GET", "/jobs/4", row);
    for (const auto& [command, arguments] :
         {std::pair{"list_remote_command_execution_jobs", Json{{"limit", 5}}},
          std::pair{"get_remote_command_execution_job", Json{{"jobId", 4}}}}) {
        const Json page = ws.ok(command, arguments);
        EXPECT_TRUE(test::holds_none_added(page)) << command << page.dump();
        // Guards against an empty success: a page stripped of everything would pass the check
        // above, so the declared id c4 must still be there.
        EXPECT_TRUE(zorvel::json::dump_compact(page).find("\"c4\"") != std::string::npos)
            << command;
    }
}

TEST(RemoteCommandJobs, list_get_and_cancel_follow_the_job_pattern) {
    DaemonWorkspace ws;
    const std::string kind = "cloud.remote_command.execute";
    // Three of the four rows have the remote-command kind; job 7 does not. The count of 11 is
    // larger than the number of rows sent, which lets the totals below be told apart.
    ws.reply("GET",
             "/jobs",
             {{"jobs",
               {with(job_row(3, "running", kind), "subject", "remote-command:c3"),
                job_row(9, "failed", kind),
                job_row(5, "queued", kind),
                job_row(7)}},
              {"count", 11},
              {"file_contents_returned", false},
              {"secret_values_returned", false}});
    const Json list = ws.ok("list_remote_command_execution_jobs", {{"limit", 2}});
    // The kind filter comes before the limit: 3 jobs match, 2 are returned, and 11 is the daemon's
    // own total. Job 9 comes before 5 although the reply has 3 first, so rows are ordered before
    // they are cut, and it is job 3 that drops out.
    EXPECT_EQ(list["remote_command_job_count"], 3);
    EXPECT_EQ(list["returned_job_count"], 2);
    EXPECT_EQ(list["total_daemon_job_count"], 11);
    EXPECT_EQ(list["jobs"][0]["job_id"], 9);
    EXPECT_EQ(list["jobs"][1]["job_id"], 5);

    ws.reply(
        "GET",
        "/jobs/3",
        with(job_row(3, "running", kind), "progress_detail", Json{{"token_path_returned", true}}));
    EXPECT_EQ(ws.error("get_remote_command_execution_job", {{"jobId", 3}}),
              "daemon cloud remote-command job status response included unsafe fields; "
              "refusing to display it in desktop");
    EXPECT_EQ(
        ws.error("cancel_remote_command_execution_job", {{"jobId", 3}, {"confirmed", false}}),
        "invalid command: confirmed approval is required before canceling a remote-command job");
    ws.reply("POST",
             "/jobs/3/cancel",
             with(job_row(3, "cancel_requested", kind), "subject", "remote-command:c3"));
    const Json canceled =
        ws.ok("cancel_remote_command_execution_job", {{"jobId", 3}, {"confirmed", true}});
    EXPECT_EQ(canceled["command_id"], "c3");
    EXPECT_EQ(canceled["status"], "cancel_requested");
    // Any POST in the record must be to the cancel route, so listing and fetching jobs may not
    // send one of their own.
    for (const auto& request : ws.daemon.requests())
        EXPECT_FALSE(request.method == "POST" && request.path != "/jobs/3/cancel");
}

Json listed(std::string id) {
    return {{"result_id", id},
            {"org_id", "org_a"},
            {"command_id", "cmd_2"},
            {"workspace_id", "ws_1"},
            {"device_id", "dev_1"},
            {"command_kind", "setup.check"},
            {"execution_kind", "setup.check"},
            {"execution_status", "completed"},
            {"env_lease_ids", Json::array({"l1", "l2"})},
            {"reported_at", 1700000200}};
}

TEST(RemoteCommandResults, pages_with_a_paired_cursor_and_counts_lease_ids) {
    DaemonWorkspace ws;
    ws.reply("GET",
             "/cloud/remote-commands/results",
             {{"root", "/ws"},
              {"org_id", "org_a"},
              {"device_id", "dev_1"},
              {"limit", 50},
              {"result_count", 2},
              {"results", {listed("r1"), listed("r2")}},
              {"has_more", true},
              {"next_cursor_reported_at", 1700000200},
              {"next_cursor_result_id", "r2"}});
    // device_id wins over target_device_id here, the reverse of the inbox command, so dev_1 is
    // sent and dev_9 is not. The time and the id form one cursor and travel together; the id is
    // trimmed to r0.
    const Json page = ws.ok("list_remote_command_results",
                            {{"input",
                              base({{"device_id", "dev_1"},
                                    {"target_device_id", "dev_9"},
                                    {"execution_status", "failed"},
                                    {"after_reported_at", 1},
                                    {"after_result_id", " r0 "}})}});
    EXPECT_EQ(ws.daemon.requests().at(0).query_pairs(),
              (Pairs{{"endpoint", "https://cloud.example.test"},
                     {"org_id", "org_a"},
                     {"limit", "100"},
                     {"device_id", "dev_1"},
                     {"execution_status", "failed"},
                     {"after_reported_at", "1"},
                     {"after_result_id", "r0"}}));
    ws.expect_golden("remote_commands/results_page", page);
    EXPECT_EQ(page["results"][0]["env_lease_count"], 2);
    // listed() leaves this member out, and the page shows the gap as null.
    EXPECT_EQ(page["results"][0]["reported_by_account_id"], nullptr);
    EXPECT_EQ(page["next_cursor_result_id"], "r2");

    // An id of spaces counts as missing, and half a cursor is refused, not ignored. The third case
    // is a full pair and so reaches the check that the time is above zero.
    for (const auto& [extra, error] : std::vector<std::pair<Json, std::string>>{
             {{{"after_reported_at", 5}, {"after_result_id", "  "}},
              "invalid command: after_reported_at and after_result_id must be provided together"},
             {{{"after_result_id", "r1"}},
              "invalid command: after_reported_at and after_result_id must be provided together"},
             {{{"after_reported_at", -5}, {"after_result_id", "r1"}},
              "invalid command: after_reported_at must be greater than zero"}})
        EXPECT_EQ(ws.error("list_remote_command_results", {{"input", base(extra)}}), error);
    // The one request is the page fetched earlier: the three bad cursors were turned down before
    // anything was sent.
    EXPECT_EQ(ws.daemon.requests().size(), 1u);

    // This reply has no results list either, yet the flag decides the message: the answer speaks
    // of unsafe fields and not of an unreadable reply.
    ws.reply("GET",
             "/cloud/remote-commands/results",
             {{"root", "/ws"},
              {"org_id", "org_a"},
              {"device_id", "dev_1"},
              {"limit", 50},
              {"result_count", 0},
              {"command_output_returned", true}});
    EXPECT_EQ(ws.error("list_remote_command_results", {{"input", base()}}),
              "daemon cloud remote-command results response included unsafe fields; "
              "refusing to display it in desktop");
}

} // namespace
} // namespace larkspan::desktop::remote_commands
