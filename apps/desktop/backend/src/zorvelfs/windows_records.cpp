#include "windows_records.hpp"

#include <larkspan/desktop/support/text_format.hpp>
#include "daemon_call.hpp"

#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::zorvelfs::detail {

namespace {

using S = Shape;

constexpr std::array<ShapeField, 2> k_flag_pair = {
    {{"file_contents_returned", S::DefBool}, {"secret_values_returned", S::DefBool}}};
constexpr std::array<ShapeField, 2> k_draft = {
    {{"file_contents_returned", S::Bool}, {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 4> k_preflight = {{{"blockers", S::StrList},
                                                    {"warnings", S::StrList},
                                                    {"file_contents_returned", S::DefBool},
                                                    {"secret_values_returned", S::DefBool}}};
constexpr std::array<ShapeField, 3> k_placeholder_plan = {
    {{"operations", S::RecordList, k_draft, "DaemonNativeOperationDraftResponse"},
     {"file_contents_returned", S::DefBool},
     {"secret_values_returned", S::DefBool}}};
constexpr std::array<ShapeField, 9> k_sync_root_plan = {
    {{"placeholder_count", S::U64},
     {"directory_placeholder_count", S::U64},
     {"file_placeholder_count", S::U64},
     {"preflight", S::Record, k_preflight, "DaemonNativePreflightBrief"},
     {"placeholder_plan",
      S::OptRecord,
      k_placeholder_plan,
      "DaemonWindowsCloudPlaceholderPlanBrief"},
     {"mutates_filesystem", S::Bool},
     {"native_api_called", S::Bool},
     {"file_contents_returned", S::Bool},
     {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 27> k_register = {
    {{"sync_root_path", S::Str},
     {"path", S::Str},
     {"sync_root_id", S::Str},
     {"provider_name", S::Str},
     {"display_name", S::Str},
     {"provider_version", S::Str},
     {"hydration_policy", S::Str},
     {"population_policy", S::Str},
     {"in_sync_policy", S::Str},
     {"hardlink_policy", S::Str},
     {"register_flags", S::StrList},
     {"plan", S::Record, k_sync_root_plan, "DaemonWindowsCloudSyncRootPlanBrief"},
     {"dry_run", S::Bool},
     {"confirm", S::Bool},
     {"sync_root_exists", S::Bool},
     {"sync_root_is_dir", S::Bool},
     {"would_create_sync_root_dir", S::Bool},
     {"registration_available", S::Bool},
     {"ready_to_register", S::Bool},
     {"registration_attempted", S::Bool},
     {"registered", S::Bool},
     {"hresult", S::OptStr},
     {"error", S::OptStr},
     {"mutates_filesystem", S::Bool},
     {"native_api_called", S::Bool},
     {"file_contents_returned", S::Bool},
     {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 16> k_unregister = {{{"sync_root_path", S::Str},
                                                      {"dry_run", S::Bool},
                                                      {"confirm", S::Bool},
                                                      {"sync_root_exists", S::Bool},
                                                      {"sync_root_is_dir", S::Bool},
                                                      {"unregister_available", S::Bool},
                                                      {"ready_to_unregister", S::Bool},
                                                      {"unregister_attempted", S::Bool},
                                                      {"unregistered", S::Bool},
                                                      {"hresult", S::OptStr},
                                                      {"error", S::OptStr},
                                                      {"mutates_filesystem", S::Bool},
                                                      {"native_api_called", S::Bool},
                                                      {"deletes_sync_root_directory", S::Bool},
                                                      {"file_contents_returned", S::Bool},
                                                      {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 17> k_inspect = {{{"sync_root_path", S::Str},
                                                   {"sync_root_exists", S::Bool},
                                                   {"sync_root_is_dir", S::Bool},
                                                   {"inspect_available", S::Bool},
                                                   {"inspect_attempted", S::Bool},
                                                   {"inspected", S::Bool},
                                                   {"sync_root_file_id", S::OptStr},
                                                   {"provider_status", S::StrList},
                                                   {"provider_name", S::OptStr},
                                                   {"provider_version", S::OptStr},
                                                   {"hresult", S::OptStr},
                                                   {"error", S::OptStr},
                                                   {"mutates_filesystem", S::Bool},
                                                   {"native_api_called", S::Bool},
                                                   {"sync_root_identity_returned", S::Bool},
                                                   {"file_contents_returned", S::Bool},
                                                   {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 12> k_connection = {{{"connection_id", S::U64},
                                                      {"sync_root_path", S::Str},
                                                      {"source_root", S::Str},
                                                      {"connected", S::Bool},
                                                      {"fetch_callbacks", S::U64},
                                                      {"bytes_served", S::U64},
                                                      {"fetch_failures", S::U64},
                                                      {"population_callbacks", S::U64},
                                                      {"placeholders_served", S::U64},
                                                      {"last_error_hresult", S::OptStr},
                                                      {"file_contents_returned", S::Bool},
                                                      {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 16> k_connect = {{{"sync_root_path", S::Str},
                                                   {"source_root", S::Str},
                                                   {"callbacks", S::StrList},
                                                   {"dry_run", S::Bool},
                                                   {"confirm", S::Bool},
                                                   {"connection_available", S::Bool},
                                                   {"ready_to_connect", S::Bool},
                                                   {"connect_attempted", S::Bool},
                                                   {"connected", S::Bool},
                                                   {"connection_id", S::OptU64},
                                                   {"hresult", S::OptStr},
                                                   {"error", S::OptStr},
                                                   {"native_api_called", S::Bool},
                                                   {"mutates_filesystem", S::Bool},
                                                   {"file_contents_returned", S::Bool},
                                                   {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 9> k_disconnect = {{{"connection_id", S::U64},
                                                     {"sync_root_path", S::Str},
                                                     {"disconnected", S::Bool},
                                                     {"fetch_callbacks", S::U64},
                                                     {"bytes_served", S::U64},
                                                     {"fetch_failures", S::U64},
                                                     {"hresult", S::OptStr},
                                                     {"file_contents_returned", S::Bool},
                                                     {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 9> k_placeholder_op = {
    {{"hresult", S::OptStr},
     {"entry_hresult", S::OptStr},
     {"final_operation", S::OptRecord, k_flag_pair, "DaemonNativeOperationSensitiveBrief"},
     {"mutates_filesystem", S::DefBool},
     {"mutates_sqlite_state", S::DefBool},
     {"native_api_called", S::DefBool},
     {"file_identity_returned", S::DefBool},
     {"file_contents_returned", S::DefBool},
     {"secret_values_returned", S::DefBool}}};
constexpr std::array<ShapeField, 31> k_placeholders = {
    {{"sync_root_path", S::Str},
     {"worker_id", S::Str},
     {"requested_limit", S::U64},
     {"effective_limit", S::U64},
     {"lease_seconds", S::I64},
     {"dry_run", S::Bool},
     {"confirm", S::Bool},
     {"mark_in_sync", S::Bool},
     {"disable_on_demand_population", S::Bool},
     {"stop_on_error", S::Bool},
     {"sync_root_exists", S::Bool},
     {"sync_root_is_dir", S::Bool},
     {"creation_available", S::Bool},
     {"ready_to_create", S::Bool},
     {"pending_count", S::U64},
     {"selected_count", S::U64},
     {"skipped_count", S::U64},
     {"directory_count", S::U64},
     {"file_count", S::U64},
     {"claimed_count", S::U64},
     {"created_count", S::U64},
     {"completed_count", S::U64},
     {"failed_count", S::U64},
     {"entries_processed", S::U32},
     {"operations",
      S::RecordList,
      k_placeholder_op,
      "DaemonWindowsCloudPlaceholderOperationResponse"},
     {"mutates_filesystem", S::Bool},
     {"mutates_sqlite_state", S::Bool},
     {"native_api_called", S::Bool},
     {"file_identity_returned", S::Bool},
     {"file_contents_returned", S::Bool},
     {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 7> k_availability_op = {
    {{"hresult", S::OptStr},
     {"final_operation", S::OptRecord, k_flag_pair, "DaemonNativeOperationSensitiveBrief"},
     {"mutates_filesystem", S::DefBool},
     {"mutates_sqlite_state", S::DefBool},
     {"native_api_called", S::DefBool},
     {"file_contents_returned", S::DefBool},
     {"secret_values_returned", S::DefBool}}};
constexpr std::array<ShapeField, 28> k_availability = {
    {{"sync_root_path", S::Str},
     {"worker_id", S::Str},
     {"requested_limit", S::U64},
     {"effective_limit", S::U64},
     {"lease_seconds", S::I64},
     {"dry_run", S::Bool},
     {"confirm", S::Bool},
     {"recurse", S::Bool},
     {"stop_on_error", S::Bool},
     {"sync_root_exists", S::Bool},
     {"sync_root_is_dir", S::Bool},
     {"availability_available", S::Bool},
     {"ready_to_apply", S::Bool},
     {"pending_count", S::U64},
     {"selected_count", S::U64},
     {"skipped_count", S::U64},
     {"pin_count", S::U64},
     {"evict_count", S::U64},
     {"claimed_count", S::U64},
     {"applied_count", S::U64},
     {"completed_count", S::U64},
     {"failed_count", S::U64},
     {"operations",
      S::RecordList,
      k_availability_op,
      "DaemonWindowsCloudAvailabilityOperationResponse"},
     {"mutates_filesystem", S::Bool},
     {"mutates_sqlite_state", S::Bool},
     {"native_api_called", S::Bool},
     {"file_contents_returned", S::Bool},
     {"secret_values_returned", S::Bool}}};
constexpr std::array<ShapeField, 42> k_repair = {{{"sync_root_path", S::Str},
                                                  {"requested_limit", S::U64},
                                                  {"effective_limit", S::U64},
                                                  {"dry_run", S::Bool},
                                                  {"confirm", S::Bool},
                                                  {"retry_failed", S::Bool},
                                                  {"recover_claimed", S::Bool},
                                                  {"force_recover", S::Bool},
                                                  {"sync_root_exists", S::Bool},
                                                  {"sync_root_is_dir", S::Bool},
                                                  {"inspect_available", S::Bool},
                                                  {"inspect_attempted", S::Bool},
                                                  {"inspected", S::Bool},
                                                  {"provider_status", S::StrList},
                                                  {"hresult_returned", S::Bool},
                                                  {"error_returned", S::Bool},
                                                  {"operation_count", S::U64},
                                                  {"pending_count", S::U64},
                                                  {"claimed_count", S::U64},
                                                  {"expired_claimed_count", S::U64},
                                                  {"active_claimed_count", S::U64},
                                                  {"failed_count", S::U64},
                                                  {"retryable_failed_count", S::U64},
                                                  {"completed_count", S::U64},
                                                  {"canceled_count", S::U64},
                                                  {"placeholder_pending_count", S::U64},
                                                  {"availability_pending_count", S::U64},
                                                  {"planned_recover_count", S::U64},
                                                  {"planned_retry_count", S::U64},
                                                  {"recovered_count", S::U64},
                                                  {"retried_count", S::U64},
                                                  {"ready_to_repair", S::Bool},
                                                  {"action_count", S::U64},
                                                  {"next_actions", S::StrList},
                                                  {"mutates_filesystem", S::Bool},
                                                  {"mutates_sqlite_state", S::Bool},
                                                  {"native_api_called", S::Bool},
                                                  {"sync_root_identity_returned", S::Bool},
                                                  {"operation_paths_returned", S::Bool},
                                                  {"operation_errors_returned", S::Bool},
                                                  {"file_contents_returned", S::Bool},
                                                  {"secret_values_returned", S::Bool}}};

} // namespace

Result<Json> read_windows_register(const Json& v) {
    return read_shape(v, "DaemonWindowsCloudRegisterResponse", k_register);
}

Result<Json> read_windows_unregister(const Json& v) {
    return read_shape(v, "DaemonWindowsCloudUnregisterResponse", k_unregister);
}

Result<Json> read_windows_inspect(const Json& v) {
    return read_shape(v, "DaemonWindowsCloudInspectResponse", k_inspect);
}

Result<Json> read_windows_connections(const Json& v) {
    if (!v.is_array())
        return zorvel::fail(zorvel::ZorvelError::json("invalid type, expected a sequence"));
    Json rows = Json::array();
    for (const Json& element : v) {
        ZORVEL_TRY_ASSIGN(
            Json row,
            read_shape(element, "DaemonWindowsCloudConnectionStatusResponse", k_connection));
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<Json> read_windows_connect(const Json& v) {
    return read_shape(v, "DaemonWindowsCloudConnectResponse", k_connect);
}

Result<Json> read_windows_disconnect(const Json& v) {
    return read_shape(v, "DaemonWindowsCloudDisconnectResponse", k_disconnect);
}

Result<Json> read_windows_placeholders(const Json& v) {
    return read_shape(v, "DaemonWindowsCloudPlaceholdersResponse", k_placeholders);
}

Result<Json> read_windows_availability(const Json& v) {
    return read_shape(v, "DaemonWindowsCloudAvailabilityResponse", k_availability);
}

Result<Json> read_windows_repair(const Json& v) {
    return read_shape(v, "DaemonWindowsCloudRepairResponse", k_repair);
}

Result<std::optional<std::string>>
sanitize_windows_hresult(const std::optional<std::string>& value) {
    if (!value)
        return std::optional<std::string>{};
    const std::string text(zorvel::text::trim(*value));
    if (text.empty())
        return std::optional<std::string>{};
    bool ok = text.size() <= 32;
    for (const char c : text)
        ok = ok
             && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')
                 || c == 'x' || c == 'X' || c == '_' || c == '-');
    if (!ok)
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files response included an unsafe HRESULT "
                         "value; refusing to display it in desktop"));
    return std::optional<std::string>(text);
}

Result<std::optional<std::string>> sanitize_windows_cloud_optional_label(
    const std::optional<std::string>& value, std::string_view label, std::size_t max_bytes) {
    if (!value || zorvel::text::is_blank(*value))
        return std::optional<std::string>{};
    const std::string text(zorvel::text::trim(*value));
    if (text.size() > max_bytes || zorvel::text::has_control_character(text))
        return zorvel::fail(refuse_reply(larkspan::desktop::detail::format_text(
            "{} was not safe to display in desktop", label)));
    if (desktop_text_contains_secret_value(text))
        return zorvel::fail(refuse_reply(
            larkspan::desktop::detail::format_text("{} appears to contain a secret value", label)));
    return std::optional<std::string>(text);
}

Result<std::vector<std::string>>
sanitize_windows_cloud_status_labels(std::vector<std::string> labels) {
    for (auto& label : labels) {
        label = std::string(zorvel::text::trim(label));
        bool ok = !label.empty() && label.size() <= 64;
        for (const char c : label)
            ok = ok
                 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                     || c == '_' || c == '-');
        if (!ok)
            return zorvel::fail(
                refuse_reply("Windows Cloud Files provider status was not safe to display in desktop"));
        if (desktop_text_contains_secret_value(label))
            return zorvel::fail(
                refuse_reply("Windows Cloud Files provider status appears to contain a secret value"));
    }
    return labels;
}

} // namespace larkspan::desktop::zorvelfs::detail
