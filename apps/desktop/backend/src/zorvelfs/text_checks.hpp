// Display tests the ZorvelFS relays add to the shared input checks of `cloud::`.
#pragma once

#include <string_view>

namespace larkspan::desktop::zorvelfs::detail {

// A character below U+0020 or from U+007F to U+009F (the text is well-formed UTF-8).
[[nodiscard]] bool has_control_character(std::string_view text);

} // namespace larkspan::desktop::zorvelfs::detail
