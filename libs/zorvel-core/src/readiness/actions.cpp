#include <zorvel/readiness/actions.hpp>

#include <set>

namespace zorvel::readiness {

namespace {

using json::optional_json;

void count_flags(WorkspaceReadinessActionPlan& plan, const ReadinessActionItem& item) {
    ++plan.action_count;
    plan.mutating_action_count += item.mutates_local_state ? 1 : 0;
    plan.user_approval_action_count += item.requires_user_approval ? 1 : 0;
    plan.secret_value_action_count += item.requires_secret_value ? 1 : 0;
    plan.local_command_action_count += item.runs_local_commands ? 1 : 0;
}

} // namespace

std::string safe_id_part(std::string_view text) {
    std::string out;
    bool dash = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || digit) {
            if (dash && !out.empty())
                out.push_back('-');
            dash = false;
            out.push_back(letter ? static_cast<char>(c | 0x20) : ch);
        } else {
            dash = true;
        }
    }
    return out.empty() ? std::string("item") : out;
}

std::string readiness_action_id(const std::optional<std::string>& project,
                                std::string_view part,
                                std::string_view code,
                                std::uint64_t number) {
    return (project ? safe_id_part(*project) : std::string("workspace")) + ":" + safe_id_part(part)
           + ":" + safe_id_part(code) + ":" + std::to_string(number);
}

ReadinessActionOperation
setup_operation_to_readiness_operation(const setup::SetupActionOperation& op) {
    return ReadinessActionOperation{.code = op.code,
                                    .label = op.label,
                                    .cli_command = op.cli_command,
                                    .cli_available = op.cli_available,
                                    .daemon_method = op.daemon_method,
                                    .daemon_route = op.daemon_route,
                                    .daemon_available = op.daemon_available,
                                    .mcp_tool = op.mcp_tool,
                                    .mcp_available = op.mcp_available,
                                    .cloud_agent_available = op.cloud_agent_available,
                                    .mutates_local_state = op.mutates_local_state,
                                    .requires_user_approval = op.requires_user_approval,
                                    .requires_secret_value = false,
                                    .runs_local_commands = op.runs_local_commands,
                                    .file_contents_returned = op.file_contents_returned,
                                    .secret_values_returned = op.secret_values_returned};
}

ReadinessActionOperation env_operation_to_readiness_operation(const env::EnvActionOperation& op) {
    return ReadinessActionOperation{.code = op.code,
                                    .label = op.label,
                                    .cli_command = op.cli_command,
                                    .cli_available = op.cli_available,
                                    .daemon_method = op.daemon_method,
                                    .daemon_route = op.daemon_route,
                                    .daemon_available = op.daemon_available,
                                    .mcp_tool = op.mcp_tool,
                                    .mcp_available = op.mcp_available,
                                    .cloud_agent_available = op.cloud_agent_available,
                                    .mutates_local_state = op.mutates_local_state,
                                    .requires_user_approval =
                                        op.mutates_local_state || op.requires_secret_value,
                                    .requires_secret_value = op.requires_secret_value,
                                    .runs_local_commands = false,
                                    .file_contents_returned = op.file_contents_returned,
                                    .secret_values_returned = op.secret_values_returned};
}

