// Replies of peers the programs read: the local daemon's job rows as the MCP server
// rebuilds them, and the error body of an S3-compatible server.
#include "fuzz_targets.hpp"

#include "daemon_jobs.hpp"

#include <larkspan/mcp/daemon_screening.hpp>

#include <zorvel/provider/s3_client.hpp>
#include <zorvel/support/json.hpp>

#include <string_view>

namespace larkspan::fuzz {

using zorvel::json::Json;

int daemon_reply(const std::uint8_t* data, std::size_t size) {
    using namespace mcp::daemon;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)mcp_text_contains_secret_value(text);
    (void)mcp_cloud_event_sensitive_text(text);
    // The reply screen reads every text and name of whatever the daemon sent.
    (void)clean_reply_text(text, "/ws");
    auto reply = zorvel::json::parse(text);
    if (!reply)
        return 0;
    Json screened = *reply;
    (void)clean_daemon_reply(screened, "/ws");
    for (const JobFamily family : {JobFamily::provider_hydration, JobFamily::remote_command}) {
        for (const bool auth_used : {false, true}) {
            (void)job_result(family, *reply, auth_used);
            (void)job_list_result(family, *reply, 50, auth_used);
        }
    }
    return 0;
}

// The first two bytes give the HTTP status, the rest is the body.
int s3_error_reply(const std::uint8_t* data, std::size_t size) {
    const long status = size >= 2 ? (data[0] << 8 | data[1]) % 1000 : 500;
    const std::string_view body = size >= 2
                                      ? std::string_view(reinterpret_cast<const char*>(data) + 2,
                                                         size - 2)
                                      : std::string_view{};
    (void)zorvel::provider::describe_s3_error_reply(status, body);
    return 0;
}

} // namespace larkspan::fuzz
