// The clock the fake hosted service's replies and routes stamp their times with.
#pragma once

#include <chrono>
#include <cstdint>

namespace zorvel::test::detail {

inline std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace zorvel::test::detail
