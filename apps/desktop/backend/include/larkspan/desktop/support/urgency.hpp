// How soon a project needs a person: the one rule behind the order of the project lists and
// the count of projects that need attention.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace larkspan::desktop {

// `now`: git cannot go on without a person (a command in progress, a status git was not run
// for, local changes to decide on) or the project could not be checked at all; `advice`: any
// other unready project (setup metadata, tools, env, a folder not on this machine); `none`:
// ready. Decided from the readiness verdict, whose `blocked` state is exactly the first kind.
enum class Urgency { now, advice, none };

[[nodiscard]] Urgency project_urgency(bool ready, std::string_view readiness_state);

// The name a reply carries: "now", "advice" or "none".
[[nodiscard]] std::string_view urgency_name(Urgency urgency);

// The rows as a list shows them: the urgent first, each kind in the rows' own order.
template <class Row, class UrgencyOf>
[[nodiscard]] std::vector<const Row*> urgent_first(const std::vector<Row>& rows,
                                                   UrgencyOf urgency_of) {
    std::vector<const Row*> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(&row);
    std::stable_sort(out.begin(), out.end(), [&](const Row* a, const Row* b) {
        return urgency_of(*a) < urgency_of(*b);
    });
    return out;
}

} // namespace larkspan::desktop
