// The desktop's own index of a workspace's projects: the discovery the server runs, written
// only when the folder holds repositories the index lacks, so a folder with none is left
// exactly as it was.
#include <zorvel/state/projects.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/workspace/index.hpp>

#include <set>
#include <tuple>

#include <larkspan/desktop/projects/projects.hpp>

namespace larkspan::desktop::projects {

namespace fields = zorvel::fields;

namespace {

using Index = DesktopProjectIndexResult;

constexpr auto k_index_fields = std::tuple{fields::field("root", &Index::root),
                                           fields::field("indexed", &Index::indexed),
                                           fields::field("added_count", &Index::added_count),
                                           fields::field("project_count", &Index::project_count),
                                           fields::field("indexed_at", &Index::indexed_at),
                                           fields::nothing_returned()};

} // namespace

zorvel::json::OrderedJson to_json(const DesktopProjectIndexResult& r) {
    return fields::write(r, k_index_fields);
}

zorvel::Result<DesktopProjectIndexResult> index_desktop_projects_for_root(CommandContext& context) {
    const auto& root = context.root();
    DesktopProjectIndexResult result{.root = root.string()};
    // A database that is there is read and, when needed, written through one handle; a folder
    // without one gets it only when it holds repositories to index.
    ZORVEL_TRY_ASSIGN(auto* state, present_state_for_write(context));
    std::set<std::string> indexed;
    if (state != nullptr) {
        ZORVEL_TRY_ASSIGN(const auto rows, zorvel::state::list_projects(*state));
        for (const auto& row : rows)
            indexed.insert(row.path);
        result.project_count = rows.size();
    }
    result.added_count = zorvel::workspace::unindexed_repository_count(root, indexed);
    if (result.added_count == 0)
        return result;
    ZORVEL_TRY_ASSIGN(state, context.state_for_write());
    ZORVEL_TRY_ASSIGN(const auto report,
                      zorvel::workspace::index_workspace(*state, root, context.sandbox_record()));
    result.indexed = true;
    result.project_count = report.project_count;
    result.indexed_at = report.indexed_at;
    return result;
}

} // namespace larkspan::desktop::projects
