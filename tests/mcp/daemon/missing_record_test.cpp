// A tool naming a daemon record by an id the daemon does not hold is told to check the id;
// only a route the daemon lacks asks for a newer zorveld.
#include "daemon/daemon_fixture.hpp"

namespace larkspan::mcp::test {
namespace {

using zorvel::json::Json;

struct MissingRecordCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string lead; // the status words, as the client says them
    std::string hint; // what the server adds, at the end
};

std::ostream& operator<<(std::ostream& out, const MissingRecordCase& c) {
    return out << c.name;
}

class MissingRecord : public DaemonToolTest, public testing::WithParamInterface<MissingRecordCase> {};

const std::string k_update_hint = "update zorveld";

// The fake daemon answers 404 for every request it has no answer for.
TEST_P(MissingRecord, says_what_is_missing_by_the_route) {
    const MissingRecordCase& c = GetParam();
    announce();
    const std::string text = error_of(c.tool, c.arguments);
    EXPECT_TRUE(text.starts_with(c.lead)) << text;
    EXPECT_TRUE(text.ends_with(c.hint)) << text;
    const bool route_missing = c.hint.ends_with(k_update_hint);
    EXPECT_EQ(text.find(k_update_hint) != std::string::npos, route_missing) << text;
    EXPECT_FALSE(daemon_.requests().empty());
}

const Json k_missing_record_cloud = {{"endpoint", "https://cloud.example"}, {"org_id", "org-1"}};

Json missing_record_cloud(Json extra) {
    Json arguments = k_missing_record_cloud;
    arguments.update(extra);
    return arguments;
}

INSTANTIATE_TEST_SUITE_P(
    Tools,
    MissingRecord,
    testing::Values(
        MissingRecordCase{"unknown_job",
                    "get_provider_hydration_job",
                    {{"job_id", 999}},
                    "daemon provider hydration job status request failed with status 404 Not Found",
                    ": zorveld holds no such job; check the job id"},
        MissingRecordCase{"retry_of_an_unknown_job",
                    "retry_provider_hydration_job",
                    {{"job_id", 999}, {"confirmed", true}},
                    "daemon provider hydration job status request failed with status 404 Not Found",
                    ": zorveld holds no such job; check the job id"},
        MissingRecordCase{"unknown_remote_command_job",
                    "get_remote_command_execution_job",
                    {{"job_id", 5}},
                    "daemon remote-command job status request failed with status 404 Not Found",
                    ": zorveld holds no such job; check the job id"},
        MissingRecordCase{"decision_on_an_unknown_transfer",
                    "approve_direct_transfer",
                    missing_record_cloud({{"confirmed", true}, {"transfer_id", "t-9"}}),
                    "daemon direct-transfer decision request failed with status 404 Not Found",
                    ": zorveld holds no such transfer; check the transfer id"},
        MissingRecordCase{"job_list_the_daemon_lacks",
                    "list_provider_hydration_jobs",
                    Json::object(),
                    "daemon provider hydration job list request failed with status 404 Not Found",
                    ": this daemon does not know the route; update zorveld"},
        // An id in the query of a list only pages it: the list is what is missing.
        MissingRecordCase{"transfer_inbox_the_daemon_lacks",
                    "list_direct_transfer_requests",
                    missing_record_cloud({{"after_transfer_id", "t-9"}}),
                    "daemon direct-transfer list request failed with status 404 Not Found",
                    ": this daemon does not know the route; update zorveld"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp::test
