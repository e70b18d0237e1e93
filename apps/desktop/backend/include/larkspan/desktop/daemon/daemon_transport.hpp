// The desktop's client of the local daemon: endpoint discovery with the root check, the
// bearer token, request URLs, and one blocking JSON or text request per call.
#pragma once

#include <zorvel/daemon/reply.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::desktop::daemon_transport {

// The daemon endpoint file's record (`.zorvel/state/daemon-endpoint.json`).
struct DaemonEndpointMetadata {
    std::uint32_t schema_version = 0;
    std::string endpoint{};
    std::string bind_addr{};
    std::string root{};
    bool auth_required = false;
    std::optional<std::string> token_path{};
    std::uint32_t pid = 0;
    std::int64_t started_at = 0;

    bool operator==(const DaemonEndpointMetadata&) const = default;
};

inline constexpr std::chrono::milliseconds k_request_limit{5000};
inline constexpr std::uint64_t k_max_token_file_bytes = 4096;
// A reply body is read up to this size and the transfer stopped past it; the text made of
// it is held to the same bound (the core's one bound, which the MCP server's screen keeps).
inline constexpr std::uint64_t k_max_daemon_reply_bytes = zorvel::daemon::k_max_daemon_reply_bytes;

// Reads and validates the endpoint file; absent when there is none. `Io` for other read
// failures, `Json` for a malformed record, `InvalidCommand` for a failed validation.
[[nodiscard]] zorvel::Result<std::optional<DaemonEndpointMetadata>>
read_daemon_endpoint_metadata(const std::filesystem::path& root);

// True when the endpoint record this thread read last names a daemon process that is gone,
// so a refused connection means the file was left behind.
[[nodiscard]] bool endpoint_daemon_gone();

// "No endpoint file" as a failure the page shows as the daemon's calm absent state.
[[nodiscard]] zorvel::ZorvelError daemon_endpoint_missing(std::string text);

// The record for an operation: present, serving this root and on a loopback http address.
[[nodiscard]] zorvel::Result<DaemonEndpointMetadata>
daemon_metadata_for_operation(const std::filesystem::path& root, std::string_view operation);

// True when both roots name the same directory (canonicalised where possible).
[[nodiscard]] bool daemon_health_root_matches(const std::filesystem::path& root,
                                              std::string_view daemon_root);

// True for `http` URLs whose host is 127.0.0.0/8, ::1 or `localhost`.
[[nodiscard]] bool is_loopback_http_url(std::string_view url);

// No token when the daemon needs none; else the trimmed content of the token file, read by
// the core's one token-file reader (no link, a regular file of this user that only its owner
// may read, at most 4 KiB, no control characters).
[[nodiscard]] zorvel::Result<std::optional<std::string>>
daemon_auth_token(const DaemonEndpointMetadata& metadata, std::string_view operation);

// The endpoint without its trailing "/"s, joined with `path`, parsed as an absolute URL.
[[nodiscard]] zorvel::Result<std::string> desktop_daemon_url(const DaemonEndpointMetadata& metadata,
                                                             std::string_view path,
                                                             std::string_view request_label);

// The event-stream URL with after_id, limit (50; 1..200), interval_ms (250; 250..5000), once.
[[nodiscard]] zorvel::Result<std::string>
desktop_daemon_event_stream_url(const DaemonEndpointMetadata& metadata,
                                std::int64_t after_id,
                                std::optional<std::uint64_t> limit,
                                std::optional<std::uint64_t> interval_ms,
                                bool once);

// Appends form-encoded pairs, in order, after any query the URL already has.
[[nodiscard]] std::string
append_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);

enum class HttpMethod { Get, Post, Put, Delete, Patch };

// The standard reason phrase of an HTTP status ("" for one it does not know).
[[nodiscard]] std::string_view http_reason_phrase(long status);

// GET or POST without a body; the reply decoded as JSON.
[[nodiscard]] zorvel::Result<zorvel::json::Json>
desktop_daemon_json(HttpMethod method,
                    const std::string& url,
                    const std::optional<std::string>& token,
                    std::string_view request_label,
                    std::chrono::milliseconds limit = k_request_limit);

// POST with a JSON body; the reply decoded as JSON.
[[nodiscard]] zorvel::Result<zorvel::json::Json>
desktop_daemon_json_body(HttpMethod method,
                         const std::string& url,
                         const std::optional<std::string>& token,
                         const zorvel::json::Json& body,
                         std::string_view request_label,
                         std::chrono::milliseconds limit = k_request_limit);

// A reply whatever its status; `reason` is the status's standard phrase ("" when unknown).
struct DaemonReply {
    long status = 0;
    std::string reason{};
    std::string body{};
};

// GET or POST without a body; only a failure to send (or a body over 16 MiB) fails, the
// status is the caller's.
[[nodiscard]] zorvel::Result<DaemonReply>
desktop_daemon_reply(HttpMethod method,
                     const std::string& url,
                     const std::optional<std::string>& token,
                     std::string_view request_label,
                     std::chrono::milliseconds limit = k_request_limit);

// GET or POST without a body; the reply as text (invalid UTF-8 replaced). A text that the
// replacements make longer than `k_max_daemon_reply_bytes` fails as a reply over it does.
[[nodiscard]] zorvel::Result<std::string>
desktop_daemon_text(HttpMethod method,
                    const std::string& url,
                    const std::optional<std::string>& token,
                    std::string_view request_label,
                    std::chrono::milliseconds limit = k_request_limit);

} // namespace larkspan::desktop::daemon_transport
