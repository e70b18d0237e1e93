// Windows Cloud Files queue work through the daemon: the placeholder and availability
// workers and queue repair.
#include "windows_relay.hpp"

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

enum class Worker { Placeholders, Availability };

struct WorkerTexts {
    std::string_view confirm;
    std::string_view limit;
    std::string_view lease;
    std::string_view refusal;
};

constexpr WorkerTexts k_placeholder_texts{
    "confirmed approval is required before creating Windows Cloud Files placeholders",
    "Windows Cloud Files placeholder limit must be greater than zero",
    "Windows Cloud Files placeholder lease seconds must be greater than zero",
    "daemon Windows Cloud Files placeholder response included unsafe fields; refusing to display "
    "it in desktop"};
constexpr WorkerTexts k_availability_texts{
    "confirmed approval is required before applying Windows Cloud Files availability",
    "Windows Cloud Files availability limit must be greater than zero",
    "Windows Cloud Files availability lease seconds must be greater than zero",
    "daemon Windows Cloud Files availability response included unsafe fields; refusing to display "
    "it in desktop"};

Result<OrderedJson> run_worker(const fs::path& root,
                               const DesktopZorvelFsWindowsCloudWorkerInput& input,
                               Worker worker) {
    const bool placeholders = worker == Worker::Placeholders;
    const WorkerTexts& texts = placeholders ? k_placeholder_texts : k_availability_texts;
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(std::string(texts.confirm)));
    const auto& request = placeholders ? api::k_windows_placeholders : api::k_windows_availability;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    const std::uint64_t limit = input.limit.value_or(100);
    if (limit == 0)
        return zorvel::fail(refuse(std::string(texts.limit)));
    const std::int64_t lease = input.lease_seconds.value_or(300);
    if (lease <= 0)
        return zorvel::fail(refuse(std::string(texts.lease)));
    Query query;
    query.always("sync_root", sync_root)
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed))
        .number("limit", limit)
        .always("lease_seconds", std::to_string(lease));
    if (placeholders)
        query.flag("mark_in_sync", input.mark_in_sync.value_or(true))
            .flag("disable_on_demand_population",
                  input.disable_on_demand_population.value_or(false));
    else
        query.flag("recurse", input.recurse.value_or(true));
    query.flag("stop_on_error", input.stop_on_error.value_or(true)).text("worker", input.worker);
    ZORVEL_TRY_ASSIGN(
        const Json reply,
        request_record(call,
                       request,
                       request.path,
                       query,
                       placeholders ? read_windows_placeholders : read_windows_availability));
    // HRESULTs first: a malformed one ends the command whatever the flags say.
    std::uint64_t hresults = 0;
    std::uint64_t entry_hresults = 0;
    bool final_returned = false;
    const Json& operations = reply.at("operations");
    for (const Json& op : operations) {
        ZORVEL_TRY_ASSIGN(const auto hresult, sanitize_windows_hresult(opt_text(op, "hresult")));
        hresults += hresult ? 1 : 0;
        if (placeholders) {
            ZORVEL_TRY_ASSIGN(const auto entry,
                              sanitize_windows_hresult(opt_text(op, "entry_hresult")));
            entry_hresults += entry ? 1 : 0;
        }
        final_returned = final_returned || !op.at("final_operation").is_null();
    }
    const bool dry_run = truthy(reply, "dry_run");
    bool unsafe =
        discloses_json(reply) || (placeholders && truthy(reply, "file_identity_returned"));
    const auto mutates = [](const Json& record) {
        return truthy(record, "mutates_filesystem") || truthy(record, "mutates_sqlite_state")
               || truthy(record, "native_api_called");
    };
    for (const Json& op : operations) {
        const Json& final_op = op.at("final_operation");
        unsafe = unsafe || discloses_json(op) || truthy(op, "file_identity_returned")
                 || (!final_op.is_null() && discloses_json(final_op)) || (dry_run && mutates(op));
    }
    unsafe = unsafe || (dry_run ? mutates(reply) : !truthy(reply, "confirm"));
    if (unsafe)
        return zorvel::fail(refuse_reply(std::string(texts.refusal)));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    copy(out, reply, {"sync_root_path"});
    out["worker_id_present"] = !zorvel::text::is_blank(reply.at("worker_id").get<std::string>());
    copy(out, reply, {"requested_limit", "effective_limit", "lease_seconds", "dry_run", "confirm"});
    if (placeholders) {
        copy(out,
             reply,
             {"mark_in_sync",
              "disable_on_demand_population",
              "stop_on_error",
              "sync_root_exists",
              "sync_root_is_dir",
              "creation_available",
              "ready_to_create",
              "pending_count",
              "selected_count",
              "skipped_count",
              "directory_count",
              "file_count",
              "claimed_count",
              "created_count",
              "completed_count",
              "failed_count",
              "entries_processed"});
    } else {
        copy(out,
             reply,
             {"recurse",
              "stop_on_error",
              "sync_root_exists",
              "sync_root_is_dir",
              "availability_available",
              "ready_to_apply",
              "pending_count",
              "selected_count",
              "skipped_count",
              "pin_count",
              "evict_count",
              "claimed_count",
              "applied_count",
              "completed_count",
              "failed_count"});
    }
    out["operation_count"] = operations.size();
    out["operation_hresult_count"] = hresults;
    if (placeholders)
        out["operation_entry_hresult_count"] = entry_hresults;
    out["final_operation_returned"] = final_returned;
    copy(out, reply, {"mutates_filesystem", "mutates_sqlite_state", "native_api_called"});
    if (placeholders)
        out["file_identity_returned"] = false;
    close_result(out);
    return out;
}

} // namespace

