#include "support.hpp"

#include <array>
#include <limits>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop::transfers {

using daemon_jobs::FieldKind;
using daemon_jobs::FieldSpec;
using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::refuse_reply;
using detail::screen;
using detail::screen_text;
using zorvel::json::Json;
using zorvel::json::optional_json;
using zorvel::json::OrderedJson;

namespace {

zorvel::Result<const Json*> member(const ReplyObject& object, std::string_view key) {
    const Json* value = object.any(key);
    if (value == nullptr)
        return zorvel::fail(zorvel::ZorvelError::json("missing field `" + std::string(key) + "`"));
    return value;
}

constexpr std::array<std::string_view, 9> k_relay_flags = {"capability_issued",
                                                           "presigned_url_returned",
                                                           "required_headers_returned",
                                                           "provider_credentials_returned",
                                                           "provider_upload_id_returned",
                                                           "file_contents_returned",
                                                           "secret_values_returned",
                                                           "endpoint_returned",
                                                           "token_env_returned"};

void write_head_flags(OrderedJson& out) {
    detail::write_false(out,
                        {"token_path_returned",
                         "token_value_returned",
                         "raw_response_returned",
                         "endpoint_returned",
                         "token_env_returned",
                         "capability_issued"});
}

// A given target device decides, even when blank.
const std::optional<std::string>& target_device(const std::optional<std::string>& target,
                                                const std::optional<std::string>& device) {
    return target ? target : device;
}

} // namespace

