/*
 * Turns one approve or deny answer, given by event number, into a recorded decision on whichever
 * kind of request that number names. The number is looked up first as a project hydration request
 * and then as a cloud vault pull request, and the first hit picks the decide call that follows.
 * Both paths return the same report type, which a field table turns into JSON. The state is opened
 * from the request context before either lookup runs, and the decide calls get that same context.
 */
#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/readiness/approval_decisions.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/vault/pull_requests.hpp>
#include <zorvel/workspace/hydration_requests.hpp>

namespace zorvel::readiness {

namespace {

using DecisionReport = AgentApprovalDecisionReport;

// The names here are the JSON keys and to_json writes from this table, so a member added to the
// report stays out of the reply until it has an entry.
constexpr auto k_decision_report_fields =
    std::tuple{fields::field("request_type", &DecisionReport::request_type),
               fields::field("request_event_id", &DecisionReport::request_event_id),
               fields::field("decision_event_id", &DecisionReport::decision_event_id),
               fields::field("project", &DecisionReport::project),
               fields::field("key", &DecisionReport::key),
               fields::field("decision", &DecisionReport::decision),
               fields::field("reason", &DecisionReport::reason),
               fields::field("previous_status", &DecisionReport::previous_status),
               fields::field("status", &DecisionReport::status),
               fields::field("hydration_performed", &DecisionReport::hydration_performed),
               fields::field("pull_performed", &DecisionReport::pull_performed),
               fields::field("project_path_returned", &DecisionReport::project_path_returned),
               fields::field("remote_returned", &DecisionReport::remote_returned),
               fields::field("target_returned", &DecisionReport::target_returned),
               fields::field("ciphertext_returned", &DecisionReport::ciphertext_returned),
               fields::field("ciphertext_hex_returned", &DecisionReport::ciphertext_hex_returned),
               fields::disclosure_flags<DecisionReport>()};

} // namespace

json::OrderedJson to_json(const AgentApprovalDecisionReport& r) {
    return fields::write(r, k_decision_report_fields);
}

// An absent state and a number neither lookup knows give the same not-found error. An error from a
// lookup or a decision returns at once: a failed hydration lookup is not followed by a pull
// lookup.
Result<AgentApprovalDecisionReport>
decide_agent_approval_request(request::Context& context,
                              std::int64_t request_event_id,
                              AgentApprovalDecision decision,
                              const std::optional<std::string>& reason,
                              std::string_view surface) {
    // One flag drives both request kinds. A value other than approve counts as a denial, and the
    // word in the report comes from the same flag as the enum passed on, so the two cannot
    // disagree.
    const bool approve = decision == AgentApprovalDecision::approve;
    const std::string word = approve ? "approved" : "denied";
    // Read through the handle the decision is then written with: nothing made when absent.
    ZORVEL_TRY_ASSIGN(auto* state, context.existing_state_for_write());
    if (state == nullptr)
        return fail(ZorvelError::invalid_command("agent approval request event #"
                                                 + std::to_string(request_event_id)
                                                 + " was not found"));
    ZORVEL_TRY_ASSIGN(auto hydration,
                      activity::project_hydration_request_event(*state, request_event_id));
    if (hydration) {
        ZORVEL_TRY_ASSIGN(auto decided,
                          activity::decide_project_hydration_request(
                              context,
                              request_event_id,
                              approve ? workspace::ProjectHydrationDecision::approved
                                      : workspace::ProjectHydrationDecision::denied,
                              reason,
                              surface));
        // Key is left at its default here, and project carries the path the decide call gave back.
        // The ids, reason and both statuses also come from that call, not from the arguments.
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
    ZORVEL_TRY_ASSIGN(auto pull,
                      activity::cloud_vault_pull_request_event(*state, request_event_id));
    if (!pull)
        return fail(ZorvelError::invalid_command("agent approval request event #"
                                                 + std::to_string(request_event_id)
                                                 + " was not found"));
    ZORVEL_TRY_ASSIGN(
        auto decided,
        activity::decide_cloud_vault_pull_request(context,
                                                  request_event_id,
                                                  approve ? vault::CloudVaultPullDecision::approved
                                                          : vault::CloudVaultPullDecision::denied,
                                                  reason,
                                                  surface));
    // Same shape as the hydration report, with the key filled in as well. In both,
    // project_path_returned is the one disclosure flag raised; hydration_performed and
    // pull_performed keep the defaults of the type.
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
