// Windows Cloud Files queue work through the daemon: the placeholder and availability
// workers and queue repair.
#include "windows_relay.hpp"

#include <zorvel/support/text.hpp>

#include <type_traits>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

// Holds the messages that differ between the two workers, so `run_worker` can stay one function.
// The views point at string literals, which live as long as the program. The tables below fill the
// members by position, so a swapped pair would still compile and report the wrong reason.
struct WorkerTexts {
    std::string_view confirm;
    std::string_view limit;
    std::string_view lease;
    std::string_view refusal;
};

constexpr WorkerTexts k_placeholder_texts{
    "confirmed approval is required before creating Windows Cloud Files placeholders",
    "Windows Cloud Files placeholder limit must be greater than zero",
    "Windows Cloud Files placeholder lease seconds must be greater than zero",
    "daemon Windows Cloud Files placeholder response included unsafe fields; refusing to display "
    "it in desktop"};
constexpr WorkerTexts k_availability_texts{
    "confirmed approval is required before applying Windows Cloud Files availability",
    "Windows Cloud Files availability limit must be greater than zero",
    "Windows Cloud Files availability lease seconds must be greater than zero",
    "daemon Windows Cloud Files availability response included unsafe fields; refusing to display "
    "it in desktop"};

using Placeholders = DaemonWindowsCloudPlaceholdersResponse;
using Availability = DaemonWindowsCloudAvailabilityResponse;

// A worker's reply as shown: its operations as counts, never their HRESULTs or records.
template <class R>
struct ShownWorker : R {
    // These members are filled by `run_worker` and do not come from the daemon. The base part is a
    // copy of the reply, which lets rows that point at members of `R` work on this type too. An
    // operation without an HRESULT is not counted.
    std::uint64_t operation_hresult_count = 0;
    // Counted for placeholders only. For availability it stays 0, and that table has no row for
    // it.
    std::uint64_t operation_entry_hresult_count = 0;
    // Becomes true as soon as one operation carries a final operation; the record itself is not
    // shown.
    bool final_operation_returned = false;
};

template <class R>
constexpr auto worker_head_fields() {
    using W = ShownWorker<R>;
    // The worker id is shown only as present or not, so an id of spaces reads false. The lambda
    // takes the derived type because that is the object given to `fields::write`.
    return std::tuple{
        fields::field("sync_root_path", &R::sync_root_path),
        fields::computed("worker_id_present",
                         [](const W& w) { return !zorvel::text::is_blank(w.worker_id); }),
        fields::field("requested_limit", &R::requested_limit),
        fields::field("effective_limit", &R::effective_limit),
        fields::field("lease_seconds", &R::lease_seconds),
        fields::field("dry_run", &R::dry_run),
        fields::field("confirm", &R::confirm)};
}

template <class R>
constexpr auto worker_operation_fields() {
    using W = ShownWorker<R>;
    // The first count is the length of the list, and the second covers only operations that had an
    // HRESULT. Three operations of which one has none give 3 and 2.
    return std::tuple{
        fields::computed("operation_count", [](const W& w) { return w.operations.size(); }),
        fields::field("operation_hresult_count", &W::operation_hresult_count)};
}

template <class R>
constexpr auto worker_tail_fields() {
    using W = ShownWorker<R>;
    // These three effect flags are the ones the `mutates` check in `run_worker` tests, so in a dry
    // run that gets as far as being shown they are all false.
    return std::tuple{fields::field("final_operation_returned", &W::final_operation_returned),
                      fields::field("mutates_filesystem", &R::mutates_filesystem),
                      fields::field("mutates_sqlite_state", &R::mutates_sqlite_state),
                      fields::field("native_api_called", &R::native_api_called)};
}

