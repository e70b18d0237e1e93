#include <array>
#include <limits>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop::transfers {

using daemon_jobs::ReplyObject;
using zorvel::json::Json;

namespace {

zorvel::Result<ReplyObject> open_input(const Json& value,
                                       Json& holder,
                                       std::string_view name,
                                       std::span<const std::string_view> fields) {
    ZORVEL_TRY_ASSIGN(holder, daemon_jobs::read_input_object(value, name, fields));
    return ReplyObject::open(holder);
}

zorvel::Result<std::optional<std::uint32_t>> opt_u32(const ReplyObject& input,
                                                     std::string_view key) {
    ZORVEL_TRY_ASSIGN(const auto number, input.opt_u64(key));
    if (number && *number > std::numeric_limits<std::uint32_t>::max())
        return zorvel::fail(zorvel::ZorvelError::json("invalid value for `" + std::string(key)
                                                      + "`, expected u32"));
    return number ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*number))
                  : std::nullopt;
}

} // namespace

zorvel::Result<DesktopDirectTransferCreateInput>
read_direct_transfer_create_input(const Json& value) {
    static constexpr std::array<std::string_view, 19> k_fields = {"confirmed",
                                                                  "endpoint",
                                                                  "org_id",
                                                                  "workspace_id",
                                                                  "requested_by_device_id",
                                                                  "target_device_id",
                                                                  "device_id",
                                                                  "project",
                                                                  "provider",
                                                                  "bucket",
                                                                  "key",
                                                                  "object_key",
                                                                  "operation",
                                                                  "upload_id",
                                                                  "part_number",
                                                                  "requested_expires_seconds",
                                                                  "reason",
                                                                  "expires_at",
                                                                  "token_env"};
    Json holder;
    ZORVEL_TRY_ASSIGN(const ReplyObject input,
                      open_input(value, holder, "DesktopDirectTransferCreateInput", k_fields));
    DesktopDirectTransferCreateInput out;
    ZORVEL_TRY_ASSIGN(out.confirmed, input.opt_bool("confirmed"));
    ZORVEL_TRY_ASSIGN(out.endpoint, input.text("endpoint"));
    ZORVEL_TRY_ASSIGN(out.org_id, input.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.workspace_id, input.text("workspace_id"));
    ZORVEL_TRY_ASSIGN(out.requested_by_device_id, input.opt_text("requested_by_device_id"));
    ZORVEL_TRY_ASSIGN(out.target_device_id, input.opt_text("target_device_id"));
    ZORVEL_TRY_ASSIGN(out.device_id, input.opt_text("device_id"));
    ZORVEL_TRY_ASSIGN(out.project, input.opt_text("project"));
    ZORVEL_TRY_ASSIGN(out.provider, input.text("provider"));
    ZORVEL_TRY_ASSIGN(out.bucket, input.text("bucket"));
    ZORVEL_TRY_ASSIGN(out.key, input.opt_text("key"));
    ZORVEL_TRY_ASSIGN(out.object_key, input.opt_text("object_key"));
    ZORVEL_TRY_ASSIGN(out.operation, input.text("operation"));
    ZORVEL_TRY_ASSIGN(out.upload_id, input.opt_text("upload_id"));
    ZORVEL_TRY_ASSIGN(out.part_number, opt_u32(input, "part_number"));
    ZORVEL_TRY_ASSIGN(out.requested_expires_seconds, input.opt_u64("requested_expires_seconds"));
    ZORVEL_TRY_ASSIGN(out.reason, input.opt_text("reason"));
    ZORVEL_TRY_ASSIGN(out.expires_at, input.opt_i64("expires_at"));
    ZORVEL_TRY_ASSIGN(out.token_env, input.opt_text("token_env"));
    return out;
}

