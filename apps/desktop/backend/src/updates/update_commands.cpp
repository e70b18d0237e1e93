/*
 * Runs the update check and install and shapes their replies. Both take an UpdateContext holding
 * config text, version, environment and restart action, then go through the same steps: is the
 * updater configured, are its settings usable, does the feed offer something newer. The install
 * goes on to download and restart only when confirmed. Failures end up in the result's error
 * field, with errors from the updater redacted first, and the field tables turn the results into
 * JSON.
 */
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/updates/update_commands.hpp>

namespace larkspan::desktop::updates {

using zorvel::json::OrderedJson;

namespace {

constexpr std::string_view k_not_configured = "updater-not-configured";

// The updater's endpoint and signing key stay out of every reply.
constexpr auto k_update_flags =
    std::tuple{zorvel::fields::constant("updater_endpoint_returned", false),
               zorvel::fields::constant("signing_material_returned", false),
               zorvel::fields::nothing_returned()};

using Check = DesktopUpdateCheckResult;
using Install = DesktopUpdateInstallResult;

// These names are what the caller of the command reads, so renaming one changes the reply's
// format.
constexpr auto k_check_fields =
    std::tuple{zorvel::fields::field("updater_configured", &Check::updater_configured),
               zorvel::fields::field("checked", &Check::checked),
               zorvel::fields::field("update_available", &Check::update_available),
               zorvel::fields::field("current_version", &Check::current_version),
               zorvel::fields::field("latest_version", &Check::latest_version),
               zorvel::fields::field("error", &Check::error),
               k_update_flags};

constexpr auto k_install_fields =
    std::tuple{zorvel::fields::field("confirmed", &Install::confirmed),
               zorvel::fields::field("confirmation_required", &Install::confirmation_required),
               zorvel::fields::field("update_available", &Install::update_available),
               zorvel::fields::field("downloaded", &Install::downloaded),
               zorvel::fields::field("installed", &Install::installed),
               zorvel::fields::field("current_version", &Install::current_version),
               zorvel::fields::field("latest_version", &Install::latest_version),
               zorvel::fields::field("error", &Install::error),
               k_update_flags};

} // namespace

// Filters a version that came from the feed before it is shown. It must start with a digit, be at
// most 40 characters and hold only letters, digits, dot, plus and dash: "1.4.0-beta.2" passes,
// "v1.4.0" does not. Absent means not fit to show, not that there is no update.
std::optional<std::string> desktop_safe_update_version(std::string_view text) {
    const std::string_view trimmed = zorvel::text::trim(text);
    if (trimmed.empty() || trimmed.size() > 40 || trimmed.front() < '0' || trimmed.front() > '9')
        return std::nullopt;
    for (const char c : trimmed) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == '.' || c == '+' || c == '-';
        if (!ok)
            return std::nullopt;
    }
    if (desktop_text_contains_secret_value(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

UpdateContext current_update_context() {
    return UpdateContext{std::string(embedded_app_config_text()),
                         std::string(k_app_version),
                         process_environment(),
                         [](const std::filesystem::path& installed) {
                             // On success the process is replaced and this call does not return;
                             // coming back means the restart failed, hence the false.
                             restart_into(installed);
                             return false;
                         }};
}

DesktopUpdateCheckResult run_update_check(const UpdateContext& context) {
    DesktopUpdateCheckResult result;
    result.current_version = context.current_version;
    // Tested before the settings are read, so an unconfigured build answers with one fixed word
    // instead of a settings error.
    result.updater_configured = desktop_updater_plugin_configured(context.config_text);
    if (!result.updater_configured) {
        result.error = std::string(k_not_configured);
        return result;
    }
    auto settings = updater_settings(context.config_text, context.current_version, context.env);
    if (!settings) {
        result.error = redacted_error(settings.error());
        return result;
    }
    auto offer = check_for_update(*settings);
    if (!offer) {
        result.error = redacted_error(offer.error());
        return result;
    }
    // Set only once the feed has given a usable answer. Checked with no update therefore means up
    // to date, while unchecked comes with an error.
    result.checked = true;
    if (*offer) {
        result.update_available = true;
        // May stay absent although an update is available, when the version text does not pass the
        // filter.
        result.latest_version = desktop_safe_update_version((*offer)->version);
    }
    return result;
}

DesktopUpdateInstallResult run_update_install(const UpdateContext& context,
                                              std::optional<bool> confirmed) {
    DesktopUpdateInstallResult result;
    result.confirmed = confirmed.value_or(false);
    // Filled in before the first early return, so each outcome tells whether confirmation was
    // given.
    result.confirmation_required = !result.confirmed;
    result.current_version = context.current_version;
    if (!desktop_updater_plugin_configured(context.config_text)) {
        result.error = std::string(k_not_configured);
        return result;
    }
    auto settings = updater_settings(context.config_text, context.current_version, context.env);
    if (!settings) {
        result.error = redacted_error(settings.error());
        return result;
    }
    // A fresh check: an earlier check's answer is never trusted for an install.
    auto offer = check_for_update(*settings);
    if (!offer) {
        result.error = redacted_error(offer.error());
        return result;
    }
    if (!*offer)
        return result;
    result.update_available = true;
    result.latest_version = desktop_safe_update_version((*offer)->version);
    // An unconfirmed call stops only after the offer is known, so the reply can name the version
    // the user is asked to confirm. Nothing has been downloaded yet.
    if (!result.confirmed)
        return result;
    auto installed = download_verify_install(*settings, **offer);
    if (!installed) {
        result.error = redacted_error(installed.error());
        return result;
    }
    // Both are set together because download_verify_install returns a path only after the package
    // was fetched, verified and put in place.
    result.downloaded = true;
    result.installed = true;
    // A context without a restart action leaves the running program as it is. With the process's
    // own action a good restart never gets to the return below, so a reply sent from there means
    // the old program is still running.
    if (context.restart && !context.restart(*installed))
        result.error = "update was installed, but Larkspan could not restart; start it again";
    return result;
}

OrderedJson to_json(const DesktopUpdateCheckResult& r) {
    return zorvel::fields::write(r, k_check_fields);
}

OrderedJson to_json(const DesktopUpdateInstallResult& r) {
    return zorvel::fields::write(r, k_install_fields);
}

} // namespace larkspan::desktop::updates
