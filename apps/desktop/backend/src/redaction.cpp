/*
 * Replaces an error message as a whole with a fixed text when it contains one of five telltale
 * words, in either ASCII case; other messages pass through unchanged.
 */
#include <array>

#include <larkspan/desktop/redaction.hpp>

namespace larkspan::desktop {

std::string redact_error_text(std::string_view text) {
    // The search runs on a lowered copy, so a message that is kept retains its own capitals.
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 5> k_words = {
        "secret", "token", "password", "credential", "private key"};
    for (const std::string_view word : k_words) {
        if (lowered.find(word) != std::string::npos)
            return std::string(k_redacted_text);
    }
    return std::string(text);
}

std::string redacted_error(const zorvel::ZorvelError& error) {
    return redact_error_text(error.message());
}

} // namespace larkspan::desktop
