#include <zorvel/support/text.hpp>

#include <array>
#include <chrono>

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
    return std::string(text.substr(0, i)) + "...";
}

std::int64_t unix_timestamp() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

bool desktop_text_contains_secret_value(std::string_view text) {
    // The hosted service's session, live, join and direct-transfer tokens; a payment
    // provider's live key, a code host's personal token, a chat bot token, a cloud access
    // key id; a PEM block.
    static constexpr std::array<std::string_view, 9> k_markers = {"lq_sess_",
                                                                  "lq_live_",
                                                                  "lq_join_",
                                                                  "lq_dtx_",
                                                                  "sk_live_",
                                                                  "ghp_",
                                                                  "xoxb-",
                                                                  "akia",
                                                                  "-----begin"};
    const std::string lowered = zorvel::text::ascii_lower(text);
    for (const std::string_view marker : k_markers) {
        if (lowered.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace larkspan::desktop
