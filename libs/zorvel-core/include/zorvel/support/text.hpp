// Text helpers: lossy UTF-8 decoding, UTF-8 validation, Unicode white space and control
// characters, environment variable names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvel::text {

// C0 (U+0000..U+001F), DEL and C1 (U+0080..U+009F): the one rule of a control character.
[[nodiscard]] bool is_control_character(char32_t cp);

// The byte length of the control character at `pos` (1 for C0 and DEL, 2 for C1), 0 when
// there is none. A byte of an ill-formed sequence is no code point, so no control character.
[[nodiscard]] std::size_t control_character_at(std::string_view text, std::size_t pos);

// True when the text holds a control character.
[[nodiscard]] bool has_control_character(std::string_view text);

// The text with each control character replaced by `with` (which may be empty).
[[nodiscard]] std::string replace_control_characters(std::string_view text, std::string_view with);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// What `decode_utf8` gives for an ill-formed sequence.
inline constexpr char32_t k_not_utf8 = 0xFFFFFFFF;

// The code point at `pos`, moving `pos` past it; on an ill-formed sequence `k_not_utf8`,
// with `pos` moved past its maximal ill-formed prefix (at least one byte).
[[nodiscard]] char32_t decode_utf8(std::string_view bytes, std::size_t& pos);

// Appends the code point `cp` (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Returns `bytes` with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// A file name as lists show it: a well-formed UTF-8 name as it is; any other with each
// byte of an ill-formed sequence written `\xNN` (upper-case hex) and each backslash `\\`,
// so that two such names never show alike (the escaped form reads back to one name).
[[nodiscard]] std::string escaped_name(std::string_view bytes);

// True for a Unicode White_Space code point: the one table of white space.
[[nodiscard]] bool is_white_space(char32_t cp);

// The byte length of the Unicode White_Space character at `pos`, 0 when there is none.
[[nodiscard]] std::size_t white_space_at(std::string_view text, std::size_t pos);

// Removes leading and trailing Unicode White_Space characters (input must be UTF-8).
[[nodiscard]] std::string_view trim(std::string_view value);

// True when any Unicode White_Space character occurs in the UTF-8 text.
[[nodiscard]] bool contains_white_space(std::string_view value);

// True when the value is empty after trimming.
[[nodiscard]] bool is_blank(std::string_view value);

// An environment variable name: an ASCII letter or `_`, then ASCII letters, digits or `_`.
[[nodiscard]] bool is_env_name(std::string_view name);

// The value of a hexadecimal digit in either case, -1 for any other character.
[[nodiscard]] int hex_value(char c);

// How a form reads `+`: a query or form value (`space`) or any other URL part (`kept`).
enum class PlusSign { kept, space };

// Each `%` and two hex digits as the byte they name; a `%` without two hex digits stays.
[[nodiscard]] std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::kept);

// ASCII letters lower-cased; every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view value);

// The one quoting rule of every hint: bare when every byte is a letter, a digit or one of
// `-._/:@+=,%` and the first is not `-` or `=`; in POSIX single quotes (`'\''` for a quote)
// when every character shows as itself; otherwise in `ansi_c_quote`'s form, so a hidden
// character is seen and pasting it still runs exactly that one command. The empty value
// becomes `''`.
[[nodiscard]] std::string quote_command_arg(std::string_view value);

// The value in bash's `$'...'` form: each hidden character as `\uXXXX` (`\UXXXXXXXX` past
// U+FFFF), each byte of ill-formed UTF-8 as `\xXX`, a backslash or quote escaped, the rest
// as it is.
[[nodiscard]] std::string ansi_c_quote(std::string_view value);

// The value in POSIX single quotes, `'\''` standing for each quote inside it.
[[nodiscard]] std::string single_quote(std::string_view value);

[[nodiscard]] std::string join(const std::vector<std::string>& items, std::string_view separator);

} // namespace zorvel::text
