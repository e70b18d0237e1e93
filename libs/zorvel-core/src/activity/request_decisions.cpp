// The decisions on the requests of the inbox: approving, denying and fulfilling a project
// hydration request, approving or denying a vault pull. Each reads its request through the
// inbox's lookups inside the transaction that records the decision.
#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/workspace/hydration.hpp>

#include <string>
#include <utility>

namespace zorvel::activity {
namespace {

// The rest is appended without a separator, so it must bring its own leading space: id 7 with "
// was not found" gives "project hydration request event #7 was not found".
ZorvelError hydration_request_error(std::int64_t id, std::string_view rest) {
    return ZorvelError::invalid_command("project hydration request event #" + std::to_string(id)
                                        + std::string(rest));
}

// The request as the inbox sees it, refused when missing, fulfilled or without a path.
Result<StateProjectHydrationRequestEvent> open_hydration_request(state::LocalState& state,
                                                                 std::int64_t id) {
    // A denied request passes this function on purpose: deciding must get as far as the earlier
    // decision, to return or refuse it. Fulfilling adds its own test for denial.
    ZORVEL_TRY_ASSIGN(auto found, project_hydration_request_event(state, id));
    if (!found)
        return fail(hydration_request_error(id, " was not found"));
    if (found->fulfilled_event_id)
        return fail(hydration_request_error(
            id, " was already fulfilled as event #" + std::to_string(*found->fulfilled_event_id)));
    // Callers dereference the project without testing it again, so this refusal is what makes that
    // valid.
    if (!found->project)
        return fail(hydration_request_error(id, " has no project path"));
    return std::move(*found);
}

// Narrows the open check for fulfilling: the request must also not be denied and must carry a
// bound target, which callers dereference. Only "denied" is compared, so pending and approved
// requests both pass.
Result<StateProjectHydrationRequestEvent> fulfillable_hydration_request(state::LocalState& state,
                                                                        std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto request, open_hydration_request(state, id));
    if (request.status == "denied")
        return fail(hydration_request_error(
            id, " was denied, and a request is decided once: it cannot be fulfilled"));
    // Without the remote it was made for, nothing tells what an approval of it covers.
    if (!request.target)
        return fail(hydration_request_error(
            id,
            " recorded no remote, so no approval of it can say what would be cloned; request "
            "it again"));
    return request;
}

// As with the hydration error, the rest must start with a space.
ZorvelError pull_request_error(std::int64_t id, std::string_view rest) {
    return ZorvelError::invalid_command("cloud vault pull request event #" + std::to_string(id)
                                        + std::string(rest));
}

// The request as the inbox sees it, refused when missing, fulfilled or incomplete.
Result<StateCloudVaultPullRequestEvent> open_pull_request(state::LocalState& state,
                                                          std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto found, cloud_vault_pull_request_event(state, id));
    if (!found)
        return fail(pull_request_error(id, " was not found"));
    // The inbox view derives the "fulfilled" status from pull_performed, so a request whose own
    // detail carries the flag is closed even when no fulfilment event is found.
    if (found->status == "fulfilled" || found->pull_performed)
        return fail(pull_request_error(id, " was already fulfilled"));
    if (!found->project)
        return fail(pull_request_error(id, " has no project path"));
    // The view leaves the key empty when the stored one is not accepted. Deciding dereferences
    // both project and key, so both must be present past this point.
    if (!found->key)
        return fail(pull_request_error(id, " has no valid vault key"));
    return std::move(*found);
}

// A request is decided once: the same decision again is the one already recorded; another
// is refused, naming the first.
template <class Decided>
Result<std::optional<Decided>> earlier_decision(const std::optional<Decided>& first,
                                                std::string_view wanted,
                                                std::string_view what,
                                                std::int64_t id) {
    // Three outcomes: an empty optional means go on and record, a filled one means return the
    // recorded decision, and an error means a conflict. If event #12 approved the request and
    // "denied" is wanted, the error names #12 and says it stays approved.
    if (!first)
        return std::optional<Decided>{};
    if (first->status == wanted)
        return first;
    return fail(ZorvelError::invalid_command(
        std::string(what) + " event #" + std::to_string(id) + " was already " + first->status
        + " as event #" + std::to_string(first->decision_event_id)
        + "; a request is decided once, so it stays " + first->status));
}

