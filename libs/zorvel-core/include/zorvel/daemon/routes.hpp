// The local daemon's HTTP routes, each spelled once for both programs: its method, its
// path, where `{id}` and `{decision}` mark the segments a call fills in, and the kind of
// record the `{id}` names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvel::daemon {

enum class Method { get, post };

struct Route {
    Method method = Method::get;
    std::string_view path;
    // What the `{id}` segment names ("job"); empty for a route that names no record.
    std::string_view record{};
};

namespace routes {

using enum Method;

// Workspace, readiness, projects and setup.
inline constexpr Route k_health{get, "/health"};
inline constexpr Route k_project_health{get, "/readiness/project-health"};
inline constexpr Route k_hydrate_plan{get, "/projects/hydrate-plan"};
inline constexpr Route k_hydrate{post, "/projects/hydrate"};
inline constexpr Route k_hydrate_ready_background{post, "/projects/hydrate-ready/run-background"};
inline constexpr Route k_setup_plan{get, "/setup/plan"};
inline constexpr Route k_setup_pin_package_manager{post, "/setup/pin-package-manager"};
inline constexpr Route k_setup_bootstrap{get, "/setup/bootstrap"};
inline constexpr Route k_setup_verify{get, "/setup/verify"};
inline constexpr Route k_setup_bootstrap_background{post, "/setup/bootstrap/run-background"};
inline constexpr Route k_event_stream{get, "/state/events/stream"};
inline constexpr Route k_sync_now{post, "/sync/now"};
inline constexpr Route k_sync_pull{post, "/sync/pull"};

// Jobs.
inline constexpr Route k_jobs{get, "/jobs"};
inline constexpr Route k_job{get, "/jobs/{id}", "job"};
inline constexpr Route k_job_retry{post, "/jobs/{id}/retry", "job"};
inline constexpr Route k_job_cancel{post, "/jobs/{id}/cancel", "job"};
inline constexpr Route k_provider_hydration_replay{post, "/jobs/provider-hydration-replay"};
inline constexpr Route k_provider_run_replay{post, "/jobs/direct-transfer-provider-run-replay"};

// Agent approvals.
inline constexpr Route k_agent_approval_decision{
    post, "/agent/approvals/{id}/{decision}", "approval"};
inline constexpr Route k_agent_approval_fulfill{post, "/agent/approvals/{id}/fulfill", "approval"};

// Cloud relays.
inline constexpr Route k_cloud_events{get, "/cloud/events/list"};
inline constexpr Route k_remote_command_inbox{get, "/cloud/remote-commands/inbox"};
inline constexpr Route k_remote_command_results{get, "/cloud/remote-commands/results"};
inline constexpr Route k_remote_command_decision{
    post, "/cloud/remote-commands/{id}/{decision}", "remote command"};
inline constexpr Route k_remote_command_execute{
    post, "/cloud/remote-commands/{id}/execute", "remote command"};
inline constexpr Route k_remote_command_execute_background{
    post, "/cloud/remote-commands/{id}/execute-background", "remote command"};
inline constexpr Route k_transfer_inbox{get, "/cloud/direct-transfers/inbox"};
inline constexpr Route k_transfer_create{post, "/cloud/direct-transfers/create"};
inline constexpr Route k_transfer_decision{
    post, "/cloud/direct-transfers/{id}/{decision}", "transfer"};
inline constexpr Route k_transfer_provider_run{
    post, "/cloud/direct-transfers/{id}/provider-run", "transfer"};
inline constexpr Route k_transfer_provider_run_background{
    post, "/cloud/direct-transfers/{id}/provider-run-background", "transfer"};
inline constexpr Route k_transfer_provider_run_analytics{
    get, "/cloud/direct-transfers/provider-runs/analytics"};

// ZorvelFS.
inline constexpr Route k_native_ops{get, "/fs/native-ops"};
inline constexpr Route k_native_stage{post, "/fs/native-stage"};
inline constexpr Route k_native_recover{post, "/fs/native-ops/recover"};
inline constexpr Route k_native_worker{post, "/fs/native-ops/run-background"};
inline constexpr Route k_fuse_mounts{get, "/fs/linux-fuse-mounts"};
inline constexpr Route k_fuse_mount_start{post, "/fs/linux-fuse-mounts"};
inline constexpr Route k_fuse_mount_stop{post, "/fs/linux-fuse-mounts/{id}/stop", "mount"};
inline constexpr Route k_fuse_mount_consume{
    post, "/fs/linux-fuse-mounts/{id}/consume-native-ops", "mount"};
inline constexpr Route k_fuse_read_hydration{post, "/fs/linux-fuse-read-hydration/run-background"};
inline constexpr Route k_fuse_ready_read_hydration{
    post, "/fs/linux-fuse-read-hydration/run-background-ready"};
inline constexpr Route k_windows_inspect{get, "/fs/windows-cloud-inspect"};
inline constexpr Route k_windows_register{post, "/fs/windows-cloud-register"};
inline constexpr Route k_windows_unregister{post, "/fs/windows-cloud-unregister"};
inline constexpr Route k_windows_repair{post, "/fs/windows-cloud-repair"};
inline constexpr Route k_windows_placeholders{post, "/fs/windows-cloud-placeholders"};
inline constexpr Route k_windows_availability{post, "/fs/windows-cloud-availability"};
inline constexpr Route k_windows_connections{get, "/fs/windows-cloud-connections"};
inline constexpr Route k_windows_connect{post, "/fs/windows-cloud-connections"};
inline constexpr Route k_windows_disconnect{
    post, "/fs/windows-cloud-connections/{id}/disconnect", "connection"};
inline constexpr Route k_macos_plan{get, "/fs/macos-file-provider-plan"};
inline constexpr Route k_macos_serves{get, "/fs/macos-file-provider-serves"};
inline constexpr Route k_macos_serve_create{post, "/fs/macos-file-provider-serves"};
inline constexpr Route k_macos_serve_disconnect{
    post, "/fs/macos-file-provider-serves/{id}/disconnect", "file provider serve"};

} // namespace routes

// Every route above, in the order listed: for the contract suite and the fuzz server.
[[nodiscard]] std::span<const Route> all_routes();

// A route's path with "{id}" as an unsigned decimal.
[[nodiscard]] std::string route_path(std::string_view path, std::uint64_t id);

// A route's path with "{id}" as the trimmed text, percent-encoded as one path segment
// (RFC 3986 unreserved characters stay, "/" included in the escapes), and "{decision}" as
// given.
[[nodiscard]] std::string
route_path(std::string_view path, std::string_view id, std::string_view decision = {});

// The kind of record a request names ("job"), by the route of the table its method and path
// match, a query aside: a route with a literal path first, then one whose `{id}` and
// `{decision}` each match one segment. Empty when the route names no record or the table
// holds no such route.
[[nodiscard]] std::string_view named_record(Method method, std::string_view target);

// "GET" or "POST".
[[nodiscard]] std::string_view method_name(Method method);

} // namespace zorvel::daemon
