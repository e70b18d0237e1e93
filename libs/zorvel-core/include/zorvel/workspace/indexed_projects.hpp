// The project index's rows as the folders stand now: a row whose folder is gone is missing,
// never the clean repository it was when it was indexed.
#pragma once

#include <zorvel/state/projects.hpp>

#include <filesystem>
#include <string_view>
#include <vector>

namespace zorvel::workspace {

inline constexpr std::string_view k_missing_project_reason = "indexed project path is missing";

// Whether the indexed folder is there (a link followed); false when it cannot be told.
[[nodiscard]] bool indexed_project_present(const std::filesystem::path& root,
                                           std::string_view project);

// Drops the stored status of every row whose folder is gone and gives the reason instead.
void mark_missing_projects(const std::filesystem::path& root,
                           std::vector<state::StateProject>& rows);

} // namespace zorvel::workspace
