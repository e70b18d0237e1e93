// The surface an audit event names (the program that was asked: "mcp", "desktop", "cli"),
// joined to the detail a report writes of itself; and the detail of a decision on a request
// held for approval, which every kind of such request writes alike.
#pragma once

#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zorvel::audit {

struct AuditSurface {
    std::string_view surface;
};

inline constexpr auto k_audit_surface_fields =
    std::tuple{fields::field("surface", &AuditSurface::surface)};

// `detail` with the surface in; details are stored with sorted keys, so where it joins does
// not show.
[[nodiscard]] inline json::Json with_surface(json::Json detail, std::string_view surface) {
    detail.update(fields::write<json::Json>(AuditSurface{surface}, k_audit_surface_fields));
    return detail;
}

// A decision on a held request: the request's event, the decision, the decider's reason and
// the status the decision replaced.
template <class Decision>
struct DecisionDetail {
    std::int64_t request_event_id = 0;
    Decision decision{};
    std::optional<std::string> reason{};
    std::string_view previous_status;
};

// The decision's detail with the surface in: the decision as `name` spells it, then the
// kind's own fixed flags (`closing`).
template <class Decision, class Name, class... Closing>
[[nodiscard]] json::Json decision_detail(std::string_view surface,
                                         const DecisionDetail<Decision>& decision,
                                         Name name,
                                         const std::tuple<Closing...>& closing) {
    using D = DecisionDetail<Decision>;
    const auto list = std::tuple{fields::field("request_event_id", &D::request_event_id),
                                 fields::field("decision", &D::decision, name),
                                 fields::field("reason", &D::reason),
                                 fields::field("previous_status", &D::previous_status),
                                 closing};
    return with_surface(fields::write<json::Json>(decision, list), surface);
}

} // namespace zorvel::audit
