// Windows Cloud Files through the daemon: sync-root registration, unregistration and
// inspection, and serve connections.
#include "windows_relay.hpp"

#include <zorvel/support/text.hpp>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

Result<OrderedJson> register_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudRegisterInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before registering a Windows Cloud Files sync root"));
    const auto& request = api::k_windows_register;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string path,
                      desktop_workspace_file_path(root,
                                                  input.path.value_or(""),
                                                  "Windows Cloud Files registration path",
                                                  WholeWorkspace::allowed));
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
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files registration response included "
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
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files unregister response included unsafe "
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
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files inspect response included unsafe "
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
            return zorvel::fail(
                refuse_reply("daemon Windows Cloud Files serve connection row included "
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
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files serve connection response included "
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
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files serve disconnect response included "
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

} // namespace larkspan::desktop::zorvelfs
