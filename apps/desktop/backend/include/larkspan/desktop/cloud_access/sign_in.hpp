// Browser sign-in: the service's advertised login, the start of a login (its authorization
// URL for the system browser) and the completion of the callback deep link, whose minted
// session goes to the keychain as a saved access profile. A callback is taken only for a
// login this process started: the start keeps the login's state and id in memory.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop::cloud {

struct DesktopAuthLoginConfigInput {
    std::string endpoint;
};

using DesktopAuthLoginStartInput = DesktopAuthLoginConfigInput;

struct DesktopAuthLoginCallbackInput {
    std::string endpoint;
    std::string state;
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
    std::optional<std::string> label;
};

[[nodiscard]] zorvel::Result<DesktopAuthLoginConfigInput>
decode_desktop_auth_login_config_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopAuthLoginCallbackInput>
decode_desktop_auth_login_callback_input(const zorvel::json::Json& value);

// Trimmed; "{name} is required" when blank, "{name} is invalid" when longer than
// `max_bytes` or holding a control character.
[[nodiscard]] zorvel::Result<std::string> normalize_desktop_oidc_callback_value(
    std::string_view value, std::string_view name, std::size_t max_bytes);

[[nodiscard]] bool auth_login_config_has_unsafe_material(const zorvel::json::OrderedJson& reply);
[[nodiscard]] bool auth_login_start_has_unsafe_material(const zorvel::json::OrderedJson& reply);
[[nodiscard]] bool auth_login_callback_has_unsafe_material(const zorvel::json::OrderedJson& reply);

// `DesktopAuthLoginConfigResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
get_auth_login_config(const DesktopAuthLoginConfigInput& input);
// `DesktopAuthLoginStartResult`; remembers the login for its callback.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
start_auth_login(const DesktopAuthLoginStartInput& input);
// `DesktopAuthLoginCallbackResult`. Refused, before anything is sent, unless its state is
// that of a login started here for the same endpoint and not yet completed or expired.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
complete_auth_login_callback_for_root(const std::filesystem::path& root,
                                      const DesktopAuthLoginCallbackInput& input);

// Forgets every pending login (tests).
void clear_pending_auth_logins();

} // namespace larkspan::desktop::cloud
