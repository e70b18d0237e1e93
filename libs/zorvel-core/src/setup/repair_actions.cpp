#include "setup/json_detail.hpp"

#include <zorvel/daemon/routes.hpp>
#include <zorvel/setup/local_routes.hpp>
#include <zorvel/setup/repair_actions.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

namespace zorvel::setup {

namespace {

using detail::Field;

SetupActionOperation review_plan_operation(const std::filesystem::path& root) {
    return setup_action_operation(
        "review_setup_plan",
        "Review setup plan",
        root,
        "zorvel setup plan " + quote_setup_action_arg(display_path(root)) + " --json",
        std::string(daemon::method_name(daemon::routes::k_setup_plan.method)),
        std::string(daemon::routes::k_setup_plan.path),
        "plan_setup",
        true,
        false,
        false,
        false);
}

SetupActionOperation pin_operation(const std::filesystem::path& root) {
    return setup_action_operation(
        "pin_package_manager",
        "Pin package manager",
        root,
        "zorvel setup pin-package-manager <manager@version> "
            + quote_setup_action_arg(display_path(root)) + " --apply --json",
        std::string(daemon::method_name(daemon::routes::k_setup_pin_package_manager.method)),
        std::string(daemon::routes::k_setup_pin_package_manager.path),
        "pin_package_manager",
        false,
        true,
        true,
        false);
}

SetupActionOperation bootstrap_operation(const std::filesystem::path& root) {
    return setup_action_operation(
        "review_setup_bootstrap",
        "Review machine bootstrap",
        root,
        "zorvel setup bootstrap " + quote_setup_action_arg(display_path(root)) + " --json",
        std::string(daemon::method_name(daemon::routes::k_setup_bootstrap.method)),
        std::string(daemon::routes::k_setup_bootstrap.path),
        "review_setup_bootstrap",
        true,
        false,
        false,
        false);
}

SetupActionOperation verify_operation(const std::filesystem::path& root) {
    return setup_action_operation(
        "verify_setup_versions",
        "Verify setup versions",
        root,
        setup_verify_next_action(root),
        std::string(daemon::method_name(daemon::routes::k_setup_verify.method)),
        std::string(daemon::routes::k_setup_verify.path),
        "verify_setup_versions",
        false,
        false,
        false,
        true);
}

template <class T, class F>
Result<std::vector<T>> read_list(const json::Json& array, F read_one) {
    std::vector<T> out;
    for (const auto& item : array) {
        ZORVEL_TRY_ASSIGN(T value, read_one(item));
        out.push_back(std::move(value));
    }
    return out;
}

} // namespace

std::string setup_repair_next_action(const SetupRepairAction& action) {
    return action.code + " " + action.target + ": " + action.action;
}

void push_unique_action(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(std::move(text));
}

std::string quote_setup_action_arg(std::string_view text) {
    return text::quote_command_arg(text);
}

SetupActionOperation setup_action_operation(std::string_view code,
                                            std::string_view label,
                                            const std::filesystem::path& root,
                                            std::string cli_command,
                                            std::optional<std::string> daemon_method,
                                            std::optional<std::string> daemon_route,
                                            std::optional<std::string> mcp_tool,
                                            bool cloud_agent_available,
                                            bool requires_user_approval,
                                            bool mutates_local_state,
                                            bool runs_local_commands) {
    SetupActionOperation operation{
        .code = std::string(code),
        .label = std::string(label),
        .path_argument = display_path(root),
        .cli_command = std::move(cli_command),
        .cli_available = false,
        .daemon_method = std::move(daemon_method),
        .daemon_route = std::move(daemon_route),
        .mcp_tool = std::move(mcp_tool),
        .cloud_agent_available = cloud_agent_available,
        .requires_user_approval = requires_user_approval,
        .mutates_local_state = mutates_local_state,
        .runs_local_commands = runs_local_commands,
    };
    // What is on this machine, not what could be: the command line when `zorvel` is on
    // PATH, the daemon route when the workspace's daemon is there.
    const LocalRoutes routes = local_routes(root);
    operation.cli_available = routes.cli;
    operation.daemon_available = operation.daemon_route.has_value() && routes.daemon;
    operation.mcp_available = operation.mcp_tool.has_value();
    return operation;
}

SetupActionGroup setup_repair_action_group(const std::filesystem::path& root,
                                           std::string_view code,
                                           std::string_view title,
                                           std::string_view scope,
                                           std::string summary,
                                           std::vector<SetupRepairAction> actions) {
    SetupActionGroup group{
        .code = std::string(code),
        .title = std::string(title),
        .scope = std::string(scope),
        .summary = std::move(summary),
        .actions = {},
        .next_actions = {},
        .operations = {},
    };
    for (const auto& action : actions) {
        group.next_actions.push_back(setup_repair_next_action(action));
        group.requires_user_approval =
            group.requires_user_approval || action.requires_user_approval;
        group.mutates_local_state = group.mutates_local_state || action.mutates_local_state;
    }
    group.operations.push_back(review_plan_operation(root));
    if (std::any_of(actions.begin(), actions.end(), [](const auto& a) {
            return a.code == "pin_package_manager";
        }))
        group.operations.push_back(pin_operation(root));
    group.actions = std::move(actions);
    return group;
}

std::string setup_verify_next_action(const std::filesystem::path& root) {
    return "zorvel setup verify " + quote_setup_action_arg(display_path(root)) + " --json";
}

std::vector<SetupActionGroup> setup_action_groups(const std::filesystem::path& root,
                                                  const std::vector<SetupRepairAction>& actions,
                                                  const std::vector<SetupToolCheck>& checks) {
    std::vector<SetupActionGroup> groups;
    std::vector<SetupRepairAction> metadata;
    std::vector<SetupRepairAction> tools;
    for (const auto& action : actions)
        (action.code == "install_setup_tool" ? tools : metadata).push_back(action);
    if (!metadata.empty()) {
        std::string summary = std::to_string(metadata.size())
                              + " project setup metadata action(s) need user-approved changes";
        groups.push_back(setup_repair_action_group(root,
                                                   "project_metadata",
                                                   "Fix project setup metadata",
                                                   "project",
                                                   std::move(summary),
                                                   std::move(metadata)));
    }
    if (!tools.empty()) {
        std::string summary =
            std::to_string(tools.size()) + " setup tool(s) are missing from this machine";
        SetupActionGroup group =
            setup_repair_action_group(root,
                                      "machine_tools",
                                      "Install or activate machine setup tools",
                                      "machine",
                                      std::move(summary),
                                      std::move(tools));
        group.operations.push_back(bootstrap_operation(root));
        groups.push_back(std::move(group));
    }
    std::size_t requirement_count = 0;
    for (const auto& check : checks)
        requirement_count += check.version_requirements.size();
    if (requirement_count > 0) {
        groups.push_back(SetupActionGroup{
            .code = "version_verification",
            .title = "Verify installed setup versions",
            .scope = "machine",
            .summary = std::to_string(requirement_count)
                       + " declared setup version requirement(s) can be checked locally",
            .actions = {},
            .next_actions = {setup_verify_next_action(root)},
            .operations = {verify_operation(root)},
            .requires_user_approval = false,
            .mutates_local_state = false,
            .runs_local_commands = true,
        });
    }
    return groups;
}

json::OrderedJson to_json(const SetupRepairAction& action) {
    json::OrderedJson out = json::OrderedJson::object();
    out["code"] = action.code;
    out["target"] = action.target;
    out["action"] = action.action;
    out["mutates_local_state"] = action.mutates_local_state;
    out["requires_user_approval"] = action.requires_user_approval;
    out["file_contents_returned"] = action.file_contents_returned;
    out["secret_values_returned"] = action.secret_values_returned;
    return out;
}

json::OrderedJson to_json(const SetupActionOperation& operation) {
    json::OrderedJson out = json::OrderedJson::object();
    out["code"] = operation.code;
    out["label"] = operation.label;
    out["path_argument"] = operation.path_argument;
    out["cli_command"] = operation.cli_command;
    out["cli_available"] = operation.cli_available;
    out["daemon_method"] = detail::optional_json(operation.daemon_method);
    out["daemon_route"] = detail::optional_json(operation.daemon_route);
    out["daemon_available"] = operation.daemon_available;
    out["mcp_tool"] = detail::optional_json(operation.mcp_tool);
    out["mcp_available"] = operation.mcp_available;
    out["cloud_agent_available"] = operation.cloud_agent_available;
    out["requires_user_approval"] = operation.requires_user_approval;
    out["mutates_local_state"] = operation.mutates_local_state;
    out["runs_local_commands"] = operation.runs_local_commands;
    out["file_contents_returned"] = operation.file_contents_returned;
    out["secret_values_returned"] = operation.secret_values_returned;
    return out;
}

json::OrderedJson to_json(const SetupActionGroup& group) {
    json::OrderedJson out = json::OrderedJson::object();
    out["code"] = group.code;
    out["title"] = group.title;
    out["scope"] = group.scope;
    out["summary"] = group.summary;
    json::OrderedJson actions = json::OrderedJson::array();
    for (const auto& action : group.actions)
        actions.push_back(to_json(action));
    out["actions"] = std::move(actions);
    out["next_actions"] = detail::string_list_json(group.next_actions);
    json::OrderedJson operations = json::OrderedJson::array();
    for (const auto& operation : group.operations)
        operations.push_back(to_json(operation));
    out["operations"] = std::move(operations);
    out["requires_user_approval"] = group.requires_user_approval;
    out["mutates_local_state"] = group.mutates_local_state;
    out["runs_local_commands"] = group.runs_local_commands;
    out["file_contents_returned"] = group.file_contents_returned;
    out["secret_values_returned"] = group.secret_values_returned;
    return out;
}

Result<SetupRepairAction> setup_repair_action_from_json(const json::Json& value) {
    ZORVEL_TRY(detail::expect_record(value, "struct SetupRepairAction", false));
    SetupRepairAction action;
    ZORVEL_TRY_ASSIGN(action.code, detail::read_string(value, Field{"code", 0}));
    ZORVEL_TRY_ASSIGN(action.target, detail::read_string(value, Field{"target", 1}));
    ZORVEL_TRY_ASSIGN(action.action, detail::read_string(value, Field{"action", 2}));
    ZORVEL_TRY_ASSIGN(action.mutates_local_state,
                      detail::read_bool(value, Field{"mutates_local_state", 3}));
    ZORVEL_TRY_ASSIGN(action.requires_user_approval,
                      detail::read_bool(value, Field{"requires_user_approval", 4}));
    ZORVEL_TRY_ASSIGN(action.file_contents_returned,
                      detail::read_bool(value, Field{"file_contents_returned", 5}));
    ZORVEL_TRY_ASSIGN(action.secret_values_returned,
                      detail::read_bool(value, Field{"secret_values_returned", 6}));
    return action;
}

Result<SetupActionOperation> setup_action_operation_from_json(const json::Json& value) {
    ZORVEL_TRY(detail::expect_record(value, "struct SetupActionOperation", false));
    SetupActionOperation op;
    ZORVEL_TRY_ASSIGN(op.code, detail::read_string(value, Field{"code", 0}));
    ZORVEL_TRY_ASSIGN(op.label, detail::read_string(value, Field{"label", 1}));
    ZORVEL_TRY_ASSIGN(op.path_argument, detail::read_string(value, Field{"path_argument", 2}));
    ZORVEL_TRY_ASSIGN(op.cli_command, detail::read_string(value, Field{"cli_command", 3}));
    ZORVEL_TRY_ASSIGN(op.cli_available, detail::read_bool(value, Field{"cli_available", 4}));
    ZORVEL_TRY_ASSIGN(op.daemon_method,
                      detail::read_optional_string(value, Field{"daemon_method", 5}));
    ZORVEL_TRY_ASSIGN(op.daemon_route,
                      detail::read_optional_string(value, Field{"daemon_route", 6}));
    ZORVEL_TRY_ASSIGN(op.daemon_available, detail::read_bool(value, Field{"daemon_available", 7}));
    ZORVEL_TRY_ASSIGN(op.mcp_tool, detail::read_optional_string(value, Field{"mcp_tool", 8}));
    ZORVEL_TRY_ASSIGN(op.mcp_available, detail::read_bool(value, Field{"mcp_available", 9}));
    ZORVEL_TRY_ASSIGN(op.cloud_agent_available,
                      detail::read_bool(value, Field{"cloud_agent_available", 10}));
    ZORVEL_TRY_ASSIGN(op.requires_user_approval,
                      detail::read_bool(value, Field{"requires_user_approval", 11}));
    ZORVEL_TRY_ASSIGN(op.mutates_local_state,
                      detail::read_bool(value, Field{"mutates_local_state", 12}));
    ZORVEL_TRY_ASSIGN(op.runs_local_commands,
                      detail::read_bool(value, Field{"runs_local_commands", 13}));
    ZORVEL_TRY_ASSIGN(op.file_contents_returned,
                      detail::read_bool(value, Field{"file_contents_returned", 14}));
    ZORVEL_TRY_ASSIGN(op.secret_values_returned,
                      detail::read_bool(value, Field{"secret_values_returned", 15}));
    return op;
}

Result<SetupActionGroup> setup_action_group_from_json(const json::Json& value) {
    ZORVEL_TRY(detail::expect_record(value, "struct SetupActionGroup", false));
    SetupActionGroup group;
    ZORVEL_TRY_ASSIGN(group.code, detail::read_string(value, Field{"code", 0}));
    ZORVEL_TRY_ASSIGN(group.title, detail::read_string(value, Field{"title", 1}));
    ZORVEL_TRY_ASSIGN(group.scope, detail::read_string(value, Field{"scope", 2}));
    ZORVEL_TRY_ASSIGN(group.summary, detail::read_string(value, Field{"summary", 3}));
    ZORVEL_TRY_ASSIGN(const json::Json* actions, detail::read_array(value, Field{"actions", 4}));
    ZORVEL_TRY_ASSIGN(group.actions,
                      read_list<SetupRepairAction>(*actions, setup_repair_action_from_json));
    ZORVEL_TRY_ASSIGN(group.next_actions,
                      detail::read_string_list(value, Field{"next_actions", 5}));
    // Rows stored before groups carried operations read with none.
    if (detail::find_field(value, Field{"operations", 6})) {
        ZORVEL_TRY_ASSIGN(const json::Json* operations,
                          detail::read_array(value, Field{"operations", 6}));
        ZORVEL_TRY_ASSIGN(
            group.operations,
            read_list<SetupActionOperation>(*operations, setup_action_operation_from_json));
    }
    ZORVEL_TRY_ASSIGN(group.requires_user_approval,
                      detail::read_bool(value, Field{"requires_user_approval", 7}));
    ZORVEL_TRY_ASSIGN(group.mutates_local_state,
                      detail::read_bool(value, Field{"mutates_local_state", 8}));
    ZORVEL_TRY_ASSIGN(group.runs_local_commands,
                      detail::read_bool(value, Field{"runs_local_commands", 9}));
    ZORVEL_TRY_ASSIGN(group.file_contents_returned,
                      detail::read_bool(value, Field{"file_contents_returned", 10}));
    ZORVEL_TRY_ASSIGN(group.secret_values_returned,
                      detail::read_bool(value, Field{"secret_values_returned", 11}));
    return group;
}

std::string setup_repair_actions_json_text(const std::vector<SetupRepairAction>& actions) {
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& action : actions)
        out.push_back(to_json(action));
    return json::dump_compact(out);
}

std::string setup_action_groups_json_text(const std::vector<SetupActionGroup>& groups) {
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& group : groups)
        out.push_back(to_json(group));
    return json::dump_compact(out);
}

Result<std::vector<SetupRepairAction>> read_setup_repair_actions(std::string_view text) {
    ZORVEL_TRY_ASSIGN(json::Json value, json::parse(text));
    if (!value.is_array())
        return fail(ZorvelError::json("invalid type: " + std::string(value.type_name())
                                      + ", expected a sequence"));
    return read_list<SetupRepairAction>(value, setup_repair_action_from_json);
}

Result<std::vector<SetupActionGroup>> read_setup_action_groups(std::string_view text) {
    ZORVEL_TRY_ASSIGN(json::Json value, json::parse(text));
    if (!value.is_array())
        return fail(ZorvelError::json("invalid type: " + std::string(value.type_name())
                                      + ", expected a sequence"));
    return read_list<SetupActionGroup>(value, setup_action_group_from_json);
}

} // namespace zorvel::setup
