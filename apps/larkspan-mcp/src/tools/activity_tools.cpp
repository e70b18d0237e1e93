// The activity feed and the audit tools over the event log: reads open the state
// database read-only and never create it; only a real prune in full mode writes.
#include <zorvel/activity/audit.hpp>
#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/activity/feed.hpp>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
namespace activity = zorvel::activity;

// Used by the feed and the audit listings when a call gives no `limit`.
constexpr std::uint64_t k_default_limit = 20;
// The `keep_last` handed to a prune when the call gives none.
constexpr std::uint64_t k_default_keep_last = 1000;

// Returns the `unexpected` wrapper itself, so a handler can return the result directly as its
// failed `ToolOutcome`.
std::unexpected<std::string> activity_error_text(const zorvel::ZorvelError& error) {
    return std::unexpected<std::string>(state_access::error_text(error));
}

// Unlike the audit tools, this one leaves the context unused and hands the workspace root to the
// report function. The filters are expanded first, and one that fails to expand ends the call
// before a report is made.
ToolOutcome get_activity(const McpServer& server, Context&, const Json& arguments) {
    auto filters = activity::expand_event_filters(args::event_filter(arguments, "kind"),
                                                  args::event_filter(arguments, "category"));
    if (!filters)
        return activity_error_text(filters.error());
    // `after_id` goes through as parsed, with no default set here, while a missing `limit` becomes
    // 20.
    auto report = activity::local_activity_report_with_categories(
        server.root(),
        args::integer(arguments, "after_id"),
        filters->kinds,
        filters->categories,
        args::count(arguments, "limit").value_or(k_default_limit));
    if (!report)
        return activity_error_text(report.error());
    return response::structured(activity::to_json(*report));
}

// Shows the pattern the audit listings share: a failed open is an error, a missing database is a
// successful blank report, and only a database that is there gets queried.
ToolOutcome get_env_audit(const McpServer&, Context& context, const Json& arguments) {
    auto project = args::string(arguments, "project");
    auto limit = args::count(arguments, "limit").value_or(k_default_limit);
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    if (!state->has_value())
        return response::structured(activity::to_json(activity::StateEnvRunAuditReport{}));
    // `**state` unwraps twice, first the `expected` and then the `StateRead`, which is valid only
    // after the two checks above.
    auto report = activity::env_run_audit_events(**state, project, limit);
    if (!report)
        return activity_error_text(report.error());
    return response::structured(activity::to_json(*report));
}

ToolOutcome get_vault_audit(const McpServer&, Context& context, const Json& arguments) {
    auto project = args::string(arguments, "project");
    auto limit = args::count(arguments, "limit").value_or(k_default_limit);
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    // The blank report repeats the `project` argument, so the answer still shows what was asked
    // for.
    if (!state->has_value())
        return response::structured_with_error(
            activity::to_json(activity::StateCloudVaultAuditReport{.project = project}), false);
    auto report = activity::cloud_vault_audit_events(**state, project, limit);
    if (!report)
        return activity_error_text(report.error());
    return response::structured_with_error(activity::to_json(*report), false);
}

ToolOutcome get_vault_pull_audit(const McpServer&, Context& context, const Json& arguments) {
    auto project = args::string(arguments, "project");
    auto limit = args::count(arguments, "limit").value_or(k_default_limit);
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    // As in `get_vault_audit`, `project` is copied into the blank report, and a missing database
    // is not an error.
    if (!state->has_value())
        return response::structured_with_error(
            activity::to_json(activity::StateCloudVaultPullAuditReport{.project = project}), false);
    auto report = activity::cloud_vault_pull_audit_events(**state, project, limit);
    if (!report)
        return activity_error_text(report.error());
    return response::structured_with_error(activity::to_json(*report), false);
}

