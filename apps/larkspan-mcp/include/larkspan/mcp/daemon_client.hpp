// How the daemon-backed tools reach the local daemon `zorveld` through the core's one
// client: which daemon (argument, endpoint file or default) and which token (variable or
// token file), one request with the server's time limit, every failure said in the server's
// own words by its reason, and the query builders the tools share.
#pragma once

#include <zorvel/daemon/client.hpp>
#include <zorvel/daemon/routes.hpp>
#include <zorvel/support/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp::daemon {

inline constexpr std::string_view k_default_daemon_url = zorvel::daemon::k_default_daemon_endpoint;
inline constexpr std::chrono::seconds k_daemon_timeout{10};

using zorvel::daemon::DaemonQuery;

// One call before it is sent: where it goes, with which token, and the route's filled path.
struct DaemonCall {
    zorvel::daemon::DaemonTarget target;
    zorvel::daemon::Method method = zorvel::daemon::Method::get;
    std::string path;
    // No argument and no endpoint file named the daemon: the default address is tried.
    bool default_endpoint = false;
    // `daemon_endpoint` named a daemon other than the record's or the default: no token.
    bool token_withheld = false;
};

struct DaemonCallResult {
    zorvel::json::Json value;
    bool auth_used = false;
    bool auth_withheld = false;
};

// The daemon for `route` at `path`: `daemon_endpoint` (http on a loopback host), else the
// endpoint file's (which must serve this workspace), else the default; and the bearer token:
// the variable `daemon_token_env` names (only a daemon token variable), else
// ZORVEL_DAEMON_TOKEN, else the endpoint file's token file. The token goes only to the
// endpoint record's daemon or the default address (`daemon_token_may_go_to`): a call to
// any other endpoint an argument names goes without one. Nothing is sent.
[[nodiscard]] Checked<DaemonCall> mcp_daemon_call(const std::filesystem::path& root,
                                                  const zorvel::json::Json& arguments,
                                                  const zorvel::daemon::Route& route,
                                                  std::string path,
                                                  std::string_view label);

// The call with `query`; the reply parsed as any JSON value and screened by the core (paths
// outside the root, secret-named members), control characters kept for the tools' own
// checks. At most 16 MiB and 10 seconds; no redirect, no proxy.
[[nodiscard]] Checked<DaemonCallResult> call_daemon_json(const std::filesystem::path& root,
                                                         const DaemonCall& call,
                                                         const DaemonQuery& query,
                                                         std::string_view label);

// Says in a tool's report that its call went without the token (`daemon_auth_withheld`);
// adds nothing when it did not.
void note_daemon_auth(zorvel::json::Json& report, const DaemonCallResult& reply);

// A failure of the core client in the server's words, what to do included:
// "daemon {label} request failed: nothing is listening at ...; start zorveld ...". `record`
// is the kind of record the request named (`named_record`), for a 404 about its id.
[[nodiscard]] std::string mcp_daemon_failure_text(const zorvel::ZorvelError& error,
                                                  std::string_view label,
                                                  bool default_endpoint,
                                                  std::string_view record = {});

// Adds `key` = the trimmed text of a non-blank string argument, screened under the key.
[[nodiscard]] Checked<void> mcp_append_optional_pair(DaemonQuery& query,
                                                     const zorvel::json::Json& arguments,
                                                     std::string_view key);
// The same under another query key; the screening message names `key`.
[[nodiscard]] Checked<void> mcp_append_optional_pair_as(DaemonQuery& query,
                                                        const zorvel::json::Json& arguments,
                                                        std::string_view key,
                                                        std::string_view query_key);
// Adds a JSON integer argument in decimal; anything else adds nothing.
void mcp_append_optional_number_pair(DaemonQuery& query,
                                     const zorvel::json::Json& arguments,
                                     std::string_view key);
// Adds `key` = "true" only when the argument is the boolean true.
void mcp_append_true_flag_pair(DaemonQuery& query,
                               const zorvel::json::Json& arguments,
                               std::string_view key);

// The trimmed text of a non-blank string argument.
[[nodiscard]] std::optional<std::string>
optional_string_argument(const zorvel::json::Json& arguments, std::string_view key);

// `endpoint`, else `cloud_endpoint`: trailing slashes dropped, an https URL (http only on
// a loopback host) without credentials. "missing `endpoint` argument" otherwise.
[[nodiscard]] Checked<std::string> mcp_cloud_endpoint_argument(const zorvel::json::Json& arguments);

// A non-negative integer argument clamped to [low, high] (0 becomes low), else `fallback`.
[[nodiscard]] std::uint64_t clamped_limit(const zorvel::json::Json& arguments,
                                          std::string_view key,
                                          std::uint64_t low,
                                          std::uint64_t high,
                                          std::uint64_t fallback);

// True only for the JSON boolean true.
[[nodiscard]] bool confirmed(const zorvel::json::Json& arguments);

} // namespace larkspan::mcp::daemon
