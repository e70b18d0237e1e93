// The indexed projects of a workspace as the dashboard's tile and the Projects panel list
// them: the index's rows, whether each folder is there and where a detached HEAD stands.
#include <zorvel/git/runner.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/workspace/indexed_projects.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <larkspan/desktop/overview/overview.hpp>

namespace larkspan::desktop {

namespace fs = std::filesystem;
namespace fields = zorvel::fields;
using zorvel::state::LocalState;

namespace {

// A project row: the index's record and whether its folder is there.
struct ProjectRow {
    std::string path;
    std::optional<std::string> branch;
    std::optional<std::string> default_branch;
    // An unread status is passed on as unknown with its reason, never as clean.
    std::optional<bool> dirty;
    std::optional<std::string> status_reason;
    bool path_exists = false;
    // The short commit a project without a branch stands on: a detached HEAD.
    std::optional<std::string> detached_at{};
};

struct ProjectsTile {
    bool state_exists = false;
    std::uint64_t indexed_count = 0;
    std::uint64_t dirty_count = 0;
    std::uint64_t unknown_status_count = 0;
    std::uint64_t missing_path_count = 0;
    std::uint64_t default_branch_count = 0;
    std::vector<ProjectRow> projects;
};

constexpr auto k_project_row_fields =
    std::tuple{fields::field("path", &ProjectRow::path),
               fields::field("branch", &ProjectRow::branch),
               fields::field("default_branch", &ProjectRow::default_branch),
               fields::field("detached_at", &ProjectRow::detached_at),
               fields::field("dirty", &ProjectRow::dirty),
               fields::field("status_reason", &ProjectRow::status_reason),
               fields::field("path_exists", &ProjectRow::path_exists)};

constexpr auto k_projects_tile_fields =
    std::tuple{fields::field("state_exists", &ProjectsTile::state_exists),
               fields::field("indexed_count", &ProjectsTile::indexed_count),
               fields::field("dirty_count", &ProjectsTile::dirty_count),
               fields::field("unknown_status_count", &ProjectsTile::unknown_status_count),
               fields::field("missing_path_count", &ProjectsTile::missing_path_count),
               fields::field("default_branch_count", &ProjectsTile::default_branch_count),
               fields::nested("projects", &ProjectsTile::projects, k_project_row_fields)};

zorvel::Result<ProjectsTile> projects_tile(const fs::path& root,
                                           LocalState* state,
                                           std::vector<zorvel::state::StateProject>& rows) {
    if (state != nullptr) {
        ZORVEL_TRY_ASSIGN(rows, zorvel::state::list_projects(*state));
        zorvel::workspace::mark_missing_projects(root, rows);
    }
    ProjectsTile p;
    p.state_exists = state != nullptr;
    p.indexed_count = rows.size();
    for (const auto& row : rows) {
        const bool exists = zorvel::workspace::indexed_project_present(root, row.path);
        p.dirty_count += row.dirty == std::optional<bool>(true) ? 1 : 0;
        p.unknown_status_count += row.dirty ? 0 : 1;
        p.missing_path_count += exists ? 0 : 1;
        p.default_branch_count += row.default_branch ? 1 : 0;
        p.projects.push_back(ProjectRow{.path = row.path,
                                        .branch = row.branch,
                                        .default_branch = row.default_branch,
                                        .dirty = row.dirty,
                                        .status_reason = row.status_reason,
                                        .path_exists = exists});
        // git says where a HEAD without a branch stands; a short hex name or nothing.
        if (!row.branch && exists) {
            zorvel::git::Scope unscoped;
            auto head = zorvel::git::git_output(
                unscoped, root / row.path, {"rev-parse", "--short", "HEAD"});
            if (head && !head->empty() && head->size() <= 40
                && head->find_first_not_of("0123456789abcdef") == std::string::npos)
                p.projects.back().detached_at = std::move(*head);
        }
    }
    return p;
}

} // namespace

zorvel::Result<zorvel::json::OrderedJson> desktop_projects_summary(
    const fs::path& root, LocalState* state, std::vector<zorvel::state::StateProject>& rows) {
    ZORVEL_TRY_ASSIGN(const auto tile, projects_tile(root, state, rows));
    return fields::write(tile, k_projects_tile_fields);
}

zorvel::Result<zorvel::json::OrderedJson> desktop_projects_for_root(CommandContext& context) {
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_read());
    std::vector<zorvel::state::StateProject> rows;
    return desktop_projects_summary(context.root(), state, rows);
}

} // namespace larkspan::desktop
