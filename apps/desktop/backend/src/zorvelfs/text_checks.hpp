// Checks of texts the page sends and the daemon returns before they are passed on: public
// metadata (no secret-looking value), workspace-relative paths, provider endpoints and
// environment variable names. Every failure names the caller's label.
#pragma once

#include <zorvel/error.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop::zorvelfs::detail {

using zorvel::Result;

// A character below U+0020 or from U+007F to U+009F (the text is well-formed UTF-8).
[[nodiscard]] bool has_control_character(std::string_view text);

[[nodiscard]] Result<void> validate_public_metadata(std::string_view text, std::string_view label);
// Trimmed; "{label} is required" when blank.
[[nodiscard]] Result<std::string> required_public_metadata(std::string_view text,
                                                           std::string_view label);
// Trimmed, or none when absent or blank.
[[nodiscard]] Result<std::optional<std::string>>
optional_public_metadata(const std::optional<std::string>& text, std::string_view label);
// A non-empty relative path of plain names or "."; nothing is read from disk.
[[nodiscard]] Result<void> validate_relative_path(std::string_view text, std::string_view label);
[[nodiscard]] Result<std::optional<std::string>>
optional_relative_public_path(const std::optional<std::string>& text, std::string_view label);
// An http(s) origin without credentials, query or fragment; trailing '/' removed.
[[nodiscard]] Result<std::optional<std::string>>
optional_provider_endpoint(const std::optional<std::string>& text, std::string_view label);
// A name of letters, digits and '_' that does not start with a digit.
[[nodiscard]] Result<std::optional<std::string>>
optional_env_name(const std::optional<std::string>& text, std::string_view label);

} // namespace larkspan::desktop::zorvelfs::detail
