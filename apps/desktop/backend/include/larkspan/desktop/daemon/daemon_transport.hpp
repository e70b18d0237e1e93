// The desktop's side of the core's one daemon client: the workspace's daemon for an
// operation, one request with the desktop's time limits and the core's reply screen, and
// every failure said in the desktop's words with its reason kept for the page.
#pragma once

#include <larkspan/desktop/support/transport_text.hpp>

#include <zorvel/daemon/client.hpp>
#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/daemon/reply.hpp>
#include <zorvel/daemon/routes.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::desktop::daemon_transport {

using HttpMethod = zorvel::daemon::Method;
using zorvel::daemon::DaemonEndpointMetadata;
using zorvel::daemon::DaemonReply;
using zorvel::daemon::http_reason_phrase;
using zorvel::daemon::k_max_daemon_reply_bytes;
using zorvel::daemon::read_daemon_endpoint_metadata;

inline constexpr std::chrono::milliseconds k_request_limit{5000};

// One request before it is sent: the endpoint record, the daemon to ask (with its token when
// it needs one) and the path and query after its endpoint.
struct DaemonCall {
    DaemonEndpointMetadata metadata{};
    zorvel::daemon::DaemonTarget daemon{};
    std::string path{};

    [[nodiscard]] bool auth_used() const { return daemon.token.has_value(); }
};

// The workspace's daemon for `operation` ("list provider hydration jobs"): the endpoint file
// present, whole and serving this root, the token read when it needs one. Fails with the
// core's reason and the desktop's words ("zorveld endpoint metadata was not found; start the
// local daemon before {operation}").
[[nodiscard]] zorvel::Result<DaemonCall> prepare_daemon_request(const std::filesystem::path& root,
                                                                std::string path,
                                                                std::string_view operation);

// The disclosure flags a daemon reply may hold true on its way to the page: the page is this
// machine's user's own, so a project's path may be named, and a command that runs local
// commands says so. Any other flag of the core's set held true refuses the reply.
inline constexpr std::array<std::string_view, 2> k_shown_true_flags{"project_path_returned",
                                                                    "runs_local_commands"};

// The core's screen of a daemon reply (secret-named members redacted, control characters kept
// for the readers' own checks), refused when it holds true, at any depth, a disclosure flag
// outside `k_shown_true_flags`: "daemon {label} response included unsafe fields; refusing to
// display it in desktop". The one screen of every daemon reply the desktop reads.
[[nodiscard]] zorvel::Result<void> screen_desktop_reply(zorvel::json::Json& reply,
                                                        std::string_view request_label);
[[nodiscard]] zorvel::Result<void> screen_desktop_reply(zorvel::json::OrderedJson& reply,
                                                        std::string_view request_label);

// One request, the reply as the core's screen leaves it (secret-named members redacted,
// control characters kept for the readers' own checks); failures named after
// `request_label` ("daemon {label} request failed: ...").
[[nodiscard]] zorvel::Result<zorvel::json::Json>
desktop_daemon_json(const DaemonCall& call,
                    HttpMethod method,
                    std::string_view request_label,
                    std::chrono::milliseconds limit = k_request_limit,
                    const zorvel::json::Json* body = nullptr);

// The same, the reply as text (invalid UTF-8 replaced; a text that the replacements make
// longer than `k_max_daemon_reply_bytes` fails as a reply over it does).
[[nodiscard]] zorvel::Result<std::string>
desktop_daemon_text(const DaemonCall& call,
                    HttpMethod method,
                    std::string_view request_label,
                    std::chrono::milliseconds limit = k_request_limit);

// A reply whatever its status; only a failure to get a whole reply fails.
[[nodiscard]] zorvel::Result<DaemonReply>
desktop_daemon_reply(const DaemonCall& call,
                     HttpMethod method,
                     std::string_view request_label,
                     std::chrono::milliseconds limit = k_request_limit);

// A failure of the core client said after "daemon {request_label} ", its reason kept.
[[nodiscard]] zorvel::ZorvelError desktop_request_failure(const zorvel::ZorvelError& error,
                                                          std::string_view request_label);

// "daemon {label} reply could not be read: zorveld did not send the JSON this app expects",
// of the reason `daemon_reply_invalid`: the one wording of every reply that does not read.
[[nodiscard]] zorvel::ZorvelError desktop_reply_invalid(std::string_view request_label);

using desktop::k_sync_daemon_stopped;
using desktop::k_sync_run_stale;

// The last run's status as the page shows it: "running" is `k_sync_daemon_stopped` once the
// daemon that was running it at `started_at` has stopped, `k_sync_run_stale` once it started
// longer ago than a run's claim may last (`sync::k_max_lease_seconds`) or has no start; any
// other status as it stands.
[[nodiscard]] std::optional<std::string> shown_sync_status(const std::filesystem::path& root,
                                                           std::optional<std::string> status,
                                                           std::optional<std::int64_t> started_at);

// True when both roots name the same directory (canonicalised where possible).
[[nodiscard]] bool daemon_health_root_matches(const std::filesystem::path& root,
                                              std::string_view daemon_root);

// True for `http` URLs whose host is 127.0.0.0/8, ::1 or `localhost` (the core's rule).
[[nodiscard]] bool is_loopback_http_url(std::string_view url);

// The event-stream path with after_id, limit (50; 1..200), interval_ms (250; 250..5000), once.
[[nodiscard]] std::string desktop_daemon_event_stream_path(std::int64_t after_id,
                                                           std::optional<std::uint64_t> limit,
                                                           std::optional<std::uint64_t> interval_ms,
                                                           bool once);

// Appends form-encoded pairs, in order, after any query the path already has.
[[nodiscard]] std::string
append_query(std::string path, const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace larkspan::desktop::daemon_transport
