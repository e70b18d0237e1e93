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

using Consume = DaemonLinuxFuseNativeConsumeResponse;
using Mount = DesktopZorvelFsLinuxFuseMount;

// Which worker ran is only whether one was named; operations as the page's rows.
constexpr auto k_consume_fields = std::tuple{
    fields::field("mount_id", &Consume::mount, &Mount::id),
    fields::field("mount_status", &Consume::mount, &Mount::status),
    fields::computed("worker_id_present",
                     [](const Consume& r) { return !zorvel::text::is_blank(r.worker_id); }),
    fields::field("requested_limit", &Consume::requested_limit),
    fields::field("effective_limit", &Consume::effective_limit),
    fields::field("lease_seconds", &Consume::lease_seconds),
    fields::field("dry_run", &Consume::dry_run),
    fields::field("inspected_count", &Consume::inspected_count),
    fields::field("eligible_count", &Consume::eligible_count),
    fields::field("would_complete_count", &Consume::would_complete_count),
    fields::field("completed_count", &Consume::completed_count),
    fields::field("deferred_count", &Consume::deferred_count),
    fields::field("skipped_count", &Consume::skipped_count),
    fields::field("skipped_detail_truncated", &Consume::skipped_detail_truncated),
    fields::field("queue_drained", &Consume::queue_drained),
    fields::field("limit_reached", &Consume::limit_reached),
    fields::computed(
        "completed_operations",
        [](const Consume& r) { return desktop_native_operations(r.completed_operations); }),
    fields::computed(
        "would_complete_operations",
        [](const Consume& r) { return desktop_native_operations(r.would_complete_operations); }),
    fields::field("mutates_sqlite_state", &Consume::mutates_state),
    fields::constant("mutates_filesystem", false),
    fields::constant("native_api_called", false)};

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
    return result_with(
        root, true, call.metadata.auth_required, fields::write(reply, k_consume_fields));
}

} // namespace larkspan::desktop::zorvelfs
