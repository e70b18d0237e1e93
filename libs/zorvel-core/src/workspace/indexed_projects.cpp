#include <zorvel/workspace/indexed_projects.hpp>

#include <system_error>

namespace zorvel::workspace {

bool indexed_project_present(const std::filesystem::path& root, std::string_view project) {
    std::error_code ec;
    const auto status = std::filesystem::status(root / std::filesystem::path(project), ec);
    return !ec && std::filesystem::exists(status);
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
