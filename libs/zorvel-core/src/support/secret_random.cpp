// The generic random-looking form, and the plain text an encoded value holds.
#include "secret_text_detail.hpp"

#include <zorvel/support/base64.hpp>
#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::secrets {

namespace {

using detail::decoded_text;
using detail::equals_folded;
using detail::fold_ascii;
using detail::is_ascii_alnum;
using detail::is_hex_digit;
using detail::k_decoded_bound;
using detail::k_digest_labels;
using detail::k_random_max_length;
using detail::k_random_max_mean_run;
using detail::k_random_min_entropy;
using detail::k_random_min_length;
using detail::k_random_min_segment;

bool starts_with_digest_label(std::string_view value) {
    const auto end = value.find_first_of("-:");
    return end != std::string_view::npos
           && std::any_of(k_digest_labels.begin(), k_digest_labels.end(), [&](auto label) {
                  return equals_folded(value.substr(0, end), label);
              });
}

bool is_base64_char(char c) {
    return base64::digit(c, base64::Alphabet::either) >= 0;
}

bool is_text_byte(unsigned char b) {
    return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
}

enum class CharClass { upper, lower, digit, other };

CharClass class_of(char c) {
    if (c >= 'A' && c <= 'Z')
        return CharClass::upper;
    if (c >= 'a' && c <= 'z')
        return CharClass::lower;
    if (c >= '0' && c <= '9')
        return CharClass::digit;
    return CharClass::other;
}

bool code_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool code_lower(char c) {
    return c >= 'a' && c <= 'z';
}

bool code_vowel(char c) {
    const char lower = fold_ascii(c);
    return lower == 'a' || lower == 'e' || lower == 'i' || lower == 'o' || lower == 'u'
           || lower == 'y';
}

// A number as code writes it: `0x1.45F306DC9C883p-1`, `6.02e23`, `0xFFFF_FFFFul`.
bool is_number_literal(std::string_view value) {
    if (value.empty() || !(value.front() >= '0' && value.front() <= '9'))
        return false;
    const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    for (std::size_t at = hex ? 2 : 0; at < value.size(); ++at) {
        const char c = value[at];
        const bool digit = hex ? is_hex_digit(c) : (c >= '0' && c <= '9');
        if (!(digit || c == '.' || c == '_' || c == '+' || c == '-'
              || std::string_view("pPeEuUlLfFn").find(c) != std::string_view::npos))
            return false;
    }
    return true;
}

// A placeholder: a documented example key (AWS's `...EXAMPLE`), or a long run of one
// character (`xxxxxxxx`, `00000000`).
bool is_placeholder(std::string_view value) {
    std::size_t run = 0;
    for (std::size_t at = 0; at < value.size(); ++at) {
        run = at > 0 && value[at] == value[at - 1] ? run + 1 : 1;
        if (run >= 6)
            return true;
    }
    // The words documents stand in for a secret with, also as people spell them with digits
    // (`p4ssw0rd`, `s3cr3t`).
    std::string plain;
    for (const char c : value) {
        const char lower = fold_ascii(c);
        const auto at = std::string_view("4@310$57").find(lower);
        plain += at == std::string_view::npos ? lower : "aaeiosst"[at];
    }
    for (const std::string_view word : {"example", "password", "passwd", "secret", "changeme"})
        if (plain.find(word) != std::string::npos)
            return true;
    return false;
}

// A format string (`%s`, `%(name)d`, `${var}`, `{0}`).
bool is_format_string(std::string_view value) {
    for (std::size_t at = 0; at + 1 < value.size(); ++at) {
        const char next = value[at + 1];
        // A percent-encoded byte (`%3D`, `%da`) is two hex digits, no conversion.
        const bool escape = at + 2 < value.size() && is_hex_digit(next) && is_hex_digit(value[at + 2]);
        if (value[at] == '%' && !escape && std::string_view("sdifrx(").find(next) != std::string_view::npos)
            return true;
        if ((value[at] == '$' || value[at] == '{') && next == '{')
            return true;
    }
    return false;
}

} // namespace

