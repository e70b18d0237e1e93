/*
 * Turns single repair actions into groups a user can act on, and converts actions, operations and
 * groups to and from JSON. setup_action_groups sorts the actions into project metadata and machine
 * tools, builds a group for each pile that is not empty, and adds a verification group when the
 * tool checks carry version requirements. The operation builders describe one command in its
 * command-line, daemon and MCP forms. The field tables serve both writing and reading, so the text
 * writers and list readers at the end are counterparts.
 */
#include <zorvel/daemon/routes.hpp>
#include <zorvel/setup/local_routes.hpp>
#include <zorvel/setup/repair_actions.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/fields_cover.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

namespace zorvel::setup {

namespace {

// The four trailing booleans are positional: cloud agent available, needs approval, changes local
// state, runs local commands. Here just the first is true, since reviewing a plan changes nothing.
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

// The command holds a literal manager@version placeholder in angle brackets, which has to be
// replaced before it can run. Because it carries --apply, the operation is marked as needing
// approval and changing local state, and not as available to a cloud agent.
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

// The command text comes from setup_verify_next_action, so the operation and the next action shown
// in the same group cannot drift apart. It is the one operation here marked as running local
// commands, and it is not offered to a cloud agent.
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

// Reads the elements in order and gives up at the first one that fails, returning its error and
// dropping what was read so far. An empty array gives an empty list. Callers check that the value
// is an array first.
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

// For code install_setup_tool, target node and action text X this gives "install_setup_tool node:
// X". Detection removes duplicates by this whole text, so two actions with the same code but
// different targets both stay.
std::string setup_repair_next_action(const SetupRepairAction& action) {
    return action.code + " " + action.target + ": " + action.action;
}

// Compares whole strings and keeps the first occurrence in its place; a later duplicate is
// dropped.
void push_unique_action(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(std::move(text));
}

std::string quote_setup_action_arg(std::string_view text) {
    return text::quote_command_arg(text);
}

// Takes the caller's description first, then works out the availability flags from local_routes.
// The last four parameters are plain booleans next to each other, so swapping two of them compiles
// without complaint.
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
    // Both halves are needed: a running daemon is no help to an operation without a route. With a
    // route and no daemon for this workspace the result is false.
    operation.daemon_available = operation.daemon_route.has_value() && routes.daemon;
    // Says just that a tool name was given; unlike the two flags above it does not look at the
    // machine.
    operation.mcp_available = operation.mcp_tool.has_value();
    return operation;
}

// Takes the actions by value and keeps them in the group. Approval and local change are ORed over
// the actions, so a single action that needs approval marks the whole group. runs_local_commands
// is not derived here and keeps the default of SetupActionGroup.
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
    // The pin command is offered once however many pin actions the group holds, and not at all
    // without one.
    if (std::any_of(actions.begin(), actions.end(), [](const auto& a) {
            return a.code == "pin_package_manager";
        }))
        group.operations.push_back(pin_operation(root));
    // The move comes last because the loop and the search above still read the list.
    group.actions = std::move(actions);
    return group;
}

std::string setup_verify_next_action(const std::filesystem::path& root) {
    return "zorvel setup verify " + quote_setup_action_arg(display_path(root)) + " --json";
}

