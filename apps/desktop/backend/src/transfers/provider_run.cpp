/*
 * Runs a direct-transfer provider request through the daemon, at once or as a queued job, and
 * returns the outcome as JSON for display. Both routes turn the desktop's input into a checked
 * request, build the daemon path and query from it and send the call. They part at the reply: a
 * direct run is decoded and screened here, while a queued one comes back as a job row and takes
 * the row check in jobs.cpp. A true disclosure flag or a text that fails screening refuses the
 * whole reply.
 */
#include "support.hpp"

#include <zorvel/support/fields.hpp>

#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop::transfers {

using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::refuse_reply;
using detail::screen;
using detail::screen_text;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

namespace fields = zorvel::fields;

// What the provider call did, as the daemon reports it; shown as sent once screened.
struct ProviderExecution {
    std::string provider{};
    std::string provider_kind{};
    std::string bucket{};
    std::string object_key{};
    std::string operation{};
    bool upload_part = false;
    bool upload_id_present = false;
    std::optional<std::uint32_t> part_number{};
    std::string method{};
    std::int64_t expires_at = 0;
    bool dry_run = false;
    bool executed = false;
    bool success = false;
    std::optional<std::uint16_t> status_code{};
    std::optional<std::string> source_path{};
    std::optional<std::string> target_path{};
    std::optional<std::uint64_t> source_size{};
    std::uint64_t bytes_transferred = 0;
    std::optional<std::string> response_etag{};
    bool presigned_url_used = false;
};

using PE = ProviderExecution;
// Serves both directions: read_execution fills the struct through it, and k_execution_shown reuses
// it for output. A field added here is therefore read and displayed at once, and a new text field
// also needs its own screening line in read_execution.
constexpr auto k_execution_fields =
    std::tuple{fields::field("provider", &PE::provider),
               fields::field("provider_kind", &PE::provider_kind),
               fields::field("bucket", &PE::bucket),
               fields::field("object_key", &PE::object_key),
               fields::field("operation", &PE::operation),
               fields::field("upload_part", &PE::upload_part),
               fields::field("upload_id_present", &PE::upload_id_present),
               fields::field("part_number", &PE::part_number),
               fields::field("method", &PE::method),
               fields::field("expires_at", &PE::expires_at),
               fields::field("dry_run", &PE::dry_run),
               fields::field("executed", &PE::executed),
               fields::field("success", &PE::success),
               fields::field("status_code", &PE::status_code),
               fields::field("source_path", &PE::source_path),
               fields::field("target_path", &PE::target_path),
               fields::field("source_size", &PE::source_size),
               fields::field("bytes_transferred", &PE::bytes_transferred),
               fields::field("response_etag", &PE::response_etag),
               fields::field("presigned_url_used", &PE::presigned_url_used)};

// The constants spelled out here hold because read_execution refuses a reply in which one of these
// flags is true. They are written fresh, not copied from the daemon's values.
constexpr auto k_execution_shown =
    std::tuple{k_execution_fields,
               fields::constant("presigned_url_returned", false),
               fields::constant("required_header_values_returned", false),
               fields::constant("provider_credentials_returned", false),
               fields::constant("provider_upload_id_returned", false),
               fields::constant("response_body_returned", false),
               fields::nothing_returned()};