namespace detail {

bool reads_as_words(std::string_view value) {
    // The pieces code names are made of: one upper-case letter and the lower-case ones after
    // it (`Decode`), a run of capitals (`NC` of `NCName`, an acronym), a run of lower-case
    // letters; a word piece holds a vowel and three letters, or two standing alone (`id-on`).
    std::size_t letters = 0;
    std::size_t in_words = 0;
    std::size_t in_long_words = 0;
    std::size_t in_acronyms = 0;
    std::size_t pieces = 0;
    const auto letter_at = [&](std::size_t at) { return code_upper(value[at]) || code_lower(value[at]); };
    const auto piece = [&](std::size_t from, std::size_t to, bool capitals) {
        const std::size_t size = to - from;
        letters += size;
        ++pieces;
        const bool vowel = std::any_of(value.begin() + static_cast<std::ptrdiff_t>(from),
                                       value.begin() + static_cast<std::ptrdiff_t>(to),
                                       code_vowel);
        const bool alone = (from == 0 || !letter_at(from - 1)) && (to == value.size() || !letter_at(to));
        if (capitals) {
            if (size >= 2 && size <= 4)
                in_acronyms += size;
        } else if (vowel && (size >= 3 || (size == 2 && alone))) {
            in_words += size;
        }
        if (size >= 6 && vowel)
            in_long_words += size;
    };
    std::size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        if (code_upper(c)) {
            auto end = at;
            while (end < value.size() && code_upper(value[end]))
                ++end;
            if (end < value.size() && code_lower(value[end])) {
                if (end - at > 1) {
                    piece(at, end - 1, true);
                    at = end - 1;
                }
                auto word_end = at + 1;
                while (word_end < value.size() && code_lower(value[word_end]))
                    ++word_end;
                piece(at, word_end, false);
                at = word_end;
            } else {
                piece(at, end, true);
                at = end;
            }
        } else if (code_lower(c)) {
            auto end = at;
            while (end < value.size() && code_lower(value[end]))
                ++end;
            piece(at, end, false);
            at = end;
        } else {
            ++at;
        }
    }
    if (letters == 0)
        return false;
    // Random text of this alphabet puts few of its letters in such pieces, and fewer in long
    // ones (tuned on random base62: about 1 in 100 values of 32 characters reads as words).
    if (in_words * 10 >= letters * 7 || (in_words * 2 >= letters && in_long_words * 2 >= letters))
        return true;
    // Words and acronyms together (`pbeWithMD2AndRC2-CBC`), in few pieces.
    return in_words * 3 >= letters && (in_words + in_acronyms) * 4 >= letters * 3
           && pieces * 3 <= letters + 3;
}

bool plainly_code(std::string_view value) {
    if (value.empty() || is_number_literal(value) || is_placeholder(value)
        || is_format_string(value))
        return true;
    // A C++ symbol as the compiler mangles it (`_ZN7ivWorldC2EPKc`).
    if (value.starts_with("_Z") && value.size() > 3 && value[2] >= 'A' && value[2] <= 'Z')
        return true;
    // A qualified name (`c14n.xmlC14NDocDumpMemory`): names joined by dots, which random
    // base64 never holds.
    std::size_t segments = 0;
    bool names = true;
    for (std::size_t start = 0; start <= value.size() && names;) {
        auto end = value.find('.', start);
        if (end == std::string_view::npos)
            end = value.size();
        const auto segment = value.substr(start, end - start);
        names = !segment.empty() && !(segment.front() >= '0' && segment.front() <= '9')
                && std::all_of(segment.begin(), segment.end(), [](char c) {
                       return is_ascii_alnum(c) || c == '_' || c == '$';
                   });
        ++segments;
        start = end + 1;
    }
    if (names && segments >= 2)
        return true;
    // A name, a qualified name, a path or an expression of names (`utf8.DecodeRuneInString`,
    // `Foo::Bar`, `src/lib/OpenEXR/b44ExpLogTable`, `TopX+1-LeftSizeArray`) made of words.
    return !(value.front() >= '0' && value.front() <= '9') && reads_as_words(value);
}

