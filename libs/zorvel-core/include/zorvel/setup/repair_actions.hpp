// Setup repair steps, the groups that bundle them and the surfaces (command line, daemon
// route, MCP tool) that act on a group; their JSON form is stored by the state database.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct SetupToolCheck;

struct SetupRepairAction {
    std::string code;
    std::string target;
    std::string action;
    bool mutates_local_state = false;
    bool requires_user_approval = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupRepairAction&) const = default;
};

struct SetupActionOperation {
    std::string code;
    std::string label;
    std::string path_argument;
    std::string cli_command;
    bool cli_available = true;
    std::optional<std::string> daemon_method;
    std::optional<std::string> daemon_route;
    bool daemon_available = false;
    std::optional<std::string> mcp_tool;
    bool mcp_available = false;
    bool cloud_agent_available = false;
    bool requires_user_approval = false;
    bool mutates_local_state = false;
    bool runs_local_commands = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupActionOperation&) const = default;
};

struct SetupActionGroup {
    std::string code;
    std::string title;
    std::string scope;
    std::string summary;
    std::vector<SetupRepairAction> actions;
    std::vector<std::string> next_actions;
    std::vector<SetupActionOperation> operations;
    bool requires_user_approval = false;
    bool mutates_local_state = false;
    bool runs_local_commands = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupActionGroup&) const = default;
};

// The head and the closing switches of every writer of a group; between them each writer
// puts the steps as it shows them.
inline constexpr auto k_setup_action_group_heading =
    std::tuple{fields::field("code", &SetupActionGroup::code),
               fields::field("title", &SetupActionGroup::title),
               fields::field("scope", &SetupActionGroup::scope),
               fields::field("summary", &SetupActionGroup::summary)};

inline constexpr auto k_setup_action_group_switches = std::tuple{
    fields::field("requires_user_approval", &SetupActionGroup::requires_user_approval),
    fields::field("mutates_local_state", &SetupActionGroup::mutates_local_state),
    fields::field("runs_local_commands", &SetupActionGroup::runs_local_commands)};

// "{code} {target}: {action}"
[[nodiscard]] std::string setup_repair_next_action(const SetupRepairAction& action);

void push_unique_action(std::vector<std::string>& list, std::string text);

// One argument of a shown command line, quoted by the one rule of every hint,
// `text::quote_command_arg`.
[[nodiscard]] std::string quote_setup_action_arg(std::string_view text);

[[nodiscard]] SetupActionOperation setup_action_operation(std::string_view code,
                                                          std::string_view label,
                                                          const std::filesystem::path& root,
                                                          std::string cli_command,
                                                          std::optional<std::string> daemon_method,
                                                          std::optional<std::string> daemon_route,
                                                          std::optional<std::string> mcp_tool,
                                                          bool cloud_agent_available,
                                                          bool requires_user_approval,
                                                          bool mutates_local_state,
                                                          bool runs_local_commands);

[[nodiscard]] SetupActionGroup setup_repair_action_group(const std::filesystem::path& root,
                                                         std::string_view code,
                                                         std::string_view title,
                                                         std::string_view scope,
                                                         std::string summary,
                                                         std::vector<SetupRepairAction> actions);

// "zorvel setup verify {root} --json"
[[nodiscard]] std::string setup_verify_next_action(const std::filesystem::path& root);

// Zero to three groups: project_metadata, machine_tools, version_verification.
[[nodiscard]] std::vector<SetupActionGroup>
setup_action_groups(const std::filesystem::path& root,
                    const std::vector<SetupRepairAction>& actions,
                    const std::vector<SetupToolCheck>& checks);

[[nodiscard]] json::OrderedJson to_json(const SetupRepairAction& action);
[[nodiscard]] json::OrderedJson to_json(const SetupActionOperation& operation);
[[nodiscard]] json::OrderedJson to_json(const SetupActionGroup& group);

// Strict readers of the stored form: unknown keys are skipped; a missing required key or a
// value of the wrong type fails with `Json`. Duplicate keys are refused by the text readers.
[[nodiscard]] Result<SetupRepairAction> setup_repair_action_from_json(const json::Json& value);
[[nodiscard]] Result<SetupActionOperation>
setup_action_operation_from_json(const json::Json& value);
[[nodiscard]] Result<SetupActionGroup> setup_action_group_from_json(const json::Json& value);

// Compact stored text of a list, and its reader.
[[nodiscard]] std::string
setup_repair_actions_json_text(const std::vector<SetupRepairAction>& actions);
[[nodiscard]] std::string
setup_action_groups_json_text(const std::vector<SetupActionGroup>& groups);
[[nodiscard]] Result<std::vector<SetupRepairAction>>
read_setup_repair_actions(std::string_view text);
[[nodiscard]] Result<std::vector<SetupActionGroup>> read_setup_action_groups(std::string_view text);

} // namespace zorvel::setup
