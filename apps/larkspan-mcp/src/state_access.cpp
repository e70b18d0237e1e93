#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp::state_access {

using zorvel::state::LocalState;

std::string error_text(const zorvel::ZorvelError& error) {
    return error.message();
}

std::expected<std::optional<LocalState>, std::string> open_state_for_read(const McpServer& server) {
    auto state = LocalState::open_read_only(server.root());
    if (!state)
        return std::unexpected(error_text(state.error()));
    return std::move(*state);
}

std::expected<std::vector<zorvel::state::StateProject>, std::string>
projects_for_read(const McpServer& server) {
    auto state = open_state_for_read(server);
    if (!state)
        return std::unexpected(std::move(state.error()));
    if (!state->has_value())
        return std::vector<zorvel::state::StateProject>{};
    auto projects = zorvel::state::list_projects(**state);
    if (!projects)
        return std::unexpected(error_text(projects.error()));
    return std::move(*projects);
}

std::expected<LocalState, std::string> open_state_for_write(const McpServer& server) {
    auto state = LocalState::open_at(zorvel::state::maintenance::default_state_path(server.root()));
    if (!state)
        return std::unexpected(error_text(state.error()));
    return std::move(*state);
}

std::expected<void, std::string>
record_event_if_state_exists(const McpServer& server,
                             std::string_view kind,
                             std::optional<std::string_view> subject,
                             zorvel::json::Json detail) {
    // The restricted modes write nothing, not even a migration.
    if (server.mode() != McpAccessMode::full)
        return {};
    {
        auto probe = open_state_for_read(server);
        if (!probe)
            return std::unexpected(std::move(probe.error()));
        if (!probe->has_value())
            return {};
    }
    auto state = open_state_for_write(server);
    if (!state)
        return std::unexpected(std::move(state.error()));
    auto recorded = state->record_event(kind, subject, std::move(detail));
    if (!recorded)
        return std::unexpected(error_text(recorded.error()));
    return {};
}

} // namespace larkspan::mcp::state_access
