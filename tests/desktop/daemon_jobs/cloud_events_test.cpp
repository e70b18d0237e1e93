#include "daemon_fixture.hpp"
#include "undeclared_members.hpp"

#include <larkspan/desktop/daemon_jobs/cloud_events.hpp>

namespace larkspan::desktop::daemon_jobs {
namespace {

using larkspan::desktop::k_redacted_text;
using test::DaemonWorkspace;
using test::k_secret_text;
using test::with;
using zorvel::json::Json;

Json event(std::string id, Json metadata = nullptr) {
    Json e = {{"workspace_id", "ws_1"},
              {"device_id", "dev_1"},
              {"accepted_at", 1700000100},
              {"event_id", std::move(id)},
              {"kind", "workspace.indexed"},
              {"occurred_at", 1700000090}};
    if (!metadata.is_null())
        e["metadata"] = std::move(metadata);
    return e;
}

Json page(Json events) {
    return {{"root", "/ws"},
            {"org_id", "org_a"},
            {"limit", 50},
            {"event_count", 7},
            {"has_more", true},
            {"next_after_accepted_at", 1700000100},
            {"next_after_event_id", "ev_2"},
            {"events", std::move(events)}};
}

Json input(Json extra = Json::object()) {
    Json in = {{"endpoint", "  https://cloud.example.test//  "}, {"org_id", " org_a "}};
    in.update(extra);
    return in;
}

TEST(CloudEventList, sends_filters_in_order_and_returns_the_page_with_fixed_flags) {
    DaemonWorkspace ws;
    ws.reply(
        "GET",
        "/cloud/events/list",
        page(Json::array({event("ev_1", Json::parse(R"({"b":1,"a":[true]})")), event("ev_2")})));
    const Json result = ws.ok("list_cloud_events",
                              {{"input",
                                input({{"kind", " workspace.indexed "},
                                       {"workspace_id", "  "},
                                       {"device_id", "dev_1"},
                                       {"token_env", "ZORVEL_CLOUD_TOKEN"},
                                       {"after_accepted_at", 5},
                                       {"after_event_id", " ev_0 "},
                                       {"unknown", 1}})}});
    const auto sent = ws.daemon.requests().at(0);
    EXPECT_EQ(sent.path, "/cloud/events/list");
    EXPECT_EQ(sent.query_pairs(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"endpoint", "https://cloud.example.test"},
                  {"org_id", "org_a"},
                  {"limit", "100"},
                  {"device_id", "dev_1"},
                  {"kind", "workspace.indexed"},
                  {"token_env", "ZORVEL_CLOUD_TOKEN"},
                  {"after_accepted_at", "5"},
                  {"after_event_id", "ev_0"}}));
    EXPECT_EQ(result["event_count"], 7);
    EXPECT_EQ(result["limit"], 50);
    EXPECT_EQ(result["daemon_auth_used"], false);
    std::vector<std::string> keys;
    const auto ordered =
        zorvel::json::parse_ordered(ws.call("list_cloud_events", {{"input", input()}}).text);
    ASSERT_TRUE(ordered);
    const zorvel::json::OrderedJson& record = *ordered;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys.push_back(it.key());
    ws.expect_golden("cloud_events/list", result);
    EXPECT_EQ(keys.front(), "root");
    EXPECT_EQ(keys.back(), "token_env_returned");
    // Metadata keeps its plain members; the list is dropped and counted.
    EXPECT_EQ(zorvel::json::dump_compact(result["events"][0]["metadata"]), R"({"b":1})");
    EXPECT_EQ(result["undeclared_members_dropped"], 1);
    EXPECT_EQ(result["events"][1]["metadata"], nullptr);
    EXPECT_EQ(result["events"][1]["project"], nullptr);
    EXPECT_EQ(result["events"][1]["metadata_returned"], true);
    EXPECT_EQ(result["metadata_returned"], true);
    EXPECT_EQ(result["endpoint_returned"], false);
}

// A daemon that adds members no record declares, at every depth and inside metadata: none
// reaches the page, and what metadata lost is counted.
TEST(CloudEventList, members_no_record_declares_reach_no_page) {
    DaemonWorkspace ws;
    Json reply = page(Json::array({event("ev_1", Json{{"step", "apply"}})}));
    test::add_undeclared(reply, {"metadata"});
    reply["events"][0]["metadata"]["detail"] = {{"pwd", "hunter2"}};
    reply["events"][0]["metadata"]["rows"] = Json::array({{{"pass", "hunter2"}}});
    ws.reply("GET", "/cloud/events/list", reply);
    const Json result = ws.ok("list_cloud_events", {{"input", input()}});
    EXPECT_TRUE(test::holds_none_added(result)) << result.dump();
    EXPECT_EQ(result["events"][0]["metadata"], (Json{{"step", "apply"}}));
    EXPECT_EQ(result["events"][0]["event_id"], "ev_1");
    EXPECT_EQ(result["undeclared_members_dropped"], 2);
}

TEST(CloudEventList, sends_the_daemon_token_only_when_auth_is_required) {
    DaemonWorkspace ws("tok-9");
    ws.reply("GET", "/cloud/events/list", page(Json::array()));
    EXPECT_EQ(ws.ok("list_cloud_events", {{"input", input()}})["daemon_auth_used"], true);
    EXPECT_EQ(ws.daemon.requests().at(0).headers.at("authorization"), "Bearer tok-9");
}

