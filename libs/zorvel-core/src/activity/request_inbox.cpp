#include "detail_rules.hpp"
#include "request_metadata.hpp"

#include <zorvel/support/secret_text.hpp>
#include <zorvel/activity/audit.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <functional>
#include <utility>

namespace zorvel::activity {
namespace {

using detail::optional_json;

constexpr std::string_view k_hydration_requested = "project_hydration_requested";

constexpr std::string_view k_vault_pull_requested = "cloud_vault_pull_requested";
constexpr std::string_view k_hydration_label = "project hydration request";
constexpr std::string_view k_vault_label = "cloud vault pull request";

ZorvelError invalid(std::string_view label, std::string_view rest) {
    return ZorvelError::invalid_command(std::string(label) + std::string(rest));
}

Result<std::string> project_filter(std::string_view label, std::string_view project) {
    auto trimmed = text::trim(project);
    if (trimmed.empty())
        return fail(invalid(label, " project filter must not be empty"));
    if (!detail::is_safe_relative_project(trimmed))
        return fail(invalid(label, " project filter must be a safe workspace-relative path"));
    return std::string(trimmed);
}

Result<std::string> status_filter(std::string_view label, std::string_view status) {
    auto trimmed = text::trim(status);
    if (trimmed.empty())
        return fail(invalid(label, " status filter must not be empty"));
    auto lowered = text::ascii_lower(trimmed);
    if (lowered != "pending" && lowered != "approved" && lowered != "denied"
        && lowered != "fulfilled")
        return fail(
            ZorvelError::invalid_command("unsupported " + std::string(label) + " status `"
                                         + secrets::shown_text(lowered) + "`; use pending, approved, denied, or fulfilled"));
    return lowered;
}

Result<std::optional<std::int64_t>>
cursor(std::string_view label, std::string_view name, std::optional<std::int64_t> value) {
    if (value && *value < 0)
        return fail(invalid(label, " " + std::string(name) + " must be zero or greater"));
    return value;
}

struct InboxQuery {
    std::optional<std::string> project{};
    std::optional<std::string> status{};
    std::optional<std::int64_t> before_id{};
    std::optional<std::int64_t> after_id{};
    std::uint64_t limit = 1;
};

template <typename ProjectFilter>
Result<InboxQuery> normalize_query(std::string_view label,
                                   const std::optional<std::string>& project,
                                   const std::optional<std::string>& status,
                                   std::optional<std::int64_t> before_id,
                                   std::optional<std::int64_t> after_id,
                                   std::uint64_t limit,
                                   ProjectFilter normalize_project) {
    InboxQuery query;
    if (project) {
        ZORVEL_TRY_ASSIGN(query.project, normalize_project(*project));
    }
    if (status) {
        ZORVEL_TRY_ASSIGN(query.status, status_filter(label, *status));
    }
    ZORVEL_TRY_ASSIGN(query.before_id, cursor(label, "before_id", before_id));
    ZORVEL_TRY_ASSIGN(query.after_id, cursor(label, "after_id", after_id));
    if (query.before_id && query.after_id)
        return fail(invalid(label, " inbox accepts either before_id or after_id, not both"));
    query.limit = std::clamp<std::uint64_t>(limit, 1, k_max_request_inbox_limit);
    return query;
}

// Reads one page: the requests, then each one's lookups (through `redact`), all on one
// read-only handle released before the report.
template <typename Request, typename Redact>
Result<StateRequestReport<Request>> page_requests(const std::filesystem::path& root,
                                                  std::string_view kind,
                                                  InboxQuery query,
                                                  Redact redact) {
    StateRequestReport<Request> report;
    report.root = text::lossy_utf8(root.string());
    report.project = std::move(query.project);
    report.status = std::move(query.status);
    report.before_id = query.before_id;
    report.after_id = query.after_id;
    report.limit = query.limit;
    report.latest_first = !query.after_id.has_value();
    const std::uint64_t fetch = report.status ? k_max_request_inbox_limit + 1 : report.limit + 1;

    std::vector<Request> redacted;
    std::uint64_t read_count = 0;
    {
        ZORVEL_TRY_ASSIGN(auto opened, state::LocalState::open_read_only(root));
        report.state_exists = opened.has_value();
        if (opened) {
            std::optional<std::string_view> subject;
            if (report.project)
                subject = *report.project;
            ZORVEL_TRY_ASSIGN(auto events,
                              opened->request_query_events(
                                  kind, subject, query.before_id, query.after_id, fetch));
            read_count = events.size();
            for (const auto& event : events) {
                ZORVEL_TRY_ASSIGN(auto request, redact(*opened, event));
                redacted.push_back(std::move(request));
            }
        }
    }

    report.total_request_count = read_count;
    std::vector<Request> kept;
    for (auto& request : redacted) {
        if (request.status == "pending")
            ++report.pending_count;
        else if (request.status == "approved")
            ++report.approved_count;
        else if (request.status == "denied")
            ++report.denied_count;
        else if (request.status == "fulfilled")
            ++report.fulfilled_count;
        if ((!report.status || request.status == *report.status) && kept.size() <= report.limit)
            kept.push_back(std::move(request));
    }
    report.has_more = read_count == fetch || kept.size() > report.limit;
    if (kept.size() > report.limit)
        kept.resize(report.limit);
    if (!kept.empty()) {
        auto [low, high] = std::minmax_element(
            kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        report.last_request_id = high->id;
        if (!query.after_id)
            report.next_before_id = low->id;
    }
    report.request_count = kept.size();
    report.requests = std::move(kept);
    return report;
}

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

// Keeps the record with the greater decision event id for each request.
template <typename Record>
void keep_newest_decision(RequestLookup<Record>& map, Record record) {
    auto found = map.find(record.request_event_id);
    if (found == map.end())
        map.emplace(record.request_event_id, std::move(record));
    else if (record.decision_event_id > found->second.decision_event_id)
        found->second = std::move(record);
}

template <typename Record, typename Build>
Result<RequestLookup<Record>> decisions_by_request(state::LocalState& state,
                                                   std::string_view approved_kind,
                                                   std::string_view denied_kind,
                                                   Build build) {
    RequestLookup<Record> map;
    const std::pair<std::string_view, std::string_view> passes[] = {{approved_kind, "approved"},
                                                                    {denied_kind, "denied"}};
    for (const auto& [kind, status] : passes) {
        ZORVEL_TRY(scan_events(state, kind, std::nullopt, [&](const state::StateEvent& event) {
            if (auto record = build(event, status))
                keep_newest_decision(map, std::move(*record));
            return false;
        }));
    }
    return map;
}

// The newest decision of either kind for one request, through the index.
template <typename Record, typename Build>
Result<std::optional<Record>> decision_for_request(state::LocalState& state,
                                                   std::string_view approved_kind,
                                                   std::string_view denied_kind,
                                                   std::int64_t request,
                                                   Build build) {
    std::optional<Record> newest;
    const std::pair<std::string_view, std::string_view> passes[] = {{approved_kind, "approved"},
                                                                    {denied_kind, "denied"}};
    for (const auto& [kind, status] : passes) {
        ZORVEL_TRY(scan_events(state, kind, request, [&](const state::StateEvent& event) {
            auto record = build(event, status);
            if (!record || record->request_event_id != request)
                return false;
            if (!newest || record->decision_event_id > newest->decision_event_id)
                newest = std::move(*record);
            return true;
        }));
    }
    return newest;
}

// Events come newest first, so the first record per request wins.
template <typename Record, typename Build>
Result<RequestLookup<Record>>
fulfillments_by_request(state::LocalState& state, std::string_view kind, Build build) {
    RequestLookup<Record> map;
    ZORVEL_TRY(scan_events(state, kind, std::nullopt, [&](const state::StateEvent& event) {
        if (auto record = build(event))
            map.emplace(record->request_event_id, std::move(*record));
        return false;
    }));
    return map;
}

template <typename Record, typename Build>
Result<std::optional<Record>> fulfillment_for_request(state::LocalState& state,
                                                      std::string_view kind,
                                                      std::int64_t request,
                                                      Build build) {
    std::optional<Record> newest;
    ZORVEL_TRY(scan_events(state, kind, request, [&](const state::StateEvent& event) {
        auto record = build(event);
        if (!record || record->request_event_id != request)
            return false;
        newest = std::move(*record);
        return true;
    }));
    return newest;
}

std::optional<StateCloudVaultPullDecisionStatus>
vault_decision_from_event(const state::StateEvent& event, std::string_view status) {
    auto detail = detail::parse_detail(event.detail_json);
    auto request = linked_request(detail);
    if (!request)
        return std::nullopt;
    return StateCloudVaultPullDecisionStatus{
        .status = std::string(status),
        .reason = detail::json_safe_request_metadata(detail, "reason"),
        .request_event_id = *request,
        .decision_event_id = event.id,
        .decided_at = event.created_at,
    };
}

std::optional<StateCloudVaultPullFulfillmentStatus>
vault_fulfillment_from_event(const state::StateEvent& event) {
    auto detail = detail::parse_detail(event.detail_json);
    auto request = linked_request(detail);
    if (!request)
        return std::nullopt;
    return StateCloudVaultPullFulfillmentStatus{
        .pull_event_id = detail::signed_id(detail::member(detail, "pull_event_id")),
        .request_event_id = *request,
        .fulfilled_event_id = event.id,
        .fulfilled_at = event.created_at,
    };
}

} // namespace

Result<RequestLookup<StateCloudVaultPullDecisionStatus>>
cloud_vault_pull_decisions_by_request(state::LocalState& state) {
    return decisions_by_request<StateCloudVaultPullDecisionStatus>(
        state, "cloud_vault_pull_approved", "cloud_vault_pull_denied", vault_decision_from_event);
}

Result<std::optional<StateCloudVaultPullDecisionStatus>>
cloud_vault_pull_decision_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return decision_for_request<StateCloudVaultPullDecisionStatus>(state,
                                                                   "cloud_vault_pull_approved",
                                                                   "cloud_vault_pull_denied",
                                                                   request_event_id,
                                                                   vault_decision_from_event);
}

Result<RequestLookup<StateCloudVaultPullFulfillmentStatus>>
cloud_vault_pull_fulfillments_by_request(state::LocalState& state) {
    return fulfillments_by_request<StateCloudVaultPullFulfillmentStatus>(
        state, "cloud_vault_pull_fulfilled", vault_fulfillment_from_event);
}

Result<std::optional<StateCloudVaultPullFulfillmentStatus>>
cloud_vault_pull_fulfillment_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return fulfillment_for_request<StateCloudVaultPullFulfillmentStatus>(
        state, "cloud_vault_pull_fulfilled", request_event_id, vault_fulfillment_from_event);
}

