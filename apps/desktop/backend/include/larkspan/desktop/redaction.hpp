// The redaction rule every error text passes before the web UI sees it.
#pragma once

#include <zorvel/error.hpp>

#include <string>
#include <string_view>

namespace larkspan::desktop {

inline constexpr std::string_view k_redacted_text =
    "operation failed; sensitive details were redacted";

// The text unchanged, or the fixed redaction text when it mentions a secret, token,
// password, credential or private key (ASCII case-insensitive).
[[nodiscard]] std::string redact_error_text(std::string_view text);

// The error's display text after the redaction rule.
[[nodiscard]] std::string redacted_error(const zorvel::ZorvelError& error);

} // namespace larkspan::desktop
