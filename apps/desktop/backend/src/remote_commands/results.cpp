#include "support.hpp"

#include <algorithm>
#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/remote_commands/remote_commands.hpp>

namespace larkspan::desktop::remote_commands {

using daemon_jobs::FieldKind;
using daemon_jobs::FieldSpec;
using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::screen;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

using K = FieldKind;

// Every copied key of a listed result, in result order, up to `agent_env_repair_action_count`.
constexpr std::array<FieldSpec, 51> k_result_fields = {{
    {"result_id", K::Text},
    {"org_id", K::Text},
    {"command_id", K::Text},
    {"workspace_id", K::Text},
    {"device_id", K::Text},
    {"command_kind", K::Text},
    {"project", K::OptText},
    {"execution_kind", K::Text},
    {"execution_status", K::Text},
    {"setup_ready", K::OptBool},
    {"setup_readiness_state", K::OptText},
    {"setup_issue_count", K::OptU64},
    {"setup_repair_action_count", K::OptU64},
    {"setup_version_requirement_count", K::OptU64},
    {"setup_version_conflict_count", K::OptU64},
    {"readiness_ready", K::OptBool},
    {"readiness_state", K::OptText},
    {"readiness_project_count", K::OptU64},
    {"readiness_ready_count", K::OptU64},
    {"readiness_attention_count", K::OptU64},
    {"git_project_count", K::OptU64},
    {"git_checked_count", K::OptU64},
    {"git_fetched_count", K::OptU64},
    {"git_unavailable_count", K::OptU64},
    {"git_stale_count", K::OptU64},
    {"git_dirty_count", K::OptU64},
    {"git_error_count", K::OptU64},
    {"apply_manifest_written", K::OptBool},
    {"apply_project_count", K::OptU64},
    {"apply_env_contract_count", K::OptU64},
    {"apply_policy_rule_count", K::OptU64},
    {"apply_default_rule_file_count", K::OptU64},
    {"apply_indexed_project_count", K::OptU64},
    {"sync_snapshot_created", K::OptBool},
    {"sync_base_snapshot_available", K::OptBool},
    {"sync_plan_created", K::OptBool},
    {"sync_plan_id", K::OptI64},
    {"sync_operation_count", K::OptU64},
    {"sync_upload_count", K::OptU64},
    {"sync_update_count", K::OptU64},
    {"sync_delete_count", K::OptU64},
    {"sync_snapshot_file_count", K::OptU64},
    {"sync_snapshot_skipped_count", K::OptU64},
    {"agent_ready", K::OptBool},
    {"agent_setup_ready", K::OptBool},
    {"agent_env_ready", K::OptBool},
    {"agent_rules_ready", K::OptBool},
    {"agent_git_ready", K::OptBool},
    {"agent_action_count", K::OptU64},
    {"agent_setup_repair_action_count", K::OptU64},
    {"agent_env_repair_action_count", K::OptU64},
}};

std::optional<std::string> text_of(const OrderedJson& out, const char* key) {
    return out[key].is_string() ? std::optional<std::string>(out[key].get<std::string>())
                                : std::nullopt;
}

zorvel::Result<OrderedJson> listed_result(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject result, ReplyObject::open(value));
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(result, k_result_fields, out));
    ZORVEL_TRY_ASSIGN(const Json* ids, result.array_or_empty("env_lease_ids"));
    std::uint64_t listed = 0;
    if (ids != nullptr)
        for (const Json& id : *ids) {
            if (!id.is_string())
                return zorvel::fail(zorvel::ZorvelError::json("invalid type in `env_lease_ids`"));
            ++listed;
        }
    ZORVEL_TRY_ASSIGN(const std::uint64_t stated, result.u64_or("env_lease_count", 0));
    ZORVEL_TRY_ASSIGN(const std::uint64_t keys, result.u64_or("env_lease_key_count", 0));
    ZORVEL_TRY_ASSIGN(const bool verified, result.bool_or("env_lease_policy_verified", false));
    ZORVEL_TRY_ASSIGN(const auto reporter, result.opt_text("reported_by_account_id"));
    ZORVEL_TRY_ASSIGN(const std::int64_t reported_at, result.i64("reported_at"));

    for (const auto& [key, label] : std::initializer_list<std::pair<const char*, const char*>>{
             {"result_id", "remote command result id"},
             {"org_id", "remote command result org id"},
             {"command_id", "remote command result command id"},
             {"workspace_id", "remote command result workspace id"},
             {"device_id", "remote command result device id"},
             {"command_kind", "remote command result command kind"},
             {"execution_kind", "remote command result execution kind"},
             {"execution_status", "remote command result execution status"},
             {"project", "remote command result project"},
             {"setup_readiness_state", "remote command result setup state"},
             {"readiness_state", "remote command result readiness state"}})
        ZORVEL_TRY(screen(text_of(out, key), label));
    ZORVEL_TRY(screen(reporter, "remote command result reporter account"));

    out["env_lease_count"] = std::max(stated, listed);
    out["env_lease_key_count"] = keys;
    out["env_lease_policy_verified"] = verified;
    out["reported_by_account_id"] = zorvel::json::optional_json(reporter);
    out["reported_at"] = reported_at;
    out["env_lease_ids_returned"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

zorvel::Result<OrderedJson> result_list(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    static constexpr std::array<FieldSpec, 12> k_head = {{{"root", K::Text},
                                                          {"org_id", K::Text},
                                                          {"command_id", K::OptText},
                                                          {"workspace_id", K::OptText},
                                                          {"device_id", K::Text},
                                                          {"command_kind", K::OptText},
                                                          {"execution_kind", K::OptText},
                                                          {"execution_status", K::OptText},
                                                          {"limit", K::U64},
                                                          {"after_reported_at", K::OptI64},
                                                          {"after_result_id", K::OptText},
                                                          {"result_count", K::U64}}};
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(reply, k_head, out));
    ZORVEL_TRY_ASSIGN(const Json* results, reply.array_or_empty("results"));
    OrderedJson tail = OrderedJson::object();
    static constexpr std::array<FieldSpec, 3> k_paging = {{{"has_more", K::BoolOr},
                                                           {"next_cursor_reported_at", K::OptI64},
                                                           {"next_cursor_result_id", K::OptText}}};
    ZORVEL_TRY(copy_fields(reply, k_paging, tail));
    for (const std::string_view key : {"command_args_returned",
                                       "command_output_returned",
                                       "raw_execution_results_returned",
                                       "file_contents_returned",
                                       "secret_values_returned",
                                       "endpoint_returned",
                                       "token_env_returned"}) {
        ZORVEL_TRY_ASSIGN(const bool flag, reply.bool_or(key, false));
        if (flag)
            return refuse("daemon remote-command result list included command payloads, output, or "
                          "sensitive fields; refusing to display it in desktop");
    }
    ZORVEL_TRY(screen(text_of(out, "org_id"), "remote command result org id"));
    ZORVEL_TRY(screen(text_of(out, "device_id"), "remote command result device id"));
    ZORVEL_TRY(screen(text_of(out, "command_id"), "remote command result command id"));
    ZORVEL_TRY(screen(text_of(out, "workspace_id"), "remote command result workspace id"));
    ZORVEL_TRY(screen(text_of(out, "command_kind"), "remote command result command kind"));
    ZORVEL_TRY(screen(text_of(out, "execution_kind"), "remote command result execution kind"));
    ZORVEL_TRY(screen(text_of(out, "execution_status"), "remote command result execution status"));
    ZORVEL_TRY(screen(text_of(out, "after_result_id"), "remote command result cursor"));
    ZORVEL_TRY(screen(text_of(tail, "next_cursor_result_id"), "remote command result next cursor"));
    OrderedJson rows = OrderedJson::array();
    if (results != nullptr)
        for (const Json& item : *results) {
            ZORVEL_TRY_ASSIGN(OrderedJson row, listed_result(item));
            rows.push_back(std::move(row));
        }
    out["results"] = std::move(rows);
    for (auto it = tail.begin(); it != tail.end(); ++it)
        out[it.key()] = it.value();
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = auth_used;
    for (const char* key : {"token_path_returned",
                            "token_value_returned",
                            "raw_response_returned",
                            "command_args_returned",
                            "command_output_returned",
                            "raw_execution_results_returned",
                            "env_lease_ids_returned",
                            "file_contents_returned",
                            "secret_values_returned",
                            "endpoint_returned",
                            "token_env_returned"})
        out[key] = false;
    return out;
}

} // namespace

