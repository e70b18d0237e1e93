// Replies of peers the programs read: the local daemon's job rows as the MCP server
// rebuilds them, and the error body of an S3-compatible server.
#include "daemon_jobs.hpp"
#include "fuzz_targets.hpp"

#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/provider/s3_client.hpp>
#include <zorvel/support/json.hpp>

#include <string_view>

#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::fuzz {

using zorvel::json::Json;

int daemon_reply(const std::uint8_t* data, std::size_t size) {
    using namespace mcp::daemon;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)reply_text_looks_secret(text);
    (void)reply_text_is_sensitive(text);
    // The one reply screen reads every text and name of whatever the daemon sent, as the
    // server screens it (paths outside the root) and as the desktop does (paths kept).
    const zorvel::daemon::ReplyScreen agent{.root = "/ws", .controls = ReplyControls::drop};
    (void)zorvel::daemon::screen_reply_text(text, agent);
    auto reply = zorvel::json::parse(text);
    if (!reply)
        return 0;
    for (const auto& screen : {agent, zorvel::daemon::ReplyScreen{}}) {
        Json screened = *reply;
        const auto findings = zorvel::daemon::screen_daemon_reply(screened, screen);
        // A screened reply never grows past the bound of what could be read.
        if (findings
            && zorvel::json::dump_compact(screened).size()
                   > 2 * zorvel::daemon::k_max_daemon_reply_bytes)
            property_broken("a screened daemon reply grew past its bound");
    }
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
    const std::string_view body =
        size >= 2 ? std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)
                  : std::string_view{};
    (void)zorvel::provider::describe_s3_error_reply(status, body);
    return 0;
}

} // namespace larkspan::fuzz
