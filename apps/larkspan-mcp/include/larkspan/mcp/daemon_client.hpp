// The client of the local daemon `zorveld` that every daemon-backed tool goes through:
// the base URL (argument, endpoint file or default), the bearer token, one blocking
// request with its time and size limits, and the query builders the tools share.
#pragma once

#include <zorvel/daemon/reply.hpp>
#include <zorvel/support/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp::daemon {

inline constexpr std::string_view k_default_daemon_url = "http://127.0.0.1:38767";
inline constexpr std::chrono::seconds k_daemon_timeout{10};
inline constexpr std::uint64_t k_max_daemon_reply_bytes = zorvel::daemon::k_max_daemon_reply_bytes;

enum class HttpMethod { get, post };

struct DaemonCallResult {
    zorvel::json::Json value;
    bool auth_used = false;
};

// The request URL without query: `daemon_endpoint` (http on a loopback host), else the
// endpoint file's endpoint, else the default; trailing slashes dropped, then `path`.
[[nodiscard]] Checked<std::string> mcp_daemon_url(const std::filesystem::path& root,
                                                  const zorvel::json::Json& arguments,
                                                  std::string_view path,
                                                  std::string_view label);

// The bearer token: the variable `daemon_token_env` names (only a daemon token variable),
// else ZORVEL_DAEMON_TOKEN, else the endpoint file's token file; nothing when none applies.
[[nodiscard]] Checked<std::optional<std::string>> mcp_daemon_auth_token(
    const std::filesystem::path& root, const zorvel::json::Json& arguments, std::string_view label);

// One request without body; the reply parsed as any JSON value. Token failures return
// before any connection; no redirect is followed, no proxy used; the reply is at most
// 16 MiB and the whole exchange at most 10 seconds.
[[nodiscard]] Checked<DaemonCallResult> call_daemon_json(const std::filesystem::path& root,
                                                         const zorvel::json::Json& arguments,
                                                         HttpMethod method,
                                                         const std::string& url,
                                                         std::string_view label);

// application/x-www-form-urlencoded: blanks as '+', bytes outside [A-Za-z0-9*-._] as %XX.
[[nodiscard]] std::string form_encode(std::string_view text);

// A query string under construction; `url()` joins it to the base with '?'.
class DaemonQuery {
public:
    void append(std::string_view key, std::string_view value);
    [[nodiscard]] std::string url(const std::string& base) const;

    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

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
