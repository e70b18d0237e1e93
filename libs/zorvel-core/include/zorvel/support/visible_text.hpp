// Words from outside this program (a daemon, a hosted service) as it shows them: the one
// allow-list of characters that read as themselves, which the page's `visibleText` keeps too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvel::text {

// Letters, marks, digits, punctuation and symbols (Unicode general categories L, M, N, P and
// S) and the plain space. Every other code point (controls, bidi and other format characters,
// other spaces, separators, private use, unassigned) could hide or reorder what a text says.
[[nodiscard]] bool is_plainly_printable(char32_t cp);

// The UTF-8 text with every character outside that list written as its code point,
// `⟨U+XXXX⟩` (upper-case hex, at least four digits), and each ill-formed sequence as U+FFFD.
// Cut to at most `max_bytes` after a whole character or marker, never inside one.
[[nodiscard]] std::string visible_text(std::string_view text,
                                       std::size_t max_bytes = std::string::npos);

// The text without any character outside the list, nothing marked: what a secret test reads
// when a hidden character parts a value.
[[nodiscard]] std::string printable_only(std::string_view text);

} // namespace zorvel::text
