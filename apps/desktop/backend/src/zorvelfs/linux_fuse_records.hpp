// The Linux FUSE adapter's records as the desktop reads them from the daemon: mount rows
// and their actions, mount plans with the planned inode tree, provider read requests, and
// the list, start, stop, consume and read-hydration replies.
#pragma once

#include "native_records.hpp"
#include "record_view.hpp"

#include <zorvel/vfs/linux_fuse3_plan.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

// An operation on a mount, described as data: the method and path are plain text and nothing in
// the struct carries them out. The flags start as false, so a record built by hand claims no
// effects until they are set.
struct DesktopZorvelFsLinuxFuseMountAction {
    std::string id;
    std::string label;
    std::string daemon_method;
    std::string daemon_path;
    bool requires_running_mount = false;
    bool user_approval_recommended = false;
    bool mutates_daemon_state = false;
    bool mutates_sqlite_state = false;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The row that the list, start, stop and consume replies all hold. It owns its actions by value,
// so copying a mount copies them too. New members have to be added to both the reading and the
// writing table in the source file.
struct DesktopZorvelFsLinuxFuseMount {
    std::uint64_t id = 0;
    std::string path;
    std::string mount_point;
    std::string status;
    std::string message;
    std::vector<DesktopZorvelFsLinuxFuseMountAction> actions;
    std::uint64_t node_count = 0;
    std::uint64_t directory_count = 0;
    std::uint64_t file_count = 0;
    std::int64_t created_at = 0;
    // Optional so that a missing time differs from a time of 0; created_at has no such state and
    // is a plain number. Test this and stopped_at before use.
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> stopped_at;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The full request record (the core's request plus the fixed routing it is sent with).
struct LinuxFuse3ProviderHydrationRequest {
    std::uint64_t inode = 0;
    std::string path;
    std::string provider;
    // This and the next three members are the record's optional ones. When empty, their keys are
    // left out by to_json, so a reader of that output must allow for their absence.
    std::optional<std::string> bucket;
    std::optional<std::string> object_key;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    std::string hydration_trigger;
    bool should_request_hydration_lease = false;
    bool requires_provider_credentials = false;
    bool ready_for_background_job = false;
    // A plain list, so having no entries is an ordinary value and is not the same as an absent
    // optional.
    std::vector<std::string> missing_metadata;
    std::string background_job_kind;
    std::string daemon_method;
    std::string daemon_route;
    std::vector<std::string> daemon_required_query;
    std::vector<std::string> daemon_optional_query;
    std::string cli_command;
    std::vector<std::string> cli_arguments;
    std::string mcp_tool;
    std::vector<std::string> mcp_required_arguments;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Adds the two disclosure flags beside the core's node without changing that type. In JSON they
// share one object, so the nesting exists in C++ only.
struct LinuxFuse3VirtualNodeRecord {
    zorvel::vfs::LinuxFuse3VirtualNode node;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Holds its nodes in one list instead of linking them by pointers. Parents are found by inode
// number, so copying or moving the tree leaves no dangling links.
struct LinuxFuse3VirtualTreeRecord {
    std::uint64_t root_inode = 0;
    std::uint64_t node_count = 0;
    std::uint64_t directory_count = 0;
    std::uint64_t file_count = 0;
    std::uint64_t max_inode = 0;
    std::vector<LinuxFuse3VirtualNodeRecord> nodes;
};

// A default-built value has no blockers, no warnings and both flags false, so it looks the same as
// a preflight that reported nothing.
struct DaemonNativePreflightBrief {
    std::vector<std::string> blockers;
    std::vector<std::string> warnings;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Repeats the node, directory and file counts that the tree also has, because the tree may be
// absent. ready_to_mount is stored as received and is not recomputed from the other flags.
struct DaemonLinuxFuseMountPlanBrief {
    std::string mount_point;
    std::string path;
    DaemonNativePreflightBrief preflight;
    bool callback_core_ready = false;
    bool filesystem_wrapper_available = false;
    bool mount_execution_available = false;
    bool read_hydration_available = false;
    std::uint64_t provider_hydration_request_count = 0;
    std::uint64_t ready_provider_hydration_request_count = 0;
    bool daemon_mount_lifecycle_available = false;
    bool ready_to_mount = false;
    std::uint64_t node_count = 0;
    std::uint64_t directory_count = 0;
    std::uint64_t file_count = 0;
    // Check this before use; the counts above remain available without it.
    std::optional<LinuxFuse3VirtualTreeRecord> virtual_tree;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// count is stored beside the list as a separate number, and the struct does not keep the two equal
// when mounts changes.
struct DaemonLinuxFuseMountListResponse {
    std::vector<DesktopZorvelFsLinuxFuseMount> mounts;
    std::uint64_t count = 0;
    bool mount_lifecycle_available = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Covers a real start and a dry run with one type, so read dry_run together with started and
// would_start before telling a user that something happened.
struct DaemonLinuxFuseMountStartResponse {
    bool started = false;
    bool dry_run = false;
    bool would_start = false;
    std::string message;
    // Empty when the reply brought no mount row. The plan below is a plain member and needs no
    // such test.
    std::optional<DesktopZorvelFsLinuxFuseMount> mount;
    DaemonLinuxFuseMountPlanBrief plan;
    bool mount_lifecycle_available = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Holds the mount by value and not as an optional, so the stopped flag and not the mount's
// presence tells the outcome.
struct DaemonLinuxFuseMountStopResponse {
    bool stopped = false;
    DesktopZorvelFsLinuxFuseMount mount;
    std::string message;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Gives a skipped operation its own pair of flags around the same operation type that the
// completed lists hold directly. Code handling both kinds must step through operation here.
struct DaemonLinuxFuseNativeOperationSkipResponse {
    DaemonNativeOperationResponse operation;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Result of one pass by a worker over a mount's operations, with totals, details and stop
// conditions side by side.
struct DaemonLinuxFuseNativeConsumeResponse {
    DesktopZorvelFsLinuxFuseMount mount;
    std::string worker_id;
    // What was asked for, kept next to the limit that was applied, so the two can be compared.
    std::uint64_t requested_limit = 0;
    std::uint64_t effective_limit = 0;
    std::int64_t lease_seconds = 0;
    bool dry_run = false;
    std::uint64_t inspected_count = 0;
    std::uint64_t eligible_count = 0;
    std::uint64_t would_complete_count = 0;
    std::uint64_t completed_count = 0;
    std::uint64_t deferred_count = 0;
    std::uint64_t skipped_count = 0;
    // When true, skipped_operations may be shorter than skipped_count.
    bool skipped_detail_truncated = false;
    bool queue_drained = false;
    bool limit_reached = false;
    // Same element type as would_complete_operations, so the type does not stop one being used for
    // the other; dry_run is the flag to read first.
    std::vector<DaemonNativeOperationResponse> completed_operations;
    std::vector<DaemonNativeOperationResponse> would_complete_operations;
    std::vector<DaemonLinuxFuseNativeOperationSkipResponse> skipped_operations;
    bool mutates_state = false;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The request says what is to be fetched and the job is the worker record that goes with it. path
// and inode are repeated at the top for callers that do not need the request.
struct DaemonLinuxFuseReadHydrationQueueResponse {
    bool queued = false;
    bool dry_run = false;
    std::string scope;
    std::string path;
    std::string mount_point;
    std::uint64_t inode = 0;
    LinuxFuse3ProviderHydrationRequest request;
    DaemonNativeWorkerJobResponse job;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The single reply without queued, dry_run, scope and mount_point, which the batch record holds
// once for all its entries.
struct DaemonLinuxFuseReadHydrationBulkEntryResponse {
    std::string path;
    std::uint64_t inode = 0;
    LinuxFuse3ProviderHydrationRequest request;
    DaemonNativeWorkerJobResponse job;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// truncated and the counts describe the batch, while entries holds the details, so do not take the
// length of entries as the number of ready requests.
struct DaemonLinuxFuseReadHydrationBulkQueueResponse {
    bool queued = false;
    bool dry_run = false;
    std::string scope;
    std::string mount_point;
    std::uint64_t requested_limit = 0;
    std::uint64_t effective_limit = 0;
    std::uint64_t provider_hydration_request_count = 0;
    std::uint64_t ready_provider_hydration_request_count = 0;
    std::uint64_t queued_count = 0;
    std::uint64_t skipped_count = 0;
    bool truncated = false;
    std::vector<DaemonLinuxFuseReadHydrationBulkEntryResponse> entries;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The daemon's short preflight, embedded in every adapter's plan reply.
[[nodiscard]] Result<DaemonNativePreflightBrief> read_preflight_brief(const Json& value);
// Named by a table in the source file before its definition there, so that order depends on this
// declaration.
[[nodiscard]] Result<LinuxFuse3ProviderHydrationRequest> read_hydration_request(const Json& value);
[[nodiscard]] Result<DaemonLinuxFuseMountListResponse> read_mount_list(const Json& value);
// The record may come back with an empty mount, so success of the read does not mean there is a
// row to show.
[[nodiscard]] Result<DaemonLinuxFuseMountStartResponse> read_mount_start(const Json& value);
[[nodiscard]] Result<DaemonLinuxFuseMountStopResponse> read_mount_stop(const Json& value);
// Reading succeeds or fails for the reply as received; a dry run is an ordinary result and has to
// be told apart by its flag.
[[nodiscard]] Result<DaemonLinuxFuseNativeConsumeResponse> read_consume(const Json& value);
[[nodiscard]] Result<DaemonLinuxFuseReadHydrationQueueResponse>
read_read_hydration(const Json& value);
[[nodiscard]] Result<DaemonLinuxFuseReadHydrationBulkQueueResponse>
read_ready_read_hydration(const Json& value);

// A mount row discloses through its own flags or any of its actions' flags.
[[nodiscard]] bool mount_discloses(const DesktopZorvelFsLinuxFuseMount& mount);

// Writers for the page: rows unchanged, requests without their absent optional keys.
[[nodiscard]] OrderedJson to_json(const DesktopZorvelFsLinuxFuseMount& mount);
// Uses the same table as read_hydration_request, so the keys written are those that reader looks
// for.
[[nodiscard]] OrderedJson to_json(const LinuxFuse3ProviderHydrationRequest& request);

} // namespace larkspan::desktop::zorvelfs::detail
