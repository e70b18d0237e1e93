// The secret test by form, and the content judgement of a file we may send, against
// properties written apart from them: what a message quotes never looks like a secret, the
// any-case screen finds all the plain one finds, and a file's judgement is the judgement of
// its first 64 KiB whatever lies past them.
#include "fuzz_targets.hpp"

#include <zorvel/rules/rules.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/visible_text.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace larkspan::fuzz {

int secret_form(const std::uint8_t* data, std::size_t size) {
    namespace secrets = zorvel::secrets;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool plain = secrets::looks_like_secret(text);
    if (plain && !secrets::looks_like_secret_any_case(text))
        property_broken("the any-case screen passed a text the plain screen calls secret");
    if (plain != secrets::looks_like_secret(text))
        property_broken("the secret test answered twice apart");
    (void)secrets::looks_random(text);
    const std::string shown = secrets::shown_text(text);
    if (std::any_of(shown.begin(), shown.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        }))
        property_broken("a quoted text holds a control character");
    if (shown.find("[redacted]") == std::string::npos && secrets::looks_like_secret(shown))
        property_broken("a quoted text looks like a secret");
    if (zorvel::text::visible_text(shown) != shown)
        property_broken("a quoted text holds a character that does not show as itself");
    // Cut to 80 characters, each at most four bytes or its `⟨U+XXXXXX⟩` of fourteen.
    if (shown.size() > secrets::k_shown_characters * 14 + 16)
        property_broken("a quoted text is not cut");
    return 0;
}

// A first byte of 1 puts the rest just before the 64 KiB line, so a secret crosses it.
int content_secret(const std::uint8_t* data, std::size_t size) {
    namespace secrets = zorvel::secrets;
    std::string content(reinterpret_cast<const char*>(data), size);
    if (!content.empty() && content.front() == '\x01')
        content = std::string(zorvel::rules::k_content_head_bytes - 24, ' ') + content.substr(1);
    static const zorvel::test::TempDir dir;
    const auto path = dir.write("file", content);
    const auto head = std::string_view(content).substr(
        0, std::min(content.size(), zorvel::rules::k_content_head_bytes));
    const auto by_file = zorvel::rules::content_secret_at(AT_FDCWD, path.c_str());
    if (by_file != secrets::content_secret(head))
        property_broken("a file's judgement is not that of its first 64 KiB");
    if (head.find('\0') != std::string_view::npos && by_file != secrets::ContentSecret::none)
        property_broken("a binary file was judged a secret");
    if (by_file != secrets::ContentSecret::none && secrets::content_secret_reason(by_file).empty())
        property_broken("a found secret has no reason");
    return 0;
}

} // namespace larkspan::fuzz
