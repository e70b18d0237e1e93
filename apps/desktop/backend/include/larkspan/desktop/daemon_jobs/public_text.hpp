// Guards for the public texts the cloud relays put into daemon queries: required and
// optional identifiers screened against pasted secrets, and the hosted-service endpoint.
#pragma once

#include <zorvel/error.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop::daemon_jobs {

// The trimmed text; "{field} is required" when blank, "{field} appears to contain a secret
// value" when it looks secret.
[[nodiscard]] zorvel::Result<std::string> required_public_metadata(std::string_view text,
                                                                   std::string_view field);

// None for an absent or blank text; else the trimmed text, screened as above.
[[nodiscard]] zorvel::Result<std::optional<std::string>>
optional_public_metadata(const std::optional<std::string>& text, std::string_view field);

// Fails with "{field} appears to contain a secret value" when the text looks secret.
[[nodiscard]] zorvel::Result<void> validate_public_metadata(std::string_view text,
                                                            std::string_view field);

// The trimmed endpoint without trailing "/"s, as written. Fails with "cloud endpoint is
// required", "cloud endpoint is not a valid URL: {}", or, since a token is sent there, when
// it is neither `https` nor `http` on a loopback address.
[[nodiscard]] zorvel::Result<std::string> normalize_cloud_endpoint(std::string_view text);

} // namespace larkspan::desktop::daemon_jobs
