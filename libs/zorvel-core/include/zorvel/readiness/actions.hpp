// The readiness action plan: concrete, identified steps derived from a readiness overview.
// Computing a plan runs nothing and writes nothing.
#pragma once

#include <zorvel/readiness/overview.hpp>

namespace zorvel::readiness {

struct ReadinessActionOperation {
    std::string code;
    std::string label;
    std::string cli_command;
    bool cli_available = false;
    std::optional<std::string> daemon_method{};
    std::optional<std::string> daemon_route{};
    bool daemon_available = false;
    std::optional<std::string> mcp_tool{};
    bool mcp_available = false;
    bool cloud_agent_available = false;
    bool mutates_local_state = false;
    bool requires_user_approval = false;
    bool requires_secret_value = false;
    bool runs_local_commands = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ReadinessActionOperation&) const = default;
};

struct ReadinessActionItem {
    std::string id;
    std::string scope;
    std::string category;
    std::string code;
    std::string title;
    std::string summary;
    std::optional<std::string> project{};
    std::optional<std::string> path{};
    std::optional<std::string> readiness_state{};
    std::vector<std::string> next_actions{};
    std::vector<ReadinessActionOperation> operations{};
    bool mutates_local_state = false;
    bool requires_user_approval = false;
    bool requires_secret_value = false;
    bool runs_local_commands = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct ProjectReadinessActionPlan {
    std::string project;
    std::string path;
    bool ready = false;
    std::string readiness_state{};
    std::string readiness_headline{};
    std::uint64_t action_count = 0;
    std::vector<ReadinessActionItem> actions{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct WorkspaceReadinessActionPlan {
    std::string root;
    bool fetch = false;
    std::uint64_t project_count = 0;
    std::uint64_t attention_count = 0;
    std::uint64_t action_count = 0;
    std::uint64_t mutating_action_count = 0;
    std::uint64_t user_approval_action_count = 0;
    std::uint64_t secret_value_action_count = 0;
    std::uint64_t local_command_action_count = 0;
    std::vector<ReadinessActionItem> workspace_actions{};
    std::vector<ProjectReadinessActionPlan> projects{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// One identifier segment: lower-case ASCII letters and digits, other runs as one "-".
[[nodiscard]] std::string safe_id_part(std::string_view text);

[[nodiscard]] std::string readiness_action_id(const std::optional<std::string>& project,
                                              std::string_view part,
                                              std::string_view code,
                                              std::uint64_t number);

[[nodiscard]] ReadinessActionOperation
setup_operation_to_readiness_operation(const setup::SetupActionOperation& operation);
[[nodiscard]] ReadinessActionOperation
env_operation_to_readiness_operation(const env::EnvActionOperation& operation);

[[nodiscard]] ProjectReadinessActionPlan
project_readiness_action_plan(const ProjectReadinessOverview& row);

[[nodiscard]] WorkspaceReadinessActionPlan
readiness_action_plan_from_overview(WorkspaceReadinessOverview overview);

[[nodiscard]] Result<WorkspaceReadinessActionPlan>
workspace_readiness_actions(const std::filesystem::path& root,
                            const std::vector<state::StateProject>& projects,
                            bool fetch);

[[nodiscard]] json::OrderedJson to_json(const ReadinessActionOperation& operation);
[[nodiscard]] json::OrderedJson to_json(const ReadinessActionItem& item);
[[nodiscard]] json::OrderedJson to_json(const ProjectReadinessActionPlan& plan);
[[nodiscard]] json::OrderedJson to_json(const WorkspaceReadinessActionPlan& plan);

} // namespace zorvel::readiness
