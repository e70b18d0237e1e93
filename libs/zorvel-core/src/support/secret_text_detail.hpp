// What the secret test's parts share: the byte classes and searches of a token, the bounds
// of the random form, and the forms and the key-name class the whole test asks of each text.
#pragma once

#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::secrets::detail {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline constexpr auto k_alnum_bytes = [] {
    std::array<bool, 256> out{};
    for (int b = 0; b < 256; ++b)
        out[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    return out;
}();

inline bool is_ascii_alnum(char c) {
    return k_alnum_bytes[static_cast<unsigned char>(c)];
}

inline bool is_token_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
}

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Positions where a token may start: the text's first character, or one that follows a
// character other than an ASCII letter or digit.
inline bool at_token_start(std::string_view text, std::size_t pos) {
    return pos == 0 || !is_ascii_alnum(text[pos - 1]);
}

inline bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool has_tail(std::string_view text,
                     std::size_t from,
                     std::size_t need,
                     TokenBody body = TokenBody::token) {
    const auto in_body = body == TokenBody::hex     ? is_hex_digit
                         : body == TokenBody::alnum ? is_ascii_alnum
                                                    : is_token_char;
    std::size_t count = 0;
    while (count < need && from + count < text.size() && in_body(text[from + count]))
        ++count;
    return count >= need;
}

// The first place at or after `from` where `needle` occurs, found through its byte at
// `anchor`: a byte that is rare in text keeps the search from stopping at every other one.
inline std::size_t find_anchored(std::string_view text,
                                 std::string_view needle,
                                 std::size_t anchor,
                                 std::size_t from = 0) {
    for (auto at = text.find(needle[anchor], from + anchor); at != std::string_view::npos;
         at = text.find(needle[anchor], at + 1)) {
        if (text.compare(at - anchor, needle.size(), needle) == 0)
            return at - anchor;
    }
    return std::string_view::npos;
}

inline bool is_key_char(char c) {
    return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.';
}

// Labels that start a digest's text: lock files and checksums write them before the hash
// (`sha512-...`, `sha256:...`, go.sum's `h1:...`).
inline constexpr std::array<std::string_view, 12> k_digest_labels{
    "sha1",
    "sha224",
    "sha256",
    "sha384",
    "sha512",
    "md5",
    "blake2b",
    "blake2s",
    "blake3",
    "h1",
    "xxh64",
    "crc32",
};

inline bool equals_folded(std::string_view text, std::string_view lower_word) {
    return text.size() == lower_word.size()
           && std::equal(text.begin(), text.end(), lower_word.begin(), [](char a, char b) {
                  return fold_ascii(a) == b;
              });
}

// How much of an encoded value is decoded to judge it.
inline constexpr std::size_t k_decoded_bound = 3072;

// The bounds of the random-looking form, tuned by the shared table.
inline constexpr std::size_t k_random_min_length = 20;
inline constexpr std::size_t k_random_max_length = 4096;
inline constexpr std::size_t k_random_min_segment = 12;
inline constexpr double k_random_max_mean_run = 2.5;
inline constexpr double k_random_min_entropy = 3.5;

// The plain text an encoded value holds: hex of an even length, else base64 (standard or
// URL-safe, padded or not). None when it is too short, not an encoding, or decodes to
// bytes that are not text (random bytes; a decoding stops at the first such byte).
std::optional<std::string> decoded_text(std::string_view value);

// Whether most letters of a value stand in pieces that read as words (`Decode`, `Rune`,
// `NC`, `Name`), as in a name code gives; random text's letters rarely do.
bool reads_as_words(std::string_view value);

// A value that is plainly code, never a secret: a number literal, an identifier or a
// qualified name made of words, a format string, a documented example key or placeholder.
bool plainly_code(std::string_view value);

// A key that names a public value, which a random-looking value is by design: an id, a
// digest, a pin, a version, a public key, a value a tool encrypted to be committed
// (`client_id`, `pin-sha256`, `pubkey256`, Travis's `secure`).
bool names_public_value(std::string_view key);

// A token prefix of the table in a file's text, a token that is plainly code left out.
bool has_token_prefix_in_content(std::string_view text);

// A JSON Web Token: `eyJ` and two full stops in one token.
bool has_jwt(std::string_view text);

// Token shapes that no prefix marks (Azure client secrets, Discord and Telegram bot tokens).
bool has_token_shape(std::string_view text);

// The content test over one text (a file's, a member's or a window of either); `whole` when
// it is the whole text, so the forms of a whole document (a Terraform state) count too;
// `binary` when it is a program's or an image's bytes, judged by keys' and tokens' own forms.
ContentSecret judge_text(std::string_view content, bool whole, bool binary = false);

// The same with the text's ASCII-folded copy already made.
ContentSecret judge_text(std::string_view content, std::string_view lower, bool whole, bool binary);

// The key-name class (`is_secret_key_name`).
bool secret_key_name(std::string_view raw_key);

} // namespace zorvel::secrets::detail
