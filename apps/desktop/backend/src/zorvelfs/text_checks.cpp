#include "text_checks.hpp"

#include <cstddef>

namespace larkspan::desktop::zorvelfs::detail {

bool has_control_character(std::string_view text) {
    // U+0000..U+001F and U+007F are one byte; U+0080..U+009F are C2 80..C2 9F.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F))
            return true;
    }
    return false;
}

} // namespace larkspan::desktop::zorvelfs::detail
