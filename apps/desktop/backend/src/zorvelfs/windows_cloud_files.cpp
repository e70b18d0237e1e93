// Windows Cloud Files through the daemon: sync-root registration, unregistration and
// inspection, serve connections, the placeholder and availability workers, queue repair.
#include "daemon_call.hpp"
#include "native_records.hpp"
#include "windows_records.hpp"

#include <zorvel/support/text.hpp>

#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text || zorvel::text::is_blank(*text))
        return std::nullopt;
    return std::string(zorvel::text::trim(*text));
}

bool truthy(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

bool discloses_json(const Json& record) {
    return truthy(record, "file_contents_returned") || truthy(record, "secret_values_returned");
}

std::optional<std::string> opt_text(const Json& reply, const char* key) {
    const Json& value = reply.at(key);
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

OrderedJson ordered(const Json& value) {
    return OrderedJson::parse(value.dump());
}

void copy(OrderedJson& out, const Json& reply, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        out[key] = ordered(reply.at(key));
}

Result<std::string> sync_root_of(const std::string& text) {
    if (zorvel::text::is_blank(text))
        return zorvel::fail(refuse("Windows Cloud Files sync root path is required"));
    return std::string(zorvel::text::trim(text));
}

// The HRESULT members every relay result carries.
Result<void> put_hresult(OrderedJson& out, const Json& reply, bool with_error) {
    ZORVEL_TRY_ASSIGN(const auto hresult, sanitize_windows_hresult(opt_text(reply, "hresult")));
    out["hresult"] = zorvel::json::optional_json(hresult);
    out["hresult_returned"] = !reply.at("hresult").is_null();
    if (with_error)
        out["error_returned"] = !reply.at("error").is_null();
    return {};
}

bool confirm_of(const std::optional<bool>& apply, const std::optional<bool>& confirmed) {
    return apply.value_or(false) && confirmed.value_or(false);
}

} // namespace

Result<OrderedJson> register_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudRegisterInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before registering a Windows Cloud Files sync root"));
    const auto& request = api::k_windows_register;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    const std::string path = trimmed(input.path).value_or(".");
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    const std::uint64_t limit = input.limit.value_or(1000);
    if (limit == 0)
        return zorvel::fail(
            refuse("Windows Cloud Files registration plan limit must be greater than zero"));
    Query query;
    query.always("path", path)
        .always("sync_root", sync_root)
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed))
        .number("limit", limit)
        .text("sync_root_id", input.sync_root_id)
        .text("provider_name", input.provider_name)
        .text("display_name", input.display_name)
        .text("provider_version", input.provider_version)
        .text("hydration_policy", input.hydration_policy)
        .text("population_policy", input.population_policy)
        .text("in_sync_policy", input.in_sync_policy)
        .text("hardlink_policy", input.hardlink_policy);
    for (const auto& [key, flag] : {std::pair{"create_sync_root_dir", input.create_sync_root_dir},
                                    std::pair{"update_existing", input.update_existing},
                                    std::pair{"mark_in_sync_on_root", input.mark_in_sync_on_root},
                                    std::pair{"disable_on_demand_population_on_root",
                                              input.disable_on_demand_population_on_root}})
        if (flag.value_or(false))
            query.always(key, "true");
    ZORVEL_TRY_ASSIGN(const Json reply,
                      request_record(call, request, request.path, query, read_windows_register));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    copy(out,
         reply,
         {"sync_root_path",
          "path",
          "sync_root_id",
          "provider_name",
          "display_name",
          "provider_version",
          "hydration_policy",
          "population_policy",
          "in_sync_policy",
          "hardlink_policy",
          "register_flags",
          "dry_run",
          "confirm",
          "sync_root_exists",
          "sync_root_is_dir",
          "would_create_sync_root_dir",
          "registration_available",
          "ready_to_register",
          "registration_attempted",
          "registered"});
    ZORVEL_TRY(put_hresult(out, reply, true));
    const Json& plan = reply.at("plan");
    const Json& placeholders = plan.at("placeholder_plan");
    bool unsafe = discloses_json(reply) || discloses_json(plan)
                  || discloses_json(plan.at("preflight")) || truthy(plan, "mutates_filesystem")
                  || truthy(plan, "native_api_called");
    if (!placeholders.is_null()) {
        unsafe = unsafe || discloses_json(placeholders);
        for (const Json& op : placeholders.at("operations"))
            unsafe = unsafe || discloses_json(op);
    }
    if (truthy(reply, "dry_run"))
        unsafe = unsafe || truthy(reply, "registration_attempted") || truthy(reply, "registered")
                 || truthy(reply, "mutates_filesystem") || truthy(reply, "native_api_called");
    else
        unsafe = unsafe || !truthy(reply, "confirm");
    if (unsafe)
        return zorvel::fail(refuse("daemon Windows Cloud Files registration response included "
                                   "unsafe fields; refusing to display it in desktop"));
    copy(out, plan, {"placeholder_count", "directory_placeholder_count", "file_placeholder_count"});
    copy(out, reply, {"mutates_filesystem", "native_api_called"});
    close_result(out);
    return out;
}