std::optional<StateProjectHydrationDecisionStatus>
hydration_decision_status_from_event(const state::StateEvent& event, std::string_view status) {
    auto detail = detail::parse_detail(event.detail_json);
    auto request = linked_request(detail);
    if (!request)
        return std::nullopt;
    return StateProjectHydrationDecisionStatus{
        .status = std::string(status),
        .reason = detail::json_safe_request_metadata(detail, "reason"),
        .request_event_id = *request,
        .decision_event_id = event.id,
        .decided_at = event.created_at,
    };
}

std::optional<StateProjectHydrationFulfillmentStatus>
hydration_fulfillment_status_from_event(const state::StateEvent& event) {
    auto detail = detail::parse_detail(event.detail_json);
    auto request = linked_request(detail);
    if (!request)
        return std::nullopt;
    return StateProjectHydrationFulfillmentStatus{
        .hydrated_event_id = detail::signed_id(detail::member(detail, "hydrated_event_id")),
        .request_event_id = *request,
        .fulfilled_event_id = event.id,
        .fulfilled_at = event.created_at,
    };
}

Result<RequestLookup<StateProjectHydrationDecisionStatus>>
project_hydration_decisions_by_request(state::LocalState& state) {
    return decisions_by_request<StateProjectHydrationDecisionStatus>(
        state,
        "project_hydration_approved",
        "project_hydration_denied",
        hydration_decision_status_from_event);
}

