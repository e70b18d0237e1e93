// The two read-only daemon views of the Projects page: project health and the hydration
// plan. A daemon that is absent, elsewhere or unreachable gives the "unavailable" record.
#include "daemon_reply.hpp"

#include <algorithm>
#include <map>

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
using reply::ReplyReader;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
using Query = std::vector<std::pair<std::string, std::string>>;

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
    std::optional<Json> body{};
    std::string url{};
};

zorvel::Result<ViewCall> call_view(const std::filesystem::path& root,
                                   std::string_view operation,
                                   std::string_view path,
                                   std::string_view label,
                                   const Query& query) {
    ViewCall call;
    auto unavailable = [&](const ZorvelError& error) {
        call.availability.error = redact_error_text(error.message());
        call.availability.reason = error.reason();
        return call;
    };
    auto prepared =
        dt::prepare_daemon_request(root, dt::append_query(std::string(path), query), operation);
    if (!prepared && prepared.error().reason() == zorvel::FailureReason::daemon_no_endpoint)
        return call;
    call.availability.endpoint_configured = true;
    if (!prepared) {
        // A file that could not be read or does not hold is no endpoint the views can use.
        if (prepared.error().reason() == zorvel::FailureReason::daemon_endpoint_unreadable
            || prepared.error().reason() == zorvel::FailureReason::daemon_endpoint_half_written)
            return zorvel::fail(std::move(prepared).error());
        return unavailable(prepared.error());
    }
    call.availability.auth_used = prepared->metadata.auth_required;
    call.url = zorvel::daemon::daemon_request_url(prepared->daemon.endpoint, prepared->path)
                   .value_or(prepared->path);
    auto body = dt::desktop_daemon_json(*prepared, dt::HttpMethod::get, label);
    if (!body)
        return unavailable(body.error());
    call.body = std::move(*body);
    return call;
}

void head(OrderedJson& out,
          const std::filesystem::path& root,
          const Availability& a,
          bool available) {
    out["root"] = zorvel::display_path(root);
    out["daemon_endpoint_configured"] = a.endpoint_configured;
    out["daemon_auth_used"] = a.auth_used;
    out["available"] = available;
    out["error"] = zorvel::json::optional_json(a.error);
    out["error_reason"] = a.reason == zorvel::FailureReason::none
                              ? OrderedJson()
                              : OrderedJson(std::string(zorvel::failure_reason_name(a.reason)));
}

using desktop::detail::write_false;

constexpr std::initializer_list<const char*> k_health_flags = {"token_path_returned",
                                                               "token_value_returned",
                                                               "file_contents_returned",
                                                               "secret_values_returned"};
constexpr std::initializer_list<const char*> k_plan_flags = {"token_path_returned",
                                                             "token_value_returned",
                                                             "remote_returned",
                                                             "target_path_returned",
                                                             "file_contents_returned",
                                                             "secret_values_returned"};
constexpr const char* k_plan_counts[] = {"registered_count",
                                         "matched_count",
                                         "returned_count",
                                         "hydrate_count",
                                         "missing_count",
                                         "already_present_count",
                                         "blocked_count",
                                         "remote_missing_count",
                                         "non_empty_target_count"};

OrderedJson unavailable_desktop_project_health(const std::filesystem::path& root,
                                               const Availability& a) {
    OrderedJson out = OrderedJson::object();
    head(out, root, a, false);
    out["project_filter"] = nullptr;
    out["project_count"] = 0;
    out["ready_count"] = 0;
    out["attention_count"] = 0;
    out["readiness_state_counts"] = OrderedJson::array();
    out["projects"] = OrderedJson::array();
    write_false(out, k_health_flags);
    return out;
}

OrderedJson unavailable_desktop_project_hydration_plan(const std::filesystem::path& root,
                                                       const Availability& a) {
    OrderedJson out = OrderedJson::object();
    head(out, root, a, false);
    out["project_filter"] = nullptr;
    out["missing_only"] = true;
    out["limit"] = 100;
    for (const char* key : k_plan_counts)
        out[key] = 0;
    out["projects"] = OrderedJson::array();
    write_false(out, k_plan_flags);
    return out;
}

