// A daemon that answers with hostile text: control characters, local paths outside the
// workspace, huge values and secrets. What reaches the agent is screened the same way for
// every daemon-backed tool.
#include "daemon_fixture.hpp"

#include <functional>

#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp::test {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeResponse;

Json hostile_cloud(Json extra = Json::object()) {
    Json arguments = {{"endpoint", "https://cloud.example"}, {"org_id", "org-1"}};
    arguments.update(extra);
    return arguments;
}

const std::string k_hostile_note = "done\x1b[2J\x1b]0;pwned\x07\r\nnext";
const std::string k_huge(15 * 1000 * 1000, 'a');

struct HostileCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string method;
    std::string path;
    Json reply;
    std::function<void(const Json&)> check; // the structured report
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) {
    return out << c.name;
}

class HostileReply : public DaemonToolTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileReply, reaches_the_agent_screened) {
    const auto& c = GetParam();
    daemon_.script(c.method, c.path, {FakeResponse{.body = c.reply.dump()}});
    Json arguments = c.arguments;
    arguments["daemon_endpoint"] = daemon_.endpoint();
    const Json result = call(c.tool, arguments);
    ASSERT_EQ(result.value("isError", true), false) << result_text(result);
    const std::string text = result_text(result);
    for (const std::string_view bad : {"\x1b", "\x07", "\r", "/home/user", "pwned\x07"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad;
    c.check(result.value("structuredContent", Json::object()));
}

INSTANTIATE_TEST_SUITE_P(
    Tools,
    HostileReply,
    testing::Values(HostileCase{"direct_transfer_list",
                                "list_direct_transfer_requests",
                                hostile_cloud(),
                                "GET",
                                "/cloud/direct-transfers/inbox",
                                Json{{"transfers",
                                      Json::array({{{"transfer",
                                                     {{"transfer_id", "t1"},
                                                      {"status", k_hostile_note},
                                                      {"object_key", "/home/user/.ssh/id_rsa"},
                                                      {"project", k_huge}}}}})}},
                                [](const Json& r) {
                                    const Json& item = r["transfers"][0]["transfer"];
                                    EXPECT_EQ(item["status"], "done [2J ]0;pwned next");
                                    EXPECT_EQ(item["object_key"], "[local path]");
                                    EXPECT_EQ(item["project"].get<std::string>().size(),
                                              daemon::k_max_reply_text_bytes);
                                }},
                    HostileCase{"direct_transfer_analytics",
                                "analyze_direct_transfer_provider_runs",
                                hostile_cloud(),
                                "GET",
                                "/cloud/direct-transfers/provider-runs/analytics",
                                Json{{"runs",
                                      Json::array({{{"status", k_hostile_note},
                                                    {"cwd\x1b[1m", "~/work"},
                                                    {"operation", "~/work"},
                                                    {"provider", "see /home/user/run.log"}}})}},
                                [](const Json& r) {
                                    const Json& run = r["runs"][0];
                                    EXPECT_EQ(run["status"], "done [2J ]0;pwned next");
                                    EXPECT_EQ(run["operation"], "[local path]");
                                    EXPECT_EQ(run["provider"], "see [local path]");
                                    EXPECT_FALSE(run.contains("cwd [1m"));
                                    EXPECT_EQ(r["undeclared_members_dropped"], 1);
                                }},
                    HostileCase{"direct_transfer_create",
                                "request_direct_transfer",
                                hostile_cloud({{"workspace_id", "w"},
                                       {"provider", "s3"},
                                       {"bucket", "b"},
                                       {"key", "k"},
                                       {"operation", "download"}}),
                                "POST",
                                "/cloud/direct-transfers/create",
                                Json{{"transfer",
                                      {{"transfer_id", "t2"}, {"object_key", k_huge + "\x1b"}}}},
                                [](const Json& r) {
                                    EXPECT_EQ(r["transfer"]["object_key"].get<std::string>().size(),
                                              daemon::k_max_reply_text_bytes);
                                    EXPECT_EQ(r["secret_values_returned"], false);
                                }}),
    [](const auto& c) { return c.param.name; });

// A daemon that adds members its reply's record does not declare, at every depth and under
// any name: none reaches the agent, whatever its name, and the reply counts what it lost.
struct UndeclaredCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string path;
    Json reply; // only declared members
};

std::ostream& operator<<(std::ostream& out, const UndeclaredCase& c) {
    return out << c.name;
}

class UndeclaredMembers : public DaemonToolTest,
                          public testing::WithParamInterface<UndeclaredCase> {};

// Names a key-name list would miss, and plain ones no record declares.
const std::vector<std::string> k_undeclared{"pass",
                                            "pwd",
                                            "app_key",
                                            "master_key",
                                            "encryption_key",
                                            "signing_key",
                                            "ssh_key",
                                            "deploy_key",
                                            "mnemonic",
                                            "client_key",
                                            "password",
                                            "note",
                                            "raw"};

// Adds every undeclared name, and an object of more, to each object of the reply; the
// count of members added.
std::uint64_t add_undeclared(Json& value) {
    std::uint64_t added = 0;
    if (value.is_array()) {
        for (auto& item : value)
            added += add_undeclared(item);
        return added;
    }
    if (!value.is_object())
        return 0;
    for (auto& item : value.items())
        added += add_undeclared(item.value());
    for (const auto& name : k_undeclared)
        value[name] = "hunter2-" + name;
    value["extra"] = {{"password", "hunter2-deep"}, {"rows", Json::array({{{"pwd", "hunter2"}}})}};
    return added + k_undeclared.size() + 1;
}

bool names_any(const Json& value, const std::string& name) {
    if (value.is_object())
        for (const auto& item : value.items())
            if (item.key() == name || names_any(item.value(), name))
                return true;
    if (value.is_array())
        for (const auto& item : value)
            if (names_any(item, name))
                return true;
    return false;
}

TEST_P(UndeclaredMembers, reach_no_agent_and_are_counted) {
    const auto& c = GetParam();
    Json reply = c.reply;
    const std::uint64_t added = add_undeclared(reply);
    daemon_.script(c.tool == "analyze_direct_transfer_provider_runs"
                           || c.tool == "list_direct_transfer_requests"
                       ? "GET"
                       : "POST",
                   c.path,
                   {FakeResponse{.body = reply.dump()}});
    Json arguments = c.arguments;
    arguments["daemon_endpoint"] = daemon_.endpoint();
    const Json result = call(c.tool, arguments);
    ASSERT_EQ(result.value("isError", true), false) << result_text(result);
    EXPECT_EQ(result_text(result).find("hunter2"), std::string::npos) << result_text(result);
    const Json& report = result["structuredContent"];
    for (const auto& name : k_undeclared)
        EXPECT_FALSE(names_any(report, name)) << name;
    EXPECT_FALSE(names_any(report, "extra"));
    EXPECT_EQ(report["undeclared_members_dropped"], added);
    // What the record declares is there as sent.
    const Json declared = c.reply.flatten();
    for (const auto& item : declared.items())
        EXPECT_EQ(report[Json::json_pointer(item.key())], item.value()) << item.key();
}

INSTANTIATE_TEST_SUITE_P(
    DirectTransfers,
    UndeclaredMembers,
    testing::Values(
        UndeclaredCase{"list",
                       "list_direct_transfer_requests",
                       hostile_cloud(),
                       "/cloud/direct-transfers/inbox",
                       {{"org_id", "org-1"},
                        {"transfers",
                         Json::array({{{"transfer", {{"transfer_id", "t1"}, {"status", "pending"}}},
                                       {"approval_actions",
                                        Json::array({{{"code", "approve"},
                                                      {"mutates_remote_state", true}}})}}})}}},
        UndeclaredCase{"create",
                       "request_direct_transfer",
                       hostile_cloud({{"workspace_id", "w"},
                              {"provider", "s3"},
                              {"bucket", "b"},
                              {"key", "k"},
                              {"operation", "download"}}),
                       "/cloud/direct-transfers/create",
                       {{"transfer_id", "t1"}, {"transfer", {{"transfer_id", "t1"}}}}},
        UndeclaredCase{"approve",
                       "approve_direct_transfer",
                       hostile_cloud({{"confirmed", true}, {"transfer_id", "t1"}}),
                       "/cloud/direct-transfers/t1/approve",
                       {{"decision", "approved"},
                        {"transfer", {{"transfer_id", "t1"}, {"status", "approved"}}},
                        {"operation", {{"code", "approve"}}}}},
        UndeclaredCase{"provider_run",
                       "run_direct_transfer_provider_request",
                       hostile_cloud({{"confirmed", true}, {"transfer_id", "t1"}}),
                       "/cloud/direct-transfers/t1/provider-run",
                       {{"redeemed", true},
                        {"transfer", {{"transfer_id", "t1"}}},
                        {"provider_execution", {{"executed", true}, {"bytes_transferred", 9}}}}},
        UndeclaredCase{"provider_run_in_background",
                       "run_direct_transfer_provider_request",
                       hostile_cloud({{"confirmed", true}, {"transfer_id", "t1"}, {"background", true}}),
                       "/cloud/direct-transfers/t1/provider-run-background",
                       {{"id", 4}, {"status", "queued"}}},
        UndeclaredCase{"analytics",
                       "analyze_direct_transfer_provider_runs",
                       hostile_cloud(),
                       "/cloud/direct-transfers/provider-runs/analytics",
                       {{"report_count", 2}, {"runs", Json::array({{{"status", "completed"}}})}}}),
    [](const auto& c) { return c.param.name; });

// The routes rebuilt field by field read only what their records declare too: members
// added at every depth reach no agent, and the reply counts them.
struct RebuiltCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string method;
    std::string path;
    Json reply;        // declared members only; free-form members hold no object
    std::string first; // a GET path the tool reads first (the job's kind), or empty
};

