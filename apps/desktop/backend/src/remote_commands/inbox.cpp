#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/remote_commands/remote_commands.hpp>
#include <larkspan/desktop/remote_commands/support.hpp>

namespace larkspan::desktop::remote_commands {

using daemon_jobs::FieldKind;
using daemon_jobs::FieldSpec;
using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::refuse_reply;
using detail::screen;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

zorvel::Result<OrderedJson> operations(const ReplyObject& entry, std::string_view key) {
    ZORVEL_TRY_ASSIGN(const Json* list, entry.array_or_empty(key));
    OrderedJson out = OrderedJson::array();
    if (list != nullptr)
        for (const Json& operation : *list) {
            ZORVEL_TRY_ASSIGN(OrderedJson view, desktop_remote_command_operation(operation));
            out.push_back(std::move(view));
        }
    return out;
}

void write_relay_flags(OrderedJson& out) {
    detail::write_false(out,
                        {"token_path_returned",
                         "token_value_returned",
                         "raw_response_returned",
                         "command_args_returned",
                         "execution_results_returned",
                         "file_contents_returned",
                         "secret_values_returned",
                         "endpoint_returned",
                         "token_env_returned"});
}

constexpr std::array<std::string_view, 6> k_relay_flags = {"command_args_returned",
                                                           "execution_results_returned",
                                                           "file_contents_returned",
                                                           "secret_values_returned",
                                                           "endpoint_returned",
                                                           "token_env_returned"};

} // namespace

