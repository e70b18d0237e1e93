// Removes credential values from provider messages before they leave the provider layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvel::provider {

inline constexpr std::string_view k_redacted = "[redacted]";

// Replaces every occurrence of each non-empty value, and of its percent-encoded and
// XML-escaped forms, by "[redacted]", in list order; then the value after every
// `Signature=`, `X-Amz-Signature=`, `Credential=`, `X-Amz-Credential=` and
// `X-Amz-Security-Token=` (any case), as a server may echo a signed request back.
[[nodiscard]] std::string redact_message(std::string_view message,
                                         const std::vector<std::string>& values);

} // namespace zorvel::provider