// Works on the value twice: fields::read fills the typed members, and the opened object gives
// access to the disclosure flags, which are not part of the field list. The order runs from shape
// to flags to texts, and the first failure returns without an execution.
zorvel::Result<ProviderExecution> read_execution(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject object, ReplyObject::open(value));
    ZORVEL_TRY_ASSIGN(ProviderExecution execution,
                      fields::read<ProviderExecution>(value, k_execution_fields));
    // The array size and the names must be changed together. With a size of 8 and seven names, the
    // eighth would be an empty string_view handed to any_true as a key; with a size of 6 the code
    // would not compile.
    ZORVEL_TRY_ASSIGN(
        const bool sensitive,
        detail::any_true(object,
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
    // The plain strings go through screen_text, the optional ones further down through screen.
    // Numbers and booleans need no such line, since their types cannot carry text.
    ZORVEL_TRY(screen_text(execution.provider, "direct-transfer provider"));
    ZORVEL_TRY(screen_text(execution.provider_kind, "direct-transfer provider kind"));
    ZORVEL_TRY(screen_text(execution.bucket, "direct-transfer bucket"));
    ZORVEL_TRY(screen_text(execution.object_key, "direct-transfer object key"));
    ZORVEL_TRY(screen_text(execution.operation, "direct-transfer operation"));
    ZORVEL_TRY(screen_text(execution.method, "direct-transfer provider method"));
    ZORVEL_TRY(screen(execution.source_path, "direct-transfer source path"));
    ZORVEL_TRY(screen(execution.target_path, "direct-transfer target path"));
    ZORVEL_TRY(screen(execution.response_etag, "direct-transfer response etag"));
    return execution;
}

// An absent text counts as not secret; the test for presence must come first because the
// dereference depends on it.
bool looks_secret(const std::optional<std::string>& text) {
    return text && desktop_text_contains_secret_value(*text);
}

// The provider-run reply as the daemon sends it.
struct ProviderRun {
    std::string root{};
    std::string org_id{};
    std::string transfer_id{};
    std::optional<std::string> device_id{};
    std::optional<std::uint64_t> requested_ttl_seconds{};
    bool dry_run = false;
    std::string redemption_audit_event_id{};
    std::string provider_request_audit_event_id{};
    // Kept as raw JSON at this stage. Being optional here does not make it optional in the reply:
    // run_result asks required_member for it, and for the execution below, before going on.
    std::optional<Json> transfer{};
    std::optional<Json> provider_execution{};
    bool provider_run_reported = false;
    std::optional<std::string> provider_run_report_id{};
    std::optional<std::string> provider_run_report_skipped_reason{};
    bool redeemed = false;
    bool provider_request_issued = false;
    bool provider_request_executed = false;
};

using PR = ProviderRun;
// Used for reading only; k_run_shown is the list for output. The transfer and the execution arrive
// as sent and leave in checked form, while a plain field must be entered in both lists to get from
// the daemon to the desktop.
constexpr auto k_run_read = std::tuple{
    fields::field("root", &PR::root),
    fields::field("org_id", &PR::org_id),
    fields::field("transfer_id", &PR::transfer_id),
    fields::field("device_id", &PR::device_id),
    fields::field("requested_ttl_seconds", &PR::requested_ttl_seconds),
    fields::field("dry_run", &PR::dry_run),
    fields::field("redemption_audit_event_id", &PR::redemption_audit_event_id),
    fields::field("provider_request_audit_event_id", &PR::provider_request_audit_event_id),
    fields::read_by(fields::field("transfer", &PR::transfer), detail::as_sent),
    fields::read_by(fields::field("provider_execution", &PR::provider_execution), detail::as_sent),
    fields::or_default(fields::field("provider_run_reported", &PR::provider_run_reported)),
    fields::field("provider_run_report_id", &PR::provider_run_report_id),
    fields::field("provider_run_report_skipped_reason", &PR::provider_run_report_skipped_reason),
    fields::field("redeemed", &PR::redeemed),
    fields::field("provider_request_issued", &PR::provider_request_issued),
    fields::field("provider_request_executed", &PR::provider_request_executed)};

// Joins the decoded reply with the checked versions of its two nested parts. The raw transfer and
// provider_execution remain inside reply, but the output list must not point at them: it takes the
// members here instead.
struct ShownProviderRun {
    ProviderRun reply{};
    OrderedJson transfer{};
    ProviderExecution execution{};
    bool daemon_auth_used = false;
};

using SR = ShownProviderRun;
// Transfer and execution come from the checked members, the other daemon values through reply. The
// returned flags spelled out below are constants, not echoes, and rest on run_result having
// refused a reply that sets one of them to true.
constexpr auto k_run_shown = std::tuple{
    fields::field("root", &SR::reply, &PR::root),
    fields::field("org_id", &SR::reply, &PR::org_id),
    fields::field("transfer_id", &SR::reply, &PR::transfer_id),
    fields::field("device_id", &SR::reply, &PR::device_id),
    fields::field("requested_ttl_seconds", &SR::reply, &PR::requested_ttl_seconds),
    fields::field("dry_run", &SR::reply, &PR::dry_run),
    fields::field("redemption_audit_event_id", &SR::reply, &PR::redemption_audit_event_id),
    fields::field(
        "provider_request_audit_event_id", &SR::reply, &PR::provider_request_audit_event_id),
    fields::field("transfer", &SR::transfer),
    fields::nested("provider_execution", &SR::execution, k_execution_shown),
    fields::field("provider_run_reported", &SR::reply, &PR::provider_run_reported),
    fields::field("provider_run_report_id", &SR::reply, &PR::provider_run_report_id),
    fields::field(
        "provider_run_report_skipped_reason", &SR::reply, &PR::provider_run_report_skipped_reason),
    fields::field("redeemed", &SR::reply, &PR::redeemed),
    fields::field("provider_request_issued", &SR::reply, &PR::provider_request_issued),
    fields::field("provider_request_executed", &SR::reply, &PR::provider_request_executed),
    fields::constant("daemon_endpoint_configured", true),
    fields::field("daemon_auth_used", &SR::daemon_auth_used),
    detail::k_relay_head_flags,
    fields::constant("bearer_capability_returned", false),
    fields::constant("capability_token_returned", false),
    fields::constant("presigned_url_returned", false),
    fields::constant("provider_request_uri_returned", false),
    fields::constant("required_headers_returned", false),
    fields::constant("required_header_values_returned", false),
    fields::constant("provider_credentials_returned", false),
    fields::constant("provider_upload_id_returned", false),
    fields::constant("response_body_returned", false),
    fields::nothing_returned()};

// Decodes the direct run's reply in stages: read the fields, insist on both nested members, refuse
// on flags or secret-looking report texts, then check the nested parts. Nothing is written until
// the last stage has passed, so a late failure cannot leave half an answer.
zorvel::Result<OrderedJson> run_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    ShownProviderRun out{.daemon_auth_used = auth_used};
    ZORVEL_TRY_ASSIGN(out.reply, fields::read<ProviderRun>(body, k_run_read));
    ZORVEL_TRY_ASSIGN(const Json transfer, detail::required_member(out.reply.transfer, "transfer"));
    ZORVEL_TRY_ASSIGN(const Json execution,
                      detail::required_member(out.reply.provider_execution, "provider_execution"));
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
    // Both report texts are optional, and an absent one passes. A secret-looking one takes the
    // same message as a raised flag, so the message does not tell the two causes apart.
    if (sensitive || looks_secret(out.reply.provider_run_report_id)
        || looks_secret(out.reply.provider_run_report_skipped_reason))
        return refuse_reply("daemon direct-transfer provider-run response included capability or "
                            "sensitive fields; refusing to display it in desktop");
    ZORVEL_TRY_ASSIGN(out.execution, read_execution(execution));
    ZORVEL_TRY_ASSIGN(out.transfer, desktop_direct_transfer_metadata(transfer));
    return fields::write(out, k_run_shown);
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

// Takes the request by value so the two paths can be replaced by their checked forms without
// altering the caller's copy, which both callers hold as const. A path that fails its check ends
// the method before the call is prepared.
zorvel::Result<daemon_jobs::DaemonCall> prepare_run(const std::filesystem::path& root,
                                                    const daemon_api::DaemonRequest& request,
                                                    DesktopDirectTransferProviderRunRequest run) {
    ZORVEL_TRY_ASSIGN(run.source_path,
                      transfer_file(root, run.source_path, "direct-transfer source path"));
    ZORVEL_TRY_ASSIGN(run.target_path,
                      transfer_file(root, run.target_path, "direct-transfer target path"));
    // The transfer id goes into the path itself here, which is why the query builder leaves it
    // out.
    ZORVEL_TRY_ASSIGN(const std::string path, detail::transfer_path(request.path, run.transfer_id));
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, path));
    // The query is built last, from the request whose paths have just been replaced; building it
    // earlier would send the paths as they stood before the workspace check.
    call.path = append_desktop_direct_transfer_provider_run_query(std::move(call.path), run);
    return call;
}

} // namespace

