// The wall clock as the system stores it: whole Unix seconds.
#pragma once

#include <cstdint>

namespace zorvel::clock {

// Current time in whole Unix seconds; 0 when the clock reads before 1970.
[[nodiscard]] std::int64_t unix_timestamp();

} // namespace zorvel::clock
