#include <zorvel/state/short_changes.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zorvel::state {

namespace {

// A waiting writer's busy handler sleeps between tries (up to 100 ms in SQLite), so a lock
// freed for only microseconds between two changes would be missed again and again.
constexpr auto k_min_pause = std::chrono::milliseconds(1);
constexpr auto k_max_pause = std::chrono::milliseconds(50);

} // namespace

Result<void> in_short_changes(
    Database& db,
    std::size_t count,
    const std::function<Result<void>(Transaction& tx, std::size_t begin, std::size_t end)>& change,
    std::size_t rows_per_change) {
    rows_per_change = std::max<std::size_t>(rows_per_change, 1);
    for (std::size_t begin = 0; begin < count;) {
        const std::size_t end = begin + std::min(rows_per_change, count - begin);
        ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db));
        const auto held_from = std::chrono::steady_clock::now();
        ZORVEL_TRY(change(tx, begin, end));
        ZORVEL_TRY(tx.commit());
        begin = end;
        if (begin < count) {
            const auto held = std::chrono::steady_clock::now() - held_from;
            std::this_thread::sleep_for(
                std::clamp<std::chrono::steady_clock::duration>(held, k_min_pause, k_max_pause));
        }
    }
    return {};
}

} // namespace zorvel::state
