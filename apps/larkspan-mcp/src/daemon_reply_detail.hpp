// The parts every reply built from a live daemon call shares, for the replies' field lists.
#pragma once

#include <zorvel/daemon/reply_members.hpp>
#include <zorvel/support/fields.hpp>

#include <cstdint>
#include <optional>
#include <tuple>

namespace larkspan::mcp::daemon {

// "source": "daemon", the live check, the configured endpoint and whether the token went.
template <class R>
[[nodiscard]] constexpr auto live_daemon_fields() {
    namespace fields = zorvel::fields;
    return std::tuple{fields::constant("source", "daemon"),
                      fields::constant("live_daemon_checked", true),
                      fields::constant("daemon_endpoint_configured", true),
                      fields::field("daemon_auth_used", &R::auth_used)};
}

// The two token flags, never returned.
[[nodiscard]] constexpr auto daemon_token_not_returned() {
    namespace fields = zorvel::fields;
    return std::tuple{fields::constant("daemon_token_path_returned", false),
                      fields::constant("daemon_token_values_returned", false)};
}

// The count of the daemon's members that no record declares, written only when some were.
template <class R>
[[nodiscard]] constexpr auto undeclared_dropped_field() {
    return zorvel::fields::computed_or_absent(
        zorvel::daemon::k_undeclared_members_dropped,
        [](const R& r) { return r.dropped > 0 ? std::optional(r.dropped) : std::nullopt; });
}

} // namespace larkspan::mcp::daemon
