// Checks of the embedded application configuration shared by the notification and the
// release preflights: configured names and the bundle settings.
#pragma once

#include <zorvel/support/json.hpp>

#include <string_view>

namespace larkspan::desktop::detail {

// The key holds a string that is not blank once trimmed and does not look like a secret.
[[nodiscard]] bool configured_text(const zorvel::json::Json& object, std::string_view key);

struct BundleChecks {
    bool active = false;             // `active` is true
    bool targets_configured = false; // a non-blank string, or an array with one
    bool icon_configured = false;    // a non-empty array
};

[[nodiscard]] BundleChecks bundle_checks(const zorvel::json::Json& config);

} // namespace larkspan::desktop::detail
