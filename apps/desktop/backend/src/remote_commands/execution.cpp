/*
 * Sends a confirmed execute or queue request for one remote command to the daemon and turns the
 * reply into JSON for the desktop page. Both entry points go through prepare_execution, which
 * builds the daemon call and its query; they part only on the reply. For execute, execution_result
 * reads the body through field tables into structs, refuses it when a flag admits private content,
 * screens its texts, and writes the report through a separate table of shown fields. Queue instead
 * decodes a job row and hands it to the shared job result function. A failing step returns early,
 * so a refused reply is not written even in part.
 */
#include <zorvel/support/fields.hpp>

#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/remote_commands/remote_commands.hpp>
#include <larkspan/desktop/remote_commands/support.hpp>

namespace larkspan::desktop::remote_commands {

using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::refuse_reply;
using detail::screen;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

namespace fields = zorvel::fields;

// The sync plan a command made, as the daemon reports it; shown as sent once judged.
struct SyncPlanSummary {
    bool snapshot_created = false;
    bool base_snapshot_available = false;
    bool plan_created = false;
    // The two optionals keep a plan that has no id or status apart from one with id 0 or an empty
    // status.
    std::optional<std::int64_t> plan_id{};
    std::optional<std::string> plan_status{};
    std::uint64_t operation_count = 0;
    std::uint64_t upload_count = 0;
    std::uint64_t update_count = 0;
    std::uint64_t delete_count = 0;
    std::uint64_t snapshot_file_count = 0;
    std::uint64_t snapshot_skipped_count = 0;
};

using SPS = SyncPlanSummary;
// The same table reads the plan and, inside k_sync_plan_shown, writes it, so a member added here
// is also sent to the page. A new text member would therefore need a screen call in
// sync_plan_summary as well.
constexpr auto k_sync_plan_fields = std::tuple{
    fields::or_default(fields::field("snapshot_created", &SPS::snapshot_created)),
    fields::or_default(fields::field("base_snapshot_available", &SPS::base_snapshot_available)),
    fields::or_default(fields::field("plan_created", &SPS::plan_created)),
    fields::field("plan_id", &SPS::plan_id),
    fields::field("plan_status", &SPS::plan_status),
    fields::or_default(fields::field("operation_count", &SPS::operation_count)),
    fields::or_default(fields::field("upload_count", &SPS::upload_count)),
    fields::or_default(fields::field("update_count", &SPS::update_count)),
    fields::or_default(fields::field("delete_count", &SPS::delete_count)),
    fields::or_default(fields::field("snapshot_file_count", &SPS::snapshot_file_count)),
    fields::or_default(fields::field("snapshot_skipped_count", &SPS::snapshot_skipped_count))};

// The false flags are constants and not copies of what the daemon sent. They hold because
// sync_plan_summary refuses a plan whose own flags of these names are true, before this table is
// ever used.
constexpr auto k_sync_plan_shown = std::tuple{k_sync_plan_fields,
                                              fields::constant("snapshot_ids_returned", false),
                                              fields::constant("operation_paths_returned", false),
                                              fields::constant("operation_hashes_returned", false),
                                              fields::nothing_returned()};

// Looks at the value in two ways: as a ReplyObject for the flag check and through the field table
// for the struct. The flags are judged but not stored. An error returned here ends
// execution_result too, so a report is never shown with just its plan left out.
zorvel::Result<SyncPlanSummary> sync_plan_summary(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject plan, ReplyObject::open(value));
    ZORVEL_TRY_ASSIGN(SyncPlanSummary out,
                      fields::read<SyncPlanSummary>(value, k_sync_plan_fields));
    ZORVEL_TRY_ASSIGN(const bool unsafe,
                      detail::any_true(plan,
                                       {"snapshot_ids_returned",
                                        "operation_paths_returned",
                                        "operation_hashes_returned",
                                        "file_contents_returned",
                                        "secret_values_returned"}));
    // One true flag is enough to refuse the plan, whatever the counts say.
    if (unsafe)
        return refuse_reply(
            "daemon remote-command sync-plan report included private snapshot, operation, "
            "file, or secret fields; refusing to display it in desktop");
    // The status is the only text in the struct; the other members are numbers and flags and need
    // no screening.
    ZORVEL_TRY(screen(out.plan_status, "remote command sync plan status"));
    return out;
}

// What the hydrate-ready step did, as the daemon reports it; shown as sent once judged.
struct HydrateReadySummary {
    std::uint64_t ready_count = 0;
    std::uint64_t hydrated_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t skipped_count = 0;
    std::uint64_t blocked_count = 0;
    bool canceled = false;
};

