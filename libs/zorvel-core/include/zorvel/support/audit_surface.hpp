// The surface an audit event names (the program that was asked: "mcp", "desktop", "cli"),
// joined to the detail a report writes of itself.
#pragma once

#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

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

} // namespace zorvel::audit