Result<std::optional<StateProjectHydrationDecisionStatus>>
project_hydration_decision_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return decision_for_request<StateProjectHydrationDecisionStatus>(
        state,
        "project_hydration_approved",
        "project_hydration_denied",
        request_event_id,
        hydration_decision_status_from_event);
}

Result<RequestLookup<StateProjectHydrationFulfillmentStatus>>
project_hydration_fulfillments_by_request(state::LocalState& state) {
    return fulfillments_by_request<StateProjectHydrationFulfillmentStatus>(
        state, "project_hydration_fulfilled", hydration_fulfillment_status_from_event);
}

Result<std::optional<StateProjectHydrationFulfillmentStatus>>
project_hydration_fulfillment_for_request(state::LocalState& state, std::int64_t request_event_id) {
    return fulfillment_for_request<StateProjectHydrationFulfillmentStatus>(
        state,
        "project_hydration_fulfilled",
        request_event_id,
        hydration_fulfillment_status_from_event);
}

StateProjectHydrationRequestEvent redacted_project_hydration_request_event(
    const state::StateEvent& event,
    const std::optional<StateProjectHydrationFulfillmentStatus>& fulfillment,
    const std::optional<StateProjectHydrationDecisionStatus>& decision) {
    auto detail = detail::parse_detail(event.detail_json);
    StateProjectHydrationRequestEvent out;
    out.id = event.id;
    // Agent-supplied text is shown only when it passes the same checks as on the way in.
    if (event.subject && detail::is_safe_relative_project(*event.subject))
        out.project = event.subject;
    out.surface = detail::json_safe_request_metadata(detail, "surface");
    out.clone_mode = detail::json_safe_request_metadata(detail, "clone_mode");
    out.branch = detail::json_safe_request_metadata(detail, "branch");
    out.requested_by = detail::json_safe_request_metadata(detail, "requested_by");
    out.session = detail::json_safe_request_metadata(detail, "session");
    out.reason = detail::json_safe_request_metadata(detail, "reason");
    out.hydration_performed =
        fulfillment.has_value() || detail::flag(detail, "hydration_performed");
    if (fulfillment)
        out.status = "fulfilled";
    else if (decision)
        out.status = decision->status;
    else
        out.status = "pending";
    if (decision) {
        out.decision = decision->status;
        out.decision_event_id = decision->decision_event_id;
        out.decision_reason = decision->reason;
        out.decided_at = decision->decided_at;
    }
    if (fulfillment) {
        out.fulfilled_event_id = fulfillment->fulfilled_event_id;
        out.hydrated_event_id = fulfillment->hydrated_event_id;
        out.fulfilled_at = fulfillment->fulfilled_at;
    }
    out.created_at = event.created_at;
    return out;
}