// The voice of the request, naming its tool, or the surface where the request has no name.
state::Speaker speaker_of(const request::Context& context, std::string_view surface) {
    // Works on a local speaker, so the fallback name is not written back to the context.
    auto speaker = context.speaker();
    if (speaker.tool.empty())
        speaker.tool = std::string(surface);
    return speaker;
}

} // namespace

// Records one decision event and its vouch in a single transaction, or returns the earlier
// decision when the same one was already made. Every return before the commit, including the
// repeat case, leaves without committing anything.
Result<workspace::ProjectHydrationDecisionReport>
decide_project_hydration_request(request::Context& context,
                                 std::int64_t request_event_id,
                                 workspace::ProjectHydrationDecision decision,
                                 const std::optional<std::string>& reason,
                                 std::string_view surface) {
    {
        // Refuse a missing request before anything is created; the handle is the one the
        // decision is written through.
        ZORVEL_TRY_ASSIGN(const auto* existing, context.existing_state_for_write());
        if (existing == nullptr)
            return fail(hydration_request_error(request_event_id, " was not found"));
    }
    // Asked for only after the check above, since this handle may bring a state into being where
    // none existed.
    ZORVEL_TRY_ASSIGN(auto* writing, context.state_for_write());
    auto& local = *writing;
    ZORVEL_TRY_ASSIGN(auto tx, local.begin_change());
    // Read after the transaction has begun, so the status that is checked here is also the one
    // written to the audit detail as the previous status.
    ZORVEL_TRY_ASSIGN(auto request, open_hydration_request(local, request_event_id));
    // Runs before the search for an earlier decision, so an unacceptable reason is refused even
    // when the decision itself would be a mere repeat.
    ZORVEL_TRY_ASSIGN(
        auto normalized,
        workspace::normalize_project_hydration_request_metadata("decision_reason", reason));
    // Anything other than approved is recorded as denied, so a further decision value would need
    // its own kind here.
    const std::string kind = decision == workspace::ProjectHydrationDecision::approved
                                 ? "project_hydration_approved"
                                 : "project_hydration_denied";
    ZORVEL_TRY_ASSIGN(const auto first,
                      project_hydration_decision_for_request(local, request_event_id));
    ZORVEL_TRY_ASSIGN(const auto same,
                      earlier_decision(first,
                                       workspace::decision_name(decision),
                                       "project hydration request",
                                       request_event_id));
    // A repeat records no second event. The caller gets the first event's id and reason, and the
    // newly given reason is dropped. The previous status then usually equals the status: approving
    // twice reports approved for both.
    if (same)
        return workspace::ProjectHydrationDecisionReport{
            .request_event_id = request_event_id,
            .decision_event_id = same->decision_event_id,
            .path = *request.project,
            .decision = decision,
            .reason = same->reason,
            .previous_status = request.status,
            .status = std::string(workspace::decision_name(decision)),
        };
    ZORVEL_TRY(
        state::record_event_tx(tx,
                               kind,
                               *request.project,
                               workspace::project_hydration_decision_audit_detail(
                                   surface, request_event_id, decision, normalized, request.status),
                               state::unix_timestamp()));
    // Must be read before anything else is inserted on this connection, because the row id
    // describes only the latest insert and the vouch below needs the event's id.
    const auto decision_event_id = tx.db().last_insert_rowid();
    // Belongs to the same transaction as the event: if vouching fails, the function returns before
    // the commit and the decision is not committed alone.
    ZORVEL_TRY(state::vouch_answer(
        tx.db(), decision_event_id, request_event_id, speaker_of(context, surface)));
    ZORVEL_TRY(tx.commit());
    return workspace::ProjectHydrationDecisionReport{
        .request_event_id = request_event_id,
        .decision_event_id = decision_event_id,
        .path = *request.project,
        .decision = decision,
        .reason = std::move(normalized),
        .previous_status = request.status,
        .status = std::string(workspace::decision_name(decision)),
    };
}