// Turns loose desktop input into the request both routes share. Confirmation is settled first, and
// an absent value counts as no. This holds for a dry run too: dry_run true without confirmed is
// refused like a real one.
zorvel::Result<DesktopDirectTransferProviderRunRequest>
desktop_direct_transfer_provider_run_request(const std::filesystem::path& root,
                                             DesktopDirectTransferProviderRunInput input) {
    if (!input.confirmed.value_or(false))
        return refuse(
            "confirmed approval is required before running a direct-transfer provider request");
    DesktopDirectTransferProviderRunRequest out;
    // The endpoint has to be resolved before the two credential checks below, as both are given
    // out.endpoint rather than the raw input.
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
    // Screening runs on the values stored in out, because those are the ones handed on. The two
    // paths get a second, separate check in prepare_run, where they must name a workspace file.
    ZORVEL_TRY(screen(out.device_id, "direct-transfer provider run device id"));
    ZORVEL_TRY(screen(out.upload_id, "direct-transfer upload id"));
    ZORVEL_TRY(screen(out.source_path, "direct-transfer source path"));
    ZORVEL_TRY(screen(out.target_path, "direct-transfer target path"));
    out.requested_ttl_seconds = input.requested_ttl_seconds;
    // An absent dry_run means a real run: empty gives false, and true has to be stated.
    out.dry_run = input.dry_run.value_or(false);
    return out;
}

std::string append_desktop_direct_transfer_provider_run_query(
    std::string url, const DesktopDirectTransferProviderRunRequest& run) {
    daemon_api::Query query;
    // The endpoint and org id are required in the request and use always. The optional values go
    // through text or number, which take the optional itself, so no presence test is needed here.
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
    // run_result returns its refusals and read failures as a result, and decoded receives that
    // result with the route's label. The auth flag comes from the prepared call, not from the
    // reply.
    return detail::decoded(run_result(body, call.metadata.auth_required), request.request_label);
}

// Shares validation and preparation with the direct run, confirmation included, and differs in the
// route and the reply. The answer describes a job, not a provider execution, so run_result does
// not apply.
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
    // The row check also insists on the provider-run kind, so a queue reply that describes another
    // kind of job is refused even though the call itself went through.
    return desktop_direct_transfer_provider_run_job_result(
        root, std::move(row), call.metadata.auth_required);
}

} // namespace larkspan::desktop::transfers