zorvel::Result<OrderedJson>
list_remote_command_results_for_root(const std::filesystem::path& root,
                                     const DesktopRemoteCommandResultListInput& input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint, daemon_jobs::hosted_endpoint(input.endpoint));
    ZORVEL_TRY_ASSIGN(const std::string org,
                      cloud::desktop_required_public_metadata(input.org_id, "org id"));
    // A given device id decides, even when blank.
    const auto device = detail::present(input.device_id ? input.device_id : input.target_device_id);
    const auto cursor_id = detail::present(input.after_result_id);
    if (input.after_reported_at.has_value() != cursor_id.has_value())
        return refuse("after_reported_at and after_result_id must be provided together");
    if (input.after_reported_at && *input.after_reported_at < 1)
        return refuse("after_reported_at must be greater than zero");
    const auto& request = daemon_api::k_remote_command_results;
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, request.path));
    daemon_api::Query query;
    query.always("endpoint", endpoint)
        .always("org_id", org)
        .number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    ZORVEL_TRY(detail::screened_pair(query, "command_id", input.command_id, "remote command id"));
    ZORVEL_TRY(detail::screened_pair(
        query, "workspace_id", input.workspace_id, "remote command workspace id"));
    ZORVEL_TRY(detail::screened_pair(query, "device_id", device, "remote command device id"));
    ZORVEL_TRY(detail::screened_pair(
        query, "command_kind", input.command_kind, "remote command result command kind"));
    ZORVEL_TRY(detail::screened_pair(
        query, "execution_kind", input.execution_kind, "remote command result execution kind"));
    ZORVEL_TRY(detail::screened_pair(query,
                                     "execution_status",
                                     input.execution_status,
                                     "remote command result execution status"));
    ZORVEL_TRY(
        detail::env_name_pair(query, "token_env", input.token_env, "remote command token env"));
    if (input.after_reported_at)
        query.always("after_reported_at", std::to_string(*input.after_reported_at));
    ZORVEL_TRY(
        detail::screened_pair(query, "after_result_id", cursor_id, "remote command result cursor"));
    call.url = query.append_to(std::move(call.url));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    auto mapped = result_list(body, call.metadata.auth_required);
    if (!mapped && mapped.error().kind() == zorvel::ErrorKind::Json)
        return zorvel::fail(daemon_jobs::reply_decode_error(request.request_label));
    return mapped;
}

} // namespace larkspan::desktop::remote_commands
