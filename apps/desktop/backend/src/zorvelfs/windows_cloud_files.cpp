// Windows Cloud Files through the daemon: sync-root registration, unregistration and
// inspection, and serve connections.
#include "windows_relay.hpp"

#include <zorvel/support/text.hpp>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

using Register = DaemonWindowsCloudRegisterResponse;
using RootPlan = DaemonWindowsCloudSyncRootPlanBrief;
// Rows pair an output name with the reply member that fills it, and a new reply member stays out
// of the output until it gets a row. Of the nested plan only the three placeholder counts are
// shown, each reached through `plan`. The flags for returned file contents and secrets have no
// row, since a reply that sets them is to be refused rather than shown.
constexpr auto k_windows_register_fields = std::tuple{
    fields::field("sync_root_path", &Register::sync_root_path),
    fields::field("path", &Register::path),
    fields::field("sync_root_id", &Register::sync_root_id),
    fields::field("provider_name", &Register::provider_name),
    fields::field("display_name", &Register::display_name),
    fields::field("provider_version", &Register::provider_version),
    fields::field("hydration_policy", &Register::hydration_policy),
    fields::field("population_policy", &Register::population_policy),
    fields::field("in_sync_policy", &Register::in_sync_policy),
    fields::field("hardlink_policy", &Register::hardlink_policy),
    fields::field("register_flags", &Register::register_flags),
    fields::field("dry_run", &Register::dry_run),
    fields::field("confirm", &Register::confirm),
    fields::field("sync_root_exists", &Register::sync_root_exists),
    fields::field("sync_root_is_dir", &Register::sync_root_is_dir),
    fields::field("would_create_sync_root_dir", &Register::would_create_sync_root_dir),
    fields::field("registration_available", &Register::registration_available),
    fields::field("ready_to_register", &Register::ready_to_register),
    fields::field("registration_attempted", &Register::registration_attempted),
    fields::field("registered", &Register::registered),
    hresult_and_error_fields<Register>(),
    fields::field("placeholder_count", &Register::plan, &RootPlan::placeholder_count),
    fields::field(
        "directory_placeholder_count", &Register::plan, &RootPlan::directory_placeholder_count),
    fields::field("file_placeholder_count", &Register::plan, &RootPlan::file_placeholder_count),
    fields::field("mutates_filesystem", &Register::mutates_filesystem),
    fields::field("native_api_called", &Register::native_api_called)};

using Unregister = DaemonWindowsCloudUnregisterResponse;
// `deletes_sync_root_directory` can be a constant because the unregister function refuses a reply
// that reports it as true. Dropping that check would let this row contradict the daemon.
constexpr auto k_windows_unregister_fields =
    std::tuple{fields::field("sync_root_path", &Unregister::sync_root_path),
               fields::field("dry_run", &Unregister::dry_run),
               fields::field("confirm", &Unregister::confirm),
               fields::field("sync_root_exists", &Unregister::sync_root_exists),
               fields::field("sync_root_is_dir", &Unregister::sync_root_is_dir),
               fields::field("unregister_available", &Unregister::unregister_available),
               fields::field("ready_to_unregister", &Unregister::ready_to_unregister),
               fields::field("unregister_attempted", &Unregister::unregister_attempted),
               fields::field("unregistered", &Unregister::unregistered),
               hresult_and_error_fields<Unregister>(),
               fields::field("mutates_filesystem", &Unregister::mutates_filesystem),
               fields::field("native_api_called", &Unregister::native_api_called),
               fields::constant("deletes_sync_root_directory", false)};

