// The decisions and fulfilments that count for an agent request, read from the event log
// through the one answer reader (which also judges their order).
#include "detail_rules.hpp"
#include "request_metadata.hpp"

#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/state/request_answers.hpp>

#include <span>
#include <utility>

namespace zorvel::activity {
namespace {

// One kind of event to read, and the status its records get (none for fulfilments).
struct Pass {
    // Selects the events a pass visits, so it must match the kind text in the log exactly.
    std::string_view kind;
    std::string_view status;
};

// What one lookup reads: its passes, the record's event id (the greater is the newer) and
// the record each answer gives for the request it counts for.
template <typename Record>
struct Lookup {
    // A view, not a copy: the arrays behind it must outlive the Lookup, which is why the passes
    // below stand at namespace scope.
    std::span<const Pass> passes;
    // Names the member that ranks records, as decisions keep their own id in decision_event_id and
    // fulfilments in fulfilled_event_id.
    std::int64_t Record::*event_id;
    // A plain function pointer, so every builder needs this exact signature, even one that has no
    // use for the status.
    Record (*build)(const state::StateEvent&, std::int64_t, std::string_view);
};

// Each request's newest record over every answer of the passes' kinds that counts.
template <typename Record>
Result<RequestLookup<Record>> newest_by_request(state::LocalState& state,
                                                const Lookup<Record>& lookup) {
    const auto event_id = lookup.event_id;
    RequestLookup<Record> map;
    // All passes fill one map, so their kinds compete for a request. If event 12 approves request
    // 7 and event 20 denies it, the first pass stores 12 and the second replaces it, since 20 >
    // 12. Had the approval been event 30, it would stay. The greater id wins whichever pass runs
    // first.
    for (const auto& pass : lookup.passes) {
        const auto keep = [&](const state::StateEvent& event, std::int64_t request) {
            auto record = lookup.build(event, request, pass.status);
            auto found = map.find(request);
            if (found == map.end())
                map.emplace(request, std::move(record));
            else if (record.*event_id > found->second.*event_id)
                found->second = std::move(record);
            // False keeps the visit going, since later events may answer other requests or give
            // this one a greater id.
            return false;
        };
        ZORVEL_TRY(state::visit_answers(state, pass.kind, std::nullopt, keep));
    }
    return map;
}

// The same for one request, through the index: each pass stops at its newest answer to it.
template <typename Record>
Result<std::optional<Record>>
newest_for_request(state::LocalState& state, const Lookup<Record>& lookup, std::int64_t request) {
    const auto event_id = lookup.event_id;
    // Shared by the passes, so the newest approval and the newest denial can be compared: with
    // approval 30 held, denial 20 changes nothing. If no pass finds an answer it stays empty, and
    // that is a normal result, not an error.
    std::optional<Record> newest;
    for (const auto& pass : lookup.passes) {
        const auto keep = [&](const state::StateEvent& event, std::int64_t linked) {
            auto record = lookup.build(event, linked, pass.status);
            if (!newest || record.*event_id > (*newest).*event_id)
                newest = std::move(record);
            // True ends the pass after one record. This relies on the visit starting at the newest
            // answer; from an older one, the wrong record would be kept.
            return true;
        };
        ZORVEL_TRY(state::visit_answers(state, pass.kind, request, keep));
    }
    return newest;
}

// Both request kinds record a decision the same way; only the record type differs.
template <typename Record>
Record
decision_record(const state::StateEvent& event, std::int64_t request, std::string_view status) {
    // The status comes from the pass, while the reason is read from the event's detail. Designated
    // initialisers must follow declaration order, so both decision types have to declare these
    // members in this sequence.
    auto detail = detail::parse_detail(event.detail_json);
    return Record{
        .status = std::string(status),
        .reason = detail::json_safe_request_metadata(detail, "reason"),
        .request_event_id = request,
        .decision_event_id = event.id,
        .decided_at = event.created_at,
    };
}

// A fulfilment links its request and, under `linked_key`, the event that did the work.
template <typename Record>
Record fulfillment_record(const state::StateEvent& event,
                          std::int64_t request,
                          std::optional<std::int64_t> Record::*linked,
                          std::string_view linked_key) {
    auto detail = detail::parse_detail(event.detail_json);
    // Filled step by step because the linked member is known only by pointer, which a designated
    // initialiser can't name.
    Record record{};
    // The link can come out empty and the record is still built, so readers must test it before
    // use.
    record.*linked = detail::signed_id(detail::member(detail, linked_key));
    record.request_event_id = request;
    record.fulfilled_event_id = event.id;
    record.fulfilled_at = event.created_at;
    return record;
}

std::optional<std::int64_t> linked_request(const state::StateEvent& event) {
    // Serves the two functions that start from a single event; the lookups get the request id from
    // visit_answers instead.
    return detail::signed_id(
        detail::member(detail::parse_detail(event.detail_json), "request_event_id"));
}

StateCloudVaultPullDecisionStatus vault_decision_from_event(const state::StateEvent& event,
                                                            std::int64_t request,
                                                            std::string_view status) {
    return decision_record<StateCloudVaultPullDecisionStatus>(event, request, status);
}

// The status is unnamed because it isn't used; it stays to match Lookup::build. The record type is
// deduced from the member pointer.
StateCloudVaultPullFulfillmentStatus vault_fulfillment_from_event(const state::StateEvent& event,
                                                                  std::int64_t request,
                                                                  std::string_view) {
    return fulfillment_record(
        event, request, &StateCloudVaultPullFulfillmentStatus::pull_event_id, "pull_event_id");
}

StateProjectHydrationDecisionStatus hydration_decision_from_event(const state::StateEvent& event,
                                                                  std::int64_t request,
                                                                  std::string_view status) {
    return decision_record<StateProjectHydrationDecisionStatus>(event, request, status);
}

StateProjectHydrationFulfillmentStatus hydration_fulfillment_from_event(
    const state::StateEvent& event, std::int64_t request, std::string_view) {
    return fulfillment_record(event,
                              request,
                              &StateProjectHydrationFulfillmentStatus::hydrated_event_id,
                              "hydrated_event_id");
}

// Approvals and denials belong to one lookup so that a later change of mind overrides the earlier
// decision.
constexpr Pass k_vault_decision_passes[] = {{"cloud_vault_pull_approved", "approved"},
                                            {"cloud_vault_pull_denied", "denied"}};
constexpr Pass k_vault_fulfillment_passes[] = {{"cloud_vault_pull_fulfilled", ""}};
constexpr Pass k_hydration_decision_passes[] = {{"project_hydration_approved", "approved"},
                                                {"project_hydration_denied", "denied"}};
constexpr Pass k_hydration_fulfillment_passes[] = {{"project_hydration_fulfilled", ""}};

// The id member named here must be the one the builder fills from event.id, or records would be
// ranked by another value.
constexpr Lookup<StateCloudVaultPullDecisionStatus> k_vault_decisions{
    k_vault_decision_passes,
    &StateCloudVaultPullDecisionStatus::decision_event_id,
    vault_decision_from_event};
constexpr Lookup<StateCloudVaultPullFulfillmentStatus> k_vault_fulfillments{
    k_vault_fulfillment_passes,
    &StateCloudVaultPullFulfillmentStatus::fulfilled_event_id,
    vault_fulfillment_from_event};
constexpr Lookup<StateProjectHydrationDecisionStatus> k_hydration_decisions{
    k_hydration_decision_passes,
    &StateProjectHydrationDecisionStatus::decision_event_id,
    hydration_decision_from_event};
constexpr Lookup<StateProjectHydrationFulfillmentStatus> k_hydration_fulfillments{
    k_hydration_fulfillment_passes,
    &StateProjectHydrationFulfillmentStatus::fulfilled_event_id,
    hydration_fulfillment_from_event};

} // namespace

// A request with no answer that counts has no entry in the map.
Result<RequestLookup<StateCloudVaultPullDecisionStatus>>
cloud_vault_pull_decisions_by_request(state::LocalState& state) {
    return newest_by_request(state, k_vault_decisions);
}

// Reads one request without building the whole map. An empty optional means no decision counts,
// which is different from a failed read.
Result<std::optional<StateCloudVaultPullDecisionStatus>>
cloud_vault_pull_decision_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return newest_for_request(state, k_vault_decisions, request_event_id);
}

