#include <zorvel/support/text.hpp>
#include <zorvel/vfs/native_planning.hpp>
#include <zorvel/vfs/windows_cloud_files_repair.hpp>

#include <algorithm>
#include <system_error>

namespace zorvel::vfs {

namespace {

constexpr std::string_view k_adapter = "windows_cloud_files";
constexpr std::string_view k_confirm_required =
    "confirmed approval is required before repairing Windows Cloud Files state";

} // namespace

std::string windows_cloud_files_repair_query_value(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : display_path(path)) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

Result<WindowsCloudFilesRepairReport>
windows_cloud_files_repair_report(const std::filesystem::path& root,
                                  const std::filesystem::path& sync_root,
                                  const std::vector<state::StateVfsNativeOperation>& rows,
                                  const WindowsCloudFilesRepairOptions& options,
                                  state::LocalState* state) {
    if (sync_root.empty())
        return fail(ZorvelError::invalid_command("Windows Cloud Files sync root path is required"));
    if (options.apply && !options.confirm)
        return fail(ZorvelError::invalid_command(std::string(k_confirm_required)));
    for (const auto& row : rows)
        if (row.file_contents_returned || row.secret_values_returned)
            return fail(
                ZorvelError::invalid_command("Windows Cloud Files repair refused native operations "
                                             "with file or secret disclosure flags"));
    WindowsCloudFilesRepairReport out{
        .root = display_path(root),
        .sync_root_path = display_path(sync_root),
        .options = options,
        .preflight = preflight_native_adapter(NativeAdapterKind::WindowsCloudFiles)};
    std::error_code ec;
    const auto status = std::filesystem::status(sync_root, ec);
    out.sync_root_exists = !ec && std::filesystem::exists(status);
    out.sync_root_is_dir = out.sync_root_exists && std::filesystem::is_directory(status);
    out.inspect_available =
        out.preflight.os_supported && out.preflight.platform_probe_passed.value_or(false);
    // The native inspection exists only on Windows builds; this build never runs it.
    out.inspect_attempted = false;

    const auto now = state::unix_timestamp();
    out.effective_limit =
        options.limit == 0 ? 1 : std::min(options.limit, k_max_windows_repair_limit);
    std::vector<std::int64_t> retry_ids;
    std::vector<std::int64_t> recover_ids;
    for (const auto& row : rows) {
        if (row.adapter != k_adapter)
            continue;
        ++out.operation_count;
        if (row.status == "pending") {
            ++out.pending_count;
            if (row.action == "create_file_placeholder"
                || row.action == "create_directory_placeholder")
                ++out.placeholder_pending_count;
            if (row.action == "mark_pinned" || row.action == "mark_evictable")
                ++out.availability_pending_count;
        } else if (row.status == "claimed") {
            ++out.claimed_count;
            const bool expired = row.lease_expires_at && *row.lease_expires_at <= now;
            if (expired)
                ++out.expired_claimed_count;
            if ((options.force_recover || expired) && recover_ids.size() < out.effective_limit)
                recover_ids.push_back(row.id);
        } else if (row.status == "failed") {
            ++out.failed_count;
            // A row queued under a name Windows reads as another entry is never placed again.
            if (native_path_refusal(root, row.path, NativeAdapterKind::WindowsCloudFiles))
                ++out.refused_path_count;
            else if (retry_ids.size() < out.effective_limit)
                retry_ids.push_back(row.id);
        } else if (row.status == "completed") {
            ++out.completed_count;
        } else if (row.status == "canceled") {
            ++out.canceled_count;
        }
    }
    out.active_claimed_count = out.claimed_count - out.expired_claimed_count;
    out.retryable_failed_count =
        std::min(out.failed_count - out.refused_path_count, out.effective_limit);
    if (options.recover_claimed)
        out.planned_recover_count =
            options.force_recover ? out.claimed_count : out.expired_claimed_count;
    out.planned_retry_count = options.retry_failed ? out.retryable_failed_count : 0;

    const auto shown = text::quote_command_arg(display_path(sync_root));
    const auto query = windows_cloud_files_repair_query_value(sync_root);
    if (options.retry_failed && !retry_ids.empty())
        out.actions.push_back(WindowsCloudFilesRepairAction{
            .kind = "retry_failed",
            .label = "Retry failed Windows Cloud Files operations",
            .operation_count = out.planned_retry_count,
            .operation_ids = retry_ids,
            .cli = "zorvel fs windows-cloud-repair --sync-root " + shown
                   + " --retry-failed --apply --confirm",
            .daemon_path = "/fs/windows-cloud-repair?sync_root=" + query
                           + "&retry_failed=true&apply=true&confirm=true"});
    if (out.planned_recover_count > 0)
        out.actions.push_back(WindowsCloudFilesRepairAction{
            .kind = options.force_recover ? "force_recover_claimed" : "recover_claimed",
            .label = options.force_recover ? "Force recover claimed Windows Cloud Files operations"
                                           : "Recover expired Windows Cloud Files operation leases",
            .operation_count = out.planned_recover_count,
            .operation_ids = recover_ids,
            .cli = "zorvel fs windows-cloud-repair --sync-root " + shown + " --recover-claimed"
                   + (options.force_recover ? " --force-recover" : "") + " --apply --confirm",
            .daemon_path = "/fs/windows-cloud-repair?sync_root=" + query
                           + "&recover_claimed=true&force_recover="
                           + (options.force_recover ? "true" : "false")
                           + "&apply=true&confirm=true"});

    if (!out.sync_root_exists)
        out.next_actions.emplace_back(
            "create or select an existing Windows Cloud Files sync root before applying "
            "placeholder, availability, or callback work");
    else if (!out.sync_root_is_dir)
        out.next_actions.emplace_back(
            "repair the Windows Cloud Files sync-root path so it points at a directory");
    if (out.failed_count > 0)
        out.next_actions.emplace_back("retry failed Windows Cloud Files operations after reviewing "
                                      "the sync-root and platform state");
    if (out.refused_path_count > 0)
        out.next_actions.emplace_back(
            "cancel the failed Windows Cloud Files operations whose paths Windows reads as "
            "another entry; they are never retried");
    if (out.expired_claimed_count > 0)
        out.next_actions.emplace_back(
            "recover expired Windows Cloud Files operation leases so a worker can retry them");
    if (out.active_claimed_count > 0)
        out.next_actions.emplace_back(
            "wait for active Windows Cloud Files workers to finish or force recovery only "
            "after confirming they are gone");
    if (out.pending_count > 0)
        out.next_actions.emplace_back(
            "run placeholder creation or availability apply after the repair queue is healthy");
    if (out.next_actions.empty())
        out.next_actions.emplace_back("no Windows Cloud Files repair action is needed right now");

    if (state != nullptr && options.apply && options.confirm) {
        if (out.planned_recover_count > 0) {
            ZORVEL_TRY_ASSIGN(const auto recovered,
                              state->recover_vfs_native_operation_leases(std::string(k_adapter),
                                                                         options.force_recover));
            out.recovered_count = recovered.recovered_count;
        }
        if (options.retry_failed)
            for (const auto id : retry_ids) {
                ZORVEL_TRY_ASSIGN(const auto row, state->retry_vfs_native_operation(id));
                if (row)
                    ++out.retried_count;
            }
    }
    return out;
}

Result<WindowsCloudFilesRepairReport>
apply_windows_cloud_files_repair(const std::filesystem::path& root,
                                 const std::filesystem::path& sync_root,
                                 state::LocalState& state,
                                 const WindowsCloudFilesRepairOptions& options) {
    if (options.apply && !options.confirm)
        return fail(ZorvelError::invalid_command(std::string(k_confirm_required)));
    ZORVEL_TRY_ASSIGN(const auto rows,
                      state.list_vfs_native_operations(std::string(k_adapter), true));
    return windows_cloud_files_repair_report(
        root, sync_root, rows, options, options.apply ? &state : nullptr);
}

json::Json to_json(const WindowsCloudFilesRepairReport& r) {
    json::Json actions = json::Json::array();
    for (const auto& a : r.actions)
        actions.push_back(json::Json{{"kind", a.kind},
                                     {"label", a.label},
                                     {"operation_count", a.operation_count},
                                     {"operation_ids", a.operation_ids},
                                     {"cli", a.cli},
                                     {"daemon_method", "POST"},
                                     {"daemon_path", a.daemon_path},
                                     {"requires_confirmation", true},
                                     {"mutates_sqlite_state", true},
                                     {"mutates_filesystem", false},
                                     {"native_api_called", false},
                                     {"file_contents_returned", false},
                                     {"secret_values_returned", false}});
    return json::Json{{"root", r.root},
                      {"sync_root_path", r.sync_root_path},
                      {"adapter", k_adapter},
                      {"requested_limit", r.options.limit},
                      {"effective_limit", r.effective_limit},
                      {"dry_run", !r.options.apply},
                      {"confirm", r.options.confirm},
                      {"retry_failed", r.options.retry_failed},
                      {"recover_claimed", r.options.recover_claimed},
                      {"force_recover", r.options.force_recover},
                      {"preflight", to_json(r.preflight)},
                      {"sync_root_exists", r.sync_root_exists},
                      {"sync_root_is_dir", r.sync_root_is_dir},
                      {"inspect_available", r.inspect_available},
                      {"inspect_attempted", r.inspect_attempted},
                      {"inspected", false},
                      {"provider_status", json::Json::array()},
                      {"hresult_returned", false},
                      {"error_returned", false},
                      {"operation_count", r.operation_count},
                      {"pending_count", r.pending_count},
                      {"claimed_count", r.claimed_count},
                      {"expired_claimed_count", r.expired_claimed_count},
                      {"active_claimed_count", r.active_claimed_count},
                      {"failed_count", r.failed_count},
                      {"retryable_failed_count", r.retryable_failed_count},
                      {"refused_path_count", r.refused_path_count},
                      {"completed_count", r.completed_count},
                      {"canceled_count", r.canceled_count},
                      {"placeholder_pending_count", r.placeholder_pending_count},
                      {"availability_pending_count", r.availability_pending_count},
                      {"planned_recover_count", r.planned_recover_count},
                      {"planned_retry_count", r.planned_retry_count},
                      {"recovered_count", r.recovered_count},
                      {"retried_count", r.retried_count},
                      {"ready_to_repair", r.planned_recover_count > 0 || r.planned_retry_count > 0},
                      {"action_count", r.actions.size()},
                      {"actions", std::move(actions)},
                      {"next_actions", r.next_actions},
                      {"mutates_filesystem", false},
                      {"mutates_sqlite_state", r.recovered_count > 0 || r.retried_count > 0},
                      {"native_api_called", r.inspect_attempted},
                      {"sync_root_identity_returned", false},
                      {"operation_paths_returned", false},
                      {"operation_errors_returned", false},
                      {"file_contents_returned", false},
                      {"secret_values_returned", false}};
}

} // namespace zorvel::vfs