// The inspect reply as shown: its labels and status already sanitised in place.
using Inspect = DaemonWindowsCloudInspectResponse;
// Both constants rest on the inspect function, which refuses a reply that reports a filesystem
// change or a returned sync-root identity. `native_api_called` is a real member row, as an
// inspection may report it either way.
constexpr auto k_inspect_fields =
    std::tuple{fields::field("sync_root_path", &Inspect::sync_root_path),
               fields::field("sync_root_exists", &Inspect::sync_root_exists),
               fields::field("sync_root_is_dir", &Inspect::sync_root_is_dir),
               fields::field("inspect_available", &Inspect::inspect_available),
               fields::field("inspect_attempted", &Inspect::inspect_attempted),
               fields::field("inspected", &Inspect::inspected),
               fields::field("sync_root_file_id", &Inspect::sync_root_file_id),
               fields::field("provider_status", &Inspect::provider_status),
               fields::field("provider_name", &Inspect::provider_name),
               fields::field("provider_version", &Inspect::provider_version),
               hresult_and_error_fields<Inspect>(),
               fields::constant("mutates_filesystem", false),
               fields::field("native_api_called", &Inspect::native_api_called),
               fields::constant("sync_root_identity_returned", false)};

// A connection row as shown: its last HRESULT already sanitised in place.
using Connection = DaemonWindowsCloudConnectionStatusResponse;
// Describes one row of the list and is nested into the list table below. The row's flags for
// returned contents and secrets are checked in the listing function and have no place here.
constexpr auto k_connection_fields =
    std::tuple{fields::field("connection_id", &Connection::connection_id),
               fields::field("sync_root_path", &Connection::sync_root_path),
               fields::field("source_root", &Connection::source_root),
               fields::field("connected", &Connection::connected),
               fields::field("fetch_callbacks", &Connection::fetch_callbacks),
               fields::field("bytes_served", &Connection::bytes_served),
               fields::field("fetch_failures", &Connection::fetch_failures),
               fields::field("population_callbacks", &Connection::population_callbacks),
               fields::field("placeholders_served", &Connection::placeholders_served),
               fields::field("last_error_hresult", &Connection::last_error_hresult)};

// Wraps the daemon's rows in a struct so the field table has one object to take both the count and
// the rows from.
struct ConnectionList {
    std::vector<Connection> connections;
};

// The count is taken from the vector when the output is written, so it cannot differ from the rows
// held: three connections give 3, none gives 0.
constexpr auto k_connection_list_fields =
    std::tuple{fields::computed("connection_count",
                                [](const ConnectionList& l) { return l.connections.size(); }),
               fields::nested("connections", &ConnectionList::connections, k_connection_fields)};

using Connect = DaemonWindowsCloudConnectResponse;
// The constant for `mutates_filesystem` holds in both dry and applied runs, because the connect
// function refuses a reply that sets that flag before this table is used.
constexpr auto k_connect_fields =
    std::tuple{fields::field("sync_root_path", &Connect::sync_root_path),
               fields::field("source_root", &Connect::source_root),
               fields::field("callbacks", &Connect::callbacks),
               fields::field("dry_run", &Connect::dry_run),
               fields::field("confirm", &Connect::confirm),
               fields::field("connection_available", &Connect::connection_available),
               fields::field("ready_to_connect", &Connect::ready_to_connect),
               fields::field("connect_attempted", &Connect::connect_attempted),
               fields::field("connected", &Connect::connected),
               fields::field("connection_id", &Connect::connection_id),
               hresult_and_error_fields<Connect>(),
               fields::constant("mutates_filesystem", false),
               fields::field("native_api_called", &Connect::native_api_called)};

using Disconnect = DaemonWindowsCloudDisconnectResponse;
// Uses `hresult_fields` where the other single-reply tables here use `hresult_and_error_fields`.
// It has no `dry_run` or `confirm` row, in line with a disconnect that is carried out or refused,
// without a preview.
constexpr auto k_disconnect_fields =
    std::tuple{fields::field("connection_id", &Disconnect::connection_id),
               fields::field("sync_root_path", &Disconnect::sync_root_path),
               fields::field("disconnected", &Disconnect::disconnected),
               fields::field("fetch_callbacks", &Disconnect::fetch_callbacks),
               fields::field("bytes_served", &Disconnect::bytes_served),
               fields::field("fetch_failures", &Disconnect::fetch_failures),
               hresult_fields<Disconnect>()};

} // namespace