Result<std::string> normalize_project_hydration_request_project_filter(std::string_view project) {
    return project_filter(k_hydration_label, project);
}

Result<std::string> normalize_project_hydration_request_status_filter(std::string_view status) {
    return status_filter(k_hydration_label, status);
}

Result<std::optional<std::int64_t>>
normalize_project_hydration_request_cursor(std::optional<std::int64_t> value,
                                           std::string_view name) {
    return cursor(k_hydration_label, name, value);
}

Result<std::string> normalize_cloud_vault_pull_request_status_filter(std::string_view status) {
    return status_filter(k_vault_label, status);
}

Result<std::optional<std::int64_t>>
normalize_cloud_vault_pull_request_cursor(std::string_view name,
                                          std::optional<std::int64_t> value) {
    return cursor(k_vault_label, name, value);
}

Result<std::optional<StateProjectHydrationRequestEvent>>
project_hydration_request_event(const std::filesystem::path& root, std::int64_t request_event_id) {
    ZORVEL_TRY_ASSIGN(auto opened, state::LocalState::open_read_only(root));
    if (!opened)
        return std::optional<StateProjectHydrationRequestEvent>{};
    return project_hydration_request_event(*opened, request_event_id);
}

Result<std::optional<StateProjectHydrationRequestEvent>>
project_hydration_request_event(state::LocalState& state, std::int64_t request_event_id) {
    ZORVEL_TRY_ASSIGN(auto event, state.event_by_id(request_event_id));
    if (!event || event->kind != k_hydration_requested)
        return std::optional<StateProjectHydrationRequestEvent>{};
    ZORVEL_TRY_ASSIGN(auto fulfillment,
                      project_hydration_fulfillment_for_request(state, event->id));
    ZORVEL_TRY_ASSIGN(auto decision, project_hydration_decision_for_request(state, event->id));
    return std::optional(redacted_project_hydration_request_event(*event, fulfillment, decision));
}

Result<std::optional<StateCloudVaultPullRequestEvent>>
cloud_vault_pull_request_event(const std::filesystem::path& root, std::int64_t request_event_id) {
    ZORVEL_TRY_ASSIGN(auto opened, state::LocalState::open_read_only(root));
    if (!opened)
        return std::optional<StateCloudVaultPullRequestEvent>{};
    return cloud_vault_pull_request_event(*opened, request_event_id);
}

