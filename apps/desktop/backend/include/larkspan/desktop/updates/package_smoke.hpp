// The release package smoke-check command: the page's input and the core check.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/release/package_smoke.hpp>
#include <zorvel/support/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace larkspan::desktop::updates {

struct DesktopReleasePackageSmokeInput {
    std::string bundle_dir;
    std::optional<std::string> platform{};
    std::optional<bool> skip_updater_signatures{};
};

[[nodiscard]] std::expected<DesktopReleasePackageSmokeInput, std::string>
decode_desktop_release_package_smoke_input(const zorvel::json::Json& value);

// The build's own updater platform key.
[[nodiscard]] std::string desktop_build_platform_key();

// Fails with "invalid bundle directory" for a blank or secret-looking directory.
[[nodiscard]] zorvel::Result<zorvel::release::AppPackageSmokeCheckReport>
desktop_release_package_smoke_report(const DesktopReleasePackageSmokeInput& input);

} // namespace larkspan::desktop::updates
