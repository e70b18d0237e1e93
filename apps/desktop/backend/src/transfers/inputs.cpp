/*
 * Turns JSON from the page into the typed inputs for direct transfers: create, inbox, decision and
 * provider run. Each function holds a table that pairs a JSON name with a struct member and gives
 * it to daemon_jobs::read_input_fields with the type's name. Rules about the values, such as
 * required confirmation or a known decision word, are applied later by the functions that act on
 * the inputs.
 */
#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop::transfers {

using zorvel::json::Json;

zorvel::Result<DesktopDirectTransferCreateInput>
read_direct_transfer_create_input(const Json& value) {
    using In = DesktopDirectTransferCreateInput;
    // The count is part of the type: a row too many does not compile, while a row too few is not
    // reported as a missing name, so change 19 together with the rows. Both key and object_key are
    // kept here, as are both device names; the create function chooses between them.
    static constexpr std::array<daemon_jobs::InputField<In>, 19> k_fields = {{
        {"confirmed", &In::confirmed},
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"workspace_id", &In::workspace_id},
        {"requested_by_device_id", &In::requested_by_device_id},
        {"target_device_id", &In::target_device_id},
        {"device_id", &In::device_id},
        {"project", &In::project},
        {"provider", &In::provider},
        {"bucket", &In::bucket},
        {"key", &In::key},
        {"object_key", &In::object_key},
        {"operation", &In::operation},
        {"upload_id", &In::upload_id},
        {"part_number", &In::part_number},
        {"requested_expires_seconds", &In::requested_expires_seconds},
        {"reason", &In::reason},
        {"expires_at", &In::expires_at},
        {"token_env", &In::token_env},
    }};
    return daemon_jobs::read_input_fields(value, "DesktopDirectTransferCreateInput", k_fields);
}

zorvel::Result<DesktopDirectTransferInboxInput>
read_direct_transfer_inbox_input(const Json& value) {
    using In = DesktopDirectTransferInboxInput;
    // There is no confirmed row, as listing the inbox asks for no confirmation.
    static constexpr std::array<daemon_jobs::InputField<In>, 11> k_fields = {{
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"workspace_id", &In::workspace_id},
        {"target_device_id", &In::target_device_id},
        {"device_id", &In::device_id},
        {"status", &In::status},
        {"operation", &In::operation},
        {"limit", &In::limit},
        {"after_created_at", &In::after_created_at},
        {"after_transfer_id", &In::after_transfer_id},
        {"token_env", &In::token_env},
    }};
    return daemon_jobs::read_input_fields(value, "DesktopDirectTransferInboxInput", k_fields);
}

zorvel::Result<DesktopDirectTransferDecisionInput>
read_direct_transfer_decision_input(const Json& value) {
    using In = DesktopDirectTransferDecisionInput;
    // decision is taken in like any other field; decide_direct_transfer_request_for_root refuses
    // words other than approve, deny or cancel.
    static constexpr std::array<daemon_jobs::InputField<In>, 7> k_fields = {{
        {"confirmed", &In::confirmed},
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"transfer_id", &In::transfer_id},
        {"decision", &In::decision},
        {"reason", &In::reason},
        {"token_env", &In::token_env},
    }};
    return daemon_jobs::read_input_fields(value, "DesktopDirectTransferDecisionInput", k_fields);
}

zorvel::Result<DesktopDirectTransferProviderRunInput>
read_direct_transfer_provider_run_input(const Json& value) {
    using In = DesktopDirectTransferProviderRunInput;
    // Has two separate token names, capability_token_env and report_token_env, where the other
    // three inputs have a single token_env. The device is given by device_id alone, without a
    // target_device_id beside it.
    static constexpr std::array<daemon_jobs::InputField<In>, 12> k_fields = {{
        {"confirmed", &In::confirmed},
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"transfer_id", &In::transfer_id},
        {"device_id", &In::device_id},
        {"capability_token_env", &In::capability_token_env},
        {"report_token_env", &In::report_token_env},
        {"requested_ttl_seconds", &In::requested_ttl_seconds},
        {"upload_id", &In::upload_id},
        {"source_path", &In::source_path},
        {"target_path", &In::target_path},
        {"dry_run", &In::dry_run},
    }};
    return daemon_jobs::read_input_fields(value, "DesktopDirectTransferProviderRunInput", k_fields);
}

} // namespace larkspan::desktop::transfers