std::ostream& operator<<(std::ostream& out, const RebuiltCase& c) {
    return out << c.name;
}

class RebuiltReplies : public DaemonToolTest, public testing::WithParamInterface<RebuiltCase> {};

TEST_P(RebuiltReplies, reach_no_agent_and_are_counted) {
    const auto& c = GetParam();
    Json reply = c.reply;
    const std::uint64_t added = add_undeclared(reply);
    if (!c.first.empty()) {
        Json row = c.reply.contains("job") ? c.reply["job"] : c.reply;
        daemon_.script("GET", c.first, {FakeResponse{.body = row.dump()}});
    }
    daemon_.script(c.method, c.path, {FakeResponse{.body = reply.dump()}});
    Json arguments = c.arguments;
    arguments["daemon_endpoint"] = daemon_.endpoint();
    const Json result = call(c.tool, arguments);
    ASSERT_EQ(result.value("isError", true), false) << result_text(result);
    EXPECT_EQ(result_text(result).find("hunter2"), std::string::npos) << result_text(result);
    const Json& report = result["structuredContent"];
    for (const auto& name : k_undeclared)
        EXPECT_FALSE(names_any(report, name)) << name;
    EXPECT_FALSE(names_any(report, "extra"));
    EXPECT_EQ(report["undeclared_members_dropped"], added);
}