using HRS = HydrateReadySummary;
// Unlike the sync plan table, no member here is wrapped in or_default. The table is used both to
// read the summary and, inside k_hydrate_ready_shown, to write it.
constexpr auto k_hydrate_ready_fields =
    std::tuple{fields::field("ready_count", &HRS::ready_count),
               fields::field("hydrated_count", &HRS::hydrated_count),
               fields::field("failed_count", &HRS::failed_count),
               fields::field("skipped_count", &HRS::skipped_count),
               fields::field("blocked_count", &HRS::blocked_count),
               fields::field("canceled", &HRS::canceled)};

// As with the sync plan, the false flags are fixed and rest on the check in hydrate_ready_summary.
// A flag added here should also be added to the list checked there, or the page would be told
// something nobody looked at.
constexpr auto k_hydrate_ready_shown = std::tuple{k_hydrate_ready_fields,
                                                  fields::constant("project_rows_returned", false),
                                                  fields::constant("project_path_returned", false),
                                                  fields::constant("remote_returned", false),
                                                  fields::constant("target_returned", false),
                                                  fields::nothing_returned()};

// Follows the same steps as sync_plan_summary: open, read, check the flags, refuse or return.
// There is no screening step because the struct holds only counts and one flag, with no text.
zorvel::Result<HydrateReadySummary> hydrate_ready_summary(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject hydrate, ReplyObject::open(value));
    ZORVEL_TRY_ASSIGN(HydrateReadySummary out,
                      fields::read<HydrateReadySummary>(value, k_hydrate_ready_fields));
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
    return out;
}

// The hydrate-ready counts the report states beside its summary.
struct HydrateReadyCounts {
    // These are optional so that a count the report does not state stays apart from a stated 0.
    std::optional<std::uint64_t> ready_count{};
    std::optional<std::uint64_t> hydrated_count{};
    std::optional<std::uint64_t> failed_count{};
    std::optional<std::uint64_t> skipped_count{};
    std::optional<std::uint64_t> blocked_count{};
    std::optional<bool> canceled{};
};

// The result the command reported to the cloud, as the daemon sends it.
struct CloudResult {
    // This id is the only text read from the cloud result, and execution_result screens it as the
    // last check before writing.
    std::string result_id{};
    detail::LeaseSummary leases{};
    std::int64_t reported_at = 0;
};

// Used for reading only. The cloud result is not written as an object of its own; its members
// reach the page as single cloud_result_ fields of the report, through cloud_result_field.
constexpr auto k_cloud_result_read =
    std::tuple{fields::field("result_id", &CloudResult::result_id),
               detail::lease_read_fields<CloudResult>(),
               fields::field("reported_at", &CloudResult::reported_at)};

// The execution report: the daemon's members as it sent them, then the judged reports
// it holds and how the daemon was reached.
struct ExecutionReport {
    std::string root{};
    std::string org_id{};
    std::string command_id{};
    std::string workspace_id{};
    std::string target_device_id{};
    detail::CommandOutcome outcome{};
    detail::SyncCounts sync{};
    HydrateReadyCounts hydrate{};
    detail::AgentReadiness agent{};
    bool env_lease_required = false;
    detail::LeaseSummary leases{};
    // The text is read so that it can be checked for secrets. The page is told only whether an
    // error was given.
    std::optional<std::string> env_lease_error{};
    bool cloud_result_reported = false;
    bool local_command_executed = false;
    // This member and the two after it are not in k_report_read. execution_result fills them from
    // ReportParts, and they stay empty when the daemon sent no such part.
    std::optional<SyncPlanSummary> sync_plan{};
    std::optional<HydrateReadySummary> hydrate_ready{};
    std::optional<CloudResult> cloud_result{};
    // Not read from the reply: execution_result sets it from the call that was made.
    bool daemon_auth_used = false;
};

// The reports inside the execution report, kept as sent until judged.
struct ReportParts {
    // The apply report is judged for its flags and then dropped; ExecutionReport has no member to
    // carry it to the page.
    std::optional<Json> apply{};
    std::optional<Json> sync_plan{};
    std::optional<Json> hydrate_ready{};
    std::optional<Json> cloud_result{};
};

// The parts are read in a pass of their own over the same body, because each needs its own check
// before anything typed from it may enter the ExecutionReport.
constexpr auto k_report_parts_read = std::tuple{
    fields::read_by(fields::field("apply", &ReportParts::apply), detail::as_sent),
    fields::read_by(fields::field("sync_plan", &ReportParts::sync_plan), detail::as_sent),
    fields::read_by(fields::field("hydrate_ready", &ReportParts::hydrate_ready), detail::as_sent),
    fields::read_by(fields::field("cloud_result", &ReportParts::cloud_result), detail::as_sent)};

