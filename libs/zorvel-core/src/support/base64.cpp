/*
 * Converts bytes to unpadded base64 text and back. The encoder packs three bytes at a time into a
 * 24-bit number and cuts it into four 6-bit alphabet indexes; a tail of one or two bytes yields
 * two or three characters with no `=` after them. The decoder feeds each character's value to a
 * Decoder and rejects malformed text with nullopt.
 */
#include <zorvel/support/base64.hpp>

namespace zorvel::base64 {

namespace {

constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    // Rounds 4n/3 up, the exact unpadded length: 1 byte gives 2 characters, 2 give 3, 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts come before the shifts because a plain char may be negative, and its sign bits
        // would then overwrite the other bytes.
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
        // The low bits are zero-filled: "A" (0x41) becomes 0x410000, whose top two indexes are 16
        // and 16, giving "QQ".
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

std::optional<std::string> decode(std::string_view text) {
    // One character over a multiple of four carries just 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    Decoder decoder;
    for (const char c : text) {
        const int v = digit(c);
        if (v < 0)
            return std::nullopt;
        if (const auto byte = decoder.push(v))
            out += static_cast<char>(*byte);
    }
    // Left-over bits must be zero, or two texts would decode to the same bytes.
    if (!decoder.clean_end())
        return std::nullopt;
    return out;
}

} // namespace zorvel::base64
