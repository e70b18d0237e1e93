// The project index built from the workspace: the repositories on disk and the projects the
// manifest registers, written to the state database's `projects` table.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/rules/doctor_report.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::workspace {

// Discovered repositories whose path is valid UTF-8 plus manifest projects not on disk
// (unsafe paths skipped), sorted by path, one per path; a discovered repository wins over
// a manifest entry. The git children count in `sandbox_record`, the request's, and share
// the sandboxes it keeps.
[[nodiscard]] Result<std::vector<git::RepoInfo>>
indexable_workspace_projects(const std::filesystem::path& root,
                             std::optional<process::SandboxRecord> sandbox_record = std::nullopt);

// Whether a repository the walk met at `relative` (empty for the root) is one the index
// holds: its name reads as UTF-8 and it is no worktree of a project under the root.
[[nodiscard]] bool is_indexable_repository(const std::filesystem::path& root,
                                           std::string_view relative);

// What the rule doctor of `root` is told: the folders the index leaves out (a worktree of a
// project under the root) are not walked, and which findings git tracks is asked of each
// finding's own repository (one `git ls-files` per repository; a repository git cannot
// answer for counts as tracking none, so its findings keep their severity).
[[nodiscard]] rules::RuleDoctorFacts rules_doctor_facts(const std::filesystem::path& root);

// How many repositories indexing `root` now would add that `indexed` (relative paths, `.`
// for the root) lacks: the indexer's own walk and choice. An indexed repository's tree is not
// walked again, so a complete index costs only the folders above its repositories.
[[nodiscard]] std::size_t unindexed_repository_count(const std::filesystem::path& root,
                                                     const std::set<std::string>& indexed);

// Replaces the whole index with the indexable projects of `root` in one transaction,
// with the metadata values and one `workspace_indexed` event. Nothing is written when
// discovery or the manifest fails. Its git children are the request's (`sandbox_record`).
[[nodiscard]] Result<state::StateIndexReport>
index_workspace(state::LocalState& state,
                const std::filesystem::path& root,
                std::optional<process::SandboxRecord> sandbox_record = std::nullopt);

} // namespace zorvel::workspace