zorvel::Result<OrderedJson> desktop_remote_command_metadata(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject command, ReplyObject::open(value));
    static constexpr std::array<FieldSpec, 8> k_head = {
        {{"command_id", FieldKind::Text},
         {"org_id", FieldKind::Text},
         {"workspace_id", FieldKind::Text},
         {"requested_by_account_id", FieldKind::OptText},
         {"requested_by_device_id", FieldKind::OptText},
         {"target_device_id", FieldKind::OptText},
         {"command_kind", FieldKind::Text},
         {"project", FieldKind::OptText}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(command, k_head, out));
    ZORVEL_TRY_ASSIGN(const std::string label, command.text("command_label"));
    ZORVEL_TRY_ASSIGN(const auto reason, command.opt_text("reason"));
    ZORVEL_TRY_ASSIGN(const bool lease_required, command.bool_or("env_lease_required", false));
    ZORVEL_TRY_ASSIGN(const Json* keys, command.array_or_empty("env_keys"));
    std::uint64_t key_names = 0;
    if (keys != nullptr)
        for (const Json& name : *keys) {
            if (!name.is_string())
                return zorvel::fail(zorvel::ZorvelError::json("invalid type in `env_keys`"));
            ++key_names;
        }
    ZORVEL_TRY_ASSIGN(const std::uint64_t key_count, command.u64_or("env_key_count", 0));
    ZORVEL_TRY_ASSIGN(const auto ttl, command.opt_i64("env_lease_ttl_seconds"));
    ZORVEL_TRY_ASSIGN(const std::string status, command.text("status"));
    ZORVEL_TRY_ASSIGN(const bool expired, command.boolean("expired"));
    ZORVEL_TRY_ASSIGN(const auto decision_reason, command.opt_text("decision_reason"));
    ZORVEL_TRY_ASSIGN(const auto decided_by, command.opt_text("decided_by_account_id"));
    ZORVEL_TRY_ASSIGN(const std::int64_t created_at, command.i64("created_at"));
    ZORVEL_TRY_ASSIGN(const std::int64_t expires_at, command.i64("expires_at"));
    ZORVEL_TRY_ASSIGN(const auto decided_at, command.opt_i64("decided_at"));

    ZORVEL_TRY(detail::screen_fields(out,
                                     {{"command_id", "remote command id"},
                                      {"org_id", "remote command org id"},
                                      {"workspace_id", "remote command workspace id"},
                                      {"command_kind", "remote command kind"}}));
    ZORVEL_TRY(detail::screen_text(status, "remote command status"));
    ZORVEL_TRY(
        detail::screen_fields(out,
                              {{"project", "remote command project"},
                               {"requested_by_account_id", "remote command requester account"},
                               {"requested_by_device_id", "remote command requester device"},
                               {"target_device_id", "remote command target device"}}));
    ZORVEL_TRY(screen(decided_by, "remote command decider account"));

    out["command_label_provided"] = !detail::blank(label);
    out["reason_provided"] = detail::provided(reason);
    out["env_lease_required"] = lease_required;
    out["env_key_count"] = std::max(key_count, key_names);
    out["env_lease_ttl_seconds"] = zorvel::json::optional_json(ttl);
    out["status"] = status;
    out["expired"] = expired;
    out["decision_reason_provided"] = detail::provided(decision_reason);
    out["decided_by_account_id"] = zorvel::json::optional_json(decided_by);
    out["created_at"] = created_at;
    out["expires_at"] = expires_at;
    out["decided_at"] = zorvel::json::optional_json(decided_at);
    detail::write_false(out,
                        {"command_label_returned",
                         "reason_text_returned",
                         "decision_reason_text_returned",
                         "env_keys_returned",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

zorvel::Result<OrderedJson> desktop_remote_command_operation(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject operation, ReplyObject::open(value));
    ZORVEL_TRY_ASSIGN(const std::string code, operation.text("code"));
    ZORVEL_TRY_ASSIGN(const std::string label, operation.text("label"));
    ZORVEL_TRY_ASSIGN(const std::string decision, operation.text("decision"));
    ZORVEL_TRY_ASSIGN(const std::string cli_command, operation.text("cli_command"));
    ZORVEL_TRY_ASSIGN(const std::string method, operation.text("daemon_method"));
    ZORVEL_TRY_ASSIGN(const std::string path, operation.text("daemon_path"));
    ZORVEL_TRY_ASSIGN(const bool mutates, operation.boolean("mutates_remote_state"));
    ZORVEL_TRY_ASSIGN(const bool approval, operation.boolean("requires_user_approval"));
    ZORVEL_TRY_ASSIGN(const bool local, operation.boolean("runs_local_commands"));
    ZORVEL_TRY_ASSIGN(const bool started, operation.boolean("execution_started"));
    ZORVEL_TRY_ASSIGN(const bool unsafe_flags,
                      detail::any_true(operation,
                                       std::array<std::string_view, 2>{"file_contents_returned",
                                                                       "secret_values_returned"}));
    if (unsafe_flags || desktop_text_contains_secret_value(cli_command)
        || desktop_text_contains_secret_value(path))
        return refuse_reply(
            "daemon remote-command operation included unsafe command, path, file, or "
            "secret fields; refusing to display it in desktop");
    ZORVEL_TRY(detail::screen_text(code, "remote command operation code"));
    ZORVEL_TRY(detail::screen_text(label, "remote command operation label"));
    ZORVEL_TRY(detail::screen_text(decision, "remote command operation decision"));
    ZORVEL_TRY(detail::screen_text(method, "remote command operation method"));
    OrderedJson out = OrderedJson::object();
    out["code"] = code;
    out["label"] = label;
    out["decision"] = decision;
    out["daemon_method"] = method;
    out["mutates_remote_state"] = mutates;
    out["requires_user_approval"] = approval;
    out["runs_local_commands"] = local;
    out["execution_started"] = started;
    out["cli_command_returned"] = false;
    out["daemon_path_returned"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

namespace {

zorvel::Result<OrderedJson> inbox_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    OrderedJson out = OrderedJson::object();
    static constexpr std::array<FieldSpec, 7> k_head = {{{"root", FieldKind::Text},
                                                         {"org_id", FieldKind::Text},
                                                         {"workspace_id", FieldKind::OptText},
                                                         {"target_device_id", FieldKind::Text},
                                                         {"status", FieldKind::Text},
                                                         {"limit", FieldKind::U64},
                                                         {"command_count", FieldKind::U64}}};
    ZORVEL_TRY(copy_fields(reply, k_head, out));
    ZORVEL_TRY_ASSIGN(const Json* commands, reply.array_or_empty("commands"));
    ZORVEL_TRY_ASSIGN(const bool private_fields, detail::any_true(reply, k_relay_flags));
    if (private_fields)
        return refuse_reply(
            "daemon remote-command inbox response included private fields; refusing to "
            "display it in desktop");
    OrderedJson entries = OrderedJson::array();
    if (commands != nullptr)
        for (const Json& item : *commands) {
            ZORVEL_TRY_ASSIGN(const ReplyObject entry, ReplyObject::open(item));
            ZORVEL_TRY_ASSIGN(
                const bool sensitive,
                detail::any_true(entry,
                                 std::array<std::string_view, 2>{"file_contents_returned",
                                                                 "secret_values_returned"}));
            if (sensitive)
                return refuse_reply("daemon remote-command inbox entry included sensitive fields; "
                                    "refusing to display it in desktop");
            OrderedJson shown = OrderedJson::object();
            ZORVEL_TRY_ASSIGN(OrderedJson approvals, operations(entry, "approval_actions"));
            ZORVEL_TRY_ASSIGN(OrderedJson executions, operations(entry, "execution_actions"));
            const Json* command = entry.any("command");
            if (command == nullptr)
                return zorvel::fail(zorvel::ZorvelError::json("missing field `command`"));
            ZORVEL_TRY_ASSIGN(shown["command"], desktop_remote_command_metadata(*command));
            shown["approval_actions"] = std::move(approvals);
            shown["execution_actions"] = std::move(executions);
            ZORVEL_TRY_ASSIGN(shown["execution_started"],
                              entry.bool_or("execution_started", false));
            shown["file_contents_returned"] = false;
            shown["secret_values_returned"] = false;
            entries.push_back(std::move(shown));
        }
    out["commands"] = std::move(entries);
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = auth_used;
    write_relay_flags(out);
    return out;
}

zorvel::Result<OrderedJson> decision_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    OrderedJson out = OrderedJson::object();
    static constexpr std::array<FieldSpec, 4> k_head = {{{"root", FieldKind::Text},
                                                         {"org_id", FieldKind::Text},
                                                         {"command_id", FieldKind::Text},
                                                         {"decision", FieldKind::Text}}};
    ZORVEL_TRY(copy_fields(reply, k_head, out));
    const Json* command = reply.any("command");
    const Json* operation = reply.any("operation");
    if (command == nullptr || operation == nullptr)
        return zorvel::fail(zorvel::ZorvelError::json("missing field `command` or `operation`"));
    ZORVEL_TRY_ASSIGN(const bool started, reply.bool_or("execution_started", false));
    ZORVEL_TRY_ASSIGN(const bool private_fields, detail::any_true(reply, k_relay_flags));
    if (private_fields)
        return refuse_reply(
            "daemon remote-command decision response included private fields; refusing "
            "to display it in desktop");
    ZORVEL_TRY_ASSIGN(out["command"], desktop_remote_command_metadata(*command));
    ZORVEL_TRY_ASSIGN(out["operation"], desktop_remote_command_operation(*operation));
    out["execution_started"] = started;
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = auth_used;
    write_relay_flags(out);
    return out;
}

} // namespace

zorvel::Result<OrderedJson>
list_remote_command_inbox_for_root(const std::filesystem::path& root,
                                   const DesktopRemoteCommandInboxInput& input) {
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    const std::string status = detail::present(input.status).value_or("pending");
    ZORVEL_TRY(detail::screen_text(status, "remote command status"));
    const auto& request = daemon_api::k_remote_command_inbox;
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, request.path));
    query.always("status", status).number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    ZORVEL_TRY(detail::screened_pair(
        query, "workspace_id", input.workspace_id, "remote command workspace id"));
    // A given target device decides, even when blank.
    ZORVEL_TRY(
        detail::screened_pair(query,
                              "device_id",
                              input.target_device_id ? input.target_device_id : input.device_id,
                              "remote command device id"));
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "remote command token env"));
    call.path = query.append_to(std::move(call.path));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    return detail::decoded(inbox_result(body, call.metadata.auth_required), request.request_label);
}

zorvel::Result<OrderedJson>
decide_remote_command_for_root(const std::filesystem::path& root,
                               const DesktopRemoteCommandDecisionInput& input) {
    if (!input.confirmed)
        return refuse("confirmed approval is required before deciding a remote command");
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    ZORVEL_TRY_ASSIGN(
        const std::string command_id,
        cloud::desktop_required_public_metadata(input.command_id, "remote command id"));
    const auto decision = detail::decision_word(input.decision);
    if (!decision)
        return refuse("remote command decision must be approve, deny, or cancel");
    const auto reason = detail::present(input.reason);
    ZORVEL_TRY(screen(reason, "remote command decision reason"));
    const auto& request = daemon_api::k_remote_command_decision;
    ZORVEL_TRY_ASSIGN(const std::string path,
                      detail::command_path(request.path, command_id, *decision));
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, path));
    if (reason)
        query.always("reason", *reason);
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "remote command token env"));
    call.path = query.append_to(std::move(call.path));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    return detail::decoded(decision_result(body, call.metadata.auth_required),
                           request.request_label);
}

} // namespace larkspan::desktop::remote_commands
