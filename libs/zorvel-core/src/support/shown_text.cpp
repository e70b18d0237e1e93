// The one form in which outside text may be quoted in a message.
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/visible_text.hpp>

#include <string>
#include <string_view>

namespace zorvel::secrets {

std::string shown_text(std::string_view text,
                       const text::PathScreen& paths,
                       std::size_t max_characters) {
    std::size_t end = 0;
    // A character is at most four bytes: a run of stray continuation bytes is no longer one.
    for (std::size_t n = 0; end < text.size() && n < max_characters; ++n) {
        const std::size_t start = end++;
        while (end < text.size() && end - start < 4
               && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    const std::string_view cut = text.substr(0, end);
    // A hidden character inside a token must not part it from the test.
    if (looks_like_secret(cut) || looks_like_secret(text::printable_only(cut))
        || (end < text.size() && looks_like_secret(text)))
        return "[redacted]";
    // What is shown is judged too: a control character can hide an assignment that its `?`
    // makes plain. A bidi or format control would reorder or hide what the message says, so it
    // reads as its code point.
    std::string shown = text::visible_text(
        text::screen_local_paths(text::replace_control_characters(cut, "?"), paths));
    if (looks_like_secret(shown))
        return "[redacted]";
    // A cut text says it was cut, so a reader never takes the part for the whole.
    if (end < text.size())
        shown += "…";
    return shown;
}

} // namespace zorvel::secrets