// Goes from approval through input checks and the daemon request to checks on the reply, and
// writes output only when all of them pass. The checks read `reply`, while the output is written
// from `shown`, the value that `with_hresult` gives back.
Result<OrderedJson> register_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudRegisterInput& input) {
    const bool apply = input.apply.value_or(false);
    // Tested first, so an unapproved apply ends before any daemon call is opened. With `apply`
    // true, a missing `confirmed` counts as false and is refused; with `apply` missing or false
    // the command goes on whatever `confirmed` holds.
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before registering a Windows Cloud Files sync root"));
    const auto& request = api::k_windows_register;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    // A missing path goes to the workspace check as an empty string. The query below uses the
    // string this check returns, not the caller's own text.
    ZORVEL_TRY_ASSIGN(const std::string path,
                      desktop_workspace_file_path(root,
                                                  input.path.value_or(""),
                                                  "Windows Cloud Files registration path",
                                                  WholeWorkspace::allowed));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    // The default replaces only a missing limit: unset becomes 1000, while an explicit 0 stays 0
    // and is refused by the next test.
    const std::uint64_t limit = input.limit.value_or(1000);
    if (limit == 0)
        return zorvel::fail(
            refuse("Windows Cloud Files registration plan limit must be greater than zero"));
    Query query;
    // The path and sync root sent here are the checked local values, not the input fields. `apply`
    // is the resolved boolean, while `confirm` is worked out from both optionals by `confirm_of`.
    query.always("path", path)
        .always("sync_root", sync_root)
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed))
        .number("limit", limit)
        .text("sync_root_id", input.sync_root_id)
        .text("provider_name", input.provider_name)
        .text("display_name", input.display_name)
        .text("provider_version", input.provider_version)
        .text("hydration_policy", input.hydration_policy)
        .text("population_policy", input.population_policy)
        .text("in_sync_policy", input.in_sync_policy)
        .text("hardlink_policy", input.hardlink_policy);
    // These four keys are added only when the option is true. False and unset both leave the key
    // out, so the daemon cannot tell them apart from the query.
    for (const auto& [key, flag] : {std::pair{"create_sync_root_dir", input.create_sync_root_dir},
                                    std::pair{"update_existing", input.update_existing},
                                    std::pair{"mark_in_sync_on_root", input.mark_in_sync_on_root},
                                    std::pair{"disable_on_demand_population_on_root",
                                              input.disable_on_demand_population_on_root}})
        if (flag.value_or(false))
            query.always(key, "true");
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_windows_register));
    // Runs before the flag checks below, so a failure here is what the caller sees even when the
    // reply would also be refused for its flags.
    ZORVEL_TRY_ASSIGN(const auto shown, with_hresult(reply));
    const auto& plan = reply.plan;
    // Disclosure is checked on the reply, its plan and the plan's preflight, as each carries its
    // own pair of flags. The plan must also report no filesystem change and no native call, even
    // when the registration itself was applied: the effects of a real run belong on the outer
    // reply.
    bool unsafe =
        discloses(reply.file_contents_returned, reply.secret_values_returned)
        || discloses(plan.file_contents_returned, plan.secret_values_returned)
        || discloses(plan.preflight.file_contents_returned, plan.preflight.secret_values_returned)
        || plan.mutates_filesystem || plan.native_api_called;
    // The placeholder plan is optional, and when absent it adds nothing to check. When present,
    // its own flags and those of each operation count, so a single flagged operation refuses the
    // whole reply.
    if (const auto& placeholders = plan.placeholder_plan) {
        unsafe = unsafe
                 || discloses(placeholders->file_contents_returned,
                              placeholders->secret_values_returned);
        for (const auto& op : placeholders->operations)
            unsafe = unsafe || discloses(op.file_contents_returned, op.secret_values_returned);
    }
    // The branch follows the mode the daemon reports, not the `apply` that was sent. A dry run
    // that says `registered` is refused, and so is a real run with `confirm` false. A confirmed
    // real run passes this step whether or not `registered` is true, so a failed attempt can still
    // be shown.
    if (reply.dry_run)
        unsafe = unsafe || reply.registration_attempted || reply.registered
                 || reply.mutates_filesystem || reply.native_api_called;
    else
        unsafe = unsafe || !reply.confirm;
    // All findings are gathered into one flag, so the message does not say which field caused it.
    // This point comes after the daemon has answered: refusing holds back the reply but does not
    // reverse anything the daemon did.
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files registration response included "
                         "unsafe fields; refusing to display it in desktop"));
    // `auth_required` comes from the metadata of the opened call, not from the reply.
    return result_with(
        root, true, call.metadata.auth_required, fields::write(shown, k_windows_register_fields));
}

