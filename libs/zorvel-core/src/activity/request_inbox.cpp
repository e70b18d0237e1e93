// The request inboxes: filters, one page of requests, and each request's redacted view.
#include "detail_rules.hpp"
#include "request_metadata.hpp"

#include <zorvel/activity/audit.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/remote.hpp>

#include <algorithm>
#include <utility>

namespace zorvel::activity {
namespace {

// Requests are found by comparing stored event kinds with these constants, so changing one would
// hide the requests already recorded under it.
constexpr std::string_view k_hydration_requested = "project_hydration_requested";

constexpr std::string_view k_vault_pull_requested = "cloud_vault_pull_requested";
// The labels open the error messages, and the texts joined to them supply the separating space.
constexpr std::string_view k_hydration_label = "project hydration request";
constexpr std::string_view k_vault_label = "cloud vault pull request";

ZorvelError invalid(std::string_view label, std::string_view rest) {
    return ZorvelError::invalid_command(std::string(label) + std::string(rest));
}

// The text is trimmed before it is checked, and the trimmed form is returned, since that is what
// gets matched against event subjects.
Result<std::string> project_filter(std::string_view label, std::string_view project) {
    auto trimmed = text::trim(project);
    if (trimmed.empty())
        return fail(invalid(label, " project filter must not be empty"));
    if (!detail::is_safe_relative_project(trimmed))
        return fail(invalid(label, " project filter must be a safe workspace-relative path"));
    return std::string(trimmed);
}

// Returns the lower-case form because page_requests compares statuses exactly: " Approved "
// becomes "approved". An unsupported value goes through shown_text before the message quotes it.
Result<std::string> status_filter(std::string_view label, std::string_view status) {
    auto trimmed = text::trim(status);
    if (trimmed.empty())
        return fail(invalid(label, " status filter must not be empty"));
    auto lowered = text::ascii_lower(trimmed);
    if (lowered != "pending" && lowered != "approved" && lowered != "denied"
        && lowered != "fulfilled")
        return fail(ZorvelError::invalid_command(
            "unsupported " + std::string(label) + " status `" + secrets::shown_text(lowered)
            + "`; use pending, approved, denied, or fulfilled"));
    return lowered;
}

// A negative cursor is refused here, not raised to zero as the activity feed does. An absent
// cursor passes through, and zero is valid.
Result<std::optional<std::int64_t>>
cursor(std::string_view label, std::string_view name, std::optional<std::int64_t> value) {
    if (value && *value < 0)
        return fail(invalid(label, text::concat(" ", name, " must be zero or greater")));
    return value;
}

// Once normalize_query has filled it, at most one cursor is set, the limit lies between 1 and the
// inbox maximum, and a status is one of the four lower-case names.
struct InboxQuery {
    std::optional<std::string> project{};
    std::optional<std::string> status{};
    std::optional<std::int64_t> before_id{};
    std::optional<std::int64_t> after_id{};
    std::uint64_t limit = 1;
};

// The first invalid value ends the call, in the order project, status, before_id, after_id; only
// then is the pair of cursors refused.
Result<InboxQuery> normalize_query(std::string_view label,
                                   const std::optional<std::string>& project,
                                   const std::optional<std::string>& status,
                                   std::optional<std::int64_t> before_id,
                                   std::optional<std::int64_t> after_id,
                                   std::uint64_t limit) {
    InboxQuery query;
    if (project) {
        ZORVEL_TRY_ASSIGN(query.project, project_filter(label, *project));
    }
    if (status) {
        ZORVEL_TRY_ASSIGN(query.status, status_filter(label, *status));
    }
    ZORVEL_TRY_ASSIGN(query.before_id, cursor(label, "before_id", before_id));
    ZORVEL_TRY_ASSIGN(query.after_id, cursor(label, "after_id", after_id));
    if (query.before_id && query.after_id)
        return fail(invalid(label, " inbox accepts either before_id or after_id, not both"));
    // The limit is adjusted without an error: 0 becomes 1 and anything above the maximum becomes
    // the maximum.
    query.limit = std::clamp<std::uint64_t>(limit, 1, k_max_request_inbox_limit);
    return query;
}

// Reads one page: the requests, then each one's lookups (through `redact`), all on one
// read-only handle released before the report.
template <typename Request, typename Redact>
Result<StateRequestReport<Request>>
page_requests(request::Context& context, std::string_view kind, InboxQuery query, Redact redact) {
    const auto& root = context.root();
    StateRequestReport<Request> report;
    report.root = text::lossy_utf8(root.string());
    report.project = std::move(query.project);
    report.status = std::move(query.status);
    report.before_id = query.before_id;
    report.after_id = query.after_id;
    report.limit = query.limit;
    report.latest_first = !query.after_id.has_value();
    // One row beyond the page shows whether more exist: a limit of 20 reads 21. A status is not
    // stored on the request but worked out from later events, so the query cannot filter by it;
    // with a status filter the widest window is read and filtered below.
    const std::uint64_t fetch = report.status ? k_max_request_inbox_limit + 1 : report.limit + 1;

    std::vector<Request> redacted;
    std::uint64_t read_count = 0;
    {
        ZORVEL_TRY_ASSIGN(auto* opened, context.state_for_read());
        report.state_exists = opened != nullptr;
        if (opened != nullptr) {
            // The subject is a view into report.project, so that string must stay untouched until
            // the query has run.
            std::optional<std::string_view> subject;
            if (report.project)
                subject = *report.project;
            ZORVEL_TRY_ASSIGN(auto events,
                              opened->request_query_events(
                                  kind, subject, query.before_id, query.after_id, fetch));
            read_count = events.size();
            for (const auto& event : events) {
                // The callback makes further lookups on the same handle for each event, and one
                // failed lookup fails the whole page.
                ZORVEL_TRY_ASSIGN(auto request, redact(*opened, event));
                redacted.push_back(std::move(request));
            }
        }
    }

    // Counts the rows read, not the rows in the state, and includes the extra one: with 25
    // requests, a limit of 20 and no status filter it is 21.
    report.total_request_count = read_count;
    std::vector<Request> kept;
    for (auto& request : redacted) {
        // Tallied before the status filter, so the four counts describe everything read and not
        // just the requests returned.
        if (request.status == "pending")
            ++report.pending_count;
        else if (request.status == "approved")
            ++report.approved_count;
        else if (request.status == "denied")
            ++report.denied_count;
        else if (request.status == "fulfilled")
            ++report.fulfilled_count;
        // Using <= lets one request past the limit: with a limit of 2, sizes 0, 1 and 2 admit a
        // request, and the third only signals that there is more. The move comes last because the
        // tallies above read the status.
        if ((!report.status || request.status == *report.status) && kept.size() <= report.limit)
            kept.push_back(std::move(request));
    }
    // The first test means the read filled its window, so further rows may exist even if few
    // passed the status filter. The second catches a surplus match inside a window that was not
    // filled.
    report.has_more = read_count == fetch || kept.size() > report.limit;
    // The surplus is dropped before the cursors are worked out; otherwise next_before_id would
    // point past a request that was not shown.
    if (kept.size() > report.limit)
        kept.resize(report.limit);
    if (!kept.empty()) {
        // Searching for both ends works whichever way the rows are ordered: ids 9, 7, 4 give
        // last_request_id 9 and next_before_id 4.
        auto [low, high] = std::minmax_element(
            kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        report.last_request_id = high->id;
        // When reading forward from after_id, the highest id is the one to continue from, so no
        // backward cursor is offered.
        if (!query.after_id)
            report.next_before_id = low->id;
    }
    report.request_count = kept.size();
    report.requests = std::move(kept);
    return report;
}

// What every request view shows alike: the project only when it is a safe relative path,
// and each agent-supplied text only when it passes the same checks as on the way in.
template <typename Request>
void show_request_basics(Request& out, const state::StateEvent& event, const json::Json& detail) {
    out.id = event.id;
    // An unsafe or missing subject leaves the project empty, and the decision functions then
    // refuse the request for having no project path.
    if (event.subject && detail::is_safe_relative_project(*event.subject))
        out.project = event.subject;
    out.surface = detail::json_safe_request_metadata(detail, "surface");
    out.requested_by = detail::json_safe_request_metadata(detail, "requested_by");
    out.session = detail::json_safe_request_metadata(detail, "session");
    out.reason = detail::json_safe_request_metadata(detail, "reason");
    out.created_at = event.created_at;
}

// Fulfilled beats any decision; a decision beats pending.
template <typename Decision>
std::string request_status(bool fulfilled, const std::optional<Decision>& decision) {
    if (fulfilled)
        return "fulfilled";
    if (decision)
        return decision->status;
    return "pending";
}

// The decision part of a request view, the same for every request kind.
template <typename Request, typename Decision>
void show_decision(Request& out, const std::optional<Decision>& decision) {
    // Without a decision the fields keep their defaults, so a pending request shows no decision
    // data.
    if (!decision)
        return;
    out.decision = decision->status;
    out.decision_event_id = decision->decision_event_id;
    out.decision_reason = decision->reason;
    out.decided_at = decision->decided_at;
}

// The event `id` as a request of `kind` seen through `view`; absent for another kind.
template <typename Request, typename View>
Result<std::optional<Request>>
request_by_id(state::LocalState& state, std::int64_t id, std::string_view kind, View view) {
    ZORVEL_TRY_ASSIGN(auto event, state.event_by_id(id));
    // An event of another kind is treated like a missing one, so passing the id of, say, a
    // decision event gives an empty result and not an error.
    if (!event || event->kind != kind)
        return std::optional<Request>{};
    ZORVEL_TRY_ASSIGN(auto request, view(state, *event));
    return std::optional(std::move(request));
}

// A missing state gives the same empty result as an unknown id; only a failure to open or read is
// an error.
template <typename Request, typename ByState>
Result<std::optional<Request>>
request_in_context(request::Context& context, std::int64_t id, ByState by_state) {
    ZORVEL_TRY_ASSIGN(auto* opened, context.state_for_read());
    if (opened == nullptr)
        return std::optional<Request>{};
    return by_state(*opened, id);
}

// Gathers the later events that refer to this request, since the request event itself does not
// change when it is decided or fulfilled.
Result<StateProjectHydrationRequestEvent> hydration_view(state::LocalState& state,
                                                         const state::StateEvent& event) {
    ZORVEL_TRY_ASSIGN(auto fulfillment, project_hydration_fulfillment_for_request(state, event.id));
    ZORVEL_TRY_ASSIGN(auto decision, project_hydration_decision_for_request(state, event.id));
    return redacted_project_hydration_request_event(event, fulfillment, decision);
}

// The view function here takes decision then fulfilment, the reverse of the hydration one; the
// distinct types keep a swap from compiling.
Result<StateCloudVaultPullRequestEvent> vault_pull_view(state::LocalState& state,
                                                        const state::StateEvent& event) {
    ZORVEL_TRY_ASSIGN(auto decision, cloud_vault_pull_decision_for_request(state, event.id));
    ZORVEL_TRY_ASSIGN(auto fulfillment, cloud_vault_pull_fulfillment_for_request(state, event.id));
    return redacted_cloud_vault_pull_request_event(event, decision, fulfillment);
}

} // namespace

// Builds the view from the event and the two lookups alone, without touching the state. Two forms
// of the remote come out: the raw one in target, for comparing and cloning, and a display form in
// remote.
StateProjectHydrationRequestEvent redacted_project_hydration_request_event(
    const state::StateEvent& event,
    const std::optional<StateProjectHydrationFulfillmentStatus>& fulfillment,
    const std::optional<StateProjectHydrationDecisionStatus>& decision) {
    auto detail = detail::parse_detail(event.detail_json);
    StateProjectHydrationRequestEvent out;
    show_request_basics(out, event, detail);
    out.clone_mode = detail::json_safe_request_metadata(detail, "clone_mode");
    out.branch = detail::json_safe_request_metadata(detail, "branch");
    // The bound target is read as written: a screened value would compare unequal.
    const auto* branch = detail::member(detail, "branch");
    // A target needs a remote text and a branch that is absent, null or a string. A missing or
    // null branch gives a target without a branch, but a branch of another type, such as the
    // number 5, gives no target at all, and fulfilling then refuses the request.
    if (auto remote = detail::text(detail, "remote");
        remote && (branch == nullptr || branch->is_null() || branch->is_string()))
        out.target = workspace::HydrationTarget{
            .remote = std::move(*remote),
            .branch = branch != nullptr && branch->is_string()
                          ? std::optional<std::string>(branch->get<std::string>())
                          : std::nullopt};
    if (out.target)
        out.remote = workspace::shown_remote(out.target->remote);
    // The flag in the request's own detail can set this without a fulfilment event.
    out.hydration_performed =
        fulfillment.has_value() || detail::flag(detail, "hydration_performed");
    // Only a found fulfilment event counts towards the status here, so a request with just the
    // flag set still shows as pending or decided.
    out.status = request_status(fulfillment.has_value(), decision);
    show_decision(out, decision);
    if (fulfillment) {
        out.fulfilled_event_id = fulfillment->fulfilled_event_id;
        out.hydrated_event_id = fulfillment->hydrated_event_id;
        out.fulfilled_at = fulfillment->fulfilled_at;
    }
    return out;
}

// Differs from the hydration view in how fulfilment is judged, and it binds a vault key where the
// other binds a remote and branch.
StateCloudVaultPullRequestEvent redacted_cloud_vault_pull_request_event(
    const state::StateEvent& event,
    const std::optional<StateCloudVaultPullDecisionStatus>& decision,
    const std::optional<StateCloudVaultPullFulfillmentStatus>& fulfillment) {
    auto detail = detail::parse_detail(event.detail_json);
    StateCloudVaultPullRequestEvent out;
    show_request_basics(out, event, detail);
    // Left empty when the stored key is not accepted; open_pull_request turns that into a refusal.
    out.key = detail::json_vault_key(detail, "key");
    out.pull_performed = fulfillment.has_value() || detail::flag(detail, "pull_performed");
    // Uses the combined value, so the flag alone makes the request fulfilled. In that case the
    // fulfilment ids and time below stay empty.
    out.status = request_status(out.pull_performed, decision);
    show_decision(out, decision);
    if (fulfillment) {
        out.fulfilled_event_id = fulfillment->fulfilled_event_id;
        out.pull_event_id = fulfillment->pull_event_id;
        out.fulfilled_at = fulfillment->fulfilled_at;
    }
    return out;
}

// These public wrappers apply the same rules as the inbox queries, so a value checked early is
// judged the same way later.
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

Result<std::string> normalize_cloud_vault_pull_request_project_filter(std::string_view project) {
    return project_filter(k_vault_label, project);
}

Result<std::string> normalize_cloud_vault_pull_request_status_filter(std::string_view status) {
    return status_filter(k_vault_label, status);
}

// The parameters are in the opposite order to the hydration version, name first and then value.
Result<std::optional<std::int64_t>>
normalize_cloud_vault_pull_request_cursor(std::string_view name,
                                          std::optional<std::int64_t> value) {
    return cursor(k_vault_label, name, value);
}

Result<std::optional<StateProjectHydrationRequestEvent>>
project_hydration_request_event(request::Context& context, std::int64_t request_event_id) {
    // The lambda selects the overload that takes a state; the bare name is overloaded, so the
    // template could not deduce its type.
    return request_in_context<StateProjectHydrationRequestEvent>(
        context, request_event_id, [](state::LocalState& state, std::int64_t id) {
            return project_hydration_request_event(state, id);
        });
}

// Reads through the handle it is given, which lets the decision functions call it inside their own
// transaction and see the state as it is there.
Result<std::optional<StateProjectHydrationRequestEvent>>
project_hydration_request_event(state::LocalState& state, std::int64_t request_event_id) {
    return request_by_id<StateProjectHydrationRequestEvent>(
        state, request_event_id, k_hydration_requested, hydration_view);
}

Result<std::optional<StateCloudVaultPullRequestEvent>>
cloud_vault_pull_request_event(request::Context& context, std::int64_t request_event_id) {
    return request_in_context<StateCloudVaultPullRequestEvent>(
        context, request_event_id, [](state::LocalState& state, std::int64_t id) {
            return cloud_vault_pull_request_event(state, id);
        });
}

// Yields a view even for a request that is closed or lacks a project or key; refusing those is
// left to the caller.
Result<std::optional<StateCloudVaultPullRequestEvent>>
cloud_vault_pull_request_event(state::LocalState& state, std::int64_t request_event_id) {
    return request_by_id<StateCloudVaultPullRequestEvent>(
        state, request_event_id, k_vault_pull_requested, vault_pull_view);
}

// Filters are normalized before the state is opened, so an invalid one is an error even where no
// state exists. The view function passed along supplies the status that filtering and counting
// rely on.
Result<StateProjectHydrationRequestReport>
project_hydration_request_events(request::Context& context,
                                 const std::optional<std::string>& project,
                                 const std::optional<std::string>& status,
                                 std::optional<std::int64_t> before_id,
                                 std::optional<std::int64_t> after_id,
                                 std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(
        auto query,
        normalize_query(k_hydration_label, project, status, before_id, after_id, limit));
    return page_requests<StateProjectHydrationRequestEvent>(
        context, k_hydration_requested, std::move(query), hydration_view);
}

Result<StateProjectHydrationRequestReport>
project_hydration_request_events(const std::filesystem::path& root,
                                 const std::optional<std::string>& project,
                                 const std::optional<std::string>& status,
                                 std::optional<std::int64_t> before_id,
                                 std::optional<std::int64_t> after_id,
                                 std::uint64_t limit) {
    // The context lives only for this call, which is enough because the report holds its own
    // copies.
    auto context = request::context_of(root);
    return project_hydration_request_events(context, project, status, before_id, after_id, limit);
}

Result<StateCloudVaultPullRequestReport>
cloud_vault_pull_request_events(request::Context& context,
                                const std::optional<std::string>& project,
                                const std::optional<std::string>& status,
                                std::optional<std::int64_t> before_id,
                                std::optional<std::int64_t> after_id,
                                std::uint64_t limit) {
    // The label only shapes the error text; the limits and cursor rules are those of the hydration
    // inbox.
    ZORVEL_TRY_ASSIGN(auto query,
                      normalize_query(k_vault_label, project, status, before_id, after_id, limit));
    return page_requests<StateCloudVaultPullRequestEvent>(
        context, k_vault_pull_requested, std::move(query), vault_pull_view);
}

Result<StateCloudVaultPullRequestReport>
cloud_vault_pull_request_events(const std::filesystem::path& root,
                                const std::optional<std::string>& project,
                                const std::optional<std::string>& status,
                                std::optional<std::int64_t> before_id,
                                std::optional<std::int64_t> after_id,
                                std::uint64_t limit) {
    // For callers without a context of their own; those that have one should use the overload
    // above to read through it.
    auto context = request::context_of(root);
    return cloud_vault_pull_request_events(context, project, status, before_id, after_id, limit);
}

} // namespace zorvel::activity
