/*
 * Turns native operation drafts, stored operations and recovery reports into ordered JSON by
 * walking constexpr tables that pair a JSON key with a member pointer. The single-record to_json
 * overloads hand a record and its table to fields::write. The vector overloads build an array by
 * calling the single-record overload per element, and the report's table calls back into to_json
 * for its nested list. A member added to one of the structs stays out of the JSON until its table
 * gains an entry.
 */
#include <zorvel/support/fields.hpp>
// The JSON forms of native operations, their drafts and lease recoveries.
#include <zorvel/state/local_state.hpp>

namespace zorvel::state {

namespace {

// A draft is a request not yet stored, so it has no id, operation_key, status or lease times here.
// The closing entry adds the disclosure flags for the draft type, where the other two tables close
// with nothing_returned().
constexpr auto k_state_vfs_native_operation_draft_fields = std::tuple{
    fields::field("adapter", &StateVfsNativeOperationDraft::adapter),
    fields::field("path", &StateVfsNativeOperationDraft::path),
    fields::field("action", &StateVfsNativeOperationDraft::action),
    fields::field("is_dir", &StateVfsNativeOperationDraft::is_dir),
    fields::field("hydration_trigger", &StateVfsNativeOperationDraft::hydration_trigger),
    fields::field("source", &StateVfsNativeOperationDraft::source),
    fields::field("provider", &StateVfsNativeOperationDraft::provider),
    fields::field("size", &StateVfsNativeOperationDraft::size),
    fields::field("sha256", &StateVfsNativeOperationDraft::sha256),
    fields::field("requires_download_lease",
                  &StateVfsNativeOperationDraft::requires_download_lease),
    fields::field("availability_intent", &StateVfsNativeOperationDraft::availability_intent),
    fields::field("requested_by", &StateVfsNativeOperationDraft::requested_by),
    fields::field("device_id", &StateVfsNativeOperationDraft::device_id),
    fields::field("session", &StateVfsNativeOperationDraft::session),
    fields::disclosure_flags<StateVfsNativeOperationDraft>()};

// Repeats the draft's keys under the same names and adds identity, status, attempts, worker, lease
// and time fields. The two tables share no code, so a renamed key must be changed in both to keep
// the two forms alike.
constexpr auto k_state_vfs_native_operation_fields = std::tuple{
    fields::field("id", &StateVfsNativeOperation::id),
    fields::field("operation_key", &StateVfsNativeOperation::operation_key),
    fields::field("adapter", &StateVfsNativeOperation::adapter),
    fields::field("path", &StateVfsNativeOperation::path),
    fields::field("action", &StateVfsNativeOperation::action),
    fields::field("status", &StateVfsNativeOperation::status),
    fields::field("is_dir", &StateVfsNativeOperation::is_dir),
    fields::field("hydration_trigger", &StateVfsNativeOperation::hydration_trigger),
    fields::field("source", &StateVfsNativeOperation::source),
    fields::field("provider", &StateVfsNativeOperation::provider),
    fields::field("size", &StateVfsNativeOperation::size),
    fields::field("sha256", &StateVfsNativeOperation::sha256),
    fields::field("requires_download_lease", &StateVfsNativeOperation::requires_download_lease),
    fields::field("availability_intent", &StateVfsNativeOperation::availability_intent),
    fields::field("requested_by", &StateVfsNativeOperation::requested_by),
    fields::field("device_id", &StateVfsNativeOperation::device_id),
    fields::field("session", &StateVfsNativeOperation::session),
    fields::field("attempts", &StateVfsNativeOperation::attempts),
    fields::field("worker_id", &StateVfsNativeOperation::worker_id),
    fields::field("lease_expires_at", &StateVfsNativeOperation::lease_expires_at),
    fields::field("next_attempt_at", &StateVfsNativeOperation::next_attempt_at),
    fields::field("created_at", &StateVfsNativeOperation::created_at),
    fields::field("updated_at", &StateVfsNativeOperation::updated_at),
    fields::field("finished_at", &StateVfsNativeOperation::finished_at),
    fields::field("last_error", &StateVfsNativeOperation::last_error),
    fields::nothing_returned()};

// The stored recovered_count is written as it stands; it is not derived from the length of the
// recovered list written after it.
constexpr auto k_state_vfs_native_recovery_report_fields =
    std::tuple{fields::field("adapter", &StateVfsNativeRecoveryReport::adapter),
               fields::field("force", &StateVfsNativeRecoveryReport::force),
               fields::field("recovered_count", &StateVfsNativeRecoveryReport::recovered_count),
               fields::computed("recovered",
                                [](const StateVfsNativeRecoveryReport& report) {
                                    // This lambda is no template, so the overload it calls must
                                    // already be declared by the header; the definitions further
                                    // down come too late for it.
                                    return to_json(report.recovered);
                                }),
               fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const StateVfsNativeOperationDraft& d) {
    return fields::write(d, k_state_vfs_native_operation_draft_fields);
}

// Keeps the order of the drafts as given.
json::OrderedJson to_json(const std::vector<StateVfsNativeOperationDraft>& drafts) {
    // Starting from array() makes an empty list come out as [] where a default value would be
    // null.
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& draft : drafts)
        out.push_back(to_json(draft));
    return out;
}

json::OrderedJson to_json(const StateVfsNativeOperation& op) {
    return fields::write(op, k_state_vfs_native_operation_fields);
}

json::OrderedJson to_json(const std::vector<StateVfsNativeOperation>& operations) {
    // As with the drafts, no operations gives [] and not null.
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& op : operations)
        out.push_back(to_json(op));
    return out;
}

json::OrderedJson to_json(const StateVfsNativeRecoveryReport& report) {
    return fields::write(report, k_state_vfs_native_recovery_report_fields);
}

} // namespace zorvel::state