ProjectReadinessActionPlan project_readiness_action_plan(const ProjectReadinessOverview& row) {
    ProjectReadinessActionPlan plan;
    plan.project = row.project;
    plan.path = row.path;
    plan.ready = row.ready;
    plan.readiness_state = row.readiness.state;
    plan.readiness_headline = row.readiness.headline;

    auto base_item = [&](std::string id, std::string category) {
        ReadinessActionItem item;
        item.id = std::move(id);
        item.category = std::move(category);
        item.project = row.project;
        item.path = row.path;
        item.readiness_state = row.readiness.state;
        return item;
    };
    std::uint64_t number = 0;
    for (const auto& group : row.setup_action_groups) {
        auto item =
            base_item(readiness_action_id(row.project, "setup", group.code, number++), "setup");
        item.scope = group.scope;
        item.code = group.code;
        item.title = group.title;
        item.summary = group.summary;
        item.next_actions = group.next_actions;
        for (const auto& op : group.operations)
            item.operations.push_back(setup_operation_to_readiness_operation(op));
        item.mutates_local_state = group.mutates_local_state;
        item.requires_user_approval = group.requires_user_approval;
        item.runs_local_commands = group.runs_local_commands;
        item.file_contents_returned = group.file_contents_returned;
        item.secret_values_returned = group.secret_values_returned;
        plan.actions.push_back(std::move(item));
    }
    number = 0;
    for (const auto& group : row.env_action_groups) {
        auto item = base_item(readiness_action_id(row.project, "env", group.code, number++), "env");
        item.scope = group.scope;
        item.code = group.code;
        item.title = group.title;
        item.summary = group.summary;
        item.next_actions = group.next_actions;
        for (const auto& op : group.operations)
            item.operations.push_back(env_operation_to_readiness_operation(op));
        item.mutates_local_state = group.mutates_local_state;
        item.requires_secret_value = group.requires_secret_value;
        item.requires_user_approval = group.mutates_local_state || group.requires_secret_value;
        item.file_contents_returned = group.file_contents_returned;
        item.secret_values_returned = group.secret_values_returned;
        plan.actions.push_back(std::move(item));
    }
    std::set<std::string> covered;
    for (const auto& item : plan.actions)
        covered.insert(item.next_actions.begin(), item.next_actions.end());
    std::vector<std::string> leftovers;
    for (const auto& action : row.next_actions)
        if (!covered.contains(action))
            leftovers.push_back(action);
    if (!row.ready && !leftovers.empty()) {
        auto item = base_item(
            readiness_action_id(row.project, "project", "project_next_actions", 0), "project");
        item.scope = "project";
        item.code = "project_next_actions";
        item.title = "Review project blockers";
        item.summary = row.readiness.headline;
        item.next_actions = std::move(leftovers);
        plan.actions.push_back(std::move(item));
    }
    plan.action_count = plan.actions.size();
    return plan;
}

WorkspaceReadinessActionPlan
readiness_action_plan_from_overview(WorkspaceReadinessOverview overview) {
    WorkspaceReadinessActionPlan plan;
    if (!overview.device.ready && !overview.device.next_actions.empty()) {
        ReadinessActionItem item;
        item.id = readiness_action_id(std::nullopt, "device", "device_readiness", 0);
        item.scope = "workspace";
        item.category = "device";
        item.code = "device_readiness";
        item.title = "Fix device readiness";
        item.summary =
            std::to_string(overview.device.issue_count) + " device issue(s) need attention";
        item.next_actions = overview.device.next_actions;
        plan.workspace_actions.push_back(std::move(item));
    }
    if (overview.cloud_policy.drifted) {
        ReadinessActionItem item;
        item.id = readiness_action_id(std::nullopt, "cloud_policy", "cloud_policy_drift", 0);
        item.scope = "workspace";
        item.category = "cloud_policy";
        item.code = "cloud_policy_drift";
        item.title = "Review cloud policy drift";
        item.summary = std::to_string(overview.cloud_policy.missing_rule_count)
                       + " synced rule(s) are missing locally";
        item.next_actions = {"zorvel policy status " + env::guard_action_arg(overview.root)
                             + " --json"};
        plan.workspace_actions.push_back(std::move(item));
    }
    for (const auto& row : overview.projects)
        plan.projects.push_back(project_readiness_action_plan(row));
    for (const auto& item : plan.workspace_actions)
        count_flags(plan, item);
    for (const auto& project : plan.projects)
        for (const auto& item : project.actions)
            count_flags(plan, item);
    plan.root = std::move(overview.root);
    plan.fetch = overview.fetch;
    plan.project_count = overview.project_count;
    plan.attention_count = overview.attention_count;
    return plan;
}

