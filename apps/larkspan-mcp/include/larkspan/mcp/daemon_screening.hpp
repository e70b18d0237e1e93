// The checks that keep secrets out of what the daemon-backed tools send to the local
// daemon and out of what they hand on from its replies: the secret-looking text scan, the
// public-metadata check of query values, typed field readers and disclosure flags.
// Pure functions; every failure is the text the tool answers with.
#pragma once

#include <zorvel/daemon/reply.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::mcp::daemon {

template <class T>
using Checked = std::expected<T, std::string>;

// True when the core's secret-looking test matches the text, a token prefix of its table
// occurs at a token start in any ASCII case, or a PEM boundary occurs in it.
[[nodiscard]] bool mcp_text_contains_secret_value(std::string_view text);

// Secret-looking, or an `Authorization: Bearer` header, a leading "bearer " or a cloud
// URL signature.
[[nodiscard]] bool mcp_cloud_event_sensitive_text(std::string_view text);

// "{label} contains control characters", "{label} appears to contain a secret value".
[[nodiscard]] Checked<void> mcp_validate_public_metadata(std::string_view text,
                                                         std::string_view label);

// The trimmed, screened text of a required string argument; "missing `{key}` argument".
[[nodiscard]] Checked<std::string> mcp_required_public_metadata(const zorvel::json::Json& arguments,
                                                                std::string_view key);

// Non-empty ASCII letters, digits, '.', '_' and '-'.
[[nodiscard]] bool mcp_safe_identifier(std::string_view text);

// Typed readers of one reply field; `label` names the daemon operation in the message.
[[nodiscard]] Checked<std::int64_t>
mcp_i64_field(const zorvel::json::Json& object, std::string_view key, std::string_view label);
[[nodiscard]] Checked<std::uint64_t>
mcp_u64_field(const zorvel::json::Json& object, std::string_view key, std::string_view label);
[[nodiscard]] Checked<std::string>
mcp_string_field(const zorvel::json::Json& object, std::string_view key, std::string_view label);
[[nodiscard]] std::optional<std::int64_t> mcp_optional_i64_field(const zorvel::json::Json& object,
                                                                 std::string_view key);
[[nodiscard]] std::optional<std::uint64_t> mcp_optional_u64_field(const zorvel::json::Json& object,
                                                                  std::string_view key);
[[nodiscard]] Checked<std::optional<std::string>> mcp_optional_string_field(
    const zorvel::json::Json& object, std::string_view key, std::string_view label);

// Fails when `key` holds the boolean true.
[[nodiscard]] Checked<void> mcp_assert_false_flag(const zorvel::json::Json& object,
                                                  std::string_view key,
                                                  std::string_view label);

// "daemon {label} {what}; refusing to return it through MCP".
[[nodiscard]] std::string refusal(std::string_view label, std::string_view what);

// Each text of a daemon reply (member names included) is cut to this many bytes before any
// screen reads it, so one huge value costs no more than a short one.
inline constexpr std::size_t k_max_reply_text_bytes = 4096;

// Whether cleaning drops control characters (ESC, BEL, CR, LF, ...) or leaves them for a
// tool's own check, which refuses a field that holds one.
enum class ReplyControls { drop, keep };

// The whole screened reply, its texts and a two-byte share per value, is bounded like the
// reply on the wire, so cuts and replacements never let it grow past what was read.
inline constexpr std::size_t k_max_screened_reply_bytes =
    static_cast<std::size_t>(zorvel::daemon::k_max_daemon_reply_bytes);

// The screen of every daemon reply, run on the parsed reply before any tool reads it:
// each text (member names included) is cut to `k_max_reply_text_bytes`, absolute local
// paths that lead outside `root` (`/home/...`, `~/...`, `C:\...`, `file://` URLs), wherever
// a word can start, become `[local path]`, and control characters are dropped unless
// `controls` keeps them. False, with the reply partly screened, when the screened reply
// passes `k_max_screened_reply_bytes`. The tools that hand a reply on as it stands run it
// again with `drop`; secret-looking text is refused by the tool's own screen, which names
// the reply.
bool clean_daemon_reply(zorvel::json::Json& reply,
                        const std::filesystem::path& root,
                        ReplyControls controls = ReplyControls::drop);

// The text as `clean_daemon_reply` leaves it.
[[nodiscard]] std::string clean_reply_text(std::string_view text,
                                           const std::filesystem::path& root,
                                           ReplyControls controls = ReplyControls::drop);

// True for a reply member name (ASCII lower-cased) no reply may carry, such as `token`,
// `presigned_url` or `file_contents`; one list for every daemon-backed tool.
[[nodiscard]] bool is_sensitive_reply_key(std::string_view folded_key);

// True for a flag name (ASCII lower-cased) by which a reply says it disclosed something
// when it holds true, such as `secret_values_returned`.
[[nodiscard]] bool is_disclosure_flag(std::string_view folded_key);

} // namespace larkspan::mcp::daemon
