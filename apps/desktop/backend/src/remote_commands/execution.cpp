#include <algorithm>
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
using detail::text_of;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

using K = FieldKind;

// Copied unchanged, in result order, before the outcome.
constexpr std::array<FieldSpec, 5> k_head = {{
    {"root", K::Text},
    {"org_id", K::Text},
    {"command_id", K::Text},
    {"workspace_id", K::Text},
    {"target_device_id", K::Text},
}};

constexpr std::array<FieldSpec, 6> k_hydrate = {{
    {"hydrate_ready_ready_count", K::OptU64},
    {"hydrate_ready_hydrated_count", K::OptU64},
    {"hydrate_ready_failed_count", K::OptU64},
    {"hydrate_ready_skipped_count", K::OptU64},
    {"hydrate_ready_blocked_count", K::OptU64},
    {"hydrate_ready_canceled", K::OptBool},
}};

zorvel::Result<OrderedJson> sync_plan_summary(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject plan, ReplyObject::open(value));
    static constexpr std::array<FieldSpec, 11> k_fields = {{
        {"snapshot_created", K::BoolOr},
        {"base_snapshot_available", K::BoolOr},
        {"plan_created", K::BoolOr},
        {"plan_id", K::OptI64},
        {"plan_status", K::OptText},
        {"operation_count", K::U64Or},
        {"upload_count", K::U64Or},
        {"update_count", K::U64Or},
        {"delete_count", K::U64Or},
        {"snapshot_file_count", K::U64Or},
        {"snapshot_skipped_count", K::U64Or},
    }};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(plan, k_fields, out));
    ZORVEL_TRY_ASSIGN(const bool unsafe,
                      detail::any_true(plan,
                                       {"snapshot_ids_returned",
                                        "operation_paths_returned",
                                        "operation_hashes_returned",
                                        "file_contents_returned",
                                        "secret_values_returned"}));
    if (unsafe)
        return refuse_reply(
            "daemon remote-command sync-plan report included private snapshot, operation, "
            "file, or secret fields; refusing to display it in desktop");
    ZORVEL_TRY(screen(text_of(out, "plan_status"), "remote command sync plan status"));
    detail::write_false(out,
                        {"snapshot_ids_returned",
                         "operation_paths_returned",
                         "operation_hashes_returned",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

zorvel::Result<OrderedJson> hydrate_ready_summary(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject hydrate, ReplyObject::open(value));
    static constexpr std::array<FieldSpec, 5> k_counts = {{{"ready_count", K::U64},
                                                           {"hydrated_count", K::U64},
                                                           {"failed_count", K::U64},
                                                           {"skipped_count", K::U64},
                                                           {"blocked_count", K::U64}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(hydrate, k_counts, out));
    ZORVEL_TRY_ASSIGN(out["canceled"], hydrate.boolean("canceled"));
    ZORVEL_TRY_ASSIGN(const bool unsafe,
                      detail::any_true(hydrate,
                                       {"project_rows_returned",
                                        "project_path_returned",
                                        "remote_returned",
                                        "target_returned",
                                        "file_contents_returned",
                                        "secret_values_returned"}));
    if (unsafe)
        return refuse_reply(
            "daemon remote-command hydrate-ready report included project rows, paths, "
            "remotes, or sensitive fields; refusing to display it in desktop");
    detail::write_false(out,
                        {"project_rows_returned",
                         "project_path_returned",
                         "remote_returned",
                         "target_returned",
                         "file_contents_returned",
                         "secret_values_returned"});
    return out;
}

zorvel::Result<OrderedJson> execution_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject report, ReplyObject::open(body));
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(report, k_head, out));
    ZORVEL_TRY(copy_fields(report, detail::k_outcome_fields, out));
    OrderedJson sync = OrderedJson::object();
    ZORVEL_TRY(copy_fields(report, detail::k_sync_fields, sync));
    OrderedJson later = OrderedJson::object();
    ZORVEL_TRY(copy_fields(report, k_hydrate, later));
    ZORVEL_TRY(copy_fields(report, detail::k_agent_fields, later));
    ZORVEL_TRY_ASSIGN(const bool lease_required, report.bool_or("env_lease_required", false));
    ZORVEL_TRY_ASSIGN(const std::uint64_t leases, detail::lease_count(report));
    ZORVEL_TRY_ASSIGN(const std::uint64_t lease_keys, report.u64_or("env_lease_key_count", 0));
    ZORVEL_TRY_ASSIGN(const bool policy_verified,
                      report.bool_or("env_lease_policy_verified", false));
    ZORVEL_TRY_ASSIGN(const auto lease_error, report.opt_text("env_lease_error"));
    ZORVEL_TRY_ASSIGN(const bool result_reported, report.bool_or("cloud_result_reported", false));
    ZORVEL_TRY_ASSIGN(const bool local_executed, report.bool_or("local_command_executed", false));
    const Json* apply = report.any("apply");
    const Json* sync_plan = report.any("sync_plan");
    const Json* hydrate = report.any("hydrate_ready");
    const Json* cloud_result = report.any("cloud_result");
    std::optional<ReplyObject> apply_report;
    if (apply != nullptr) {
        ZORVEL_TRY_ASSIGN(ReplyObject opened, ReplyObject::open(*apply));
        apply_report = opened;
    }
    OrderedJson cloud = OrderedJson::object();
    std::optional<std::string> result_id;
    if (cloud_result != nullptr) {
        ZORVEL_TRY_ASSIGN(const ReplyObject result, ReplyObject::open(*cloud_result));
        ZORVEL_TRY_ASSIGN(result_id, result.text("result_id"));
        ZORVEL_TRY_ASSIGN(const std::uint64_t result_leases, detail::lease_count(result));
        ZORVEL_TRY_ASSIGN(const std::uint64_t result_keys, result.u64_or("env_lease_key_count", 0));
        ZORVEL_TRY_ASSIGN(const bool result_verified,
                          result.bool_or("env_lease_policy_verified", false));
        ZORVEL_TRY_ASSIGN(const std::int64_t reported_at, result.i64("reported_at"));
        cloud["cloud_result_id"] = *result_id;
        cloud["cloud_result_reported_at"] = reported_at;
        cloud["cloud_result_env_lease_count"] = result_leases;
        cloud["cloud_result_env_lease_key_count"] = result_keys;
        cloud["cloud_result_env_lease_policy_verified"] = result_verified;
    } else {
        for (const char* key : {"cloud_result_id",
                                "cloud_result_reported_at",
                                "cloud_result_env_lease_count",
                                "cloud_result_env_lease_key_count",
                                "cloud_result_env_lease_policy_verified"})
            cloud[key] = nullptr;
    }

    ZORVEL_TRY_ASSIGN(const bool disclosed,
                      detail::any_true(report,
                                       {"cloud_command_args_accepted",
                                        "cloud_command_output_accepted",
                                        "cloud_raw_execution_results_accepted",
                                        "cloud_file_contents_accepted",
                                        "cloud_secret_values_accepted",
                                        "command_args_returned",
                                        "command_output_returned",
                                        "raw_execution_results_returned",
                                        "file_contents_returned",
                                        "secret_values_returned",
                                        "endpoint_returned",
                                        "token_env_returned"}));
    if (disclosed)
        return refuse_reply(
            "daemon remote-command execution response included command payloads, output, "
            "or sensitive fields; refusing to display it in desktop");
    if (lease_error && desktop_text_contains_secret_value(*lease_error))
        return refuse_reply(
            "daemon remote-command env lease error included sensitive text; refusing to "
            "display it in desktop");
    ZORVEL_TRY(
        detail::screen_fields(out,
                              {{"org_id", "remote command org id"},
                               {"command_id", "remote command id"},
                               {"workspace_id", "remote command workspace id"},
                               {"target_device_id", "remote command target device"},
                               {"command_kind", "remote command kind"},
                               {"execution_kind", "remote command execution kind"},
                               {"execution_status", "remote command execution status"},
                               {"project", "remote command project"},
                               {"setup_readiness_state", "remote command setup readiness state"},
                               {"readiness_state", "remote command readiness state"}}));
    if (apply_report) {
        ZORVEL_TRY_ASSIGN(const bool private_apply,
                          detail::any_true(*apply_report,
                                           {"replay_file_contents_returned",
                                            "replay_secret_values_returned",
                                            "command_args_returned",
                                            "command_output_returned",
                                            "file_contents_returned",
                                            "secret_values_returned"}));
        if (private_apply)
            return refuse_reply(
                "daemon remote-command cloud-apply report included private replay or "
                "output fields; refusing to display it in desktop");
    }
    OrderedJson hydrate_summary(nullptr);
    if (hydrate != nullptr) {
        ZORVEL_TRY_ASSIGN(hydrate_summary, hydrate_ready_summary(*hydrate));
    }
    OrderedJson sync_summary(nullptr);
    if (sync_plan != nullptr) {
        ZORVEL_TRY_ASSIGN(sync_summary, sync_plan_summary(*sync_plan));
    }
    ZORVEL_TRY(screen(result_id, "remote command result id"));

    out["sync_plan"] = std::move(sync_summary);
    for (auto it = sync.begin(); it != sync.end(); ++it)
        out[it.key()] = it.value();
    out["hydrate_ready"] = std::move(hydrate_summary);
    for (auto it = later.begin(); it != later.end(); ++it)
        out[it.key()] = it.value();
    out["env_lease_required"] = lease_required;
    out["env_lease_count"] = leases;
    out["env_lease_key_count"] = lease_keys;
    out["env_lease_policy_verified"] = policy_verified;
    out["env_lease_error_provided"] = lease_error && !detail::blank(*lease_error);
    out["cloud_result_reported"] = result_reported;
    for (auto it = cloud.begin(); it != cloud.end(); ++it)
        out[it.key()] = it.value();
    out["local_command_executed"] = local_executed;
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = auth_used;
    detail::write_false(out,
                        {"token_path_returned",
                         "token_value_returned",
                         "raw_response_returned",
                         "env_lease_ids_returned",
                         "cloud_result_env_lease_ids_returned",
                         "command_args_returned",
                         "command_output_returned",
                         "raw_execution_results_returned",
                         "cloud_command_args_accepted",
                         "cloud_command_output_accepted",
                         "cloud_raw_execution_results_accepted",
                         "cloud_file_contents_accepted",
                         "cloud_secret_values_accepted",
                         "apply_replay_file_contents_returned",
                         "apply_replay_secret_values_returned",
                         "apply_command_args_returned",
                         "apply_command_output_returned",
                         "apply_file_contents_returned",
                         "apply_secret_values_returned",
                         "file_contents_returned",
                         "secret_values_returned",
                         "endpoint_returned",
                         "token_env_returned"});
    return out;
}

