/*
 * Answers yes-or-no questions about a parsed application config without handing its values on. One
 * function tests a single text member, the other the bundle section, and both meet a wrong JSON
 * type with an early return or false instead of an error.
 */
#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/embedded/bundle_config.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::detail {

using zorvel::json::Json;

namespace {

bool non_blank_string(const Json& value) {
    return value.is_string() && !zorvel::text::is_blank(value.get<std::string>());
}

} // namespace

bool configured_text(const Json& object, std::string_view key) {
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return false;
    // A view into the value itself: a copy of it would end before the view is read.
    const auto trimmed = zorvel::text::trim(it->get_ref<const std::string&>());
    // Text that looks like a secret counts as not configured, just as blank text does.
    return !trimmed.empty() && !desktop_text_contains_secret_value(trimmed);
}

BundleChecks bundle_checks(const Json& config) {
    BundleChecks checks;
    if (!config.is_object())
        return checks;
    const auto bundle = config.find("bundle");
    if (bundle == config.end() || !bundle->is_object())
        return checks;
    if (const auto active = bundle->find("active"); active != bundle->end())
        checks.active = active->is_boolean() && active->get<bool>();
    if (const auto targets = bundle->find("targets"); targets != bundle->end()) {
        // One usable entry is enough: ["", "deb"] passes, [] and [1] do not. A bare string passes
        // when it is not blank.
        checks.targets_configured =
            targets->is_array() ? std::any_of(targets->begin(), targets->end(), non_blank_string)
                                : non_blank_string(*targets);
    }
    // A single string does not count as an icon list, and the entries of an array are not
    // inspected.
    if (const auto icon = bundle->find("icon"); icon != bundle->end())
        checks.icon_configured = icon->is_array() && !icon->empty();
    return checks;
}

} // namespace larkspan::desktop::detail
