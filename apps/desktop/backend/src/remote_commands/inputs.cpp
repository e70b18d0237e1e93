/*
 * Turns a JSON value into one of four typed remote-command inputs. Each reader holds a
 * compile-time table that pairs a JSON key with the member it fills, then hands the table to the
 * shared read_input_fields, whose filled input or error is returned unchanged. Rules that span
 * several fields are not applied here, so code that uses an input has to check them.
 */
#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/remote_commands/remote_commands.hpp>
#include <larkspan/desktop/support/record_reader.hpp>

namespace larkspan::desktop::remote_commands {

using zorvel::json::Json;

zorvel::Result<DesktopRemoteCommandInboxInput> read_remote_command_inbox_input(const Json& value) {
    using In = DesktopRemoteCommandInboxInput;
    // The array size has to follow the number of rows: one row too many does not compile, and a
    // size set too high leaves value-initialized rows at the end of the table.
    static constexpr std::array<daemon_jobs::InputField<In>, 8> k_fields = {{
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"workspace_id", &In::workspace_id},
        {"target_device_id", &In::target_device_id},
        {"device_id", &In::device_id},
        {"status", &In::status},
        {"limit", &In::limit},
        {"token_env", &In::token_env},
    }};
    return daemon_jobs::read_input_fields(value, "DesktopRemoteCommandInboxInput", k_fields);
}

zorvel::Result<DesktopRemoteCommandDecisionInput>
read_remote_command_decision_input(const Json& value) {
    using In = DesktopRemoteCommandDecisionInput;
    // confirmed is read like the other keys; a false value is not turned down at this point.
    static constexpr std::array<daemon_jobs::InputField<In>, 7> k_fields = {{
        {"confirmed", &In::confirmed},
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"command_id", &In::command_id},
        {"decision", &In::decision},
        {"reason", &In::reason},
        {"token_env", &In::token_env},
    }};
    return daemon_jobs::read_input_fields(value, "DesktopRemoteCommandDecisionInput", k_fields);
}

zorvel::Result<DesktopRemoteCommandExecuteInput>
read_remote_command_execute_input(const Json& value) {
    using In = DesktopRemoteCommandExecuteInput;
    static constexpr std::array<daemon_jobs::InputField<In>, 9> k_fields = {{
        {"confirmed", &In::confirmed},
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"command_id", &In::command_id},
        {"workspace_id", &In::workspace_id},
        {"target_device_id", &In::target_device_id},
        {"device_id", &In::device_id},
        {"limit", &In::limit},
        {"token_env", &In::token_env},
    }};
    return daemon_jobs::read_input_fields(value, "DesktopRemoteCommandExecuteInput", k_fields);
}

zorvel::Result<DesktopRemoteCommandResultListInput>
read_remote_command_result_list_input(const Json& value) {
    using In = DesktopRemoteCommandResultListInput;
    // device_id and target_device_id fill separate members, so the choice between them is left to
    // list_remote_command_results_for_root. That function also checks that after_reported_at and
    // after_result_id come together.
    static constexpr std::array<daemon_jobs::InputField<In>, 13> k_fields = {{
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"command_id", &In::command_id},
        {"workspace_id", &In::workspace_id},
        {"device_id", &In::device_id},
        {"target_device_id", &In::target_device_id},
        {"command_kind", &In::command_kind},
        {"execution_kind", &In::execution_kind},
        {"execution_status", &In::execution_status},
        {"limit", &In::limit},
        {"after_reported_at", &In::after_reported_at},
        {"after_result_id", &In::after_result_id},
        {"token_env", &In::token_env},
    }};
    return daemon_jobs::read_input_fields(value, "DesktopRemoteCommandResultListInput", k_fields);
}

} // namespace larkspan::desktop::remote_commands
