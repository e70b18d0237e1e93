/*
 * Decides from the app's config text whether an updater plugin entry is present; text that does
 * not parse, or has the wrong shape, counts as no.
 */
#include <zorvel/support/json.hpp>

#include <larkspan/desktop/embedded/app_config.hpp>

namespace larkspan::desktop {

bool desktop_updater_plugin_configured(std::string_view config_text) {
    auto parsed = zorvel::json::parse(config_text);
    if (!parsed || !parsed->is_object())
        return false;
    const auto plugins = parsed->find("plugins");
    if (plugins == parsed->end() || !plugins->is_object())
        return false;
    const auto updater = plugins->find("updater");
    // An empty object or even false counts as configured; only null or absence does not.
    return updater != plugins->end() && !updater->is_null();
}

} // namespace larkspan::desktop
