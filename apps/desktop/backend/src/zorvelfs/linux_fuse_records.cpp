#include "linux_fuse_records.hpp"

#include <array>

namespace larkspan::desktop::zorvelfs::detail {

namespace {

template <std::size_t N>
Result<RecordView> open(const Json& value,
                        std::string_view name,
                        const std::array<std::string_view, N>& fields,
                        std::size_t min_elements = N) {
    return RecordView::open(value, name, fields, min_elements);
}

Result<DesktopZorvelFsLinuxFuseMountAction> read_action(const Json& value) {
    static constexpr std::array<std::string_view, 12> k_fields = {"id",
                                                                  "label",
                                                                  "daemon_method",
                                                                  "daemon_path",
                                                                  "requires_running_mount",
                                                                  "user_approval_recommended",
                                                                  "mutates_daemon_state",
                                                                  "mutates_sqlite_state",
                                                                  "mutates_filesystem",
                                                                  "native_api_called",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "DesktopZorvelFsLinuxFuseMountAction", k_fields));
    DesktopZorvelFsLinuxFuseMountAction a;
    ZORVEL_TRY_ASSIGN(a.id, r.req_str("id"));
    ZORVEL_TRY_ASSIGN(a.label, r.req_str("label"));
    ZORVEL_TRY_ASSIGN(a.daemon_method, r.req_str("daemon_method"));
    ZORVEL_TRY_ASSIGN(a.daemon_path, r.req_str("daemon_path"));
    ZORVEL_TRY_ASSIGN(a.requires_running_mount, r.req_bool("requires_running_mount"));
    ZORVEL_TRY_ASSIGN(a.user_approval_recommended, r.req_bool("user_approval_recommended"));
    ZORVEL_TRY_ASSIGN(a.mutates_daemon_state, r.req_bool("mutates_daemon_state"));
    ZORVEL_TRY_ASSIGN(a.mutates_sqlite_state, r.req_bool("mutates_sqlite_state"));
    ZORVEL_TRY_ASSIGN(a.mutates_filesystem, r.req_bool("mutates_filesystem"));
    ZORVEL_TRY_ASSIGN(a.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(a.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(a.secret_values_returned, r.req_bool("secret_values_returned"));
    return a;
}

Result<DesktopZorvelFsLinuxFuseMount> read_mount(const Json& value) {
    static constexpr std::array<std::string_view, 15> k_fields = {"id",
                                                                  "path",
                                                                  "mount_point",
                                                                  "status",
                                                                  "message",
                                                                  "actions",
                                                                  "node_count",
                                                                  "directory_count",
                                                                  "file_count",
                                                                  "created_at",
                                                                  "started_at",
                                                                  "stopped_at",
                                                                  "native_api_called",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "DesktopZorvelFsLinuxFuseMount", k_fields));
    DesktopZorvelFsLinuxFuseMount m;
    ZORVEL_TRY_ASSIGN(m.id, r.req_u64("id"));
    ZORVEL_TRY_ASSIGN(m.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(m.mount_point, r.req_str("mount_point"));
    ZORVEL_TRY_ASSIGN(m.status, r.req_str("status"));
    ZORVEL_TRY_ASSIGN(m.message, r.req_str("message"));
    ZORVEL_TRY_ASSIGN(m.actions,
                      r.req_list<DesktopZorvelFsLinuxFuseMountAction>("actions", read_action));
    ZORVEL_TRY_ASSIGN(m.node_count, r.req_u64("node_count"));
    ZORVEL_TRY_ASSIGN(m.directory_count, r.req_u64("directory_count"));
    ZORVEL_TRY_ASSIGN(m.file_count, r.req_u64("file_count"));
    ZORVEL_TRY_ASSIGN(m.created_at, r.req_i64("created_at"));
    ZORVEL_TRY_ASSIGN(m.started_at, r.opt_i64("started_at"));
    ZORVEL_TRY_ASSIGN(m.stopped_at, r.opt_i64("stopped_at"));
    ZORVEL_TRY_ASSIGN(m.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(m.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(m.secret_values_returned, r.req_bool("secret_values_returned"));
    return m;
}

Result<LinuxFuse3VirtualNodeRecord> read_node(const Json& value) {
    static constexpr std::array<std::string_view, 15> k_fields = {"inode",
                                                                  "parent_inode",
                                                                  "name",
                                                                  "path",
                                                                  "is_dir",
                                                                  "source",
                                                                  "provider",
                                                                  "size",
                                                                  "sha256",
                                                                  "bucket",
                                                                  "object_key",
                                                                  "hydration_trigger",
                                                                  "requires_download_lease",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "LinuxFuse3VirtualNode", k_fields));
    LinuxFuse3VirtualNodeRecord record;
    auto& n = record.node;
    ZORVEL_TRY_ASSIGN(n.inode, r.req_u64("inode"));
    ZORVEL_TRY_ASSIGN(n.parent_inode, r.opt_u64("parent_inode"));
    ZORVEL_TRY_ASSIGN(n.name, r.req_str("name"));
    ZORVEL_TRY_ASSIGN(n.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(n.is_dir, r.req_bool("is_dir"));
    ZORVEL_TRY_ASSIGN(n.source, r.opt_str("source"));
    ZORVEL_TRY_ASSIGN(n.provider, r.opt_str("provider"));
    ZORVEL_TRY_ASSIGN(n.size, r.opt_u64("size"));
    ZORVEL_TRY_ASSIGN(n.sha256, r.opt_str("sha256"));
    ZORVEL_TRY_ASSIGN(n.bucket, r.opt_str("bucket"));
    ZORVEL_TRY_ASSIGN(n.object_key, r.opt_str("object_key"));
    ZORVEL_TRY_ASSIGN(n.hydration_trigger, r.opt_str("hydration_trigger"));
    ZORVEL_TRY_ASSIGN(n.requires_download_lease, r.req_bool("requires_download_lease"));
    ZORVEL_TRY_ASSIGN(record.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(record.secret_values_returned, r.req_bool("secret_values_returned"));
    return record;
}

Result<LinuxFuse3VirtualTreeRecord> read_tree(const Json& value) {
    static constexpr std::array<std::string_view, 6> k_fields = {
        "root_inode", "node_count", "directory_count", "file_count", "max_inode", "nodes"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "LinuxFuse3VirtualTree", k_fields));
    LinuxFuse3VirtualTreeRecord t;
    ZORVEL_TRY_ASSIGN(t.root_inode, r.req_u64("root_inode"));
    ZORVEL_TRY_ASSIGN(t.node_count, r.req_u64("node_count"));
    ZORVEL_TRY_ASSIGN(t.directory_count, r.req_u64("directory_count"));
    ZORVEL_TRY_ASSIGN(t.file_count, r.req_u64("file_count"));
    ZORVEL_TRY_ASSIGN(t.max_inode, r.req_u64("max_inode"));
    ZORVEL_TRY_ASSIGN(t.nodes, r.req_list<LinuxFuse3VirtualNodeRecord>("nodes", read_node));
    return t;
}

Result<DaemonLinuxFuseMountPlanBrief> read_plan(const Json& value) {
    static constexpr std::array<std::string_view, 19> k_fields = {
        "mount_point",
        "path",
        "preflight",
        "callback_core_ready",
        "filesystem_wrapper_available",
        "mount_execution_available",
        "read_hydration_available",
        "provider_hydration_request_count",
        "ready_provider_hydration_request_count",
        "daemon_mount_lifecycle_available",
        "ready_to_mount",
        "node_count",
        "directory_count",
        "file_count",
        "virtual_tree",
        "mutates_filesystem",
        "native_api_called",
        "file_contents_returned",
        "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "DaemonLinuxFuseMountPlanBrief", k_fields));
    DaemonLinuxFuseMountPlanBrief p;
    ZORVEL_TRY_ASSIGN(p.mount_point, r.req_str("mount_point"));
    ZORVEL_TRY_ASSIGN(p.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(p.preflight, r.req_record("preflight", read_preflight_brief));
    ZORVEL_TRY_ASSIGN(p.callback_core_ready, r.req_bool("callback_core_ready"));
    ZORVEL_TRY_ASSIGN(p.filesystem_wrapper_available, r.req_bool("filesystem_wrapper_available"));
    ZORVEL_TRY_ASSIGN(p.mount_execution_available, r.req_bool("mount_execution_available"));
    ZORVEL_TRY_ASSIGN(p.read_hydration_available, r.req_bool("read_hydration_available"));
    ZORVEL_TRY_ASSIGN(p.provider_hydration_request_count,
                      r.req_u64("provider_hydration_request_count"));
    ZORVEL_TRY_ASSIGN(p.ready_provider_hydration_request_count,
                      r.req_u64("ready_provider_hydration_request_count"));
    ZORVEL_TRY_ASSIGN(p.daemon_mount_lifecycle_available,
                      r.req_bool("daemon_mount_lifecycle_available"));
    ZORVEL_TRY_ASSIGN(p.ready_to_mount, r.req_bool("ready_to_mount"));
    ZORVEL_TRY_ASSIGN(p.node_count, r.req_u64("node_count"));
    ZORVEL_TRY_ASSIGN(p.directory_count, r.req_u64("directory_count"));
    ZORVEL_TRY_ASSIGN(p.file_count, r.req_u64("file_count"));
    ZORVEL_TRY_ASSIGN(p.virtual_tree,
                      r.opt_record<LinuxFuse3VirtualTreeRecord>("virtual_tree", read_tree));
    ZORVEL_TRY_ASSIGN(p.mutates_filesystem, r.req_bool("mutates_filesystem"));
    ZORVEL_TRY_ASSIGN(p.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(p.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(p.secret_values_returned, r.req_bool("secret_values_returned"));
    return p;
}

Result<DaemonLinuxFuseNativeOperationSkipResponse> read_skip(const Json& value) {
    static constexpr std::array<std::string_view, 3> k_fields = {
        "operation", "file_contents_returned", "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      open(value, "DaemonLinuxFuseNativeOperationSkipResponse", k_fields, 1));
    DaemonLinuxFuseNativeOperationSkipResponse s;
    ZORVEL_TRY_ASSIGN(s.operation, r.req_record("operation", read_native_operation));
    ZORVEL_TRY_ASSIGN(s.file_contents_returned, r.def_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(s.secret_values_returned, r.def_bool("secret_values_returned"));
    return s;
}

Result<DaemonLinuxFuseReadHydrationBulkEntryResponse> read_bulk_entry(const Json& value) {
    static constexpr std::array<std::string_view, 7> k_fields = {"path",
                                                                 "inode",
                                                                 "request",
                                                                 "job",
                                                                 "native_api_called",
                                                                 "file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      open(value, "DaemonLinuxFuseReadHydrationBulkEntryResponse", k_fields));
    DaemonLinuxFuseReadHydrationBulkEntryResponse e;
    ZORVEL_TRY_ASSIGN(e.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(e.inode, r.req_u64("inode"));
    ZORVEL_TRY_ASSIGN(e.request, r.req_record("request", read_hydration_request));
    ZORVEL_TRY_ASSIGN(e.job, r.req_record("job", read_worker_job));
    ZORVEL_TRY_ASSIGN(e.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(e.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(e.secret_values_returned, r.req_bool("secret_values_returned"));
    return e;
}

OrderedJson action_json(const DesktopZorvelFsLinuxFuseMountAction& a) {
    OrderedJson out = OrderedJson::object();
    out["id"] = a.id;
    out["label"] = a.label;
    out["daemon_method"] = a.daemon_method;
    out["daemon_path"] = a.daemon_path;
    out["requires_running_mount"] = a.requires_running_mount;
    out["user_approval_recommended"] = a.user_approval_recommended;
    out["mutates_daemon_state"] = a.mutates_daemon_state;
    out["mutates_sqlite_state"] = a.mutates_sqlite_state;
    out["mutates_filesystem"] = a.mutates_filesystem;
    out["native_api_called"] = a.native_api_called;
    out["file_contents_returned"] = a.file_contents_returned;
    out["secret_values_returned"] = a.secret_values_returned;
    return out;
}

} // namespace

Result<DaemonNativePreflightBrief> read_preflight_brief(const Json& value) {
    static constexpr std::array<std::string_view, 4> k_fields = {
        "blockers", "warnings", "file_contents_returned", "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "DaemonNativePreflightBrief", k_fields, 0));
    DaemonNativePreflightBrief b;
    ZORVEL_TRY_ASSIGN(b.blockers, r.def_str_list("blockers"));
    ZORVEL_TRY_ASSIGN(b.warnings, r.def_str_list("warnings"));
    ZORVEL_TRY_ASSIGN(b.file_contents_returned, r.def_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(b.secret_values_returned, r.def_bool("secret_values_returned"));
    return b;
}

Result<LinuxFuse3ProviderHydrationRequest> read_hydration_request(const Json& value) {
    static constexpr std::array<std::string_view, 23> k_fields = {"inode",
                                                                  "path",
                                                                  "provider",
                                                                  "bucket",
                                                                  "object_key",
                                                                  "sha256",
                                                                  "size",
                                                                  "hydration_trigger",
                                                                  "should_request_hydration_lease",
                                                                  "requires_provider_credentials",
                                                                  "ready_for_background_job",
                                                                  "missing_metadata",
                                                                  "background_job_kind",
                                                                  "daemon_method",
                                                                  "daemon_route",
                                                                  "daemon_required_query",
                                                                  "daemon_optional_query",
                                                                  "cli_command",
                                                                  "cli_arguments",
                                                                  "mcp_tool",
                                                                  "mcp_required_arguments",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "LinuxFuse3ProviderHydrationRequest", k_fields));
    LinuxFuse3ProviderHydrationRequest q;
    ZORVEL_TRY_ASSIGN(q.inode, r.req_u64("inode"));
    ZORVEL_TRY_ASSIGN(q.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(q.provider, r.req_str("provider"));
    ZORVEL_TRY_ASSIGN(q.bucket, r.opt_str("bucket"));
    ZORVEL_TRY_ASSIGN(q.object_key, r.opt_str("object_key"));
    ZORVEL_TRY_ASSIGN(q.sha256, r.opt_str("sha256"));
    ZORVEL_TRY_ASSIGN(q.size, r.opt_u64("size"));
    ZORVEL_TRY_ASSIGN(q.hydration_trigger, r.req_str("hydration_trigger"));
    ZORVEL_TRY_ASSIGN(q.should_request_hydration_lease,
                      r.req_bool("should_request_hydration_lease"));
    ZORVEL_TRY_ASSIGN(q.requires_provider_credentials, r.req_bool("requires_provider_credentials"));
    ZORVEL_TRY_ASSIGN(q.ready_for_background_job, r.req_bool("ready_for_background_job"));
    ZORVEL_TRY_ASSIGN(q.missing_metadata, r.req_str_list("missing_metadata"));
    ZORVEL_TRY_ASSIGN(q.background_job_kind, r.req_str("background_job_kind"));
    ZORVEL_TRY_ASSIGN(q.daemon_method, r.req_str("daemon_method"));
    ZORVEL_TRY_ASSIGN(q.daemon_route, r.req_str("daemon_route"));
    ZORVEL_TRY_ASSIGN(q.daemon_required_query, r.req_str_list("daemon_required_query"));
    ZORVEL_TRY_ASSIGN(q.daemon_optional_query, r.req_str_list("daemon_optional_query"));
    ZORVEL_TRY_ASSIGN(q.cli_command, r.req_str("cli_command"));
    ZORVEL_TRY_ASSIGN(q.cli_arguments, r.req_str_list("cli_arguments"));
    ZORVEL_TRY_ASSIGN(q.mcp_tool, r.req_str("mcp_tool"));
    ZORVEL_TRY_ASSIGN(q.mcp_required_arguments, r.req_str_list("mcp_required_arguments"));
    ZORVEL_TRY_ASSIGN(q.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(q.secret_values_returned, r.req_bool("secret_values_returned"));
    return q;
}

Result<DaemonLinuxFuseMountListResponse> read_mount_list(const Json& value) {
    static constexpr std::array<std::string_view, 5> k_fields = {"mounts",
                                                                 "count",
                                                                 "mount_lifecycle_available",
                                                                 "file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "DaemonLinuxFuseMountListResponse", k_fields));
    DaemonLinuxFuseMountListResponse l;
    ZORVEL_TRY_ASSIGN(l.mounts, r.req_list<DesktopZorvelFsLinuxFuseMount>("mounts", read_mount));
    ZORVEL_TRY_ASSIGN(l.count, r.req_u64("count"));
    ZORVEL_TRY_ASSIGN(l.mount_lifecycle_available, r.req_bool("mount_lifecycle_available"));
    ZORVEL_TRY_ASSIGN(l.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(l.secret_values_returned, r.req_bool("secret_values_returned"));
    return l;
}

Result<DaemonLinuxFuseMountStartResponse> read_mount_start(const Json& value) {
    static constexpr std::array<std::string_view, 10> k_fields = {"started",
                                                                  "dry_run",
                                                                  "would_start",
                                                                  "message",
                                                                  "mount",
                                                                  "plan",
                                                                  "mount_lifecycle_available",
                                                                  "native_api_called",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "DaemonLinuxFuseMountStartResponse", k_fields));
    DaemonLinuxFuseMountStartResponse s;
    ZORVEL_TRY_ASSIGN(s.started, r.req_bool("started"));
    ZORVEL_TRY_ASSIGN(s.dry_run, r.req_bool("dry_run"));
    ZORVEL_TRY_ASSIGN(s.would_start, r.req_bool("would_start"));
    ZORVEL_TRY_ASSIGN(s.message, r.req_str("message"));
    ZORVEL_TRY_ASSIGN(s.mount, r.opt_record<DesktopZorvelFsLinuxFuseMount>("mount", read_mount));
    ZORVEL_TRY_ASSIGN(s.plan, r.req_record("plan", read_plan));
    ZORVEL_TRY_ASSIGN(s.mount_lifecycle_available, r.req_bool("mount_lifecycle_available"));
    ZORVEL_TRY_ASSIGN(s.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(s.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(s.secret_values_returned, r.req_bool("secret_values_returned"));
    return s;
}

Result<DaemonLinuxFuseMountStopResponse> read_mount_stop(const Json& value) {
    static constexpr std::array<std::string_view, 6> k_fields = {"stopped",
                                                                 "mount",
                                                                 "message",
                                                                 "native_api_called",
                                                                 "file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "DaemonLinuxFuseMountStopResponse", k_fields));
    DaemonLinuxFuseMountStopResponse s;
    ZORVEL_TRY_ASSIGN(s.stopped, r.req_bool("stopped"));
    ZORVEL_TRY_ASSIGN(s.mount, r.req_record("mount", read_mount));
    ZORVEL_TRY_ASSIGN(s.message, r.req_str("message"));
    ZORVEL_TRY_ASSIGN(s.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(s.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(s.secret_values_returned, r.req_bool("secret_values_returned"));
    return s;
}

Result<DaemonLinuxFuseNativeConsumeResponse> read_consume(const Json& value) {
    static constexpr std::array<std::string_view, 23> k_fields = {"mount",
                                                                  "worker_id",
                                                                  "requested_limit",
                                                                  "effective_limit",
                                                                  "lease_seconds",
                                                                  "dry_run",
                                                                  "inspected_count",
                                                                  "eligible_count",
                                                                  "would_complete_count",
                                                                  "completed_count",
                                                                  "deferred_count",
                                                                  "skipped_count",
                                                                  "skipped_detail_truncated",
                                                                  "queue_drained",
                                                                  "limit_reached",
                                                                  "completed_operations",
                                                                  "would_complete_operations",
                                                                  "skipped_operations",
                                                                  "mutates_state",
                                                                  "mutates_filesystem",
                                                                  "native_api_called",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r, open(value, "DaemonLinuxFuseNativeConsumeResponse", k_fields));
    DaemonLinuxFuseNativeConsumeResponse c;
    ZORVEL_TRY_ASSIGN(c.mount, r.req_record("mount", read_mount));
    ZORVEL_TRY_ASSIGN(c.worker_id, r.req_str("worker_id"));
    ZORVEL_TRY_ASSIGN(c.requested_limit, r.req_u64("requested_limit"));
    ZORVEL_TRY_ASSIGN(c.effective_limit, r.req_u64("effective_limit"));
    ZORVEL_TRY_ASSIGN(c.lease_seconds, r.req_i64("lease_seconds"));
    ZORVEL_TRY_ASSIGN(c.dry_run, r.req_bool("dry_run"));
    ZORVEL_TRY_ASSIGN(c.inspected_count, r.req_u64("inspected_count"));
    ZORVEL_TRY_ASSIGN(c.eligible_count, r.req_u64("eligible_count"));
    ZORVEL_TRY_ASSIGN(c.would_complete_count, r.req_u64("would_complete_count"));
    ZORVEL_TRY_ASSIGN(c.completed_count, r.req_u64("completed_count"));
    ZORVEL_TRY_ASSIGN(c.deferred_count, r.req_u64("deferred_count"));
    ZORVEL_TRY_ASSIGN(c.skipped_count, r.req_u64("skipped_count"));
    ZORVEL_TRY_ASSIGN(c.skipped_detail_truncated, r.req_bool("skipped_detail_truncated"));
    ZORVEL_TRY_ASSIGN(c.queue_drained, r.req_bool("queue_drained"));
    ZORVEL_TRY_ASSIGN(c.limit_reached, r.req_bool("limit_reached"));
    ZORVEL_TRY_ASSIGN(
        c.completed_operations,
        r.req_list<DaemonNativeOperationResponse>("completed_operations", read_native_operation));
    ZORVEL_TRY_ASSIGN(c.would_complete_operations,
                      r.req_list<DaemonNativeOperationResponse>("would_complete_operations",
                                                                read_native_operation));
    ZORVEL_TRY_ASSIGN(
        c.skipped_operations,
        r.req_list<DaemonLinuxFuseNativeOperationSkipResponse>("skipped_operations", read_skip));
    ZORVEL_TRY_ASSIGN(c.mutates_state, r.req_bool("mutates_state"));
    ZORVEL_TRY_ASSIGN(c.mutates_filesystem, r.req_bool("mutates_filesystem"));
    ZORVEL_TRY_ASSIGN(c.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(c.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(c.secret_values_returned, r.req_bool("secret_values_returned"));
    return c;
}

Result<DaemonLinuxFuseReadHydrationQueueResponse> read_read_hydration(const Json& value) {
    static constexpr std::array<std::string_view, 11> k_fields = {"queued",
                                                                  "dry_run",
                                                                  "scope",
                                                                  "path",
                                                                  "mount_point",
                                                                  "inode",
                                                                  "request",
                                                                  "job",
                                                                  "native_api_called",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      open(value, "DaemonLinuxFuseReadHydrationQueueResponse", k_fields));
    DaemonLinuxFuseReadHydrationQueueResponse q;
    ZORVEL_TRY_ASSIGN(q.queued, r.req_bool("queued"));
    ZORVEL_TRY_ASSIGN(q.dry_run, r.req_bool("dry_run"));
    ZORVEL_TRY_ASSIGN(q.scope, r.req_str("scope"));
    ZORVEL_TRY_ASSIGN(q.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(q.mount_point, r.req_str("mount_point"));
    ZORVEL_TRY_ASSIGN(q.inode, r.req_u64("inode"));
    ZORVEL_TRY_ASSIGN(q.request, r.req_record("request", read_hydration_request));
    ZORVEL_TRY_ASSIGN(q.job, r.req_record("job", read_worker_job));
    ZORVEL_TRY_ASSIGN(q.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(q.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(q.secret_values_returned, r.req_bool("secret_values_returned"));
    return q;
}

Result<DaemonLinuxFuseReadHydrationBulkQueueResponse> read_ready_read_hydration(const Json& value) {
    static constexpr std::array<std::string_view, 15> k_fields = {
        "queued",
        "dry_run",
        "scope",
        "mount_point",
        "requested_limit",
        "effective_limit",
        "provider_hydration_request_count",
        "ready_provider_hydration_request_count",
        "queued_count",
        "skipped_count",
        "truncated",
        "entries",
        "native_api_called",
        "file_contents_returned",
        "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      open(value, "DaemonLinuxFuseReadHydrationBulkQueueResponse", k_fields));
    DaemonLinuxFuseReadHydrationBulkQueueResponse b;
    ZORVEL_TRY_ASSIGN(b.queued, r.req_bool("queued"));
    ZORVEL_TRY_ASSIGN(b.dry_run, r.req_bool("dry_run"));
    ZORVEL_TRY_ASSIGN(b.scope, r.req_str("scope"));
    ZORVEL_TRY_ASSIGN(b.mount_point, r.req_str("mount_point"));
    ZORVEL_TRY_ASSIGN(b.requested_limit, r.req_u64("requested_limit"));
    ZORVEL_TRY_ASSIGN(b.effective_limit, r.req_u64("effective_limit"));
    ZORVEL_TRY_ASSIGN(b.provider_hydration_request_count,
                      r.req_u64("provider_hydration_request_count"));
    ZORVEL_TRY_ASSIGN(b.ready_provider_hydration_request_count,
                      r.req_u64("ready_provider_hydration_request_count"));
    ZORVEL_TRY_ASSIGN(b.queued_count, r.req_u64("queued_count"));
    ZORVEL_TRY_ASSIGN(b.skipped_count, r.req_u64("skipped_count"));
    ZORVEL_TRY_ASSIGN(b.truncated, r.req_bool("truncated"));
    ZORVEL_TRY_ASSIGN(
        b.entries,
        r.req_list<DaemonLinuxFuseReadHydrationBulkEntryResponse>("entries", read_bulk_entry));
    ZORVEL_TRY_ASSIGN(b.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(b.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(b.secret_values_returned, r.req_bool("secret_values_returned"));
    return b;
}

bool mount_discloses(const DesktopZorvelFsLinuxFuseMount& mount) {
    if (discloses(mount.file_contents_returned, mount.secret_values_returned))
        return true;
    for (const auto& action : mount.actions)
        if (discloses(action.file_contents_returned, action.secret_values_returned))
            return true;
    return false;
}

OrderedJson to_json(const DesktopZorvelFsLinuxFuseMount& m) {
    OrderedJson out = OrderedJson::object();
    out["id"] = m.id;
    out["path"] = m.path;
    out["mount_point"] = m.mount_point;
    out["status"] = m.status;
    out["message"] = m.message;
    OrderedJson actions = OrderedJson::array();
    for (const auto& action : m.actions)
        actions.push_back(action_json(action));
    out["actions"] = std::move(actions);
    out["node_count"] = m.node_count;
    out["directory_count"] = m.directory_count;
    out["file_count"] = m.file_count;
    out["created_at"] = m.created_at;
    out["started_at"] = zorvel::json::optional_json(m.started_at);
    out["stopped_at"] = zorvel::json::optional_json(m.stopped_at);
    out["native_api_called"] = m.native_api_called;
    out["file_contents_returned"] = m.file_contents_returned;
    out["secret_values_returned"] = m.secret_values_returned;
    return out;
}

OrderedJson to_json(const LinuxFuse3ProviderHydrationRequest& q) {
    OrderedJson out = OrderedJson::object();
    out["inode"] = q.inode;
    out["path"] = q.path;
    out["provider"] = q.provider;
    if (q.bucket)
        out["bucket"] = *q.bucket;
    if (q.object_key)
        out["object_key"] = *q.object_key;
    if (q.sha256)
        out["sha256"] = *q.sha256;
    if (q.size)
        out["size"] = *q.size;
    out["hydration_trigger"] = q.hydration_trigger;
    out["should_request_hydration_lease"] = q.should_request_hydration_lease;
    out["requires_provider_credentials"] = q.requires_provider_credentials;
    out["ready_for_background_job"] = q.ready_for_background_job;
    out["missing_metadata"] = q.missing_metadata;
    out["background_job_kind"] = q.background_job_kind;
    out["daemon_method"] = q.daemon_method;
    out["daemon_route"] = q.daemon_route;
    out["daemon_required_query"] = q.daemon_required_query;
    out["daemon_optional_query"] = q.daemon_optional_query;
    out["cli_command"] = q.cli_command;
    out["cli_arguments"] = q.cli_arguments;
    out["mcp_tool"] = q.mcp_tool;
    out["mcp_required_arguments"] = q.mcp_required_arguments;
    out["file_contents_returned"] = q.file_contents_returned;
    out["secret_values_returned"] = q.secret_values_returned;
    return out;
}

} // namespace larkspan::desktop::zorvelfs::detail
