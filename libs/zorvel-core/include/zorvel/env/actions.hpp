// The env repair vocabulary: repair actions, their fixed groups, and the operations
// (CLI, daemon route, MCP tool) that carry a group out. The JSON form is stored.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/setup/local_routes.hpp>
#include <zorvel/support/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::env {

struct EnvRepairAction {
    std::string code{};
    std::string target{};
    std::optional<std::string> command{};
    std::optional<std::string> provider{};
    std::string action{};
    bool mutates_local_state = false;
    bool requires_secret_value = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const EnvRepairAction&) const = default;
};

struct EnvActionOperation {
    std::string code{};
    std::string label{};
    std::string project_argument{};
    std::string cli_command{};
    bool cli_available = true;
    std::optional<std::string> daemon_method{};
    std::optional<std::string> daemon_route{};
    bool daemon_available = false;
    std::optional<std::string> mcp_tool{};
    bool mcp_available = false;
    bool cloud_agent_available = false;
    bool mutates_local_state = false;
    bool requires_secret_value = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const EnvActionOperation&) const = default;
};

struct EnvActionGroup {
    std::string code{};
    std::string title{};
    std::string scope{};
    std::string summary{};
    std::vector<EnvRepairAction> actions{};
    std::vector<std::string> next_actions{};
    std::vector<EnvActionOperation> operations{};
    bool mutates_local_state = false;
    bool requires_secret_value = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const EnvActionGroup&) const = default;
};

// True when `text::quote_command_arg` would not write the value bare: white space, `#`,
// `~`, `$`, quotes, globs, control characters, non-ASCII, a leading `-` or `=`, or any
// other character outside `[A-Za-z0-9._/:@+=,%-]`.
[[nodiscard]] bool needs_single_quotes(std::string_view value);

// Quotes a variable part of a `zorvel` hint by the one rule, `text::quote_command_arg`:
// plain values stay bare, any other is put in POSIX single quotes so pasting it runs
// exactly that one command. An empty value is written `''`, never as a missing
// argument.
[[nodiscard]] std::string quote_action_arg(std::string_view value);

// The same as `quote_action_arg` (both forward to `text::quote_command_arg`); kept for
// the callers that use this name.
[[nodiscard]] std::string guard_action_arg(std::string_view value);

// " --path <quoted project>" or "".
[[nodiscard]] std::string env_action_project_suffix(const std::optional<std::string>& project);

[[nodiscard]] EnvRepairAction env_repair_action(std::string code,
                                                std::string target,
                                                std::optional<std::string> command,
                                                std::optional<std::string> provider,
                                                std::string action,
                                                bool mutates_local_state,
                                                bool requires_secret_value);

// Appends unless an action with the same code and target is already there.
void push_repair_action(std::vector<EnvRepairAction>& actions, EnvRepairAction action);

struct OperationSpec {
    std::string_view code{};
    std::string_view label{};
    std::string_view cli_template; // `{}` stands for the quoted project label
    std::optional<std::string_view> daemon_method{};
    std::optional<std::string_view> daemon_route{};
    std::optional<std::string_view> mcp_tool{};
    bool cloud_agent_available;
    bool mutates_local_state;
    bool requires_secret_value;
};

[[nodiscard]] EnvActionOperation env_action_operation(const OperationSpec& spec,
                                                      const std::optional<std::string>& project);

// The fixed groups, in order, for the actions whose codes they gather.
[[nodiscard]] std::vector<EnvActionGroup>
env_action_groups(const std::optional<std::string>& project,
                  std::span<const EnvRepairAction> actions);

// Marks the local routes of every operation as they are: the command line when `zorvel`
// is on PATH, the daemon route when the workspace's daemon is there.
void apply_local_routes(std::vector<EnvActionGroup>& groups, const setup::LocalRoutes& routes);

// Why env setup leaves an action to the user.
[[nodiscard]] std::string env_setup_manual_reason(const EnvRepairAction& action);

[[nodiscard]] EnvRepairAction missing_env_contract_repair_action(std::string_view project);

[[nodiscard]] std::vector<EnvActionGroup>
missing_env_contract_action_groups(std::string_view project);

[[nodiscard]] std::vector<std::string> action_texts(std::span<const EnvRepairAction> actions);

[[nodiscard]] json::OrderedJson to_json(const EnvRepairAction& action);
[[nodiscard]] json::OrderedJson to_json(const EnvActionOperation& operation);
[[nodiscard]] json::OrderedJson to_json(const EnvActionGroup& group);

// Readers of the stored form: unknown keys ignored; a missing required key, a repeated
// key or a wrong type fails with `Json`.
[[nodiscard]] Result<EnvRepairAction> repair_action_from_json(const json::Json& value);
[[nodiscard]] Result<EnvActionOperation> action_operation_from_json(const json::Json& value);
[[nodiscard]] Result<EnvActionGroup> action_group_from_json(const json::Json& value);
[[nodiscard]] Result<std::vector<EnvActionGroup>>
action_groups_from_json_text(std::string_view text);

} // namespace zorvel::env