using ER = ExecutionReport;
using HRC = HydrateReadyCounts;
using Leases = detail::LeaseSummary;
// Shared by k_report_read and k_report_shown, so these members keep the same names on the way in
// and on the way out.
constexpr auto k_report_head = std::tuple{fields::field("root", &ER::root),
                                          fields::field("org_id", &ER::org_id),
                                          fields::field("command_id", &ER::command_id),
                                          fields::field("workspace_id", &ER::workspace_id),
                                          fields::field("target_device_id", &ER::target_device_id),
                                          detail::outcome_fields<ER>()};

// Maps six flat names of the report onto the nested HydrateReadyCounts. They stand beside the
// hydrate_ready object and are not compared with it, so the page gets both sets as the daemon
// stated them.
constexpr auto k_report_hydrate =
    std::tuple{fields::field("hydrate_ready_ready_count", &ER::hydrate, &HRC::ready_count),
               fields::field("hydrate_ready_hydrated_count", &ER::hydrate, &HRC::hydrated_count),
               fields::field("hydrate_ready_failed_count", &ER::hydrate, &HRC::failed_count),
               fields::field("hydrate_ready_skipped_count", &ER::hydrate, &HRC::skipped_count),
               fields::field("hydrate_ready_blocked_count", &ER::hydrate, &HRC::blocked_count),
               fields::field("hydrate_ready_canceled", &ER::hydrate, &HRC::canceled)};

// Covers only the report's own members. The nested parts are left to k_report_parts_read, since
// reading them here would skip their checks.
constexpr auto k_report_read = std::tuple{
    k_report_head,
    detail::sync_fields<ER>(),
    k_report_hydrate,
    detail::agent_fields<ER>(),
    fields::or_default(fields::field("env_lease_required", &ER::env_lease_required)),
    detail::lease_read_fields<ER>(),
    fields::field("env_lease_error", &ER::env_lease_error),
    fields::or_default(fields::field("cloud_result_reported", &ER::cloud_result_reported)),
    fields::or_default(fields::field("local_command_executed", &ER::local_command_executed))};

// A member of the cloud result, null when the report has none.
template <class F>
constexpr auto cloud_result_field(std::string_view name, F take) {
    // The value is wrapped in an optional, so a count of 0 in an existing cloud result stays apart
    // from no result at all. If take itself returns an optional, template argument deduction gives
    // that same optional and not a nested one, so "no result" and "result without this value" both
    // come out empty.
    return fields::computed(name, [take](const ER& r) {
        return r.cloud_result ? std::optional(take(*r.cloud_result)) : std::nullopt;
    });
}

// Decides what leaves for the page. The lease error is reduced to whether one was given, and
// leases to counts and a policy flag. The closing constants are promises backed by the checks in
// execution_result: for example, replay_file_contents_returned in the apply report is refused when
// true, which is why apply_replay_file_contents_returned can be a fixed false here.
constexpr auto k_report_shown = std::tuple{
    k_report_head,
    fields::nested("sync_plan", &ER::sync_plan, k_sync_plan_shown),
    detail::sync_fields<ER>(),
    fields::nested("hydrate_ready", &ER::hydrate_ready, k_hydrate_ready_shown),
    k_report_hydrate,
    detail::agent_fields<ER>(),
    fields::field("env_lease_required", &ER::env_lease_required),
    fields::computed("env_lease_count", [](const ER& r) { return r.leases.count(); }),
    fields::field("env_lease_key_count", &ER::leases, &Leases::key_count),
    fields::field("env_lease_policy_verified", &ER::leases, &Leases::policy_verified),
    fields::computed("env_lease_error_provided",
                     [](const ER& r) { return detail::provided(r.env_lease_error); }),
    fields::field("cloud_result_reported", &ER::cloud_result_reported),
    cloud_result_field("cloud_result_id", [](const CloudResult& c) { return c.result_id; }),
    cloud_result_field("cloud_result_reported_at",
                       [](const CloudResult& c) { return c.reported_at; }),
    cloud_result_field("cloud_result_env_lease_count",
                       [](const CloudResult& c) { return c.leases.count(); }),
    cloud_result_field("cloud_result_env_lease_key_count",
                       [](const CloudResult& c) { return c.leases.key_count; }),
    cloud_result_field("cloud_result_env_lease_policy_verified",
                       [](const CloudResult& c) { return c.leases.policy_verified; }),
    fields::field("local_command_executed", &ER::local_command_executed),
    fields::constant("daemon_endpoint_configured", true),
    fields::field("daemon_auth_used", &ER::daemon_auth_used),
    detail::relay_closing(fields::constant("env_lease_ids_returned", false),
                          fields::constant("cloud_result_env_lease_ids_returned", false),
                          fields::constant("command_args_returned", false),
                          fields::constant("command_output_returned", false),
                          fields::constant("raw_execution_results_returned", false),
                          fields::constant("cloud_command_args_accepted", false),
                          fields::constant("cloud_command_output_accepted", false),
                          fields::constant("cloud_raw_execution_results_accepted", false),
                          fields::constant("cloud_file_contents_accepted", false),
                          fields::constant("cloud_secret_values_accepted", false),
                          fields::constant("apply_replay_file_contents_returned", false),
                          fields::constant("apply_replay_secret_values_returned", false),
                          fields::constant("apply_command_args_returned", false),
                          fields::constant("apply_command_output_returned", false),
                          fields::constant("apply_file_contents_returned", false),
                          fields::constant("apply_secret_values_returned", false))};

