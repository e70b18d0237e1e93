/*
 * Keeps one process-wide deadline and one cancel mark, which long work polls through check(),
 * spent() or remaining(). A Scope sets the deadline for its lifetime and puts the earlier one back
 * when it ends. The cancel mark is separate: it overrides the deadline and stays set until
 * clear_cancel(), whatever Scopes come and go.
 */
#include <zorvel/support/budget.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace zorvel::budget {
namespace {

using Clock = std::chrono::steady_clock;

// The deadline in steady-clock ticks; none while it holds this value.
constexpr std::int64_t k_none = INT64_MAX;

std::atomic<std::int64_t>& deadline() {
    static std::atomic<std::int64_t> value{k_none};
    return value;
}

std::atomic<bool>& cancel_mark() {
    static std::atomic<bool> value{false};
    return value;
}

std::int64_t ticks_from_now(std::chrono::milliseconds length) {
    const auto now = Clock::now().time_since_epoch();
    const auto span = std::chrono::duration_cast<Clock::duration>(length);
    // Compares by subtraction so that the sum below cannot overflow. A span too long to represent
    // is capped one tick below k_none, since k_none itself would read as no deadline.
    if (span.count() >= k_none - now.count())
        return k_none - 1;
    return (now + span).count();
}

// A shorter budget the process was started with; the default for anything else.
std::chrono::milliseconds budget_from_environment() {
    const std::chrono::milliseconds whole = k_request_budget;
    const char* value = std::getenv("LARKSPAN_REQUEST_BUDGET_MS");
    if (value == nullptr)
        return whole;
    const std::string_view text(value);
    std::int64_t ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // The whole string must be a number, so "250ms" falls back to the default, as do zero,
    // negatives and overflow. A value at or above the default is also ignored, so the environment
    // can shorten the budget but not extend it.
    if (ec != std::errc() || end != text.data() + text.size() || ms <= 0 || ms >= whole.count())
        return whole;
    return std::chrono::milliseconds(ms);
}

} // namespace

std::chrono::milliseconds request_budget() {
    // Read from the environment once, on the first call; later changes to the variable have no
    // effect.
    static const std::chrono::milliseconds length = budget_from_environment();
    return length;
}

Scope::Scope(std::chrono::milliseconds length)
    : previous_(deadline().load()) {
    // Taking the minimum means a nested Scope can tighten the enclosing deadline but not push it
    // back: 5 seconds inside a Scope with 2 left still ends in 2. A negative length counts as
    // zero, so the budget is spent at once.
    deadline().store(
        std::min(previous_, ticks_from_now(std::max(length, std::chrono::milliseconds(0)))));
}

Scope::~Scope() {
    // Restores the saved value, so Scopes must end in the reverse order of their creation.
    deadline().store(previous_);
}

void cancel() {
    cancel_mark().store(true);
}

void clear_cancel() {
    cancel_mark().store(false);
}

bool cancelled() {
    return cancel_mark().load();
}

// Returns nullopt when there is no deadline, which callers must keep apart from zero, meaning
// spent or cancelled.
std::optional<std::chrono::milliseconds> remaining() {
    if (cancelled())
        return std::chrono::milliseconds(0);
    const std::int64_t at = deadline().load();
    if (at == k_none)
        return std::nullopt;
    const auto left = Clock::duration(at) - Clock::now().time_since_epoch();
    if (left <= Clock::duration::zero())
        return std::chrono::milliseconds(0);
    // The cast truncates, so with 0.4 ms left this returns 0 and spent() already reports true.
    return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

bool spent() {
    const auto left = remaining();
    return left && left->count() == 0;
}

Result<void> check() {
    if (spent())
        return fail(ZorvelError::io(spent_reason()));
    return {};
}

std::string spent_reason() {
    // Cancellation is tested first because it also makes spent() true, with or without a deadline.
    if (cancelled())
        return "the request was cancelled";
    const auto ms = request_budget().count();
    const std::string length = ms == 1000       ? std::string("1 second")
                               : ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                                                : std::to_string(ms) + " milliseconds";
    return "the request's time budget of " + length + " is spent";
}

} // namespace zorvel::budget
