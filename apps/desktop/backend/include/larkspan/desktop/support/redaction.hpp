// The redaction rule every error text passes before the web UI sees it.
#pragma once

#include <zorvel/error.hpp>

#include <string>
#include <string_view>

namespace larkspan::desktop {

inline constexpr std::string_view k_redacted_text =
    "operation failed; sensitive details were redacted";

inline constexpr std::string_view k_state_database_busy_text =
    "the workspace state database is in use by another program; try again in a moment";

// The text unchanged, or the fixed redaction text when it mentions a secret, token,
// password, credential or private key (ASCII case-insensitive).
[[nodiscard]] std::string redact_error_text(std::string_view text);

// The error's display text: the redaction rule applied to text from outside (I/O, parser,
// SQLite, glob, walk and git failures); the system's own refusals unchanged. Code that joins
// outside text (a peer's reply, a library's message) into its own refusal passes that piece
// through `redact_error_text` where it joins it.
[[nodiscard]] std::string redacted_error(const zorvel::ZorvelError& error);

} // namespace larkspan::desktop
