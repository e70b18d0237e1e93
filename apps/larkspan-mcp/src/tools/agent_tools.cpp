// The agent tools: the prepare report, reading a recorded worktree session and turning it
// into a hand-off report. Prepare and hand-off record an audit event, and only into an
// existing database.
#include <zorvel/paths/paths.hpp>
#include <zorvel/readiness/agent.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>

#include <tuple>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::readiness::StateWorktreeSession;
using zorvel::state::LocalState;

// Serves three agent tools for one workspace: a readiness report for a project and task, a lookup
// of a recorded worktree session, and a hand-off report built from such a session. The two session
// tools share lookup_session, which tries an id, then a target path, and folds every miss and
// failure into one error type that its callers only pass on. The prepare and hand-off tools build
// their report first and, in full mode alone, write an audit event about it before answering. A
// failed audit write replaces the finished report with the error.
constexpr std::string_view k_not_found = "worktree session was not found";

struct WorktreeSessionAnswer {
    StateWorktreeSession session;
};

constexpr auto k_worktree_session_answer_fields =
    std::tuple{zorvel::fields::field("session", &WorktreeSessionAnswer::session),
               zorvel::fields::nothing_returned()};

// Expands the target into candidate paths and asks for a session by each in turn, so the first
// candidate with a session wins. An empty optional means that no candidate matched. A failed
// lookup stops the loop at once and is never taken for a miss.
std::expected<std::optional<StateWorktreeSession>, ToolFailure> get_worktree_session_by_target_arg(
    const McpServer& server, LocalState& state, const std::string& target) {
    const auto candidates = zorvel::paths::workspace_lookup_candidates(server.root(), target);
    if (!candidates)
        return std::unexpected(ToolFailure(candidates.error()));
    for (const auto& candidate : *candidates) {
        auto session = zorvel::readiness::get_worktree_session_by_target(state, candidate.string());
        if (!session)
            return std::unexpected(ToolFailure(session.error()));
        if (*session)
            return std::move(*session);
    }
    return std::optional<StateWorktreeSession>{};
}

// The database is opened before the arguments are read, so a workspace without one
// answers "not found" whatever was asked.
std::expected<StateWorktreeSession, ToolFailure>
lookup_session(const McpServer& server, Context& context, const Json& arguments) {
    auto opened = state_access::open_state_for_read(context);
    if (!opened)
        return std::unexpected(opened.error());
    // Two layers are told apart here: the outer value holds a failure to open, the inner one is
    // empty when there is no database.
    if (!*opened)
        return std::unexpected(std::string(k_not_found));
    LocalState& state = **opened;
    std::optional<StateWorktreeSession> found;
    // The id takes precedence: when both arguments are given, the target is not looked at, even if
    // the id matches nothing.
    if (const auto id = args::integer(arguments, "id")) {
        auto session = zorvel::readiness::get_worktree_session_by_id(state, *id);
        if (!session)
            return std::unexpected(ToolFailure(session.error()));
        found = std::move(*session);
    } else if (const auto target = args::string(arguments, "target")) {
        auto session = get_worktree_session_by_target_arg(server, state, *target);
        if (!session)
            return std::unexpected(session.error());
        found = std::move(*session);
    } else {
        return std::unexpected(std::string("missing `id` or `target` argument"));
    }
    // Both branches end here with an empty optional on a miss, so an unknown id, an unknown target
    // and a missing database share one message.
    if (!found)
        return std::unexpected(std::string(k_not_found));
    return std::move(*found);
}

ToolOutcome prepare_agent(const McpServer& server, Context& context, const Json& arguments) {
    const auto project_arg = args::required_string(arguments, "project");
    if (!project_arg)
        return std::unexpected(project_arg.error());
    const auto task = args::required_string(arguments, "task");
    if (!task)
        return std::unexpected(task.error());
    // Both switches are opt-in: an absent flag counts as false.
    const bool fetch = args::flag(arguments, "fetch").value_or(false);
    const bool verify_setup = args::flag(arguments, "verify_setup").value_or(false);

    // The project path and the report both work from the canonical root, so it has to be resolved
    // before either of them.
    const auto canonical = zorvel::paths::canonical_root(server.root());
    if (!canonical)
        return std::unexpected(ToolFailure(canonical.error(), ToolFailure::Wording::text));
    const std::filesystem::path& root = *canonical;
    const auto project = zorvel::paths::project_directory_path(root, *project_arg);
    if (!project)
        return std::unexpected(ToolFailure(project.error()));
    const auto report = zorvel::readiness::prepare_agent_report_with_options(
        context, root, *project, *task, fetch, verify_setup);
    if (!report)
        return std::unexpected(ToolFailure(report.error()));
    // Other modes skip the event and still get the report. In full mode the event comes before the
    // answer, so a client that receives a report knows the recording step did not fail.
    if (server.mode() == McpAccessMode::full) {
        const auto recorded = state_access::record_event_if_state_exists(
            context,
            "agent_prepare_requested",
            report->project,
            zorvel::readiness::agent_prepare_audit_detail("mcp", *report));
        if (!recorded)
            return std::unexpected(recorded.error());
    }
    return response::structured(zorvel::readiness::to_json(*report));
}

ToolOutcome get_worktree_session(const McpServer& server, Context& context, const Json& arguments) {
    auto session = lookup_session(server, context, arguments);
    if (!session)
        return std::unexpected(session.error());
    return response::structured_with_error(
        zorvel::fields::write(WorktreeSessionAnswer{.session = std::move(*session)},
                              k_worktree_session_answer_fields),
        false);
}

ToolOutcome handoff_agent(const McpServer& server, Context& context, const Json& arguments) {
    // The session is read through the handle its audit row is written with.
    if (server.mode() == McpAccessMode::full)
        (void)context.existing_state_for_write();
    auto session = lookup_session(server, context, arguments);
    if (!session)
        return std::unexpected(session.error());
    // The session is moved into the report, so from here on its target has to be read from
    // report.session and not from the local variable.
    const auto report = zorvel::readiness::agent_handoff_report(server.root(), std::move(*session));
    if (server.mode() == McpAccessMode::full) {
        const auto recorded = state_access::record_event_if_state_exists(
            context,
            "agent_handoff_requested",
            report.session.target,
            zorvel::readiness::agent_handoff_audit_detail("mcp", report));
        if (!recorded)
            return std::unexpected(recorded.error());
    }
    return response::structured(zorvel::readiness::to_json(report));
}

} // namespace

// The strings are the names under which the tools are entered in the table. All three handlers
// take server, context and arguments, so they go in directly without a wrapper.
void register_agent_tools(ToolTable& table) {
    table.add("prepare_agent", prepare_agent);
    table.add("get_worktree_session", get_worktree_session);
    table.add("handoff_agent", handoff_agent);
}

} // namespace larkspan::mcp