Result<WorkspaceReadinessActionPlan>
workspace_readiness_actions(const std::filesystem::path& root,
                            const std::vector<state::StateProject>& projects,
                            bool fetch) {
    ZORVEL_TRY_ASSIGN(auto overview, workspace_readiness_overview(root, projects, fetch));
    return readiness_action_plan_from_overview(std::move(overview));
}

json::OrderedJson to_json(const ReadinessActionOperation& op) {
    json::OrderedJson out;
    out["code"] = op.code;
    out["label"] = op.label;
    out["cli_command"] = op.cli_command;
    out["cli_available"] = op.cli_available;
    out["daemon_method"] = optional_json(op.daemon_method);
    out["daemon_route"] = optional_json(op.daemon_route);
    out["daemon_available"] = op.daemon_available;
    out["mcp_tool"] = optional_json(op.mcp_tool);
    out["mcp_available"] = op.mcp_available;
    out["cloud_agent_available"] = op.cloud_agent_available;
    out["mutates_local_state"] = op.mutates_local_state;
    out["requires_user_approval"] = op.requires_user_approval;
    out["requires_secret_value"] = op.requires_secret_value;
    out["runs_local_commands"] = op.runs_local_commands;
    out["file_contents_returned"] = op.file_contents_returned;
    out["secret_values_returned"] = op.secret_values_returned;
    return out;
}

json::OrderedJson to_json(const ReadinessActionItem& item) {
    json::OrderedJson out;
    out["id"] = item.id;
    out["scope"] = item.scope;
    out["category"] = item.category;
    out["code"] = item.code;
    out["title"] = item.title;
    out["summary"] = item.summary;
    out["project"] = optional_json(item.project);
    out["path"] = optional_json(item.path);
    out["readiness_state"] = optional_json(item.readiness_state);
    out["next_actions"] = item.next_actions;
    json::OrderedJson ops = json::OrderedJson::array();
    for (const auto& op : item.operations)
        ops.push_back(to_json(op));
    out["operations"] = std::move(ops);
    out["mutates_local_state"] = item.mutates_local_state;
    out["requires_user_approval"] = item.requires_user_approval;
    out["requires_secret_value"] = item.requires_secret_value;
    out["runs_local_commands"] = item.runs_local_commands;
    out["file_contents_returned"] = item.file_contents_returned;
    out["secret_values_returned"] = item.secret_values_returned;
    return out;
}

json::OrderedJson to_json(const ProjectReadinessActionPlan& plan) {
    json::OrderedJson out;
    out["project"] = plan.project;
    out["path"] = plan.path;
    out["ready"] = plan.ready;
    out["readiness_state"] = plan.readiness_state;
    out["readiness_headline"] = plan.readiness_headline;
    out["action_count"] = plan.action_count;
    json::OrderedJson items = json::OrderedJson::array();
    for (const auto& item : plan.actions)
        items.push_back(to_json(item));
    out["actions"] = std::move(items);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

json::OrderedJson to_json(const WorkspaceReadinessActionPlan& plan) {
    json::OrderedJson out;
    out["root"] = plan.root;
    out["fetch"] = plan.fetch;
    out["project_count"] = plan.project_count;
    out["attention_count"] = plan.attention_count;
    out["action_count"] = plan.action_count;
    out["mutating_action_count"] = plan.mutating_action_count;
    out["user_approval_action_count"] = plan.user_approval_action_count;
    out["secret_value_action_count"] = plan.secret_value_action_count;
    out["local_command_action_count"] = plan.local_command_action_count;
    json::OrderedJson items = json::OrderedJson::array();
    for (const auto& item : plan.workspace_actions)
        items.push_back(to_json(item));
    out["workspace_actions"] = std::move(items);
    json::OrderedJson projects = json::OrderedJson::array();
    for (const auto& project : plan.projects)
        projects.push_back(to_json(project));
    out["projects"] = std::move(projects);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

} // namespace zorvel::readiness
