#include <zorvel/support/files.hpp>
#include <zorvel/workspace/indexed_projects.hpp>

namespace zorvel::workspace {

bool indexed_project_present(const std::filesystem::path& root, std::string_view project) {
    // A folder that cannot be inspected, or a link to nowhere, is there and unknown.
    return files::folder_presence(root / std::filesystem::path(project)).presence
           != files::Presence::missing;
}

void mark_missing_projects(const std::filesystem::path& root,
                           std::vector<state::StateProject>& rows) {
    for (auto& row : rows) {
        if (indexed_project_present(root, row.path))
            continue;
        row.dirty.reset();
        row.status_reason = std::string(k_missing_project_reason);
    }
}

} // namespace zorvel::workspace