zorvel::Result<OrderedJson> desktop_direct_transfer_metadata(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject transfer, ReplyObject::open(value));
    static constexpr std::array<FieldSpec, 11> k_head = {
        {{"transfer_id", FieldKind::Text},
         {"org_id", FieldKind::Text},
         {"workspace_id", FieldKind::Text},
         {"requested_by_account_id", FieldKind::OptText},
         {"requested_by_device_id", FieldKind::OptText},
         {"target_device_id", FieldKind::OptText},
         {"project", FieldKind::OptText},
         {"provider", FieldKind::Text},
         {"bucket", FieldKind::Text},
         {"object_key", FieldKind::Text},
         {"operation", FieldKind::Text}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(transfer, k_head, out));
    ZORVEL_TRY_ASSIGN(const bool upload_part, transfer.boolean("upload_part"));
    ZORVEL_TRY_ASSIGN(const bool upload_id_present, transfer.boolean("upload_id_present"));
    ZORVEL_TRY_ASSIGN(const auto part_number, transfer.opt_u64("part_number"));
    if (part_number && *part_number > std::numeric_limits<std::uint32_t>::max())
        return zorvel::fail(zorvel::ZorvelError::json("invalid value for `part_number`"));
    ZORVEL_TRY_ASSIGN(const std::uint64_t expires_seconds,
                      transfer.u64("requested_expires_seconds"));
    ZORVEL_TRY_ASSIGN(const std::string status, transfer.text("status"));
    ZORVEL_TRY_ASSIGN(const bool expired, transfer.boolean("expired"));
    ZORVEL_TRY_ASSIGN(const auto reason, transfer.opt_text("reason"));
    ZORVEL_TRY_ASSIGN(const auto decision_reason, transfer.opt_text("decision_reason"));
    ZORVEL_TRY_ASSIGN(const auto decided_by, transfer.opt_text("decided_by_account_id"));
    ZORVEL_TRY_ASSIGN(const std::int64_t created_at, transfer.i64("created_at"));
    ZORVEL_TRY_ASSIGN(const std::int64_t expires_at, transfer.i64("expires_at"));
    ZORVEL_TRY_ASSIGN(const auto decided_at, transfer.opt_i64("decided_at"));

    ZORVEL_TRY(
        detail::screen_fields(out,
                              {{"transfer_id", "direct-transfer id"},
                               {"org_id", "direct-transfer org id"},
                               {"workspace_id", "direct-transfer workspace id"},
                               {"provider", "direct-transfer provider"},
                               {"bucket", "direct-transfer bucket"},
                               {"object_key", "direct-transfer object key"},
                               {"operation", "direct-transfer operation"},
                               {"project", "direct-transfer project"},
                               {"requested_by_device_id", "direct-transfer requester device"},
                               {"target_device_id", "direct-transfer target device"}}));

    out["upload_part"] = upload_part;
    out["upload_id_present"] = upload_id_present;
    out["part_number"] = optional_json(part_number);
    out["requested_expires_seconds"] = expires_seconds;
    out["status"] = status;
    out["expired"] = expired;
    out["reason_provided"] = detail::provided(reason);
    out["decision_reason_provided"] = detail::provided(decision_reason);
    out["decided_by_account_id"] = optional_json(decided_by);
    out["created_at"] = created_at;
    out["expires_at"] = expires_at;
    out["decided_at"] = optional_json(decided_at);
    detail::write_false(out,
                        {"raw_upload_id_returned",
                         "reason_text_returned",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

zorvel::Result<OrderedJson> desktop_direct_transfer_operation(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject operation, ReplyObject::open(value));
    static constexpr std::array<std::string_view, 6> k_texts = {
        "code", "label", "decision", "cli_command", "daemon_method", "daemon_path"};
    static constexpr std::array<std::string_view, 6> k_labels = {
        "direct-transfer operation code",
        "direct-transfer operation label",
        "direct-transfer operation decision",
        "direct-transfer operation command",
        "direct-transfer operation method",
        "direct-transfer operation daemon path"};
    std::array<std::string, 6> texts;
    for (std::size_t i = 0; i < k_texts.size(); ++i) {
        ZORVEL_TRY_ASSIGN(texts[i], operation.text(k_texts[i]));
    }
    ZORVEL_TRY_ASSIGN(const bool mutates, operation.boolean("mutates_remote_state"));
    ZORVEL_TRY_ASSIGN(const bool approval, operation.boolean("requires_user_approval"));
    ZORVEL_TRY_ASSIGN(const bool capability, operation.boolean("issues_capability"));
    ZORVEL_TRY_ASSIGN(const bool local, operation.boolean("runs_local_commands"));
    ZORVEL_TRY_ASSIGN(const bool disclosed,
                      detail::any_true(operation,
                                       std::array<std::string_view, 2>{"file_contents_returned",
                                                                       "secret_values_returned"}));
    if (capability || local || disclosed)
        return refuse_reply(
            "daemon direct-transfer operation included capability or sensitive fields; "
            "refusing to display it in desktop");
    for (std::size_t i = 0; i < k_texts.size(); ++i)
        ZORVEL_TRY(screen_text(texts[i], k_labels[i]));
    OrderedJson out = OrderedJson::object();
    for (std::size_t i = 0; i < k_texts.size(); ++i)
        out[std::string(k_texts[i])] = texts[i];
    out["mutates_remote_state"] = mutates;
    out["requires_user_approval"] = approval;
    detail::write_false(out,
                        {"issues_capability",
                         "runs_local_commands",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

namespace {

zorvel::Result<OrderedJson> inbox_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    static constexpr std::array<FieldSpec, 10> k_head = {{{"root", FieldKind::Text},
                                                          {"org_id", FieldKind::Text},
                                                          {"workspace_id", FieldKind::OptText},
                                                          {"target_device_id", FieldKind::OptText},
                                                          {"status", FieldKind::Text},
                                                          {"operation", FieldKind::OptText},
                                                          {"limit", FieldKind::U64},
                                                          {"after_created_at", FieldKind::OptI64},
                                                          {"after_transfer_id", FieldKind::OptText},
                                                          {"transfer_count", FieldKind::U64}}};
    static constexpr std::array<FieldSpec, 2> k_cursor = {
        {{"next_cursor_created_at", FieldKind::OptI64},
         {"next_cursor_transfer_id", FieldKind::OptText}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(reply, k_head, out));
    ZORVEL_TRY_ASSIGN(out["has_more"], reply.boolean("has_more"));
    ZORVEL_TRY(copy_fields(reply, k_cursor, out));
    ZORVEL_TRY_ASSIGN(const Json* transfers, reply.array_or_empty("transfers"));
    ZORVEL_TRY_ASSIGN(
        const bool sensitive,
        detail::any_true(reply,
                         std::array<std::string_view, 9>{"capability_issued",
                                                         "presigned_urls_returned",
                                                         "required_headers_returned",
                                                         "provider_credentials_returned",
                                                         "provider_upload_ids_returned",
                                                         "file_contents_returned",
                                                         "secret_values_returned",
                                                         "endpoint_returned",
                                                         "token_env_returned"}));
    if (sensitive)
        return refuse_reply(
            "daemon direct-transfer inbox response included capability or sensitive "
            "fields; refusing to display it in desktop");
    OrderedJson entries = OrderedJson::array();
    if (transfers != nullptr)
        for (const Json& item : *transfers) {
            ZORVEL_TRY_ASSIGN(const ReplyObject entry, ReplyObject::open(item));
            ZORVEL_TRY_ASSIGN(
                const bool flagged,
                detail::any_true(entry,
                                 std::array<std::string_view, 3>{"capability_issued",
                                                                 "file_contents_returned",
                                                                 "secret_values_returned"}));
            if (flagged)
                return refuse_reply("daemon direct-transfer inbox entry included capability or "
                                    "sensitive fields; refusing to display it in desktop");
            ZORVEL_TRY_ASSIGN(const Json* actions, entry.array_or_empty("approval_actions"));
            OrderedJson shown_actions = OrderedJson::array();
            if (actions != nullptr)
                for (const Json& action : *actions) {
                    ZORVEL_TRY_ASSIGN(OrderedJson view, desktop_direct_transfer_operation(action));
                    shown_actions.push_back(std::move(view));
                }
            ZORVEL_TRY_ASSIGN(const Json* transfer, member(entry, "transfer"));
            OrderedJson shown = OrderedJson::object();
            ZORVEL_TRY_ASSIGN(shown["transfer"], desktop_direct_transfer_metadata(*transfer));
            shown["approval_actions"] = std::move(shown_actions);
            detail::write_false(
                shown, {"capability_issued", "file_contents_returned", "secret_values_returned"});
            entries.push_back(std::move(shown));
        }
    out["transfers"] = std::move(entries);
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = auth_used;
    detail::write_false(out,
                        {"token_path_returned",
                         "token_value_returned",
                         "raw_response_returned",
                         "endpoint_returned",
                         "token_env_returned",
                         "capability_issued",
                         "presigned_urls_returned",
                         "required_headers_returned",
                         "provider_credentials_returned",
                         "provider_upload_ids_returned",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

zorvel::Result<OrderedJson> create_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    static constexpr std::array<FieldSpec, 4> k_head = {{{"root", FieldKind::Text},
                                                         {"org_id", FieldKind::Text},
                                                         {"workspace_id", FieldKind::Text},
                                                         {"transfer_id", FieldKind::Text}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(reply, k_head, out));
    ZORVEL_TRY_ASSIGN(const Json* transfer, member(reply, "transfer"));
    ZORVEL_TRY_ASSIGN(
        const bool sensitive,
        detail::any_true(reply,
                         std::array<std::string_view, 9>{"capability_issued",
                                                         "presigned_url_returned",
                                                         "required_headers_returned",
                                                         "provider_credentials_returned",
                                                         "provider_upload_id_returned",
                                                         "file_contents_accepted",
                                                         "secret_values_accepted",
                                                         "endpoint_returned",
                                                         "token_env_returned"}));
    if (sensitive)
        return refuse_reply(
            "daemon direct-transfer create response included capability or sensitive "
            "fields; refusing to display it in desktop");
    ZORVEL_TRY_ASSIGN(out["transfer"], desktop_direct_transfer_metadata(*transfer));
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = auth_used;
    write_head_flags(out);
    detail::write_false(out,
                        {"presigned_url_returned",
                         "required_headers_returned",
                         "provider_credentials_returned",
                         "provider_upload_id_returned",
                         "file_contents_sent",
                         "secret_values_sent",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

zorvel::Result<OrderedJson> decision_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    static constexpr std::array<FieldSpec, 4> k_head = {{{"root", FieldKind::Text},
                                                         {"org_id", FieldKind::Text},
                                                         {"transfer_id", FieldKind::Text},
                                                         {"decision", FieldKind::Text}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(reply, k_head, out));
    ZORVEL_TRY_ASSIGN(const Json* transfer, member(reply, "transfer"));
    ZORVEL_TRY_ASSIGN(const Json* operation, member(reply, "operation"));
    ZORVEL_TRY_ASSIGN(const bool sensitive, detail::any_true(reply, k_relay_flags));
    if (sensitive)
        return refuse_reply("daemon direct-transfer decision response included capability or "
                            "sensitive fields; refusing to display it in desktop");
    ZORVEL_TRY_ASSIGN(out["transfer"], desktop_direct_transfer_metadata(*transfer));
    ZORVEL_TRY_ASSIGN(out["operation"], desktop_direct_transfer_operation(*operation));
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = auth_used;
    write_head_flags(out);
    detail::write_false(out,
                        {"presigned_url_returned",
                         "required_headers_returned",
                         "provider_credentials_returned",
                         "provider_upload_id_returned",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

zorvel::Result<Json> relay(const std::filesystem::path& root,
                           const daemon_api::DaemonRequest& request,
                           const std::string& path,
                           const daemon_api::Query& query,
                           bool& auth_used) {
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, path));
    call.path = query.append_to(std::move(call.path));
    auth_used = call.metadata.auth_required;
    return daemon_jobs::send_daemon_call(call, request);
}

} // namespace

zorvel::Result<OrderedJson>
list_direct_transfer_inbox_for_root(const std::filesystem::path& root,
                                    const DesktopDirectTransferInboxInput& input) {
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    const std::string status = detail::present(input.status).value_or("pending");
    ZORVEL_TRY(screen_text(status, "direct-transfer status"));
    const auto operation = detail::present(input.operation);
    ZORVEL_TRY(screen(operation, "direct-transfer operation filter"));
    query.always("status", status).number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    query.text("workspace_id", input.workspace_id);
    query.text("target_device_id", target_device(input.target_device_id, input.device_id));
    query.text("operation", operation);
    if (input.after_created_at)
        query.always("after_created_at", std::to_string(*input.after_created_at));
    query.text("after_transfer_id", input.after_transfer_id);
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "direct-transfer token env"));
    const auto& request = daemon_api::k_transfer_inbox;
    bool auth_used = false;
    ZORVEL_TRY_ASSIGN(const Json body,
                      relay(root, request, std::string(request.path), query, auth_used));
    return detail::decoded(inbox_result(body, auth_used), request.request_label);
}

zorvel::Result<OrderedJson>
create_direct_transfer_request_for_root(const std::filesystem::path& root,
                                        const DesktopDirectTransferCreateInput& input) {
    if (!input.confirmed.value_or(false))
        return refuse("confirmed approval is required before creating a direct-transfer request");
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    ZORVEL_TRY_ASSIGN(const std::string workspace_id,
                      cloud::desktop_required_public_metadata(input.workspace_id, "workspace id"));
    ZORVEL_TRY_ASSIGN(
        const std::string provider,
        cloud::desktop_required_public_metadata(input.provider, "direct-transfer provider"));
    ZORVEL_TRY_ASSIGN(
        const std::string bucket,
        cloud::desktop_required_public_metadata(input.bucket, "direct-transfer bucket"));
    const auto key = detail::present(input.key ? input.key : input.object_key);
    if (!key)
        return refuse("direct-transfer object key is required");
    ZORVEL_TRY(screen_text(*key, "direct-transfer object key"));
    ZORVEL_TRY_ASSIGN(
        const std::string operation,
        cloud::desktop_required_public_metadata(input.operation, "direct-transfer operation"));
    const auto reason = detail::present(input.reason);
    ZORVEL_TRY(screen(reason, "direct-transfer reason"));
    const auto upload_id = detail::present(input.upload_id);
    ZORVEL_TRY(screen(upload_id, "direct-transfer upload id"));

    query.always("workspace_id", workspace_id)
        .always("provider", provider)
        .always("bucket", bucket)
        .always("key", *key)
        .always("operation", operation);
    query.text("requested_by_device_id", input.requested_by_device_id);
    query.text("target_device_id", target_device(input.target_device_id, input.device_id));
    query.text("project", input.project);
    query.text("upload_id", upload_id);
    if (input.part_number)
        query.number("part_number", std::uint64_t{*input.part_number});
    query.number("requested_expires_seconds", input.requested_expires_seconds);
    query.text("reason", reason);
    if (input.expires_at)
        query.always("expires_at", std::to_string(*input.expires_at));
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "direct-transfer token env"));
    const auto& request = daemon_api::k_transfer_create;
    bool auth_used = false;
    ZORVEL_TRY_ASSIGN(const Json body,
                      relay(root, request, std::string(request.path), query, auth_used));
    return detail::decoded(create_result(body, auth_used), request.request_label);
}

zorvel::Result<OrderedJson>
decide_direct_transfer_request_for_root(const std::filesystem::path& root,
                                        const DesktopDirectTransferDecisionInput& input) {
    if (!input.confirmed.value_or(false))
        return refuse("confirmed approval is required before deciding a direct-transfer request");
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    ZORVEL_TRY_ASSIGN(
        const std::string transfer_id,
        cloud::desktop_required_public_metadata(input.transfer_id, "direct-transfer id"));
    const auto decision = detail::decision_word(input.decision);
    if (!decision)
        return refuse("direct-transfer decision must be approve, deny, or cancel");
    const auto reason = detail::present(input.reason);
    ZORVEL_TRY(screen(reason, "direct-transfer decision reason"));
    const auto& request = daemon_api::k_transfer_decision;
    ZORVEL_TRY_ASSIGN(const std::string path,
                      detail::transfer_path(request.path, transfer_id, *decision));
    query.text("reason", reason);
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "direct-transfer token env"));
    bool auth_used = false;
    ZORVEL_TRY_ASSIGN(const Json body, relay(root, request, path, query, auth_used));
    return detail::decoded(decision_result(body, auth_used), request.request_label);
}

} // namespace larkspan::desktop::transfers
