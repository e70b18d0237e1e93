// The JSON forms of native operations, their drafts and lease recoveries.
#include <zorvel/state/local_state.hpp>

namespace zorvel::state {

namespace {

json::Json optional_text(const std::optional<std::string>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

template <class T>
json::Json optional_number(const std::optional<T>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

} // namespace

json::Json to_json(const StateVfsNativeOperationDraft& d) {
    return json::Json{
        {"adapter", d.adapter},
        {"path", d.path},
        {"action", d.action},
        {"is_dir", d.is_dir},
        {"hydration_trigger", optional_text(d.hydration_trigger)},
        {"source", d.source},
        {"provider", optional_text(d.provider)},
        {"size", optional_number(d.size)},
        {"sha256", optional_text(d.sha256)},
        {"requires_download_lease", d.requires_download_lease},
        {"availability_intent", optional_text(d.availability_intent)},
        {"requested_by", optional_text(d.requested_by)},
        {"device_id", optional_text(d.device_id)},
        {"session", optional_text(d.session)},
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
        {"hydration_trigger", optional_text(op.hydration_trigger)},
        {"source", op.source},
        {"provider", optional_text(op.provider)},
        {"size", optional_number(op.size)},
        {"sha256", optional_text(op.sha256)},
        {"requires_download_lease", op.requires_download_lease},
        {"availability_intent", optional_text(op.availability_intent)},
        {"requested_by", optional_text(op.requested_by)},
        {"device_id", optional_text(op.device_id)},
        {"session", optional_text(op.session)},
        {"attempts", op.attempts},
        {"worker_id", optional_text(op.worker_id)},
        {"lease_expires_at", optional_number(op.lease_expires_at)},
        {"next_attempt_at", optional_number(op.next_attempt_at)},
        {"created_at", op.created_at},
        {"updated_at", op.updated_at},
        {"finished_at", optional_number(op.finished_at)},
        {"last_error", optional_text(op.last_error)},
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
        {"adapter", optional_text(report.adapter)},
        {"force", report.force},
        {"recovered_count", report.recovered_count},
        {"recovered", to_json(report.recovered)},
        {"file_contents_returned", false},
        {"secret_values_returned", false},
    };
}

} // namespace zorvel::state
