// The redaction rule every error text passes before the web UI sees it, and the page's last
// screen, which every command reply, refusal and event passes on its way out.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/path_screen.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop {

inline constexpr std::string_view k_redacted_text =
    "operation failed; sensitive details were redacted";

inline constexpr std::string_view k_state_database_busy_text =
    "the workspace state database is in use by another program; try again in a moment";

// The fixed redaction text when the core's secret test finds a secret in the text (in any
// case, any armour block), else the text with paths of this machine replaced.
[[nodiscard]] std::string redact_error_text(std::string_view text);

// The error's display text: the secret test applied to text from outside (I/O, parser,
// SQLite, glob, walk and git failures), its paths left to `screened_page_error`; the system's
// own refusals unchanged. Code that joins
// outside text (a peer's reply, a library's message) into its own refusal passes that piece
// through `redact_error_text` where it joins it.
[[nodiscard]] std::string redacted_error(const zorvel::ZorvelError& error);

// The paths of the workspace a command reads (`resolve_root`: its `root` argument, else
// `LARKSPAN_WORKSPACE`, else the folder the program started in): they and what lies under
// them stay in what the page is shown; every other path of this machine is screened. `/`
// keeps none.
[[nodiscard]] zorvel::text::PathScreen page_reply_paths(const std::optional<std::string>& root);

// The same for one command: none for the commands whose answer is a folder of this machine
// by design (the workspace root a person picks or is offered), whose paths stay.
[[nodiscard]] std::optional<zorvel::text::PathScreen>
page_reply_paths(std::string_view command, const std::optional<std::string>& root);

// A reply's JSON text through the core's last screen (secret-named members, secret-looking
// text, outside paths unless `paths` is null); a clean reply comes back byte for byte.
[[nodiscard]] std::string screened_page_reply(std::string json_text,
                                              const zorvel::text::PathScreen* paths);

// A refusal's text: the fixed redaction text when it looks like a secret, else its outside
// paths screened and the workspace's own named relative to its root (unless `paths` is null).
[[nodiscard]] std::string screened_page_error(std::string text,
                                              const zorvel::text::PathScreen* paths);

} // namespace larkspan::desktop
