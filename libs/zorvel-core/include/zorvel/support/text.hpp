// Text helpers: lossy UTF-8 decoding, UTF-8 validation and Unicode white-space trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvel::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// What `decode_utf8` gives for an ill-formed sequence.
inline constexpr char32_t k_not_utf8 = 0xFFFFFFFF;

// The code point at `pos`, moving `pos` past it; on an ill-formed sequence `k_not_utf8`,
// with `pos` moved past its maximal ill-formed prefix (at least one byte).
[[nodiscard]] char32_t decode_utf8(std::string_view bytes, std::size_t& pos);

// Returns `bytes` with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Removes leading and trailing Unicode White_Space characters (input must be UTF-8).
[[nodiscard]] std::string_view trim(std::string_view value);

// True when any Unicode White_Space character occurs in the UTF-8 text.
[[nodiscard]] bool contains_white_space(std::string_view value);

// True when the value is empty after trimming.
[[nodiscard]] bool is_blank(std::string_view value);

// ASCII letters lower-cased; every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view value);

// The one quoting rule of every hint: bare when every byte is a letter, a digit or one of
// `-._/:@+=,%` and the first is not `-` or `=`; otherwise in POSIX single quotes (`'\''` for
// a quote), so pasting it runs exactly that one command. The empty value becomes `''`.
[[nodiscard]] std::string quote_command_arg(std::string_view value);

// The value in POSIX single quotes, `'\''` standing for each quote inside it.
[[nodiscard]] std::string single_quote(std::string_view value);

[[nodiscard]] std::string join(const std::vector<std::string>& items, std::string_view separator);

} // namespace zorvel::text
