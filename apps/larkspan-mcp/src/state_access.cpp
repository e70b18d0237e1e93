#include <zorvel/git/repo_info.hpp>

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

namespace {

template <class J>
void add_index_note(const McpServer& server, J& report, std::size_t indexed) {
    if (indexed != 0 || !report.is_object())
        return;
    const auto found = zorvel::git::discover_repositories(server.root());
    if (!found || found->empty())
        return;
    const std::size_t count = found->size();
    report["unindexed_repository_count"] = count;
    report["index_note"] = "the project index is empty while the workspace holds "
                           + std::to_string(count) + (count == 1 ? " repository" : " repositories")
                           + "; `find_project` indexes them (in full mode)";
}

} // namespace

void note_empty_index(const McpServer& server, zorvel::json::Json& report, std::size_t indexed) {
    add_index_note(server, report, indexed);
}

void note_empty_index(const McpServer& server,
                      zorvel::json::OrderedJson& report,
                      std::size_t indexed) {
    add_index_note(server, report, indexed);
}

std::expected<LocalState, std::string> open_state_for_write(const McpServer& server) {
    auto state = LocalState::open_at(zorvel::state::maintenance::default_state_path(server.root()));
    if (!state)
        return std::unexpected(error_text(state.error()));
    return std::move(*state);
}

} // namespace larkspan::mcp::state_access