// Works in three steps: check the request and copy out what it allows, clone, then check again and
// record two events. Those events and the vouch share one transaction.
Result<workspace::ProjectHydrationFulfillmentReport> fulfill_project_hydration_request(
    request::Context& context, std::int64_t request_event_id, std::string_view surface) {
    const auto& root = context.root();
    // Path and target are kept outside the block because the request they come from ends with it,
    // while the clone and the events still need them.
    std::string path;
    workspace::HydrationTarget approved;
    {
        ZORVEL_TRY_ASSIGN(auto* existing, context.existing_state_for_write());
        if (existing == nullptr)
            return fail(hydration_request_error(request_event_id, " was not found"));
        ZORVEL_TRY_ASSIGN(auto request, fulfillable_hydration_request(*existing, request_event_id));
        path = *request.project;
        // The clone gets the remote and branch bound to the request when it was made, not values
        // supplied by whoever fulfils it.
        approved = std::move(*request.target);
    }
    // The clone runs outside any transaction; the request is checked again before the
    // events are written, so two fulfilments cannot both be recorded.
    ZORVEL_TRY_ASSIGN(auto clone, workspace::hydrate_approved_project(root, path, approved));
    ZORVEL_TRY_ASSIGN(auto* writing, context.state_for_write());
    auto& local = *writing;
    ZORVEL_TRY_ASSIGN(auto tx, local.begin_change());
    // Only the refusal matters, so the returned request is dropped. If another fulfilment or a
    // denial was recorded during the clone, this stops the events, although the clone step has
    // already run.
    ZORVEL_TRY(fulfillable_hydration_request(local, request_event_id));
    // One timestamp serves both events, so they cannot appear to have happened at different times.
    const auto now = state::unix_timestamp();
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "project_hydrated",
                                      path,
                                      workspace::project_hydration_audit_detail(surface, clone),
                                      now));
    // Taken before the second insert because that event's detail cites it. If the hydrated event
    // gets id 41, the fulfilled one refers to 41 and then has an id of its own.
    const auto hydrated_event_id = tx.db().last_insert_rowid();
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "project_hydration_fulfilled",
                                      path,
                                      workspace::project_hydration_fulfilled_audit_detail(
                                          surface, request_event_id, hydrated_event_id, clone),
                                      now));
    // This second id is the one that answers the request, so the vouch is attached to it and not
    // to the hydrated event.
    const auto fulfilled_event_id = tx.db().last_insert_rowid();
    ZORVEL_TRY(state::vouch_answer(
        tx.db(), fulfilled_event_id, request_event_id, speaker_of(context, surface)));
    ZORVEL_TRY(tx.commit());
    // Path, branch and clone mode are reported from the clone result, and already_present passes
    // on whether it found the project in place.
    return workspace::ProjectHydrationFulfillmentReport{
        .request_event_id = request_event_id,
        .hydrated_event_id = hydrated_event_id,
        .fulfilled_event_id = fulfilled_event_id,
        .path = clone.path,
        .branch = clone.branch,
        .clone_mode = clone.clone_mode,
        .already_present = clone.already_present,
    };
}

