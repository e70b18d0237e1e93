// ZorvelFS: adapter preflight, mounts, native operations and platform relays.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop {

namespace fsz = zorvelfs;

namespace {

void answer_json(Responder& responder, const zorvel::Result<zorvel::json::OrderedJson>& result) {
    answer(responder, result, [](const zorvel::json::OrderedJson& r) { return compact(r); });
}

// Root, then the decoded input, then the operation.
template <class Decode, class Run>
void with_input(
    std::string_view name, const DecodedArgs& args, Responder& responder, Decode decode, Run run) {
    const auto root = command_root(args, responder);
    if (!root)
        return;
    const auto input = decode_input(name, args, responder, decode);
    if (!input)
        return;
    answer_json(responder, run(*root, *input));
}

template <class Run>
void with_root(const DecodedArgs& args, Responder& responder, Run run) {
    const auto root = command_root(args, responder);
    if (root)
        answer_json(responder, run(*root));
}

std::uint64_t id_arg(const DecodedArgs& args, std::string_view key) {
    const auto* value = args.find(key);
    const auto* id = value != nullptr ? std::get_if<std::uint64_t>(value) : nullptr;
    return id != nullptr ? *id : 0;
}

} // namespace

bool run_zorvelfs_command(std::string_view name,
                          const DecodedArgs& args,
                          DesktopHost& /*host*/,
                          Responder& responder) {
    if (name == "preflight_zorvelfs") {
        with_root(args, responder, [](const auto& root) {
            return fsz::zorvelfs_preflight_for_root(root);
        });
    } else if (name == "list_zorvelfs_macos_file_provider_domains") {
        responder.resolve(compact(fsz::list_zorvelfs_macos_file_provider_domains()));
    } else if (name == "list_zorvelfs_native_operations") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_native_ops_input,
                   fsz::list_zorvelfs_native_operations_for_root);
    } else if (name == "stage_zorvelfs_native_operations") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_native_stage_input,
                   fsz::stage_zorvelfs_native_operations_for_root);
    } else if (name == "recover_zorvelfs_native_operations") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_native_recover_input,
                   fsz::recover_zorvelfs_native_operations_for_root);
    } else if (name == "run_zorvelfs_native_worker") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_native_worker_run_input,
                   fsz::run_zorvelfs_native_worker_for_root);
    } else if (name == "list_zorvelfs_linux_fuse_mounts") {
        with_root(args, responder, fsz::list_zorvelfs_linux_fuse_mounts_for_root);
    } else if (name == "dry_run_zorvelfs_linux_fuse_mount") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_linux_fuse_mount_input,
                   fsz::dry_run_zorvelfs_linux_fuse_mount_for_root);
    } else if (name == "start_zorvelfs_linux_fuse_mount") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_linux_fuse_mount_start_input,
                   fsz::start_zorvelfs_linux_fuse_mount_for_root);
    } else if (name == "stop_zorvelfs_linux_fuse_mount") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_linux_fuse_mount_stop_input,
                   fsz::stop_zorvelfs_linux_fuse_mount_for_root);
    } else if (name == "consume_zorvelfs_linux_fuse_native_operations") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_linux_fuse_consume_input,
                   fsz::consume_zorvelfs_linux_fuse_native_operations_for_root);
    } else if (name == "queue_zorvelfs_linux_fuse_read_hydration") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_linux_fuse_read_hydration_input,
                   fsz::queue_zorvelfs_linux_fuse_read_hydration_for_root);
    } else if (name == "queue_zorvelfs_linux_fuse_ready_read_hydration") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_linux_fuse_ready_read_hydration_input,
                   fsz::queue_zorvelfs_linux_fuse_ready_read_hydration_for_root);
    } else if (name == "plan_zorvelfs_macos_file_provider_domain") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_macos_plan_input,
                   fsz::plan_zorvelfs_macos_file_provider_domain_for_root);
    } else if (name == "register_zorvelfs_macos_file_provider_domain") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_macos_register_input,
                   fsz::register_zorvelfs_macos_file_provider_domain_for_root);
    } else if (name == "unregister_zorvelfs_macos_file_provider_domain") {
        // Local: no root, no daemon.
        const auto input = decode_input(name, args, responder, fsz::decode_macos_unregister_input);
        if (input)
            answer_json(responder,
                        fsz::unregister_zorvelfs_macos_file_provider_domain_for_root(*input));
    } else if (name == "apply_zorvelfs_macos_file_provider_availability") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_macos_availability_input,
                   fsz::apply_zorvelfs_macos_file_provider_availability_for_root);
    } else if (name == "list_zorvelfs_macos_file_provider_serves") {
        with_root(args, responder, fsz::list_zorvelfs_macos_file_provider_serves_for_root);
    } else if (name == "connect_zorvelfs_macos_file_provider_serve") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_macos_serve_input,
                   fsz::connect_zorvelfs_macos_file_provider_serve_for_root);
    } else if (name == "disconnect_zorvelfs_macos_file_provider_serve") {
        with_root(args, responder, [&args](const auto& root) {
            return fsz::disconnect_zorvelfs_macos_file_provider_serve_for_root(
                root, id_arg(args, "serveId"), args.flag("confirmed").value_or(false));
        });
    } else if (name == "register_zorvelfs_windows_cloud_sync_root") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_windows_register_input,
                   fsz::register_zorvelfs_windows_cloud_sync_root_for_root);
    } else if (name == "unregister_zorvelfs_windows_cloud_sync_root") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_windows_unregister_input,
                   fsz::unregister_zorvelfs_windows_cloud_sync_root_for_root);
    } else if (name == "inspect_zorvelfs_windows_cloud_sync_root") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_windows_inspect_input,
                   fsz::inspect_zorvelfs_windows_cloud_sync_root_for_root);
    } else if (name == "list_zorvelfs_windows_cloud_connections") {
        with_root(args, responder, fsz::list_zorvelfs_windows_cloud_connections_for_root);
    } else if (name == "connect_zorvelfs_windows_cloud_sync_root") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_windows_connect_input,
                   fsz::connect_zorvelfs_windows_cloud_sync_root_for_root);
    } else if (name == "disconnect_zorvelfs_windows_cloud_connection") {
        with_root(args, responder, [&args](const auto& root) {
            return fsz::disconnect_zorvelfs_windows_cloud_connection_for_root(
                root, id_arg(args, "connectionId"), args.flag("confirmed").value_or(false));
        });
    } else if (name == "create_zorvelfs_windows_cloud_placeholders") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_windows_placeholders_input,
                   fsz::create_zorvelfs_windows_cloud_placeholders_for_root);
    } else if (name == "apply_zorvelfs_windows_cloud_availability") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_windows_availability_input,
                   fsz::apply_zorvelfs_windows_cloud_availability_for_root);
    } else if (name == "repair_zorvelfs_windows_cloud_queue") {
        with_input(name,
                   args,
                   responder,
                   fsz::decode_windows_repair_input,
                   fsz::repair_zorvelfs_windows_cloud_queue_for_root);
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