zorvel::Result<DesktopDirectTransferInboxInput>
read_direct_transfer_inbox_input(const Json& value) {
    static constexpr std::array<std::string_view, 11> k_fields = {"endpoint",
                                                                  "org_id",
                                                                  "workspace_id",
                                                                  "target_device_id",
                                                                  "device_id",
                                                                  "status",
                                                                  "operation",
                                                                  "limit",
                                                                  "after_created_at",
                                                                  "after_transfer_id",
                                                                  "token_env"};
    Json holder;
    ZORVEL_TRY_ASSIGN(const ReplyObject input,
                      open_input(value, holder, "DesktopDirectTransferInboxInput", k_fields));
    DesktopDirectTransferInboxInput out;
    ZORVEL_TRY_ASSIGN(out.endpoint, input.text("endpoint"));
    ZORVEL_TRY_ASSIGN(out.org_id, input.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.workspace_id, input.opt_text("workspace_id"));
    ZORVEL_TRY_ASSIGN(out.target_device_id, input.opt_text("target_device_id"));
    ZORVEL_TRY_ASSIGN(out.device_id, input.opt_text("device_id"));
    ZORVEL_TRY_ASSIGN(out.status, input.opt_text("status"));
    ZORVEL_TRY_ASSIGN(out.operation, input.opt_text("operation"));
    ZORVEL_TRY_ASSIGN(out.limit, input.opt_u64("limit"));
    ZORVEL_TRY_ASSIGN(out.after_created_at, input.opt_i64("after_created_at"));
    ZORVEL_TRY_ASSIGN(out.after_transfer_id, input.opt_text("after_transfer_id"));
    ZORVEL_TRY_ASSIGN(out.token_env, input.opt_text("token_env"));
    return out;
}

zorvel::Result<DesktopDirectTransferDecisionInput>
read_direct_transfer_decision_input(const Json& value) {
    static constexpr std::array<std::string_view, 7> k_fields = {
        "confirmed", "endpoint", "org_id", "transfer_id", "decision", "reason", "token_env"};
    Json holder;
    ZORVEL_TRY_ASSIGN(const ReplyObject input,
                      open_input(value, holder, "DesktopDirectTransferDecisionInput", k_fields));
    DesktopDirectTransferDecisionInput out;
    ZORVEL_TRY_ASSIGN(out.confirmed, input.opt_bool("confirmed"));
    ZORVEL_TRY_ASSIGN(out.endpoint, input.text("endpoint"));
    ZORVEL_TRY_ASSIGN(out.org_id, input.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.transfer_id, input.text("transfer_id"));
    ZORVEL_TRY_ASSIGN(out.decision, input.text("decision"));
    ZORVEL_TRY_ASSIGN(out.reason, input.opt_text("reason"));
    ZORVEL_TRY_ASSIGN(out.token_env, input.opt_text("token_env"));
    return out;
}

zorvel::Result<DesktopDirectTransferProviderRunInput>
read_direct_transfer_provider_run_input(const Json& value) {
    static constexpr std::array<std::string_view, 12> k_fields = {"confirmed",
                                                                  "endpoint",
                                                                  "org_id",
                                                                  "transfer_id",
                                                                  "device_id",
                                                                  "capability_token_env",
                                                                  "report_token_env",
                                                                  "requested_ttl_seconds",
                                                                  "upload_id",
                                                                  "source_path",
                                                                  "target_path",
                                                                  "dry_run"};
    Json holder;
    ZORVEL_TRY_ASSIGN(const ReplyObject input,
                      open_input(value, holder, "DesktopDirectTransferProviderRunInput", k_fields));
    DesktopDirectTransferProviderRunInput out;
    ZORVEL_TRY_ASSIGN(out.confirmed, input.opt_bool("confirmed"));
    ZORVEL_TRY_ASSIGN(out.endpoint, input.text("endpoint"));
    ZORVEL_TRY_ASSIGN(out.org_id, input.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.transfer_id, input.text("transfer_id"));
    ZORVEL_TRY_ASSIGN(out.device_id, input.opt_text("device_id"));
    ZORVEL_TRY_ASSIGN(out.capability_token_env, input.opt_text("capability_token_env"));
    ZORVEL_TRY_ASSIGN(out.report_token_env, input.opt_text("report_token_env"));
    ZORVEL_TRY_ASSIGN(out.requested_ttl_seconds, input.opt_u64("requested_ttl_seconds"));
    ZORVEL_TRY_ASSIGN(out.upload_id, input.opt_text("upload_id"));
    ZORVEL_TRY_ASSIGN(out.source_path, input.opt_text("source_path"));
    ZORVEL_TRY_ASSIGN(out.target_path, input.opt_text("target_path"));
    ZORVEL_TRY_ASSIGN(out.dry_run, input.opt_bool("dry_run"));
    return out;
}

} // namespace larkspan::desktop::transfers
