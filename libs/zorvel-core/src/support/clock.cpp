/*
 * Gives the time in whole seconds since the Unix epoch, either live from the system clock or
 * frozen at the moment a HeldForFixture was constructed, until that object is destroyed.
 */
#include <zorvel/support/clock.hpp>

#include <atomic>
#include <chrono>

namespace zorvel::clock {
namespace {

// Zero: the clock runs.
std::atomic<std::int64_t> g_held{0};

std::int64_t system_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    // A system clock set before 1970 reads as 0 rather than a negative number.
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

} // namespace

std::int64_t unix_timestamp() {
    const auto held = g_held.load(std::memory_order_relaxed);
    return held != 0 ? held : system_seconds();
}

HeldForFixture::HeldForFixture() { g_held.store(system_seconds(), std::memory_order_relaxed); }

HeldForFixture::~HeldForFixture() { g_held.store(0, std::memory_order_relaxed); }

} // namespace zorvel::clock
