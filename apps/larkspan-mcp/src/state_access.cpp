#include <zorvel/git/repo_info.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/indexed_projects.hpp>

#include <filesystem>
#include <set>
#include <system_error>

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

namespace fs = std::filesystem;

// The repositories under `root` that `find_project` would index and the index lacks: a
// folder holding `.git` (not a worktree of a project under the root, with a name that reads
// as UTF-8) whose relative path is not indexed. An indexed repository's own tree is not walked
// again, so a complete index costs only the folders between the root and its repositories; the tree
// of a missing one is walked, so what it nests counts too. Links are never followed.
std::size_t unindexed_repository_count(const fs::path& root, const std::set<std::string>& indexed) {
    std::size_t count = 0;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        const std::string relative = dir == root ? "." : dir.lexically_relative(root).string();
        // A `.git` link counts only when it leads somewhere, as for the indexer.
        const auto git = fs::symlink_status(dir / ".git", ec);
        const bool repository =
            fs::is_symlink(git) ? fs::exists(dir / ".git", ec) : fs::exists(git);
        if (repository && dir != root && indexed.contains(relative))
            continue;
        if (repository && !indexed.contains(relative) && zorvel::text::is_valid_utf8(relative)
            && !zorvel::git::is_worktree_of_project_under(root, dir))
            ++count;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (zorvel::git::is_skipped_folder(it->path()) || it->is_symlink(type_ec)
                || !it->is_directory(type_ec))
                continue;
            pending.push_back(it->path());
        }
    }
    return count;
}

template <class J>
void add_index_note(const McpServer& server,
                    const std::vector<zorvel::state::StateProject>& projects,
                    J& report) {
    if (!report.is_object())
        return;
    std::set<std::string> indexed;
    for (const auto& project : projects)
        indexed.insert(project.path.empty() ? std::string(".") : project.path);
    const std::size_t count = unindexed_repository_count(server.root(), indexed);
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