Result<OrderedJson> unregister_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudUnregisterInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before unregistering a Windows Cloud Files sync root"));
    const auto& request = api::k_windows_unregister;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    Query query;
    query.always("sync_root", sync_root)
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed));
    ZORVEL_TRY_ASSIGN(const Json reply,
                      request_record(call, request, request.path, query, read_windows_unregister));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    copy(out,
         reply,
         {"sync_root_path",
          "dry_run",
          "confirm",
          "sync_root_exists",
          "sync_root_is_dir",
          "unregister_available",
          "ready_to_unregister",
          "unregister_attempted",
          "unregistered"});
    ZORVEL_TRY(put_hresult(out, reply, true));
    bool unsafe = discloses_json(reply) || truthy(reply, "deletes_sync_root_directory");
    if (truthy(reply, "dry_run"))
        unsafe = unsafe || truthy(reply, "unregister_attempted") || truthy(reply, "unregistered")
                 || truthy(reply, "mutates_filesystem") || truthy(reply, "native_api_called");
    else
        unsafe = unsafe || !truthy(reply, "confirm");
    if (unsafe)
        return zorvel::fail(refuse("daemon Windows Cloud Files unregister response included unsafe "
                                   "fields; refusing to display it in desktop"));
    copy(out, reply, {"mutates_filesystem", "native_api_called"});
    out["deletes_sync_root_directory"] = false;
    close_result(out);
    return out;
}

Result<OrderedJson> inspect_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudInspectInput& input) {
    const auto& request = api::k_windows_inspect;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    Query query;
    query.always("sync_root", sync_root);
    ZORVEL_TRY_ASSIGN(const Json reply,
                      request_record(call, request, request.path, query, read_windows_inspect));
    ZORVEL_TRY_ASSIGN(const auto hresult, sanitize_windows_hresult(opt_text(reply, "hresult")));
    ZORVEL_TRY_ASSIGN(const auto file_id,
                      sanitize_windows_cloud_optional_label(opt_text(reply, "sync_root_file_id"),
                                                            "Windows Cloud Files sync-root file id",
                                                            96));
    ZORVEL_TRY_ASSIGN(const auto provider_name,
                      sanitize_windows_cloud_optional_label(opt_text(reply, "provider_name"),
                                                            "Windows Cloud Files provider name",
                                                            256));
    ZORVEL_TRY_ASSIGN(const auto provider_version,
                      sanitize_windows_cloud_optional_label(opt_text(reply, "provider_version"),
                                                            "Windows Cloud Files provider version",
                                                            256));
    ZORVEL_TRY_ASSIGN(const auto status,
                      sanitize_windows_cloud_status_labels(
                          reply.at("provider_status").get<std::vector<std::string>>()));
    if (discloses_json(reply) || truthy(reply, "sync_root_identity_returned")
        || truthy(reply, "mutates_filesystem"))
        return zorvel::fail(refuse("daemon Windows Cloud Files inspect response included unsafe "
                                   "fields; refusing to display it in desktop"));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    copy(out,
         reply,
         {"sync_root_path",
          "sync_root_exists",
          "sync_root_is_dir",
          "inspect_available",
          "inspect_attempted",
          "inspected"});
    out["sync_root_file_id"] = zorvel::json::optional_json(file_id);
    out["provider_status"] = status;
    out["provider_name"] = zorvel::json::optional_json(provider_name);
    out["provider_version"] = zorvel::json::optional_json(provider_version);
    out["hresult"] = zorvel::json::optional_json(hresult);
    out["hresult_returned"] = !reply.at("hresult").is_null();
    out["error_returned"] = !reply.at("error").is_null();
    out["mutates_filesystem"] = false;
    copy(out, reply, {"native_api_called"});
    out["sync_root_identity_returned"] = false;
    close_result(out);
    return out;
}

