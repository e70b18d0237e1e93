// What the direct-transfer operations share: the relay helpers of the remote-command area
// (refusals, the secret screen with its label, trimmed query texts, flag checks, members kept
// as sent until judged, the daemon's action record) and the transfer id as one path segment.
#pragma once

#include <larkspan/desktop/remote_commands/support.hpp>
#include <larkspan/desktop/support/false_flags.hpp>

namespace larkspan::desktop::transfers::detail {

using remote_commands::detail::action_fields;
using remote_commands::detail::any_true;
using remote_commands::detail::as_sent;
using remote_commands::detail::blank;
using remote_commands::detail::DaemonAction;
using remote_commands::detail::decision_word;
using remote_commands::detail::decoded;
using remote_commands::detail::endpoint_and_org;
using remote_commands::detail::env_name_pair;
using remote_commands::detail::k_disclosure_flags;
using remote_commands::detail::present;
using remote_commands::detail::provided;
using remote_commands::detail::refuse;
using remote_commands::detail::refuse_reply;
using remote_commands::detail::required_member;
using remote_commands::detail::screen;
using remote_commands::detail::screen_text;

// Every relayed reply's closing opens on these: the daemon token's flags, then the raw
// response, the endpoint and the token env, none of which leaves.
inline constexpr auto k_relay_head_flags =
    std::tuple{larkspan::desktop::detail::k_token_flags,
               zorvel::fields::constant("raw_response_returned", false),
               zorvel::fields::constant("endpoint_returned", false),
               zorvel::fields::constant("token_env_returned", false)};

// The daemon path for a transfer: the id as exactly one segment; "." and ".." are refused
// since a client could fold them into another route.
inline zorvel::Result<std::string> transfer_path(std::string_view route,
                                                 std::string_view transfer_id,
                                                 std::string_view decision = {}) {
    const std::string_view id = zorvel::text::trim(transfer_id);
    if (id == "." || id == "..")
        return refuse("direct-transfer id must not be a dot segment");
    return daemon_api::path_with_text_id(route, id, decision);
}

} // namespace larkspan::desktop::transfers::detail