TEST(CloudEventList, clamps_the_limit) {
    DaemonWorkspace ws;
    ws.reply("GET", "/cloud/events/list", page(Json::array()));
    for (const auto& [limit, sent] :
         {std::pair{0, "1"}, std::pair{500, "500"}, std::pair{501, "500"}}) {
        ws.ok("list_cloud_events", {{"input", input({{"limit", limit}})}});
        EXPECT_EQ(ws.daemon.requests().back().query_value("limit"), sent);
    }
}

struct InputCase {
    std::string name;
    Json extra;
    std::string error;
};

class CloudEventInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(CloudEventInput, refuses_bad_filters_before_anything_is_sent) {
    DaemonWorkspace ws;
    ws.reply("GET", "/cloud/events/list", page(Json::array()));
    EXPECT_EQ(ws.error("list_cloud_events", {{"input", input(GetParam().extra)}}),
              GetParam().error);
    EXPECT_TRUE(ws.daemon.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    DaemonJobs,
    CloudEventInput,
    ::testing::Values(
        InputCase{
            "slashes_only", {{"endpoint", " /// "}}, "invalid command: cloud endpoint is required"},
        InputCase{"plain_http_host",
                  {{"endpoint", "http://cloud.example.test"}},
                  "invalid command: cloud endpoint must use https unless it is a loopback address"},
        InputCase{"blank_org", {{"org_id", "  "}}, "invalid command: org id is required"},
        InputCase{"secret_org",
                  {{"org_id", k_secret_text}},
                  "invalid command: org id appears to contain a secret value"},
        InputCase{
            "time_without_id",
            {{"after_accepted_at", 5}, {"after_event_id", "   "}},
            "invalid command: after_accepted_at and after_event_id must be provided together"},
        InputCase{
            "id_without_time",
            {{"after_event_id", "abc"}},
            "invalid command: after_accepted_at and after_event_id must be provided together"},
        InputCase{"zero_time",
                  {{"after_accepted_at", 0}, {"after_event_id", "abc"}},
                  "invalid command: after_accepted_at must be greater than zero"},
        InputCase{"secret_kind",
                  {{"kind", k_secret_text}},
                  "invalid command: cloud event kind appears to contain a secret value"},
        InputCase{"negative_limit",
                  {{"limit", -1}},
                  "invalid args `input` for command `list_cloud_events`: invalid value: integer "
                  "`-1`, expected u64"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(CloudEventInput, reads_the_array_form_of_exactly_nine_values) {
    const Json nine =
        Json::parse(R"(["http://127.0.0.1:48767","org",null,null,null,5,null,null,null])");
    const auto read = read_cloud_event_list_input(test::as_read(nine));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->limit, 5u);
    Json eight = nine;
    eight.erase(eight.size() - 1);
    EXPECT_FALSE(read_cloud_event_list_input(eight));
    EXPECT_FALSE(read_cloud_event_list_input(Json::parse(R"({"org_id":"o"})")));
}

struct ReplyCase {
    std::string name;
    Json reply;
    std::string error; // empty: accepted
};

class CloudEventReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CloudEventReply, passes_or_refuses_the_whole_page) {
    DaemonWorkspace ws;
    ws.reply("GET", "/cloud/events/list", GetParam().reply);
    const auto answer = ws.call("list_cloud_events", {{"input", input()}});
    if (GetParam().error.empty())
        EXPECT_TRUE(answer.ok) << answer.text;
    else
        EXPECT_EQ(answer.text, GetParam().error);
}

const std::string k_private =
    "daemon cloud events response included unsafe fields; refusing to display it in desktop";
const std::string k_sensitive_metadata =
    "cloud event metadata appears to contain sensitive text; refusing to display "
    "it in desktop";

INSTANTIATE_TEST_SUITE_P(
    DaemonJobs,
    CloudEventReply,
    ::testing::Values(
        ReplyCase{
            "endpoint_returned", with(page(Json::array()), "endpoint_returned", true), k_private},
        ReplyCase{"null_events",
                  with(page(Json::array()), "events", nullptr),
                  "daemon cloud events reply could not be read: zorveld did not send the JSON this "
                  "app expects"},
        ReplyCase{"metadata_token_word",
                  page(Json::array({event("e", Json{{"note", "rotate the token"}})})),
                  k_sensitive_metadata},
        ReplyCase{"metadata_key_token_passes",
                  page(Json::array({event("e", Json{{"token", "harmless"}})})),
                  ""},
        ReplyCase{"metadata_numbers_pass",
                  page(Json::array({event("e", Json{{"n", 1}, {"ok", true}})})),
                  ""},
        ReplyCase{"metadata_nested_secret",
                  page(Json::array(
                      {event("e", Json{{"a", Json::array({Json{{"b", "-----BEGIN KEY"}}})}})})),
                  k_sensitive_metadata},
        ReplyCase{"subject_word_token_passes",
                  page(Json::array({with(event("e"), "subject", "token rotated")})),
                  ""},
        ReplyCase{"subject_secret_value",
                  page(Json::array({with(event("e"), "subject", k_secret_text)})),
                  "cloud event subject appears to contain a secret value"},
        ReplyCase{"next_cursor_secret",
                  with(page(Json::array()), "next_after_event_id", k_secret_text),
                  "cloud event next cursor appears to contain a secret value"}),
    [](const auto& case_info) { return case_info.param.name; });

} // namespace
} // namespace larkspan::desktop::daemon_jobs
