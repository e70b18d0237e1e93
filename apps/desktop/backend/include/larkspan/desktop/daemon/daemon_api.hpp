// The local daemon's HTTP API as the desktop calls it: each request's method, path, the
// operation label (discovery and token messages), the request label (URL and request
// messages) and its time limit; plus the query builder every request uses.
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

struct DaemonRequest {
    HttpMethod method = HttpMethod::Get;
    std::string_view path; // "{id}" marks a path id
    std::string_view operation_label;
    std::string_view request_label;
    std::chrono::milliseconds limit = daemon_transport::k_request_limit;
};

using enum HttpMethod;
using std::chrono::milliseconds;

// Workspace, jobs and cloud sync.
inline constexpr DaemonRequest k_health{Get, "/health", "", "", milliseconds(750)};
inline constexpr DaemonRequest k_project_health{
    Get, "/readiness/project-health", "read desktop project health", "project health"};
inline constexpr DaemonRequest k_hydration_plan{
    Get, "/projects/hydrate-plan", "read desktop project hydration plan", "project hydration plan"};
inline constexpr DaemonRequest k_project_hydrate{
    Post, "/projects/hydrate", "hydrate desktop project", "project hydrate"};
inline constexpr DaemonRequest k_hydrate_ready_job{Post,
                                                   "/projects/hydrate-ready/run-background",
                                                   "queue ready project hydration job",
                                                   "ready project hydration job"};
inline constexpr DaemonRequest k_bootstrap_job{Post,
                                               "/setup/bootstrap/run-background",
                                               "queue setup bootstrap command job",
                                               "setup bootstrap command job"};
inline constexpr DaemonRequest k_event_poll{
    Get, "/state/events/stream", "poll daemon events", "daemon event poll"};
inline constexpr DaemonRequest k_provider_hydration_replay{Post,
                                                           "/jobs/provider-hydration-replay",
                                                           "replay provider hydration jobs",
                                                           "provider hydration restart replay"};
inline constexpr DaemonRequest k_provider_run_replay{
    Post,
    "/jobs/direct-transfer-provider-run-replay",
    "replay cloud direct-transfer provider run jobs",
    "cloud direct-transfer provider run restart replay"};
