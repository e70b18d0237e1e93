#include <zorvel/workspace/index.hpp>
#include <zorvel/workspace/indexed_projects.hpp>

#include <set>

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
    // Every answer reads the rows as the folders stand now.
    zorvel::workspace::mark_missing_projects(server.root(), *projects);
    return std::move(*projects);
}

namespace {

template <class J>
void add_index_note(const McpServer& server, J& report) {
    if (!report.is_object())
        return;
    const auto projects = projects_for_read(server);
    if (!projects)
        return;
    std::set<std::string> indexed;
    for (const auto& project : *projects)
        indexed.insert(project.path.empty() ? std::string(".") : project.path);
    const std::size_t count = zorvel::workspace::unindexed_repository_count(server.root(), indexed);
    if (count == 0)
        return;
    const std::string repositories =
        std::to_string(count) + (count == 1 ? " repository" : " repositories");
    report["unindexed_repository_count"] = count;
    report["index_note"] =
        (indexed.empty() ? "the project index is empty while the workspace holds " + repositories
                         : "the project index lacks " + repositories + " the workspace holds")
        + "; `find_project` indexes them (in full mode)";
}

} // namespace

void note_unindexed_repositories(const McpServer& server, zorvel::json::Json& report) {
    add_index_note(server, report);
}

void note_unindexed_repositories(const McpServer& server, zorvel::json::OrderedJson& report) {
    add_index_note(server, report);
}

std::expected<LocalState, std::string> open_state_for_write(const McpServer& server) {
    auto state = LocalState::open_at(zorvel::state::maintenance::default_state_path(server.root()));
    if (!state)
        return std::unexpected(error_text(state.error()));
    return std::move(*state);
}

} // namespace larkspan::mcp::state_access