// The shared head, operation and tail rows are tuples nested among the worker's own rows.
// `file_identity_returned` may be constant because `run_worker` refuses a placeholder reply that
// sets it, at the top level or on an operation.
constexpr auto k_placeholders_fields = std::tuple{
    worker_head_fields<Placeholders>(),
    fields::field("mark_in_sync", &Placeholders::mark_in_sync),
    fields::field("disable_on_demand_population", &Placeholders::disable_on_demand_population),
    fields::field("stop_on_error", &Placeholders::stop_on_error),
    fields::field("sync_root_exists", &Placeholders::sync_root_exists),
    fields::field("sync_root_is_dir", &Placeholders::sync_root_is_dir),
    fields::field("creation_available", &Placeholders::creation_available),
    fields::field("ready_to_create", &Placeholders::ready_to_create),
    fields::field("pending_count", &Placeholders::pending_count),
    fields::field("selected_count", &Placeholders::selected_count),
    fields::field("skipped_count", &Placeholders::skipped_count),
    fields::field("directory_count", &Placeholders::directory_count),
    fields::field("file_count", &Placeholders::file_count),
    fields::field("claimed_count", &Placeholders::claimed_count),
    fields::field("created_count", &Placeholders::created_count),
    fields::field("completed_count", &Placeholders::completed_count),
    fields::field("failed_count", &Placeholders::failed_count),
    fields::field("entries_processed", &Placeholders::entries_processed),
    worker_operation_fields<Placeholders>(),
    fields::field("operation_entry_hresult_count",
                  &ShownWorker<Placeholders>::operation_entry_hresult_count),
    worker_tail_fields<Placeholders>(),
    fields::constant("file_identity_returned", false)};

// Has no `file_identity_returned` row, and `run_worker` tests that flag on the availability
// reply's operations but not on the reply itself.
constexpr auto k_queue_availability_fields =
    std::tuple{worker_head_fields<Availability>(),
               fields::field("recurse", &Availability::recurse),
               fields::field("stop_on_error", &Availability::stop_on_error),
               fields::field("sync_root_exists", &Availability::sync_root_exists),
               fields::field("sync_root_is_dir", &Availability::sync_root_is_dir),
               fields::field("availability_available", &Availability::availability_available),
               fields::field("ready_to_apply", &Availability::ready_to_apply),
               fields::field("pending_count", &Availability::pending_count),
               fields::field("selected_count", &Availability::selected_count),
               fields::field("skipped_count", &Availability::skipped_count),
               fields::field("pin_count", &Availability::pin_count),
               fields::field("evict_count", &Availability::evict_count),
               fields::field("claimed_count", &Availability::claimed_count),
               fields::field("applied_count", &Availability::applied_count),
               fields::field("completed_count", &Availability::completed_count),
               fields::field("failed_count", &Availability::failed_count),
               worker_operation_fields<Availability>(),
               worker_tail_fields<Availability>()};

