// The decisions and fulfilments that link back to an agent request, read from the event log.
#include "detail_rules.hpp"
#include "request_metadata.hpp"

#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/state/statement.hpp>

#include <span>
#include <utility>

namespace zorvel::activity {
namespace {

std::optional<std::int64_t> linked_request(const json::Json& detail) {
    return detail::signed_id(detail::member(detail, "request_event_id"));
}

// The request an event links to, as the events index holds it: integers only, so the
// lookup and the detail reader agree.
constexpr std::string_view k_linked_events_sql =
    "SELECT id, kind, subject, detail_json, created_at FROM events WHERE kind = ?1 AND "
    "(CASE WHEN json_valid(detail_json) THEN json_extract(detail_json, '$.request_event_id') "
    "END) = ?2 ORDER BY id DESC";
constexpr std::string_view k_kind_events_sql =
    "SELECT id, kind, subject, detail_json, created_at FROM events WHERE kind = ?1 "
    "ORDER BY id DESC";

// Calls `visit` with each event of `kind` (linked to `request` when given), newest first,
// until it returns true. Every event is seen: there is no window.
template <typename Visit>
Result<void> scan_events(state::LocalState& state,
                         std::string_view kind,
                         std::optional<std::int64_t> request,
                         Visit visit) {
    ZORVEL_TRY_ASSIGN(
        auto query,
        state::Statement::prepare(state.db(), request ? k_linked_events_sql : k_kind_events_sql));
    ZORVEL_TRY(query.bind_text(1, kind));
    if (request)
        ZORVEL_TRY(query.bind_int64(2, *request));
    for (;;) {
        ZORVEL_TRY_ASSIGN(bool has_row, query.step());
        if (!has_row)
            return {};
        state::StateEvent event;
        ZORVEL_TRY_ASSIGN(event.id, query.column_int64(0));
        ZORVEL_TRY_ASSIGN(event.kind, query.column_text(1));
        ZORVEL_TRY_ASSIGN(event.subject, query.column_optional_text(2));
        ZORVEL_TRY_ASSIGN(event.detail_json, query.column_text(3));
        ZORVEL_TRY_ASSIGN(event.created_at, query.column_int64(4));
        if (visit(event))
            return {};
    }
}

// One kind of event to read, and the status its records get (none for fulfilments).
struct Pass {
    std::string_view kind;
    std::string_view status;
};

// What one lookup reads: its passes, the record's event id (the greater is the newer) and
// the record each event gives.
template <typename Record>
struct Lookup {
    std::span<const Pass> passes;
    std::int64_t Record::*event_id;
    std::optional<Record> (*build)(const state::StateEvent&, std::string_view);
};

// Each request's newest record over every event of the passes' kinds.
template <typename Record>
Result<RequestLookup<Record>> newest_by_request(state::LocalState& state,
                                                const Lookup<Record>& lookup) {
    const auto event_id = lookup.event_id;
    RequestLookup<Record> map;
    for (const auto& pass : lookup.passes) {
        ZORVEL_TRY(scan_events(state, pass.kind, std::nullopt, [&](const state::StateEvent& event) {
            auto record = lookup.build(event, pass.status);
            if (!record)
                return false;
            auto found = map.find(record->request_event_id);
            if (found == map.end())
                map.emplace(record->request_event_id, std::move(*record));
            else if ((*record).*event_id > found->second.*event_id)
                found->second = std::move(*record);
            return false;
        }));
    }
    return map;
}

// The same for one request, through the index: each pass stops at its newest event that
// links the request.
template <typename Record>
Result<std::optional<Record>>
newest_for_request(state::LocalState& state, const Lookup<Record>& lookup, std::int64_t request) {
    const auto event_id = lookup.event_id;
    std::optional<Record> newest;
    for (const auto& pass : lookup.passes) {
        ZORVEL_TRY(scan_events(state, pass.kind, request, [&](const state::StateEvent& event) {
            auto record = lookup.build(event, pass.status);
            if (!record || record->request_event_id != request)
                return false;
            if (!newest || (*record).*event_id > (*newest).*event_id)
                newest = std::move(*record);
            return true;
        }));
    }
    return newest;
}

// Both request kinds record a decision the same way; only the record type differs.
template <typename Record>
std::optional<Record> decision_from_event(const state::StateEvent& event, std::string_view status) {
    auto detail = detail::parse_detail(event.detail_json);
    auto request = linked_request(detail);
    if (!request)
        return std::nullopt;
    return Record{
        .status = std::string(status),
        .reason = detail::json_safe_request_metadata(detail, "reason"),
        .request_event_id = *request,
        .decision_event_id = event.id,
        .decided_at = event.created_at,
    };
}

// A fulfilment links its request and, under `linked_key`, the event that did the work.
template <typename Record>
std::optional<Record> fulfillment_from_event(const state::StateEvent& event,
                                             std::optional<std::int64_t> Record::*linked,
                                             std::string_view linked_key) {
    auto detail = detail::parse_detail(event.detail_json);
    auto request = linked_request(detail);
    if (!request)
        return std::nullopt;
    Record record{};
    record.*linked = detail::signed_id(detail::member(detail, linked_key));
    record.request_event_id = *request;
    record.fulfilled_event_id = event.id;
    record.fulfilled_at = event.created_at;
    return record;
}

std::optional<StateCloudVaultPullDecisionStatus>
vault_decision_from_event(const state::StateEvent& event, std::string_view status) {
    return decision_from_event<StateCloudVaultPullDecisionStatus>(event, status);
}

std::optional<StateCloudVaultPullFulfillmentStatus>
vault_fulfillment_from_event(const state::StateEvent& event, std::string_view) {
    return fulfillment_from_event(
        event, &StateCloudVaultPullFulfillmentStatus::pull_event_id, "pull_event_id");
}

std::optional<StateProjectHydrationFulfillmentStatus>
hydration_fulfillment_from_event(const state::StateEvent& event, std::string_view) {
    return hydration_fulfillment_status_from_event(event);
}

constexpr Pass k_vault_decision_passes[] = {{"cloud_vault_pull_approved", "approved"},
                                            {"cloud_vault_pull_denied", "denied"}};
constexpr Pass k_vault_fulfillment_passes[] = {{"cloud_vault_pull_fulfilled", ""}};
constexpr Pass k_hydration_decision_passes[] = {{"project_hydration_approved", "approved"},
                                                {"project_hydration_denied", "denied"}};
constexpr Pass k_hydration_fulfillment_passes[] = {{"project_hydration_fulfilled", ""}};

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
    hydration_decision_status_from_event};
constexpr Lookup<StateProjectHydrationFulfillmentStatus> k_hydration_fulfillments{
    k_hydration_fulfillment_passes,
    &StateProjectHydrationFulfillmentStatus::fulfilled_event_id,
    hydration_fulfillment_from_event};

} // namespace

Result<RequestLookup<StateCloudVaultPullDecisionStatus>>
cloud_vault_pull_decisions_by_request(state::LocalState& state) {
    return newest_by_request(state, k_vault_decisions);
}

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

std::optional<StateProjectHydrationDecisionStatus>
hydration_decision_status_from_event(const state::StateEvent& event, std::string_view status) {
    return decision_from_event<StateProjectHydrationDecisionStatus>(event, status);
}

std::optional<StateProjectHydrationFulfillmentStatus>
hydration_fulfillment_status_from_event(const state::StateEvent& event) {
    return fulfillment_from_event(
        event, &StateProjectHydrationFulfillmentStatus::hydrated_event_id, "hydrated_event_id");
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

Result<std::optional<StateProjectHydrationFulfillmentStatus>>
project_hydration_fulfillment_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return newest_for_request(state, k_hydration_fulfillments, request_event_id);
}

} // namespace zorvel::activity
