#include "support.hpp"

#include <array>
#include <limits>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop::transfers {

using daemon_jobs::FieldKind;
using daemon_jobs::FieldSpec;
using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::refuse_reply;
using detail::screen;
using detail::screen_text;
using detail::text_of;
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

zorvel::Result<OrderedJson> execution_view(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject execution, ReplyObject::open(value));
    static constexpr std::array<FieldSpec, 5> k_texts = {{{"provider", FieldKind::Text},
                                                          {"provider_kind", FieldKind::Text},
                                                          {"bucket", FieldKind::Text},
                                                          {"object_key", FieldKind::Text},
                                                          {"operation", FieldKind::Text}}};
    static constexpr std::array<FieldSpec, 3> k_local = {{{"source_path", FieldKind::OptText},
                                                          {"target_path", FieldKind::OptText},
                                                          {"source_size", FieldKind::OptU64}}};
    static constexpr std::array<FieldSpec, 1> k_etag = {{{"response_etag", FieldKind::OptText}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(execution, k_texts, out));
    ZORVEL_TRY_ASSIGN(out["upload_part"], execution.boolean("upload_part"));
    ZORVEL_TRY_ASSIGN(out["upload_id_present"], execution.boolean("upload_id_present"));
    ZORVEL_TRY_ASSIGN(const auto part_number, execution.opt_u64("part_number"));
    if (part_number && *part_number > std::numeric_limits<std::uint32_t>::max())
        return zorvel::fail(zorvel::ZorvelError::json("invalid value for `part_number`"));
    out["part_number"] = optional_json(part_number);
    ZORVEL_TRY_ASSIGN(out["method"], execution.text("method"));
    ZORVEL_TRY_ASSIGN(out["expires_at"], execution.i64("expires_at"));
    ZORVEL_TRY_ASSIGN(out["dry_run"], execution.boolean("dry_run"));
    ZORVEL_TRY_ASSIGN(out["executed"], execution.boolean("executed"));
    ZORVEL_TRY_ASSIGN(out["success"], execution.boolean("success"));
    ZORVEL_TRY_ASSIGN(const auto status_code, execution.opt_u64("status_code"));
    if (status_code && *status_code > std::numeric_limits<std::uint16_t>::max())
        return zorvel::fail(zorvel::ZorvelError::json("invalid value for `status_code`"));
    out["status_code"] = optional_json(status_code);
    ZORVEL_TRY(copy_fields(execution, k_local, out));
    ZORVEL_TRY_ASSIGN(out["bytes_transferred"], execution.u64("bytes_transferred"));
    ZORVEL_TRY(copy_fields(execution, k_etag, out));
    ZORVEL_TRY_ASSIGN(out["presigned_url_used"], execution.boolean("presigned_url_used"));
    ZORVEL_TRY_ASSIGN(
        const bool sensitive,
        detail::any_true(execution,
                         std::array<std::string_view, 7>{"presigned_url_returned",
                                                         "required_header_values_returned",
                                                         "provider_credentials_returned",
                                                         "provider_upload_id_returned",
                                                         "response_body_returned",
                                                         "file_contents_returned",
                                                         "secret_values_returned"}));
    if (sensitive)
        return refuse_reply("daemon direct-transfer provider execution response included sensitive "
                            "fields; refusing to display it in desktop");
    ZORVEL_TRY(detail::screen_fields(out,
                                     {{"provider", "direct-transfer provider"},
                                      {"provider_kind", "direct-transfer provider kind"},
                                      {"bucket", "direct-transfer bucket"},
                                      {"object_key", "direct-transfer object key"},
                                      {"operation", "direct-transfer operation"},
                                      {"method", "direct-transfer provider method"},
                                      {"source_path", "direct-transfer source path"},
                                      {"target_path", "direct-transfer target path"},
                                      {"response_etag", "direct-transfer response etag"}}));
    detail::write_false(out,
                        {"presigned_url_returned",
                         "required_header_values_returned",
                         "provider_credentials_returned",
                         "provider_upload_id_returned",
                         "response_body_returned",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

bool looks_secret(const std::optional<std::string>& text) {
    return text && desktop_text_contains_secret_value(*text);
}

zorvel::Result<OrderedJson> run_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    static constexpr std::array<FieldSpec, 8> k_head = {
        {{"root", FieldKind::Text},
         {"org_id", FieldKind::Text},
         {"transfer_id", FieldKind::Text},
         {"device_id", FieldKind::OptText},
         {"requested_ttl_seconds", FieldKind::OptU64},
         {"dry_run", FieldKind::OptBool},
         {"redemption_audit_event_id", FieldKind::Text},
         {"provider_request_audit_event_id", FieldKind::Text}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(reply, k_head, out));
    if (out["dry_run"].is_null())
        return zorvel::fail(zorvel::ZorvelError::json("missing field `dry_run`"));
    ZORVEL_TRY_ASSIGN(const Json* transfer, member(reply, "transfer"));
    ZORVEL_TRY_ASSIGN(const Json* execution, member(reply, "provider_execution"));
    ZORVEL_TRY_ASSIGN(const bool reported, reply.bool_or("provider_run_reported", false));
    ZORVEL_TRY_ASSIGN(const auto report_id, reply.opt_text("provider_run_report_id"));
    ZORVEL_TRY_ASSIGN(const auto skipped, reply.opt_text("provider_run_report_skipped_reason"));
    ZORVEL_TRY_ASSIGN(const bool redeemed, reply.boolean("redeemed"));
    ZORVEL_TRY_ASSIGN(const bool issued, reply.boolean("provider_request_issued"));
    ZORVEL_TRY_ASSIGN(const bool executed, reply.boolean("provider_request_executed"));
    ZORVEL_TRY_ASSIGN(
        const bool sensitive,
        detail::any_true(reply,
                         std::array<std::string_view, 13>{"bearer_capability_returned",
                                                          "capability_token_returned",
                                                          "presigned_url_returned",
                                                          "provider_request_uri_returned",
                                                          "required_headers_returned",
                                                          "required_header_values_returned",
                                                          "provider_credentials_returned",
                                                          "provider_upload_id_returned",
                                                          "response_body_returned",
                                                          "file_contents_returned",
                                                          "secret_values_returned",
                                                          "endpoint_returned",
                                                          "token_env_returned"}));
    if (sensitive || looks_secret(report_id) || looks_secret(skipped))
        return refuse_reply("daemon direct-transfer provider-run response included capability or "
                            "sensitive fields; refusing to display it in desktop");
    ZORVEL_TRY_ASSIGN(OrderedJson execution_shown, execution_view(*execution));
    ZORVEL_TRY_ASSIGN(out["transfer"], desktop_direct_transfer_metadata(*transfer));
    out["provider_execution"] = std::move(execution_shown);
    out["provider_run_reported"] = reported;
    out["provider_run_report_id"] = optional_json(report_id);
    out["provider_run_report_skipped_reason"] = optional_json(skipped);
    out["redeemed"] = redeemed;
    out["provider_request_issued"] = issued;
    out["provider_request_executed"] = executed;
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = auth_used;
    detail::write_false(out,
                        {"token_path_returned",
                         "token_value_returned",
                         "raw_response_returned",
                         "endpoint_returned",
                         "token_env_returned",
                         "bearer_capability_returned",
                         "capability_token_returned",
                         "presigned_url_returned",
                         "provider_request_uri_returned",
                         "required_headers_returned",
                         "required_header_values_returned",
                         "provider_credentials_returned",
                         "provider_upload_id_returned",
                         "response_body_returned",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

// A transfer's local file is named by the page: it must be a workspace file that may leave
// this machine, checked before the daemon is asked anything.
zorvel::Result<std::optional<std::string>> transfer_file(const std::filesystem::path& root,
                                                         const std::optional<std::string>& path,
                                                         std::string_view label) {
    if (!path)
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(std::string checked, desktop_workspace_file_path(root, *path, label));
    return std::optional<std::string>(std::move(checked));
}

zorvel::Result<daemon_jobs::DaemonCall> prepare_run(const std::filesystem::path& root,
                                                    const daemon_api::DaemonRequest& request,
                                                    DesktopDirectTransferProviderRunRequest run) {
    ZORVEL_TRY_ASSIGN(run.source_path,
                      transfer_file(root, run.source_path, "direct-transfer source path"));
    ZORVEL_TRY_ASSIGN(run.target_path,
                      transfer_file(root, run.target_path, "direct-transfer target path"));
    ZORVEL_TRY_ASSIGN(const std::string path, detail::transfer_path(request.path, run.transfer_id));
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, path));
    call.path = append_desktop_direct_transfer_provider_run_query(std::move(call.path), run);
    return call;
}

} // namespace

zorvel::Result<DesktopDirectTransferProviderRunRequest>
desktop_direct_transfer_provider_run_request(const std::filesystem::path& root,
                                             DesktopDirectTransferProviderRunInput input) {
    if (!input.confirmed.value_or(false))
        return refuse(
            "confirmed approval is required before running a direct-transfer provider request");
    DesktopDirectTransferProviderRunRequest out;
    ZORVEL_TRY_ASSIGN(out.endpoint, daemon_jobs::hosted_endpoint(root, input.endpoint));
    ZORVEL_TRY_ASSIGN(out.org_id, cloud::desktop_required_public_metadata(input.org_id, "org id"));
    ZORVEL_TRY_ASSIGN(
        out.transfer_id,
        cloud::desktop_required_public_metadata(input.transfer_id, "direct-transfer id"));
    out.device_id = detail::present(input.device_id);
    using Field = zorvel::object_providers::CredentialField;
    ZORVEL_TRY_ASSIGN(
        out.capability_token_env,
        cloud::desktop_optional_credential_env(root,
                                               input.capability_token_env,
                                               Field::capability_token,
                                               out.endpoint,
                                               "direct-transfer capability token env"));
    ZORVEL_TRY_ASSIGN(out.report_token_env,
                      cloud::desktop_optional_credential_env(root,
                                                             input.report_token_env,
                                                             Field::report_token,
                                                             out.endpoint,
                                                             "direct-transfer report token env"));
    out.upload_id = detail::present(input.upload_id);
    out.source_path = detail::present(input.source_path);
    out.target_path = detail::present(input.target_path);
    ZORVEL_TRY(screen(out.device_id, "direct-transfer provider run device id"));
    ZORVEL_TRY(screen(out.upload_id, "direct-transfer upload id"));
    ZORVEL_TRY(screen(out.source_path, "direct-transfer source path"));
    ZORVEL_TRY(screen(out.target_path, "direct-transfer target path"));
    out.requested_ttl_seconds = input.requested_ttl_seconds;
    out.dry_run = input.dry_run.value_or(false);
    return out;
}

std::string append_desktop_direct_transfer_provider_run_query(
    std::string url, const DesktopDirectTransferProviderRunRequest& run) {
    daemon_api::Query query;
    query.always("endpoint", run.endpoint).always("org_id", run.org_id);
    query.text("device_id", run.device_id);
    query.text("capability_token_env", run.capability_token_env);
    query.text("report_token_env", run.report_token_env);
    query.number("requested_ttl_seconds", run.requested_ttl_seconds);
    query.text("upload_id", run.upload_id);
    query.text("source_path", run.source_path);
    query.text("target_path", run.target_path);
    query.flag("dry_run", run.dry_run);
    return query.append_to(std::move(url));
}

zorvel::Result<OrderedJson>
run_direct_transfer_provider_request_for_root(const std::filesystem::path& root,
                                              const DesktopDirectTransferProviderRunInput& input) {
    ZORVEL_TRY_ASSIGN(const DesktopDirectTransferProviderRunRequest run,
                      desktop_direct_transfer_provider_run_request(root, input));
    const auto& request = daemon_api::k_transfer_provider_run;
    ZORVEL_TRY_ASSIGN(const daemon_jobs::DaemonCall call, prepare_run(root, request, run));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    return detail::decoded(run_result(body, call.metadata.auth_required), request.request_label);
}

zorvel::Result<OrderedJson> queue_direct_transfer_provider_request_for_root(
    const std::filesystem::path& root, const DesktopDirectTransferProviderRunInput& input) {
    ZORVEL_TRY_ASSIGN(const DesktopDirectTransferProviderRunRequest run,
                      desktop_direct_transfer_provider_run_request(root, input));
    const auto& request = daemon_api::k_transfer_provider_queue;
    ZORVEL_TRY_ASSIGN(const daemon_jobs::DaemonCall call, prepare_run(root, request, run));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    ZORVEL_TRY_ASSIGN(
        daemon_jobs::DaemonNativeWorkerJobResponse row,
        daemon_jobs::decode_reply(daemon_jobs::read_daemon_job_row(body), request.request_label));
    return desktop_direct_transfer_provider_run_job_result(
        root, std::move(row), call.metadata.auth_required);
}

} // namespace larkspan::desktop::transfers
