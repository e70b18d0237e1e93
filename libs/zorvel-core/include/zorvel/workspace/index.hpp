// The project index built from the workspace: the repositories on disk and the projects the
// manifest registers, written to the state database's `projects` table.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>

#include <filesystem>
#include <vector>

namespace zorvel::workspace {

// Discovered repositories whose path is valid UTF-8 plus manifest projects not on disk
// (unsafe paths skipped), sorted by path, one per path; a discovered repository wins over
// a manifest entry.
[[nodiscard]] Result<std::vector<git::RepoInfo>>
indexable_workspace_projects(const std::filesystem::path& root);

// Replaces the whole index with the indexable projects of `root` in one transaction,
// with the metadata values and one `workspace_indexed` event. Nothing is written when
// discovery or the manifest fails.
[[nodiscard]] Result<state::StateIndexReport> index_workspace(state::LocalState& state,
                                                              const std::filesystem::path& root);

} // namespace zorvel::workspace