// Runs either worker from approval to output. `R` selects the messages, the request and the flags
// sent, while `read` and `list` come from the caller and have to belong to the same `R`.
template <class R, class Read, class List>
Result<OrderedJson> run_worker(const fs::path& root,
                               const DesktopZorvelFsWindowsCloudWorkerInput& input,
                               Read read,
                               const List& list) {
    // Known at compile time, so it can steer an `if constexpr` below as well as ordinary branches.
    // An ordinary branch is still compiled for both reply types.
    constexpr bool placeholders = std::is_same_v<R, Placeholders>;
    const WorkerTexts& texts = placeholders ? k_placeholder_texts : k_availability_texts;
    const bool apply = input.apply.value_or(false);
    // Comes before the daemon call is opened, so an apply without approval sends nothing.
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(std::string(texts.confirm)));
    const auto& request = placeholders ? api::k_windows_placeholders : api::k_windows_availability;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    // Only a missing limit becomes 100. An explicit 0 is kept and refused.
    const std::uint64_t limit = input.limit.value_or(100);
    if (limit == 0)
        return zorvel::fail(refuse(std::string(texts.limit)));
    // The lease is signed, so the test has to catch negatives as well as zero: unset gives 300, 1
    // passes, and 0 and -5 are refused.
    const std::int64_t lease = input.lease_seconds.value_or(300);
    if (lease <= 0)
        return zorvel::fail(refuse(std::string(texts.lease)));
    Query query;
    query.always("sync_root", sync_root)
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed))
        .number("limit", limit)
        .always("lease_seconds", std::to_string(lease));
    // Each worker sends only its own options, so `recurse` set on a placeholder run has no effect.
    // Unset options do not all mean false: `mark_in_sync` and `recurse` default to true,
    // `disable_on_demand_population` to false.
    if (placeholders)
        query.flag("mark_in_sync", input.mark_in_sync.value_or(true))
            .flag("disable_on_demand_population",
                  input.disable_on_demand_population.value_or(false));
    else
        query.flag("recurse", input.recurse.value_or(true));
    // An unset `stop_on_error` is sent as true, so carrying on past errors has to be asked for.
    query.flag("stop_on_error", input.stop_on_error.value_or(true)).text("worker", input.worker);
    ZORVEL_TRY_ASSIGN(const R reply, request_record(call, request, request.path, query, read));
    // HRESULTs first: a malformed one ends the command whatever the flags say.
    ShownWorker<R> shown{reply};
    for (const auto& op : reply.operations) {
        ZORVEL_TRY_ASSIGN(const auto hresult, sanitize_windows_hresult(op.hresult));
        // Only the fact that a value is there is kept. The sanitised text is dropped, as the
        // output shows totals.
        shown.operation_hresult_count += hresult ? 1 : 0;
        // An ordinary `if`, so `entry_hresult` must exist on the operations of both reply types,
        // though only placeholder runs read it.
        if (placeholders) {
            ZORVEL_TRY_ASSIGN(const auto entry, sanitize_windows_hresult(op.entry_hresult));
            shown.operation_entry_hresult_count += entry ? 1 : 0;
        }
        shown.final_operation_returned =
            shown.final_operation_returned || op.final_operation.has_value();
    }
    bool unsafe = discloses(reply.file_contents_returned, reply.secret_values_returned);
    // Discarded at compile time for the other worker, so its reply type does not need this member.
    if constexpr (placeholders)
        unsafe = unsafe || reply.file_identity_returned;
    // Generic because it is applied both to single operations and to the whole reply, which must
    // all have these three flags.
    const auto mutates = [](const auto& record) {
        return record.mutates_filesystem || record.mutates_sqlite_state || record.native_api_called;
    };
    for (const auto& op : reply.operations) {
        const auto& final_op = op.final_operation;
        // The optional final operation is tested for presence before its flags are read.
        // Disclosure and file identity count in both modes, but effects count only in a dry run,
        // since a real run is meant to have them. One flagged operation refuses the whole reply.
        unsafe =
            unsafe || discloses(op.file_contents_returned, op.secret_values_returned)
            || op.file_identity_returned
            || (final_op
                && discloses(final_op->file_contents_returned, final_op->secret_values_returned))
            || (reply.dry_run && mutates(op));
    }
    // The mode is the one the daemon reports. A dry run with `mutates_sqlite_state` set is
    // refused, a real run without `confirm` is refused, and a confirmed real run that changed
    // files passes this step.
    unsafe = unsafe || (reply.dry_run ? mutates(reply) : !reply.confirm);
    if (unsafe)
        return zorvel::fail(refuse_reply(std::string(texts.refusal)));
    return result_with(root, true, call.metadata.auth_required, fields::write(shown, list));
}

// The repair reply as shown: its provider status already sanitised in place.
using Repair = DaemonWindowsCloudRepairResponse;
// The four constants rest on the repair function, which refuses a reply that sets any of those
// flags. The list of next actions is reduced to its length, and the HRESULT and error appear only
// as flags saying whether they were returned.
constexpr auto k_repair_fields = std::tuple{
    fields::field("sync_root_path", &Repair::sync_root_path),
    fields::field("requested_limit", &Repair::requested_limit),
    fields::field("effective_limit", &Repair::effective_limit),
    fields::field("dry_run", &Repair::dry_run),
    fields::field("confirm", &Repair::confirm),
    fields::field("retry_failed", &Repair::retry_failed),
    fields::field("recover_claimed", &Repair::recover_claimed),
    fields::field("force_recover", &Repair::force_recover),
    fields::field("sync_root_exists", &Repair::sync_root_exists),
    fields::field("sync_root_is_dir", &Repair::sync_root_is_dir),
    fields::field("inspect_available", &Repair::inspect_available),
    fields::field("inspect_attempted", &Repair::inspect_attempted),
    fields::field("inspected", &Repair::inspected),
    fields::field("provider_status", &Repair::provider_status),
    fields::field("hresult_returned", &Repair::hresult_returned),
    fields::field("error_returned", &Repair::error_returned),
    fields::field("operation_count", &Repair::operation_count),
    fields::field("pending_count", &Repair::pending_count),
    fields::field("claimed_count", &Repair::claimed_count),
    fields::field("expired_claimed_count", &Repair::expired_claimed_count),
    fields::field("active_claimed_count", &Repair::active_claimed_count),
    fields::field("failed_count", &Repair::failed_count),
    fields::field("retryable_failed_count", &Repair::retryable_failed_count),
    fields::field("completed_count", &Repair::completed_count),
    fields::field("canceled_count", &Repair::canceled_count),
    fields::field("placeholder_pending_count", &Repair::placeholder_pending_count),
    fields::field("availability_pending_count", &Repair::availability_pending_count),
    fields::field("planned_recover_count", &Repair::planned_recover_count),
    fields::field("planned_retry_count", &Repair::planned_retry_count),
    fields::field("recovered_count", &Repair::recovered_count),
    fields::field("retried_count", &Repair::retried_count),
    fields::field("ready_to_repair", &Repair::ready_to_repair),
    fields::field("action_count", &Repair::action_count),
    fields::computed("next_action_count", [](const Repair& r) { return r.next_actions.size(); }),
    fields::constant("mutates_filesystem", false),
    fields::field("mutates_sqlite_state", &Repair::mutates_sqlite_state),
    fields::field("native_api_called", &Repair::native_api_called),
    fields::constant("sync_root_identity_returned", false),
    fields::constant("operation_paths_returned", false),
    fields::constant("operation_errors_returned", false)};

} // namespace

