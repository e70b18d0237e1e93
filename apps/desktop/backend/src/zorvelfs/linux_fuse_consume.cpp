// A running Linux FUSE mount takes the native operations waiting in the daemon's queue.
#include "daemon_call.hpp"
#include "linux_fuse_records.hpp"

#include <zorvel/support/text.hpp>

#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

bool consume_unsafe(const DaemonLinuxFuseNativeConsumeResponse& reply) {
    if (reply.mutates_filesystem || reply.native_api_called
        || discloses(reply.file_contents_returned, reply.secret_values_returned)
        || mount_discloses(reply.mount) || any_discloses(reply.completed_operations)
        || any_discloses(reply.would_complete_operations))
        return true;
    for (const auto& skip : reply.skipped_operations)
        if (discloses(skip.file_contents_returned, skip.secret_values_returned)
            || discloses(skip.operation.file_contents_returned,
                         skip.operation.secret_values_returned))
            return true;
    // A preview that changed the queue, or a run that completed work without saying so.
    return (reply.dry_run && reply.mutates_state)
           || (!reply.dry_run && reply.completed_count != 0 && !reply.mutates_state);
}

} // namespace

Result<OrderedJson> consume_zorvelfs_linux_fuse_native_operations_for_root(
    const fs::path& root, const DesktopZorvelFsLinuxFuseConsumeInput& input) {
    if (input.mount_id == 0)
        return zorvel::fail(refuse("ZorvelFS Linux FUSE mount id must be positive"));
    if (!input.dry_run && !input.confirmed)
        return zorvel::fail(
            refuse("confirmed approval is required before consuming ZorvelFS native operations"));
    if (input.limit && *input.limit == 0)
        return zorvel::fail(
            refuse("ZorvelFS native operation consume limit must be greater than zero"));
    if (input.lease_seconds && *input.lease_seconds <= 0)
        return zorvel::fail(
            refuse("ZorvelFS native operation consume lease seconds must be greater than zero"));
    const auto& request = api::k_fuse_consume;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    query.flag("dry_run", input.dry_run)
        .always("worker", "desktop-linux-fuse-consumer")
        .number("limit", input.limit);
    if (input.lease_seconds)
        query.always("lease_seconds", std::to_string(*input.lease_seconds));
    ZORVEL_TRY_ASSIGN(
        const auto reply,
        request_record(
            call, request, api::path_with_id(request.path, input.mount_id), query, read_consume));
    if (consume_unsafe(reply))
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS native operation consumption response "
                         "included unsafe fields; refusing to display it in desktop"));
    OrderedJson out = result_head(root, true, call.metadata.auth_required);
    out["mount_id"] = reply.mount.id;
    out["mount_status"] = reply.mount.status;
    out["worker_id_present"] = !zorvel::text::is_blank(reply.worker_id);
    out["requested_limit"] = reply.requested_limit;
    out["effective_limit"] = reply.effective_limit;
    out["lease_seconds"] = reply.lease_seconds;
    out["dry_run"] = reply.dry_run;
    out["inspected_count"] = reply.inspected_count;
    out["eligible_count"] = reply.eligible_count;
    out["would_complete_count"] = reply.would_complete_count;
    out["completed_count"] = reply.completed_count;
    out["deferred_count"] = reply.deferred_count;
    out["skipped_count"] = reply.skipped_count;
    out["skipped_detail_truncated"] = reply.skipped_detail_truncated;
    out["queue_drained"] = reply.queue_drained;
    out["limit_reached"] = reply.limit_reached;
    out["completed_operations"] = desktop_native_operations(reply.completed_operations);
    out["would_complete_operations"] = desktop_native_operations(reply.would_complete_operations);
    out["mutates_sqlite_state"] = reply.mutates_state;
    out["mutates_filesystem"] = false;
    out["native_api_called"] = false;
    close_result(out);
    return out;
}

} // namespace larkspan::desktop::zorvelfs
