// The typed reason a command's failure carries to the page beside its text, so the page can
// tell a missing daemon or a missing root folder from any other failure without reading words.
#pragma once

#include <zorvel/error.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop {

enum class FailureReason {
    none,
    // The typed workspace root names no folder.
    root_missing,
    // The local daemon is not there: no endpoint file, nothing listening, no answer in time,
    // or an endpoint file whose daemon process has gone.
    daemon_no_endpoint,
    daemon_refused,
    daemon_timed_out,
    daemon_stale_endpoint,
};

// "no_endpoint", "refused", "timed_out", "stale_endpoint" for the daemon reasons; absent for
// the others.
[[nodiscard]] std::optional<std::string_view> daemon_absent_name(FailureReason reason);

// The field a reason belongs to ("root"); absent for the others.
[[nodiscard]] std::optional<std::string_view> failure_field_name(FailureReason reason);

// Notes that `error`, met by the command running on this thread, is of `reason`, and returns
// it unchanged. A later rejection of that command whose text holds the error's text carries
// the reason (`noted_failure_reason`); nothing else does.
[[nodiscard]] zorvel::ZorvelError noted_failure(zorvel::ZorvelError error, FailureReason reason);

// The reason noted on this thread for the failure whose rejection text is `text`.
[[nodiscard]] FailureReason noted_failure_reason(std::string_view text);

// Forgets what this thread noted, for the next command it runs.
void clear_noted_failures();

} // namespace larkspan::desktop
