// Guards for request metadata read from event details: readers that keep a member only
// when it is safe to show (the secret-looking test is `state::looks_like_lease_secret_metadata`).
#pragma once

#include <zorvel/support/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::activity::detail {

// A string member that is a vault key name (letter or `_`, then letters, digits, `_`).
[[nodiscard]] std::optional<std::string> json_vault_key(const json::Json& value,
                                                        std::string_view key);

// A string member, trimmed, of 1 to 256 bytes, without control characters and not
// secret-looking.
[[nodiscard]] std::optional<std::string> json_safe_request_metadata(const json::Json& value,
                                                                    std::string_view key);

// Not empty, at most 4096 bytes, not absolute, no `..` component, no control character,
// not secret-looking.
[[nodiscard]] bool is_safe_relative_project(std::string_view text);

} // namespace zorvel::activity::detail
