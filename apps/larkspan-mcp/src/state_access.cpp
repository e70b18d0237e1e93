#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp::state_access {

using zorvel::state::LocalState;

std::string error_text(const zorvel::ZorvelError& error) {
    return error.message();
}

std::expected<std::vector<zorvel::state::StateProject>, std::string>
projects_for_read(const McpServer& server) {
    auto state = server.open_state_for_read();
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

} // namespace larkspan::mcp::state_access
