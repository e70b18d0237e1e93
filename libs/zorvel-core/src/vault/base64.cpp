/*
 * Converts bytes to unpadded base64 and back. The encoder turns three bytes into four characters
 * and a tail of one or two bytes into two or three. The decoder shifts six bits per character into
 * an accumulator and takes a byte out whenever eight are waiting; it shares char_value with
 * is_base64_char, so both accept the same characters.
 */
#include "vault/base64_detail.hpp"

#include <array>
#include <cstdint>

namespace zorvel::vault::detail {

namespace {

constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int char_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool is_base64_char(char c) {
    return char_value(c) >= 0;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // The exact output length, rounded up: 1 byte gives 2, 2 bytes give 3 and 3 bytes give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16)
                                | (static_cast<std::uint8_t>(bytes[i + 1]) << 8)
                                | static_cast<std::uint8_t>(bytes[i + 2]);
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += k_alphabet[(v >> 6) & 63];
        out += k_alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The byte sits at the top of the 24-bit group so the usual shifts apply; the second
        // character ends in four zero bits.
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16)
                                | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += k_alphabet[(v >> 6) & 63];
    }
    return out;
}

// "QQ" decodes to "A" with four zero bits left over; "QR" holds the same byte but leaves 0001 and
// is refused.
std::optional<std::string> base64_decode(std::string_view text) {
    // One character beyond a group of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = char_value(c);
        if (v < 0)
            return std::nullopt;
        // Bits already written out are not cleared; they move up and fall off the top. At most 12
        // bits are pending here, well within 32.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // Left-over bits must be zero, or two texts would decode to the same bytes.
    if ((acc & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

} // namespace zorvel::vault::detail
