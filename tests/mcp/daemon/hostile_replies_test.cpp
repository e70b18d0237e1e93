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

Json cloud(Json extra = Json::object()) {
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
    testing::Values(
        HostileCase{"direct_transfer_list",
                    "list_direct_transfer_requests",
                    cloud(),
                    "GET",
                    "/cloud/direct-transfers/inbox",
                    Json::array({{{"id", "t1"},
                                  {"note", k_hostile_note},
                                  {"source_path", "/home/user/.ssh/id_rsa"},
                                  {"detail", k_huge}}}),
                    [](const Json& r) {
                        const Json& item = r["items"][0];
                        EXPECT_EQ(item["note"], "done [2J ]0;pwned next");
                        EXPECT_EQ(item["source_path"], "[local path]");
                        EXPECT_EQ(item["detail"].get<std::string>().size(),
                                  daemon::k_max_reply_text_bytes);
                    }},
        HostileCase{"direct_transfer_analytics",
                    "analyze_direct_transfer_provider_runs",
                    cloud(),
                    "GET",
                    "/cloud/direct-transfers/provider-runs/analytics",
                    Json{{"runs", Json::array({{{"status", k_hostile_note},
                                                {"cwd\x1b[1m", "~/work"},
                                                {"log", "see /home/user/run.log"}}})}},
                    [](const Json& r) {
                        const Json& run = r["runs"][0];
                        EXPECT_EQ(run["status"], "done [2J ]0;pwned next");
                        EXPECT_EQ(run["cwd [1m"], "[local path]");
                        EXPECT_EQ(run["log"], "see [local path]");
                    }},
        HostileCase{"direct_transfer_create",
                    "request_direct_transfer",
                    cloud({{"workspace_id", "w"},
                           {"provider", "s3"},
                           {"bucket", "b"},
                           {"key", "k"},
                           {"operation", "download"}}),
                    "POST",
                    "/cloud/direct-transfers/create",
                    Json{{"transfer", {{"id", "t2"}, {"error", k_huge + "\x1b"}}}},
                    [](const Json& r) {
                        EXPECT_EQ(r["transfer"]["error"].get<std::string>().size(),
                                  daemon::k_max_reply_text_bytes);
                        EXPECT_EQ(r["secret_values_returned"], false);
                    }}),
    [](const auto& c) { return c.param.name; });

// Secret-named members reach no agent, whatever their spelling and depth: the core's
// key-name class, not a list of names, decides.
TEST_F(DaemonToolTest, secret_named_members_of_a_relayed_reply_are_redacted) {
    const std::vector<std::string> names{"password",
                                         "api_key",
                                         "client_secret",
                                         "refresh_token",
                                         "sessionToken",
                                         "private_key",
                                         "Passwd",
                                         "X-Api-Key",
                                         "dbPassword",
                                         "cookie"};
    Json row = {{"id", "t1"}};
    for (const auto& name : names) {
        row[name] = "hunter2-" + name;
        row["nested"][name] = "hunter2-" + name;
        row["list"].push_back({{"deeper", {{name, "hunter2-" + name}}}});
    }
    daemon_.script("GET",
                   "/cloud/direct-transfers/inbox",
                   {FakeResponse{.body = Json::array({row}).dump()}});
    Json arguments = cloud();
    arguments["daemon_endpoint"] = daemon_.endpoint();
    const Json result = call("list_direct_transfer_requests", arguments);
    ASSERT_EQ(result.value("isError", true), false) << result_text(result);
    EXPECT_EQ(result_text(result).find("hunter2"), std::string::npos) << result_text(result);
    const Json& item = result["structuredContent"]["items"][0];
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(item[names[i]], "[redacted]") << names[i];
        EXPECT_EQ(item["nested"][names[i]], "[redacted]") << names[i];
        EXPECT_EQ(item["list"][i]["deeper"][names[i]], "[redacted]") << names[i];
    }
    EXPECT_EQ(item["id"], "t1");
}

// A secret anywhere in a relayed reply still refuses the whole reply.
TEST_F(DaemonToolTest, secret_in_a_direct_transfer_reply_is_refused) {
    daemon_.script("GET",
                   "/cloud/direct-transfers/inbox",
                   {FakeResponse{.body = Json::array({{{"id", "t1"},
                                                       {"note", "token gho_abcdefghijkl"}}})
                                             .dump()}});
    Json arguments = cloud();
    arguments["daemon_endpoint"] = daemon_.endpoint();
    EXPECT_EQ(error_of("list_direct_transfer_requests", arguments),
              "daemon direct-transfer response included a secret-looking value; refusing to "
              "return it through MCP");
}

} // namespace
} // namespace larkspan::mcp::test