// Reads everything first, then judges, then writes. The order of the checks settles which error is
// reported when several apply: the report's own flags, the lease error, the report's texts, the
// apply report, the hydrate-ready part, the sync plan, and last the cloud result id. No output
// exists until all of them have passed.
zorvel::Result<OrderedJson> execution_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject report, ReplyObject::open(body));
    ZORVEL_TRY_ASSIGN(ExecutionReport out, fields::read<ExecutionReport>(body, k_report_read));
    out.daemon_auth_used = auth_used;
    ZORVEL_TRY_ASSIGN(const ReportParts parts,
                      fields::read<ReportParts>(body, k_report_parts_read));
    // Opened here but judged further down, after the report's own flags and texts, so it has to
    // outlive the block below. An apply part that cannot be opened ends the call at once.
    std::optional<ReplyObject> apply_report;
    if (parts.apply) {
        ZORVEL_TRY_ASSIGN(ReplyObject opened, ReplyObject::open(*parts.apply));
        apply_report = opened;
    }
    // Reading it early only fills the struct; its id is not screened until just before the report
    // is written.
    if (parts.cloud_result) {
        ZORVEL_TRY_ASSIGN(out.cloud_result,
                          fields::read<CloudResult>(*parts.cloud_result, k_cloud_result_read));
    }

    // The cloud's flags first, then the reply's own, as one list.
    ZORVEL_TRY_ASSIGN(bool disclosed,
                      detail::any_true(report,
                                       {"cloud_command_args_accepted",
                                        "cloud_command_output_accepted",
                                        "cloud_raw_execution_results_accepted",
                                        "cloud_file_contents_accepted",
                                        "cloud_secret_values_accepted"}));
    // The second list is consulted only when the first found nothing, since one true flag already
    // settles the matter. Both lists lead to the same refusal.
    if (!disclosed) {
        ZORVEL_TRY_ASSIGN(disclosed, detail::any_true(report, detail::k_payload_flags));
    }
    if (disclosed)
        return refuse_reply(
            "daemon remote-command execution response included command payloads, output, "
            "or sensitive fields; refusing to display it in desktop");
    // Although this text is never shown, a secret in it refuses the whole report and not merely
    // the error.
    if (out.env_lease_error && desktop_text_contains_secret_value(*out.env_lease_error))
        return refuse_reply(
            "daemon remote-command env lease error included sensitive text; refusing to "
            "display it in desktop");
    // The plain strings below go through screen_text and the optional ones through screen. The
    // second argument names the text being screened, so it should be changed along with the member
    // it belongs to.
    const detail::CommandOutcome& outcome = out.outcome;
    ZORVEL_TRY(detail::screen_text(out.org_id, "remote command org id"));
    ZORVEL_TRY(detail::screen_text(out.command_id, "remote command id"));
    ZORVEL_TRY(detail::screen_text(out.workspace_id, "remote command workspace id"));
    ZORVEL_TRY(detail::screen_text(out.target_device_id, "remote command target device"));
    ZORVEL_TRY(detail::screen_text(outcome.command_kind, "remote command kind"));
    ZORVEL_TRY(detail::screen_text(outcome.execution_kind, "remote command execution kind"));
    ZORVEL_TRY(detail::screen_text(outcome.execution_status, "remote command execution status"));
    ZORVEL_TRY(screen(outcome.project, "remote command project"));
    ZORVEL_TRY(screen(outcome.setup_readiness_state, "remote command setup readiness state"));
    ZORVEL_TRY(screen(outcome.readiness_state, "remote command readiness state"));
    // A report without an apply part skips this check and is still shown.
    if (apply_report) {
        ZORVEL_TRY_ASSIGN(const bool private_apply,
                          detail::any_true(*apply_report,
                                           {"replay_file_contents_returned",
                                            "replay_secret_values_returned",
                                            "command_args_returned",
                                            "command_output_returned",
                                            "file_contents_returned",
                                            "secret_values_returned"}));
        // These flags belong to the apply report itself and are separate from the reply's own
        // flags above; a clear outer reply does not excuse a true flag in here.
        if (private_apply)
            return refuse_reply(
                "daemon remote-command cloud-apply report included private replay or "
                "output fields; refusing to display it in desktop");
    }
    // The hydrate-ready part is judged before the sync plan although it is shown after it, so its
    // error is the one returned when both are bad.
    if (parts.hydrate_ready) {
        ZORVEL_TRY_ASSIGN(out.hydrate_ready, hydrate_ready_summary(*parts.hydrate_ready));
    }
    if (parts.sync_plan) {
        ZORVEL_TRY_ASSIGN(out.sync_plan, sync_plan_summary(*parts.sync_plan));
    }
    // Guards the dereference, as the cloud result is optional.
    if (out.cloud_result)
        ZORVEL_TRY(detail::screen_text(out.cloud_result->result_id, "remote command result id"));
    // The output is built from the struct and the shown table, not from the body, so a member the
    // daemon adds later does not reach the page until it is listed there.
    return fields::write(out, k_report_shown);
}

