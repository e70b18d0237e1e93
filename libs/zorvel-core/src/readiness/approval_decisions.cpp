#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/readiness/approval_decisions.hpp>
#include <zorvel/vault/pull_requests.hpp>
#include <zorvel/workspace/hydration_requests.hpp>

namespace zorvel::readiness {

json::OrderedJson to_json(const AgentApprovalDecisionReport& r) {
    const auto optional = [](const std::optional<std::string>& value) {
        return json::optional_json(value);
    };
    json::OrderedJson out = json::OrderedJson::object();
    out["request_type"] = r.request_type;
    out["request_event_id"] = r.request_event_id;
    out["decision_event_id"] = r.decision_event_id;
    out["project"] = optional(r.project);
    out["key"] = optional(r.key);
    out["decision"] = r.decision;
    out["reason"] = optional(r.reason);
    out["previous_status"] = r.previous_status;
    out["status"] = r.status;
    out["hydration_performed"] = r.hydration_performed;
    out["pull_performed"] = r.pull_performed;
    out["project_path_returned"] = r.project_path_returned;
    out["remote_returned"] = r.remote_returned;
    out["target_returned"] = r.target_returned;
    out["ciphertext_returned"] = r.ciphertext_returned;
    out["ciphertext_hex_returned"] = r.ciphertext_hex_returned;
    out["file_contents_returned"] = r.file_contents_returned;
    out["secret_values_returned"] = r.secret_values_returned;
    return out;
}

Result<AgentApprovalDecisionReport>
decide_agent_approval_request(const std::filesystem::path& root,
                              std::int64_t request_event_id,
                              AgentApprovalDecision decision,
                              const std::optional<std::string>& reason,
                              std::string_view surface) {
    const bool approve = decision == AgentApprovalDecision::approve;
    const std::string word = approve ? "approved" : "denied";
    ZORVEL_TRY_ASSIGN(auto hydration,
                      activity::project_hydration_request_event(root, request_event_id));
    if (hydration) {
        ZORVEL_TRY_ASSIGN(auto decided,
                          activity::decide_project_hydration_request(
                              root,
                              request_event_id,
                              approve ? workspace::ProjectHydrationDecision::approved
                                      : workspace::ProjectHydrationDecision::denied,
                              reason,
                              surface));
        return AgentApprovalDecisionReport{
            .request_type = "project_hydration",
            .request_event_id = decided.request_event_id,
            .decision_event_id = decided.decision_event_id,
            .project = decided.path,
            .decision = word,
            .reason = decided.reason,
            .previous_status = decided.previous_status,
            .status = decided.status,
            .project_path_returned = true,
        };
    }
    ZORVEL_TRY_ASSIGN(auto pull, activity::cloud_vault_pull_request_event(root, request_event_id));
    if (!pull)
        return fail(ZorvelError::invalid_command("agent approval request event #"
                                                 + std::to_string(request_event_id)
                                                 + " was not found"));
    ZORVEL_TRY_ASSIGN(
        auto decided,
        activity::decide_cloud_vault_pull_request(root,
                                               request_event_id,
                                               approve ? vault::CloudVaultPullDecision::approved
                                                       : vault::CloudVaultPullDecision::denied,
                                               reason,
                                               surface));
    return AgentApprovalDecisionReport{
        .request_type = "vault_pull",
        .request_event_id = decided.request_event_id,
        .decision_event_id = decided.decision_event_id,
        .project = decided.project,
        .key = decided.key,
        .decision = word,
        .reason = decided.reason,
        .previous_status = decided.previous_status,
        .status = decided.status,
        .project_path_returned = true,
    };
}

} // namespace zorvel::readiness
