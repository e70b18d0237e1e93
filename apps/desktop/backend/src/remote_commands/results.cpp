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

// The listed result's ids, before the outcome, the sync summary and the agent readiness.
constexpr std::array<FieldSpec, 5> k_result_ids = {{
    {"result_id", K::Text},
    {"org_id", K::Text},
    {"command_id", K::Text},
    {"workspace_id", K::Text},
    {"device_id", K::Text},
}};

zorvel::Result<OrderedJson> listed_result(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject result, ReplyObject::open(value));
    OrderedJson out = OrderedJson::object();
    ZORVEL_TRY(copy_fields(result, k_result_ids, out));
    ZORVEL_TRY(copy_fields(result, detail::k_outcome_fields, out));
    ZORVEL_TRY(copy_fields(result, detail::k_sync_fields, out));
    ZORVEL_TRY(copy_fields(result, detail::k_agent_fields, out));
    ZORVEL_TRY_ASSIGN(const std::uint64_t leases, detail::lease_count(result));
    ZORVEL_TRY_ASSIGN(const std::uint64_t keys, result.u64_or("env_lease_key_count", 0));
    ZORVEL_TRY_ASSIGN(const bool verified, result.bool_or("env_lease_policy_verified", false));
    ZORVEL_TRY_ASSIGN(const auto reporter, result.opt_text("reported_by_account_id"));
    ZORVEL_TRY_ASSIGN(const std::int64_t reported_at, result.i64("reported_at"));

    ZORVEL_TRY(
        detail::screen_fields(out,
                              {{"result_id", "remote command result id"},
                               {"org_id", "remote command result org id"},
                               {"command_id", "remote command result command id"},
                               {"workspace_id", "remote command result workspace id"},
                               {"device_id", "remote command result device id"},
                               {"command_kind", "remote command result command kind"},
                               {"execution_kind", "remote command result execution kind"},
                               {"execution_status", "remote command result execution status"},
                               {"project", "remote command result project"},
                               {"setup_readiness_state", "remote command result setup state"},
                               {"readiness_state", "remote command result readiness state"}}));
    ZORVEL_TRY(screen(reporter, "remote command result reporter account"));

    out["env_lease_count"] = leases;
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
            return refuse_reply(
                "daemon remote-command result list included command payloads, output, or "
                "sensitive fields; refusing to display it in desktop");
    }
    ZORVEL_TRY(
        detail::screen_fields(out,
                              {{"org_id", "remote command result org id"},
                               {"device_id", "remote command result device id"},
                               {"command_id", "remote command result command id"},
                               {"workspace_id", "remote command result workspace id"},
                               {"command_kind", "remote command result command kind"},
                               {"execution_kind", "remote command result execution kind"},
                               {"execution_status", "remote command result execution status"},
                               {"after_result_id", "remote command result cursor"}}));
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
    detail::write_false(out,
                        {"token_path_returned",
                         "token_value_returned",
                         "raw_response_returned",
                         "command_args_returned",
                         "command_output_returned",
                         "raw_execution_results_returned",
                         "env_lease_ids_returned",
                         "file_contents_returned",
                         "secret_values_returned",
                         "endpoint_returned",
                         "token_env_returned"});
    return out;
}

} // namespace

zorvel::Result<OrderedJson>
list_remote_command_results_for_root(const std::filesystem::path& root,
                                     const DesktopRemoteCommandResultListInput& input) {
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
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
    query.number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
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
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "remote command token env"));
    if (input.after_reported_at)
        query.always("after_reported_at", std::to_string(*input.after_reported_at));
    ZORVEL_TRY(
        detail::screened_pair(query, "after_result_id", cursor_id, "remote command result cursor"));
    call.path = query.append_to(std::move(call.path));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    return detail::decoded(result_list(body, call.metadata.auth_required), request.request_label);
}

} // namespace larkspan::desktop::remote_commands
