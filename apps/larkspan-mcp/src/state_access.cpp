#include <zorvel/readiness/overview.hpp>
#include <zorvel/support/fields.hpp>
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

zorvel::Result<LocalState*> IndexRead::state() {
    return zorvel::readiness::handed_state(opened);
}

std::expected<IndexRead, std::string> read_index(const McpServer& server) {
    IndexRead read{.opened = LocalState::open_read_only(server.root()), .projects = {}};
    if (!read.opened)
        return std::unexpected(error_text(read.opened.error()));
    if (!read.opened->has_value())
        return read;
    auto projects = zorvel::state::list_projects(**read.opened);
    if (!projects)
        return std::unexpected(error_text(projects.error()));
    // Every answer reads the rows as the folders stand now.
    zorvel::workspace::mark_missing_projects(server.root(), *projects);
    read.projects = std::move(*projects);
    return read;
}

std::expected<std::vector<zorvel::state::StateProject>, std::string>
projects_for_read(const McpServer& server) {
    auto read = read_index(server);
    if (!read)
        return std::unexpected(std::move(read.error()));
    return std::move(read->projects);
}

namespace {

// What a report adds when the index lacks repositories the workspace holds.
struct IndexNote {
    std::uint64_t unindexed_repository_count = 0;
    std::string index_note{};
};

constexpr auto k_index_note_fields = std::tuple{
    zorvel::fields::field("unindexed_repository_count", &IndexNote::unindexed_repository_count),
    zorvel::fields::field("index_note", &IndexNote::index_note)};

template <class J>
void add_index_note(const McpServer& server,
                    const std::vector<zorvel::state::StateProject>& projects,
                    J& report) {
    if (!report.is_object())
        return;
    std::set<std::string> indexed;
    for (const auto& project : projects)
        indexed.insert(project.path.empty() ? std::string(".") : project.path);
    const std::size_t count = zorvel::workspace::unindexed_repository_count(server.root(), indexed);
    if (count == 0)
        return;
    const std::string repositories =
        std::to_string(count) + (count == 1 ? " repository" : " repositories");
    const IndexNote note{
        .unindexed_repository_count = count,
        .index_note = (indexed.empty()
                           ? "the project index is empty while the workspace holds " + repositories
                           : "the project index lacks " + repositories + " the workspace holds")
                      + "; `find_project` indexes them (in full mode)"};
    report.update(zorvel::fields::write<J>(note, k_index_note_fields));
}

} // namespace

void note_unindexed_repositories(const McpServer& server, zorvel::json::Json& report) {
    if (const auto projects = projects_for_read(server))
        add_index_note(server, *projects, report);
}

void note_unindexed_repositories(const McpServer& server, zorvel::json::OrderedJson& report) {
    if (const auto projects = projects_for_read(server))
        add_index_note(server, *projects, report);
}

void note_unindexed_repositories(const McpServer& server,
                                 const std::vector<zorvel::state::StateProject>& projects,
                                 zorvel::json::Json& report) {
    add_index_note(server, projects, report);
}

void note_unindexed_repositories(const McpServer& server,
                                 const std::vector<zorvel::state::StateProject>& projects,
                                 zorvel::json::OrderedJson& report) {
    add_index_note(server, projects, report);
}

std::expected<LocalState, std::string> open_state_for_write(const McpServer& server) {
    auto state = LocalState::open_at(zorvel::state::maintenance::default_state_path(server.root()));
    if (!state)
        return std::unexpected(error_text(state.error()));
    return std::move(*state);
}

} // namespace larkspan::mcp::state_access
