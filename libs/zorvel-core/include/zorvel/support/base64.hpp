// Base64 in one place: the age header's strict unpadded standard form (padding, foreign
// characters and non-zero spare bits refused) and the digit-by-digit reading the secret
// detector uses on text of either alphabet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::base64 {

// `standard`: `+` and `/`; `either`: the standard and the URL-safe (`-`, `_`) digits alike.
enum class Alphabet { standard, either };

namespace detail {

constexpr std::array<std::int8_t, 256> digit_table(Alphabet alphabet) {
    std::array<std::int8_t, 256> out{};
    out.fill(-1);
    for (int c = 'A'; c <= 'Z'; ++c)
        out[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c)
        out[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c)
        out[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0' + 52);
    out['+'] = 62;
    out['/'] = 63;
    if (alphabet == Alphabet::either) {
        out['-'] = 62;
        out['_'] = 63;
    }
    return out;
}

inline constexpr auto k_standard_digits = digit_table(Alphabet::standard);
inline constexpr auto k_either_digits = digit_table(Alphabet::either);

} // namespace detail

// The digit's value (0..63), -1 for a character outside the alphabet.
[[nodiscard]] constexpr int digit(char c, Alphabet alphabet = Alphabet::standard) {
    const auto& table =
        alphabet == Alphabet::standard ? detail::k_standard_digits : detail::k_either_digits;
    return table[static_cast<unsigned char>(c)];
}

// Takes digits one at a time and gives each byte as soon as its eight bits are in.
class Decoder {
public:
    // The byte `value` (a digit's value, 0..63) completes, if it completes one.
    [[nodiscard]] std::optional<unsigned char> push(int value) {
        bits_ = (bits_ << 6) | static_cast<std::uint32_t>(value);
        held_ += 6;
        if (held_ < 8)
            return std::nullopt;
        held_ -= 8;
        return static_cast<unsigned char>((bits_ >> held_) & 0xFF);
    }

    // True when the bits left over are all zero, as only one text of some bytes ends.
    [[nodiscard]] bool clean_end() const { return (bits_ & ((1u << held_) - 1)) == 0; }

private:
    std::uint32_t bits_ = 0;
    int held_ = 0;
};

// Unpadded standard base64.
[[nodiscard]] std::string encode(std::string_view bytes);

// Absent when `text` is not the canonical unpadded standard encoding of some bytes.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

} // namespace zorvel::base64
