// Two read-only reports about a workspace: the manifest doctor, which checks each manifest
// entry's path and remote without ever echoing a remote, and the workspace status, which
// gathers the repositories on disk, the setup report and both doctors in one record.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/rules/doctor_report.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::workspace {

struct WorkspaceManifestDoctorIssue {
    std::string code;
    std::optional<std::string> project{}; // only a path that passed the path check
    std::uint64_t project_index = 0;
    std::string message;
    std::string next_action;
    bool project_path_returned = false;
    bool remote_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const WorkspaceManifestDoctorIssue&) const = default;
};

struct WorkspaceManifestDoctorReport {
    bool manifest_exists = false;
    std::uint64_t project_count = 0;
    std::uint64_t issue_count = 0;
    std::uint64_t unsafe_remote_count = 0;
    std::uint64_t invalid_path_count = 0;
    std::uint64_t duplicate_path_count = 0;
    std::vector<WorkspaceManifestDoctorIssue> issues{};
    std::vector<std::string> next_actions{};
    // Set when the request's time ran out before every entry was checked (`incomplete` and
    // `incomplete_reason` only then); `issues` then covers the entries checked.
    std::optional<std::string> incomplete_reason{};
    bool project_path_returned = false;
    bool remote_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const WorkspaceManifestDoctorReport&) const = default;
};

struct WorkspaceStatus {
    std::string root;
    std::vector<git::RepoInfo> projects{}; // repositories on disk, not manifest entries
    setup::SetupReport setup{};
    rules::RuleDoctorReport rules{};
    WorkspaceManifestDoctorReport manifest{};
};

[[nodiscard]] json::OrderedJson to_json(const WorkspaceManifestDoctorIssue& issue);
[[nodiscard]] json::OrderedJson to_json(const WorkspaceManifestDoctorReport& report);
[[nodiscard]] json::OrderedJson to_json(const WorkspaceStatus& status);

// One finding; `project_path_returned` follows whether a path is given.
[[nodiscard]] WorkspaceManifestDoctorIssue
workspace_manifest_issue(std::string_view code,
                         std::optional<std::string> project,
                         std::uint64_t project_index,
                         std::string_view message,
                         std::string_view next_action);

// A missing manifest is a report (with a "zorvel init" next action); one that exists but
// cannot be loaded is its `Io` or `Yaml` error. Never changes the manifest.
[[nodiscard]] Result<WorkspaceManifestDoctorReport>
workspace_manifest_doctor(const std::filesystem::path& root);

// Rules, manifest doctor, repositories, setup and rule doctor of the root; the first
// failing step's error.
[[nodiscard]] Result<WorkspaceStatus> workspace_status(const std::filesystem::path& root);

} // namespace zorvel::workspace