// Follows the same path as registration, but with no workspace path, limit or plan to check. Only
// the sync root and the two approval flags go into the query.
Result<OrderedJson> unregister_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudUnregisterInput& input) {
    const bool apply = input.apply.value_or(false);
    // Stops an unapproved apply before the daemon call is opened. A preview, with `apply` unset or
    // false, needs no approval.
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before unregistering a Windows Cloud Files sync root"));
    const auto& request = api::k_windows_unregister;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    Query query;
    query.always("sync_root", sync_root)
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_windows_unregister));
    ZORVEL_TRY_ASSIGN(const auto shown, with_hresult(reply));
    // A reply that says the directory was deleted is refused in both modes, dry or real. The
    // constant row in the unregister table depends on this.
    bool unsafe = discloses(reply.file_contents_returned, reply.secret_values_returned)
                  || reply.deletes_sync_root_directory;
    // A dry run must not report an attempt, a result, a filesystem change or a native call. A real
    // run may report all four, but must carry `confirm`.
    if (reply.dry_run)
        unsafe = unsafe || reply.unregister_attempted || reply.unregistered
                 || reply.mutates_filesystem || reply.native_api_called;
    else
        unsafe = unsafe || !reply.confirm;
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files unregister response included unsafe "
                         "fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(shown, k_windows_unregister_fields));
}

// Takes no `apply` or `confirmed`, as the request carries only the sync root. The effort goes into
// the reply: its labels are sanitised one at a time, and then its flags are checked.
Result<OrderedJson> inspect_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudInspectInput& input) {
    const auto& request = api::k_windows_inspect;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    Query query;
    query.always("sync_root", sync_root);
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_windows_inspect));
    // Not const, unlike in the register and unregister functions, because the steps below
    // overwrite four of its members with sanitised text.
    ZORVEL_TRY_ASSIGN(auto shown, with_hresult(reply));
    // Each label is read from the untouched `reply` and its result stored in `shown`, so the
    // output table picks up the sanitised text. A label that fails to sanitise ends the command;
    // it is not blanked and shown anyway. The file id is given 96 where the name and version are
    // given 256.
    ZORVEL_TRY_ASSIGN(shown.sync_root_file_id,
                      sanitize_windows_cloud_optional_label(
                          reply.sync_root_file_id, "Windows Cloud Files sync-root file id", 96));
    ZORVEL_TRY_ASSIGN(shown.provider_name,
                      sanitize_windows_cloud_optional_label(
                          reply.provider_name, "Windows Cloud Files provider name", 256));
    ZORVEL_TRY_ASSIGN(shown.provider_version,
                      sanitize_windows_cloud_optional_label(
                          reply.provider_version, "Windows Cloud Files provider version", 256));
    // Must stay ahead of the write below, since the table reads `provider_status` from `shown` and
    // would otherwise print the labels as they arrived.
    ZORVEL_TRY_ASSIGN(shown.provider_status,
                      sanitize_windows_cloud_status_labels(reply.provider_status));
    // There is no dry-run case here, so a filesystem change is refused outright.
    // `native_api_called` is left out of the test on purpose of the table, which shows it as
    // reported.
    if (discloses(reply.file_contents_returned, reply.secret_values_returned)
        || reply.sync_root_identity_returned || reply.mutates_filesystem)
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files inspect response included unsafe "
                         "fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(shown, k_inspect_fields));
}