// Steps shared by execute and queue, up to the request: confirmation first, then the
// endpoint, organisation and command id, the daemon, and the query.
zorvel::Result<daemon_jobs::DaemonCall>
prepare_execution(const std::filesystem::path& root,
                  const DesktopRemoteCommandExecuteInput& input,
                  const daemon_api::DaemonRequest& request,
                  std::string_view refusal) {
    // Comes before any lookup, so an unconfirmed request builds no call. The wording is passed in
    // by the caller because execute and queue name different actions.
    if (!input.confirmed)
        return refuse(std::string(refusal));
    // One query object is handed through the steps below and joined to the path only at the end.
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    // The id becomes part of the request path, so it has to pass this check before command_path
    // uses it.
    ZORVEL_TRY_ASSIGN(
        const std::string command_id,
        cloud::desktop_required_public_metadata(input.command_id, "remote command id"));
    ZORVEL_TRY_ASSIGN(const std::string path, detail::command_path(request.path, command_id));
    // The call is prepared with the bare path; the query is still incomplete at this point and is
    // added below.
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, path));
    // The literal "true" is correct only because the check at the top has already turned away
    // unconfirmed input.
    query.always("confirmed", "true")
        .number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    ZORVEL_TRY(detail::screened_pair(
        query, "workspace_id", input.workspace_id, "remote command workspace id"));
    // The first of the two device keys that is given and not blank.
    const auto target = detail::present(input.target_device_id);
    // With a target of two spaces and a device_id of "dev-2", present gives nothing and "dev-2" is
    // used. The inbox listing chooses differently: there a given target decides even when blank,
    // so the two should not be merged without care.
    ZORVEL_TRY(detail::screened_pair(
        query, "device_id", target ? target : input.device_id, "remote command device id"));
    // Takes the route found above as well as the query, so it can only run after endpoint_and_org.
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "remote command token env"));
    // This must stay the last step on the query, because a pair added afterwards would not be part
    // of the path that is sent. The old path is moved out and replaced in the same statement.
    call.path = query.append_to(std::move(call.path));
    return call;
}

} // namespace

// Waits for the daemon's execution report and returns the judged form of it. Without confirmation,
// or when preparing fails, nothing is sent.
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
    // What the page sees as daemon_auth_used is whether the prepared call required authentication,
    // not something the daemon stated in its reply.
    return detail::decoded(execution_result(body, call.metadata.auth_required),
                           request.request_label);
}

// Makes the same checks and query as execute but aims at the queue request. The reply describes a
// job and not an execution, so execution_result and its tables play no part here.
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
    // The row is not const because it is moved into the result function below.
    ZORVEL_TRY_ASSIGN(
        daemon_jobs::DaemonNativeWorkerJobResponse row,
        daemon_jobs::decode_reply(daemon_jobs::read_daemon_job_row(body), request.request_label));
    return desktop_remote_command_execution_job_result(
        root, std::move(row), call.metadata.auth_required);
}

} // namespace larkspan::desktop::remote_commands
