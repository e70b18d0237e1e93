// What the placeholder index's builder and its readers share: the flags of a record, and how
// a step over all entries is dealt out to threads.
#pragma once

#include <zorvel/support/parallel.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zorvel::vfs::detail {

inline constexpr std::uint8_t k_has_size = 1;
inline constexpr std::uint8_t k_has_sha256 = 2;
inline constexpr std::uint8_t k_object = 4;

// Below this many entries one thread does the whole of a step.
inline constexpr std::size_t k_parallel_min_entries = 1 << 16;

inline std::size_t workers_for(std::size_t entries) {
    return entries < k_parallel_min_entries ? 1 : std::min<std::size_t>(parallel::cpu_count(), 8);
}

// Calls `job(from, to)` over [0, n) in about equal blocks on `workers` threads.
template <class Job>
void for_blocks(std::size_t n, std::size_t workers, const Job& job) {
    const std::size_t blocks = workers < 2 ? 1 : workers * 4;
    const std::size_t per = (n + blocks - 1) / blocks;
    parallel::for_each_index(blocks, workers, [&](std::size_t b) {
        const std::size_t from = std::min(n, b * per);
        const std::size_t to = std::min(n, from + per);
        if (from < to)
            job(from, to);
    });
}

} // namespace zorvel::vfs::detail
