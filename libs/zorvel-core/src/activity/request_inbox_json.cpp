// The JSON forms of the request inboxes: every page and request says what it leaves out.
#include "detail_rules.hpp"

#include <zorvel/activity/request_inbox.hpp>

#include <utility>

namespace zorvel::activity {
namespace {

using json::optional_json;

template <typename Request>
json::Json report_json(const StateRequestReport<Request>& report) {
    json::Json requests = json::Json::array();
    for (const auto& request : report.requests)
        requests.push_back(to_json(request));
    return {
        {"root", report.root},
        {"state_exists", report.state_exists},
        {"project", optional_json(report.project)},
        {"status", optional_json(report.status)},
        {"before_id", optional_json(report.before_id)},
        {"after_id", optional_json(report.after_id)},
        {"limit", report.limit},
        {"latest_first", report.latest_first},
        {"has_more", report.has_more},
        {"last_request_id", optional_json(report.last_request_id)},
        {"next_before_id", optional_json(report.next_before_id)},
        {"total_request_count", report.total_request_count},
        {"request_count", report.request_count},
        {"pending_count", report.pending_count},
        {"approved_count", report.approved_count},
        {"denied_count", report.denied_count},
        {"fulfilled_count", report.fulfilled_count},
        {"requests", std::move(requests)},
        {"project_paths_returned", true},
        {"raw_event_json_returned", false},
        {"file_contents_returned", false},
        {"secret_values_returned", false},
    };
}

} // namespace

json::Json to_json(const StateCloudVaultPullRequestEvent& request) {
    return {
        {"id", request.id},
        {"project", optional_json(request.project)},
        {"status", request.status},
        {"key", optional_json(request.key)},
        {"surface", optional_json(request.surface)},
        {"requested_by", optional_json(request.requested_by)},
        {"session", optional_json(request.session)},
        {"reason", optional_json(request.reason)},
        {"decision", optional_json(request.decision)},
        {"decision_event_id", optional_json(request.decision_event_id)},
        {"decision_reason", optional_json(request.decision_reason)},
        {"decided_at", optional_json(request.decided_at)},
        {"fulfilled_event_id", optional_json(request.fulfilled_event_id)},
        {"pull_event_id", optional_json(request.pull_event_id)},
        {"fulfilled_at", optional_json(request.fulfilled_at)},
        {"pull_performed", request.pull_performed},
        {"project_path_returned", request.project.has_value()},
        {"ciphertext_returned", false},
        {"ciphertext_hex_returned", false},
        {"raw_event_json_returned", false},
        {"file_contents_returned", false},
        {"secret_values_returned", false},
        {"created_at", request.created_at},
    };
}

json::Json to_json(const StateCloudVaultPullRequestReport& report) {
    auto out = report_json(report);
    out["ciphertext_bodies_returned"] = false;
    out["ciphertext_hex_returned"] = false;
    return out;
}

json::Json to_json(const StateProjectHydrationRequestEvent& request) {
    return {
        {"id", request.id},
        {"project", optional_json(request.project)},
        {"status", request.status},
        {"surface", optional_json(request.surface)},
        {"clone_mode", optional_json(request.clone_mode)},
        {"branch", optional_json(request.branch)},
        {"remote", optional_json(request.remote)},
        {"remote_recorded", request.target.has_value()},
        {"requested_by", optional_json(request.requested_by)},
        {"session", optional_json(request.session)},
        {"reason", optional_json(request.reason)},
        {"decision", optional_json(request.decision)},
        {"decision_event_id", optional_json(request.decision_event_id)},
        {"decision_reason", optional_json(request.decision_reason)},
        {"decided_at", optional_json(request.decided_at)},
        {"fulfilled_event_id", optional_json(request.fulfilled_event_id)},
        {"hydrated_event_id", optional_json(request.hydrated_event_id)},
        {"fulfilled_at", optional_json(request.fulfilled_at)},
        {"hydration_performed", request.hydration_performed},
        {"project_path_returned", request.project.has_value()},
        // `remote` is the shown form: never a local path or a credential.
        {"remote_path_returned", false},
        {"target_path_returned", false},
        {"raw_event_json_returned", false},
        {"file_contents_returned", false},
        {"secret_values_returned", false},
        {"created_at", request.created_at},
    };
}

json::Json to_json(const StateProjectHydrationRequestReport& report) {
    auto out = report_json(report);
    out["remote_paths_returned"] = false;
    out["target_paths_returned"] = false;
    return out;
}

} // namespace zorvel::activity
