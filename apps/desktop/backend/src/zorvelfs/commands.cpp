// ZorvelFS: adapter preflight, mounts, native operations and platform relays.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/zorvelfs/command_rows.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop {

namespace zorvelfs_rows {
namespace {

namespace fsz = zorvelfs;

// This area resolves the root before it decodes the input.
template <auto Decode, auto Run>
void input_command(const CommandCall& call) {
    // The root comes first, so a call with both a bad root and a bad input stops on the root and
    // its input is never decoded.
    const auto root = command_root(call);
    if (!root)
        return;
    // text_errors adapts the decoders from inputs.cpp, whose error is plain text, to what
    // decode_input expects. This line must stay ahead of Run, because Run dereferences the decoded
    // record.
    const auto input = decode_input(call, text_errors(Decode));
    if (!input)
        return;
    // Run is called with the root first and the record second. Decode and Run are separate
    // template arguments, so the compiler checks just that the decoded type fits Run's second
    // parameter, not that the two belong to the same command.
    answer_json(call.responder, Run(*root, *input));
}

// Serves commands whose single argument is the root. Run is a template argument rather than a
// captured value, so each instantiation is an ordinary function that a constexpr row can point to.
template <auto Run>
void root_command(const CommandCall& call) {
    with_root(call, Run);
}

// Takes the same path as root_command, but the call is wrapped in a generic lambda instead of
// being named as a template argument.
void preflight_zorvelfs(const CommandCall& call) {
    with_root(call, [](const auto& root) { return fsz::zorvelfs_preflight_for_root(root); });
}

// Reads neither a root nor an input and resolves the responder directly, so it has no failure
// branch. Its row is the one that names RunsOn::Loop instead of k_worker, so slow work added here
// would hold up that loop.
void list_zorvelfs_macos_file_provider_domains(const CommandCall& call) {
    call.responder.resolve(compact(fsz::list_zorvelfs_macos_file_provider_domains()));
}

// The called function ends in _for_root but takes just the decoded input. The row therefore
// declares k_input, not k_root_input.
void unregister_zorvelfs_macos_file_provider_domain(const CommandCall& call) {
    // Local: no root, no daemon.
    const auto input = decode_input(call, text_errors(fsz::decode_macos_unregister_input));
    // When decoding fails, the handler ends here without touching the domain and without sending
    // anything itself.
    if (input)
        answer_json(call.responder,
                    fsz::unregister_zorvelfs_macos_file_provider_domain_for_root(*input));
}

// Reads an id from the top-level arguments. An id that unsigned_arg cannot supply becomes 0, so
// the callee cannot tell a missing id from an explicit 0: serveId 7 gives 7, no serveId gives 0.
std::uint64_t id_arg(const DecodedArgs& args, std::string_view key) {
    return unsigned_arg(args, key).value_or(0);
}

// The serve id and the confirmation are separate arguments here, not members of an input object,
// so no decoder from inputs.cpp is involved.
void disconnect_zorvelfs_macos_file_provider_serve(const CommandCall& call) {
    // The lambda holds the call by reference and reads its arguments when it runs, so it must not
    // be kept beyond the life of that CommandCall. A missing confirmation is passed on as false,
    // so leaving it out never counts as consent.
    with_root(call, [&call](const auto& root) {
        return fsz::disconnect_zorvelfs_macos_file_provider_serve_for_root(
            root, id_arg(call.args, "serveId"), call.args.flag("confirmed").value_or(false));
    });
}

// The counterpart of the macOS serve disconnect, keyed by connectionId. Whether an unconfirmed
// request or an id of 0 is refused is left to the called function, since both are passed through
// unchanged.
void disconnect_zorvelfs_windows_cloud_connection(const CommandCall& call) {
    with_root(call, [&call](const auto& root) {
        return fsz::disconnect_zorvelfs_windows_cloud_connection_for_root(
            root, id_arg(call.args, "connectionId"), call.args.flag("confirmed").value_or(false));
    });
}

using namespace arg_lists;

// The key names must match the strings the disconnect handler looks up. If connectionId were
// renamed in one place alone, id_arg would ask for an undeclared key and could fall back to 0.
constexpr ArgSpec k_connection_args[] = {{"root", ArgType::Text, Presence::Optional},
                                         {"connectionId", ArgType::U64},
                                         {"confirmed", ArgType::Bool}};
// Differs from the connection list in the id key alone; the two stay separate because each handler
// looks up its own key.
constexpr ArgSpec k_serve_args[] = {{"root", ArgType::Text, Presence::Optional},
                                    {"serveId", ArgType::U64},
                                    {"confirmed", ArgType::Bool}};

// Each row gives the command name, its arguments, where it runs and its handler. The argument list
// must suit the handler: input_command needs k_root_input, root_command needs k_root. Take care
// with the placeholders and availability rows: both decoders return
// DesktopZorvelFsWindowsCloudWorkerInput, so swapping them would still compile while reading a
// different set of keys.
constexpr CommandSpec k_rows[] = {
    {"repair_zorvelfs_windows_cloud_queue",
     k_root_input,
     k_worker,
     input_command<fsz::decode_windows_repair_input,
                   fsz::repair_zorvelfs_windows_cloud_queue_for_root>},
    {"apply_zorvelfs_windows_cloud_availability",
     k_root_input,
     k_worker,
     input_command<fsz::decode_windows_availability_input,
                   fsz::apply_zorvelfs_windows_cloud_availability_for_root>},
    {"create_zorvelfs_windows_cloud_placeholders",
     k_root_input,
     k_worker,
     input_command<fsz::decode_windows_placeholders_input,
                   fsz::create_zorvelfs_windows_cloud_placeholders_for_root>},
    {"inspect_zorvelfs_windows_cloud_sync_root",
     k_root_input,
     k_worker,
     input_command<fsz::decode_windows_inspect_input,
                   fsz::inspect_zorvelfs_windows_cloud_sync_root_for_root>},
    {"disconnect_zorvelfs_windows_cloud_connection",
     k_connection_args,
     k_worker,
     disconnect_zorvelfs_windows_cloud_connection},
    {"list_zorvelfs_windows_cloud_connections",
     k_root,
     k_worker,
     root_command<fsz::list_zorvelfs_windows_cloud_connections_for_root>},
    {"connect_zorvelfs_windows_cloud_sync_root",
     k_root_input,
     k_worker,
     input_command<fsz::decode_windows_connect_input,
                   fsz::connect_zorvelfs_windows_cloud_sync_root_for_root>},
    {"unregister_zorvelfs_windows_cloud_sync_root",
     k_root_input,
     k_worker,
     input_command<fsz::decode_windows_unregister_input,
                   fsz::unregister_zorvelfs_windows_cloud_sync_root_for_root>},
    {"register_zorvelfs_windows_cloud_sync_root",
     k_root_input,
     k_worker,
     input_command<fsz::decode_windows_register_input,
                   fsz::register_zorvelfs_windows_cloud_sync_root_for_root>},
    {"recover_zorvelfs_native_operations",
     k_root_input,
     k_worker,
     input_command<fsz::decode_native_recover_input,
                   fsz::recover_zorvelfs_native_operations_for_root>},
    {"run_zorvelfs_native_worker",
     k_root_input,
     k_worker,
     input_command<fsz::decode_native_worker_run_input, fsz::run_zorvelfs_native_worker_for_root>},
    {"consume_zorvelfs_linux_fuse_native_operations",
     k_root_input,
     k_worker,
     input_command<fsz::decode_linux_fuse_consume_input,
                   fsz::consume_zorvelfs_linux_fuse_native_operations_for_root>},
    {"list_zorvelfs_native_operations",
     k_root_input,
     k_worker,
     input_command<fsz::decode_native_ops_input, fsz::list_zorvelfs_native_operations_for_root>},
    {"stage_zorvelfs_native_operations",
     k_root_input,
     k_worker,
     input_command<fsz::decode_native_stage_input, fsz::stage_zorvelfs_native_operations_for_root>},
    {"queue_zorvelfs_linux_fuse_ready_read_hydration",
     k_root_input,
     k_worker,
     input_command<fsz::decode_linux_fuse_ready_read_hydration_input,
                   fsz::queue_zorvelfs_linux_fuse_ready_read_hydration_for_root>},
    {"queue_zorvelfs_linux_fuse_read_hydration",
     k_root_input,
     k_worker,
     input_command<fsz::decode_linux_fuse_read_hydration_input,
                   fsz::queue_zorvelfs_linux_fuse_read_hydration_for_root>},
    {"stop_zorvelfs_linux_fuse_mount",
     k_root_input,
     k_worker,
     input_command<fsz::decode_linux_fuse_mount_stop_input,
                   fsz::stop_zorvelfs_linux_fuse_mount_for_root>},
    {"start_zorvelfs_linux_fuse_mount",
     k_root_input,
     k_worker,
     input_command<fsz::decode_linux_fuse_mount_start_input,
                   fsz::start_zorvelfs_linux_fuse_mount_for_root>},
    {"disconnect_zorvelfs_macos_file_provider_serve",
     k_serve_args,
     k_worker,
     disconnect_zorvelfs_macos_file_provider_serve},
    {"list_zorvelfs_macos_file_provider_serves",
     k_root,
     k_worker,
     root_command<fsz::list_zorvelfs_macos_file_provider_serves_for_root>},
    {"connect_zorvelfs_macos_file_provider_serve",
     k_root_input,
     k_worker,
     input_command<fsz::decode_macos_serve_input,
                   fsz::connect_zorvelfs_macos_file_provider_serve_for_root>},
    {"list_zorvelfs_macos_file_provider_domains",
     {},
     RunsOn::Loop,
     list_zorvelfs_macos_file_provider_domains},
    {"apply_zorvelfs_macos_file_provider_availability",
     k_root_input,
     k_worker,
     input_command<fsz::decode_macos_availability_input,
                   fsz::apply_zorvelfs_macos_file_provider_availability_for_root>},
    {"unregister_zorvelfs_macos_file_provider_domain",
     k_input,
     k_worker,
     unregister_zorvelfs_macos_file_provider_domain},
    {"register_zorvelfs_macos_file_provider_domain",
     k_root_input,
     k_worker,
     input_command<fsz::decode_macos_register_input,
                   fsz::register_zorvelfs_macos_file_provider_domain_for_root>},
    {"plan_zorvelfs_macos_file_provider_domain",
     k_root_input,
     k_worker,
     input_command<fsz::decode_macos_plan_input,
                   fsz::plan_zorvelfs_macos_file_provider_domain_for_root>},
    {"dry_run_zorvelfs_linux_fuse_mount",
     k_root_input,
     k_worker,
     input_command<fsz::decode_linux_fuse_mount_input,
                   fsz::dry_run_zorvelfs_linux_fuse_mount_for_root>},
    {"list_zorvelfs_linux_fuse_mounts",
     k_root,
     k_worker,
     root_command<fsz::list_zorvelfs_linux_fuse_mounts_for_root>},
    {"preflight_zorvelfs", k_root, k_worker, preflight_zorvelfs},
};

} // namespace
} // namespace zorvelfs_rows

// The span points into a namespace-scope constexpr array, so it stays valid for the whole run and
// callers need not copy the rows.
std::span<const CommandSpec> zorvelfs_command_rows() {
    return zorvelfs_rows::k_rows;
}

} // namespace larkspan::desktop
