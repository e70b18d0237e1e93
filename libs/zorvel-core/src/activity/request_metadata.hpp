// Guards for request metadata read from event details: the secret-shape test and the
// readers that keep a member only when it is safe to show.
#pragma once

#include <zorvel/support/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::activity::detail {

// True when the text looks like it holds or points to a secret.
[[nodiscard]] bool looks_like_request_secret_material(std::string_view text);

// A string member that is a vault key name (letter or `_`, then letters, digits, `_`).
[[nodiscard]] std::optional<std::string> json_vault_key(const json::Json& value,
                                                        std::string_view key);

// A string member, trimmed, of 1 to 256 bytes, without control characters and not
// secret-looking.
[[nodiscard]] std::optional<std::string> json_safe_request_metadata(const json::Json& value,
                                                                    std::string_view key);

// Not empty, not absolute, no `..` component, not secret-looking.
[[nodiscard]] bool is_safe_relative_project(std::string_view text);

} // namespace zorvel::activity::detail
