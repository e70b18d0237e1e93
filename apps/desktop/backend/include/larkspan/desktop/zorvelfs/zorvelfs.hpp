// The ZorvelFS panel's operations: the local adapter preflight, and the daemon-backed
// native operation queue and Linux FUSE commands. Each asks the daemon once, screens the
// reply and returns the page's result record (JSON, keys in writing order) or one error.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/native_preflight.hpp>

#include <filesystem>

#include <larkspan/desktop/zorvelfs/inputs.hpp>

namespace larkspan::desktop::zorvelfs {

using zorvel::Result;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;

// The three adapters' readiness on this host; no daemon. `seams` tell where the probes look.
[[nodiscard]] Result<OrderedJson>
zorvelfs_preflight_for_root(const fs::path& root, const zorvel::vfs::NativeHostSeams& seams = {});

[[nodiscard]] Result<OrderedJson>
list_zorvelfs_native_operations_for_root(const fs::path& root,
                                         const DesktopZorvelFsNativeOpsInput& input);
[[nodiscard]] Result<OrderedJson>
stage_zorvelfs_native_operations_for_root(const fs::path& root,
                                          const DesktopZorvelFsNativeStageInput& input);
[[nodiscard]] Result<OrderedJson>
recover_zorvelfs_native_operations_for_root(const fs::path& root,
                                            const DesktopZorvelFsNativeRecoverInput& input);
[[nodiscard]] Result<OrderedJson>
run_zorvelfs_native_worker_for_root(const fs::path& root,
                                    const DesktopZorvelFsNativeWorkerRunInput& input);

[[nodiscard]] Result<OrderedJson> list_zorvelfs_linux_fuse_mounts_for_root(const fs::path& root);
[[nodiscard]] Result<OrderedJson>
dry_run_zorvelfs_linux_fuse_mount_for_root(const fs::path& root,
                                           const DesktopZorvelFsLinuxFuseMountInput& input);
[[nodiscard]] Result<OrderedJson>
start_zorvelfs_linux_fuse_mount_for_root(const fs::path& root,
                                         const DesktopZorvelFsLinuxFuseMountStartInput& input);
[[nodiscard]] Result<OrderedJson>
stop_zorvelfs_linux_fuse_mount_for_root(const fs::path& root,
                                        const DesktopZorvelFsLinuxFuseMountStopInput& input);
[[nodiscard]] Result<OrderedJson> consume_zorvelfs_linux_fuse_native_operations_for_root(
    const fs::path& root, const DesktopZorvelFsLinuxFuseConsumeInput& input);
[[nodiscard]] Result<OrderedJson> queue_zorvelfs_linux_fuse_read_hydration_for_root(
    const fs::path& root, const DesktopZorvelFsLinuxFuseReadHydrationInput& input);
[[nodiscard]] Result<OrderedJson> queue_zorvelfs_linux_fuse_ready_read_hydration_for_root(
    const fs::path& root, const DesktopZorvelFsLinuxFuseReadyReadHydrationInput& input);

// macOS File Provider: the daemon plans and serves; registering, removing and applying
// availability need macOS and the extension bundle, so every apply is refused here.
[[nodiscard]] Result<OrderedJson> plan_zorvelfs_macos_file_provider_domain_for_root(
    const fs::path& root, const DesktopZorvelFsMacosFileProviderPlanInput& input);
[[nodiscard]] Result<OrderedJson> register_zorvelfs_macos_file_provider_domain_for_root(
    const fs::path& root, const DesktopZorvelFsMacosFileProviderRegisterInput& input);
[[nodiscard]] Result<OrderedJson> unregister_zorvelfs_macos_file_provider_domain_for_root(
    const DesktopZorvelFsMacosFileProviderUnregisterInput& input);
[[nodiscard]] Result<OrderedJson> apply_zorvelfs_macos_file_provider_availability_for_root(
    const fs::path& root, const DesktopZorvelFsMacosFileProviderAvailabilityInput& input);
[[nodiscard]] Result<OrderedJson>
list_zorvelfs_macos_file_provider_serves_for_root(const fs::path& root);
[[nodiscard]] Result<OrderedJson> connect_zorvelfs_macos_file_provider_serve_for_root(
    const fs::path& root, const DesktopZorvelFsMacosFileProviderServeInput& input);
[[nodiscard]] Result<OrderedJson> disconnect_zorvelfs_macos_file_provider_serve_for_root(
    const fs::path& root, std::uint64_t serve_id, bool confirmed);

// Windows Cloud Files: relays to the daemon, HRESULT and label texts screened.
[[nodiscard]] Result<OrderedJson> register_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudRegisterInput& input);
[[nodiscard]] Result<OrderedJson> unregister_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudUnregisterInput& input);
[[nodiscard]] Result<OrderedJson> inspect_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudInspectInput& input);
[[nodiscard]] Result<OrderedJson>
list_zorvelfs_windows_cloud_connections_for_root(const fs::path& root);
[[nodiscard]] Result<OrderedJson> connect_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudConnectInput& input);
[[nodiscard]] Result<OrderedJson> disconnect_zorvelfs_windows_cloud_connection_for_root(
    const fs::path& root, std::uint64_t connection_id, bool confirmed);
[[nodiscard]] Result<OrderedJson> create_zorvelfs_windows_cloud_placeholders_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudWorkerInput& input);
[[nodiscard]] Result<OrderedJson> apply_zorvelfs_windows_cloud_availability_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudWorkerInput& input);
[[nodiscard]] Result<OrderedJson>
repair_zorvelfs_windows_cloud_queue_for_root(const fs::path& root,
                                             const DesktopZorvelFsWindowsCloudRepairInput& input);

// The fixed answer of `list_zorvelfs_macos_file_provider_domains`: this build lists none.
[[nodiscard]] OrderedJson list_zorvelfs_macos_file_provider_domains();

} // namespace larkspan::desktop::zorvelfs
