#include "../support/record_reader.hpp"

#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/remote_commands/remote_commands.hpp>

namespace larkspan::desktop::remote_commands {

using daemon_jobs::ReplyObject;
using zorvel::json::Json;

namespace {

zorvel::Result<bool> confirmed_flag(const ReplyObject& input) {
    ZORVEL_TRY_ASSIGN(const auto flag, input.opt_bool("confirmed"));
    return flag.value_or(false);
}

} // namespace

zorvel::Result<DesktopRemoteCommandInboxInput> read_remote_command_inbox_input(const Json& value) {
    static constexpr std::array<std::string_view, 8> k_fields = {"endpoint",
                                                                 "org_id",
                                                                 "workspace_id",
                                                                 "target_device_id",
                                                                 "device_id",
                                                                 "status",
                                                                 "limit",
                                                                 "token_env"};
    ZORVEL_TRY_ASSIGN(
        const Json object,
        daemon_jobs::read_input_object(value, "DesktopRemoteCommandInboxInput", k_fields));
    ZORVEL_TRY_ASSIGN(const ReplyObject input, ReplyObject::open(object));
    DesktopRemoteCommandInboxInput out;
    ZORVEL_TRY_ASSIGN(out.endpoint, input.text("endpoint"));
    ZORVEL_TRY_ASSIGN(out.org_id, input.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.workspace_id, input.opt_text("workspace_id"));
    ZORVEL_TRY_ASSIGN(out.target_device_id, input.opt_text("target_device_id"));
    ZORVEL_TRY_ASSIGN(out.device_id, input.opt_text("device_id"));
    ZORVEL_TRY_ASSIGN(out.status, input.opt_text("status"));
    ZORVEL_TRY_ASSIGN(out.limit, input.opt_u64("limit"));
    ZORVEL_TRY_ASSIGN(out.token_env, input.opt_text("token_env"));
    return out;
}

zorvel::Result<DesktopRemoteCommandDecisionInput>
read_remote_command_decision_input(const Json& value) {
    static constexpr std::array<std::string_view, 7> k_fields = {
        "confirmed", "endpoint", "org_id", "command_id", "decision", "reason", "token_env"};
    ZORVEL_TRY_ASSIGN(
        const Json object,
        daemon_jobs::read_input_object(value, "DesktopRemoteCommandDecisionInput", k_fields));
    ZORVEL_TRY_ASSIGN(const ReplyObject input, ReplyObject::open(object));
    DesktopRemoteCommandDecisionInput out;
    ZORVEL_TRY_ASSIGN(out.confirmed, confirmed_flag(input));
    ZORVEL_TRY_ASSIGN(out.endpoint, input.text("endpoint"));
    ZORVEL_TRY_ASSIGN(out.org_id, input.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.command_id, input.text("command_id"));
    ZORVEL_TRY_ASSIGN(out.decision, input.text("decision"));
    ZORVEL_TRY_ASSIGN(out.reason, input.opt_text("reason"));
    ZORVEL_TRY_ASSIGN(out.token_env, input.opt_text("token_env"));
    return out;
}

zorvel::Result<DesktopRemoteCommandExecuteInput>
read_remote_command_execute_input(const Json& value) {
    static constexpr std::array<std::string_view, 9> k_fields = {"confirmed",
                                                                 "endpoint",
                                                                 "org_id",
                                                                 "command_id",
                                                                 "workspace_id",
                                                                 "target_device_id",
                                                                 "device_id",
                                                                 "limit",
                                                                 "token_env"};
    ZORVEL_TRY_ASSIGN(
        const Json object,
        daemon_jobs::read_input_object(value, "DesktopRemoteCommandExecuteInput", k_fields));
    ZORVEL_TRY_ASSIGN(const ReplyObject input, ReplyObject::open(object));
    DesktopRemoteCommandExecuteInput out;
    ZORVEL_TRY_ASSIGN(out.confirmed, confirmed_flag(input));
    ZORVEL_TRY_ASSIGN(out.endpoint, input.text("endpoint"));
    ZORVEL_TRY_ASSIGN(out.org_id, input.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.command_id, input.text("command_id"));
    ZORVEL_TRY_ASSIGN(out.workspace_id, input.opt_text("workspace_id"));
    ZORVEL_TRY_ASSIGN(out.target_device_id, input.opt_text("target_device_id"));
    ZORVEL_TRY_ASSIGN(out.device_id, input.opt_text("device_id"));
    ZORVEL_TRY_ASSIGN(out.limit, input.opt_u64("limit"));
    ZORVEL_TRY_ASSIGN(out.token_env, input.opt_text("token_env"));
    return out;
}

zorvel::Result<DesktopRemoteCommandResultListInput>
read_remote_command_result_list_input(const Json& value) {
    static constexpr std::array<std::string_view, 13> k_fields = {"endpoint",
                                                                  "org_id",
                                                                  "command_id",
                                                                  "workspace_id",
                                                                  "device_id",
                                                                  "target_device_id",
                                                                  "command_kind",
                                                                  "execution_kind",
                                                                  "execution_status",
                                                                  "limit",
                                                                  "after_reported_at",
                                                                  "after_result_id",
                                                                  "token_env"};
    ZORVEL_TRY_ASSIGN(
        const Json object,
        daemon_jobs::read_input_object(value, "DesktopRemoteCommandResultListInput", k_fields));
    ZORVEL_TRY_ASSIGN(const ReplyObject input, ReplyObject::open(object));
    DesktopRemoteCommandResultListInput out;
    ZORVEL_TRY_ASSIGN(out.endpoint, input.text("endpoint"));
    ZORVEL_TRY_ASSIGN(out.org_id, input.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.command_id, input.opt_text("command_id"));
    ZORVEL_TRY_ASSIGN(out.workspace_id, input.opt_text("workspace_id"));
    ZORVEL_TRY_ASSIGN(out.device_id, input.opt_text("device_id"));
    ZORVEL_TRY_ASSIGN(out.target_device_id, input.opt_text("target_device_id"));
    ZORVEL_TRY_ASSIGN(out.command_kind, input.opt_text("command_kind"));
    ZORVEL_TRY_ASSIGN(out.execution_kind, input.opt_text("execution_kind"));
    ZORVEL_TRY_ASSIGN(out.execution_status, input.opt_text("execution_status"));
    ZORVEL_TRY_ASSIGN(out.limit, input.opt_u64("limit"));
    ZORVEL_TRY_ASSIGN(out.after_reported_at, input.opt_i64("after_reported_at"));
    ZORVEL_TRY_ASSIGN(out.after_result_id, input.opt_text("after_result_id"));
    ZORVEL_TRY_ASSIGN(out.token_env, input.opt_text("token_env"));
    return out;
}

} // namespace larkspan::desktop::remote_commands
