/*
 * Turns the daemon's JSON into typed records and queued operations into the rows the page shows.
 * Each reader pairs JSON keys with struct members in a constant table and hands it to
 * `read_record`; the reply readers pull in nested records through the readers for operations,
 * drafts and plans. The results go to callers that test the disclosure flags, with `any_discloses`
 * covering lists of operations. The row writers do not test those flags themselves, so that check
 * has to come before them. No state is shared between calls beyond the constant tables.
 */
#include "native_records.hpp"

#include "daemon_call.hpp"
#include "record_table.hpp"

#include <array>

namespace larkspan::desktop::zorvelfs::detail {

// Reports whether at least one operation has either flag set, and stops at the first that does. An
// empty list gives false, so the flags of the enclosing reply still need their own test.
bool any_discloses(const std::vector<DaemonNativeOperationResponse>& operations) {
    for (const auto& op : operations)
        if (discloses(op.file_contents_returned, op.secret_values_returned))
            return true;
    return false;
}

// Reads one queued operation, and serves as the element reader for the list, recovery and staging
// replies. A change to its table therefore affects all three.
Result<DaemonNativeOperationResponse> read_native_operation(const Json& value) {
    using R = DaemonNativeOperationResponse;
    // `req` marks keys the record needs and `opt` those that fill an optional member. The two
    // disclosure flags are required, so a row that omits them is not taken for one that discloses
    // nothing. The table is `static constexpr`, built at compile time and shared by all calls.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::id>("id"),
                                 req<&R::adapter>("adapter"),
                                 req<&R::path>("path"),
                                 req<&R::action>("action"),
                                 req<&R::status>("status"),
                                 req<&R::is_dir>("is_dir"),
                                 req<&R::source>("source"),
                                 opt<&R::provider>("provider"),
                                 opt<&R::size>("size"),
                                 req<&R::requires_download_lease>("requires_download_lease"),
                                 opt<&R::availability_intent>("availability_intent"),
                                 req<&R::attempts>("attempts"),
                                 opt<&R::lease_expires_at>("lease_expires_at"),
                                 opt<&R::next_attempt_at>("next_attempt_at"),
                                 req<&R::created_at>("created_at"),
                                 req<&R::updated_at>("updated_at"),
                                 opt<&R::finished_at>("finished_at"),
                                 opt<&R::last_error>("last_error"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    // The name is passed along so that a failure can say which record it came from.
    return read_record<R>(value, "DaemonNativeOperationResponse", k_fields);
}

// Both flags are required, in contrast to `read_native_disclosure`, which fills the same struct
// but accepts their absence. A draft that lacks one of them is a failed read.
Result<DaemonNativeOperationDraftResponse> read_native_draft(const Json& value) {
    using R = DaemonNativeOperationDraftResponse;
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonNativeOperationDraftResponse", k_fields);
}

// The caller supplies the record name because this one reader serves records of different kinds.
Result<DaemonNativeOperationDraftResponse> read_native_disclosure(const Json& value,
                                                                  std::string_view name) {
    using R = DaemonNativeOperationDraftResponse;
    // `def` leaves an absent flag at the member's default of false, so `{}` reads as a record with
    // both flags false.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({def<&R::file_contents_returned>("file_contents_returned"),
                                 def<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, name, k_fields);
}

namespace {

// Kept local to this file because it is needed only as the nested reader of a staging reply.
Result<DaemonNativeOperationPlanBrief> read_plan_brief(const Json& value) {
    using R = DaemonNativeOperationPlanBrief;
    // The counts come from the daemon and are not compared with the number of drafts. `operations`
    // uses the defaulting form, so a plan may leave the list out, but each draft that is listed
    // must carry both flags.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::placeholder_operation_count>("placeholder_operation_count"),
         req<&R::availability_operation_count>("availability_operation_count"),
         req<&R::operation_count>("operation_count"),
         req<&R::truncated>("truncated"),
         def_list<read_native_draft, &R::operations>("operations"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonNativeOperationPlanBrief", k_fields);
}

} // namespace

// The top-level flags and those of the rows are read independently, and neither is derived from
// the other.
Result<DaemonNativeOpsResponse> read_native_ops(const Json& value) {
    using R = DaemonNativeOpsResponse;
    // `adapter` is optional here, since a listing need not be limited to one, whereas a staging
    // reply must name its adapter. `operations` may be left out and then stays an empty vector.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({opt<&R::adapter>("adapter"),
                                 req<&R::include_inactive>("include_inactive"),
                                 req<&R::operation_count>("operation_count"),
                                 def_list<read_native_operation, &R::operations>("operations"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonNativeOpsResponse", k_fields);
}

// Has the shape of a listing, with `force` and the recovered rows in place of the inactive filter
// and the queued ones.
Result<DaemonNativeRecoverResponse> read_native_recover(const Json& value) {
    using R = DaemonNativeRecoverResponse;
    // `recovered_count` is required but the rows are not, so a reply may report a count above 0
    // with an empty list. The page's `mutates_sqlite_state` follows the count.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({opt<&R::adapter>("adapter"),
                                 req<&R::force>("force"),
                                 req<&R::recovered_count>("recovered_count"),
                                 def_list<read_native_operation, &R::recovered>("recovered"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonNativeRecoverResponse", k_fields);
}

// The only reader here with a record nested directly in it: `plan` is required and goes through
// `read_plan_brief`.
Result<DaemonNativeStageResponse> read_native_stage(const Json& value) {
    using R = DaemonNativeStageResponse;
    // `mutates_filesystem` and `native_api_called` are required on the reply as well as in its
    // plan, so the stage function can test both levels without guessing at a missing value.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::path>("path"),
         req<&R::adapter>("adapter"),
         req<&R::dry_run>("dry_run"),
         req_record<read_plan_brief, &R::plan>("plan"),
         req<&R::staged_count>("staged_count"),
         def_list<read_native_operation, &R::staged_operations>("staged_operations"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonNativeStageResponse", k_fields);
}

// Reads more of the job than the page shows, because the caller has to see `result` and `error` in
// order to refuse a job that carries them.
Result<DaemonNativeWorkerJobResponse> read_worker_job(const Json& value) {
    using R = DaemonNativeWorkerJobResponse;
    // Three kinds of absence are kept apart. A missing `req` key such as `status` fails the read,
    // a missing `def` key such as `repair_actions` leaves the member's default, and a missing
    // `opt` key such as `started_at` leaves the optional empty, so a job that has not started
    // differs from one started at 0.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::id>("id"),
                                 req<&R::kind>("kind"),
                                 opt<&R::subject>("subject"),
                                 req<&R::status>("status"),
                                 req<&R::progress_percent>("progress_percent"),
                                 def<&R::replay_available>("replay_available"),
                                 def<&R::replay_request_returned>("replay_request_returned"),
                                 opt<&R::transfer_bytes_completed>("transfer_bytes_completed"),
                                 opt<&R::transfer_bytes_total>("transfer_bytes_total"),
                                 req<&R::created_at>("created_at"),
                                 opt<&R::updated_at>("updated_at"),
                                 opt<&R::started_at>("started_at"),
                                 opt<&R::finished_at>("finished_at"),
                                 opt<&R::cancel_requested_at>("cancel_requested_at"),
                                 def<&R::repair_actions>("repair_actions"),
                                 opt<&R::result_available>("result_available"),
                                 opt<&R::error_available>("error_available"),
                                 opt<&R::result_returned>("result_returned"),
                                 opt<&R::error_returned>("error_returned"),
                                 opt<&R::result>("result"),
                                 opt<&R::progress_detail>("progress_detail"),
                                 opt<&R::error>("error"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonNativeWorkerJobResponse", k_fields);
}

namespace {

using Op = DaemonNativeOperationResponse;

// The page's row: lease, retry and error only as whether they are there.
constexpr auto k_operation_row_fields = std::tuple{
    fields::field("id", &Op::id),
    fields::field("adapter", &Op::adapter),
    fields::field("path", &Op::path),
    fields::field("action", &Op::action),
    fields::field("status", &Op::status),
    fields::field("is_dir", &Op::is_dir),
    fields::field("source", &Op::source),
    fields::field("provider", &Op::provider),
    fields::field("size", &Op::size),
    fields::field("requires_download_lease", &Op::requires_download_lease),
    fields::field("availability_intent", &Op::availability_intent),
    fields::field("attempts", &Op::attempts),
    fields::computed("lease_active", [](const Op& op) { return op.lease_expires_at.has_value(); }),
    fields::computed("retry_scheduled",
                     [](const Op& op) { return op.next_attempt_at.has_value(); }),
    fields::field("created_at", &Op::created_at),
    fields::field("updated_at", &Op::updated_at),
    fields::field("finished_at", &Op::finished_at),
    fields::computed("has_error", [](const Op& op) { return op.last_error.has_value(); }),
    fields::nothing_returned()};

} // namespace

// The computed columns test only for presence and read no clock: a `next_attempt_at` of 0 still
// gives `retry_scheduled` true, and `lease_active` is true for any stored expiry time.
OrderedJson desktop_native_operation(const DaemonNativeOperationResponse& op) {
    return fields::write(op, k_operation_row_fields);
}

// Uses the same field table as the single-row function, so a row has the same keys wherever the
// page meets it. Order and duplicates are left as the vector has them.
OrderedJson
desktop_native_operations(const std::vector<DaemonNativeOperationResponse>& operations) {
    return fields::write_each(operations, k_operation_row_fields);
}

} // namespace larkspan::desktop::zorvelfs::detail
