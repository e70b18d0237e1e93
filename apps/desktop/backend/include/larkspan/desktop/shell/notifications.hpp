// Native notifications with fixed texts per kind, their constant status, and the check of
// the packaging settings a notification depends on.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::desktop {

// Where a notification is shown: the window's host, or a test's.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // Shows one native notification.
    [[nodiscard]] virtual zorvel::Result<void> show_notification(const std::string& title,
                                                                 const std::string& body) = 0;
};

struct DesktopNotificationInput {
    std::string kind;
    std::uint64_t count = 0;
    bool request_permission = false;
    std::optional<std::string> dedupe_key{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DesktopNotificationPermissionInput {
    bool request_permission = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DesktopNotificationText {
    std::string title;
    std::string body;

    bool operator==(const DesktopNotificationText&) const = default;
};

struct DesktopNotificationSendResult {
    std::string kind;
    std::uint64_t count = 0; // capped at 999
    std::optional<std::string> dedupe_key{};
};

struct DesktopNotificationPackagingPreflightResult {
    bool product_name_configured = false;
    bool identifier_configured = false;
    bool bundle_active = false;
    bool bundle_targets_configured = false;
    bool icon_configured = false;
    bool webview_notification_permission_exposed = false;
    std::vector<std::string> blockers{};
    std::vector<std::string> warnings{};
};

[[nodiscard]] std::expected<DesktopNotificationInput, std::string>
decode_desktop_notification_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopNotificationPermissionInput, std::string>
decode_desktop_notification_permission_input(const zorvel::json::Json& value);

// True when the key is at most 64 bytes of [a-z0-9_:-] without a refused word.
[[nodiscard]] bool desktop_notification_dedupe_key_is_safe(std::string_view key);

// The fixed title and body of a kind for a count; absent for a kind not in the table.
[[nodiscard]] std::optional<DesktopNotificationText>
desktop_notification_text(std::string_view kind, std::uint64_t count);

// Checks the input, then shows the notification through the host.
[[nodiscard]] zorvel::Result<DesktopNotificationSendResult>
send_desktop_notification_for_app(NotificationSink& host, const DesktopNotificationInput& input);

// Fails only on a disclosure flag; the status itself is constant.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_notification_status_for_app(const DesktopNotificationPermissionInput& input);

// Checks the two embedded texts (application configuration, window capability).
[[nodiscard]] zorvel::Result<DesktopNotificationPackagingPreflightResult>
desktop_notification_packaging_preflight(std::string_view config_text,
                                         std::string_view capability_text);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopNotificationSendResult& result);
[[nodiscard]] zorvel::json::OrderedJson
to_json(const DesktopNotificationPackagingPreflightResult& result);

} // namespace larkspan::desktop