Result<OrderedJson> list_zorvelfs_windows_cloud_connections_for_root(const fs::path& root) {
    const auto& request = api::k_windows_connections;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(
        const Json rows,
        request_record(call, request, request.path, Query{}, read_windows_connections));
    OrderedJson connections = OrderedJson::array();
    for (const Json& row : rows) {
        if (discloses_json(row))
            return zorvel::fail(refuse("daemon Windows Cloud Files serve connection row included "
                                       "unsafe fields; refusing to display it in desktop"));
        ZORVEL_TRY_ASSIGN(const auto hresult,
                          sanitize_windows_hresult(opt_text(row, "last_error_hresult")));
        OrderedJson item = OrderedJson::object();
        copy(item,
             row,
             {"connection_id",
              "sync_root_path",
              "source_root",
              "connected",
              "fetch_callbacks",
              "bytes_served",
              "fetch_failures",
              "population_callbacks",
              "placeholders_served"});
        item["last_error_hresult"] = zorvel::json::optional_json(hresult);
        connections.push_back(std::move(item));
    }
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    out["connection_count"] = connections.size();
    out["connections"] = std::move(connections);
    close_result(out);
    return out;
}

Result<OrderedJson> connect_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudConnectInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before connecting a Windows Cloud Files serve source"));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    if (zorvel::text::is_blank(input.source_root))
        return zorvel::fail(refuse("Windows Cloud Files serve source directory is required"));
    const auto& request = api::k_windows_connect;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    query.always("sync_root", sync_root)
        .always("source", std::string(zorvel::text::trim(input.source_root)))
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed));
    ZORVEL_TRY_ASSIGN(const Json reply,
                      request_record(call, request, request.path, query, read_windows_connect));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    copy(out,
         reply,
         {"sync_root_path",
          "source_root",
          "callbacks",
          "dry_run",
          "confirm",
          "connection_available",
          "ready_to_connect",
          "connect_attempted",
          "connected",
          "connection_id"});
    ZORVEL_TRY(put_hresult(out, reply, true));
    bool unsafe = discloses_json(reply) || truthy(reply, "mutates_filesystem");
    if (truthy(reply, "dry_run"))
        unsafe = unsafe || truthy(reply, "native_api_called") || truthy(reply, "connect_attempted")
                 || truthy(reply, "connected");
    else
        unsafe = unsafe || !truthy(reply, "confirm");
    if (unsafe)
        return zorvel::fail(refuse("daemon Windows Cloud Files serve connection response included "
                                   "unsafe fields; refusing to display it in desktop"));
    out["mutates_filesystem"] = false;
    copy(out, reply, {"native_api_called"});
    close_result(out);
    return out;
}

Result<OrderedJson> disconnect_zorvelfs_windows_cloud_connection_for_root(
    const fs::path& root, std::uint64_t connection_id, bool confirmed) {
    if (!confirmed)
        return zorvel::fail(refuse("confirmed approval is required before disconnecting a Windows "
                                   "Cloud Files serve connection"));
    const auto& request = api::k_windows_disconnect;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const Json reply,
                      request_record(call,
                                     request,
                                     api::path_with_id(request.path, connection_id),
                                     Query{},
                                     read_windows_disconnect));
    if (discloses_json(reply))
        return zorvel::fail(refuse("daemon Windows Cloud Files serve disconnect response included "
                                   "unsafe fields; refusing to display it in desktop"));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    copy(out,
         reply,
         {"connection_id",
          "sync_root_path",
          "disconnected",
          "fetch_callbacks",
          "bytes_served",
          "fetch_failures"});
    ZORVEL_TRY(put_hresult(out, reply, false));
    close_result(out);
    return out;
}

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
        return zorvel::fail(refuse(std::string(texts.refusal)));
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
        return zorvel::fail(refuse("daemon Windows Cloud Files repair response included unsafe "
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
