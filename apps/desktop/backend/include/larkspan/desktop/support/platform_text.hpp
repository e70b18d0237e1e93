// Small text helpers the desktop backend shares: display cuts, the clock, and the screen
// that keeps secret-looking values out of what the page is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace larkspan::desktop {

// The first `limit` characters (code points, never bytes) with "..." appended when
// anything was cut; a text within the limit comes back unchanged.
[[nodiscard]] std::string clamp_text(std::string_view text, std::size_t limit);

// The core's secret-looking test with token prefixes in any case and any armour block
// (`zorvel::secrets::looks_like_secret_any_case`).
[[nodiscard]] bool desktop_text_contains_secret_value(std::string_view text);

} // namespace larkspan::desktop