struct HealthRow {
    std::string project;
    bool ready = false;
    std::string readiness_state;
    std::string headline;
    std::uint64_t blocker_count = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct HealthReport {
    std::optional<std::string> project_filter;
    std::uint64_t project_count = 0, ready_count = 0, attention_count = 0;
    std::map<std::string, std::uint64_t> state_counts;
    std::vector<HealthRow> projects;
    bool file_contents_returned = false, secret_values_returned = false;
};

std::optional<HealthReport> read_health(const Json& body) {
    ReplyReader r(body);
    HealthReport report;
    (void)r.text("root");
    (void)r.flag("fetch");
    report.project_filter = r.optional_text("project_filter");
    report.project_count = r.count("project_count");
    report.ready_count = r.count("ready_count");
    report.attention_count = r.count("attention_count");
    for (const auto& [name, count] : r.object("readiness_state_counts").items()) {
        if (!count.is_number_unsigned())
            return std::nullopt;
        report.state_counts[name] = count.get<std::uint64_t>();
    }
    for (const Json& element : r.array("projects")) {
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
        if (p.failed())
            return std::nullopt;
        report.projects.push_back(std::move(row));
    }
    report.file_contents_returned = r.flag("file_contents_returned");
    report.secret_values_returned = r.flag("secret_values_returned");
    if (r.failed())
        return std::nullopt;
    return report;
}

struct PlanEntry {
    std::string path;
    std::optional<std::string> branch;
    std::string clone_mode, status, action, reason;
    bool path_exists = false, git_present = false, target_empty = false, remote_configured = false;
    bool project_path_returned = false;
    bool unsafe = false;
};

struct PlanReport {
    std::optional<std::string> project_filter;
    bool missing_only = false;
    std::uint64_t limit = 0;
    std::vector<std::uint64_t> counts;
    std::vector<PlanEntry> entries;
    bool unsafe = false;
};

bool any_flag(ReplyReader& r) {
    bool any = false;
    for (const char* key :
         {"remote_returned", "target_returned", "file_contents_returned", "secret_values_returned"})
        any = r.flag(key) || any;
    return any;
}

std::optional<PlanReport> read_plan(const Json& body) {
    ReplyReader r(body);
    PlanReport report;
    (void)r.text("root");
    report.project_filter = r.optional_text("project_filter");
    report.missing_only = r.flag("missing_only");
    report.limit = r.count("limit");
    for (const char* key : k_plan_counts)
        report.counts.push_back(r.count(key));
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

} // namespace

zorvel::Result<OrderedJson> desktop_project_health_result(const std::filesystem::path& root,
                                                          const Json& body,
                                                          bool auth_required) {
    const auto report = read_health(body);
    if (!report)
        return zorvel::fail(daemon_transport::desktop_reply_invalid("project health"));
    bool disclosed = report->file_contents_returned || report->secret_values_returned;
    for (const auto& row : report->projects)
        disclosed = disclosed || row.file_contents_returned || row.secret_values_returned;
    if (disclosed)
        return zorvel::fail(ZorvelError::invalid_command(
            "project health response included sensitive disclosure flags"));
    if (report->project_filter)
        ZORVEL_TRY(reply::check_relative(*report->project_filter, "project health result filter"));
    for (const auto& row : report->projects) {
        ZORVEL_TRY(reply::check_relative(row.project, "project health result project"));
        ZORVEL_TRY(
            reply::check_secret(row.readiness_state, "project health result readiness state"));
        ZORVEL_TRY(reply::check_secret(row.headline, "project health result headline"));
    }
    OrderedJson out = OrderedJson::object();
    head(out, root, Availability{true, auth_required, std::nullopt, {}}, true);
    out["project_filter"] = zorvel::json::optional_json(report->project_filter);
    out["project_count"] = report->project_count;
    out["ready_count"] = report->ready_count;
    // Needing attention is the desktop's one rule over the daemon's rows, as for the local ones.
    const auto urgency = [](const HealthRow& row) {
        return project_urgency(row.ready, row.readiness_state);
    };
    const auto ordered = urgent_first(report->projects, urgency);
    out["attention_count"] = static_cast<std::uint64_t>(
        std::count_if(ordered.begin(), ordered.end(), [&](const auto* row) {
            return urgency(*row) == Urgency::now;
        }));
    out["readiness_state_counts"] = OrderedJson::array();
    for (const auto& [name, count] : report->state_counts)
        out["readiness_state_counts"].push_back(OrderedJson{{"name", name}, {"count", count}});
    out["projects"] = OrderedJson::array();
    for (const auto* entry : ordered) {
        const auto& row = *entry;
        out["projects"].push_back(OrderedJson{{"project", row.project},
                                              {"ready", row.ready},
                                              {"urgency", urgency_name(urgency(row))},
                                              {"readiness_state", row.readiness_state},
                                              {"headline", row.headline},
                                              {"blocker_count", row.blocker_count},
                                              {"file_contents_returned", false},
                                              {"secret_values_returned", false}});
    }
    write_false(out, k_health_flags);
    return out;
}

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
        if (entry.branch)
            ZORVEL_TRY(reply::check_secret(*entry.branch, "project hydration plan result branch"));
        ZORVEL_TRY(reply::check_secret(entry.clone_mode, "project hydration plan clone mode"));
        ZORVEL_TRY(reply::check_secret(entry.status, "project hydration plan result status"));
        ZORVEL_TRY(reply::check_secret(entry.action, "project hydration plan result action"));
        ZORVEL_TRY(reply::check_secret(entry.reason, "project hydration plan result reason"));
    }
    OrderedJson out = OrderedJson::object();
    head(out, root, Availability{true, auth_required, std::nullopt, {}}, true);
    out["project_filter"] = zorvel::json::optional_json(report->project_filter);
    out["missing_only"] = report->missing_only;
    out["limit"] = report->limit;
    for (std::size_t i = 0; i < std::size(k_plan_counts); ++i)
        out[k_plan_counts[i]] = report->counts[i];
    out["projects"] = OrderedJson::array();
    for (const auto& e : report->entries) {
        OrderedJson row = OrderedJson::object();
        row["path"] = e.path;
        row["branch"] = zorvel::json::optional_json(e.branch);
        row["clone_mode"] = e.clone_mode;
        row["status"] = e.status;
        row["action"] = e.action;
        row["reason"] = e.reason;
        row["path_exists"] = e.path_exists;
        row["git_present"] = e.git_present;
        row["target_empty"] = e.target_empty;
        row["remote_configured"] = e.remote_configured;
        row["project_path_returned"] = e.project_path_returned;
        write_false(row,
                    {"remote_returned",
                     "target_path_returned",
                     "file_contents_returned",
                     "secret_values_returned"});
        out["projects"].push_back(std::move(row));
    }
    write_false(out, k_plan_flags);
    return out;
}

zorvel::Result<OrderedJson>
desktop_project_health_for_root(const std::filesystem::path& root,
                                const DesktopProjectHealthInput& input) {
    ZORVEL_TRY_ASSIGN(const auto filter,
                      desktop_project_filter(input.project, "project health filter"));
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
    if (!read_health(*call.body))
        return unavailable_desktop_project_health(
            root,
            Availability{true,
                         call.availability.auth_used,
                         redact_error_text(reply::undecodable_reply("project health").message()),
                         zorvel::FailureReason::daemon_reply_invalid});
    return desktop_project_health_result(root, *call.body, call.availability.auth_used);
}

zorvel::Result<OrderedJson>
desktop_project_hydration_plan_for_root(const std::filesystem::path& root,
                                        const DesktopProjectHydrationPlanInput& input) {
    ZORVEL_TRY_ASSIGN(const auto filter,
                      desktop_project_filter(input.project, "project hydration plan filter"));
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