// Takes no project; `limit` is the only argument it reads.
ToolOutcome get_policy_audit(const McpServer&, Context& context, const Json& arguments) {
    auto limit = args::count(arguments, "limit").value_or(k_default_limit);
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    if (!state->has_value())
        return response::structured_with_error(
            activity::to_json(activity::StateCloudPolicyAuditReport{}), false);
    auto report = activity::cloud_policy_audit_events(**state, limit);
    if (!report)
        return activity_error_text(report.error());
    return response::structured_with_error(activity::to_json(*report), false);
}

// A real prune runs only in full mode on a read-write handle; everything else is a
// preview on a read-only handle, which without a database echoes the arguments.
template <typename Report, typename Prune>
ToolOutcome prune_tool(
    const McpServer& server, Context& context, const Json& arguments, Report empty, Prune prune) {
    // `empty` arrives with the tool's own fields set and then also holds the parsed arguments, so
    // the same values steer the prune and fill the answer given when there is no database.
    empty.keep_last = args::count(arguments, "keep_last").value_or(k_default_keep_last);
    // Leaving out `dry_run` means a preview; a prune that deletes has to be asked for with an
    // explicit false.
    empty.dry_run = args::flag(arguments, "dry_run").value_or(true);
    // Both conditions are needed. A call with `dry_run` false in a restricted mode is not refused
    // at this point but falls through to the preview below.
    if (!empty.dry_run && server.mode() == McpAccessMode::full) {
        auto state = state_access::open_state_for_write(context);
        if (!state)
            return std::unexpected(std::move(state.error()));
        // `*state` is a reference wrapper, which converts by itself to the `LocalState&` the
        // callback takes.
        auto report = prune(*state, empty.keep_last, false);
        if (!report)
            return activity_error_text(report.error());
        return response::structured_with_error(activity::to_json(*report), false);
    }
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    if (!state->has_value())
        return response::structured_with_error(activity::to_json(empty), false);
    // Passes a literal true and not `empty.dry_run`, which can be false here when the mode is
    // restricted; handing that on would ask for a real prune on a read-only handle.
    auto report = prune(**state, empty.keep_last, true);
    if (!report)
        return activity_error_text(report.error());
    return response::structured_with_error(activity::to_json(*report), false);
}

ToolOutcome prune_env_audit(const McpServer& server, Context& context, const Json& arguments) {
    auto project = args::string(arguments, "project");
    // The lambda holds `project` by reference, which works because `prune_tool` calls it before
    // returning. The report gets a copy of `project`, not a move, so the value is still there when
    // the prune runs.
    return prune_tool(server,
                      context,
                      arguments,
                      activity::StateEnvRunAuditPruneReport{.project = project},
                      [&](zorvel::state::LocalState& state, std::uint64_t keep_last, bool dry_run) {
                          return activity::prune_env_run_audit_events(
                              state, project, keep_last, dry_run);
                      });
}

// There is no project to filter by, so the callback captures nothing. For a call without arguments
// it receives a `keep_last` of 1000 and a `dry_run` of true.
ToolOutcome prune_policy_audit(const McpServer& server, Context& context, const Json& arguments) {
    return prune_tool(server,
                      context,
                      arguments,
                      activity::StateCloudPolicyAuditPruneReport{},
                      [](zorvel::state::LocalState& state, std::uint64_t keep_last, bool dry_run) {
                          return activity::prune_cloud_policy_audit_events(
                              state, keep_last, dry_run);
                      });
}

} // namespace

// Each name must match the catalog: `add` notes an unknown or repeated one as a problem and does
// not store its handler, so a slip here shows up in the table's problem list and not as a failure
// of this function.
void register_activity_tools(ToolTable& table) {
    table.add("get_activity", &get_activity);
    table.add("get_env_audit", &get_env_audit);
    table.add("prune_env_audit", &prune_env_audit);
    table.add("get_vault_audit", &get_vault_audit);
    table.add("get_vault_pull_audit", &get_vault_pull_audit);
    table.add("get_policy_audit", &get_policy_audit);
    table.add("prune_policy_audit", &prune_policy_audit);
}

} // namespace larkspan::mcp
