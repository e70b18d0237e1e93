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

} // namespace

namespace detail {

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
        || starts_with_digest_label(value))
        return false;
    if (!std::all_of(value.begin(), value.end(), [](char c) {
            return is_base64_char(c) || c == '=' || c == '.' || c == '~';
        }))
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