Result<RequestLookup<StateCloudVaultPullFulfillmentStatus>>
cloud_vault_pull_fulfillments_by_request(state::LocalState& state) {
    return newest_by_request(state, k_vault_fulfillments);
}

Result<std::optional<StateCloudVaultPullFulfillmentStatus>>
cloud_vault_pull_fulfillment_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return newest_for_request(state, k_vault_fulfillments, request_event_id);
}

// Converts the one event it is given: no visit takes place, so newer answers are not considered,
// and the caller must supply the status that fits the event.
std::optional<StateProjectHydrationDecisionStatus>
hydration_decision_status_from_event(const state::StateEvent& event, std::string_view status) {
    const auto request = linked_request(event);
    if (!request)
        return std::nullopt;
    return hydration_decision_from_event(event, *request, status);
}

std::optional<StateProjectHydrationFulfillmentStatus>
hydration_fulfillment_status_from_event(const state::StateEvent& event) {
    const auto request = linked_request(event);
    if (!request)
        return std::nullopt;
    // The builder ignores its status argument, so the empty text never reaches the record.
    return hydration_fulfillment_from_event(event, *request, "");
}

Result<RequestLookup<StateProjectHydrationDecisionStatus>>
project_hydration_decisions_by_request(state::LocalState& state) {
    return newest_by_request(state, k_hydration_decisions);
}

Result<std::optional<StateProjectHydrationDecisionStatus>>
project_hydration_decision_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return newest_for_request(state, k_hydration_decisions, request_event_id);
}

Result<RequestLookup<StateProjectHydrationFulfillmentStatus>>
project_hydration_fulfillments_by_request(state::LocalState& state) {
    return newest_by_request(state, k_hydration_fulfillments);
}

// Ranks by the id of the fulfilment event, not by hydrated_event_id, which may be empty.
Result<std::optional<StateProjectHydrationFulfillmentStatus>>
project_hydration_fulfillment_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return newest_for_request(state, k_hydration_fulfillments, request_event_id);
}

} // namespace zorvel::activity
