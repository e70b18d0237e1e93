#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop {

std::string clamp_text(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    std::size_t kept = 0;
    while (i < text.size() && kept < limit) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        ++kept;
    }
    if (i >= text.size())
        return std::string(text);
    return std::string(text.substr(0, i)) + "…";
}

bool desktop_text_contains_secret_value(std::string_view text) {
    // The core's one test; callers may pass case-folded text, so prefixes match in any case.
    return zorvel::secrets::looks_like_secret_any_case(text);
}

} // namespace larkspan::desktop
