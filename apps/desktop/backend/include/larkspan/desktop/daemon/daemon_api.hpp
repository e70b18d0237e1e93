// The local daemon's HTTP API as the desktop calls it: each request's route (from the core's
// one route table), the operation label (discovery and token messages), the request label
// (request messages) and its time limit; plus the query builder every request uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <larkspan/desktop/daemon/daemon_transport.hpp>

namespace larkspan::desktop::daemon_api {

using daemon_transport::HttpMethod;
namespace routes = zorvel::daemon::routes;
using std::chrono::milliseconds;

struct DaemonRequest {
    constexpr DaemonRequest(zorvel::daemon::Route route,
                            std::string_view operation,
                            std::string_view request,
                            milliseconds time_limit = daemon_transport::k_request_limit)
        : method(route.method)
        , path(route.path)
        , operation_label(operation)
        , request_label(request)
        , limit(time_limit) {}

    HttpMethod method;
    std::string_view path; // "{id}" marks a path id
    std::string_view operation_label;
    std::string_view request_label;
    std::chrono::milliseconds limit;
};

// Workspace, jobs and cloud sync.
inline constexpr DaemonRequest k_health{routes::k_health, "", "", milliseconds(750)};
inline constexpr DaemonRequest k_project_health{
    routes::k_project_health, "read desktop project health", "project health"};
inline constexpr DaemonRequest k_hydration_plan{
    routes::k_hydrate_plan, "read desktop project hydration plan", "project hydration plan"};
inline constexpr DaemonRequest k_project_hydrate{
    routes::k_hydrate, "hydrate desktop project", "project hydrate"};
inline constexpr DaemonRequest k_hydrate_ready_job{routes::k_hydrate_ready_background,
                                                   "queue ready project hydration job",
                                                   "ready project hydration job"};
inline constexpr DaemonRequest k_bootstrap_job{routes::k_setup_bootstrap_background,
                                               "queue setup bootstrap command job",
                                               "setup bootstrap command job"};
inline constexpr DaemonRequest k_event_poll{
    routes::k_event_stream, "poll daemon events", "daemon event poll"};
inline constexpr DaemonRequest k_provider_hydration_replay{routes::k_provider_hydration_replay,
                                                           "replay provider hydration jobs",
                                                           "provider hydration restart replay"};
inline constexpr DaemonRequest k_provider_run_replay{
    routes::k_provider_run_replay,
    "replay cloud direct-transfer provider run jobs",
    "cloud direct-transfer provider run restart replay"};
inline constexpr DaemonRequest k_sync_now{
    routes::k_sync_now, "run cloud sync", "run cloud sync", milliseconds(600'000)};
inline constexpr DaemonRequest k_sync_pull{
    routes::k_sync_pull, "pull cloud sync", "pull cloud sync", milliseconds(600'000)};

// Jobs by kind.
inline constexpr DaemonRequest k_provider_hydration_jobs{
    routes::k_jobs, "list provider hydration jobs", "provider hydration job list"};
inline constexpr DaemonRequest k_provider_hydration_job{
    routes::k_job, "inspect provider hydration job", "provider hydration job status"};
inline constexpr DaemonRequest k_provider_hydration_retry{
    routes::k_job_retry, "retry provider hydration job", "provider hydration job retry"};
inline constexpr DaemonRequest k_ready_hydration_job{
    routes::k_job, "inspect ready project hydration job", "ready project hydration job status"};
inline constexpr DaemonRequest k_ready_hydration_cancel{routes::k_job_cancel,
                                                        "cancel ready project hydration job",
                                                        "ready project hydration job cancel"};
inline constexpr DaemonRequest k_bootstrap_job_status{
    routes::k_job, "inspect setup bootstrap command job", "setup bootstrap command job status"};
inline constexpr DaemonRequest k_bootstrap_job_cancel{routes::k_job_cancel,
                                                      "cancel setup bootstrap command job",
                                                      "setup bootstrap command job cancel"};
inline constexpr DaemonRequest k_remote_command_jobs{
    routes::k_jobs, "list cloud remote-command jobs", "cloud remote-command job list"};
inline constexpr DaemonRequest k_remote_command_job{
    routes::k_job, "inspect cloud remote-command job", "cloud remote-command job status"};
inline constexpr DaemonRequest k_remote_command_job_cancel{
    routes::k_job_cancel, "cancel cloud remote-command job", "cloud remote-command job cancel"};
inline constexpr DaemonRequest k_provider_run_jobs{routes::k_jobs,
                                                   "list cloud direct-transfer provider run jobs",
                                                   "cloud direct-transfer provider job list"};
inline constexpr DaemonRequest k_provider_run_job{routes::k_job,
                                                  "inspect cloud direct-transfer provider run job",
                                                  "cloud direct-transfer provider run job status"};
inline constexpr DaemonRequest k_provider_run_job_retry{
    routes::k_job_retry,
    "retry cloud direct-transfer provider run job",
    "cloud direct-transfer provider run job retry"};
inline constexpr DaemonRequest k_provider_run_job_cancel{
    routes::k_job_cancel,
    "cancel cloud direct-transfer provider run job",
    "cloud direct-transfer provider run job cancel"};

// Agent approvals and cloud relays.
inline constexpr DaemonRequest k_agent_approve{
    routes::k_agent_approval_decision, "submit daemon approval", ""};
inline constexpr DaemonRequest k_agent_deny{
    routes::k_agent_approval_decision, "submit daemon approval", ""};
inline constexpr DaemonRequest k_agent_fulfill{
    routes::k_agent_approval_fulfill, "submit daemon approval", ""};
inline constexpr DaemonRequest k_cloud_events{
    routes::k_cloud_events, "list cloud events", "cloud events"};
inline constexpr DaemonRequest k_remote_command_inbox{routes::k_remote_command_inbox,
                                                      "list cloud remote-command inbox",
                                                      "cloud remote-command inbox"};
inline constexpr DaemonRequest k_remote_command_results{routes::k_remote_command_results,
                                                        "list cloud remote-command results",
                                                        "cloud remote-command results"};
inline constexpr DaemonRequest k_remote_command_decision{routes::k_remote_command_decision,
                                                         "decide a cloud remote command",
                                                         "cloud remote-command decision"};
inline constexpr DaemonRequest k_remote_command_execute{routes::k_remote_command_execute,
                                                        "execute a cloud remote command",
                                                        "cloud remote-command execution"};
inline constexpr DaemonRequest k_remote_command_queue{routes::k_remote_command_execute_background,
                                                      "queue a cloud remote command",
                                                      "cloud remote-command execution job"};
inline constexpr DaemonRequest k_transfer_inbox{
    routes::k_transfer_inbox, "list cloud direct-transfer inbox", "cloud direct-transfer inbox"};
inline constexpr DaemonRequest k_transfer_create{routes::k_transfer_create,
                                                 "create a cloud direct-transfer request",
                                                 "cloud direct-transfer create"};
inline constexpr DaemonRequest k_transfer_decision{routes::k_transfer_decision,
                                                   "decide a cloud direct-transfer request",
                                                   "cloud direct-transfer decision"};
inline constexpr DaemonRequest k_transfer_provider_run{
    routes::k_transfer_provider_run,
    "run a cloud direct-transfer provider request",
    "cloud direct-transfer provider run"};
inline constexpr DaemonRequest k_transfer_provider_queue{
    routes::k_transfer_provider_run_background,
    "queue a cloud direct-transfer provider request",
    "cloud direct-transfer provider run job"};

// ZorvelFS panel.
inline constexpr DaemonRequest k_native_ops{
    routes::k_native_ops, "list ZorvelFS native operations", "ZorvelFS native operations"};
inline constexpr DaemonRequest k_macos_availability_queue{routes::k_native_ops,
                                                          "apply macOS File Provider availability",
                                                          "ZorvelFS macOS availability queue"};
inline constexpr DaemonRequest k_native_stage{
    routes::k_native_stage, "stage ZorvelFS native operations", "ZorvelFS native stage"};
inline constexpr DaemonRequest k_native_recover{routes::k_native_recover,
                                                "recover ZorvelFS native operations",
                                                "ZorvelFS native operation recovery"};
inline constexpr DaemonRequest k_native_worker{
    routes::k_native_worker, "run ZorvelFS native worker", "ZorvelFS native worker run"};
inline constexpr DaemonRequest k_fuse_mounts{
    routes::k_fuse_mounts, "inspect ZorvelFS Linux FUSE mounts", "ZorvelFS mount list"};
inline constexpr DaemonRequest k_fuse_start{
    routes::k_fuse_mount_start, "start ZorvelFS Linux FUSE mount", "ZorvelFS mount start"};
inline constexpr DaemonRequest k_fuse_dry_run{
    routes::k_fuse_mount_start, "dry-run ZorvelFS Linux FUSE mount", "ZorvelFS mount dry-run"};
inline constexpr DaemonRequest k_fuse_stop{
    routes::k_fuse_mount_stop, "stop ZorvelFS Linux FUSE mount", "ZorvelFS mount stop"};
inline constexpr DaemonRequest k_fuse_consume{routes::k_fuse_mount_consume,
                                              "consume ZorvelFS Linux FUSE native operations",
                                              "ZorvelFS native operation consumption"};
inline constexpr DaemonRequest k_fuse_read_hydration{routes::k_fuse_read_hydration,
                                                     "queue ZorvelFS Linux FUSE read hydration",
                                                     "ZorvelFS Linux FUSE read hydration"};
inline constexpr DaemonRequest k_fuse_ready_read_hydration{
    routes::k_fuse_ready_read_hydration,
    "queue ZorvelFS Linux FUSE ready read hydration",
    "ZorvelFS Linux FUSE ready read hydration"};
inline constexpr DaemonRequest k_windows_inspect{routes::k_windows_inspect,
                                                 "inspect ZorvelFS Windows Cloud Files sync root",
                                                 "ZorvelFS Windows Cloud Files inspect"};
inline constexpr DaemonRequest k_windows_register{routes::k_windows_register,
                                                  "register ZorvelFS Windows Cloud Files sync root",
                                                  "ZorvelFS Windows Cloud Files registration"};
inline constexpr DaemonRequest k_windows_unregister{
    routes::k_windows_unregister,
    "unregister ZorvelFS Windows Cloud Files sync root",
    "ZorvelFS Windows Cloud Files unregister"};
inline constexpr DaemonRequest k_windows_repair{routes::k_windows_repair,
                                                "repair ZorvelFS Windows Cloud Files queue",
                                                "ZorvelFS Windows Cloud Files queue repair"};
inline constexpr DaemonRequest k_windows_placeholders{
    routes::k_windows_placeholders,
    "create ZorvelFS Windows Cloud Files placeholders",
    "ZorvelFS Windows Cloud Files placeholders"};
inline constexpr DaemonRequest k_windows_availability{
    routes::k_windows_availability,
    "apply ZorvelFS Windows Cloud Files availability",
    "ZorvelFS Windows Cloud Files availability"};
inline constexpr DaemonRequest k_windows_connections{
    routes::k_windows_connections,
    "list ZorvelFS Windows Cloud Files serve connections",
    "ZorvelFS Windows Cloud Files serve connections"};
inline constexpr DaemonRequest k_windows_connect{
    routes::k_windows_connect,
    "connect ZorvelFS Windows Cloud Files serve source",
    "ZorvelFS Windows Cloud Files serve connection"};
inline constexpr DaemonRequest k_windows_disconnect{
    routes::k_windows_disconnect,
    "disconnect ZorvelFS Windows Cloud Files serve connection",
    "ZorvelFS Windows Cloud Files serve disconnect"};
inline constexpr DaemonRequest k_macos_plan{routes::k_macos_plan,
                                            "plan ZorvelFS macOS File Provider domain",
                                            "ZorvelFS macOS File Provider plan"};
inline constexpr DaemonRequest k_macos_serves{routes::k_macos_serves,
                                              "list macOS File Provider serves",
                                              "ZorvelFS macOS File Provider serves"};
inline constexpr DaemonRequest k_macos_serve_create{routes::k_macos_serve_create,
                                                    "create macOS File Provider serve",
                                                    "ZorvelFS macOS File Provider serve"};
inline constexpr DaemonRequest k_macos_serve_disconnect{
    routes::k_macos_serve_disconnect,
    "disconnect macOS File Provider serve",
    "ZorvelFS macOS File Provider serve disconnect"};

// Fills "{id}" with an unsigned decimal id.
[[nodiscard]] std::string path_with_id(std::string_view path, std::uint64_t id);
// Fills "{id}" with a trimmed text id, percent-encoded as one path segment, and
// "{decision}" when given.
[[nodiscard]] std::string
path_with_text_id(std::string_view path, std::string_view id, std::string_view decision = {});

// Query pairs in call order: texts trimmed and left out when absent or blank, flags as
// "true"/"false", numbers in decimal.
class Query {
public:
    Query& text(std::string key, const std::optional<std::string>& value);
    Query& always(std::string key, std::string value);
    Query& flag(std::string key, bool value);
    Query& number(std::string key, std::uint64_t value);
    Query& number(std::string key, const std::optional<std::uint64_t>& value);

    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& pairs() const {
        return pairs_;
    }

    [[nodiscard]] std::string append_to(std::string url) const {
        return daemon_transport::append_query(std::move(url), pairs_);
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// A list limit: absent gives `fallback`, 0 gives 1, above `max` gives `max`.
[[nodiscard]] std::uint64_t
clamp_limit(const std::optional<std::uint64_t>& limit, std::uint64_t fallback, std::uint64_t max);

} // namespace larkspan::desktop::daemon_api