std::optional<std::string> decoded_text(std::string_view value) {
    while (value.ends_with('='))
        value.remove_suffix(1);
    if (value.size() < 16)
        return std::nullopt;
    value = value.substr(0, std::min(value.size(), k_decoded_bound));
    // A text byte (tab to `~`) starts hex with `0` or `2` to `7`, and base64 with `C`, `D`,
    // `I` to `Z` or `a` to `f`: any other first character (most digests and random data)
    // encodes no text, known before anything is decoded.
    const char first = value.front();
    const bool hex_start = first == '0' || (first >= '2' && first <= '7');
    const bool base64_start = first == 'C' || first == 'D' || (first >= 'I' && first <= 'Z')
                              || (first >= 'a' && first <= 'f');
    if (!hex_start && !base64_start)
        return std::nullopt;
    std::string out;
    if (hex_start && std::all_of(value.begin(), value.end(), is_hex_digit)) {
        if (value.size() % 2 != 0)
            return std::nullopt;
        for (std::size_t at = 0; at < value.size(); at += 2) {
            const auto nibble = [](char c) {
                return c <= '9' ? c - '0' : fold_ascii(c) - 'a' + 10;
            };
            const auto b =
                static_cast<unsigned char>(nibble(value[at]) * 16 + nibble(value[at + 1]));
            if (!is_text_byte(b))
                return std::nullopt;
            out += static_cast<char>(b);
        }
        return out;
    }
    if (!base64_start || value.size() % 4 == 1
        || !std::all_of(value.begin(), value.end(), is_base64_char))
        return std::nullopt;
    base64::Decoder decoder;
    for (const char c : value) {
        if (const auto b = decoder.push(base64::digit(c, base64::Alphabet::either))) {
            if (!is_text_byte(*b))
                return std::nullopt;
            out += static_cast<char>(*b);
        }
    }
    return out;
}

} // namespace detail

bool looks_random(std::string_view value) {
    if (value.size() < k_random_min_length || value.size() > k_random_max_length
        || starts_with_digest_label(value) || detail::plainly_code(value))
        return false;
    if (!std::all_of(value.begin(), value.end(), [](char c) {
            return is_base64_char(c) || c == '=' || c == '.' || c == '~';
        }))
        return false;
    // `=` pads base64 at its end; inside a value it chains assignments (`a.B=c.D=void 0`).
    const auto pad = value.find('=');
    if (pad != std::string_view::npos
        && value.find_first_not_of('=', pad) != std::string_view::npos)
        return false;
    // Digests, commit ids and UUIDs are hex; base64 of plain text is judged by its text.
    if (std::all_of(value.begin(), value.end(), [](char c) { return is_hex_digit(c) || c == '-'; })
        || decoded_text(value))
        return false;
    std::array<std::size_t, 256> counts{};
    std::array<bool, 3> seen{};
    std::size_t letters_and_digits = 0;
    std::size_t runs = 0;
    std::size_t segment = 0;
    std::size_t longest = 0;
    auto previous = CharClass::other;
    for (const char c : value) {
        ++counts[static_cast<unsigned char>(c)];
        const auto kind = class_of(c);
        if (kind == CharClass::other) {
            previous = kind;
            segment = 0;
            continue;
        }
        seen[static_cast<std::size_t>(kind)] = true;
        ++letters_and_digits;
        longest = std::max(longest, ++segment);
        runs += kind != previous ? 1 : 0;
        previous = kind;
    }
    // Every class, and a long unbroken stretch: paths and dotted names break into short parts.
    if (!seen[0] || !seen[1] || !seen[2] || longest < k_random_min_segment)
        return false;
    // Mostly digits with a few letters between is numbers' text (an SVG path's `M240-160h480`).
    const auto digits = static_cast<std::size_t>(std::count_if(
        value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (digits * 2 > letters_and_digits)
        return false;
    // Words make long runs of one class (`MainActivity2Fragment`); random text switches often.
    if (static_cast<double>(letters_and_digits) > k_random_max_mean_run * static_cast<double>(runs))
        return false;
    double entropy = 0;
    const auto size = static_cast<double>(value.size());
    for (const auto count : counts)
        if (count > 0) {
            const double p = static_cast<double>(count) / size;
            entropy -= p * std::log2(p);
        }
    return entropy >= k_random_min_entropy;
}

} // namespace zorvel::secrets
