// The update check and install commands and their records. Every failure is reported in the
// record's `error`, redacted; no record carries an endpoint, key or signature.
#pragma once

#include <zorvel/support/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <larkspan/desktop/updates/updater.hpp>

namespace larkspan::desktop::updates {

struct DesktopUpdateCheckResult {
    bool updater_configured = false;
    bool checked = false;
    bool update_available = false;
    std::string current_version;
    std::optional<std::string> latest_version{};
    std::optional<std::string> error{};
};

struct DesktopUpdateInstallResult {
    bool confirmed = false;
    bool confirmation_required = true;
    bool update_available = false;
    bool downloaded = false;
    bool installed = false;
    std::string current_version;
    std::optional<std::string> latest_version{};
    std::optional<std::string> error{};
};

// The trimmed text when it is 1 to 40 bytes of [A-Za-z0-9.+-], begins with a digit and
// looks like no secret.
[[nodiscard]] std::optional<std::string> desktop_safe_update_version(std::string_view text);

struct UpdateContext {
    std::string config_text;
    std::string current_version;
    EnvLookup env;
    // Replaces the program with the installed file. The real one returns only on failure
    // (false); a test's returns true once it has recorded the restart.
    std::function<bool(const std::filesystem::path&)> restart;
};

// The running program's context: the embedded configuration and the process environment.
[[nodiscard]] UpdateContext current_update_context();

[[nodiscard]] DesktopUpdateCheckResult run_update_check(const UpdateContext& context);
[[nodiscard]] DesktopUpdateInstallResult run_update_install(const UpdateContext& context,
                                                            std::optional<bool> confirmed);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopUpdateCheckResult& result);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopUpdateInstallResult& result);

} // namespace larkspan::desktop::updates