// Follows the same course as the hydration decision, with one difference: the request is checked
// for being open before the reason is normalized, so a closed request is reported ahead of a bad
// reason.
Result<vault::CloudVaultPullDecisionReport>
decide_cloud_vault_pull_request(request::Context& context,
                                std::int64_t request_event_id,
                                vault::CloudVaultPullDecision decision,
                                const std::optional<std::string>& reason,
                                std::string_view surface) {
    {
        // Refuse a missing or closed request before anything is created.
        ZORVEL_TRY_ASSIGN(auto* existing, context.existing_state_for_write());
        if (existing == nullptr)
            return fail(pull_request_error(request_event_id, " was not found"));
        // Called only for its refusals; the request used below is read afresh inside the
        // transaction.
        ZORVEL_TRY(open_pull_request(*existing, request_event_id));
    }
    // Done before the write handle is asked for, so a refused reason neither creates a state nor
    // starts a transaction.
    ZORVEL_TRY_ASSIGN(
        auto normalized,
        vault::normalize_cloud_vault_pull_request_metadata("decision_reason", reason));
    ZORVEL_TRY_ASSIGN(auto* writing, context.state_for_write());
    auto& local = *writing;
    ZORVEL_TRY_ASSIGN(auto tx, local.begin_change());
    // Checked again under the write lock, so a fulfilment in between is seen.
    ZORVEL_TRY_ASSIGN(auto request, open_pull_request(local, request_event_id));
    // As with hydration, every value but approved is recorded as a denial.
    const std::string kind = decision == vault::CloudVaultPullDecision::approved
                                 ? "cloud_vault_pull_approved"
                                 : "cloud_vault_pull_denied";
    // Looked up within the transaction, so the test for an earlier decision and the insert below
    // belong to one change.
    ZORVEL_TRY_ASSIGN(const auto first,
                      cloud_vault_pull_decision_for_request(local, request_event_id));
    ZORVEL_TRY_ASSIGN(
        const auto same,
        earlier_decision(
            first, vault::decision_name(decision), "cloud vault pull request", request_event_id));
    // Returns the recorded event id and reason without writing. The project and key come from the
    // request, which was checked to have both.
    if (same)
        return vault::CloudVaultPullDecisionReport{
            .request_event_id = request_event_id,
            .decision_event_id = same->decision_event_id,
            .project = *request.project,
            .key = *request.key,
            .decision = decision,
            .reason = same->reason,
            .previous_status = request.status,
            .status = std::string(vault::decision_name(decision)),
        };
    ZORVEL_TRY(
        state::record_event_tx(tx,
                               kind,
                               *request.project,
                               vault::cloud_vault_pull_decision_audit_detail(
                                   surface, request_event_id, decision, normalized, request.status),
                               state::unix_timestamp()));
    // Read straight after the event insert, before vouching can insert anything that would change
    // the value.
    const auto decision_event_id = tx.db().last_insert_rowid();
    ZORVEL_TRY(state::vouch_answer(
        tx.db(), decision_event_id, request_event_id, speaker_of(context, surface)));
    // Until this succeeds the decision does not count, so the report is built only afterwards.
    ZORVEL_TRY(tx.commit());
    return vault::CloudVaultPullDecisionReport{
        .request_event_id = request_event_id,
        .decision_event_id = decision_event_id,
        .project = *request.project,
        .key = *request.key,
        .decision = decision,
        .reason = std::move(normalized),
        .previous_status = request.status,
        .status = std::string(vault::decision_name(decision)),
    };
}

// Applies the refusals of a fulfilment without cloning or recording, then checks the bound target
// against the workspace. It uses the read handle, and passing reserves nothing: fulfilling repeats
// the request checks itself.
Result<void> check_hydration_request_target(request::Context& context,
                                            std::int64_t request_event_id) {
    ZORVEL_TRY_ASSIGN(auto* existing, context.state_for_read());
    if (existing == nullptr)
        return fail(hydration_request_error(request_event_id, " was not found"));
    ZORVEL_TRY_ASSIGN(auto request, fulfillable_hydration_request(*existing, request_event_id));
    return workspace::check_hydration_target(context.root(), *request.project, *request.target);
}

} // namespace zorvel::activity
