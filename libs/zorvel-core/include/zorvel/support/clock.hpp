// The wall clock as the system stores it: whole Unix seconds.
#pragma once

#include <cstdint>

namespace zorvel::clock {

// Current time in whole Unix seconds; 0 when the clock reads before 1970.
[[nodiscard]] std::int64_t unix_timestamp();

// Holds this process's clock at the second it reads when made, until destroyed. For test
// fixtures only: records list by time to the second, then by id, so a fixture made across a
// second's turn (a slow machine) would list in another order than one made within one.
class HeldForFixture {
public:
    HeldForFixture();
    ~HeldForFixture();
    HeldForFixture(const HeldForFixture&) = delete;
    HeldForFixture& operator=(const HeldForFixture&) = delete;
};

} // namespace zorvel::clock
