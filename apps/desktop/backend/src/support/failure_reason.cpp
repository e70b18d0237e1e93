/*
 * Maps failure reasons to the short names sent with an error, where an empty result means the
 * reason has no name of that kind.
 */
#include <larkspan/desktop/support/failure_reason.hpp>

namespace larkspan::desktop {

std::optional<std::string_view> daemon_absent_name(FailureReason reason) {
    switch (reason) {
    case FailureReason::daemon_no_endpoint:
        return "no_endpoint";
    case FailureReason::daemon_refused:
        return "refused";
    case FailureReason::daemon_stale_endpoint:
        return "stale_endpoint";
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> failure_field_name(FailureReason reason) {
    if (reason == FailureReason::root_missing || reason == FailureReason::root_unchosen)
        return "root";
    return std::nullopt;
}

// `none` is taken out first so that it gives an absent value, not a name; other reasons use the
// shared zorvel naming.
std::optional<std::string_view> failure_reason_wire_name(FailureReason reason) {
    if (reason == FailureReason::none)
        return std::nullopt;
    return zorvel::failure_reason_name(reason);
}

} // namespace larkspan::desktop
