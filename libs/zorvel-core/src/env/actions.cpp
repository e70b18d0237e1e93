/*
 * Builds the repair actions that tell a user how to fix an env setup, sorts them into groups and
 * converts both to and from JSON. Callers collect actions without repeats, then env_action_groups
 * files them by code under a fixed table and attaches the zorvel operations that can help.
 * Operations start with the daemon marked unavailable, and apply_local_routes corrects that once
 * the local routes are known. The codes are plain strings shared by the group table, the choice of
 * operations and the manual reasons, so a renamed code has to change in all of these places.
 */
#include <zorvel/env/actions.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>

namespace zorvel::env {
namespace {

// Replaces the first placeholder and does not scan the inserted value, so braces inside a project
// name are left alone. With "." the pattern "zorvel env init {} --json" becomes "zorvel env init .
// --json". A pattern without a placeholder comes back unchanged.
std::string fill(std::string_view pattern, std::string_view value) {
    std::string out{pattern};
    const auto at = out.find("{}");
    if (at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

// env_action_groups picks rows by index, 0 to 3, so inserting or reordering rows changes which
// operation is offered. The init and apply rows have no daemon method, route or MCP tool, which
// keeps them unavailable through the daemon and MCP whatever routes exist.
const std::array<OperationSpec, 4>& operation_table() {
    // A function-local static is built once, on first use, and that initialization is thread-safe,
    // so handing out a reference is fine for the rest of the program's run.
    static const std::array<OperationSpec, 4> table{{
        {"init_env_contract",
         "Initialize env contract",
         "zorvel env init {} --json",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         true,
         false},
        {"plan_env_setup",
         "Review env setup plan",
         "zorvel env setup {} --json",
         "GET",
         "/env/setup",
         "plan_env_setup",
         true,
         false,
         false},
        {"check_env_providers",
         "Check env providers",
         "zorvel env providers {} --json",
         "GET",
         "/env/providers",
         "get_env_providers",
         true,
         false,
         false},
        {"apply_local_env_setup",
         "Apply local encrypted env setup",
         "zorvel env setup {} --apply --passphrase-env ZORVEL_VAULT_PASSPHRASE --json",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         true,
         true},
    }};
    return table;
}

// One row of the grouping table. The members are the action codes filed under the group, and the
// views can be kept because they point at string literals.
struct GroupSpec {
    std::string_view code;
    std::string_view title;
    std::string_view scope;
    std::vector<std::string_view> members;
};

// The row order is the order of the groups in the output. A code appears in one row, so an action
// lands in one group at most, and an action whose code is in no row is left out of the groups
// altogether. A new action code therefore needs an entry here.
const std::array<GroupSpec, 4>& group_table() {
    static const std::array<GroupSpec, 4> table{{
        {"contract_metadata",
         "Fix env contract metadata",
         "project",
         {"init_env_contract", "fix_invalid_env_names"}},
        {"local_secret_values",
         "Link or set local encrypted values",
         "local_vault",
         {"link_local_encrypted", "set_local_encrypted", "replace_unsupported_provider"}},
        {"provider_access",
         "Fix external vault provider access",
         "machine",
         {"install_provider", "configure_zorvel_vault"}},
        {"command_readiness",
         "Satisfy command env requirements",
         "command",
         {"satisfy_command_env", "set_process_env"}},
    }};
    return table;
}

// Copies the viewed text so that the operation owns its strings. An empty optional stays empty.
std::optional<std::string> to_owned(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// Field readers for the stored form.
Result<const json::Json*>
field(const json::Json& obj, std::string_view key, std::string_view record) {
    // The shape is tested before the key, so a list or a number is reported with the record that
    // was expected and not as a missing field.
    if (!obj.is_object())
        return fail(ZorvelError::json("invalid type: expected " + std::string(record)));
    const auto it = obj.find(std::string(key));
    // A key that is present with a null value passes this test. The typed readers below then
    // refuse it by its type.
    if (it == obj.end())
        return fail(ZorvelError::json("missing field `" + std::string(key) + "`"));
    // The pointer refers into obj, so it is valid only while that object lives unchanged. The
    // typed readers copy the value out before they return.
    return &*it;
}

Result<std::string>
text_field(const json::Json& obj, std::string_view key, std::string_view record) {
    ZORVEL_TRY_ASSIGN(const json::Json* v, field(obj, key, record));
    if (!v->is_string())
        return fail(
            ZorvelError::json("invalid type for `" + std::string(key) + "`, expected a string"));
    return v->get<std::string>();
}

Result<bool> bool_field(const json::Json& obj, std::string_view key, std::string_view record) {
    ZORVEL_TRY_ASSIGN(const json::Json* v, field(obj, key, record));
    if (!v->is_boolean())
        return fail(
            ZorvelError::json("invalid type for `" + std::string(key) + "`, expected a boolean"));
    return v->get<bool>();
}

// An absent key and a null both give an empty optional, while another non-string type is an error.
// It does not check that obj is an object: the record readers call it after text_field has already
// refused anything else.
Result<std::optional<std::string>> optional_text_field(const json::Json& obj,
                                                       std::string_view key) {
    const auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null())
        return std::optional<std::string>{};
    if (!it->is_string())
        return fail(
            ZorvelError::json("invalid type for `" + std::string(key) + "`, expected a string"));
    return std::optional<std::string>{it->get<std::string>()};
}

// One wrong item fails the whole list, so ["a", 1] gives an error and not a list of one. An empty
// array is valid and gives an empty list.
Result<std::vector<std::string>>
text_list_field(const json::Json& obj, std::string_view key, std::string_view record) {
    ZORVEL_TRY_ASSIGN(const json::Json* v, field(obj, key, record));
    if (!v->is_array())
        return fail(
            ZorvelError::json("invalid type for `" + std::string(key) + "`, expected a sequence"));
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string())
            return fail(
                ZorvelError::json("invalid type in `" + std::string(key) + "`, expected a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace

// Asks the quoting function itself and compares the result with the input, so the answer cannot
// drift from the quoting rule.
bool needs_single_quotes(std::string_view value) {
    return text::quote_command_arg(value) != value;
}

std::string quote_action_arg(std::string_view value) {
    return text::quote_command_arg(value);
}

// Applies the same quoting as quote_action_arg. The workspace doctor uses it for the root and
// project names in its suggested steps.
std::string guard_action_arg(std::string_view value) {
    return text::quote_command_arg(value);
}

// The leading space lets callers append the result straight to a command. Without a project the
// suffix is empty and the command stays as it was.
std::string env_action_project_suffix(const std::optional<std::string>& project) {
    return project ? " --path " + quote_action_arg(*project) : std::string{};
}

// The last two arguments are both bool, so swapping them compiles: the first says that local state
// changes, the second that a secret value is needed. The record's two disclosure flags are not set
// here and keep their defaults.
EnvRepairAction env_repair_action(std::string code,
                                  std::string target,
                                  std::optional<std::string> command,
                                  std::optional<std::string> provider,
                                  std::string action,
                                  bool mutates_local_state,
                                  bool requires_secret_value) {
    return EnvRepairAction{
        .code = std::move(code),
        .target = std::move(target),
        .command = std::move(command),
        .provider = std::move(provider),
        .action = std::move(action),
        .mutates_local_state = mutates_local_state,
        .requires_secret_value = requires_secret_value,
    };
}

// Code and target together identify an action. A second action with the same pair is dropped even
// if its text differs, so two variables of one name yield one link action, while different codes
// for the same target both stay.
void push_repair_action(std::vector<EnvRepairAction>& actions, EnvRepairAction action) {
    const bool present = std::any_of(actions.begin(), actions.end(), [&](const auto& a) {
        return a.code == action.code && a.target == action.target;
    });
    if (!present)
        actions.push_back(std::move(action));
}

// Turns a table row into an operation for one project. Without a project, "." stands in for it
// both as the argument and in the command.
EnvActionOperation env_action_operation(const OperationSpec& spec,
                                        const std::optional<std::string>& project) {
    const std::string label = project.value_or(".");
    // project_argument keeps the raw text for callers that pass it on as data, and the command
    // line gets the quoted form. mcp_available says that the table names a tool, not that a server
    // was found running.
    return EnvActionOperation{
        .code = std::string(spec.code),
        .label = std::string(spec.label),
        .project_argument = label,
        .cli_command = fill(spec.cli_template, quote_action_arg(label)),
        // The command line when `zorvel` is on PATH; the daemon only once a caller that
        // knows the workspace has seen it there (`apply_local_routes`).
        .cli_available = setup::zorvel_cli_on_path(),
        .daemon_method = to_owned(spec.daemon_method),
        .daemon_route = to_owned(spec.daemon_route),
        .daemon_available = false,
        .mcp_tool = to_owned(spec.mcp_tool),
        .mcp_available = spec.mcp_tool.has_value(),
        .cloud_agent_available = spec.cloud_agent_available,
        .mutates_local_state = spec.mutates_local_state,
        .requires_secret_value = spec.requires_secret_value,
    };
}

// Overwrites both availability flags in place. The daemon flag needs a route in the table as well
// as a reachable daemon: with routes.daemon true, plan_env_setup becomes available and
// init_env_contract does not. The result depends on nothing but the routes, so calling it again
// after they change is fine.
void apply_local_routes(std::vector<EnvActionGroup>& groups, const setup::LocalRoutes& routes) {
    for (auto& group : groups) {
        for (auto& operation : group.operations) {
            operation.cli_available = routes.cli;
            operation.daemon_available = operation.daemon_route.has_value() && routes.daemon;
        }
    }
}

// Walks the table and not the actions, so the groups come out in table order while the actions
// inside a group keep the caller's order. Actions are copied, and the span need not outlive the
// call.
std::vector<EnvActionGroup> env_action_groups(const std::optional<std::string>& project,
                                              std::span<const EnvRepairAction> actions) {
    std::vector<EnvActionGroup> groups;
    for (const auto& spec : group_table()) {
        std::vector<EnvRepairAction> selected;
        for (const auto& a : actions) {
            if (std::find(spec.members.begin(), spec.members.end(), a.code) != spec.members.end())
                selected.push_back(a);
        }
        // Groups without actions are omitted, so an empty input gives an empty list.
        if (selected.empty())
            continue;
        // Captures selected by reference, so its uses must come before the move at the end of the
        // loop body.
        auto any = [&](auto pred) { return std::any_of(selected.begin(), selected.end(), pred); };
        const auto& ops = operation_table();
        EnvActionGroup group{
            .code = std::string(spec.code),
            .title = std::string(spec.title),
            .scope = std::string(spec.scope),
            .summary = std::to_string(selected.size()) + " env repair action(s) need attention",
        };
        // The operations follow from the actions present. A group holding just init_env_contract
        // gets the init operation alone, since there is no contract to plan from. With
        // fix_invalid_env_names beside it, the setup plan is offered too.
        if (any([](const auto& a) { return a.code == "init_env_contract"; }))
            group.operations.push_back(env_action_operation(ops[0], project));
        if (any([](const auto& a) { return a.code != "init_env_contract"; }))
            group.operations.push_back(env_action_operation(ops[1], project));
        // Both codes of the provider_access group match, so that group gets the provider check in
        // addition to the setup plan.
        if (any([](const auto& a) {
                return a.code == "configure_zorvel_vault" || a.code == "install_provider";
            }))
            group.operations.push_back(env_action_operation(ops[2], project));
        // Applying the setup is offered where a secret has to be stored. The other groups are left
        // with planning, checking or init.
        if (any([](const auto& a) { return a.requires_secret_value; }))
            group.operations.push_back(env_action_operation(ops[3], project));
        group.next_actions = action_texts(selected);
        // The group flags are the OR over its actions, not over the operations offered next to
        // them. One secret-bearing action among three marks the whole group.
        group.mutates_local_state = any([](const auto& a) { return a.mutates_local_state; });
        group.requires_secret_value = any([](const auto& a) { return a.requires_secret_value; });
        // Moved last, because the texts and both flags above are read from this vector.
        group.actions = std::move(selected);
        groups.push_back(std::move(group));
    }
    return groups;
}

// Explains why an action is left to the user. Codes with a fixed explanation are looked up first,
// and the rest fall back on whether the action changes local state.
std::string env_setup_manual_reason(const EnvRepairAction& action) {
    // The size has to match the rows. A larger number would leave an empty pair that matches an
    // empty code and returns an empty reason.
    static const std::array<std::pair<std::string_view, std::string_view>, 7> reasons{{
        {"set_process_env", "set the non-secret value in the process environment or contract"},
        {"install_provider", "install or unlock the external provider outside Larkspan"},
        {"init_env_contract", "run zorvel env init before setup can continue"},
        {"satisfy_command_env", "satisfy the command's missing variables first"},
        {"fix_invalid_env_names", "edit the env contract before setup can continue"},
        {"configure_zorvel_vault",
         "configure hosted Zorvel encrypted vault access outside this local setup"},
        {"replace_unsupported_provider",
         "link this variable to a supported provider or local encrypted storage"},
    }};
    for (const auto& [code, reason] : reasons) {
        if (action.code == code)
            return std::string(reason);
    }
    // link_local_encrypted and set_local_encrypted have no row above. The env check creates them
    // as changing local state, so they get the approval text.
    return action.mutates_local_state ? "explicit user approval is required"
                                      : "manual action required";
}

// Covers a project that has no contract to check. The target is the project itself, so
// push_repair_action keeps one such action for each project.
EnvRepairAction missing_env_contract_repair_action(std::string_view project) {
    return env_repair_action("init_env_contract",
                             std::string(project),
                             std::nullopt,
                             std::nullopt,
                             "zorvel env init " + quote_action_arg(project),
                             true,
                             false);
}

// Gives a single contract_metadata group with one action and the init operation. The local array
// needs to last just for the call, as the groups hold copies.
std::vector<EnvActionGroup> missing_env_contract_action_groups(std::string_view project) {
    const std::array actions{missing_env_contract_repair_action(project)};
    return env_action_groups(std::string(project), actions);
}

// Keeps the order and drops nothing: two different actions with the same text give two entries.
std::vector<std::string> action_texts(std::span<const EnvRepairAction> actions) {
    std::vector<std::string> out;
    out.reserve(actions.size());
    for (const auto& a : actions)
        out.push_back(a.action);
    return out;
}

namespace {

// The keys in this table and the two below must match what the readers further down ask for. A key
// renamed on one side alone makes stored text fail to load.
constexpr auto k_env_repair_action_fields =
    std::tuple{fields::field("code", &EnvRepairAction::code),
               fields::field("target", &EnvRepairAction::target),
               fields::field("command", &EnvRepairAction::command),
               fields::field("provider", &EnvRepairAction::provider),
               fields::field("action", &EnvRepairAction::action),
               fields::field("mutates_local_state", &EnvRepairAction::mutates_local_state),
               fields::field("requires_secret_value", &EnvRepairAction::requires_secret_value),
               fields::disclosure_flags<EnvRepairAction>()};

// Availability is written as it stood when the operation was built or last updated, so stored text
// can be out of date on this point.
constexpr auto k_env_action_operation_fields =
    std::tuple{fields::field("code", &EnvActionOperation::code),
               fields::field("label", &EnvActionOperation::label),
               fields::field("project_argument", &EnvActionOperation::project_argument),
               fields::field("cli_command", &EnvActionOperation::cli_command),
               fields::field("cli_available", &EnvActionOperation::cli_available),
               fields::field("daemon_method", &EnvActionOperation::daemon_method),
               fields::field("daemon_route", &EnvActionOperation::daemon_route),
               fields::field("daemon_available", &EnvActionOperation::daemon_available),
               fields::field("mcp_tool", &EnvActionOperation::mcp_tool),
               fields::field("mcp_available", &EnvActionOperation::mcp_available),
               fields::field("cloud_agent_available", &EnvActionOperation::cloud_agent_available),
               fields::field("mutates_local_state", &EnvActionOperation::mutates_local_state),
               fields::field("requires_secret_value", &EnvActionOperation::requires_secret_value),
               fields::disclosure_flags<EnvActionOperation>()};

// Actions and operations are nested records, and next_actions repeats the action texts for readers
// that want plain strings.
constexpr auto k_env_action_group_fields =
    std::tuple{fields::field("code", &EnvActionGroup::code),
               fields::field("title", &EnvActionGroup::title),
               fields::field("scope", &EnvActionGroup::scope),
               fields::field("summary", &EnvActionGroup::summary),
               fields::field("actions", &EnvActionGroup::actions),
               fields::field("next_actions", &EnvActionGroup::next_actions),
               fields::field("operations", &EnvActionGroup::operations),
               fields::field("mutates_local_state", &EnvActionGroup::mutates_local_state),
               fields::field("requires_secret_value", &EnvActionGroup::requires_secret_value),
               fields::disclosure_flags<EnvActionGroup>()};

} // namespace

json::OrderedJson to_json(const EnvRepairAction& a) {
    return fields::write(a, k_env_repair_action_fields);
}

json::OrderedJson to_json(const EnvActionOperation& o) {
    return fields::write(o, k_env_action_operation_fields);
}

json::OrderedJson to_json(const EnvActionGroup& g) {
    return fields::write(g, k_env_action_group_fields);
}

// Reads one stored action strictly: the first missing or mistyped field ends the read with an
// error that names it. Just command and provider may be absent or null, and keys not asked for
// here are ignored.
Result<EnvRepairAction> repair_action_from_json(const json::Json& v) {
    constexpr std::string_view r = "struct EnvRepairAction";
    EnvRepairAction a;
    ZORVEL_TRY_ASSIGN(a.code, text_field(v, "code", r));
    ZORVEL_TRY_ASSIGN(a.target, text_field(v, "target", r));
    ZORVEL_TRY_ASSIGN(a.command, optional_text_field(v, "command"));
    ZORVEL_TRY_ASSIGN(a.provider, optional_text_field(v, "provider"));
    ZORVEL_TRY_ASSIGN(a.action, text_field(v, "action", r));
    ZORVEL_TRY_ASSIGN(a.mutates_local_state, bool_field(v, "mutates_local_state", r));
    ZORVEL_TRY_ASSIGN(a.requires_secret_value, bool_field(v, "requires_secret_value", r));
    // Both disclosure flags are required, so text stored without them is refused and no value is
    // assumed.
    ZORVEL_TRY_ASSIGN(a.file_contents_returned, bool_field(v, "file_contents_returned", r));
    ZORVEL_TRY_ASSIGN(a.secret_values_returned, bool_field(v, "secret_values_returned", r));
    return a;
}

// Takes the availability flags as stored and does not look at the machine again. A caller that
// needs current CLI and daemon flags can run apply_local_routes on the groups afterwards.
Result<EnvActionOperation> action_operation_from_json(const json::Json& v) {
    constexpr std::string_view r = "struct EnvActionOperation";
    EnvActionOperation o;
    ZORVEL_TRY_ASSIGN(o.code, text_field(v, "code", r));
    ZORVEL_TRY_ASSIGN(o.label, text_field(v, "label", r));
    ZORVEL_TRY_ASSIGN(o.project_argument, text_field(v, "project_argument", r));
    ZORVEL_TRY_ASSIGN(o.cli_command, text_field(v, "cli_command", r));
    ZORVEL_TRY_ASSIGN(o.cli_available, bool_field(v, "cli_available", r));
    // These are null for operations without a daemon route, such as init_env_contract, and so come
    // back as empty optionals.
    ZORVEL_TRY_ASSIGN(o.daemon_method, optional_text_field(v, "daemon_method"));
    ZORVEL_TRY_ASSIGN(o.daemon_route, optional_text_field(v, "daemon_route"));
    ZORVEL_TRY_ASSIGN(o.daemon_available, bool_field(v, "daemon_available", r));
    ZORVEL_TRY_ASSIGN(o.mcp_tool, optional_text_field(v, "mcp_tool"));
    ZORVEL_TRY_ASSIGN(o.mcp_available, bool_field(v, "mcp_available", r));
    ZORVEL_TRY_ASSIGN(o.cloud_agent_available, bool_field(v, "cloud_agent_available", r));
    ZORVEL_TRY_ASSIGN(o.mutates_local_state, bool_field(v, "mutates_local_state", r));
    ZORVEL_TRY_ASSIGN(o.requires_secret_value, bool_field(v, "requires_secret_value", r));
    ZORVEL_TRY_ASSIGN(o.file_contents_returned, bool_field(v, "file_contents_returned", r));
    ZORVEL_TRY_ASSIGN(o.secret_values_returned, bool_field(v, "secret_values_returned", r));
    return o;
}

Result<EnvActionGroup> action_group_from_json(const json::Json& v) {
    constexpr std::string_view r = "struct EnvActionGroup";
    EnvActionGroup g;
    ZORVEL_TRY_ASSIGN(g.code, text_field(v, "code", r));
    ZORVEL_TRY_ASSIGN(g.title, text_field(v, "title", r));
    ZORVEL_TRY_ASSIGN(g.scope, text_field(v, "scope", r));
    ZORVEL_TRY_ASSIGN(g.summary, text_field(v, "summary", r));
    ZORVEL_TRY_ASSIGN(const json::Json* actions, field(v, "actions", r));
    if (!actions->is_array())
        return fail(ZorvelError::json("invalid type for `actions`, expected a sequence"));
    // A single unreadable action fails the whole group, so a caller does not receive a shortened
    // list without notice.
    for (const auto& item : *actions) {
        ZORVEL_TRY_ASSIGN(auto a, repair_action_from_json(item));
        g.actions.push_back(std::move(a));
    }
    ZORVEL_TRY_ASSIGN(g.next_actions, text_list_field(v, "next_actions", r));
    // Unlike actions, this key may be absent, which leaves the list empty. A null is still an
    // error here because it is not an array. Calling find directly is fine, since the earlier
    // fields have established that v is an object.
    if (const auto it = v.find("operations"); it != v.end()) {
        if (!it->is_array())
            return fail(ZorvelError::json("invalid type for `operations`, expected a sequence"));
        for (const auto& item : *it) {
            ZORVEL_TRY_ASSIGN(auto o, action_operation_from_json(item));
            g.operations.push_back(std::move(o));
        }
    }
    ZORVEL_TRY_ASSIGN(g.mutates_local_state, bool_field(v, "mutates_local_state", r));
    ZORVEL_TRY_ASSIGN(g.requires_secret_value, bool_field(v, "requires_secret_value", r));
    ZORVEL_TRY_ASSIGN(g.file_contents_returned, bool_field(v, "file_contents_returned", r));
    ZORVEL_TRY_ASSIGN(g.secret_values_returned, bool_field(v, "secret_values_returned", r));
    return g;
}

// Loads either the full list or nothing: one bad group returns its error and discards the groups
// read so far. The text "[]" is valid and gives an empty list.
Result<std::vector<EnvActionGroup>> action_groups_from_json_text(std::string_view text) {
    ZORVEL_TRY_ASSIGN(const auto value, json::parse(text));
    if (!value.is_array())
        return fail(
            ZorvelError::json("invalid type: expected a sequence of struct EnvActionGroup"));
    std::vector<EnvActionGroup> out;
    for (const auto& item : value) {
        ZORVEL_TRY_ASSIGN(auto g, action_group_from_json(item));
        out.push_back(std::move(g));
    }
    return out;
}

} // namespace zorvel::env