// Steps shared by execute and queue, up to the request: confirmation first, then the
// endpoint, organisation and command id, the daemon, and the query.
zorvel::Result<daemon_jobs::DaemonCall>
prepare_execution(const std::filesystem::path& root,
                  const DesktopRemoteCommandExecuteInput& input,
                  const daemon_api::DaemonRequest& request,
                  std::string_view refusal) {
    if (!input.confirmed)
        return refuse(std::string(refusal));
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    ZORVEL_TRY_ASSIGN(
        const std::string command_id,
        cloud::desktop_required_public_metadata(input.command_id, "remote command id"));
    ZORVEL_TRY_ASSIGN(const std::string path, detail::command_path(request.path, command_id));
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, path));
    query.always("confirmed", "true")
        .number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    ZORVEL_TRY(detail::screened_pair(
        query, "workspace_id", input.workspace_id, "remote command workspace id"));
    // The first of the two device keys that is given and not blank.
    const auto target = detail::present(input.target_device_id);
    ZORVEL_TRY(detail::screened_pair(
        query, "device_id", target ? target : input.device_id, "remote command device id"));
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "remote command token env"));
    call.path = query.append_to(std::move(call.path));
    return call;
}

} // namespace

zorvel::Result<OrderedJson>
execute_remote_command_for_root(const std::filesystem::path& root,
                                const DesktopRemoteCommandExecuteInput& input) {
    const auto& request = daemon_api::k_remote_command_execute;
    ZORVEL_TRY_ASSIGN(
        daemon_jobs::DaemonCall call,
        prepare_execution(root,
                          input,
                          request,
                          "confirmed approval is required before executing a remote command"));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    return detail::decoded(execution_result(body, call.metadata.auth_required),
                           request.request_label);
}

zorvel::Result<OrderedJson>
queue_remote_command_execution_for_root(const std::filesystem::path& root,
                                        const DesktopRemoteCommandExecuteInput& input) {
    const auto& request = daemon_api::k_remote_command_queue;
    ZORVEL_TRY_ASSIGN(
        daemon_jobs::DaemonCall call,
        prepare_execution(root,
                          input,
                          request,
                          "confirmed approval is required before queueing a remote command"));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    ZORVEL_TRY_ASSIGN(
        daemon_jobs::DaemonNativeWorkerJobResponse row,
        daemon_jobs::decode_reply(daemon_jobs::read_daemon_job_row(body), request.request_label));
    return desktop_remote_command_execution_job_result(
        root, std::move(row), call.metadata.auth_required);
}

} // namespace larkspan::desktop::remote_commands
