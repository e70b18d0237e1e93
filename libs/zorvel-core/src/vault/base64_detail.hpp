// Standard base64 without padding, as the age header writes it. Decoding is strict:
// padding, foreign characters and non-zero spare bits are all refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::vault::detail {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Absent when `text` is not the canonical unpadded encoding of some bytes.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

[[nodiscard]] bool is_base64_char(char c);

} // namespace zorvel::vault::detail
