/*
 * Turns the daemon's JSON replies about Windows Cloud Files sync roots into typed records, and
 * cleans up text values before the desktop shows them. Each record reader holds a constant table
 * pairing JSON keys with struct members and hands it to read_record; nested records are handled by
 * naming another reader inside a table entry, so a register reply is read through the sync root
 * plan down to the draft operations. The sanitizers at the end are separate: the readers do not
 * call them, and they take values that have already been read. Failures travel back through
 * Result.
 */
#include "windows_records.hpp"

#include "daemon_call.hpp"
#include "record_table.hpp"

#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::zorvelfs::detail {

namespace {

// Wraps read_native_disclosure to fix its record name, leaving a function of one Json argument.
// The tables below need that shape, because a nested reader is passed as a template argument with
// no place for a second parameter. The result is the general draft response type, although the
// record name given is that of the sensitive brief.
Result<DaemonNativeOperationDraftResponse> read_sensitive_brief(const Json& value) {
    return read_native_disclosure(value, "DaemonNativeOperationSensitiveBrief");
}

// Reads the draft operations of a plan by running read_native_draft over the list. It must stay
// above read_sync_root_plan, whose constant table names it as a template argument.
Result<DaemonWindowsCloudPlaceholderPlanBrief> read_windows_placeholder_plan(const Json& value) {
    using R = DaemonWindowsCloudPlaceholderPlanBrief;
    // The table is static constexpr, so it is built at compile time and shared by all calls
    // instead of being set up for each reply. std::to_array works out the length, so a new row
    // needs no count to be changed. The member pointer is a template argument, which lets the
    // compiler check that it belongs to R; the quoted key is plain text and gets no such check.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({def_list<read_native_draft, &R::operations>("operations"),
                                 def<&R::file_contents_returned>("file_contents_returned"),
                                 def<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudPlaceholderPlanBrief", k_fields);
}

// Joins the placeholder counts with two nested records: preflight, which is a req entry, and
// placeholder_plan, which is opt, so code using the result has to check that the plan is there
// before reading its operations.
Result<DaemonWindowsCloudSyncRootPlanBrief> read_sync_root_plan(const Json& value) {
    using R = DaemonWindowsCloudSyncRootPlanBrief;
    // The total and the separate directory and file counts are read as three independent numbers.
    // Nothing in this function checks that the two parts add up to the total, so use the count you
    // need and do not derive one from the others.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::placeholder_count>("placeholder_count"),
         req<&R::directory_placeholder_count>("directory_placeholder_count"),
         req<&R::file_placeholder_count>("file_placeholder_count"),
         req_record<read_preflight_brief, &R::preflight>("preflight"),
         opt_record<read_windows_placeholder_plan, &R::placeholder_plan>("placeholder_plan"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudSyncRootPlanBrief", k_fields);
}

// Reads the status of one connection. It is kept apart from read_windows_connections so that it
// can serve as the element reader for that list.
Result<DaemonWindowsCloudConnectionStatusResponse> read_connection(const Json& value) {
    using R = DaemonWindowsCloudConnectionStatusResponse;
    // last_error_hresult is the one opt entry here; the identifiers, counters and flags are req. A
    // connection that has recorded no error can therefore still be read, and a missing code should
    // not be taken as a failed read.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::connection_id>("connection_id"),
                                 req<&R::sync_root_path>("sync_root_path"),
                                 req<&R::source_root>("source_root"),
                                 req<&R::connected>("connected"),
                                 req<&R::fetch_callbacks>("fetch_callbacks"),
                                 req<&R::bytes_served>("bytes_served"),
                                 req<&R::fetch_failures>("fetch_failures"),
                                 req<&R::population_callbacks>("population_callbacks"),
                                 req<&R::placeholders_served>("placeholders_served"),
                                 opt<&R::last_error_hresult>("last_error_hresult"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudConnectionStatusResponse", k_fields);
}

using QueueOp = DaemonWindowsCloudQueueOperationResponse;

// Reads one queue operation from a placeholders reply. It shares the QueueOp struct with
// read_availability_op but lists two more members, entry_hresult and file_identity_returned. Both
// readers have the same signature, so the compiler will not notice if they are swapped in a table;
// keep each with the reply it belongs to.
Result<QueueOp> read_placeholder_op(const Json& value) {
    using R = QueueOp;
    // The flags use def and the result codes use opt, whereas the enclosing replies list their
    // flags of the same names with req. Keep that difference when moving rows between the tables,
    // as it decides how an absent key is treated.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {opt<&R::hresult>("hresult"),
         opt<&R::entry_hresult>("entry_hresult"),
         opt_record<read_sensitive_brief, &R::final_operation>("final_operation"),
         def<&R::mutates_filesystem>("mutates_filesystem"),
         def<&R::mutates_sqlite_state>("mutates_sqlite_state"),
         def<&R::native_api_called>("native_api_called"),
         def<&R::file_identity_returned>("file_identity_returned"),
         def<&R::file_contents_returned>("file_contents_returned"),
         def<&R::secret_values_returned>("secret_values_returned")});
    // The record name is given as its own text and not taken from the C++ type, since QueueOp
    // stands for two different daemon records. Placeholder and availability operations thus stay
    // distinct when passed to read_record.
    return read_record<R>(value, "DaemonWindowsCloudPlaceholderOperationResponse", k_fields);
}

// Fills the same QueueOp struct for availability work. entry_hresult and file_identity_returned
// have no row here, so they keep the values the struct starts with, and code handling both kinds
// of operation must not read them as something the daemon reported.
Result<QueueOp> read_availability_op(const Json& value) {
    using R = QueueOp;
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {opt<&R::hresult>("hresult"),
         opt_record<read_sensitive_brief, &R::final_operation>("final_operation"),
         def<&R::mutates_filesystem>("mutates_filesystem"),
         def<&R::mutates_sqlite_state>("mutates_sqlite_state"),
         def<&R::native_api_called>("native_api_called"),
         def<&R::file_contents_returned>("file_contents_returned"),
         def<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudAvailabilityOperationResponse", k_fields);
}

} // namespace

// Reads the reply to a register request, including the whole nested plan. Because plan is a
// req_record entry, a failure inside the preflight or placeholder part also concerns this reader,
// not just the small reader where it arose.
Result<DaemonWindowsCloudRegisterResponse> read_windows_register(const Json& value) {
    using R = DaemonWindowsCloudRegisterResponse;
    // dry_run, confirm, ready_to_register, registration_attempted and registered are read as
    // separate flags, and this function compares none of them. To learn whether registration took
    // place, look at registered; readiness or an attempt alone does not say so. hresult and error
    // are opt and hold the details when the daemon sends them.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::sync_root_path>("sync_root_path"),
                                 req<&R::path>("path"),
                                 req<&R::sync_root_id>("sync_root_id"),
                                 req<&R::provider_name>("provider_name"),
                                 req<&R::display_name>("display_name"),
                                 req<&R::provider_version>("provider_version"),
                                 req<&R::hydration_policy>("hydration_policy"),
                                 req<&R::population_policy>("population_policy"),
                                 req<&R::in_sync_policy>("in_sync_policy"),
                                 req<&R::hardlink_policy>("hardlink_policy"),
                                 def<&R::register_flags>("register_flags"),
                                 req_record<read_sync_root_plan, &R::plan>("plan"),
                                 req<&R::dry_run>("dry_run"),
                                 req<&R::confirm>("confirm"),
                                 req<&R::sync_root_exists>("sync_root_exists"),
                                 req<&R::sync_root_is_dir>("sync_root_is_dir"),
                                 req<&R::would_create_sync_root_dir>("would_create_sync_root_dir"),
                                 req<&R::registration_available>("registration_available"),
                                 req<&R::ready_to_register>("ready_to_register"),
                                 req<&R::registration_attempted>("registration_attempted"),
                                 req<&R::registered>("registered"),
                                 opt<&R::hresult>("hresult"),
                                 opt<&R::error>("error"),
                                 req<&R::mutates_filesystem>("mutates_filesystem"),
                                 req<&R::native_api_called>("native_api_called"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudRegisterResponse", k_fields);
}

// Reads the reply to an unregister request, in the same shape as the register reply but without a
// plan.
Result<DaemonWindowsCloudUnregisterResponse> read_windows_unregister(const Json& value) {
    using R = DaemonWindowsCloudUnregisterResponse;
    // deletes_sync_root_directory has its own row beside mutates_filesystem, so a caller can tell
    // removal of the directory itself from other changes on disk. Do not infer one flag from the
    // other.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::sync_root_path>("sync_root_path"),
         req<&R::dry_run>("dry_run"),
         req<&R::confirm>("confirm"),
         req<&R::sync_root_exists>("sync_root_exists"),
         req<&R::sync_root_is_dir>("sync_root_is_dir"),
         req<&R::unregister_available>("unregister_available"),
         req<&R::ready_to_unregister>("ready_to_unregister"),
         req<&R::unregister_attempted>("unregister_attempted"),
         req<&R::unregistered>("unregistered"),
         opt<&R::hresult>("hresult"),
         opt<&R::error>("error"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::deletes_sync_root_directory>("deletes_sync_root_directory"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudUnregisterResponse", k_fields);
}

// Reads the result of inspecting a sync root. The three inspect flags separate whether inspection
// is possible, whether it was tried and whether it succeeded.
Result<DaemonWindowsCloudInspectResponse> read_windows_inspect(const Json& value) {
    using R = DaemonWindowsCloudInspectResponse;
    // Provider name, version and file id are opt, so a reply for a root that could not be
    // inspected can still be read. Test each one before use, even when sync_root_exists is true.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::sync_root_path>("sync_root_path"),
         req<&R::sync_root_exists>("sync_root_exists"),
         req<&R::sync_root_is_dir>("sync_root_is_dir"),
         req<&R::inspect_available>("inspect_available"),
         req<&R::inspect_attempted>("inspect_attempted"),
         req<&R::inspected>("inspected"),
         opt<&R::sync_root_file_id>("sync_root_file_id"),
         def<&R::provider_status>("provider_status"),
         opt<&R::provider_name>("provider_name"),
         opt<&R::provider_version>("provider_version"),
         opt<&R::hresult>("hresult"),
         opt<&R::error>("error"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::sync_root_identity_returned>("sync_root_identity_returned"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudInspectResponse", k_fields);
}

// Here the reply value itself is the list, with no enclosing record and so no field table.
// RecordView::list_of applies read_connection to the elements and gathers them in a vector.
Result<std::vector<DaemonWindowsCloudConnectionStatusResponse>>
read_windows_connections(const Json& value) {
    return RecordView::list_of<DaemonWindowsCloudConnectionStatusResponse>(value, read_connection);
}

// Reads the reply to a connect request, whether or not a connection came out of it.
Result<DaemonWindowsCloudConnectResponse> read_windows_connect(const Json& value) {
    using R = DaemonWindowsCloudConnectResponse;
    // connection_id is opt here but req in the status and disconnect records: a dry run or a
    // failed attempt may have no connection to name. Check for it before using it in a later
    // status or disconnect call.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::sync_root_path>("sync_root_path"),
                                 req<&R::source_root>("source_root"),
                                 def<&R::callbacks>("callbacks"),
                                 req<&R::dry_run>("dry_run"),
                                 req<&R::confirm>("confirm"),
                                 req<&R::connection_available>("connection_available"),
                                 req<&R::ready_to_connect>("ready_to_connect"),
                                 req<&R::connect_attempted>("connect_attempted"),
                                 req<&R::connected>("connected"),
                                 opt<&R::connection_id>("connection_id"),
                                 opt<&R::hresult>("hresult"),
                                 opt<&R::error>("error"),
                                 req<&R::native_api_called>("native_api_called"),
                                 req<&R::mutates_filesystem>("mutates_filesystem"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudConnectResponse", k_fields);
}

// Reads the closing record of a connection, which repeats the counters for fetch callbacks, bytes
// served and fetch failures. The population counters of read_connection are not part of this
// record, so take them from a status reply before disconnecting if they are needed.
Result<DaemonWindowsCloudDisconnectResponse> read_windows_disconnect(const Json& value) {
    using R = DaemonWindowsCloudDisconnectResponse;
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::connection_id>("connection_id"),
                                 req<&R::sync_root_path>("sync_root_path"),
                                 req<&R::disconnected>("disconnected"),
                                 req<&R::fetch_callbacks>("fetch_callbacks"),
                                 req<&R::bytes_served>("bytes_served"),
                                 req<&R::fetch_failures>("fetch_failures"),
                                 opt<&R::hresult>("hresult"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudDisconnectResponse", k_fields);
}

// Reads the reply to a placeholder creation run and then applies one range check of its own, which
// is why it stores the record instead of returning read_record's result directly.
Result<DaemonWindowsCloudPlaceholdersResponse> read_windows_placeholders(const Json& value) {
    using R = DaemonWindowsCloudPlaceholdersResponse;
    // requested_limit and effective_limit are both kept, since the limit asked for and the one
    // applied may differ. The operations list goes through read_placeholder_op, whose entries
    // include the per-entry result code.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::sync_root_path>("sync_root_path"),
         req<&R::worker_id>("worker_id"),
         req<&R::requested_limit>("requested_limit"),
         req<&R::effective_limit>("effective_limit"),
         req<&R::lease_seconds>("lease_seconds"),
         req<&R::dry_run>("dry_run"),
         req<&R::confirm>("confirm"),
         req<&R::mark_in_sync>("mark_in_sync"),
         req<&R::disable_on_demand_population>("disable_on_demand_population"),
         req<&R::stop_on_error>("stop_on_error"),
         req<&R::sync_root_exists>("sync_root_exists"),
         req<&R::sync_root_is_dir>("sync_root_is_dir"),
         req<&R::creation_available>("creation_available"),
         req<&R::ready_to_create>("ready_to_create"),
         req<&R::pending_count>("pending_count"),
         req<&R::selected_count>("selected_count"),
         req<&R::skipped_count>("skipped_count"),
         req<&R::directory_count>("directory_count"),
         req<&R::file_count>("file_count"),
         req<&R::claimed_count>("claimed_count"),
         req<&R::created_count>("created_count"),
         req<&R::completed_count>("completed_count"),
         req<&R::failed_count>("failed_count"),
         req<&R::entries_processed>("entries_processed"),
         def_list<read_placeholder_op, &R::operations>("operations"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::mutates_sqlite_state>("mutates_sqlite_state"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::file_identity_returned>("file_identity_returned"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    // A failed read returns from the function here, so the range check below works only on a
    // complete record.
    ZORVEL_TRY_ASSIGN(R reply,
                      read_record<R>(value, "DaemonWindowsCloudPlaceholdersResponse", k_fields));
    // Limits the count to what fits in 32 unsigned bits: 4294967295 is accepted and 4294967296 is
    // refused. The failure is a JSON error like other malformed numbers, not the refusal used by
    // the sanitizers, and the whole reply is dropped instead of the count being cut down.
    if (reply.entries_processed > 0xFFFFFFFFull)
        return zorvel::fail(zorvel::ZorvelError::json("integer out of range"));
    return reply;
}

// Reads the reply to a run that applies pin and evict requests. Its operations must go through
// read_availability_op, as their record has no entry code or file identity flag.
Result<DaemonWindowsCloudAvailabilityResponse> read_windows_availability(const Json& value) {
    using R = DaemonWindowsCloudAvailabilityResponse;
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::sync_root_path>("sync_root_path"),
                                 req<&R::worker_id>("worker_id"),
                                 req<&R::requested_limit>("requested_limit"),
                                 req<&R::effective_limit>("effective_limit"),
                                 req<&R::lease_seconds>("lease_seconds"),
                                 req<&R::dry_run>("dry_run"),
                                 req<&R::confirm>("confirm"),
                                 req<&R::recurse>("recurse"),
                                 req<&R::stop_on_error>("stop_on_error"),
                                 req<&R::sync_root_exists>("sync_root_exists"),
                                 req<&R::sync_root_is_dir>("sync_root_is_dir"),
                                 req<&R::availability_available>("availability_available"),
                                 req<&R::ready_to_apply>("ready_to_apply"),
                                 req<&R::pending_count>("pending_count"),
                                 req<&R::selected_count>("selected_count"),
                                 req<&R::skipped_count>("skipped_count"),
                                 req<&R::pin_count>("pin_count"),
                                 req<&R::evict_count>("evict_count"),
                                 req<&R::claimed_count>("claimed_count"),
                                 req<&R::applied_count>("applied_count"),
                                 req<&R::completed_count>("completed_count"),
                                 req<&R::failed_count>("failed_count"),
                                 def_list<read_availability_op, &R::operations>("operations"),
                                 req<&R::mutates_filesystem>("mutates_filesystem"),
                                 req<&R::mutates_sqlite_state>("mutates_sqlite_state"),
                                 req<&R::native_api_called>("native_api_called"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudAvailabilityResponse", k_fields);
}

// Reads the repair reply, which is a summary: it has counts, flags and next actions, but no list
// of operations.
Result<DaemonWindowsCloudRepairResponse> read_windows_repair(const Json& value) {
    using R = DaemonWindowsCloudRepairResponse;
    // hresult_returned and error_returned are flags and not the values themselves, unlike the
    // hresult and error rows of the other replies, so there is no text here to sanitize or show.
    // The planned counts describe intended work and recovered_count and retried_count the work
    // done; keep the two pairs apart when reporting a dry run.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::sync_root_path>("sync_root_path"),
         req<&R::requested_limit>("requested_limit"),
         req<&R::effective_limit>("effective_limit"),
         req<&R::dry_run>("dry_run"),
         req<&R::confirm>("confirm"),
         req<&R::retry_failed>("retry_failed"),
         req<&R::recover_claimed>("recover_claimed"),
         req<&R::force_recover>("force_recover"),
         req<&R::sync_root_exists>("sync_root_exists"),
         req<&R::sync_root_is_dir>("sync_root_is_dir"),
         req<&R::inspect_available>("inspect_available"),
         req<&R::inspect_attempted>("inspect_attempted"),
         req<&R::inspected>("inspected"),
         def<&R::provider_status>("provider_status"),
         req<&R::hresult_returned>("hresult_returned"),
         req<&R::error_returned>("error_returned"),
         req<&R::operation_count>("operation_count"),
         req<&R::pending_count>("pending_count"),
         req<&R::claimed_count>("claimed_count"),
         req<&R::expired_claimed_count>("expired_claimed_count"),
         req<&R::active_claimed_count>("active_claimed_count"),
         req<&R::failed_count>("failed_count"),
         req<&R::retryable_failed_count>("retryable_failed_count"),
         req<&R::completed_count>("completed_count"),
         req<&R::canceled_count>("canceled_count"),
         req<&R::placeholder_pending_count>("placeholder_pending_count"),
         req<&R::availability_pending_count>("availability_pending_count"),
         req<&R::planned_recover_count>("planned_recover_count"),
         req<&R::planned_retry_count>("planned_retry_count"),
         req<&R::recovered_count>("recovered_count"),
         req<&R::retried_count>("retried_count"),
         req<&R::ready_to_repair>("ready_to_repair"),
         req<&R::action_count>("action_count"),
         def<&R::next_actions>("next_actions"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::mutates_sqlite_state>("mutates_sqlite_state"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::sync_root_identity_returned>("sync_root_identity_returned"),
         req<&R::operation_paths_returned>("operation_paths_returned"),
         req<&R::operation_errors_returned>("operation_errors_returned"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonWindowsCloudRepairResponse", k_fields);
}

// Prepares a result code for display. An absent or blank value gives an empty optional and counts
// as success, while a value with unexpected characters is an error, so callers must tell "nothing
// to show" from "refused".
Result<std::optional<std::string>>
sanitize_windows_hresult(const std::optional<std::string>& value) {
    if (!value)
        return std::optional<std::string>{};
    // Copies the trimmed text, so the checks and the returned value see the same characters. For
    // example, "  0x80070005 " becomes "0x80070005", and the outer spaces neither count towards
    // the length nor cause a refusal.
    const std::string text(zorvel::text::trim(*value));
    if (text.empty())
        return std::optional<std::string>{};
    // Up to 32 bytes pass. Once ok is false it stays false, because the later character tests are
    // joined to it with &&.
    bool ok = text.size() <= 32;
    for (const char c : text)
        ok = ok
             && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')
                 || c == 'x' || c == 'X' || c == '_' || c == '-');
    // The message leaves out the rejected text, so that the error itself does not bring it onto
    // the screen.
    if (!ok)
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files response included an unsafe HRESULT "
                         "value; refusing to display it in desktop"));
    return std::optional<std::string>(text);
}

// Checks free text such as a name, where spaces and punctuation must remain possible, so it
// forbids control characters instead of listing permitted ones. label only names the value in
// error messages; the caller chooses max_bytes.
Result<std::optional<std::string>> sanitize_windows_cloud_optional_label(
    const std::optional<std::string>& value, std::string_view label, std::size_t max_bytes) {
    // A value of nothing but whitespace is treated as absent, so callers need not handle an empty
    // label separately.
    if (!value || zorvel::text::is_blank(*value))
        return std::optional<std::string>{};
    const std::string text(zorvel::text::trim(*value));
    // The limit applies to the trimmed text and counts bytes, not visible characters: "é" in UTF-8
    // uses two. A text of exactly max_bytes is accepted, and a longer one is refused, not
    // shortened.
    if (text.size() > max_bytes || zorvel::text::has_control_character(text))
        return zorvel::fail(refuse_reply(larkspan::desktop::detail::format_text(
            "{} was not safe to display in desktop", label)));
    // Has its own message, so a suspected secret can be told from a length or control character
    // problem. Neither message repeats the value.
    if (desktop_text_contains_secret_value(text))
        return zorvel::fail(refuse_reply(
            larkspan::desktop::detail::format_text("{} appears to contain a secret value", label)));
    return std::optional<std::string>(text);
}

// Cleans a list of status labels in its own by-value copy. Order and number stay the same, and one
// bad label fails the whole call, so a caller never gets a partly filtered list. An empty list
// succeeds unchanged.
Result<std::vector<std::string>>
sanitize_windows_cloud_status_labels(std::vector<std::string> labels) {
    for (auto& label : labels) {
        // The new string is complete before it is assigned to label, so the characters are copied
        // while the old text is still intact.
        label = std::string(zorvel::text::trim(label));
        // An empty label is refused here, unlike the blank values that the two functions above
        // turn into an empty optional: a list entry has no absent state to fall back on. Labels
        // may be up to 64 bytes after trimming.
        bool ok = !label.empty() && label.size() <= 64;
        // Accepts ASCII letters, digits, underscore and hyphen, so "in_sync" passes but "in sync"
        // fails on the inner space, which trimming does not remove.
        for (const char c : label)
            ok = ok
                 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                     || c == '_' || c == '-');
        if (!ok)
            return zorvel::fail(refuse_reply(
                "Windows Cloud Files provider status was not safe to display in desktop"));
        // This check is still needed after the character test, since a key or token can consist
        // entirely of letters and digits.
        if (desktop_text_contains_secret_value(label))
            return zorvel::fail(refuse_reply(
                "Windows Cloud Files provider status appears to contain a secret value"));
    }
    return labels;
}

} // namespace larkspan::desktop::zorvelfs::detail
