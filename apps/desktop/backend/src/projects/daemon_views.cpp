// The two read-only daemon views of the Projects page: project health and the hydration
// plan. A daemon that is absent, elsewhere or unreachable gives the "unavailable" record.
#include "daemon_reply.hpp"

#include <zorvel/support/fields.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/page_inputs/input_checks.hpp>
#include <larkspan/desktop/projects/projects.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>
#include <larkspan/desktop/support/urgency.hpp>

namespace larkspan::desktop::projects {
namespace {

namespace dt = daemon_transport;
namespace fields = zorvel::fields;
using reply::ReplyReader;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
using Query = std::vector<std::pair<std::string, std::string>>;

// How far a view's request got, for the answered record as well as the unavailable one. call_view
// fills it step by step: endpoint_configured first, auth_used once the request is prepared, then
// error and reason together when a step fails. With no endpoint the fields all keep their
// defaults, so that case shows as unavailable without an error.
struct Availability {
    bool endpoint_configured = false;
    bool auth_used = false;
    std::optional<std::string> error{};
    // The kind of the failure `error` says, for the page's own words.
    zorvel::FailureReason reason = zorvel::FailureReason::none;
};

// What every view does before its builder: the endpoint file, the root check, the token,
// the URL and the GET; any failure after the file read becomes an unavailable answer.
struct ViewCall {
    Availability availability;
    // Empty means unavailable; the callers test this first and then read availability for the
    // cause.
    std::optional<Json> body{};
    std::string url{};
};

// Three outcomes leave here: a body, an empty body with its cause in availability, or a failed
// Result. The callers turn an empty body into the unavailable record and pass a failed Result on
// as an error.
zorvel::Result<ViewCall> call_view(const std::filesystem::path& root,
                                   std::string_view operation,
                                   std::string_view path,
                                   std::string_view label,
                                   const Query& query) {
    ViewCall call;
    // Captures call by reference and returns a copy, so the answer carries whatever was recorded
    // up to the failing step. The message goes through redaction because the record writes it out.
    auto unavailable = [&](const ZorvelError& error) {
        call.availability.error = redact_error_text(error.message());
        call.availability.reason = error.reason();
        return call;
    };
    auto prepared =
        dt::prepare_daemon_request(root, dt::append_query(std::string(path), query), operation);
    // No endpoint is an ordinary state here: the call returns with endpoint_configured false and
    // no error text. The test has to come before the next assignment, which marks the endpoint as
    // configured for every other outcome.
    if (!prepared && prepared.error().reason() == zorvel::FailureReason::daemon_no_endpoint)
        return call;
    call.availability.endpoint_configured = true;
    if (!prepared) {
        // A file that could not be read or does not hold is no endpoint the views can use.
        if (prepared.error().reason() == zorvel::FailureReason::daemon_endpoint_unreadable
            || prepared.error().reason() == zorvel::FailureReason::daemon_endpoint_half_written)
            return zorvel::fail(std::move(prepared).error());
        // auth_used is still false at this point, because the metadata that would set it comes
        // with a prepared request.
        return unavailable(prepared.error());
    }
    // Set before the GET, so a request that fails on the way still reports whether the daemon
    // requires a token.
    call.availability.auth_used = prepared->metadata.auth_required;
    call.url = zorvel::daemon::daemon_request_url(prepared->daemon.endpoint, prepared->path)
                   .value_or(prepared->path);
    auto body = dt::desktop_daemon_json(*prepared, dt::HttpMethod::get, label);
    // A reply that disclosed fails the view, as a reply the view's own reader refuses does.
    if (!body && body.error().reason() == zorvel::FailureReason::daemon_reply_unsafe)
        return zorvel::fail(std::move(body).error());
    // Has to follow the unsafe-reply test above: whatever failure of the GET remains becomes an
    // unavailable record and not an error.
    if (!body)
        return unavailable(body.error());
    call.body = std::move(*body);
    return call;
}

// What both views begin with: where the daemon is and why it could not answer.
struct ViewHead {
    std::string root;
    bool daemon_endpoint_configured = false;
    bool daemon_auth_used = false;
    bool available = false;
    std::optional<std::string> error{};
    std::optional<std::string> error_reason{};
};

// Builds the shared head from the call's outcome. `available` is a parameter of its own because
// endpoint_configured may be true while the daemon gave no usable answer.
ViewHead view_head(const std::filesystem::path& root, const Availability& a, bool available) {
    ViewHead head{.root = zorvel::display_path(root),
                  .daemon_endpoint_configured = a.endpoint_configured,
                  .daemon_auth_used = a.auth_used,
                  .available = available,
                  .error = a.error};
    // With reason none, error_reason stays empty, so a missing endpoint and a successful answer
    // both carry no reason; `available` tells them apart.
    if (a.reason != zorvel::FailureReason::none)
        head.error_reason = std::string(zorvel::failure_reason_name(a.reason));
    return head;
}

// Both view field lists start with this tuple. The member pointers name the base ViewHead, which
// works because HealthView and PlanView derive from it.
constexpr auto k_head_fields =
    std::tuple{fields::field("root", &ViewHead::root),
               fields::field("daemon_endpoint_configured", &ViewHead::daemon_endpoint_configured),
               fields::field("daemon_auth_used", &ViewHead::daemon_auth_used),
               fields::field("available", &ViewHead::available),
               fields::field("error", &ViewHead::error),
               fields::field("error_reason", &ViewHead::error_reason)};

// Flags the desktop writes false whatever the daemon said: a reply that said true was
// refused before.
constexpr auto k_health_flags = std::tuple{detail::k_token_flags, fields::nothing_returned()};
// Besides the flags the health view writes, the plan denies returning remotes and target paths.
// project_path_returned is not among them, since each entry passes on the daemon's own value.
constexpr auto k_plan_flags = std::tuple{detail::k_token_flags,
                                         fields::constant("remote_returned", false),
                                         fields::constant("target_path_returned", false),
                                         fields::nothing_returned()};
// The position in this table ties a count to its name: read_plan stores counts[i] under
// k_plan_counts[i] and plan_count_fields writes it back by the same index. Index 3, for example,
// is hydrate_count both ways. PlanCounts takes its size from here, so an added name becomes a
// required member of the reply and a new key of the view.
constexpr const char* k_plan_counts[] = {"registered_count",
                                         "matched_count",
                                         "returned_count",
                                         "hydrate_count",
                                         "missing_count",
                                         "already_present_count",
                                         "blocked_count",
                                         "remote_missing_count",
                                         "non_empty_target_count"};
using PlanCounts = std::array<std::uint64_t, std::size(k_plan_counts)>;

// One project of the reply. The two returned flags serve only the refusal in
// desktop_project_health_result; the view writes constants in their place.
struct HealthRow {
    std::string project;
    bool ready = false;
    std::string readiness_state;
    std::string headline;
    std::uint64_t blocker_count = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The daemon's health reply after the shape check and before any content check. Its texts may
// still fail the path and secret checks, so a view is built from it only after those.
struct HealthReport {
    std::optional<std::string> project_filter;
    std::uint64_t project_count = 0, ready_count = 0, attention_count = 0;
    std::map<std::string, std::uint64_t> state_counts;
    std::vector<HealthRow> projects;
    bool file_contents_returned = false, secret_values_returned = false;
};

// Reads the reply in one pass and gives nothing if any required member is missing or mistyped.
// Members read with a (void) cast are not kept; reading them still makes their absence or wrong
// type fail the report.
std::optional<HealthReport> read_health(const Json& body) {
    ReplyReader r(body);
    HealthReport report;
    (void)r.text("root");
    (void)r.flag("fetch");
    report.project_filter = r.optional_text("project_filter");
    report.project_count = r.count("project_count");
    report.ready_count = r.count("ready_count");
    report.attention_count = r.count("attention_count");
    // The object's keys are state names that are not known ahead, so its values are checked by
    // hand and not through the reader. A count of -1, 2.5 or "3" refuses the whole report.
    for (const auto& [name, count] : r.object("readiness_state_counts").items()) {
        if (!count.is_number_unsigned())
            return std::nullopt;
        report.state_counts[name] = count.get<std::uint64_t>();
    }
    for (const Json& element : r.array("projects")) {
        // Each element gets its own reader with its own failed flag, so it has to be tested inside
        // the loop; the outer reader does not learn of a bad row.
        ReplyReader p(element);
        HealthRow row;
        row.project = p.text("project");
        (void)p.flag("path_exists");
        row.ready = p.flag("ready");
        row.readiness_state = p.text("readiness_state");
        row.headline = p.text("readiness_headline");
        (void)p.optional_text("primary_action");
        row.blocker_count = p.count("blocker_count");
        for (const char* key : {"setup_ready",
                                "setup_machine_ready",
                                "env_ready",
                                "vault_ready",
                                "git_ready",
                                "git_stale"})
            (void)p.flag(key);
        // Unknown when git's status was not read (a refused or missing repository).
        (void)p.optional_flag("git_dirty");
        (void)p.count("placeholder_entry_count");
        row.file_contents_returned = p.flag("file_contents_returned");
        row.secret_values_returned = p.flag("secret_values_returned");
        // One malformed row drops the whole report, so the page does not get a list with projects
        // silently left out.
        if (p.failed())
            return std::nullopt;
        report.projects.push_back(std::move(row));
    }
    report.file_contents_returned = r.flag("file_contents_returned");
    report.secret_values_returned = r.flag("secret_values_returned");
    // Tested last because the reader only records a failure and reading goes on; before this point
    // the report may hold values from members that were not there.
    if (r.failed())
        return std::nullopt;
    return report;
}

struct PlanEntry {
    std::string path;
    std::optional<std::string> branch;
    std::string clone_mode, status, action, reason;
    bool path_exists = false, git_present = false, target_empty = false, remote_configured = false;
    // Passed through to the view as the daemon said it, unlike the disclosure flags, which are
    // folded into `unsafe`.
    bool project_path_returned = false;
    // True when the entry admits to returning a remote, a target, file contents or secret values.
    // It is never written out; it makes desktop_project_hydration_plan_result refuse the plan.
    bool unsafe = false;
};

struct PlanReport {
    std::optional<std::string> project_filter;
    bool missing_only = false;
    std::uint64_t limit = 0;
    PlanCounts counts{};
    std::vector<PlanEntry> entries;
    bool unsafe = false;
};

// Folds the four disclosure flags into one. It is used for each entry and for the reply as a
// whole, which must carry the same four members.
bool any_flag(ReplyReader& r) {
    bool any = false;
    for (const char* key :
         {"remote_returned", "target_returned", "file_contents_returned", "secret_values_returned"})
        any = r.flag(key) || any;
    return any;
}

// The counterpart of read_health for the hydration plan: one pass, and no report at all if the
// reply or any entry lacks the expected shape. The disclosure flags are only collected here;
// refusing them is left to the result builder.
std::optional<PlanReport> read_plan(const Json& body) {
    ReplyReader r(body);
    PlanReport report;
    (void)r.text("root");
    report.project_filter = r.optional_text("project_filter");
    report.missing_only = r.flag("missing_only");
    report.limit = r.count("limit");
    // Every name in k_plan_counts is required, so a single absent count fails the reply.
    for (std::size_t i = 0; i < report.counts.size(); ++i)
        report.counts[i] = r.count(k_plan_counts[i]);
    for (const Json& element : r.array("projects")) {
        ReplyReader p(element);
        PlanEntry entry;
        entry.path = p.text("path");
        entry.branch = p.optional_text("branch");
        entry.clone_mode = p.clone_mode("clone_mode");
        entry.status = p.text("status");
        entry.action = p.text("action");
        entry.reason = p.text("reason");
        entry.path_exists = p.flag("path_exists");
        entry.git_present = p.flag("git_present");
        entry.target_empty = p.flag("target_empty");
        entry.remote_configured = p.flag("remote_configured");
        entry.project_path_returned = p.flag("project_path_returned");
        // Has to run before p.failed() is tested, because the four flags it reads are required
        // members too.
        entry.unsafe = any_flag(p);
        if (p.failed())
            return std::nullopt;
        report.entries.push_back(std::move(entry));
    }
    (void)r.flag("project_path_returned");
    report.unsafe = any_flag(r);
    if (r.failed())
        return std::nullopt;
    return report;
}

// One entry of the state map as an object with a name and a count, so the view writes a list and
// not an object with variable keys.
struct StateCount {
    std::string name;
    std::uint64_t count = 0;
};

constexpr auto k_state_count_fields = std::tuple{fields::field("name", &StateCount::name),
                                                 fields::field("count", &StateCount::count)};

// The sorting, the attention count and the written urgency word all go through this function, so a
// row cannot be sorted under one urgency and shown under another.
Urgency urgency_of(const HealthRow& row) {
    return project_urgency(row.ready, row.readiness_state);
}

constexpr auto k_health_row_fields = std::tuple{
    fields::field("project", &HealthRow::project),
    fields::field("ready", &HealthRow::ready),
    fields::computed("urgency", [](const HealthRow& row) { return urgency_name(urgency_of(row)); }),
    fields::field("readiness_state", &HealthRow::readiness_state),
    fields::field("headline", &HealthRow::headline),
    fields::field("blocker_count", &HealthRow::blocker_count),
    fields::nothing_returned()};

// The defaults are what an unavailable answer shows: zero counts and empty lists under a filled
// head.
struct HealthView : ViewHead {
    std::optional<std::string> project_filter{};
    std::uint64_t project_count = 0;
    std::uint64_t ready_count = 0;
    std::uint64_t attention_count = 0;
    std::vector<StateCount> readiness_state_counts{};
    // The urgent first, each kind in the daemon's order.
    std::vector<HealthRow> projects{};
};

constexpr auto k_health_view_fields = std::tuple{
    k_head_fields,
    fields::field("project_filter", &HealthView::project_filter),
    fields::field("project_count", &HealthView::project_count),
    fields::field("ready_count", &HealthView::ready_count),
    fields::field("attention_count", &HealthView::attention_count),
    fields::nested(
        "readiness_state_counts", &HealthView::readiness_state_counts, k_state_count_fields),
    fields::nested("projects", &HealthView::projects, k_health_row_fields),
    k_health_flags};

// Writes an entry without its `unsafe` mark. The constants at the end hold because an entry with a
// disclosure flag set has already refused the whole plan.
constexpr auto k_plan_entry_fields =
    std::tuple{fields::field("path", &PlanEntry::path),
               fields::field("branch", &PlanEntry::branch),
               fields::field("clone_mode", &PlanEntry::clone_mode),
               fields::field("status", &PlanEntry::status),
               fields::field("action", &PlanEntry::action),
               fields::field("reason", &PlanEntry::reason),
               fields::field("path_exists", &PlanEntry::path_exists),
               fields::field("git_present", &PlanEntry::git_present),
               fields::field("target_empty", &PlanEntry::target_empty),
               fields::field("remote_configured", &PlanEntry::remote_configured),
               fields::field("project_path_returned", &PlanEntry::project_path_returned),
               fields::constant("remote_returned", false),
               fields::constant("target_path_returned", false),
               fields::nothing_returned()};

// An unavailable plan reads as the default request's: missing projects only, 100 at most.
struct PlanView : ViewHead {
    // Stays empty in an unavailable plan even when the request named a project, because only a
    // reply's own filter is copied here.
    std::optional<std::string> project_filter{};
    bool missing_only = true;
    std::uint64_t limit = 100;
    PlanCounts counts{};
    std::vector<PlanEntry> projects{};
};

// The counts by the names the daemon's reply is read with.
template <std::size_t... I>
constexpr auto plan_count_fields(std::index_sequence<I...>) {
    return std::tuple{
        fields::computed(k_plan_counts[I], [](const PlanView& v) { return v.counts[I]; })...};
}

constexpr auto k_plan_view_fields =
    std::tuple{k_head_fields,
               fields::field("project_filter", &PlanView::project_filter),
               fields::field("missing_only", &PlanView::missing_only),
               fields::field("limit", &PlanView::limit),
               plan_count_fields(std::make_index_sequence<std::size(k_plan_counts)>()),
               fields::nested("projects", &PlanView::projects, k_plan_entry_fields),
               k_plan_flags};

// Fills only the head and leaves the rest of the view at its defaults, so the page gets the same
// keys whether or not the daemon answered.
OrderedJson unavailable_desktop_project_health(const std::filesystem::path& root,
                                               const Availability& a) {
    HealthView view;
    static_cast<ViewHead&>(view) = view_head(root, a, false);
    return fields::write(view, k_health_view_fields);
}

OrderedJson unavailable_desktop_project_hydration_plan(const std::filesystem::path& root,
                                                       const Availability& a) {
    PlanView view;
    static_cast<ViewHead&>(view) = view_head(root, a, false);
    return fields::write(view, k_plan_view_fields);
}

} // namespace

// Turns a reply body into the view, or fails. The order matters: shape first, then disclosure
// flags, then the texts, and only then the view, so nothing from a refused reply is written.
// Unlike desktop_project_health_for_root, it answers a malformed body with an error and not with
// the unavailable record.
zorvel::Result<OrderedJson> desktop_project_health_result(const std::filesystem::path& root,
                                                          const Json& body,
                                                          bool auth_required) {
    const auto report = read_health(body);
    if (!report)
        return zorvel::fail(daemon_transport::desktop_reply_invalid("project health"));
    // A single flag set on the reply or on any of its rows refuses everything, including the rows
    // that disclosed nothing.
    bool disclosed = report->file_contents_returned || report->secret_values_returned;
    for (const auto& row : report->projects)
        disclosed = disclosed || row.file_contents_returned || row.secret_values_returned;
    if (disclosed)
        return zorvel::fail(ZorvelError::invalid_command(
            "project health response included sensitive disclosure flags"));
    // The filter and the project names must read as relative paths, which also includes the secret
    // check; the free texts below get the secret check alone.
    if (report->project_filter)
        ZORVEL_TRY(reply::check_relative(*report->project_filter, "project health result filter"));
    for (const auto& row : report->projects) {
        ZORVEL_TRY(reply::check_relative(row.project, "project health result project"));
        ZORVEL_TRY(
            reply::check_secret(row.readiness_state, "project health result readiness state"));
        ZORVEL_TRY(reply::check_secret(row.headline, "project health result headline"));
    }
    HealthView view;
    // The cast assigns the base part only, leaving HealthView's own members to be filled below.
    // The Availability given here has no error and no reason, as the daemon answered.
    static_cast<ViewHead&>(view) =
        view_head(root, Availability{true, auth_required, std::nullopt, {}}, true);
    view.project_filter = report->project_filter;
    view.project_count = report->project_count;
    view.ready_count = report->ready_count;
    // Needing attention is the desktop's one rule over the daemon's rows, as for the local ones.
    for (const auto* row : urgent_first(report->projects, urgency_of)) {
        // Counted from the rows and not copied from the daemon's attention_count, which is read
        // for its shape alone. With three rows of which two are urgent now, the view says 2
        // whatever the daemon counted.
        view.attention_count += urgency_of(*row) == Urgency::now ? 1 : 0;
        view.projects.push_back(*row);
    }
    // The map iterates in key order, so the list is sorted by state name whatever the order in the
    // reply: "ready" then "blocked" comes out as "blocked", "ready".
    for (const auto& [name, count] : report->state_counts)
        view.readiness_state_counts.push_back(StateCount{name, count});
    return fields::write(view, k_health_view_fields);
}

// Follows the same order as the health result: shape, disclosure flags, texts, view. Every text of
// an entry that reaches the view is checked before the view is started.
zorvel::Result<OrderedJson> desktop_project_hydration_plan_result(const std::filesystem::path& root,
                                                                  const Json& body,
                                                                  bool auth_required) {
    const auto report = read_plan(body);
    if (!report)
        return zorvel::fail(daemon_transport::desktop_reply_invalid("project hydration plan"));
    bool unsafe = report->unsafe;
    for (const auto& entry : report->entries)
        unsafe = unsafe || entry.unsafe;
    if (unsafe)
        return zorvel::fail(ZorvelError::invalid_command(
            "project hydration plan response included sensitive disclosure flags"));
    if (report->project_filter)
        ZORVEL_TRY(
            reply::check_relative(*report->project_filter, "project hydration plan result filter"));
    for (const auto& entry : report->entries) {
        ZORVEL_TRY(reply::check_relative(entry.path, "project hydration plan result path"));
        // A null branch is allowed and stays null in the view; only a branch that is there is
        // checked.
        if (entry.branch)
            ZORVEL_TRY(reply::check_secret(*entry.branch, "project hydration plan result branch"));
        ZORVEL_TRY(reply::check_secret(entry.clone_mode, "project hydration plan clone mode"));
        ZORVEL_TRY(reply::check_secret(entry.status, "project hydration plan result status"));
        ZORVEL_TRY(reply::check_secret(entry.action, "project hydration plan result action"));
        ZORVEL_TRY(reply::check_secret(entry.reason, "project hydration plan result reason"));
    }
    PlanView view;
    static_cast<ViewHead&>(view) =
        view_head(root, Availability{true, auth_required, std::nullopt, {}}, true);
    view.project_filter = report->project_filter;
    // These replace the default-request values PlanView starts with, so an answered plan shows the
    // limit and scope the daemon reports and not the ones the desktop asked for.
    view.missing_only = report->missing_only;
    view.limit = report->limit;
    view.counts = report->counts;
    view.projects = report->entries;
    return fields::write(view, k_plan_view_fields);
}

// Checks the filter, calls the daemon, then picks between the view and the unavailable record. A
// bad filter fails before any request is made.
zorvel::Result<OrderedJson>
desktop_project_health_for_root(const std::filesystem::path& root,
                                const DesktopProjectHealthInput& input) {
    ZORVEL_TRY_ASSIGN(const auto filter,
                      desktop_project_filter(input.project, "project health filter"));
    // fetch is sent in both cases, while project is added only when there is a filter.
    Query query{{"fetch", input.fetch ? "true" : "false"}};
    if (filter)
        query.emplace_back("project", *filter);
    ZORVEL_TRY_ASSIGN(const auto call,
                      call_view(root,
                                daemon_api::k_project_health.operation_label,
                                daemon_api::k_project_health.path,
                                daemon_api::k_project_health.request_label,
                                query));
    if (!call.body)
        return unavailable_desktop_project_health(root, call.availability);
    // The body is read here once and again in desktop_project_health_result. This first read turns
    // a malformed reply into an unavailable record with a reason; without it the second read would
    // turn the same reply into an error for the page.
    if (!read_health(*call.body))
        return unavailable_desktop_project_health(
            root,
            Availability{true,
                         call.availability.auth_used,
                         redact_error_text(reply::undecodable_reply("project health").message()),
                         zorvel::FailureReason::daemon_reply_invalid});
    // The shape is known to hold by now, so what can still fail here is a disclosure flag or a
    // text that does not pass its check. Those come back as errors and not as an unavailable
    // record.
    return desktop_project_health_result(root, *call.body, call.availability.auth_used);
}

// The same path as desktop_project_health_for_root, with a limit added and the plan's own reader,
// result builder and unavailable record.
zorvel::Result<OrderedJson>
desktop_project_hydration_plan_for_root(const std::filesystem::path& root,
                                        const DesktopProjectHydrationPlanInput& input) {
    ZORVEL_TRY_ASSIGN(const auto filter,
                      desktop_project_filter(input.project, "project hydration plan filter"));
    // An absent limit becomes 100, and a given one is brought into 1 to 1000 without an error: 0
    // is sent as 1, 5000 as 1000.
    const std::uint64_t limit = std::clamp<std::uint64_t>(input.limit.value_or(100), 1, 1000);
    Query query{{"all", input.all ? "true" : "false"}, {"limit", std::to_string(limit)}};
    if (filter)
        query.emplace_back("project", *filter);
    ZORVEL_TRY_ASSIGN(const auto call,
                      call_view(root,
                                daemon_api::k_hydration_plan.operation_label,
                                daemon_api::k_hydration_plan.path,
                                daemon_api::k_hydration_plan.request_label,
                                query));
    if (!call.body)
        return unavailable_desktop_project_hydration_plan(root, call.availability);
    // As with health, a reply of the wrong shape becomes an unavailable plan here, before the
    // result builder would report it as an error. auth_used is kept from the call, since the
    // daemon did answer.
    if (!read_plan(*call.body))
        return unavailable_desktop_project_hydration_plan(
            root,
            Availability{
                true,
                call.availability.auth_used,
                redact_error_text(reply::undecodable_reply("project hydration plan").message()),
                zorvel::FailureReason::daemon_reply_invalid});
    return desktop_project_hydration_plan_result(root, *call.body, call.availability.auth_used);
}

} // namespace larkspan::desktop::projects
