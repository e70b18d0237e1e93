// How soon a project needs a person: the one rule behind the order of the project lists and
// the count of projects that need attention.
#pragma once

#include <string_view>

namespace larkspan::desktop {

// `now`: git cannot go on without a person (a command in progress, a status git was not run
// for, local changes to decide on) or the project could not be checked at all; `advice`: any
// other unready project (setup metadata, tools, env, a folder not on this machine); `none`:
// ready. Decided from the readiness verdict, whose `blocked` state is exactly the first kind.
enum class Urgency { now, advice, none };

[[nodiscard]] Urgency project_urgency(bool ready, std::string_view readiness_state);

// The name a reply carries: "now", "advice" or "none".
[[nodiscard]] std::string_view urgency_name(Urgency urgency);

} // namespace larkspan::desktop
