// The server's checks around the core's daemon reply screen: the public-metadata check of
// query values, typed field readers and disclosure flags, in the server's own words.
// Pure functions; every failure is the text the tool answers with.
#pragma once

#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::mcp::daemon {

template <class T>
using Checked = std::expected<T, std::string>;

// The core's reply screen and its tests, as the tools name them.
using zorvel::daemon::is_disclosure_flag;
using zorvel::daemon::is_withheld_member;
using zorvel::daemon::k_max_reply_text_bytes;
using zorvel::daemon::reply_text_is_sensitive;
using zorvel::daemon::reply_text_looks_secret;
using zorvel::daemon::ReplyControls;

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

// The core's screen of a reply the tool hands on as it stands: control characters dropped,
// paths outside `root` screened; what it finds is left to the tool's own refusals. False
// when the screened reply passes the bound.
bool clean_daemon_reply(zorvel::json::Json& reply, const std::filesystem::path& root);

} // namespace larkspan::mcp::daemon