Json job_row(const char* kind, int id) {
    return {{"id", id},
            {"kind", kind},
            {"status", "running"},
            {"subject", "remote-command:c1"},
            {"progress_percent", 5},
            {"created_at", 10},
            {"result", "hidden"},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

constexpr const char* k_hostile_remote_kind = "cloud.remote_command.execute";
constexpr const char* k_hostile_provider_kind = "fs.provider.tree.hydrate";

INSTANTIATE_TEST_SUITE_P(
    Routes,
    RebuiltReplies,
    testing::Values(
        RebuiltCase{"cloud_events",
                    "list_cloud_events",
                    hostile_cloud(),
                    "GET",
                    "/cloud/events/list",
                    {{"org_id", "org-1"},
                     {"events",
                      Json::array({{{"workspace_id", "w"},
                                    {"device_id", "d"},
                                    {"event_id", "e1"},
                                    {"kind", "sync.done"},
                                    {"accepted_at", 2},
                                    {"occurred_at", 1},
                                    {"metadata", 42}}})}},
                    ""},
        RebuiltCase{"remote_command_job_list",
                    "list_remote_command_execution_jobs",
                    Json::object(),
                    "GET",
                    "/jobs",
                    {{"jobs", Json::array({job_row(k_hostile_remote_kind, 4)})}, {"count", 1}},
                    ""},
        RebuiltCase{"remote_command_job",
                    "get_remote_command_execution_job",
                    {{"job_id", 4}},
                    "GET",
                    "/jobs/4",
                    job_row(k_hostile_remote_kind, 4),
                    ""},
        RebuiltCase{"remote_command_queue",
                    "queue_remote_command_execution",
                    hostile_cloud({{"command_id", "c1"}, {"confirmed", true}}),
                    "POST",
                    "/cloud/remote-commands/c1/execute-background",
                    job_row(k_hostile_remote_kind, 5),
                    ""},
        RebuiltCase{"provider_hydration_retry",
                    "retry_provider_hydration_job",
                    {{"job_id", 3}, {"confirmed", true}},
                    "POST",
                    "/jobs/3/retry",
                    {{"source_job_id", 3}, {"retried", true}, {"job", job_row(k_hostile_provider_kind, 6)}},
                    "/jobs/3"}),
    [](const auto& c) { return c.param.name; });

// A cloud event's metadata, which no record declares, reaches the agent with its plain
// members only; what it lost is counted with the rest.
TEST_F(DaemonToolTest, cloud_event_metadata_keeps_only_its_plain_members) {
    const Json event = {{"workspace_id", "w"},
                        {"device_id", "d"},
                        {"event_id", "e1"},
                        {"kind", "sync.done"},
                        {"accepted_at", 2},
                        {"occurred_at", 1},
                        {"metadata",
                         {{"step", "apply"},
                          {"count", 3},
                          {"detail", {{"pass", "hunter2"}}},
                          {"rows", Json::array({{{"pwd", "hunter2"}}, "x"})}}}};
    daemon_.script(
        "GET",
        "/cloud/events/list",
        {FakeResponse{.body = Json{{"org_id", "org-1"}, {"events", Json::array({event})}}.dump()}});
    Json arguments = hostile_cloud();
    arguments["daemon_endpoint"] = daemon_.endpoint();
    const Json report = report_of("list_cloud_events", arguments);
    EXPECT_EQ(report["events"][0]["metadata"], (Json{{"step", "apply"}, {"count", 3}}));
    EXPECT_EQ(report["undeclared_members_dropped"], 2);
}

// A secret anywhere in a relayed reply still refuses the whole reply.
TEST_F(DaemonToolTest, secret_in_a_direct_transfer_reply_is_refused) {
    daemon_.script("GET",
                   "/cloud/direct-transfers/inbox",
                   {FakeResponse{.body = Json{{"transfers",
                                               Json::array({{{"transfer", {{"transfer_id", "t1"}}},
                                                             {"note", "token gho_abcdefghijkl"}}})}}
                                             .dump()}});
    Json arguments = hostile_cloud();
    arguments["daemon_endpoint"] = daemon_.endpoint();
    EXPECT_EQ(error_of("list_direct_transfer_requests", arguments),
              "daemon direct-transfer response included a secret-looking value; refusing to "
              "return it through MCP");
}

} // namespace
} // namespace larkspan::mcp::test
