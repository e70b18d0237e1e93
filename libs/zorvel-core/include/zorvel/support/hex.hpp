// Hexadecimal numbers as the readers of escapes write them (`\xHH`, `\uHHHH`, `\UHHHHHHHH`);
// one digit at a time is `text::hex_value`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorvel::text {

// The number a run of at most eight hexadecimal digits writes, none when the run is empty or
// holds any other character.
[[nodiscard]] std::optional<std::uint32_t> hex_number(std::string_view digits);

} // namespace zorvel::text
