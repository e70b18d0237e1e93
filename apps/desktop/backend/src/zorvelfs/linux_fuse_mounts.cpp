// Linux FUSE mounts through the daemon: list, dry run, start, stop.
#include "daemon_call.hpp"
#include "linux_fuse_checks.hpp"

#include <zorvel/support/text.hpp>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

bool plan_tree_discloses(const DaemonLinuxFuseMountPlanBrief& plan) {
    return plan.virtual_tree
           && linux_fuse_virtual_tree_has_sensitive_disclosure(plan.virtual_tree->nodes);
}

// The request both the dry run and the start send: the workspace path to show (the whole
// workspace by default) and the mount point inside it, both held to the workspace path rule.
Result<Query> mount_query(const fs::path& root,
                          const std::optional<std::string>& path,
                          const std::optional<std::string>& mount,
                          bool dry_run,
                          std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(
        const std::string shown,
        desktop_workspace_file_path(
            root, path.value_or(""), "ZorvelFS Linux FUSE mount path", WholeWorkspace::allowed));
    ZORVEL_TRY_ASSIGN(
        const std::string point,
        desktop_workspace_file_path(root,
                                    cloud::non_empty_owned(mount).value_or("LarkspanMount"),
                                    "ZorvelFS Linux FUSE mount point"));
    Query query;
    query.always("path", shown)
        .always("mount", point)
        .flag("dry_run", dry_run)
        .number("limit", limit);
    return query;
}

// A dry run or start as shown: the daemon's reply with the checked preview of its plan's
// provider hydration requests.
using MountStart = DaemonLinuxFuseMountStartResponse;
using MountPlan = DaemonLinuxFuseMountPlanBrief;

struct ShownMountStart : MountStart {
    std::vector<LinuxFuse3ProviderHydrationRequest> preview;
};

template <auto Member>
constexpr auto plan_field(std::string_view name) {
    return fields::field(name, &MountStart::plan, Member);
}

constexpr auto k_preview_fields = std::tuple{
    fields::computed("provider_hydration_request_preview_count",
                     [](const ShownMountStart& r) { return r.preview.size(); }),
    fields::computed("provider_hydration_requests_truncated",
                     [](const ShownMountStart& r) {
                         return r.plan.provider_hydration_request_count > r.preview.size();
                     }),
    fields::field("provider_hydration_requests", &ShownMountStart::preview)};

constexpr auto k_dry_run_fields = std::tuple{
    plan_field<&MountPlan::path>("path"),
    plan_field<&MountPlan::mount_point>("mount_point"),
    fields::constant("started", false),
    fields::constant("dry_run", true),
    fields::field("would_start", &MountStart::would_start),
    fields::field("message", &MountStart::message),
    fields::field("mount_lifecycle_available", &MountStart::mount_lifecycle_available),
    plan_field<&MountPlan::callback_core_ready>("callback_core_ready"),
    plan_field<&MountPlan::filesystem_wrapper_available>("filesystem_wrapper_available"),
    plan_field<&MountPlan::mount_execution_available>("mount_execution_available"),
    plan_field<&MountPlan::read_hydration_available>("read_hydration_available"),
    plan_field<&MountPlan::provider_hydration_request_count>("provider_hydration_request_count"),
    plan_field<&MountPlan::ready_provider_hydration_request_count>(
        "ready_provider_hydration_request_count"),
    plan_field<&MountPlan::daemon_mount_lifecycle_available>("daemon_mount_lifecycle_available"),
    plan_field<&MountPlan::ready_to_mount>("ready_to_mount"),
    plan_field<&MountPlan::node_count>("node_count"),
    plan_field<&MountPlan::directory_count>("directory_count"),
    plan_field<&MountPlan::file_count>("file_count"),
    fields::computed("blocker_count",
                     [](const ShownMountStart& r) { return r.plan.preflight.blockers.size(); }),
    fields::computed("warning_count",
                     [](const ShownMountStart& r) { return r.plan.preflight.warnings.size(); }),
    fields::computed("blockers",
                     [](const ShownMountStart& r) -> const std::vector<std::string>& {
                         return r.plan.preflight.blockers;
                     }),
    fields::computed("warnings",
                     [](const ShownMountStart& r) -> const std::vector<std::string>& {
                         return r.plan.preflight.warnings;
                     }),
    k_preview_fields,
    fields::field("mount", &MountStart::mount),
    fields::constant("mutates_filesystem", false),
    fields::constant("native_api_called", false)};

constexpr auto k_start_fields = std::tuple{
    plan_field<&MountPlan::path>("path"),
    plan_field<&MountPlan::mount_point>("mount_point"),
    fields::field("started", &MountStart::started),
    fields::constant("dry_run", false),
    fields::field("would_start", &MountStart::would_start),
    fields::field("message", &MountStart::message),
    fields::field("mount_lifecycle_available", &MountStart::mount_lifecycle_available),
    plan_field<&MountPlan::ready_to_mount>("ready_to_mount"),
    plan_field<&MountPlan::node_count>("node_count"),
    plan_field<&MountPlan::directory_count>("directory_count"),
    plan_field<&MountPlan::file_count>("file_count"),
    plan_field<&MountPlan::provider_hydration_request_count>("provider_hydration_request_count"),
    plan_field<&MountPlan::ready_provider_hydration_request_count>(
        "ready_provider_hydration_request_count"),
    k_preview_fields,
    fields::field("mount", &MountStart::mount),
    fields::field("mutates_daemon_state", &MountStart::started),
    fields::constant("mutates_filesystem", false),
    fields::field("native_api_called", &MountStart::native_api_called)};

