// The workspace setup overview: one compact detection row per project, with counts.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/sandbox.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::setup {

struct ProjectSetupOverview {
    std::string project;
    std::string path;
    bool ready = false;
    std::string status;
    std::string readiness_state;
    std::string readiness_headline;
    std::optional<std::string> package_manager;
    std::optional<SetupJavascriptPackageManagerIntent> javascript_package_manager_intent;
    std::vector<std::string> package_files;
    std::vector<std::string> toolchain_files;
    std::vector<std::string> service_files;
    bool machine_ready = true;
    std::string machine_state;
    std::vector<std::string> not_checked;
    std::vector<std::string> unreadable_files{};
    std::uint64_t tool_unavailable_count = 0;
    std::vector<SetupToolCheck> tool_checks;
    std::uint64_t issue_count = 0;
    std::vector<SetupIssue> issues;
    std::vector<SetupRepairAction> repair_actions;
    std::vector<SetupActionGroup> action_groups;
    std::vector<std::string> next_actions;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const ProjectSetupOverview&) const = default;
};

struct WorkspaceSetupOverview {
    std::string root;
    std::uint64_t project_count = 0;
    std::uint64_t ready_count = 0;
    std::uint64_t attention_count = 0;
    std::vector<ProjectSetupOverview> projects;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const WorkspaceSetupOverview&) const = default;
};

// Detection of each project (a path relative to the root, in the order given). The caller
// supplies the project list, read from the workspace's project index. Fails with
// `InvalidCommand` when a project path is absolute or climbs out with "..". The git children
// are the request's (`sandbox_record`) when it is given one.
[[nodiscard]] Result<WorkspaceSetupOverview>
workspace_setup_overview(const std::filesystem::path& root,
                         std::vector<std::string> projects,
                         std::optional<process::SandboxRecord> sandbox_record = std::nullopt);
[[nodiscard]] Result<WorkspaceSetupOverview> workspace_setup_overview_with_paths(
    const std::filesystem::path& root,
    std::vector<std::string> projects,
    std::vector<std::filesystem::path> path_entries,
    std::optional<process::SandboxRecord> sandbox_record = std::nullopt);

// The row of one project, its git children run in `scope` (the caller's request). Fails
// as the overview does for a path that leaves the workspace.
[[nodiscard]] Result<ProjectSetupOverview>
project_setup_overview(git::Scope& scope,
                       const std::filesystem::path& root,
                       std::string project,
                       const std::vector<std::filesystem::path>& path_entries);

[[nodiscard]] json::OrderedJson to_json(const ProjectSetupOverview& row);
[[nodiscard]] json::OrderedJson to_json(const WorkspaceSetupOverview& overview);

} // namespace zorvel::setup