// The reader and the table must both match the `Placeholders` argument, which also makes
// `run_worker` choose the placeholder messages and request.
Result<OrderedJson> create_zorvelfs_windows_cloud_placeholders_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudWorkerInput& input) {
    return run_worker<Placeholders>(root, input, read_windows_placeholders, k_placeholders_fields);
}

// Shares its input type with the placeholder command, so `mark_in_sync` and
// `disable_on_demand_population` can be set here but are not sent.
Result<OrderedJson> apply_zorvelfs_windows_cloud_availability_for_root(
    const fs::path& root, const DesktopZorvelFsWindowsCloudWorkerInput& input) {
    return run_worker<Availability>(
        root, input, read_windows_availability, k_queue_availability_fields);
}

// Works on one non-const copy of the reply, which is sanitised, checked and written in turn. There
// is no `with_hresult` step, as the table shows no HRESULT text.
Result<OrderedJson>
repair_zorvelfs_windows_cloud_queue_for_root(const fs::path& root,
                                             const DesktopZorvelFsWindowsCloudRepairInput& input) {
    const bool apply = input.apply.value_or(false);
    // A preview needs no approval; an apply without it ends before the daemon call is opened.
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before repairing Windows Cloud Files queue state"));
    const auto& request = api::k_windows_repair;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string sync_root, sync_root_of(input.sync_root));
    // Unset becomes 100, while an explicit 0 is refused, as in the workers.
    const std::uint64_t limit = input.limit.value_or(100);
    if (limit == 0)
        return zorvel::fail(refuse("Windows Cloud Files repair limit must be greater than zero"));
    Query query;
    // Unset options ask for retrying failed work and recovering claimed work, but not for forced
    // recovery, which the caller must turn on. All three are passed in a preview too, so it is
    // asked for with the same options as the real run.
    query.always("sync_root", sync_root)
        .flag("apply", apply)
        .flag("confirm", confirm_of(input.apply, input.confirmed))
        .number("limit", limit)
        .flag("retry_failed", input.retry_failed.value_or(true))
        .flag("recover_claimed", input.recover_claimed.value_or(true))
        .flag("force_recover", input.force_recover.value_or(false));
    ZORVEL_TRY_ASSIGN(Repair shown,
                      request_record(call, request, request.path, query, read_windows_repair));
    // Replaces the labels in place, ahead of the flag checks, so a status that fails to sanitise
    // is reported before any unsafe flag.
    ZORVEL_TRY_ASSIGN(shown.provider_status,
                      sanitize_windows_cloud_status_labels(shown.provider_status));
    // These are refused in both modes. A repair may change queue state but must not report a
    // filesystem change, even when applied.
    bool unsafe = discloses(shown.file_contents_returned, shown.secret_values_returned)
                  || shown.sync_root_identity_returned || shown.operation_paths_returned
                  || shown.operation_errors_returned || shown.mutates_filesystem;
    // In a dry run a change to SQLite state is refused; in a real run `confirm` must be set.
    // `native_api_called` is not tested and is shown as reported.
    unsafe = unsafe || (shown.dry_run ? shown.mutates_sqlite_state : !shown.confirm);
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon Windows Cloud Files repair response included unsafe "
                         "fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(shown, k_repair_fields));
}

} // namespace larkspan::desktop::zorvelfs