// Needs only the root: the request has an empty query and no approval step. The reply is a list of
// rows, each checked and sanitised on its own before the list is written.
Result<OrderedJson> list_zorvelfs_windows_cloud_connections_for_root(const fs::path& root) {
    const auto& request = api::k_windows_connections;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ConnectionList list;
    ZORVEL_TRY_ASSIGN(
        list.connections,
        request_record(call, request, request.path, Query{}, read_windows_connections));
    // Rows are taken by reference because the sanitised HRESULT is written back into them. The
    // first bad row ends the command, so good rows beside it are not shown either. An empty list
    // skips the loop and is a normal result.
    for (auto& row : list.connections) {
        if (discloses(row.file_contents_returned, row.secret_values_returned))
            return zorvel::fail(
                refuse_reply("daemon Windows Cloud Files serve connection row included "
                             "unsafe fields; refusing to display it in desktop"));
        // Comes after the row's flag check, so a row that is both flagged and malformed reports
        // the refusal.
        ZORVEL_TRY_ASSIGN(row.last_error_hresult, sanitize_windows_hresult(row.last_error_hresult));
    }
    return result_with(
        root, true, call.metadata.auth_required, fields::write(list, k_connection_list_fields));
}

// Checks the sync root and the source before it opens the daemon call, whereas registration opens
// the call first. With both bad input and a call that cannot be opened, the caller here sees the
// input error.
Result<OrderedJson> connect_zorvelfs_windows_cloud_sync_root_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudConnectInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before connecting a Windows Cloud Files serve source"));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    // A source of nothing but whitespace counts as missing. The query sends the trimmed text, so a
    // padded path goes out without its outer spaces, and this test makes sure something is left
    // after trimming.
    if (zorvel::text::is_blank(input.source_root))
        return zorvel::fail(refuse("Windows Cloud Files serve source directory is required"));
    const auto& request = api::k_windows_connect;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    query.always("sync_root", sync_root)
        .always("source", std::string(zorvel::text::trim(input.source_root)))
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_windows_connect));
    ZORVEL_TRY_ASSIGN(const auto shown, with_hresult(reply));
    // A filesystem change is refused for a real connect as well as a dry one, which is what lets
    // the table write `mutates_filesystem` as a constant.
    bool unsafe = discloses(reply.file_contents_returned, reply.secret_values_returned)
                  || reply.mutates_filesystem;
    // For a dry run even a native call on its own is enough to refuse. A real run may report the
    // call and the connection, provided it also reports `confirm`.
    if (reply.dry_run)
        unsafe = unsafe || reply.native_api_called || reply.connect_attempted || reply.connected;
    else
        unsafe = unsafe || !reply.confirm;
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files serve connection response included "
                         "unsafe fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(shown, k_connect_fields));
}

// There is no `apply` switch and so no preview: `confirmed` is required for each call. It is a
// plain bool, so the caller has to settle a missing answer before calling.
Result<OrderedJson> disconnect_zorvelfs_windows_cloud_connection_for_root(
    const fs::path& root, std::uint64_t connection_id, bool confirmed) {
    if (!confirmed)
        return zorvel::fail(refuse("confirmed approval is required before disconnecting a Windows "
                                   "Cloud Files serve connection"));
    const auto& request = api::k_windows_disconnect;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    // The connection id travels in the request path, built by `path_with_id`, and the query stays
    // empty.
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call,
                                     request,
                                     api::path_with_id(request.path, connection_id),
                                     Query{},
                                     read_windows_disconnect));
    // Here the flags are checked before `with_hresult`, the reverse of the other single-reply
    // commands in these sources. A reply that fails both ways is therefore reported as unsafe.
    if (discloses(reply.file_contents_returned, reply.secret_values_returned))
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files serve disconnect response included "
                         "unsafe fields; refusing to display it in desktop"));
    ZORVEL_TRY_ASSIGN(const auto shown, with_hresult(reply));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(shown, k_disconnect_fields));
}

} // namespace larkspan::desktop::zorvelfs