// Groups come out in a fixed order: project metadata, machine tools, version verification. A group
// with nothing to show is left out, so no actions and no version requirements give an empty list.
std::vector<SetupActionGroup> setup_action_groups(const std::filesystem::path& root,
                                                  const std::vector<SetupRepairAction>& actions,
                                                  const std::vector<SetupToolCheck>& checks) {
    std::vector<SetupActionGroup> groups;
    std::vector<SetupRepairAction> metadata;
    std::vector<SetupRepairAction> tools;
    std::size_t mismatched = 0;
    for (const auto& action : actions) {
        // A wrong version goes with the tools but is counted apart, so the summary can tell it
        // from a missing tool. Any code other than the two install codes counts as metadata,
        // including one added later. Actions pin_package_manager, install_setup_tool and
        // install_matching_setup_tool give one metadata action, two tools and mismatched = 1.
        const bool mismatch = action.code == "install_matching_setup_tool";
        mismatched += mismatch ? 1 : 0;
        (action.code == "install_setup_tool" || mismatch ? tools : metadata).push_back(action);
    }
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
        // Cannot wrap below zero, since an action counted in mismatched was also put into tools.
        // With two tools and one mismatch, missing is 1 and the summary joins both parts with ";
        // "; with mismatches alone it starts without the separator.
        const std::size_t missing = tools.size() - mismatched;
        std::string summary;
        if (missing > 0)
            summary = std::to_string(missing) + " setup tool(s) are missing from this machine";
        if (mismatched > 0)
            summary += (summary.empty() ? "" : "; ") + std::to_string(mismatched)
                       + " installed setup tool version(s) do not meet what the project pins";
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
        // Built directly, as there are no repair actions to derive the switches from. Going
        // through setup_repair_action_group would add the plan review operation as well.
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

namespace {

// The same table writes and reads, so changing a key here also changes which stored rows can still
// be read.
constexpr auto k_setup_repair_action_fields =
    std::tuple{fields::field("code", &SetupRepairAction::code),
               fields::field("target", &SetupRepairAction::target),
               fields::field("action", &SetupRepairAction::action),
               fields::field("mutates_local_state", &SetupRepairAction::mutates_local_state),
               fields::field("requires_user_approval", &SetupRepairAction::requires_user_approval),
               fields::disclosure_flags<SetupRepairAction>()};

constexpr auto k_setup_action_operation_fields = std::tuple{
    fields::field("code", &SetupActionOperation::code),
    fields::field("label", &SetupActionOperation::label),
    fields::field("path_argument", &SetupActionOperation::path_argument),
    fields::field("cli_command", &SetupActionOperation::cli_command),
    fields::field("cli_available", &SetupActionOperation::cli_available),
    fields::field("daemon_method", &SetupActionOperation::daemon_method),
    fields::field("daemon_route", &SetupActionOperation::daemon_route),
    fields::field("daemon_available", &SetupActionOperation::daemon_available),
    fields::field("mcp_tool", &SetupActionOperation::mcp_tool),
    fields::field("mcp_available", &SetupActionOperation::mcp_available),
    fields::field("cloud_agent_available", &SetupActionOperation::cloud_agent_available),
    fields::field("requires_user_approval", &SetupActionOperation::requires_user_approval),
    fields::field("mutates_local_state", &SetupActionOperation::mutates_local_state),
    fields::field("runs_local_commands", &SetupActionOperation::runs_local_commands),
    fields::disclosure_flags<SetupActionOperation>()};

constexpr auto k_setup_action_group_fields = std::tuple{
    k_setup_action_group_heading,
    // Each step and operation read by its own reader, so an element that is no
    // object names the record expected; rows stored before groups carried
    // operations read with none.
    fields::read_by(fields::field("actions", &SetupActionGroup::actions),
                    setup_repair_action_from_json),
    fields::field("next_actions", &SetupActionGroup::next_actions),
    fields::or_default(fields::read_by(fields::field("operations", &SetupActionGroup::operations),
                                       setup_action_operation_from_json)),
    k_setup_action_group_switches,
    fields::disclosure_flags<SetupActionGroup>()};

// Ties the table to the struct at compile time: a member added to SetupActionGroup without an
// entry above should stop the build instead of being lost in JSON.
static_assert(fields::covers<SetupActionGroup>(k_setup_action_group_fields));

} // namespace

json::OrderedJson to_json(const SetupRepairAction& action) {
    return fields::write(action, k_setup_repair_action_fields);
}

json::OrderedJson to_json(const SetupActionOperation& operation) {
    return fields::write(operation, k_setup_action_operation_fields);
}

json::OrderedJson to_json(const SetupActionGroup& group) {
    return fields::write(group, k_setup_action_group_fields);
}

Result<SetupRepairAction> setup_repair_action_from_json(const json::Json& value) {
    return fields::read<SetupRepairAction>(
        value, k_setup_repair_action_fields, "struct SetupRepairAction");
}

Result<SetupActionOperation> setup_action_operation_from_json(const json::Json& value) {
    return fields::read<SetupActionOperation>(
        value, k_setup_action_operation_fields, "struct SetupActionOperation");
}

Result<SetupActionGroup> setup_action_group_from_json(const json::Json& value) {
    return fields::read<SetupActionGroup>(
        value, k_setup_action_group_fields, "struct SetupActionGroup");
}

std::string setup_repair_actions_json_text(const std::vector<SetupRepairAction>& actions) {
    return json::dump_compact(fields::write_each(actions, k_setup_repair_action_fields));
}

std::string setup_action_groups_json_text(const std::vector<SetupActionGroup>& groups) {
    return json::dump_compact(fields::write_each(groups, k_setup_action_group_fields));
}

// Can fail before an element is read in two ways: on text that is not JSON, and on JSON that is
// not an array. The text {} parses but is refused with "invalid type: object, expected a
// sequence".
Result<std::vector<SetupRepairAction>> read_setup_repair_actions(std::string_view text) {
    ZORVEL_TRY_ASSIGN(json::Json value, json::parse(text));
    if (!value.is_array())
        return fail(ZorvelError::json("invalid type: " + std::string(value.type_name())
                                      + ", expected a sequence"));
    return read_list<SetupRepairAction>(value, setup_repair_action_from_json);
}

// Fails as a whole if one group cannot be read, including a bad action or operation inside it, so
// callers get a complete list or an error.
Result<std::vector<SetupActionGroup>> read_setup_action_groups(std::string_view text) {
    ZORVEL_TRY_ASSIGN(json::Json value, json::parse(text));
    if (!value.is_array())
        return fail(ZorvelError::json("invalid type: " + std::string(value.type_name())
                                      + ", expected a sequence"));
    return read_list<SetupActionGroup>(value, setup_action_group_from_json);
}

} // namespace zorvel::setup
