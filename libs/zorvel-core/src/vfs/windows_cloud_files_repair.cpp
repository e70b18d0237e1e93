/*
 * Sorts queued native operations by status, works out which could be retried or have their claims
 * recovered, and on a confirmed apply makes those changes in the local state.
 * apply_windows_cloud_files_repair reads the rows and passes them to
 * windows_cloud_files_repair_report, which checks the input, counts, plans, suggests commands and
 * writes last. The state pointer decides whether writing is possible at all: a dry run passes
 * null. The field tables at the end turn the finished report into JSON. The sync root itself is
 * only asked for its file status.
 */
#include <zorvel/daemon/routes.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/native_planning.hpp>
#include <zorvel/vfs/windows_cloud_files_repair.hpp>

#include <algorithm>
#include <system_error>

namespace zorvel::vfs {

namespace {

// Rows are matched against this exact text, and the same text is passed to the state when listing
// and recovering, so all three must agree.
constexpr std::string_view k_adapter = "windows_cloud_files";
constexpr std::string_view k_confirm_required =
    "confirmed approval is required before repairing Windows Cloud Files state";

} // namespace

// Percent-encodes the displayed path for use as one query value. Letters, digits and "-._~" pass
// through and every other byte becomes "%" plus two uppercase hex digits, so "C:\a b" gives
// "C%3A%5Ca%20b". Slashes are encoded as well.
std::string windows_cloud_files_repair_query_value(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : display_path(path)) {
        // Plain char may be signed; without the cast a byte of 0x80 or above could turn negative
        // and index outside the hex table.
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

// Builds the report from rows the caller has already read. With a null state it changes nothing,
// even if apply and confirm are set. Refusals come before any counting, so a refused request
// yields an error and no partial report.
Result<WindowsCloudFilesRepairReport>
windows_cloud_files_repair_report(const std::filesystem::path& root,
                                  const std::filesystem::path& sync_root,
                                  const std::vector<state::StateVfsNativeOperation>& rows,
                                  const WindowsCloudFilesRepairOptions& options,
                                  state::LocalState* state) {
    if (sync_root.empty())
        return fail(ZorvelError::invalid_command("Windows Cloud Files sync root path is required"));
    // Checked here as well as in apply_windows_cloud_files_repair, since this function can be
    // called directly with a state.
    if (options.apply && !options.confirm)
        return fail(ZorvelError::invalid_command(std::string(k_confirm_required)));
    // One flagged row refuses the whole request. The test runs before the adapter filter, so a row
    // of another adapter can cause the refusal too.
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
    // With an error code the status call reports a failure instead of throwing, and a path whose
    // status can't be read counts as not existing.
    std::error_code ec;
    const auto status = std::filesystem::status(sync_root, ec);
    out.sync_root_exists = !ec && std::filesystem::exists(status);
    out.sync_root_is_dir = out.sync_root_exists && std::filesystem::is_directory(status);
    // A probe that gave no result counts as not passed, so inspection is offered only after a
    // definite success.
    out.inspect_available =
        out.preflight.os_supported && out.preflight.platform_probe_passed.value_or(false);
    // The native inspection exists only on Windows builds; this build never runs it.
    out.inspect_attempted = false;

    // Taken once, so that all leases in this report are judged against the same moment.
    const auto now = state::unix_timestamp();
    // Keeps the limit at one or more: 0 becomes 1, and anything above k_max_windows_repair_limit
    // is cut to it. The requested value stays in options, so the JSON can show both.
    out.effective_limit =
        options.limit == 0 ? 1 : std::min(options.limit, k_max_windows_repair_limit);
    // Both lists stop growing at effective_limit while the counters go on, so a count may exceed
    // the number of ids listed beside it. Ids keep the order of rows, which means the earliest
    // rows given are chosen.
    std::vector<std::int64_t> retry_ids;
    std::vector<std::int64_t> recover_ids;
    for (const auto& row : rows) {
        if (row.adapter != k_adapter)
            continue;
        // Counts each row of this adapter, including one whose status matches no branch below, so
        // the status counts need not add up to it.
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
            // An expired lease makes a claim recoverable without force. With force_recover a claim
            // still within its lease is listed too.
            const bool expired = state::native_claim_expired(row.lease_expires_at, now);
            if (expired)
                ++out.expired_claimed_count;
            if ((options.force_recover || expired) && recover_ids.size() < out.effective_limit)
                recover_ids.push_back(row.id);
        } else if (row.status == "failed") {
            // Refused paths stay inside failed_count and are also counted apart, which is why they
            // are subtracted again when the retryable count is worked out.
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
    // Every expired claim was also counted as claimed, so this can't go below zero: 5 claimed with
    // 2 expired leaves 3 active.
    out.active_claimed_count = out.claimed_count - out.expired_claimed_count;
    // Matches the size of retry_ids, as both leave out refused paths and stop at the limit. With 7
    // failed, 2 refused and a limit of 3, min(5, 3) gives 3.
    out.retryable_failed_count =
        std::min(out.failed_count - out.refused_path_count, out.effective_limit);
    // force_recover has no effect on the plan unless recover_claimed is set too. The limit isn't
    // applied here: with 30 expired claims the plan says 30 even if fewer ids are listed.
    if (options.recover_claimed)
        out.planned_recover_count =
            options.force_recover ? out.claimed_count : out.expired_claimed_count;
    out.planned_retry_count = options.retry_failed ? out.retryable_failed_count : 0;

    // The same path is needed in two spellings: quoted as one argument for the command line, and
    // percent-encoded for the daemon's query string. They can't be swapped.
    const auto shown = text::quote_command_arg(display_path(sync_root));
    const auto query = windows_cloud_files_repair_query_value(sync_root);
    // An action is offered when its option was requested and there is work for it, whether or not
    // this call applies it. Both command forms carry apply and confirm, because without them the
    // command would plan only.
    if (options.retry_failed && !retry_ids.empty())
        out.actions.push_back(WindowsCloudFilesRepairAction{
            .kind = "retry_failed",
            .label = "Retry failed Windows Cloud Files operations",
            .operation_count = out.planned_retry_count,
            .operation_ids = retry_ids,
            .cli = "zorvel fs windows-cloud-repair --sync-root " + shown
                   + " --retry-failed --apply --confirm",
            .daemon_path = std::string(daemon::routes::k_windows_repair.path)
                           + "?sync_root=" + query + "&retry_failed=true&apply=true&confirm=true"});
    // The kind, the label and both commands must follow the same force_recover choice, so that
    // running the suggested command does what its label says.
    if (out.planned_recover_count > 0)
        out.actions.push_back(WindowsCloudFilesRepairAction{
            .kind = options.force_recover ? "force_recover_claimed" : "recover_claimed",
            .label = options.force_recover ? "Force recover claimed Windows Cloud Files operations"
                                           : "Recover expired Windows Cloud Files operation leases",
            .operation_count = out.planned_recover_count,
            .operation_ids = recover_ids,
            .cli = "zorvel fs windows-cloud-repair --sync-root " + shown + " --recover-claimed"
                   + (options.force_recover ? " --force-recover" : "") + " --apply --confirm",
            .daemon_path = std::string(daemon::routes::k_windows_repair.path)
                           + "?sync_root=" + query + "&recover_claimed=true&force_recover="
                           + (options.force_recover ? "true" : "false")
                           + "&apply=true&confirm=true"});

    // At most one of these two hints is added, since a missing root can't also be judged as a
    // directory. The hints after them are independent and can pile up.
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
    // Keeps next_actions from ever being empty, so a reader of the report finds at least one line.
    if (out.next_actions.empty())
        out.next_actions.emplace_back("no Windows Cloud Files repair action is needed right now");

    // Writing comes last, so the status counts, plans and hints describe the rows as they were
    // before the repair. Only recovered_count and retried_count tell what changed.
    if (state != nullptr && options.apply && options.confirm) {
        // Recovery is asked for by adapter and force flag, not by the ids in recover_ids; those
        // serve the report. It runs before the retries, and an error here means no retry is
        // attempted.
        if (out.planned_recover_count > 0) {
            ZORVEL_TRY_ASSIGN(const auto recovered,
                              state->recover_vfs_native_operation_leases(std::string(k_adapter),
                                                                         options.force_recover));
            out.recovered_count = recovered.recovered_count;
        }
        if (options.retry_failed)
            for (const auto id : retry_ids) {
                // An error ends the loop and the call, so later ids are not tried and no report is
                // returned. A call that succeeds but yields no row isn't counted, so retried_count
                // may be lower than planned_retry_count.
                ZORVEL_TRY_ASSIGN(const auto row, state->retry_vfs_native_operation(id));
                if (row)
                    ++out.retried_count;
            }
    }
    return out;
}

// Entry point for callers holding a state. Confirmation is checked before the rows are read, so an
// unconfirmed apply fails without touching the state.
Result<WindowsCloudFilesRepairReport>
apply_windows_cloud_files_repair(const std::filesystem::path& root,
                                 const std::filesystem::path& sync_root,
                                 state::LocalState& state,
                                 const WindowsCloudFilesRepairOptions& options) {
    if (options.apply && !options.confirm)
        return fail(ZorvelError::invalid_command(std::string(k_confirm_required)));
    ZORVEL_TRY_ASSIGN(const auto rows,
                      state.list_vfs_native_operations(std::string(k_adapter), true));
    // Passing null unless apply is set means a dry run can't reach the writing block, whatever the
    // other options say.
    return windows_cloud_files_repair_report(
        root, sync_root, rows, options, options.apply ? &state : nullptr);
}

namespace {

// The constants hold for both kinds of action: each one is a POST that needs confirmation and
// changes stored state, not files. An action kind that behaves differently would need these turned
// into members.
constexpr auto k_windows_cloud_files_repair_action_fields =
    std::tuple{fields::field("kind", &WindowsCloudFilesRepairAction::kind),
               fields::field("label", &WindowsCloudFilesRepairAction::label),
               fields::field("operation_count", &WindowsCloudFilesRepairAction::operation_count),
               fields::field("operation_ids", &WindowsCloudFilesRepairAction::operation_ids),
               fields::field("cli", &WindowsCloudFilesRepairAction::cli),
               fields::constant("daemon_method", "POST"),
               fields::field("daemon_path", &WindowsCloudFilesRepairAction::daemon_path),
               fields::constant("requires_confirmation", true),
               fields::constant("mutates_sqlite_state", true),
               fields::constant("mutates_filesystem", false),
               fields::constant("native_api_called", false),
               fields::nothing_returned()};

// The inspection facts stay constant until a native inspection exists.
constexpr auto k_windows_cloud_files_repair_report_fields = std::tuple{
    fields::field("root", &WindowsCloudFilesRepairReport::root),
    fields::field("sync_root_path", &WindowsCloudFilesRepairReport::sync_root_path),
    fields::constant("adapter", k_adapter),
    fields::field("requested_limit",
                  &WindowsCloudFilesRepairReport::options,
                  &WindowsCloudFilesRepairOptions::limit),
    fields::field("effective_limit", &WindowsCloudFilesRepairReport::effective_limit),
    fields::computed("dry_run",
                     [](const WindowsCloudFilesRepairReport& r) { return !r.options.apply; }),
    fields::field("confirm",
                  &WindowsCloudFilesRepairReport::options,
                  &WindowsCloudFilesRepairOptions::confirm),
    fields::field("retry_failed",
                  &WindowsCloudFilesRepairReport::options,
                  &WindowsCloudFilesRepairOptions::retry_failed),
    fields::field("recover_claimed",
                  &WindowsCloudFilesRepairReport::options,
                  &WindowsCloudFilesRepairOptions::recover_claimed),
    fields::field("force_recover",
                  &WindowsCloudFilesRepairReport::options,
                  &WindowsCloudFilesRepairOptions::force_recover),
    fields::field("preflight", &WindowsCloudFilesRepairReport::preflight),
    fields::field("sync_root_exists", &WindowsCloudFilesRepairReport::sync_root_exists),
    fields::field("sync_root_is_dir", &WindowsCloudFilesRepairReport::sync_root_is_dir),
    fields::field("inspect_available", &WindowsCloudFilesRepairReport::inspect_available),
    fields::field("inspect_attempted", &WindowsCloudFilesRepairReport::inspect_attempted),
    fields::constant("inspected", false),
    fields::computed("provider_status", [](const auto&) { return json::Json::array(); }),
    fields::constant("hresult_returned", false),
    fields::constant("error_returned", false),
    fields::field("operation_count", &WindowsCloudFilesRepairReport::operation_count),
    fields::field("pending_count", &WindowsCloudFilesRepairReport::pending_count),
    fields::field("claimed_count", &WindowsCloudFilesRepairReport::claimed_count),
    fields::field("expired_claimed_count", &WindowsCloudFilesRepairReport::expired_claimed_count),
    fields::field("active_claimed_count", &WindowsCloudFilesRepairReport::active_claimed_count),
    fields::field("failed_count", &WindowsCloudFilesRepairReport::failed_count),
    fields::field("retryable_failed_count", &WindowsCloudFilesRepairReport::retryable_failed_count),
    fields::field("refused_path_count", &WindowsCloudFilesRepairReport::refused_path_count),
    fields::field("completed_count", &WindowsCloudFilesRepairReport::completed_count),
    fields::field("canceled_count", &WindowsCloudFilesRepairReport::canceled_count),
    fields::field("placeholder_pending_count",
                  &WindowsCloudFilesRepairReport::placeholder_pending_count),
    fields::field("availability_pending_count",
                  &WindowsCloudFilesRepairReport::availability_pending_count),
    fields::field("planned_recover_count", &WindowsCloudFilesRepairReport::planned_recover_count),
    fields::field("planned_retry_count", &WindowsCloudFilesRepairReport::planned_retry_count),
    fields::field("recovered_count", &WindowsCloudFilesRepairReport::recovered_count),
    fields::field("retried_count", &WindowsCloudFilesRepairReport::retried_count),
    fields::computed("ready_to_repair",
                     [](const WindowsCloudFilesRepairReport& r) {
                         // Uses the planned counts, which depend on the options: 4 failed rows
                         // without retry_failed or recover_claimed still give false.
                         return r.planned_recover_count > 0 || r.planned_retry_count > 0;
                     }),
    fields::computed("action_count",
                     [](const WindowsCloudFilesRepairReport& r) { return r.actions.size(); }),
    fields::nested("actions",
                   &WindowsCloudFilesRepairReport::actions,
                   k_windows_cloud_files_repair_action_fields),
    fields::field("next_actions", &WindowsCloudFilesRepairReport::next_actions),
    fields::constant("mutates_filesystem", false),
    fields::computed("mutates_sqlite_state",
                     [](const WindowsCloudFilesRepairReport& r) {
                         // Goes by what was really changed, so it is false for a dry run and for
                         // an apply that found nothing to do.
                         return r.recovered_count > 0 || r.retried_count > 0;
                     }),
    fields::field("native_api_called", &WindowsCloudFilesRepairReport::inspect_attempted),
    fields::constant("sync_root_identity_returned", false),
    fields::constant("operation_paths_returned", false),
    fields::constant("operation_errors_returned", false),
    fields::nothing_returned()};

} // namespace

// Key order is that of the table. "native_api_called" is read from inspect_attempted, so setting
// that member changes both keys, while "inspected" and "provider_status" are fixed in the table.
json::OrderedJson to_json(const WindowsCloudFilesRepairReport& r) {
    return fields::write(r, k_windows_cloud_files_repair_report_fields);
}

} // namespace zorvel::vfs