Result<OrderedJson> create_zorvelfs_windows_cloud_placeholders_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudWorkerInput& input) {
    return run_worker(root, input, Worker::Placeholders);
}

Result<OrderedJson> apply_zorvelfs_windows_cloud_availability_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudWorkerInput& input) {
    return run_worker(root, input, Worker::Availability);
}

Result<OrderedJson>
repair_zorvelfs_windows_cloud_queue_for_root(const fs::path& root,
                                             const DesktopZorvelFsWindowsCloudRepairInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before repairing Windows Cloud Files queue state"));
    const auto& request = api::k_windows_repair;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    const std::uint64_t limit = input.limit.value_or(100);
    if (limit == 0)
        return zorvel::fail(refuse("Windows Cloud Files repair limit must be greater than zero"));
    Query query;
    query.always("sync_root", sync_root)
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed))
        .number("limit", limit)
        .flag("retry_failed", input.retry_failed.value_or(true))
        .flag("recover_claimed", input.recover_claimed.value_or(true))
        .flag("force_recover", input.force_recover.value_or(false));
    ZORVEL_TRY_ASSIGN(const Json reply,
                      request_record(call, request, request.path, query, read_windows_repair));
    ZORVEL_TRY_ASSIGN(const auto status,
                      sanitize_windows_cloud_status_labels(
                          reply.at("provider_status").get<std::vector<std::string>>()));
    bool unsafe = discloses_json(reply) || truthy(reply, "sync_root_identity_returned")
                  || truthy(reply, "operation_paths_returned")
                  || truthy(reply, "operation_errors_returned")
                  || truthy(reply, "mutates_filesystem");
    unsafe = unsafe
             || (truthy(reply, "dry_run") ? truthy(reply, "mutates_sqlite_state")
                                          : !truthy(reply, "confirm"));
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files repair response included unsafe "
                         "fields; refusing to display it in desktop"));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    copy(out,
         reply,
         {"sync_root_path",
          "requested_limit",
          "effective_limit",
          "dry_run",
          "confirm",
          "retry_failed",
          "recover_claimed",
          "force_recover",
          "sync_root_exists",
          "sync_root_is_dir",
          "inspect_available",
          "inspect_attempted",
          "inspected"});
    out["provider_status"] = status;
    copy(out,
         reply,
         {"hresult_returned",
          "error_returned",
          "operation_count",
          "pending_count",
          "claimed_count",
          "expired_claimed_count",
          "active_claimed_count",
          "failed_count",
          "retryable_failed_count",
          "completed_count",
          "canceled_count",
          "placeholder_pending_count",
          "availability_pending_count",
          "planned_recover_count",
          "planned_retry_count",
          "recovered_count",
          "retried_count",
          "ready_to_repair",
          "action_count"});
    out["next_action_count"] = reply.at("next_actions").size();
    out["mutates_filesystem"] = false;
    copy(out, reply, {"mutates_sqlite_state", "native_api_called"});
    out["sync_root_identity_returned"] = false;
    out["operation_paths_returned"] = false;
    out["operation_errors_returned"] = false;
    close_result(out);
    return out;
}

} // namespace larkspan::desktop::zorvelfs
