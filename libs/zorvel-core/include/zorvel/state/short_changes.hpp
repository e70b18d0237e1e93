// Long maintenance in short changes: work over many rows runs as a series of IMMEDIATE
// transactions of about a thousand rows, each committed by itself, with a pause after each
// as long as it held the lock, so a writer waiting in its busy timeout gets the lock within
// a fraction of a second. A kill between two changes leaves every committed one whole, and
// a rerun does the rest.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/database.hpp>
#include <zorvel/state/transaction.hpp>

#include <cstddef>
#include <functional>

namespace zorvel::state {

inline constexpr std::size_t k_short_change_rows = 1000;

// Calls `change(tx, begin, end)` for consecutive ranges of at most `rows_per_change` of the
// `count` items, each in its own committed transaction. Stops at the first failure (the
// failing change rolls back, the earlier ones stay).
[[nodiscard]] Result<void> in_short_changes(
    Database& db,
    std::size_t count,
    const std::function<Result<void>(Transaction& tx, std::size_t begin, std::size_t end)>& change,
    std::size_t rows_per_change = k_short_change_rows);

} // namespace zorvel::state
