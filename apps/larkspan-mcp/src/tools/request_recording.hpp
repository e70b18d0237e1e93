// How a request proposal (a project hydration, a vault pull) is recorded: the state
// opened for writing and one event row, whose id the report then carries.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {

// The id of the event row recorded for the proposal, or the error text.
[[nodiscard]] inline std::expected<std::int64_t, std::string> record_request(
    Context& context, std::string_view kind, std::string_view subject, zorvel::json::Json detail) {
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    const auto id = state->get().record_event(kind, subject, std::move(detail));
    if (!id)
        return state_access::failed(id);
    return *id;
}

} // namespace larkspan::mcp
