#include "daemon_jobs/daemon_fixture.hpp"

#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop::transfers {
namespace {

using larkspan::desktop::k_redacted_text;
using test::DaemonWorkspace;
using test::job_row;
using test::k_secret_text;
using test::with;
using zorvel::json::Json;

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* k_kind = "cloud.direct_transfer.provider_run";

Json transfer(std::string id = "dtx_1", std::string status = "pending") {
    return {{"transfer_id", id},
            {"org_id", "org_a"},
            {"workspace_id", "ws_1"},
            {"provider", "s3"},
            {"bucket", "builds"},
            {"object_key", "cache/app.tar"},
            {"operation", "get_object"},
            {"upload_part", false},
            {"upload_id_present", true},
            {"requested_expires_seconds", 900},
            {"status", status},
            {"expired", false},
            {"reason", "ship the cache"},
            {"decision_reason", "   "},
            {"created_at", 1700000000},
            {"expires_at", 1700003600}};
}

Json operation(std::string decision) {
    return {{"code", decision},
            {"label", "Approve it"},
            {"decision", decision},
            {"cli_command", "zorvel cloud direct-transfer-" + decision + " dtx_1"},
            {"daemon_method", "POST"},
            {"daemon_path", "/cloud/direct-transfers/dtx_1/" + decision},
            {"mutates_remote_state", true},
            {"requires_user_approval", true},
            {"issues_capability", false},
            {"runs_local_commands", false}};
}

Json entry(Json t) {
    return {{"transfer", std::move(t)},
            {"approval_actions", Json::array({operation("approve"), operation("deny")})}};
}

Json inbox(Json entries) {
    return {{"root", "/ws"},
            {"org_id", "org_a"},
            {"status", "pending"},
            {"limit", 100},
            {"transfer_count", entries.size()},
            {"has_more", true},
            {"next_cursor_created_at", 1700000000},
            {"next_cursor_transfer_id", "dtx_1"},
            {"transfers", std::move(entries)}};
}

Json base(Json extra = Json::object()) {
    Json in = {{"endpoint", "https://cloud.example.test//"}, {"org_id", " org_a "}};
    in.update(extra);
    return in;
}

Json with_all(Json value, const Json& extra) {
    value.update(extra);
    return value;
}

Json create_base(const Json& extra = Json::object()) {
    return with_all(base({{"confirmed", true},
                          {"workspace_id", "ws_1"},
                          {"provider", "s3"},
                          {"bucket", "builds"},
                          {"object_key", " cache/app.tar "},
                          {"operation", "get_object"}}),
                    extra);
}

Json run_base(const Json& extra = Json::object()) {
    return with_all(base({{"confirmed", true}, {"transfer_id", "dtx_1"}}), extra);
}

Json execution(Json extra = Json::object()) {
    return with_all({{"provider", "s3"},
                     {"provider_kind", "s3"},
                     {"bucket", "builds"},
                     {"object_key", "cache/app.tar"},
                     {"operation", "get_object"},
                     {"upload_part", false},
                     {"upload_id_present", false},
                     {"method", "GET"},
                     {"expires_at", 1700000120},
                     {"dry_run", false},
                     {"executed", true},
                     {"success", true},
                     {"status_code", 200},
                     {"target_path", "downloads/app.tar"},
                     {"bytes_transferred", 4096},
                     {"response_etag", "\"abc\""},
                     {"presigned_url_used", true}},
                    extra);
}

Json run_report(Json extra = Json::object()) {
    return with_all({{"root", "/ws"},
                     {"org_id", "org_a"},
                     {"transfer_id", "dtx_1"},
                     {"dry_run", false},
                     {"redemption_audit_event_id", "ev_1"},
                     {"provider_request_audit_event_id", "ev_2"},
                     {"transfer", transfer("dtx_1", "approved")},
                     {"provider_execution", execution()},
                     {"provider_run_reported", true},
                     {"provider_run_report_id", "rep_1"},
                     {"redeemed", true},
                     {"provider_request_issued", true},
                     {"provider_request_executed", true}},
                    extra);
}

Json run_row(std::uint64_t id, std::string status = "running") {
    Json row = job_row(id, std::move(status), k_kind);
    row["subject"] = "direct-transfer:dtx_1";
    row["transfer_bytes_completed"] = 1024;
    row["transfer_bytes_total"] = 4096;
    return row;
}

TEST(DirectTransferInbox, sends_filters_in_order_and_shows_metadata_only) {
    DaemonWorkspace ws;
    ws.reply("GET", "/cloud/direct-transfers/inbox", inbox({entry(transfer())}));
    const Json result = ws.ok("list_direct_transfer_inbox",
                              {{"input",
                                base({{"status", " approved "},
                                      {"device_id", " dev_9 "},
                                      {"operation", "upload_part"},
                                      {"limit", 9999},
                                      {"after_created_at", -5},
                                      {"after_transfer_id", " dtx_0 "},
                                      {"token_env", "ZORVEL_CLOUD_TOKEN"}})}});
    EXPECT_EQ(ws.daemon.requests().at(0).query_pairs(),
              (Pairs{{"endpoint", "https://cloud.example.test"},
                     {"org_id", "org_a"},
                     {"status", "approved"},
                     {"limit", "500"},
                     {"target_device_id", "dev_9"},
                     {"operation", "upload_part"},
                     {"after_created_at", "-5"},
                     {"after_transfer_id", "dtx_0"},
                     {"token_env", "ZORVEL_CLOUD_TOKEN"}}));
    ws.expect_golden("transfers/inbox", result);
    const Json& shown = result["transfers"][0]["transfer"];
    EXPECT_EQ(shown["reason_provided"], true);
    EXPECT_EQ(shown["decision_reason_provided"], false);
    EXPECT_EQ(shown["raw_upload_id_returned"], false);
    EXPECT_EQ(result["transfers"][0]["approval_actions"][0]["cli_command"],
              "zorvel cloud direct-transfer-approve dtx_1");
    EXPECT_EQ(result["next_cursor_transfer_id"], "dtx_1");
    const std::string text = ws.call("list_direct_transfer_inbox", {{"input", base()}}).text;
    EXPECT_EQ(text.find("ship the cache"), std::string::npos);

    // Defaults; a blank target device hides the device id.
    ws.ok("list_direct_transfer_inbox",
          {{"input", base({{"target_device_id", " "}, {"device_id", "dev_x"}, {"limit", 0}})}});
    EXPECT_EQ(ws.daemon.requests().back().query_pairs(),
              (Pairs{{"endpoint", "https://cloud.example.test"},
                     {"org_id", "org_a"},
                     {"status", "pending"},
                     {"limit", "1"}}));
}

TEST(DirectTransferInbox, refuses_capability_replies_whole_and_secret_filters_before_sending) {
    DaemonWorkspace ws;
    auto refusal = [&](const Json& reply) {
        ws.reply("GET", "/cloud/direct-transfers/inbox", reply);
        return ws.call("list_direct_transfer_inbox", {{"input", base()}}).text;
    };
    EXPECT_EQ(refusal(with(inbox(Json::array()), "endpoint_returned", true)),
              "daemon cloud direct-transfer inbox response included unsafe fields; refusing to "
              "display it in desktop");
    EXPECT_EQ(refusal(inbox(
                  {entry(transfer()),
                   with(entry(transfer("dtx_2")),
                        "approval_actions",
                        Json::array({with(operation("approve"), "issues_capability", true)}))})),
              "daemon cloud direct-transfer inbox response included unsafe fields; refusing to "
              "display it in desktop");
    EXPECT_EQ(refusal(inbox({with(entry(transfer()), "capability_issued", true)})),
              "daemon cloud direct-transfer inbox response included unsafe fields; refusing to "
              "display it in desktop");
    EXPECT_EQ(refusal(inbox({entry(with(transfer(), "object_key", k_secret_text))})),
              "invalid command: direct-transfer object key appears to contain a secret value");
    EXPECT_EQ(refusal(with(inbox(Json::array()), "has_more", "yes")),
              "daemon cloud direct-transfer inbox reply could not be read: zorveld did not send "
              "the JSON this app expects");

    const std::size_t sent = ws.daemon.requests().size();
    EXPECT_EQ(
        ws.call("list_direct_transfer_inbox", {{"input", base({{"status", k_secret_text}})}}).text,
        "invalid command: direct-transfer status appears to contain a secret value");
    EXPECT_EQ(
        ws.call("list_direct_transfer_inbox", {{"input", base({{"token_env", k_secret_text}})}})
            .text,
        "invalid command: direct-transfer token env appears to contain a secret value");
    EXPECT_EQ(ws.daemon.requests().size(), sent);
}

TEST(DirectTransferCreate, confirms_first_then_sends_the_request_in_order) {
    DaemonWorkspace ws;
    EXPECT_EQ(ws.call("create_direct_transfer_request",
                      {{"input",
                        Json{{"endpoint", ""},
                             {"org_id", ""},
                             {"workspace_id", ""},
                             {"provider", ""},
                             {"bucket", ""},
                             {"operation", ""}}}})
                  .text,
              "invalid command: confirmed approval is required before creating a "
              "direct-transfer request");
    EXPECT_EQ(
        ws.call("create_direct_transfer_request", {{"input", create_base({{"key", " "}})}}).text,
        "invalid command: direct-transfer object key is required");
    EXPECT_TRUE(ws.daemon.requests().empty());

    const Json reply = {{"root", "/ws"},
                        {"org_id", "org_a"},
                        {"workspace_id", "ws_1"},
                        {"transfer_id", "dtx_1"},
                        {"transfer", transfer()}};
    ws.reply("POST", "/cloud/direct-transfers/create", reply);
    const Json result = ws.ok("create_direct_transfer_request",
                              {{"input",
                                create_base({{"device_id", "dev_2"},
                                             {"operation", "upload_part"},
                                             {"upload_id", "up-1"},
                                             {"part_number", 3},
                                             {"requested_expires_seconds", 900},
                                             {"expires_at", 1700009999},
                                             {"reason", " nightly "},
                                             {"token_env", "ZORVEL_CLOUD_TOKEN"}})}});
    EXPECT_EQ(ws.daemon.requests().at(0).query_pairs(),
              (Pairs{{"endpoint", "https://cloud.example.test"},
                     {"org_id", "org_a"},
                     {"workspace_id", "ws_1"},
                     {"provider", "s3"},
                     {"bucket", "builds"},
                     {"key", "cache/app.tar"},
                     {"operation", "upload_part"},
                     {"target_device_id", "dev_2"},
                     {"upload_id", "up-1"},
                     {"part_number", "3"},
                     {"requested_expires_seconds", "900"},
                     {"reason", "nightly"},
                     {"expires_at", "1700009999"},
                     {"token_env", "ZORVEL_CLOUD_TOKEN"}}));
    ws.expect_golden("transfers/create_request", result);
    EXPECT_EQ(result["transfer"]["transfer_id"], "dtx_1");

    ws.reply("POST", "/cloud/direct-transfers/create", with(reply, "presigned_url_returned", true));
    EXPECT_EQ(ws.call("create_direct_transfer_request", {{"input", create_base()}}).text,
              "daemon cloud direct-transfer create response included unsafe fields; refusing to "
              "display it in desktop");
    EXPECT_EQ(ws.call("create_direct_transfer_request",
                      {{"input", create_base({{"object_key", k_secret_text}})}})
                  .text,
              "invalid command: direct-transfer object key appears to contain a secret value");
}

TEST(DirectTransferDecision, posts_one_path_segment_and_shows_the_reply_word) {
    DaemonWorkspace ws;
    const Json reply = {{"root", "/ws"},
                        {"org_id", "org_a"},
                        {"transfer_id", "dtx/1?x"},
                        {"decision", "canceled"},
                        {"transfer", transfer("dtx_1", "canceled")},
                        {"operation", operation("cancel")}};
    ws.reply("POST", "/cloud/direct-transfers/dtx%2F1%3Fx/cancel", reply);
    const Json result = ws.ok(
        "decide_direct_transfer_request",
        {{"input",
          base({{"confirmed", true}, {"transfer_id", "dtx/1?x"}, {"decision", " Cancelled "}})}});
    EXPECT_EQ(ws.daemon.requests().at(0).path, "/cloud/direct-transfers/dtx%2F1%3Fx/cancel");
    EXPECT_EQ(result["decision"], "canceled");
    ws.expect_golden("transfers/cancel_decision", result);

    auto error = [&](Json extra) {
        if (extra.is_null())
            extra = Json::object();
        return ws
            .call("decide_direct_transfer_request",
                  {{"input",
                    base(with_all(
                        {{"confirmed", true}, {"transfer_id", "dtx_1"}, {"decision", "approve"}},
                        extra))}})
            .text;
    };
    const std::size_t sent = ws.daemon.requests().size();
    EXPECT_EQ(error({{"decision", "reject"}}),
              "invalid command: direct-transfer decision must be approve, deny, or cancel");
    EXPECT_EQ(error({{"transfer_id", ".."}}),
              "invalid command: direct-transfer id must not be a dot segment");
    EXPECT_EQ(error({{"confirmed", false}}),
              "invalid command: confirmed approval is required before deciding a "
              "direct-transfer request");
    EXPECT_EQ(ws.daemon.requests().size(), sent);

    ws.reply(
        "POST", "/cloud/direct-transfers/dtx_1/approve", with(reply, "capability_issued", true));
    EXPECT_EQ(error({}),
              "daemon cloud direct-transfer decision response included unsafe fields; refusing to "
              "display it in desktop");
}

TEST(DirectTransferProviderRun, run_and_queue_send_the_same_query_after_confirmation) {
    DaemonWorkspace ws;
    for (const char* name :
         {"run_direct_transfer_provider_request", "queue_direct_transfer_provider_request"})
        EXPECT_EQ(
            ws.call(name, {{"input", run_base({{"confirmed", false}, {"dry_run", true}})}}).text,
            "invalid command: confirmed approval is required before running a "
            "direct-transfer provider request");
    EXPECT_EQ(ws.call("run_direct_transfer_provider_request",
                      {{"input", run_base({{"capability_token_env", k_secret_text}})}})
                  .text,
              "invalid command: direct-transfer capability token env appears to contain a "
              "secret value");
    EXPECT_TRUE(ws.daemon.requests().empty());

    // A URL beside its false flag is no field of the record: never copied.
    ws.reply(
        "POST",
        "/cloud/direct-transfers/dtx_1/provider-run",
        with(run_report(), "presigned_url", "https://builds.example.test/x?X-Amz-Signature=1"));
    ws.reply("POST", "/cloud/direct-transfers/dtx_1/provider-run-background", run_row(7, "queued"));
    const Json input =
        run_base({{"device_id", " "},
                  {"capability_token_env", " ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN "},
                  {"requested_ttl_seconds", 0},
                  {"target_path", "downloads/app.tar"},
                  {"token_env", "IGNORED"}});
    const Json run = ws.ok("run_direct_transfer_provider_request", {{"input", input}});
    ws.expect_golden("transfers/provider_run", run);
    EXPECT_EQ(run.dump().find("X-Amz-Signature"), std::string::npos);
    const Json job = ws.ok("queue_direct_transfer_provider_request", {{"input", input}});
    const Pairs expected{{"endpoint", "https://cloud.example.test"},
                         {"org_id", "org_a"},
                         {"capability_token_env", "ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN"},
                         {"requested_ttl_seconds", "0"},
                         {"target_path", "downloads/app.tar"},
                         {"dry_run", "false"}};
    EXPECT_EQ(ws.daemon.requests().at(0).query_pairs(), expected);
    EXPECT_EQ(ws.daemon.requests().at(1).query_pairs(), expected);
    EXPECT_EQ(run["provider_execution"]["presigned_url_used"], true);
    EXPECT_EQ(run["provider_execution"]["bytes_transferred"], 4096);
    EXPECT_EQ(job["job_id"], 7);
    EXPECT_EQ(job["transfer_id"], "dtx_1");
}

TEST(DirectTransferProviderRun, refuses_reports_that_carry_capabilities_or_provider_material) {
    DaemonWorkspace ws;
    auto refusal = [&](const Json& report, int status = 200) {
        ws.reply("POST", "/cloud/direct-transfers/dtx_1/provider-run", report, status);
        return ws.call("run_direct_transfer_provider_request", {{"input", run_base()}}).text;
    };
    const std::string report_refusal =
        "daemon direct-transfer provider-run response included capability or "
        "sensitive fields; refusing to display it in desktop";
    // A disclosure flag refuses the reply at the one screen, before the report is read.
    const std::string flag_refusal = "daemon cloud direct-transfer provider run response included "
                                     "unsafe fields; refusing to display it in desktop";
    EXPECT_EQ(refusal(run_report({{"bearer_capability_returned", true}, {"dry_run", true}})),
              flag_refusal);
    EXPECT_EQ(refusal(run_report({{"presigned_url_returned", true}})), flag_refusal);
    EXPECT_EQ(refusal(run_report(
                  {{"provider_run_report_skipped_reason", "-----BEGIN PRIVATE KEY-----"}})),
              report_refusal);
    EXPECT_EQ(refusal(run_report(
                  {{"provider_execution", execution({{"response_body_returned", true}})}})),
              "daemon cloud direct-transfer provider run response included unsafe fields; refusing "
              "to display it in desktop");
    EXPECT_EQ(refusal(run_report(
                  {{"provider_execution", execution({{"response_etag", k_secret_text}})}})),
              "invalid command: direct-transfer response etag appears to contain a secret value");
    EXPECT_EQ(refusal(run_report(), 404),
              "daemon cloud direct-transfer provider run request failed with "
              "status 404 Not Found");
    Json missing = run_report();
    missing.erase("redeemed");
    EXPECT_EQ(refusal(missing),
              "daemon cloud direct-transfer provider run reply could not be read: zorveld did not "
              "send the JSON this app expects");
}

// Members no record declares, added by a daemon at every depth of each relayed reply, under
// names a key-name list would miss: the page gets exactly what the declared reply gives it.
std::size_t add_undeclared(Json& value) {
    std::size_t added = 0;
    if (value.is_array())
        for (auto& item : value)
            added += add_undeclared(item);
    if (!value.is_object())
        return added;
    for (auto& item : value.items())
        added += add_undeclared(item.value());
    for (const char* name : {"pass", "pwd", "app_key", "master_key", "mnemonic", "note"})
        value[name] = std::string("hunter2-") + name;
    value["extra"] = {{"deploy_key", "hunter2-deep"}};
    return added + 7;
}

TEST(DirectTransferRelays, members_no_record_declares_reach_no_page) {
    struct Relay {
        const char* command;
        Json input;
        const char* method;
        const char* path;
        Json reply;
    };

    const std::vector<Relay> relays{
        {"list_direct_transfer_inbox",
         base(),
         "GET",
         "/cloud/direct-transfers/inbox",
         inbox({entry(transfer())})},
        {"create_direct_transfer_request",
         create_base(),
         "POST",
         "/cloud/direct-transfers/create",
         {{"root", "/ws"},
          {"org_id", "org_a"},
          {"workspace_id", "ws_1"},
          {"transfer_id", "dtx_1"},
          {"transfer", transfer()}}},
        {"decide_direct_transfer_request",
         base({{"confirmed", true}, {"transfer_id", "dtx_1"}, {"decision", "approve"}}),
         "POST",
         "/cloud/direct-transfers/dtx_1/approve",
         {{"root", "/ws"},
          {"org_id", "org_a"},
          {"transfer_id", "dtx_1"},
          {"decision", "approved"},
          {"transfer", transfer("dtx_1", "approved")},
          {"operation", operation("approve")}}},
        {"run_direct_transfer_provider_request",
         run_base(),
         "POST",
         "/cloud/direct-transfers/dtx_1/provider-run",
         run_report()},
    };
    for (const auto& relay : relays) {
        DaemonWorkspace ws;
        ws.reply(relay.method, relay.path, relay.reply);
        const Json declared = ws.ok(relay.command, {{"input", relay.input}});
        Json hostile = relay.reply;
        ASSERT_GT(add_undeclared(hostile), 0u);
        ws.reply(relay.method, relay.path, hostile);
        EXPECT_EQ(ws.ok(relay.command, {{"input", relay.input}}), declared) << relay.command;
    }
}

struct RowCase {
    std::string name{};
    Json row{};
    std::optional<std::string> refusal = std::nullopt; // none: shown
    bool retry_available = false;
    Json transfer_id = nullptr;
};

class ProviderRunJobRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(ProviderRunJobRow, maps_or_refuses) {
    const auto& c = GetParam();
    auto row = daemon_jobs::read_daemon_job_row(test::as_read(c.row));
    ASSERT_TRUE(row) << row.error().text();
    auto mapped = desktop_direct_transfer_provider_run_job_result("/ws", std::move(*row), false);
    if (c.refusal) {
        ASSERT_FALSE(mapped);
        EXPECT_EQ(mapped.error().text(), *c.refusal);
        return;
    }
    ASSERT_TRUE(mapped) << mapped.error().text();
    std::vector<std::string> keys;
    for (auto it = mapped->begin(); it != mapped->end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> expected = {"root",
                                               "daemon_endpoint_configured",
                                               "daemon_auth_used",
                                               "job_id",
                                               "kind",
                                               "subject",
                                               "transfer_id",
                                               "status",
                                               "progress_percent",
                                               "transfer_bytes_completed",
                                               "transfer_bytes_total",
                                               "created_at",
                                               "updated_at",
                                               "started_at",
                                               "finished_at",
                                               "cancel_requested_at",
                                               "repair_action_count",
                                               "replay_available",
                                               "retry_available",
                                               "result_available",
                                               "error_available",
                                               "result_returned",
                                               "error_returned",
                                               "token_path_returned",
                                               "token_value_returned",
                                               "file_contents_returned",
                                               "secret_values_returned"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ((*mapped)["retry_available"], c.retry_available);
    EXPECT_EQ(Json::parse(mapped->dump())["transfer_id"], c.transfer_id);
}

const std::string k_unsafe =
    "daemon direct-transfer provider-run job response included unsafe fields; refusing to "
    "display it in desktop";

Json replayable(std::string status) {
    return with(run_row(1, std::move(status)), "replay_available", true);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    ProviderRunJobRow,
    ::testing::Values(
        RowCase{.name = "failed_replayable",
                .row = replayable("failed"),
                .retry_available = true,
                .transfer_id = "dtx_1"},
        RowCase{.name = "interrupted_replayable",
                .row = replayable("interrupted"),
                .retry_available = true,
                .transfer_id = "dtx_1"},
        RowCase{.name = "cancelled_two_ls", .row = replayable("cancelled"), .transfer_id = "dtx_1"},
        RowCase{.name = "capital_failed", .row = replayable("Failed"), .transfer_id = "dtx_1"},
        RowCase{
            .name = "failed_without_replay", .row = run_row(1, "failed"), .transfer_id = "dtx_1"},
        RowCase{.name = "underscore_prefix_trailing_space",
                .row = with(run_row(1), "subject", "direct_transfer:tx_9 "),
                .transfer_id = "tx_9"},
        RowCase{.name = "prefix_alone", .row = with(run_row(1), "subject", "direct-transfer:")},
        RowCase{.name = "space_inside", .row = with(run_row(1), "subject", "direct-transfer:a b")},
        RowCase{.name = "progress_detail_not_screened",
                .row = with(run_row(1), "progress_detail", k_secret_text),
                .transfer_id = "dtx_1"},
        RowCase{.name = "other_kind",
                .row = job_row(1),
                .refusal =
                    "daemon direct-transfer provider-run job response had an unexpected job kind"},
        RowCase{.name = "result_returned",
                .row = with(run_row(1), "result_returned", true),
                .refusal = k_unsafe},
        RowCase{.name = "replay_request_returned",
                .row = with(run_row(1), "replay_request_returned", true),
                .refusal = k_unsafe},
        RowCase{.name = "result_sent_flag",
                .row = with(run_row(1), "result", Json{{"bytes_sent", true}}),
                .refusal = k_unsafe},
        RowCase{.name = "secret_error",
                .row = with(run_row(1), "error", k_secret_text),
                .refusal = k_unsafe}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ProviderRunJobs, list_keeps_this_kind_and_retry_checks_the_job_first) {
    DaemonWorkspace ws;
    ws.reply(
        "GET",
        "/jobs",
        Json{{"jobs", Json::array({run_row(3), job_row(4), run_row(9), job_row(5), job_row(6)})},
             {"count", 5},
             {"file_contents_returned", false},
             {"secret_values_returned", false}});
    const Json list = ws.ok("list_direct_transfer_provider_run_jobs");
    EXPECT_EQ(list["provider_job_count"], 2);
    EXPECT_EQ(list["total_daemon_job_count"], 5);
    EXPECT_EQ(list["jobs"][0]["job_id"], 9);
    EXPECT_EQ(list["jobs"][0]["transfer_bytes_total"], 4096);

    EXPECT_EQ(
        ws.error("retry_direct_transfer_provider_run_job", {{"jobId", 3}, {"confirmed", false}}),
        "invalid command: confirmed approval is required before retrying a direct-transfer "
        "provider run job");
    EXPECT_EQ(
        ws.error("cancel_direct_transfer_provider_run_job", {{"jobId", 3}, {"confirmed", false}}),
        "invalid command: confirmed approval is required before canceling a direct-transfer "
        "provider run job");
    EXPECT_EQ(ws.daemon.requests().size(), 1u);

    ws.reply("GET", "/jobs/4", job_row(4, "failed"));
    EXPECT_EQ(
        ws.error("retry_direct_transfer_provider_run_job", {{"jobId", 4}, {"confirmed", true}}),
        "daemon direct-transfer provider-run job response had an "
        "unexpected job kind");
    EXPECT_EQ(ws.daemon.requests().back().path, "/jobs/4");

    ws.reply("GET", "/jobs/3", replayable("failed"));
    const Json retry = {{"source_job_id", 3},
                        {"retried", false},
                        {"job", run_row(10, "queued")},
                        {"replay_request_returned", false},
                        {"file_contents_returned", false},
                        {"secret_values_returned", false}};
    ws.reply("POST", "/jobs/3/retry", retry);
    const Json shown =
        ws.ok("retry_direct_transfer_provider_run_job", {{"jobId", 3}, {"confirmed", true}});
    EXPECT_EQ(shown["retried"], false);
    EXPECT_EQ(shown["job"]["job_id"], 10);
    ws.expect_golden("transfers/provider_run_retry", shown);
    ws.reply("POST", "/jobs/3/retry", with(retry, "source_job_id", 2));
    EXPECT_EQ(
        ws.error("retry_direct_transfer_provider_run_job", {{"jobId", 3}, {"confirmed", true}}),
        "daemon direct-transfer provider-run retry response included "
        "unsafe or mismatched fields; refusing to display it in desktop");
    Json missing = retry;
    missing.erase("retried");
    ws.reply("POST", "/jobs/3/retry", missing);
    EXPECT_EQ(
        ws.error("retry_direct_transfer_provider_run_job", {{"jobId", 3}, {"confirmed", true}}),
        "daemon cloud direct-transfer provider run job retry reply could not be read: zorveld "
        "did not send the JSON this app expects");
}

Json replay_reply(bool apply, Json entries) {
    return {{"dry_run", !apply},
            {"apply", apply},
            {"confirm", apply},
            {"requested_limit", 25},
            {"effective_limit", 25},
            {"candidate_count", 1},
            {"replayable_count", 1},
            {"replayed_count", apply ? 1 : 0},
            {"blocked_count", 0},
            {"truncated", false},
            {"entries", std::move(entries)},
            {"replay_request_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

Json replay_entry(Json job = nullptr) {
    return {{"source_job_id", 3},
            {"source_status", "interrupted"},
            {"action", "replay"},
            {"replayable", true},
            {"job", std::move(job)},
            {"replay_request_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

TEST(ProviderRunReplay, clamps_the_limit_and_checks_the_answer) {
    DaemonWorkspace ws;
    const std::string path = "/jobs/direct-transfer-provider-run-replay";
    ws.reply("POST", path, replay_reply(false, {replay_entry()}));
    for (auto [limit, sent] : std::vector<std::pair<Json, std::string>>{
             {nullptr, "25"}, {0, "1"}, {50, "50"}, {51, "50"}}) {
        Json args = {{"apply", false}, {"confirmed", false}};
        if (!limit.is_null())
            args["limit"] = limit;
        const Json result = ws.ok("replay_direct_transfer_provider_run_jobs", args);
        EXPECT_EQ(ws.daemon.requests().back().query_pairs(), (Pairs{{"limit", sent}}));
        EXPECT_EQ(result["returned_entry_count"], 1);
    }
    const std::size_t sent = ws.daemon.requests().size();
    EXPECT_EQ(ws.error("replay_direct_transfer_provider_run_jobs",
                       {{"apply", true}, {"confirmed", false}}),
              "invalid command: confirmed approval is required before replaying interrupted "
              "direct-transfer provider run jobs");
    EXPECT_EQ(ws.daemon.requests().size(), sent);

    ws.reply("POST", path, replay_reply(true, {replay_entry(run_row(11, "queued"))}));
    const Json applied =
        ws.ok("replay_direct_transfer_provider_run_jobs", {{"apply", true}, {"confirmed", true}});
    EXPECT_EQ(ws.daemon.requests().back().query_pairs(),
              (Pairs{{"limit", "25"}, {"apply", "true"}, {"confirm", "true"}}));
    EXPECT_EQ(applied["entries"][0]["job"]["job_id"], 11);
    ws.expect_golden("transfers/provider_run_replay", applied);

    ws.reply("POST", path, replay_reply(true, {replay_entry(job_row(12))}));
    EXPECT_EQ(ws.error("replay_direct_transfer_provider_run_jobs",
                       {{"apply", true}, {"confirmed", true}}),
              "daemon direct-transfer provider-run job response had an "
              "unexpected job kind");
    ws.reply("POST", path, replay_reply(true, {replay_entry()}));
    EXPECT_EQ(ws.error("replay_direct_transfer_provider_run_jobs",
                       {{"apply", false}, {"confirmed", false}}),
              "daemon direct-transfer provider-run replay response included "
              "unsafe or mismatched fields; refusing to display it in desktop");
    ws.reply("POST", path, replay_reply(false, {replay_entry(run_row(11))}));
    EXPECT_EQ(ws.error("replay_direct_transfer_provider_run_jobs",
                       {{"apply", false}, {"confirmed", false}}),
              "daemon direct-transfer provider-run replay entry included unsafe "
              "fields; refusing to display it in desktop");
}

TEST(DirectTransferInputs, read_objects_and_arrays_strictly) {
    EXPECT_TRUE(read_direct_transfer_inbox_input(Json{{"endpoint", "e"}, {"org_id", "o"}}));
    auto missing = read_direct_transfer_decision_input(Json{{"endpoint", "e"}, {"org_id", "o"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("transfer_id"), std::string::npos);
    EXPECT_FALSE(read_direct_transfer_create_input(create_base({{"part_number", 4294967296ULL}})));
    EXPECT_TRUE(read_direct_transfer_create_input(
        create_base({{"part_number", 4294967295ULL}, {"expires_at", -1}})));
    EXPECT_FALSE(read_direct_transfer_decision_input(
        create_base({{"confirmed", "true"}, {"transfer_id", "t"}, {"decision", "approve"}})));
    const Json seven = Json::array({true, "e", "o", "dtx_1", "approve", nullptr, nullptr});
    EXPECT_TRUE(read_direct_transfer_decision_input(seven));
    Json six = seven;
    six.erase(six.size() - 1);
    EXPECT_FALSE(read_direct_transfer_decision_input(six));
    Json eight = seven;
    eight.push_back(nullptr);
    EXPECT_FALSE(read_direct_transfer_decision_input(eight));
}

struct FieldCase {
    std::string name;
    std::string command;
    Json input;
    std::string error; // the page's text; nothing reaches the daemon
};

class RefusedField : public testing::TestWithParam<FieldCase> {};

TEST_P(RefusedField, is_refused_before_the_daemon_is_asked) {
    const auto& c = GetParam();
    DaemonWorkspace ws;
    ws.dir.write(".zorvellocal", "private/\n");
    ws.dir.write("web/.git/hooks/.keep", "");
    std::filesystem::create_directory_symlink("/etc", ws.root() / "etc-link");
    EXPECT_EQ(ws.error(c.command, {{"input", c.input}}), c.error);
    EXPECT_TRUE(ws.daemon.requests().empty());
}

const std::string k_not_a_name = " must be an environment variable name";
const std::string k_not_ours = " must not name one of Larkspan's own variables (`ZORVEL_*`)";

std::string not_the_field(std::string_view shape) {
    return " must name a variable saved in the workspace's provider settings or one ending in `"
           + std::string(shape) + "`";
}

INSTANTIATE_TEST_SUITE_P(
    Fields,
    RefusedField,
    testing::Values(
        FieldCase{"inbox_token_env_with_a_command",
                  "list_direct_transfer_inbox",
                  base({{"token_env", "HOME; id"}}),
                  "invalid command: direct-transfer token env" + k_not_a_name},
        FieldCase{"create_token_env_with_a_path",
                  "create_direct_transfer_request",
                  create_base({{"token_env", "../ZORVEL_CLOUD_TOKEN"}}),
                  "invalid command: direct-transfer token env" + k_not_a_name},
        FieldCase{"run_report_token_env_too_long",
                  "run_direct_transfer_provider_request",
                  run_base({{"report_token_env", std::string(129, 'T')}}),
                  "invalid command: direct-transfer report token env" + k_not_a_name},
        FieldCase{"remote_command_token_env",
                  "list_remote_command_inbox",
                  base({{"token_env", "$(id)"}}),
                  "invalid command: remote command token env" + k_not_a_name},
        FieldCase{"cloud_event_token_env",
                  "list_cloud_events",
                  base({{"token_env", "A=B"}}),
                  "invalid command: cloud event token env" + k_not_a_name},
        // Well-formed names the hosted token, capability or report token may not come from.
        FieldCase{"inbox_token_env_of_another_shape",
                  "list_direct_transfer_inbox",
                  base({{"token_env", "HOME"}}),
                  "invalid command: direct-transfer token env" + not_the_field("CLOUD_TOKEN")},
        FieldCase{"remote_command_token_env_of_our_own",
                  "list_remote_command_inbox",
                  base({{"token_env", "ZORVEL_DAEMON_TOKEN"}}),
                  "invalid command: remote command token env" + k_not_ours},
        FieldCase{"cloud_event_token_env_of_another_shape",
                  "list_cloud_events",
                  base({{"token_env", "GITHUB_TOKEN"}}),
                  "invalid command: cloud event token env" + not_the_field("CLOUD_TOKEN")},
        FieldCase{"run_capability_token_env_of_our_own",
                  "run_direct_transfer_provider_request",
                  run_base({{"capability_token_env", "ZORVEL_DAEMON_TOKEN"}}),
                  "invalid command: direct-transfer capability token env" + k_not_ours},
        FieldCase{"queue_report_token_env_naming_a_storage_secret",
                  "queue_direct_transfer_provider_request",
                  run_base({{"report_token_env", "AWS_SECRET_ACCESS_KEY"}}),
                  "invalid command: direct-transfer report token env"
                      + not_the_field("REPORT_TOKEN")},
        FieldCase{"target_leaving_the_workspace",
                  "run_direct_transfer_provider_request",
                  run_base({{"target_path", "../../outside.txt"}}),
                  "invalid command: direct-transfer target path `../../outside.txt` must stay "
                  "inside the workspace"},
        FieldCase{"absolute_target",
                  "queue_direct_transfer_provider_request",
                  run_base({{"target_path", "/etc/cron.d/x"}}),
                  "invalid command: direct-transfer target path `[local path]` must be a "
                  "non-empty relative path"},
        FieldCase{"target_in_a_git_folder",
                  "run_direct_transfer_provider_request",
                  run_base({{"target_path", "web/.git/hooks/post-checkout"}}),
                  "invalid command: direct-transfer target path points into a `.git` directory"},
        FieldCase{"source_in_the_state_folder",
                  "run_direct_transfer_provider_request",
                  run_base({{"source_path", "./.zorvel/state/zorvel.db"}}),
                  "invalid command: direct-transfer source path points into a `.zorvel` "
                  "directory"},
        FieldCase{"source_kept_local_by_the_rules",
                  "run_direct_transfer_provider_request",
                  run_base({{"source_path", "private/notes.txt"}}),
                  "invalid command: direct-transfer source path names a path the workspace "
                  "rules keep on this machine"},
        FieldCase{"source_blocked_by_the_safety_rules",
                  "run_direct_transfer_provider_request",
                  run_base({{"source_path", "web/.env"}}),
                  "invalid command: direct-transfer source path names a path the workspace "
                  "rules keep on this machine"},
        FieldCase{"source_through_a_link_out",
                  "run_direct_transfer_provider_request",
                  run_base({{"source_path", "etc-link/passwd"}}),
                  "invalid command: direct-transfer source path goes through a symbolic link"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop::transfers
