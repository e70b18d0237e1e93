// The time budget of the request being served: one deadline, set by whoever serves the
// request, that every child process and every long loop asks, so that no request holds
// a single-threaded server past what a client waits for.
#pragma once

#include <zorvel/error.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zorvel::budget {

// What one request may take: within a client's usual request timeout (60 s), with room
// left to answer after the last child the budget cut short.
inline constexpr std::chrono::seconds k_request_budget{50};

// The budget each request of this process gets: `k_request_budget`, or a shorter one where
// the process started with LARKSPAN_REQUEST_BUDGET_MS set to a whole number of milliseconds
// below it (a test's way to reach the end of a budget in seconds). Read once; nothing makes
// it longer, and no argument or workspace file reaches it.
[[nodiscard]] std::chrono::milliseconds request_budget();

// Sets the budget for as long as it lives, and restores the one before it when it ends.
// Inside an outer budget the sooner deadline holds. The budget is the process's, not the
// thread's, so the workers a request starts keep to it as well.
class Scope {
public:
    explicit Scope(std::chrono::milliseconds length);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::int64_t previous_;
};

// Marks the request being served as cancelled by its client: from then on the time left
// is zero, so every check, child deadline and long loop stops as at the end of its time.
// Safe from any thread; the mark stays until `clear_cancel`.
void cancel();

// Clears the mark; whoever serves requests calls it before starting the next one.
void clear_cancel();

// True while the mark is set.
[[nodiscard]] bool cancelled();

// The time left; nothing when no budget is set (no request is being served). Zero once
// the budget is spent or the request cancelled, never negative.
[[nodiscard]] std::optional<std::chrono::milliseconds> remaining();

// True once a set budget has run out or the request is cancelled; false when neither.
[[nodiscard]] bool spent();

// "the request's time budget of 50 seconds is spent", with this process's
// `request_budget()`, or "the request was cancelled": the reason given for what was not
// done or not checked because of it.
[[nodiscard]] std::string spent_reason();

// Nothing while time is left or no budget is set; `Io` with `spent_reason()` once it is
// spent. A loop over outside-sized work (a file's blocks) asks it before each block.
[[nodiscard]] Result<void> check();

} // namespace zorvel::budget