inline constexpr DaemonRequest k_sync_now{
    Post, "/sync/now", "run cloud sync", "run cloud sync", milliseconds(600'000)};
inline constexpr DaemonRequest k_sync_pull{
    Post, "/sync/pull", "pull cloud sync", "pull cloud sync", milliseconds(600'000)};

// Jobs by kind.
inline constexpr DaemonRequest k_provider_hydration_jobs{
    Get, "/jobs", "list provider hydration jobs", "provider hydration job list"};
inline constexpr DaemonRequest k_provider_hydration_job{
    Get, "/jobs/{id}", "inspect provider hydration job", "provider hydration job status"};
inline constexpr DaemonRequest k_provider_hydration_retry{
    Post, "/jobs/{id}/retry", "retry provider hydration job", "provider hydration job retry"};
inline constexpr DaemonRequest k_ready_hydration_job{
    Get, "/jobs/{id}", "inspect ready project hydration job", "ready project hydration job status"};
inline constexpr DaemonRequest k_ready_hydration_cancel{Post,
                                                        "/jobs/{id}/cancel",
                                                        "cancel ready project hydration job",
                                                        "ready project hydration job cancel"};
inline constexpr DaemonRequest k_bootstrap_job_status{
    Get, "/jobs/{id}", "inspect setup bootstrap command job", "setup bootstrap command job status"};
inline constexpr DaemonRequest k_bootstrap_job_cancel{Post,
                                                      "/jobs/{id}/cancel",
                                                      "cancel setup bootstrap command job",
                                                      "setup bootstrap command job cancel"};
inline constexpr DaemonRequest k_remote_command_jobs{
    Get, "/jobs", "list cloud remote-command jobs", "cloud remote-command job list"};
inline constexpr DaemonRequest k_remote_command_job{
    Get, "/jobs/{id}", "inspect cloud remote-command job", "cloud remote-command job status"};
inline constexpr DaemonRequest k_remote_command_job_cancel{Post,
                                                           "/jobs/{id}/cancel",
                                                           "cancel cloud remote-command job",
                                                           "cloud remote-command job cancel"};
inline constexpr DaemonRequest k_provider_run_jobs{Get,
                                                   "/jobs",
                                                   "list cloud direct-transfer provider run jobs",
                                                   "cloud direct-transfer provider job list"};
inline constexpr DaemonRequest k_provider_run_job{Get,
                                                  "/jobs/{id}",
                                                  "inspect cloud direct-transfer provider run job",
                                                  "cloud direct-transfer provider run job status"};
inline constexpr DaemonRequest k_provider_run_job_retry{
    Post,
    "/jobs/{id}/retry",
    "retry cloud direct-transfer provider run job",
    "cloud direct-transfer provider run job retry"};
inline constexpr DaemonRequest k_provider_run_job_cancel{
    Post,
    "/jobs/{id}/cancel",
    "cancel cloud direct-transfer provider run job",
    "cloud direct-transfer provider run job cancel"};

// Agent approvals and cloud relays.
inline constexpr DaemonRequest k_agent_approve{
    Post, "/agent/approvals/{id}/approve", "submit daemon approval", ""};
inline constexpr DaemonRequest k_agent_deny{
    Post, "/agent/approvals/{id}/deny", "submit daemon approval", ""};
inline constexpr DaemonRequest k_agent_fulfill{
    Post, "/agent/approvals/{id}/fulfill", "submit daemon approval", ""};
inline constexpr DaemonRequest k_cloud_events{
    Get, "/cloud/events/list", "list cloud events", "cloud events"};
inline constexpr DaemonRequest k_remote_command_inbox{Get,
                                                      "/cloud/remote-commands/inbox",
                                                      "list cloud remote-command inbox",
                                                      "cloud remote-command inbox"};
inline constexpr DaemonRequest k_remote_command_results{Get,
                                                        "/cloud/remote-commands/results",
                                                        "list cloud remote-command results",
                                                        "cloud remote-command results"};
inline constexpr DaemonRequest k_remote_command_decision{Post,
                                                         "/cloud/remote-commands/{id}/{decision}",
                                                         "decide a cloud remote command",
                                                         "cloud remote-command decision"};
inline constexpr DaemonRequest k_remote_command_execute{Post,
                                                        "/cloud/remote-commands/{id}/execute",
                                                        "execute a cloud remote command",
                                                        "cloud remote-command execution"};
inline constexpr DaemonRequest k_remote_command_queue{
    Post,
    "/cloud/remote-commands/{id}/execute-background",
    "queue a cloud remote command",
    "cloud remote-command execution job"};
inline constexpr DaemonRequest k_transfer_inbox{Get,
                                                "/cloud/direct-transfers/inbox",
                                                "list cloud direct-transfer inbox",
                                                "cloud direct-transfer inbox"};
inline constexpr DaemonRequest k_transfer_create{Post,
                                                 "/cloud/direct-transfers/create",
                                                 "create a cloud direct-transfer request",
                                                 "cloud direct-transfer create"};
inline constexpr DaemonRequest k_transfer_decision{Post,
                                                   "/cloud/direct-transfers/{id}/{decision}",
                                                   "decide a cloud direct-transfer request",
                                                   "cloud direct-transfer decision"};
inline constexpr DaemonRequest k_transfer_provider_run{
    Post,
    "/cloud/direct-transfers/{id}/provider-run",
    "run a cloud direct-transfer provider request",
    "cloud direct-transfer provider run"};
inline constexpr DaemonRequest k_transfer_provider_queue{
    Post,
    "/cloud/direct-transfers/{id}/provider-run-background",
    "queue a cloud direct-transfer provider request",
    "cloud direct-transfer provider run job"};

// ZorvelFS panel.
inline constexpr DaemonRequest k_native_ops{
    Get, "/fs/native-ops", "list ZorvelFS native operations", "ZorvelFS native operations"};
inline constexpr DaemonRequest k_macos_availability_queue{Get,
                                                          "/fs/native-ops",
                                                          "apply macOS File Provider availability",
                                                          "ZorvelFS macOS availability queue"};
inline constexpr DaemonRequest k_native_stage{
    Post, "/fs/native-stage", "stage ZorvelFS native operations", "ZorvelFS native stage"};
inline constexpr DaemonRequest k_native_recover{Post,
                                                "/fs/native-ops/recover",
                                                "recover ZorvelFS native operations",
                                                "ZorvelFS native operation recovery"};
inline constexpr DaemonRequest k_native_worker{Post,
                                               "/fs/native-ops/run-background",
                                               "run ZorvelFS native worker",
                                               "ZorvelFS native worker run"};
inline constexpr DaemonRequest k_fuse_mounts{
    Get, "/fs/linux-fuse-mounts", "inspect ZorvelFS Linux FUSE mounts", "ZorvelFS mount list"};
inline constexpr DaemonRequest k_fuse_start{
    Post, "/fs/linux-fuse-mounts", "start ZorvelFS Linux FUSE mount", "ZorvelFS mount start"};
inline constexpr DaemonRequest k_fuse_dry_run{
    Post, "/fs/linux-fuse-mounts", "dry-run ZorvelFS Linux FUSE mount", "ZorvelFS mount dry-run"};
inline constexpr DaemonRequest k_fuse_stop{Post,
                                           "/fs/linux-fuse-mounts/{id}/stop",
                                           "stop ZorvelFS Linux FUSE mount",
                                           "ZorvelFS mount stop"};
inline constexpr DaemonRequest k_fuse_consume{Post,
                                              "/fs/linux-fuse-mounts/{id}/consume-native-ops",
                                              "consume ZorvelFS Linux FUSE native operations",
                                              "ZorvelFS native operation consumption"};
inline constexpr DaemonRequest k_fuse_read_hydration{Post,
                                                     "/fs/linux-fuse-read-hydration/run-background",
                                                     "queue ZorvelFS Linux FUSE read hydration",
                                                     "ZorvelFS Linux FUSE read hydration"};
inline constexpr DaemonRequest k_fuse_ready_read_hydration{
    Post,
    "/fs/linux-fuse-read-hydration/run-background-ready",
    "queue ZorvelFS Linux FUSE ready read hydration",
    "ZorvelFS Linux FUSE ready read hydration"};
inline constexpr DaemonRequest k_windows_inspect{Get,
                                                 "/fs/windows-cloud-inspect",
                                                 "inspect ZorvelFS Windows Cloud Files sync root",
                                                 "ZorvelFS Windows Cloud Files inspect"};
inline constexpr DaemonRequest k_windows_register{Post,
                                                  "/fs/windows-cloud-register",
                                                  "register ZorvelFS Windows Cloud Files sync root",
                                                  "ZorvelFS Windows Cloud Files registration"};
inline constexpr DaemonRequest k_windows_unregister{
    Post,
    "/fs/windows-cloud-unregister",
    "unregister ZorvelFS Windows Cloud Files sync root",
    "ZorvelFS Windows Cloud Files unregister"};
inline constexpr DaemonRequest k_windows_repair{Post,
                                                "/fs/windows-cloud-repair",
                                                "repair ZorvelFS Windows Cloud Files queue",
                                                "ZorvelFS Windows Cloud Files queue repair"};
inline constexpr DaemonRequest k_windows_placeholders{
    Post,
    "/fs/windows-cloud-placeholders",
    "create ZorvelFS Windows Cloud Files placeholders",
    "ZorvelFS Windows Cloud Files placeholders"};
inline constexpr DaemonRequest k_windows_availability{
    Post,
    "/fs/windows-cloud-availability",
    "apply ZorvelFS Windows Cloud Files availability",
    "ZorvelFS Windows Cloud Files availability"};
inline constexpr DaemonRequest k_windows_connections{
    Get,
    "/fs/windows-cloud-connections",
    "list ZorvelFS Windows Cloud Files serve connections",
    "ZorvelFS Windows Cloud Files serve connections"};
inline constexpr DaemonRequest k_windows_connect{
    Post,
    "/fs/windows-cloud-connections",
    "connect ZorvelFS Windows Cloud Files serve source",
    "ZorvelFS Windows Cloud Files serve connection"};
inline constexpr DaemonRequest k_windows_disconnect{
    Post,
    "/fs/windows-cloud-connections/{id}/disconnect",
    "disconnect ZorvelFS Windows Cloud Files serve connection",
    "ZorvelFS Windows Cloud Files serve disconnect"};
inline constexpr DaemonRequest k_macos_plan{Get,
                                            "/fs/macos-file-provider-plan",
                                            "plan ZorvelFS macOS File Provider domain",
                                            "ZorvelFS macOS File Provider plan"};
inline constexpr DaemonRequest k_macos_serves{Get,
                                              "/fs/macos-file-provider-serves",
                                              "list macOS File Provider serves",
                                              "ZorvelFS macOS File Provider serves"};
inline constexpr DaemonRequest k_macos_serve_create{Post,
                                                    "/fs/macos-file-provider-serves",
                                                    "create macOS File Provider serve",
                                                    "ZorvelFS macOS File Provider serve"};
inline constexpr DaemonRequest k_macos_serve_disconnect{
    Post,
    "/fs/macos-file-provider-serves/{id}/disconnect",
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
