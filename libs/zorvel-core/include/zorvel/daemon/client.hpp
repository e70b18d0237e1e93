// The one client of the local daemon both programs use: which daemon serves a workspace and
// with which token, the request URL, and one bounded loopback request (http only, no
// redirect, no proxy, a size bound and a deadline). Every failure carries its reason
// (`FailureReason::daemon_*`), decided where the request failed; its text reads after
// "daemon {what} " ("request failed: nothing is listening at 127.0.0.1:4100"), so each
// program can say it in its own words.
#pragma once

#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/daemon/reply.hpp>
#include <zorvel/daemon/routes.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::daemon {

inline constexpr std::chrono::milliseconds k_default_request_limit{5000};

// Where the daemon listens when no endpoint record names it.
inline constexpr std::string_view k_default_daemon_endpoint = "http://127.0.0.1:38767";

// Where a request goes: the daemon's base URL (a path prefix allowed) and the bearer token
// when it needs one.
struct DaemonTarget {
    std::string endpoint{};
    std::optional<std::string> token{};
    // The process the endpoint file names (0 when the endpoint came from elsewhere), so a
    // refused connection can tell a file left behind.
    std::uint32_t pid = 0;
};

// True when `daemon_root` names `root` exactly (`daemon_root_fault`).
[[nodiscard]] bool daemon_serves_root(const std::filesystem::path& root,
                                      std::string_view daemon_root);

// The endpoint file's daemon for `root`: the file present and used (`daemon_no_endpoint`), readable
// (`daemon_endpoint_unreadable`), whole (`daemon_endpoint_half_written`), a record that holds
// (`daemon_endpoint_invalid`) and serving `root` (`daemon_other_workspace`).
[[nodiscard]] Result<DaemonEndpointMetadata>
workspace_daemon_endpoint(const std::filesystem::path& root);

// The token of a daemon that needs one, none otherwise; `daemon_token_missing` when it cannot
// be read, with the token file's own fault in the text, and when the record names a token
// file outside the places a daemon keeps one (`daemon_token_path_allowed`).
[[nodiscard]] Result<std::optional<std::string>>
endpoint_token(const std::filesystem::path& root, const DaemonEndpointMetadata& metadata);

// Whether this workspace's daemon token may go to `endpoint`: only to the daemon of the
// endpoint record (`record`, already read for the workspace) or to the default address,
// never to another port or host a caller names.
[[nodiscard]] bool daemon_token_may_go_to(const std::optional<DaemonEndpointMetadata>& record,
                                          std::string_view endpoint);

// Whether the daemon that served `root` at `since` (Unix seconds) has stopped since: the
// endpoint record gone, written by a daemon started later, or naming a process that no
// longer runs. A record that cannot be read says nothing either way (false).
[[nodiscard]] bool daemon_stopped_since(const std::filesystem::path& root, std::int64_t since);

// Both of the above as the target of a request.
[[nodiscard]] Result<DaemonTarget> workspace_daemon_target(const std::filesystem::path& root);

struct DaemonRequest {
    Method method = Method::get;
    // The path (and query) after the endpoint, such as "/jobs?limit=5".
    std::string target{};
    // Sent as `application/json` with a POST; a POST without it sends no body.
    std::optional<std::string> json_body{};
    // For the whole exchange; for a stream, for the connection only.
    std::chrono::milliseconds limit = k_default_request_limit;
    // False for the calls that go without the bearer token (the health probe).
    bool send_token = true;
};

// The request for `route` with `target` (its path filled in, a query appended).
[[nodiscard]] DaemonRequest request_for(const Route& route,
                                        std::string target,
                                        std::chrono::milliseconds limit = k_default_request_limit);

// A query string under construction: pairs form-encoded (blanks as '+', bytes outside
// [A-Za-z0-9*-._] as %XX) and joined with '&'.
class DaemonQuery {
public:
    DaemonQuery& add(std::string_view key, std::string_view value);

    // `path` joined with the query by '?' (or '&' when `path` already has one).
    [[nodiscard]] std::string after(std::string path) const;

    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The endpoint without trailing '/'s joined with `target`, parsed and normalised as an
// absolute URL, and again an http URL on a loopback host; fails `daemon_endpoint_invalid`.
[[nodiscard]] Result<std::string> daemon_request_url(std::string_view endpoint,
                                                     std::string_view target);

struct DaemonReply {
    long status = 0;
    std::string body;
};

// One exchange, whatever the status; the body is read up to `k_max_daemon_reply_bytes`.
// Fails only when no whole reply came: refused (`daemon_stale_endpoint` when the file's
// daemon is gone), broken off, timed out, not HTTP, or too large.
[[nodiscard]] Result<DaemonReply> exchange(const DaemonTarget& target,
                                           const DaemonRequest& request);

// The body of a 2xx reply; any other status fails as `refused_reply_failure` says, its body
// read only for the daemon's own words.
[[nodiscard]] Result<std::string> fetch_text(const DaemonTarget& target,
                                             const DaemonRequest& request);

// `fetch_text` parsed as any JSON value; `daemon_reply_invalid` when it is not JSON.
[[nodiscard]] Result<json::Json> fetch_json(const DaemonTarget& target,
                                            const DaemonRequest& request);

// A reply read as it arrives (the event stream): the status is checked before any byte of
// the body is handed on (a refusal's body is read for its words only); `on_data` gets each piece
// and `keep_going` is asked now and then; either returning false ends the stream, which then counts
// as ended by the caller.
struct StreamHandlers {
    std::function<bool(std::string_view)> on_data;
    std::function<bool()> keep_going;
};

// True when a handler ended the stream, false when the daemon did; failures as `fetch_text`.
[[nodiscard]] Result<bool>
stream(const DaemonTarget& target, const DaemonRequest& request, const StreamHandlers& handlers);

// The standard reason phrase of an HTTP status, "" for one it does not know.
[[nodiscard]] std::string_view http_reason_phrase(long status);

// The one failure of a reply outside 2xx: its reason by `status_reason`, its text the status
// and the peer's screened words from `body` when it gives any ("request failed with status
// 409 Conflict: a sync is already running"). `record` is what the request's route names
// (`named_record`), empty for none.
[[nodiscard]] ZorvelError
refused_reply_failure(long status, std::string_view body, std::string_view record = {});

// The reason a status outside 2xx gives, by class: 401 `daemon_token_refused`, 404
// `daemon_record_missing` on a route that names a `record`, `daemon_route_missing` on any
// other, 503 `daemon_starting`, other 4xx (a 403 too: a refusal by policy, its words saying
// which) `daemon_request_rejected`, the rest `daemon_failed`.
[[nodiscard]] FailureReason status_reason(long status, std::string_view record = {});

// Whether a reason says that no daemon answers for the workspace at all: no endpoint file,
// nothing listening, or a file its daemon left behind. A slow answer is not an absence: the
// daemon is there and did not answer in time.
[[nodiscard]] bool daemon_absent(FailureReason reason);

} // namespace zorvel::daemon
