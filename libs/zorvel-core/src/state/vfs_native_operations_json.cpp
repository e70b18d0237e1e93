// The JSON forms of native operations, their drafts and lease recoveries.
#include <zorvel/state/local_state.hpp>

namespace zorvel::state {

namespace {

} // namespace

json::Json to_json(const StateVfsNativeOperationDraft& d) {
    return json::Json{
        {"adapter", d.adapter},
        {"path", d.path},
        {"action", d.action},
        {"is_dir", d.is_dir},
        {"hydration_trigger", json::optional_json(d.hydration_trigger)},
        {"source", d.source},
        {"provider", json::optional_json(d.provider)},
        {"size", json::optional_json(d.size)},
        {"sha256", json::optional_json(d.sha256)},
        {"requires_download_lease", d.requires_download_lease},
        {"availability_intent", json::optional_json(d.availability_intent)},
        {"requested_by", json::optional_json(d.requested_by)},
        {"device_id", json::optional_json(d.device_id)},
        {"session", json::optional_json(d.session)},
        {"file_contents_returned", d.file_contents_returned},
        {"secret_values_returned", d.secret_values_returned},
    };
}

json::Json to_json(const std::vector<StateVfsNativeOperationDraft>& drafts) {
    json::Json out = json::Json::array();
    for (const auto& draft : drafts)
        out.push_back(to_json(draft));
    return out;
}

json::Json to_json(const StateVfsNativeOperation& op) {
    return json::Json{
        {"id", op.id},
        {"operation_key", op.operation_key},
        {"adapter", op.adapter},
        {"path", op.path},
        {"action", op.action},
        {"status", op.status},
        {"is_dir", op.is_dir},
        {"hydration_trigger", json::optional_json(op.hydration_trigger)},
        {"source", op.source},
        {"provider", json::optional_json(op.provider)},
        {"size", json::optional_json(op.size)},
        {"sha256", json::optional_json(op.sha256)},
        {"requires_download_lease", op.requires_download_lease},
        {"availability_intent", json::optional_json(op.availability_intent)},
        {"requested_by", json::optional_json(op.requested_by)},
        {"device_id", json::optional_json(op.device_id)},
        {"session", json::optional_json(op.session)},
        {"attempts", op.attempts},
        {"worker_id", json::optional_json(op.worker_id)},
        {"lease_expires_at", json::optional_json(op.lease_expires_at)},
        {"next_attempt_at", json::optional_json(op.next_attempt_at)},
        {"created_at", op.created_at},
        {"updated_at", op.updated_at},
        {"finished_at", json::optional_json(op.finished_at)},
        {"last_error", json::optional_json(op.last_error)},
        {"file_contents_returned", false},
        {"secret_values_returned", false},
    };
}

json::Json to_json(const std::vector<StateVfsNativeOperation>& operations) {
    json::Json out = json::Json::array();
    for (const auto& op : operations)
        out.push_back(to_json(op));
    return out;
}

json::Json to_json(const StateVfsNativeRecoveryReport& report) {
    return json::Json{
        {"adapter", json::optional_json(report.adapter)},
        {"force", report.force},
        {"recovered_count", report.recovered_count},
        {"recovered", to_json(report.recovered)},
        {"file_contents_returned", false},
        {"secret_values_returned", false},
    };
}

} // namespace zorvel::state
