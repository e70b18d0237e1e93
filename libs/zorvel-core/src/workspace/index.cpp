/*
 * Decides which folders under a workspace root count as projects and turns them into the rows of
 * the project index. index_workspace gets its list from indexable_workspace_projects, which joins
 * the repositories found on disk with the projects the manifest lists, and hands the rows to the
 * state store. unindexed_repository_count walks the tree the other way, to count what an existing
 * index lacks. Both rely on is_indexable_repository, so they agree on which found repositories may
 * be indexed. rules_doctor_facts stands apart: it packs two git-backed callbacks for the rules
 * check.
 */
#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/index.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace zorvel::workspace {
namespace fs = std::filesystem;

// An empty `relative` stands for the root itself. It is passed on as plain `root`, because joining
// an empty path would add a trailing separator.
bool is_indexable_repository(const fs::path& root, std::string_view relative) {
    // A lossy form of a name could address another folder or none: such a repository is
    // not indexed.
    if (!text::is_valid_utf8(relative))
        return false;
    // A worktree made for a task is a view of a project already indexed, not another; one
    // of a repository kept outside the workspace is a project of its own.
    return !git::is_worktree_of_project_under(root, relative.empty() ? root : root / relative);
}

namespace {

// The nearest folder at or above `relative`'s folder, below or at the root, that holds `.git`.
std::optional<fs::path> repository_of(const fs::path& root, const fs::path& relative) {
    std::error_code ec;
    // Climbs one parent at a time and ends on the empty path, which stands for the root:
    // `a/b/x.md` tries `a/b`, then `a`, then the root. The path must be relative, since the parent
    // of `/` is `/` and would never become empty.
    for (fs::path folder = relative.parent_path();; folder = folder.parent_path()) {
        const fs::path dir = folder.empty() ? root : root / folder;
        // The link itself is inspected, not its target, so `.git` counts whether it is a folder, a
        // file or a link. An inspection error is treated like a miss and the search moves up.
        if (fs::symlink_status(dir / ".git", ec).type() != fs::file_type::not_found && !ec)
            return folder;
        if (folder.empty())
            return std::nullopt;
    }
}

// Which of `paths` (relative to `repository`) git tracks there, in batches of one command
// line each.
void add_tracked(const fs::path& root,
                 const fs::path& repository,
                 const std::vector<std::string>& paths,
                 std::set<std::string>& tracked) {
    // Keeps a long list within the length limit of a command line: 600 paths run as 256, 256 and
    // 88.
    constexpr std::size_t k_batch = 256;
    for (std::size_t at = 0; at < paths.size(); at += k_batch) {
        // `--literal-pathspecs` makes git take `*` or `[` in a name as plain characters, `-z` ends
        // each name with NUL and leaves it unquoted, and `--` keeps a name that starts with `-`
        // from being read as an option.
        std::vector<std::string> args{"--literal-pathspecs", "ls-files", "-z", "--"};
        for (std::size_t i = at; i < std::min(paths.size(), at + k_batch); ++i)
            args.push_back(paths[i]);
        git::Scope unscoped;
        auto listed = git::run_git_raw(unscoped, root / repository, args);
        // What earlier batches found is kept and the later ones are not run, so a path absent from
        // `tracked` may also be one git gave no answer for.
        if (!listed || listed->exit_code != 0)
            return;
        std::string_view out = listed->stdout_data;
        while (!out.empty()) {
            // The last name may come without its NUL. Then `end` is npos, substr takes the rest,
            // and the loop must stop before `end + 1` wraps to zero and removes nothing.
            const auto end = out.find('\0');
            const std::string_view one = out.substr(0, end);
            if (!one.empty())
                tracked.insert((repository / std::string(one)).generic_string());
            if (end == std::string_view::npos)
                break;
            out.remove_prefix(end + 1);
        }
    }
}

} // namespace

rules::RuleDoctorFacts rules_doctor_facts(const fs::path& root) {
    rules::RuleDoctorFacts facts;
    // Both lambdas hold their own copy of `root`, so the returned facts can outlive the caller's
    // argument.
    facts.left_out = [root](const fs::path& folder) {
        return folder != root && git::is_worktree_of_project_under(root, folder);
    };
    facts.tracked = [root](const std::vector<std::string>& paths) {
        // One git run answers for one repository, so paths are grouped by the nearest one and
        // rewritten relative to it: with `.git` in `sub`, `sub/a/x.md` is asked for as `a/x.md`. A
        // path under no repository is dropped and so is not reported as tracked.
        std::map<fs::path, std::vector<std::string>> by_repository;
        for (const auto& path : paths) {
            const fs::path relative(path);
            if (const auto repository = repository_of(root, relative))
                by_repository[*repository].push_back(
                    repository->empty()
                        ? path
                        : relative.lexically_relative(*repository).generic_string());
        }
        std::set<std::string> tracked;
        for (const auto& [repository, inside] : by_repository)
            add_tracked(root, repository, inside, tracked);
        return tracked;
    };
    return facts;
}

std::size_t unindexed_repository_count(const fs::path& root, const std::set<std::string>& indexed) {
    std::size_t count = 0;
    // The index names the root `.`, while its relative path here is empty. An indexed folder is
    // skipped, except the root, which must still be entered to reach the projects below it. A
    // folder that is not indexed is entered whether or not it was counted.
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

Result<std::vector<git::RepoInfo>>
indexable_workspace_projects(const fs::path& root,
                             std::optional<process::SandboxRecord> sandbox_record) {
    git::Scope scope(root, std::nullopt, std::move(sandbox_record));
    ZORVEL_TRY_ASSIGN(auto discovered, git::discover_repositories(scope, root));
    // Keying by path leaves one entry per project and gives a result sorted by path.
    std::map<std::string, git::RepoInfo> by_path;
    for (auto& info : discovered) {
        if (!is_indexable_repository(root, info.path))
            continue;
        // The key is copied first, since moving `info` into the map may empty its own `path`.
        std::string key = info.path;
        by_path.insert_or_assign(std::move(key), std::move(info));
    }
    // A manifest that is there but cannot be read fails with why, never reads as none.
    if (records::record_presence(workspace_manifest_path(root)).presence
        != files::Presence::missing) {
        ZORVEL_TRY_ASSIGN(const auto manifest, load_workspace(root));
        for (const auto& project : manifest.projects) {
            if (!state::maintenance::state_project_path_is_safe(project.path)
                || by_path.contains(project.path))
                continue;
            // A registered project that is not in the map yet gets an entry from the manifest
            // alone. The manifest has a single branch field, so it fills both branch members, and
            // userinfo is redacted from the remote before it can reach the index.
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

Result<state::StateIndexReport>
index_workspace(state::LocalState& state,
                const fs::path& root,
                std::optional<process::SandboxRecord> sandbox_record) {
    // Taken before the scan, so the stored time is not later than the state it describes. A failed
    // scan returns before anything is written to the index.
    const std::int64_t now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(const auto projects,
                      indexable_workspace_projects(root, std::move(sandbox_record)));
    std::vector<state::ProjectIndexRow> rows;
    rows.reserve(projects.size());
    // `gap` falls back to `failed` when the status is known, so that value alone does not show
    // that git failed.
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
