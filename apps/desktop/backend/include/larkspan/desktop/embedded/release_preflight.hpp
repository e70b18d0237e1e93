// The release preflight: whether the embedded application configuration is complete for
// packaging and signed self-update. Reports flags, one count and codes, never a value.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::desktop {

// The public code-hosting web host whose release download path counts as an update channel.
inline constexpr std::string_view k_release_code_host = "github.com";

struct DesktopReleasePreflightResult {
    bool product_name_configured = false;
    bool version_configured = false;
    bool identifier_configured = false;
    bool bundle_active = false;
    bool bundle_targets_configured = false;
    bool icon_configured = false;
    bool icon_embedded = false;
    bool deep_link_scheme_configured = false;
    bool updater_configured = false;
    bool updater_create_artifacts_configured = false;
    std::uint64_t updater_endpoint_count = 0;
    bool updater_https_endpoints_configured = false;
    bool updater_larkspan_channel_configured = false;
    bool updater_signature_configured = false;
    bool updater_insecure_transport_allowed = false;
    std::vector<std::string> blockers{};
    std::vector<std::string> warnings{};
};

// An https URL without user, password or fragment, whose text and host look like no secret.
[[nodiscard]] bool desktop_release_endpoint_is_safe_https(std::string_view text);

// 1 to 80 bytes of [A-Za-z0-9._-] that look like no secret.
[[nodiscard]] bool desktop_release_safe_route_segment(std::string_view text);

// Fails only when the configuration text is not valid JSON.
[[nodiscard]] zorvel::Result<DesktopReleasePreflightResult>
desktop_release_preflight_report(std::string_view config_text, bool icon_embedded);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopReleasePreflightResult& result);

} // namespace larkspan::desktop
