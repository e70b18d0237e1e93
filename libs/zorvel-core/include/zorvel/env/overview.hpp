// The workspace env overview: one readiness row per project, counts only.
#pragma once

#include <zorvel/env/actions.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::env {

struct ProjectEnvOverview {
    std::string project{};
    std::string path{};
    bool contract_exists = false;
    std::string contract_path{};
    bool ready = false;
    std::uint64_t variable_count = 0;
    std::uint64_t required_count = 0;
    std::uint64_t available_count = 0;
    std::uint64_t missing_count = 0;
    std::uint64_t invalid_count = 0;
    std::uint64_t provider_unavailable_count = 0;
    std::uint64_t unlinked_secret_count = 0;
    std::uint64_t command_count = 0;
    std::uint64_t ready_command_count = 0;
    std::uint64_t blocked_command_count = 0;
    std::uint64_t warning_count = 0;
    std::vector<std::string> next_actions{};
    std::vector<EnvRepairAction> repair_actions{};
    std::vector<EnvActionGroup> action_groups{};
    std::optional<std::string> note{};
    // The workspace-relative name of the contract or vault file that is there and cannot be
    // read; absent when nothing is unreadable (a missing contract is `contract_exists` false).
    std::optional<std::string> unreadable{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct WorkspaceEnvOverview {
    std::string root{};
    std::uint64_t project_count = 0;
    std::uint64_t ready_count = 0;
    std::uint64_t attention_count = 0;
    std::vector<ProjectEnvOverview> projects{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Fails as a whole on an absolute or `..` project path, an invalid contract or an
// unreadable vault directory; a missing contract is an attention row.
[[nodiscard]] Result<WorkspaceEnvOverview>
workspace_env_overview(const std::filesystem::path& root, std::vector<std::string> projects);

[[nodiscard]] json::OrderedJson to_json(const ProjectEnvOverview& row);
[[nodiscard]] json::OrderedJson to_json(const WorkspaceEnvOverview& overview);

} // namespace zorvel::env
