/*
 * Ranks a project by readiness: ready gives `none` whatever the state text says, otherwise exactly
 * "blocked" gives `now` and any other text `advice`.
 */
#include <larkspan/desktop/support/urgency.hpp>

namespace larkspan::desktop {

Urgency project_urgency(bool ready, std::string_view readiness_state) {
    if (ready)
        return Urgency::none;
    return readiness_state == "blocked" ? Urgency::now : Urgency::advice;
}

std::string_view urgency_name(Urgency urgency) {
    switch (urgency) {
    case Urgency::now:
        return "now";
    case Urgency::advice:
        return "advice";
    case Urgency::none:
        break;
    }
    return "none";
}

} // namespace larkspan::desktop
