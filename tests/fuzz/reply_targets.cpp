// Replies of peers the programs read: the local daemon's job rows as the MCP server
// rebuilds them, the error body of an S3-compatible server, and any reply or text the last
// screen walks on its way out.
#include "daemon_jobs.hpp"
#include "fuzz_targets.hpp"

#include <zorvel/provider/s3_client.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/secret_text.hpp>

#include <string_view>

#include <larkspan/mcp/daemon_screening.hpp>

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

namespace {

// After the screen no member of the key-name class holds a string other than `[redacted]`.
template <class J>
void check_secret_members(const J& value) {
    if (value.is_array()) {
        for (const auto& item : value)
            check_secret_members(item);
        return;
    }
    if (!value.is_object())
        return;
    for (const auto& item : value.items()) {
        const auto& member = item.value();
        if (zorvel::secrets::is_secret_key_name(item.key()) && item.key() != "unlinked_secrets"
            && member.is_string() && !member.template get_ref<const std::string&>().empty()
            && member.template get_ref<const std::string&>() != zorvel::secrets::k_redacted)
            property_broken("a secret member kept its value");
        check_secret_members(member);
    }
}

} // namespace

int reply_screen(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto paths = zorvel::secrets::workspace_reply_paths("/ws");
    (void)zorvel::secrets::looks_like_secret(text);
    (void)zorvel::secrets::looks_like_secret_any_case(text);
    (void)zorvel::secrets::shown_text(text, paths);
    if (zorvel::secrets::screened_text(text, paths) != zorvel::secrets::k_redacted
        && zorvel::secrets::looks_like_secret(text))
        property_broken("a secret-looking text was shown");
    if (auto reply = zorvel::json::parse(text)) {
        (void)zorvel::secrets::screen_reply_value(*reply, paths);
        check_secret_members(*reply);
    }
    if (auto ordered = zorvel::json::parse_ordered(text)) {
        (void)zorvel::secrets::screen_reply_value(*ordered, nullptr);
        check_secret_members(*ordered);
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
