// The Windows Cloud Files replies as the desktop reads them, and the sanitisers every Windows
// command applies to daemon texts (HRESULTs, optional labels, provider status labels).
#pragma once

#include "linux_fuse_records.hpp"
#include "native_records.hpp"
#include "record_view.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

struct DaemonWindowsCloudPlaceholderPlanBrief {
    std::vector<DaemonNativeOperationDraftResponse> operations;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudSyncRootPlanBrief {
    std::uint64_t placeholder_count = 0;
    std::uint64_t directory_placeholder_count = 0;
    std::uint64_t file_placeholder_count = 0;
    DaemonNativePreflightBrief preflight;
    std::optional<DaemonWindowsCloudPlaceholderPlanBrief> placeholder_plan;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudRegisterResponse {
    std::string sync_root_path;
    std::string path;
    std::string sync_root_id;
    std::string provider_name;
    std::string display_name;
    std::string provider_version;
    std::string hydration_policy;
    std::string population_policy;
    std::string in_sync_policy;
    std::string hardlink_policy;
    std::vector<std::string> register_flags;
    DaemonWindowsCloudSyncRootPlanBrief plan;
    bool dry_run = false;
    bool confirm = false;
    bool sync_root_exists = false;
    bool sync_root_is_dir = false;
    bool would_create_sync_root_dir = false;
    bool registration_available = false;
    bool ready_to_register = false;
    bool registration_attempted = false;
    bool registered = false;
    std::optional<std::string> hresult;
    std::optional<std::string> error;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudUnregisterResponse {
    std::string sync_root_path;
    bool dry_run = false;
    bool confirm = false;
    bool sync_root_exists = false;
    bool sync_root_is_dir = false;
    bool unregister_available = false;
    bool ready_to_unregister = false;
    bool unregister_attempted = false;
    bool unregistered = false;
    std::optional<std::string> hresult;
    std::optional<std::string> error;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool deletes_sync_root_directory = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudInspectResponse {
    std::string sync_root_path;
    bool sync_root_exists = false;
    bool sync_root_is_dir = false;
    bool inspect_available = false;
    bool inspect_attempted = false;
    bool inspected = false;
    std::optional<std::string> sync_root_file_id;
    std::vector<std::string> provider_status;
    std::optional<std::string> provider_name;
    std::optional<std::string> provider_version;
    std::optional<std::string> hresult;
    std::optional<std::string> error;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool sync_root_identity_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudConnectionStatusResponse {
    std::uint64_t connection_id = 0;
    std::string sync_root_path;
    std::string source_root;
    bool connected = false;
    std::uint64_t fetch_callbacks = 0;
    std::uint64_t bytes_served = 0;
    std::uint64_t fetch_failures = 0;
    std::uint64_t population_callbacks = 0;
    std::uint64_t placeholders_served = 0;
    std::optional<std::string> last_error_hresult;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudConnectResponse {
    std::string sync_root_path;
    std::string source_root;
    std::vector<std::string> callbacks;
    bool dry_run = false;
    bool confirm = false;
    bool connection_available = false;
    bool ready_to_connect = false;
    bool connect_attempted = false;
    bool connected = false;
    std::optional<std::uint64_t> connection_id;
    std::optional<std::string> hresult;
    std::optional<std::string> error;
    bool native_api_called = false;
    bool mutates_filesystem = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudDisconnectResponse {
    std::uint64_t connection_id = 0;
    std::string sync_root_path;
    bool disconnected = false;
    std::uint64_t fetch_callbacks = 0;
    std::uint64_t bytes_served = 0;
    std::uint64_t fetch_failures = 0;
    std::optional<std::string> hresult;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// A placeholder or availability operation; `entry_hresult` only placeholders report.
struct DaemonWindowsCloudQueueOperationResponse {
    std::optional<std::string> hresult;
    std::optional<std::string> entry_hresult;
    std::optional<DaemonNativeOperationDraftResponse> final_operation;
    bool mutates_filesystem = false;
    bool mutates_sqlite_state = false;
    bool native_api_called = false;
    bool file_identity_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudPlaceholdersResponse {
    std::string sync_root_path;
    std::string worker_id;
    std::uint64_t requested_limit = 0;
    std::uint64_t effective_limit = 0;
    std::int64_t lease_seconds = 0;
    bool dry_run = false;
    bool confirm = false;
    bool mark_in_sync = false;
    bool disable_on_demand_population = false;
    bool stop_on_error = false;
    bool sync_root_exists = false;
    bool sync_root_is_dir = false;
    bool creation_available = false;
    bool ready_to_create = false;
    std::uint64_t pending_count = 0;
    std::uint64_t selected_count = 0;
    std::uint64_t skipped_count = 0;
    std::uint64_t directory_count = 0;
    std::uint64_t file_count = 0;
    std::uint64_t claimed_count = 0;
    std::uint64_t created_count = 0;
    std::uint64_t completed_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t entries_processed = 0; // a u32 on the daemon's side
    std::vector<DaemonWindowsCloudQueueOperationResponse> operations;
    bool mutates_filesystem = false;
    bool mutates_sqlite_state = false;
    bool native_api_called = false;
    bool file_identity_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudAvailabilityResponse {
    std::string sync_root_path;
    std::string worker_id;
    std::uint64_t requested_limit = 0;
    std::uint64_t effective_limit = 0;
    std::int64_t lease_seconds = 0;
    bool dry_run = false;
    bool confirm = false;
    bool recurse = false;
    bool stop_on_error = false;
    bool sync_root_exists = false;
    bool sync_root_is_dir = false;
    bool availability_available = false;
    bool ready_to_apply = false;
    std::uint64_t pending_count = 0;
    std::uint64_t selected_count = 0;
    std::uint64_t skipped_count = 0;
    std::uint64_t pin_count = 0;
    std::uint64_t evict_count = 0;
    std::uint64_t claimed_count = 0;
    std::uint64_t applied_count = 0;
    std::uint64_t completed_count = 0;
    std::uint64_t failed_count = 0;
    std::vector<DaemonWindowsCloudQueueOperationResponse> operations;
    bool mutates_filesystem = false;
    bool mutates_sqlite_state = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonWindowsCloudRepairResponse {
    std::string sync_root_path;
    std::uint64_t requested_limit = 0;
    std::uint64_t effective_limit = 0;
    bool dry_run = false;
    bool confirm = false;
    bool retry_failed = false;
    bool recover_claimed = false;
    bool force_recover = false;
    bool sync_root_exists = false;
    bool sync_root_is_dir = false;
    bool inspect_available = false;
    bool inspect_attempted = false;
    bool inspected = false;
    std::vector<std::string> provider_status;
    bool hresult_returned = false;
    bool error_returned = false;
    std::uint64_t operation_count = 0;
    std::uint64_t pending_count = 0;
    std::uint64_t claimed_count = 0;
    std::uint64_t expired_claimed_count = 0;
    std::uint64_t active_claimed_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t retryable_failed_count = 0;
    std::uint64_t completed_count = 0;
    std::uint64_t canceled_count = 0;
    std::uint64_t placeholder_pending_count = 0;
    std::uint64_t availability_pending_count = 0;
    std::uint64_t planned_recover_count = 0;
    std::uint64_t planned_retry_count = 0;
    std::uint64_t recovered_count = 0;
    std::uint64_t retried_count = 0;
    bool ready_to_repair = false;
    std::uint64_t action_count = 0;
    std::vector<std::string> next_actions;
    bool mutates_filesystem = false;
    bool mutates_sqlite_state = false;
    bool native_api_called = false;
    bool sync_root_identity_returned = false;
    bool operation_paths_returned = false;
    bool operation_errors_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

[[nodiscard]] Result<DaemonWindowsCloudRegisterResponse> read_windows_register(const Json& value);
[[nodiscard]] Result<DaemonWindowsCloudUnregisterResponse>
read_windows_unregister(const Json& value);
[[nodiscard]] Result<DaemonWindowsCloudInspectResponse> read_windows_inspect(const Json& value);
[[nodiscard]] Result<std::vector<DaemonWindowsCloudConnectionStatusResponse>>
read_windows_connections(const Json& value);
[[nodiscard]] Result<DaemonWindowsCloudConnectResponse> read_windows_connect(const Json& value);
[[nodiscard]] Result<DaemonWindowsCloudDisconnectResponse>
read_windows_disconnect(const Json& value);
[[nodiscard]] Result<DaemonWindowsCloudPlaceholdersResponse>
read_windows_placeholders(const Json& value);
[[nodiscard]] Result<DaemonWindowsCloudAvailabilityResponse>
read_windows_availability(const Json& value);
[[nodiscard]] Result<DaemonWindowsCloudRepairResponse> read_windows_repair(const Json& value);

// None stays none; trimmed; blank is none; at most 32 bytes of hex digits, x, X, _ and -.
[[nodiscard]] Result<std::optional<std::string>>
sanitize_windows_hresult(const std::optional<std::string>& value);
[[nodiscard]] Result<std::optional<std::string>> sanitize_windows_cloud_optional_label(
    const std::optional<std::string>& value, std::string_view label, std::size_t max_bytes);
[[nodiscard]] Result<std::vector<std::string>>
sanitize_windows_cloud_status_labels(std::vector<std::string> labels);

} // namespace larkspan::desktop::zorvelfs::detail
