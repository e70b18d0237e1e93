// Whether a process that left something behind (a claim, a temporary) still runs: its pid,
// and when it started, so a pid reused by another process does not keep its work alive.
#pragma once

#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace zorvel::process_life {

// When `pid` started, in clock ticks since boot (field 22 of `/proc/<pid>/stat`): no
// wall-clock jump moves it. Absent when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> start_ticks(pid_t pid);

// Whether `pid` is known not to be the process that started at `started`: no process has
// that pid, the one that has it has ended and waits to be reaped (a zombie), or it started
// at another time (this process's own pid included: a dead process may have had it).
// Without `started` only the pid and its state are judged.
[[nodiscard]] bool gone(pid_t pid, std::optional<std::uint64_t> started);

} // namespace zorvel::process_life
