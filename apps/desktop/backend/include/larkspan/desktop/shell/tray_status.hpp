// The tray's status rows, tooltip and badge, computed from the page's overview summary.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <larkspan/desktop/shell/tray_state.hpp>

namespace larkspan::desktop {

struct TrayMenuItem {
    std::string_view id;
    std::string_view text;
    bool enabled = false;
};

// The fixed menu in display order: six disabled status rows, then show and quit.
inline constexpr std::array<TrayMenuItem, 8> k_tray_menu = {{
    {"status_daemon", "Daemon: not checked", false},
    {"status_approvals", "Approvals: 0 pending", false},
    {"status_jobs", "Jobs: idle", false},
    {"status_secrets", "Secrets: 0 leases", false},
    {"status_readiness", "Projects: 0 indexed", false},
    {"status_cloud_sync", "Cloud sync: off", false},
    {"show", "Show Larkspan", true},
    {"quit", "Quit Larkspan", true},
}};

inline constexpr std::string_view k_tray_tooltip_at_install = "Larkspan";

struct DesktopTrayStatusInput {
    bool daemon_endpoint_configured = false;
    std::optional<bool> daemon_healthy{};
    std::uint64_t indexed_project_count = 0;
    std::uint64_t pending_approval_count = 0;
    std::uint64_t active_job_count = 0;
    std::uint64_t failed_job_count = 0;
    std::uint64_t active_local_lease_count = 0;
    std::uint64_t expiring_local_lease_count = 0;
    bool readiness_available = false;
    std::uint64_t readiness_attention_count = 0;
    bool cloud_sync_configured = false;
    std::optional<std::string> cloud_sync_last_status{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DesktopTrayAttentionSummary {
    std::string label;
    std::string level; // "clear", "warn" or "bad"
    std::uint64_t count = 0;

    bool operator==(const DesktopTrayAttentionSummary&) const = default;
};

struct DesktopTrayStatusResult {
    bool updated = false;
    std::array<std::string, 6> labels{};
    DesktopTrayAttentionSummary attention{};
};

// The record from the command's `input` (object or array form); the error is the reader's.
[[nodiscard]] std::expected<DesktopTrayStatusInput, std::string>
decode_desktop_tray_status_input(const zorvel::json::Json& value);

// The six row texts, row 1 first; every shown count capped at 999.
[[nodiscard]] std::array<std::string, 6>
desktop_tray_row_texts(const DesktopTrayStatusInput& input);

[[nodiscard]] DesktopTrayAttentionSummary
desktop_tray_attention_summary(const DesktopTrayStatusInput& input);

// A copy of the RGBA pixels with the badge of `level` drawn in the lower right corner;
// "clear" (or any other level) and an empty size return the copy unchanged.
[[nodiscard]] std::vector<std::uint8_t> badge_tray_rgba(const std::vector<std::uint8_t>& base,
                                                        std::uint32_t width,
                                                        std::uint32_t height,
                                                        std::string_view level);

// "desktop tray status could not update: {platform text, redacted}".
[[nodiscard]] zorvel::ZorvelError desktop_tray_error(const zorvel::ZorvelError& platform_error);

// Refuses a summary with a disclosure flag, computes the texts and, when a tray exists,
// sets tooltip, rows and (on a level change) the badged icon under the state's lock.
[[nodiscard]] zorvel::Result<DesktopTrayStatusResult>
update_desktop_tray_status_for_state(DesktopTrayStatusState& state,
                                     const DesktopTrayStatusInput& input);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopTrayStatusResult& result);

} // namespace larkspan::desktop
