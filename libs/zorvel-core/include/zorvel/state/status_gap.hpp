// Why a repository's status was not read, as the project index keeps it.
#pragma once

#include <string_view>

namespace zorvel::state {

// Why a repository's status was not read (git was not run there, or did not finish), or
// why a status that ran is not complete.
// The values are stable (the project index keeps them).
enum class StatusGap {
    config_program = 1,
    unreadable_config = 2,
    foreign_git_dir = 3,
    special_file = 4,
    timed_out = 5,
    failed = 6,
    config_key = 7,
    // The status ran, but a submodule is not initialised: the checkout is not complete.
    submodule_not_initialised = 8,
};

// The last value, for readers of the stored codes.
inline constexpr StatusGap k_last_status_gap = StatusGap::submodule_not_initialised;

// The plain words of a gap, as the index gives them back (a live report says more).
[[nodiscard]] std::string_view status_gap_text(StatusGap gap);

} // namespace zorvel::state
