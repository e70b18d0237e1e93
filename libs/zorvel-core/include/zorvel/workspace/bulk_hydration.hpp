// Hydrating every ready project in one run, with progress values and checkpoints. A
// run without confirmation only previews; git's own failure texts never leave it.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/workspace/hydration.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::workspace {

struct ProjectHydrateReadyOptions {
    std::optional<std::string> project_filter{};
    std::uint64_t limit = 100;
    bool missing_only = true;
    bool confirmed = false;
    bool dry_run = false;
};

// A run's entry is its plan's entry with the outcome applied: one record, one writer.
using ProjectHydrateReadyEntry = ProjectHydrationPlanEntry;

// What happened to one planned entry; `reason` empty keeps the plan's, the flags can only
// switch facts on.
struct ProjectHydrateReadyOutcome {
    std::string status;
    std::string action;
    std::string reason;
    std::optional<std::string> error{};
    bool path_exists = false;
    bool git_present = false;
    bool target_empty = false;
};

struct ProjectHydrateReadyProgressCheckpoint {
    std::string path;
    std::optional<std::string> branch{};
    CloneMode clone_mode = CloneMode::blobless;
    std::string status;
    std::string action;
    std::string reason;
    std::uint8_t progress_percent = 0;
    bool project_path_returned = true;
    bool remote_returned = false;
    bool target_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ProjectHydrateReadyProgressCheckpoint&) const = default;
};

struct ProjectHydrateReadyCounts {
    std::uint64_t planned_count = 0;
    std::uint64_t hydrated_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t skipped_count = 0;
};

struct ProjectHydrateReadyProgress {
    std::string event = "project_hydrate_ready_progress";
    std::string phase;
    std::optional<std::string> current_path{};
    std::uint64_t current_index = 0;
    std::uint64_t total_count = 0;
    std::uint8_t progress_percent = 0;
    std::vector<ProjectHydrateReadyProgressCheckpoint> checkpoints{}; // newest first, <= 12
    std::uint64_t ready_count = 0;
    std::uint64_t candidate_count = 0;
    std::uint64_t planned_count = 0;
    std::uint64_t hydrated_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t skipped_count = 0;
    std::uint64_t blocked_count = 0;
    std::uint64_t already_present_count = 0;
    std::uint64_t remote_missing_count = 0;
    std::uint64_t non_empty_target_count = 0;
    bool project_path_returned = true;
    bool remote_returned = false;
    bool target_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct ProjectHydrateReadyReport {
    std::string root;
    std::optional<std::string> project_filter{};
    bool missing_only = false;
    std::uint64_t limit = 0;
    bool confirmed = false;
    bool dry_run = true;
    bool applied = false;
    bool canceled = false;
    std::uint64_t registered_count = 0;
    std::uint64_t matched_count = 0;
    std::uint64_t returned_count = 0;
    std::uint64_t ready_count = 0;
    std::uint64_t candidate_count = 0;
    std::uint64_t planned_count = 0;
    std::uint64_t hydrated_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t skipped_count = 0;
    std::uint64_t blocked_count = 0;
    std::uint64_t already_present_count = 0;
    std::uint64_t remote_missing_count = 0;
    std::uint64_t non_empty_target_count = 0;
    std::vector<ProjectHydrateReadyEntry> projects{};
    bool project_path_returned = true;
    bool remote_returned = false;
    bool target_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

[[nodiscard]] json::OrderedJson to_json(const ProjectHydrateReadyProgressCheckpoint& checkpoint);
[[nodiscard]] json::OrderedJson to_json(const ProjectHydrateReadyProgress& progress);
[[nodiscard]] json::OrderedJson to_json(const ProjectHydrateReadyReport& report);

using ProjectHydrateReadyProgressCallback = std::function<void(ProjectHydrateReadyProgress)>;
using ProjectHydrateReadyCancelCheck = std::function<bool()>;

// 100 for an empty run, else 10 + min(done, total) * 80 / total.
[[nodiscard]] std::uint8_t project_hydrate_ready_progress_percent(std::uint64_t done,
                                                                  std::uint64_t total);

[[nodiscard]] ProjectHydrateReadyEntry
project_hydrate_ready_entry_from_plan(ProjectHydrationPlanEntry entry,
                                      const ProjectHydrateReadyOutcome& outcome);

[[nodiscard]] ProjectHydrateReadyProgressCheckpoint
project_hydrate_ready_checkpoint(const ProjectHydrateReadyEntry& entry, std::uint8_t percent);

[[nodiscard]] ProjectHydrateReadyProgress project_hydrate_ready_progress(
    std::string_view phase,
    const std::optional<std::string>& current_path,
    std::uint64_t current_index,
    std::uint64_t total,
    std::uint8_t percent,
    const ProjectHydrationPlanReport& plan,
    const ProjectHydrateReadyCounts& counts,
    const std::vector<ProjectHydrateReadyProgressCheckpoint>& checkpoints);

// The fixed text every failed entry carries, whatever the error was.
[[nodiscard]] std::string redact_project_bulk_hydration_error(const ZorvelError& error);

// The run. Planning errors are returned before any progress call; a failed project is
// an entry, never an error. The cancel check is asked before each entry.
[[nodiscard]] Result<ProjectHydrateReadyReport>
hydrate_ready_projects_with_progress(const std::filesystem::path& root,
                                     const ProjectHydrateReadyOptions& options,
                                     const ProjectHydrateReadyProgressCallback& progress,
                                     const ProjectHydrateReadyCancelCheck& cancel);

[[nodiscard]] Result<ProjectHydrateReadyReport>
hydrate_ready_projects(const std::filesystem::path& root,
                       const ProjectHydrateReadyOptions& options);

// The `project_hydrate_ready` event detail: counts and flags, never a path or error.
[[nodiscard]] json::Json
project_bulk_hydration_audit_detail(std::string_view surface,
                                    const ProjectHydrateReadyReport& report);

} // namespace zorvel::workspace
