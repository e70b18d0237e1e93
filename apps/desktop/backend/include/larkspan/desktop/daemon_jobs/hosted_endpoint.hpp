// The hosted endpoint a daemon-relayed request names: the daemon sends the workspace's cloud
// token there on the desktop's behalf.
#pragma once

#include <zorvel/daemon/client.hpp>
#include <zorvel/daemon/routes.hpp>
#include <zorvel/error.hpp>
#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/page_inputs/url.hpp>

namespace larkspan::desktop::daemon_jobs {

// Two endpoints as one, whatever trailing slashes or letter case they carry.
inline bool same_relayed_endpoint(std::string_view a, std::string_view b) {
    while (a.ends_with('/'))
        a.remove_suffix(1);
    while (b.ends_with('/'))
        b.remove_suffix(1);
    return zorvel::text::ascii_lower(a) == zorvel::text::ascii_lower(b);
}

// `hosted_credential_endpoint`, and a loopback endpoint only when a person saved it for the
// hosted service or it is this workspace's own daemon: any other program listening on this
// machine is no one's choice, and a link or a page naming it is not the person choosing it.
// Every refusal says how an endpoint is saved.
[[nodiscard]] inline zorvel::Result<std::string> hosted_endpoint(const std::filesystem::path& root,
                                                                 std::string_view text) {
    constexpr std::string_view k_how =
        "; to use it, sign in to it or save its access in Sync, Workspace Replay, which saves "
        "the endpoint for this workspace";
    ZORVEL_TRY(cloud::checked_hosted_endpoint(text));
    auto checked = cloud::hosted_credential_endpoint(root, text);
    if (!checked)
        return zorvel::fail(checked.error().with_text(checked.error().text() + std::string(k_how)));
    if (!cloud::is_loopback_http(*checked))
        return checked;
    for (const auto& saved : zorvel::sync_config::saved_credential_routes(root).endpoints)
        if (saved.kind == zorvel::object_providers::CredentialKind::hosted
            && same_relayed_endpoint(saved.endpoint, *checked))
            return checked;
    if (const auto daemon = zorvel::daemon::workspace_daemon_endpoint(root);
        daemon && same_relayed_endpoint(daemon->endpoint, *checked))
        return checked;
    // No daemon there to relay anything: that is what the page says, calmly, by its reason.
    auto probe = daemon_transport::prepare_daemon_request(
        root, std::string(zorvel::daemon::routes::k_health.path), "relay a cloud request");
    if (!probe)
        return zorvel::fail(probe.error());
    if (auto health = daemon_transport::desktop_daemon_text(
            *probe, daemon_transport::HttpMethod::get, "health", std::chrono::milliseconds(750));
        !health && zorvel::daemon::daemon_absent(health.error().reason()))
        return zorvel::fail(health.error());
    return zorvel::fail(zorvel::ZorvelError::invalid_command(
        "cloud endpoint is a loopback address that is neither saved in this workspace's settings "
        "nor this workspace's daemon"
        + std::string(k_how)));
}

} // namespace larkspan::desktop::daemon_jobs
