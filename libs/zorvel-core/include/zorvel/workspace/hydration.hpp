// Hydrating registered projects: cloning one by its manifest path, and the plan that
// tells, without changing anything, what hydration would do for each project.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/clone.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::workspace {

struct ProjectHydrationPlanEntry {
    std::string path;
    std::optional<std::string> branch{};
    CloneMode clone_mode = CloneMode::blobless;
    std::string status;
    std::string action;
    std::string reason;
    // Why an entry whose manifest path is refused is blocked (or, in a run, why it failed);
    // absent otherwise.
    std::optional<std::string> error{};
    bool path_exists = false;
    bool git_present = false;
    bool target_empty = false;
    bool remote_configured = false;
    bool project_path_returned = true;
    bool remote_returned = false;
    bool target_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ProjectHydrationPlanEntry&) const = default;
};

struct ProjectHydrationPlanReport {
    std::string root;
    std::optional<std::string> project_filter{};
    bool missing_only = false;
    std::uint64_t limit = 0;
    std::uint64_t registered_count = 0;
    std::uint64_t matched_count = 0;
    std::uint64_t returned_count = 0;
    std::uint64_t hydrate_count = 0;
    std::uint64_t missing_count = 0;
    std::uint64_t already_present_count = 0;
    std::uint64_t blocked_count = 0;
    std::uint64_t remote_missing_count = 0;
    std::uint64_t non_empty_target_count = 0;
    std::vector<ProjectHydrationPlanEntry> projects{};
    bool project_path_returned = true;
    bool remote_returned = false;
    bool target_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ProjectHydrationPlanReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const ProjectHydrationPlanEntry& entry);
[[nodiscard]] json::OrderedJson to_json(const ProjectHydrationPlanReport& report);

// Clones the first manifest entry with exactly this path. The path, the stored remote
// and branch are checked first, and no directory on the way may be a symlink.
[[nodiscard]] Result<git::HydrateReport> hydrate_project(const std::filesystem::path& root,
                                                         std::string_view path);

// What a hydration request was made for: its manifest entry's remote and branch when it was
// filed. An approval of the request covers that and nothing else.
struct HydrationTarget {
    std::string remote;
    std::optional<std::string> branch{};
    bool operator==(const HydrationTarget&) const = default;
};

// The manifest entry of `path` as a request records it (checked as `hydrate_project` checks
// it before cloning).
[[nodiscard]] Result<HydrationTarget> hydration_target(const std::filesystem::path& root,
                                                       std::string_view path);

// The one check that an approval still covers what would be cloned: the entry of `path`
// names the `approved` remote and branch. InvalidCommand naming the old and the new remote
// (or branch) when the manifest changed since.
[[nodiscard]] Result<void> check_hydration_target(const std::filesystem::path& root,
                                                  std::string_view path,
                                                  const HydrationTarget& approved);

// `hydrate_project` for an approved request: the entry read for the clone is the one
// compared with `approved`, so a manifest changed since clones nothing.
[[nodiscard]] Result<git::HydrateReport> hydrate_approved_project(const std::filesystem::path& root,
                                                                  std::string_view path,
                                                                  const HydrationTarget& approved);

// One project's line of the plan; `Io` when its target directory cannot be listed.
[[nodiscard]] Result<ProjectHydrationPlanEntry>
project_hydration_plan_entry(const std::filesystem::path& root, const ProjectManifest& project);

// The plan of every matching project (limit clamped to 1..1000); counts cover every
// matched entry, also those left out of the list.
[[nodiscard]] Result<ProjectHydrationPlanReport>
project_hydration_plan(const std::filesystem::path& root,
                       const std::optional<std::string>& project_filter,
                       bool missing_only,
                       std::uint64_t limit);

// The `project_hydrated` event detail: metadata only, never the path, remote or target.
[[nodiscard]] json::Json project_hydration_audit_detail(std::string_view surface,
                                                        const git::HydrateReport& report);

} // namespace zorvel::workspace
