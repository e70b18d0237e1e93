// The typed reason a command's failure carries to the page beside its text, so the page can
// tell a missing daemon, a missing root folder or any other kind of failure without reading
// words. The reason is the core's, decided where the failure happened and carried in the
// error value; this file only names it for the page.
#pragma once

#include <zorvel/error.hpp>

#include <optional>
#include <string_view>

namespace larkspan::desktop {

using zorvel::FailureReason;

// "no_endpoint", "refused", "stale_endpoint" for the reasons that say no daemon is there at
// all; absent for the others (a slow daemon is there).
[[nodiscard]] std::optional<std::string_view> daemon_absent_name(FailureReason reason);

// The field a reason belongs to ("root"); absent for the others.
[[nodiscard]] std::optional<std::string_view> failure_field_name(FailureReason reason);

// The reason as the page reads it ("daemon_token_refused", "root_missing", ...); absent for
// `none`.
[[nodiscard]] std::optional<std::string_view> failure_reason_wire_name(FailureReason reason);

} // namespace larkspan::desktop
