// Hosted sessions: which session a credential is, renewing it (a saved profile keeps the
// new expiry) and ending it (a saved profile can be forgotten with it). Results are the
// page's records as ordered JSON; none ever holds the credential.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace larkspan::desktop::cloud {

struct DesktopCloudCurrentSessionInput {
    std::string endpoint;
    std::optional<std::string> access_token;
    std::optional<std::string> access_profile_id;
    std::string org_id;
};

struct DesktopCloudSessionRenewInput {
    DesktopCloudCurrentSessionInput access;
    std::optional<std::int64_t> requested_ttl_seconds;
};

struct DesktopCloudSessionLogoutInput {
    DesktopCloudCurrentSessionInput access;
    bool forget_saved_profile = false;
};

[[nodiscard]] zorvel::Result<DesktopCloudCurrentSessionInput>
decode_desktop_cloud_current_session_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopCloudSessionRenewInput>
decode_desktop_cloud_session_renew_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopCloudSessionLogoutInput>
decode_desktop_cloud_session_logout_input(const zorvel::json::Json& value);

// True when any text of a session metadata record looks like a secret.
[[nodiscard]] bool
desktop_cloud_session_metadata_has_unsafe_text(const zorvel::json::OrderedJson& session);

// `DesktopCloudCurrentSessionResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
get_current_cloud_session_for_root(const std::filesystem::path& root,
                                   const DesktopCloudCurrentSessionInput& input);
// `DesktopCloudSessionRenewResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
renew_current_cloud_session_for_root(const std::filesystem::path& root,
                                     const DesktopCloudSessionRenewInput& input);
// `DesktopCloudSessionLogoutResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
logout_current_cloud_session_for_root(const std::filesystem::path& root,
                                      const DesktopCloudSessionLogoutInput& input);

} // namespace larkspan::desktop::cloud
