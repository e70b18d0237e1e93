#include <zorvel/support/clock.hpp>

#include <chrono>

namespace zorvel::clock {

std::int64_t unix_timestamp() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

} // namespace zorvel::clock