Result<std::optional<StateCloudVaultPullRequestEvent>>
cloud_vault_pull_request_event(state::LocalState& state, std::int64_t request_event_id) {
    ZORVEL_TRY_ASSIGN(auto event, state.event_by_id(request_event_id));
    if (!event || event->kind != k_vault_pull_requested)
        return std::optional<StateCloudVaultPullRequestEvent>{};
    ZORVEL_TRY_ASSIGN(auto decision, cloud_vault_pull_decision_for_request(state, event->id));
    ZORVEL_TRY_ASSIGN(auto fulfillment, cloud_vault_pull_fulfillment_for_request(state, event->id));
    return std::optional(redacted_cloud_vault_pull_request_event(*event, decision, fulfillment));
}

StateCloudVaultPullRequestEvent redacted_cloud_vault_pull_request_event(
    const state::StateEvent& event,
    const std::optional<StateCloudVaultPullDecisionStatus>& decision,
    const std::optional<StateCloudVaultPullFulfillmentStatus>& fulfillment) {
    auto detail = detail::parse_detail(event.detail_json);
    StateCloudVaultPullRequestEvent out;
    out.id = event.id;
    if (event.subject && detail::is_safe_relative_project(*event.subject))
        out.project = event.subject;
    out.key = detail::json_vault_key(detail, "key");
    out.surface = detail::json_safe_request_metadata(detail, "surface");
    out.requested_by = detail::json_safe_request_metadata(detail, "requested_by");
    out.session = detail::json_safe_request_metadata(detail, "session");
    out.reason = detail::json_safe_request_metadata(detail, "reason");
    out.pull_performed = fulfillment.has_value() || detail::flag(detail, "pull_performed");
    if (out.pull_performed)
        out.status = "fulfilled";
    else if (decision)
        out.status = decision->status;
    else
        out.status = "pending";
    if (decision) {
        out.decision = decision->status;
        out.decision_event_id = decision->decision_event_id;
        out.decision_reason = decision->reason;
        out.decided_at = decision->decided_at;
    }
    if (fulfillment) {
        out.fulfilled_event_id = fulfillment->fulfilled_event_id;
        out.pull_event_id = fulfillment->pull_event_id;
        out.fulfilled_at = fulfillment->fulfilled_at;
    }
    out.created_at = event.created_at;
    return out;
}

Result<StateProjectHydrationRequestReport>
project_hydration_request_events(const std::filesystem::path& root,
                                 const std::optional<std::string>& project,
                                 const std::optional<std::string>& status,
                                 std::optional<std::int64_t> before_id,
                                 std::optional<std::int64_t> after_id,
                                 std::uint64_t limit) {
    InboxQuery query;
    ZORVEL_TRY_ASSIGN(query,
                      normalize_query(k_hydration_label,
                                      project,
                                      status,
                                      before_id,
                                      after_id,
                                      limit,
                                      normalize_project_hydration_request_project_filter));
    return page_requests<StateProjectHydrationRequestEvent>(
        root,
        k_hydration_requested,
        std::move(query),
        [](state::LocalState& state,
           const state::StateEvent& event) -> Result<StateProjectHydrationRequestEvent> {
            ZORVEL_TRY_ASSIGN(auto fulfillment,
                              project_hydration_fulfillment_for_request(state, event.id));
            ZORVEL_TRY_ASSIGN(auto decision,
                              project_hydration_decision_for_request(state, event.id));
            return redacted_project_hydration_request_event(event, fulfillment, decision);
        });
}

Result<StateCloudVaultPullRequestReport>
cloud_vault_pull_request_events(const std::filesystem::path& root,
                                const std::optional<std::string>& project,
                                const std::optional<std::string>& status,
                                std::optional<std::int64_t> before_id,
                                std::optional<std::int64_t> after_id,
                                std::uint64_t limit) {
    InboxQuery query;
    ZORVEL_TRY_ASSIGN(query,
                      normalize_query(k_vault_label,
                                      project,
                                      status,
                                      before_id,
                                      after_id,
                                      limit,
                                      normalize_cloud_vault_pull_request_project_filter));
    return page_requests<StateCloudVaultPullRequestEvent>(
        root,
        k_vault_pull_requested,
        std::move(query),
        [](state::LocalState& state,
           const state::StateEvent& event) -> Result<StateCloudVaultPullRequestEvent> {
            ZORVEL_TRY_ASSIGN(auto decision,
                              cloud_vault_pull_decision_for_request(state, event.id));
            ZORVEL_TRY_ASSIGN(auto fulfillment,
                              cloud_vault_pull_fulfillment_for_request(state, event.id));
            return redacted_cloud_vault_pull_request_event(event, decision, fulfillment);
        });
}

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
