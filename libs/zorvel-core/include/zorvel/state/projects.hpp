// The project index: the `projects` table of the state database, rebuilt from the
// repositories on disk and the projects the manifest registers.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/status_gap.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::state {

struct StateProject {
    std::string path;
    std::optional<std::string> remote{};
    std::optional<std::string> branch{};
    std::optional<std::string> default_branch{};
    // Absent when the status did not run at indexing; `status_reason` then says why in the
    // words of its kind. Never clean when unknown.
    std::optional<bool> dirty{};
    std::int64_t indexed_at = 0;
    std::optional<std::string> status_reason{};
    bool operator==(const StateProject&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const StateProject& project);

struct StateIndexReport {
    std::string root;
    std::string state_path;
    std::uint64_t project_count = 0;
    std::int64_t indexed_at = 0;
};

// Every index row ordered by path; works on a read-only or read-write handle.
[[nodiscard]] Result<std::vector<StateProject>> list_projects(LocalState& state);

// One row as the indexer writes it: `dirty` absent when the status did not run, `gap` then
// saying why.
struct ProjectIndexRow {
    std::string path;
    std::optional<std::string> remote{};
    std::optional<std::string> branch{};
    std::optional<std::string> default_branch{};
    std::optional<bool> dirty{};
    StatusGap gap = StatusGap::failed;
};

// Replaces the whole index with `projects` in one transaction, with the metadata values
// (`root`, `now`) and one `workspace_indexed` event.
[[nodiscard]] Result<StateIndexReport>
write_project_index(LocalState& state,
                    const std::filesystem::path& root,
                    const std::vector<ProjectIndexRow>& projects,
                    std::int64_t now);

namespace maintenance {

// Not empty, not absolute, no root, drive or `..` component.
[[nodiscard]] bool state_project_path_is_safe(std::string_view path);

} // namespace maintenance

} // namespace zorvel::state
