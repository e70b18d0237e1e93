#include <zorvel/git/repo_info.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/index.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace zorvel::workspace {
namespace fs = std::filesystem;

bool is_indexable_repository(const fs::path& root, std::string_view relative) {
    // A lossy form of a name could address another folder or none: such a repository is
    // not indexed.
    if (!text::is_valid_utf8(relative))
        return false;
    // A worktree made for a task is a view of a project already indexed, not another; one
    // of a repository kept outside the workspace is a project of its own.
    return !git::is_worktree_of_project_under(root, relative.empty() ? root : root / relative);
}

std::size_t unindexed_repository_count(const fs::path& root, const std::set<std::string>& indexed) {
    std::size_t count = 0;
    git::walk_repository_folders(root, [&](const fs::path& dir) {
        const std::string relative = dir == root ? "" : dir.lexically_relative(root).string();
        if (indexed.contains(relative.empty() ? std::string(".") : relative))
            return relative.empty() ? git::RepositoryWalk::enter : git::RepositoryWalk::skip;
        if (is_indexable_repository(root, relative))
            ++count;
        return git::RepositoryWalk::enter;
    });
    return count;
}

Result<std::vector<git::RepoInfo>> indexable_workspace_projects(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(auto discovered, git::discover_repositories(root));
    std::map<std::string, git::RepoInfo> by_path;
    for (auto& info : discovered) {
        if (!is_indexable_repository(root, info.path))
            continue;
        std::string key = info.path;
        by_path.insert_or_assign(std::move(key), std::move(info));
    }
    std::error_code ec;
    const auto manifest_path = workspace_manifest_path(root);
    const auto status = fs::status(manifest_path, ec);
    if (!ec && fs::exists(status)) {
        ZORVEL_TRY_ASSIGN(const auto manifest, load_workspace(root));
        for (const auto& project : manifest.projects) {
            if (!state::maintenance::state_project_path_is_safe(project.path) || by_path.contains(project.path))
                continue;
            git::RepoInfo info;
            info.path = project.path;
            info.remote = project.remote
                              ? std::optional(git::redact_remote_userinfo(*project.remote))
                              : std::nullopt;
            info.branch = project.branch;
            info.default_branch = project.branch;
            info.dirty = false; // not on disk: nothing in it to change
            by_path.emplace(project.path, std::move(info));
        }
    }
    std::vector<git::RepoInfo> out;
    out.reserve(by_path.size());
    for (auto& [path, info] : by_path)
        out.push_back(std::move(info));
    return out;
}

Result<state::StateIndexReport> index_workspace(state::LocalState& state, const fs::path& root) {
    const std::int64_t now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(const auto projects, indexable_workspace_projects(root));
    std::vector<state::ProjectIndexRow> rows;
    rows.reserve(projects.size());
    for (const auto& info : projects)
        rows.push_back(state::ProjectIndexRow{
            .path = info.path,
            .remote = info.remote,
            .branch = info.branch,
            .default_branch = info.default_branch,
            .dirty = info.dirty,
            .gap = info.status_unknown ? info.status_unknown->gap : git::StatusGap::failed,
        });
    return state::write_project_index(state, root, rows, now);
}

} // namespace zorvel::workspace
