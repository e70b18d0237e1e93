/*
 * Turns a resource URI into a JSON report and wraps that report as an MCP reply. A read follows
 * one chain in read_resource: the catalog decides whether the URI exists, the readers table
 * supplies a function and a tool name, the policy of that tool decides whether the function may
 * run, and the finished report is screened and then made into text. The reader functions share one
 * signature and hand back trouble as a string, to which read_resource adds the JSON-RPC code. They
 * draw on the server's root, the caller's Context or both, and no report is kept here between
 * calls.
 */
#include "resources.hpp"

#include <zorvel/activity/agent_inbox.hpp>
#include <zorvel/activity/audit.hpp>
#include <zorvel/activity/daemon_job_summary.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/cloud_policy/status.hpp>
#include <zorvel/env/overview.hpp>
#include <zorvel/readiness/actions.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/setup/overview.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/workspace/status.hpp>

#include <map>

#include <larkspan/mcp/agent_policy.hpp>
#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/reply_bound.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {

using zorvel::json::Json;

namespace {

// What `resources/read` answers: one text content, the report's JSON.
struct ResourceContent {
    // Serialized JSON rather than a JSON value, so whoever wants to change the report later has to
    // parse this and write it again, as add_sandbox_note does.
    std::string text{};
    std::string uri{};
};

// The shape allows several entries, while resource_json fills in exactly one.
struct ResourceContents {
    std::vector<ResourceContent> contents{};
};

// The mimeType is a constant of the writer and not a member of the struct, so a text in another
// format would need a field of its own here.
constexpr auto k_resource_content_fields =
    std::tuple{zorvel::fields::constant("mimeType", "application/json"),
               zorvel::fields::field("text", &ResourceContent::text),
               zorvel::fields::field("uri", &ResourceContent::uri)};

constexpr auto k_resource_contents_fields = std::tuple{
    zorvel::fields::nested("contents", &ResourceContents::contents, k_resource_content_fields)};

// A resource's report as sorted JSON, or the internal failure's text.
using ResourceReport = std::expected<Json, std::string>;
using ResourceReader = ResourceReport (*)(const McpServer& server, Context& context);

// Brings a subsystem's result into the common form: a failure is reduced to its message, and a
// value is written by report_json and then sorted by key.
template <class Report>
ResourceReport report_value(const zorvel::Result<Report>& report) {
    if (!report)
        return std::unexpected(report.error().message());
    // A JSON exception raised while the report is written or sorted becomes an ordinary failure,
    // which read_resource answers with -32603. Exceptions of other types still pass through.
    try {
        return zorvel::json::to_sorted(response::detail::report_json(*report));
    } catch (const zorvel::json::OrderedJson::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// A report built from the project index, with the note for repositories it lacks.
ResourceReport noted(Context& context, ResourceReport report) {
    // A failed report has no JSON to hold a note, so its message goes through unchanged.
    if (report)
        state_access::note_unindexed_repositories(context, *report);
    return report;
}

// The index is read first, so an index failure ends the read before the overview is computed. An
// empty list of paths is not a failure and still goes to the overview.
ResourceReport read_env(const McpServer& server, Context& context) {
    auto projects = indexed_project_paths(context);
    if (!projects)
        return std::unexpected(std::move(projects.error()));
    return noted(
        context,
        report_value(zorvel::env::workspace_env_overview(server.root(), std::move(*projects))));
}

// Takes the same route as read_env, with the context's sandbox record as a further input to the
// overview.
ResourceReport read_setup(const McpServer& server, Context& context) {
    auto projects = indexed_project_paths(context);
    if (!projects)
        return std::unexpected(std::move(projects.error()));
    return noted(context,
                 report_value(zorvel::setup::workspace_setup_overview(
                     server.root(), std::move(*projects), context.sandbox_record())));
}

// Readiness without fetching; a missing state database gives no project rows.
// Both read the index and the device rows through one open of the state database.
zorvel::Result<zorvel::readiness::WorkspaceReadinessOverview>
readiness_overview(Context& context, state_access::IndexRead& index) {
    return zorvel::readiness::workspace_readiness_overview_with_path_entries(
        context.root(),
        index.projects,
        false,
        context.path_entries(),
        index.state(),
        context.sandbox_record());
}

// For readers that already hold an IndexRead: the note is worked out from index.projects, the same
// list the report was built from, so report and note agree on what was indexed.
ResourceReport
noted(const Context& context, const state_access::IndexRead& index, ResourceReport report) {
    if (report)
        state_access::note_unindexed_repositories(context, index.projects, *report);
    return report;
}

// The index must stay alive until the note is added: the overview reads through it first, and
// noted then goes over its projects again.
ResourceReport read_readiness(const McpServer&, Context& context) {
    auto index = state_access::read_index(context);
    if (!index)
        return std::unexpected(std::move(index.error()));
    return noted(context, *index, report_value(readiness_overview(context, *index)));
}

ResourceReport read_readiness_actions(const McpServer&, Context& context) {
    auto index = state_access::read_index(context);
    if (!index)
        return std::unexpected(std::move(index.error()));
    // The overview is checked here and not left to report_value, because the action plan is made
    // from its value and a failed result has none to move out.
    auto overview = readiness_overview(context, *index);
    if (!overview)
        return std::unexpected(overview.error().message());
    // The plan is put into a Result because report_value deduces its Report type from one.
    return noted(
        context,
        *index,
        report_value(zorvel::Result<zorvel::readiness::WorkspaceReadinessActionPlan>(
            zorvel::readiness::readiness_action_plan_from_overview(std::move(*overview)))));
}

// Works from the root alone, so neither the project index nor the note on unindexed repositories
// is involved.
ResourceReport read_summary(const McpServer& server, Context&) {
    return report_value(zorvel::workspace::workspace_status(server.root()));
}

ResourceReport read_policy(const McpServer& server, Context&) {
    return report_value(zorvel::cloud_policy::cloud_policy_status(server.root()));
}

// Without a state database the audit is empty; nothing is created.
ResourceReport read_vault_pull_audit(const McpServer&, Context& context) {
    // Two layers are unpacked in order: the outer one holds an opening failure, the inner one is
    // empty when there is no database. Only after both checks does `**state` name an open
    // database.
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    if (!state->has_value())
        return zorvel::activity::to_json(zorvel::activity::StateCloudVaultPullAuditReport{});
    auto report = zorvel::activity::cloud_vault_pull_audit_events(**state, std::nullopt, 50);
    if (!report)
        return std::unexpected(report.error().message());
    return zorvel::activity::to_json(*report);
}

// The activity reports come already sorted from their own writers.
template <class Report>
ResourceReport sorted_value(const zorvel::Result<Report>& report) {
    // Unlike report_value, this passes the value straight to to_json with no sorting step, while a
    // failure is still reduced to its message.
    if (!report)
        return std::unexpected(report.error().message());
    return zorvel::activity::to_json(*report);
}

ResourceReport read_daemon_jobs_summary(const McpServer&, Context& context) {
    return sorted_value(zorvel::activity::daemon_jobs_summary(context, 500));
}

ResourceReport read_agent_inbox(const McpServer&, Context& context) {
    return sorted_value(zorvel::activity::agent_approval_inbox(context, 50));
}

ResourceReport read_hydration_requests(const McpServer&, Context& context) {
    return sorted_value(zorvel::activity::project_hydration_request_events(
        context, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 50));
}

ResourceReport read_vault_pull_requests(const McpServer&, Context& context) {
    return sorted_value(zorvel::activity::cloud_vault_pull_request_events(
        context, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 50));
}

// A resource's reader and the tool that serves the same report: the agent tool policy
// of that tool decides whether the resource may be read.
struct ResourceEntry {
    // Called without a null check in read_resource, so a row of the table must always name a
    // function.
    ResourceReader read;
    // Views a string literal in the table, so it stays valid for the whole run. The name serves
    // twice: for the policy check, and as the paging tool handed to resource_json.
    std::string_view tool;
};

// Resources whose reports exist in this build; the others answer that they do not.
const std::map<std::string, ResourceEntry, std::less<>>& readers() {
    // Built on the first call and shared unchanged afterwards. Keys must equal the catalog's `uri`
    // strings exactly: read_resource searches the catalog first, so a key missing there is never
    // reached, and a catalog URI without a row here is answered with -32603.
    static const std::map<std::string, ResourceEntry, std::less<>> table = {
        {"larkspan://workspace/summary", {&read_summary, "explain_workspace"}},
        {"larkspan://workspace/readiness", {&read_readiness, "get_readiness_overview"}},
        {"larkspan://workspace/readiness-actions",
         {&read_readiness_actions, "get_readiness_actions"}},
        {"larkspan://workspace/policy", {&read_policy, "get_policy_status"}},
        {"larkspan://workspace/env", {&read_env, "get_env_overview"}},
        {"larkspan://workspace/setup", {&read_setup, "get_setup_overview"}},
        {"larkspan://workspace/vault-pull-audit", {&read_vault_pull_audit, "get_vault_pull_audit"}},
        {"larkspan://workspace/agent-summary", {&read_agent_summary, "get_agent_summary"}},
        {"larkspan://workspace/daemon-jobs-summary",
         {&read_daemon_jobs_summary, "get_daemon_jobs_summary"}},
        {"larkspan://workspace/agent-inbox", {&read_agent_inbox, "get_agent_inbox"}},
        {"larkspan://workspace/hydration-requests",
         {&read_hydration_requests, "list_project_hydration_requests"}},
        {"larkspan://workspace/vault-pull-requests",
         {&read_vault_pull_requests, "list_vault_pull_requests"}},
    };
    return table;
}

} // namespace

// Keeps just the path of each project record, moving it out because the records are local and
// dropped on return. An index without projects gives an empty vector, which callers must not take
// for a failure.
std::expected<std::vector<std::string>, std::string> indexed_project_paths(Context& context) {
    auto projects = state_access::projects_for_read(context);
    if (!projects)
        return std::unexpected(std::move(projects.error()));
    std::vector<std::string> paths;
    paths.reserve(projects->size());
    for (auto& project : *projects)
        paths.push_back(std::move(project.path));
    return paths;
}

Json resources_list_result() {
    Json list = Json::array();
    for (const auto& resource : catalog::resources())
        list.push_back(zorvel::json::to_sorted(resource));
    return Json{{"resources", std::move(list)}};
}

// Expects a report that is already screened: screen_reply passes over results that have
// `contents`, so nothing later cleans the text made here. The report is cut to its page first and
// serialized second, which keeps the text valid JSON.
Json resource_json(const std::string& uri, const Json& report, std::string_view tool) {
    // The text is the reply's bulk: held to a large overview's first page, the tool that
    // pages the rest named.
    const ResourceContents read{
        .contents = {ResourceContent{
            .text = reply_bound::report_text(reply_bound::first_page_report(report, tool)),
            .uri = uri}}};
    return zorvel::fields::write<Json>(read, k_resource_contents_fields);
}

// The checks stop at the first failure, and the report is computed after all of them. For example,
// `{"uri": 5}` ends with -32602, a URI unknown to the catalog with -32002, and a blocked one with
// -32603 before its reader has run.
std::expected<Json, ResourceFailure>
read_resource(const McpServer& server, Context& context, const Json& params) {
    if (params.is_null())
        return std::unexpected(ResourceFailure{-32602, "missing params"});
    // Stays null when params is an array or a scalar, when `uri` is absent and when it is not a
    // string, so these cases share one answer. Otherwise it points into params, which must not
    // change while the URI is in use.
    const Json* uri_value = nullptr;
    if (params.is_object())
        if (auto it = params.find("uri"); it != params.end() && it->is_string())
            uri_value = &*it;
    if (uri_value == nullptr)
        return std::unexpected(ResourceFailure{-32602, "missing resource uri"});
    const std::string& uri = uri_value->get_ref<const std::string&>();

    for (const auto& resource : catalog::resources()) {
        // The comparison is exact, so a trailing slash or a different letter case makes another
        // URI and ends in the not-found answer.
        if (resource.at("uri").get_ref<const std::string&>() != uri)
            continue;
        // Each report comes from the subsystem that computes it; until that subsystem
        // is part of the build the read says so instead of inventing a report.
        auto reader = readers().find(uri);
        if (reader == readers().end())
            return std::unexpected(ResourceFailure{
                -32603, "resource `" + uri + "` is not available in this build yet"});
        // An owned copy, used for the policy check, the refusal text and the page limit alike.
        const std::string tool(reader->second.tool);
        // A returned value is the reason for a refusal, and an empty one lets the read go on.
        // Asking before the reader is called means a blocked resource costs no report.
        if (auto reason = agent_policy::evaluate_agent_tool_policy(context, tool))
            return std::unexpected(ResourceFailure{-32603,
                                                   "resource `" + uri
                                                       + "` is blocked by the policy of tool `"
                                                       + tool + "`: " + *reason});
        auto report = reader->second.read(server, context);
        if (!report)
            return std::unexpected(ResourceFailure{-32603, std::move(report.error())});
        // The last screen runs on the report itself, before its text is made.
        zorvel::secrets::screen_reply_value(*report,
                                            zorvel::secrets::workspace_reply_paths(server.root()));
        return resource_json(uri, *report, tool);
    }
    // Here the URI is the client's own text and matched nothing, so it goes through
    // quoted_outside. The messages above can use it directly because there it equals a catalog
    // entry.
    return std::unexpected(
        ResourceFailure{-32002, "resource " + args::quoted_outside(uri) + " was not found"});
}

} // namespace larkspan::mcp
