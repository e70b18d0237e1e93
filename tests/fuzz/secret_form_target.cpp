// The secret test by form, and the content judgement of a file we may send, against
// properties written apart from them: what a message quotes never looks like a secret, the
// any-case screen finds all the plain one finds, and a file's judgement is the judgement of
// its whole content, however it is read.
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

// A first byte of 1 puts the rest past 64 KiB of padding, so a secret stands where a head
// would end. A file's judgement is that of its whole content, whether read at once or in
// pieces of any size, and is bounded whatever the bytes claim (archives, streams, nesting).
int content_secret(const std::uint8_t* data, std::size_t size) {
    namespace secrets = zorvel::secrets;
    std::string content(reinterpret_cast<const char*>(data), size);
    if (!content.empty() && content.front() == '\x01')
        content = std::string(70 * 1024, ' ') + content.substr(1);
    static const zorvel::test::TempDir dir;
    const auto path = dir.write("file", content);
    const auto whole = secrets::content_secret(content);
    const auto by_file = zorvel::rules::content_secret_at(AT_FDCWD, path.c_str());
    if (by_file != whole)
        property_broken("a file's judgement is not that of its whole content");
    secrets::ContentScreen screen;
    const std::size_t piece = 1 + (size > 0 ? data[size - 1] % 61 : 0);
    for (std::size_t at = 0; at < content.size(); at += piece)
        screen.push(std::string_view(content).substr(at, piece));
    if (screen.finish() != whole)
        property_broken("a file read in pieces was judged apart from the whole");
    if (whole != secrets::ContentSecret::none && secrets::content_secret_reason(whole).empty())
        property_broken("a found secret has no reason");
    return 0;
}

} // namespace larkspan::fuzz