using MountList = DaemonLinuxFuseMountListResponse;
constexpr auto k_list_fields =
    std::tuple{fields::field("mount_lifecycle_available", &MountList::mount_lifecycle_available),
               fields::field("count", &MountList::count),
               fields::field("mounts", &MountList::mounts),
               fields::constant("native_api_called", false)};

using MountStop = DaemonLinuxFuseMountStopResponse;
constexpr auto k_stop_fields =
    std::tuple{fields::field("stopped", &MountStop::stopped),
               fields::field("message", &MountStop::message),
               fields::field("mount", &MountStop::mount),
               fields::field("mutates_daemon_state", &MountStop::stopped),
               fields::field("native_api_called", &MountStop::native_api_called)};

} // namespace

Result<OrderedJson> list_zorvelfs_linux_fuse_mounts_for_root(const fs::path& root) {
    const auto& request = api::k_fuse_mounts;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call_if_configured(root, request));
    DaemonLinuxFuseMountListResponse reply;
    if (call) {
        ZORVEL_TRY_ASSIGN(reply,
                          request_record(*call, request, request.path, Query{}, read_mount_list));
        bool unsafe = discloses(reply.file_contents_returned, reply.secret_values_returned);
        for (const auto& mount : reply.mounts)
            unsafe = unsafe || mount_discloses(mount);
        if (unsafe)
            return zorvel::fail(
                refuse_reply("daemon ZorvelFS mount list response included sensitive "
                             "fields; refusing to display it in desktop"));
    }
    return result_with(root,
                       call.has_value(),
                       call && call->metadata.auth_required,
                       fields::write(reply, k_list_fields));
}

Result<OrderedJson>
dry_run_zorvelfs_linux_fuse_mount_for_root(const fs::path& root,
                                           const DesktopZorvelFsLinuxFuseMountInput& input) {
    const auto& request = api::k_fuse_dry_run;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    const std::uint64_t limit = input.limit.value_or(1000);
    if (limit == 0)
        return zorvel::fail(refuse("ZorvelFS Linux FUSE dry-run limit must be greater than zero"));
    ZORVEL_TRY_ASSIGN(const Query query, mount_query(root, input.path, input.mount, true, limit));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_mount_start));
    const auto& plan = reply.plan;
    if (!reply.dry_run || reply.started || reply.native_api_called
        || discloses(reply.file_contents_returned, reply.secret_values_returned)
        || plan.mutates_filesystem || plan.native_api_called
        || discloses(plan.file_contents_returned, plan.secret_values_returned)
        || discloses(plan.preflight.file_contents_returned, plan.preflight.secret_values_returned)
        || plan_tree_discloses(plan) || (reply.mount && mount_discloses(*reply.mount)))
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS mount dry-run response included mutation or "
                         "sensitive fields; refusing to display it in desktop"));
    ZORVEL_TRY_ASSIGN(const auto preview,
                      desktop_linux_fuse_provider_hydration_request_preview(plan));
    return result_with(root,
                       true,
                       call.metadata.auth_required,
                       fields::write(ShownMountStart{reply, preview}, k_dry_run_fields));
}

Result<OrderedJson>
start_zorvelfs_linux_fuse_mount_for_root(const fs::path& root,
                                         const DesktopZorvelFsLinuxFuseMountStartInput& input) {
    if (!input.confirmed)
        return zorvel::fail(
            refuse("confirmed approval is required before starting a ZorvelFS Linux FUSE mount"));
    const auto& request = api::k_fuse_start;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    const std::uint64_t limit = input.limit.value_or(1000);
    if (limit == 0)
        return zorvel::fail(refuse("ZorvelFS Linux FUSE start limit must be greater than zero"));
    ZORVEL_TRY_ASSIGN(const Query query, mount_query(root, input.path, input.mount, false, limit));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_mount_start));
    const auto& plan = reply.plan;
    if (reply.dry_run || (reply.native_api_called && !reply.started)
        || discloses(reply.file_contents_returned, reply.secret_values_returned)
        || plan.mutates_filesystem
        || discloses(plan.file_contents_returned, plan.secret_values_returned)
        || discloses(plan.preflight.file_contents_returned, plan.preflight.secret_values_returned)
        || plan_tree_discloses(plan) || (reply.mount && mount_discloses(*reply.mount)))
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS mount start response included unsafe fields; "
                         "refusing to display it in desktop"));
    ZORVEL_TRY_ASSIGN(const auto preview,
                      desktop_linux_fuse_provider_hydration_request_preview(plan));
    return result_with(root,
                       true,
                       call.metadata.auth_required,
                       fields::write(ShownMountStart{reply, preview}, k_start_fields));
}

Result<OrderedJson>
stop_zorvelfs_linux_fuse_mount_for_root(const fs::path& root,
                                        const DesktopZorvelFsLinuxFuseMountStopInput& input) {
    if (!input.confirmed)
        return zorvel::fail(
            refuse("confirmed approval is required before stopping a ZorvelFS Linux FUSE mount"));
    if (input.mount_id == 0)
        return zorvel::fail(refuse("ZorvelFS Linux FUSE mount id must be positive"));
    const auto& request = api::k_fuse_stop;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call,
                                     request,
                                     api::path_with_id(request.path, input.mount_id),
                                     Query{},
                                     read_mount_stop));
    if (discloses(reply.file_contents_returned, reply.secret_values_returned)
        || mount_discloses(reply.mount))
        return zorvel::fail(refuse_reply("daemon ZorvelFS mount stop response included sensitive "
                                         "fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(reply, k_stop_fields));
}

} // namespace larkspan::desktop::zorvelfs
