/*
 * Turns a workspace readiness overview into a plan of action items and writes that plan as JSON.
 * Data flows one way: workspace_readiness_actions gets the overview,
 * readiness_action_plan_from_overview makes the workspace-level items and calls
 * project_readiness_action_plan for each project row, and two converters bring setup and env
 * operations to one shape. Totals are counted from the finished items, so counting has to come
 * after building. The field tables near the end set the JSON names and nest from operation up to
 * workspace, so an inner table must be defined before the outer one that uses it.
 */
#include <zorvel/readiness/actions.hpp>
#include <zorvel/support/fields.hpp>

#include <set>

namespace zorvel::readiness {

namespace {

// One item can raise several counters: an item that changes local state and needs approval adds
// one to action_count, mutating_action_count and user_approval_action_count. The counters
// therefore need not add up to action_count. Only the item's own flags are read, not those of its
// operations.
void count_flags(WorkspaceReadinessActionPlan& plan, const ReadinessActionItem& item) {
    ++plan.action_count;
    plan.mutating_action_count += item.mutates_local_state ? 1 : 0;
    plan.user_approval_action_count += item.requires_user_approval ? 1 : 0;
    plan.secret_value_action_count += item.requires_secret_value ? 1 : 0;
    plan.local_command_action_count += item.runs_local_commands ? 1 : 0;
}

} // namespace

// Makes a lowercase ASCII slug: " API_Key (2)" becomes "api-key-2". Different texts can share a
// slug, as "a_b" and "a b" both give "a-b", so callers that need distinct ids must add something
// else, such as the number in readiness_action_id.
std::string safe_id_part(std::string_view text) {
    std::string out;
    // A separator seen but not yet written. It is written only when a letter or digit follows, so
    // a run of separators gives one dash and a trailing run gives none.
    bool dash = false;
    for (const char ch : text) {
        // The ranges are plain ASCII and do not depend on the locale. Bytes from 0x80 up match
        // neither range, so a non-ASCII UTF-8 character acts as a separator.
        const auto c = static_cast<unsigned char>(ch);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || digit) {
            // The test for an empty result keeps a leading separator from starting the slug with a
            // dash.
            if (dash && !out.empty())
                out.push_back('-');
            dash = false;
            // Setting bit 0x20 lowercases an ASCII letter: 'A' (0x41) becomes 'a' (0x61), and 'a'
            // stays as it is.
            out.push_back(letter ? static_cast<char>(c | 0x20) : ch);
        } else {
            dash = true;
        }
    }
    // Empty text, or text with no ASCII letter or digit, gives "item", so no part of an id is ever
    // empty.
    return out.empty() ? std::string("item") : out;
}

// Project "Web App", part "env", code "missing_key" and number 2 give "web-app:env:missing-key:2".
// A colon inside a value becomes a dash, so an id has exactly four parts. No project gives
// "workspace" as the first part, while a project that is present but empty gives "item".
std::string readiness_action_id(const std::optional<std::string>& project,
                                std::string_view part,
                                std::string_view code,
                                std::uint64_t number) {
    return (project ? safe_id_part(*project) : std::string("workspace")) + ":" + safe_id_part(part)
           + ":" + safe_id_part(code) + ":" + std::to_string(number);
}

// Setup operations are reported as needing no secret value, so that flag is fixed to false;
// approval is taken as the operation states it. The designated initializers must follow the order
// in which the struct declares its members, and a member left out here silently gets its default.
ReadinessActionOperation
setup_operation_to_readiness_operation(const setup::SetupActionOperation& op) {
    return ReadinessActionOperation{.code = op.code,
                                    .label = op.label,
                                    .cli_command = op.cli_command,
                                    .cli_available = op.cli_available,
                                    .daemon_method = op.daemon_method,
                                    .daemon_route = op.daemon_route,
                                    .daemon_available = op.daemon_available,
                                    .mcp_tool = op.mcp_tool,
                                    .mcp_available = op.mcp_available,
                                    .cloud_agent_available = op.cloud_agent_available,
                                    .mutates_local_state = op.mutates_local_state,
                                    .requires_user_approval = op.requires_user_approval,
                                    .requires_secret_value = false,
                                    .runs_local_commands = op.runs_local_commands,
                                    .file_contents_returned = op.file_contents_returned,
                                    .secret_values_returned = op.secret_values_returned};
}

// Approval is derived here, not copied: an operation that changes nothing locally but needs a
// secret value still comes out as requiring approval. Running local commands is fixed to false for
// env operations.
ReadinessActionOperation env_operation_to_readiness_operation(const env::EnvActionOperation& op) {
    return ReadinessActionOperation{.code = op.code,
                                    .label = op.label,
                                    .cli_command = op.cli_command,
                                    .cli_available = op.cli_available,
                                    .daemon_method = op.daemon_method,
                                    .daemon_route = op.daemon_route,
                                    .daemon_available = op.daemon_available,
                                    .mcp_tool = op.mcp_tool,
                                    .mcp_available = op.mcp_available,
                                    .cloud_agent_available = op.cloud_agent_available,
                                    .mutates_local_state = op.mutates_local_state,
                                    .requires_user_approval =
                                        op.mutates_local_state || op.requires_secret_value,
                                    .requires_secret_value = op.requires_secret_value,
                                    .runs_local_commands = false,
                                    .file_contents_returned = op.file_contents_returned,
                                    .secret_values_returned = op.secret_values_returned};
}

// Items come out in a fixed order: setup groups, env groups, then at most one item for next
// actions that no group has taken up. The row is only read, so the same row gives the same plan
// and ids.
ProjectReadinessActionPlan project_readiness_action_plan(const ProjectReadinessOverview& row) {
    ProjectReadinessActionPlan plan;
    plan.project = row.project;
    plan.path = row.path;
    plan.ready = row.ready;
    plan.readiness_state = row.readiness.state;
    plan.readiness_headline = row.readiness.headline;

    // Fills what the items of this project have in common. Scope, code, title, summary and flags
    // are left to the caller, and a flag the caller does not set keeps the struct's default.
    auto base_item = [&](std::string id, std::string category) {
        ReadinessActionItem item;
        item.id = std::move(id);
        item.category = std::move(category);
        item.project = row.project;
        item.path = row.path;
        item.readiness_state = row.readiness.state;
        return item;
    };
    // The running number keeps ids apart when two groups share a code, as in "api:setup:tool:0"
    // and "api:setup:tool:1". It is the group's position, so a group's id changes when groups are
    // added or removed before it.
    std::uint64_t number = 0;
    for (const auto& group : row.setup_action_groups) {
        auto item =
            base_item(readiness_action_id(row.project, "setup", group.code, number++), "setup");
        item.scope = group.scope;
        item.code = group.code;
        item.title = group.title;
        item.summary = group.summary;
        item.next_actions = group.next_actions;
        for (const auto& op : group.operations)
            item.operations.push_back(setup_operation_to_readiness_operation(op));
        // The flags come from the group itself and are not worked out from its operations.
        // requires_secret_value is not set for setup items.
        item.mutates_local_state = group.mutates_local_state;
        item.requires_user_approval = group.requires_user_approval;
        item.runs_local_commands = group.runs_local_commands;
        item.file_contents_returned = group.file_contents_returned;
        item.secret_values_returned = group.secret_values_returned;
        plan.actions.push_back(std::move(item));
    }
    // Starting again at 0 causes no clash, because the second part of the id is now "env" instead
    // of "setup".
    number = 0;
    for (const auto& group : row.env_action_groups) {
        auto item = base_item(readiness_action_id(row.project, "env", group.code, number++), "env");
        item.scope = group.scope;
        item.code = group.code;
        item.title = group.title;
        item.summary = group.summary;
        item.next_actions = group.next_actions;
        for (const auto& op : group.operations)
            item.operations.push_back(env_operation_to_readiness_operation(op));
        item.mutates_local_state = group.mutates_local_state;
        item.requires_secret_value = group.requires_secret_value;
        // Same rule as env_operation_to_readiness_operation uses for a single operation; change
        // both together, or an item and its operations will disagree about approval.
        item.requires_user_approval = group.mutates_local_state || group.requires_secret_value;
        item.file_contents_returned = group.file_contents_returned;
        item.secret_values_returned = group.secret_values_returned;
        plan.actions.push_back(std::move(item));
    }
    // Must run after both loops, as it gathers the next actions the setup and env items already
    // carry. The comparison is by exact text, so a step worded differently counts as not covered.
    std::set<std::string> covered;
    for (const auto& item : plan.actions)
        covered.insert(item.next_actions.begin(), item.next_actions.end());
    // With next actions A, B, C on the row and A and C covered, only B is left. The row's order is
    // kept, and a text that stands twice in the row stays twice.
    std::vector<std::string> leftovers;
    for (const auto& action : row.next_actions)
        if (!covered.contains(action))
            leftovers.push_back(action);
    // A ready project gets no such item, so its leftovers do not appear in the plan. There is at
    // most one per project, which is why its number can be fixed at 0.
    if (!row.ready && !leftovers.empty()) {
        auto item = base_item(
            readiness_action_id(row.project, "project", "project_next_actions", 0), "project");
        item.scope = "project";
        item.code = "project_next_actions";
        item.title = "Review project blockers";
        item.summary = row.readiness.headline;
        item.next_actions = std::move(leftovers);
        plan.actions.push_back(std::move(item));
    }
    // Taken last, so that the leftover item is counted too.
    plan.action_count = plan.actions.size();
    return plan;
}

// Takes the overview by value so that its root can be moved into the plan at the end. Workspace
// items stand in their own list and are not attached to a project.
WorkspaceReadinessActionPlan
readiness_action_plan_from_overview(WorkspaceReadinessOverview overview) {
    WorkspaceReadinessActionPlan plan;
    // Both conditions are needed: a device that is not ready but names no next action gives no
    // item, since there would be nothing to act on.
    if (!overview.device.ready && !overview.device.next_actions.empty()) {
        ReadinessActionItem item;
        // No project is passed, so the id reads "workspace:device:device-readiness:0".
        item.id = readiness_action_id(std::nullopt, "device", "device_readiness", 0);
        item.scope = "workspace";
        item.category = "device";
        item.code = "device_readiness";
        item.title = "Fix device readiness";
        // The number is the device's issue count, which need not equal the number of next actions
        // listed below it.
        item.summary =
            std::to_string(overview.device.issue_count) + " device issue(s) need attention";
        item.next_actions = overview.device.next_actions;
        plan.workspace_actions.push_back(std::move(item));
    }
    if (overview.cloud_policy.drifted) {
        ReadinessActionItem item;
        item.id = readiness_action_id(std::nullopt, "cloud_policy", "cloud_policy_drift", 0);
        item.scope = "workspace";
        item.category = "cloud_policy";
        item.code = "cloud_policy_drift";
        item.title = "Review cloud policy drift";
        item.summary = std::to_string(overview.cloud_policy.missing_rule_count)
                       + " synced rule(s) are missing locally";
        // The root becomes an argument in a command line meant to be run, so it goes through the
        // guard. It is still intact here because the move out of the overview comes later.
        item.next_actions = {"zorvel policy status " + env::guard_action_arg(overview.root)
                             + " --json"};
        plan.workspace_actions.push_back(std::move(item));
    }
    for (const auto& row : overview.projects)
        plan.projects.push_back(project_readiness_action_plan(row));
    // Totals cover both levels: one workspace item and two projects with 2 and 3 items give an
    // action_count of 6.
    for (const auto& item : plan.workspace_actions)
        count_flags(plan, item);
    for (const auto& project : plan.projects)
        for (const auto& item : project.actions)
            count_flags(plan, item);
    // Moved only now, since the cloud policy hint above still reads it. The project and attention
    // counts are taken over from the overview, not counted again here.
    plan.root = std::move(overview.root);
    plan.fetch = overview.fetch;
    plan.project_count = overview.project_count;
    plan.attention_count = overview.attention_count;
    return plan;
}

// A failure to build the overview is returned to the caller as an error, not as an empty plan,
// which would look like a workspace with nothing to do.
Result<WorkspaceReadinessActionPlan>
workspace_readiness_actions(const std::filesystem::path& root,
                            const std::vector<state::StateProject>& projects,
                            bool fetch) {
    ZORVEL_TRY_ASSIGN(auto overview, workspace_readiness_overview(root, projects, fetch));
    return readiness_action_plan_from_overview(std::move(overview));
}

namespace {

// Each entry ties a JSON name to a member. A member added to the struct does not reach the JSON
// until it has an entry here, and changing a name changes what readers of the JSON see.
constexpr auto k_action_operation_fields = std::tuple{
    fields::field("code", &ReadinessActionOperation::code),
    fields::field("label", &ReadinessActionOperation::label),
    fields::field("cli_command", &ReadinessActionOperation::cli_command),
    fields::field("cli_available", &ReadinessActionOperation::cli_available),
    fields::field("daemon_method", &ReadinessActionOperation::daemon_method),
    fields::field("daemon_route", &ReadinessActionOperation::daemon_route),
    fields::field("daemon_available", &ReadinessActionOperation::daemon_available),
    fields::field("mcp_tool", &ReadinessActionOperation::mcp_tool),
    fields::field("mcp_available", &ReadinessActionOperation::mcp_available),
    fields::field("cloud_agent_available", &ReadinessActionOperation::cloud_agent_available),
    fields::field("mutates_local_state", &ReadinessActionOperation::mutates_local_state),
    fields::field("requires_user_approval", &ReadinessActionOperation::requires_user_approval),
    fields::field("requires_secret_value", &ReadinessActionOperation::requires_secret_value),
    fields::field("runs_local_commands", &ReadinessActionOperation::runs_local_commands),
    fields::disclosure_flags<ReadinessActionOperation>()};

// Used for workspace items and project items alike, so a change here shows in both lists.
constexpr auto k_action_item_fields = std::tuple{
    fields::field("id", &ReadinessActionItem::id),
    fields::field("scope", &ReadinessActionItem::scope),
    fields::field("category", &ReadinessActionItem::category),
    fields::field("code", &ReadinessActionItem::code),
    fields::field("title", &ReadinessActionItem::title),
    fields::field("summary", &ReadinessActionItem::summary),
    fields::field("project", &ReadinessActionItem::project),
    fields::field("path", &ReadinessActionItem::path),
    fields::field("readiness_state", &ReadinessActionItem::readiness_state),
    fields::field("next_actions", &ReadinessActionItem::next_actions),
    fields::nested("operations", &ReadinessActionItem::operations, k_action_operation_fields),
    fields::field("mutates_local_state", &ReadinessActionItem::mutates_local_state),
    fields::field("requires_user_approval", &ReadinessActionItem::requires_user_approval),
    fields::field("requires_secret_value", &ReadinessActionItem::requires_secret_value),
    fields::field("runs_local_commands", &ReadinessActionItem::runs_local_commands),
    fields::disclosure_flags<ReadinessActionItem>()};

// A project carries only its action_count; the counts by flag exist for the workspace alone.
constexpr auto k_project_plan_fields = std::tuple{
    fields::field("project", &ProjectReadinessActionPlan::project),
    fields::field("path", &ProjectReadinessActionPlan::path),
    fields::field("ready", &ProjectReadinessActionPlan::ready),
    fields::field("readiness_state", &ProjectReadinessActionPlan::readiness_state),
    fields::field("readiness_headline", &ProjectReadinessActionPlan::readiness_headline),
    fields::field("action_count", &ProjectReadinessActionPlan::action_count),
    fields::nested("actions", &ProjectReadinessActionPlan::actions, k_action_item_fields),
    fields::disclosure_flags<ProjectReadinessActionPlan>()};

constexpr auto k_workspace_plan_fields = std::tuple{
    fields::field("root", &WorkspaceReadinessActionPlan::root),
    fields::field("fetch", &WorkspaceReadinessActionPlan::fetch),
    fields::field("project_count", &WorkspaceReadinessActionPlan::project_count),
    fields::field("attention_count", &WorkspaceReadinessActionPlan::attention_count),
    fields::field("action_count", &WorkspaceReadinessActionPlan::action_count),
    fields::field("mutating_action_count", &WorkspaceReadinessActionPlan::mutating_action_count),
    fields::field("user_approval_action_count",
                  &WorkspaceReadinessActionPlan::user_approval_action_count),
    fields::field("secret_value_action_count",
                  &WorkspaceReadinessActionPlan::secret_value_action_count),
    fields::field("local_command_action_count",
                  &WorkspaceReadinessActionPlan::local_command_action_count),
    fields::nested("workspace_actions",
                   &WorkspaceReadinessActionPlan::workspace_actions,
                   k_action_item_fields),
    fields::nested("projects", &WorkspaceReadinessActionPlan::projects, k_project_plan_fields),
    fields::disclosure_flags<WorkspaceReadinessActionPlan>()};

} // namespace

json::OrderedJson to_json(const ReadinessActionOperation& op) {
    return fields::write(op, k_action_operation_fields);
}

json::OrderedJson to_json(const ReadinessActionItem& item) {
    return fields::write(item, k_action_item_fields);
}

json::OrderedJson to_json(const ProjectReadinessActionPlan& plan) {
    return fields::write(plan, k_project_plan_fields);
}

// The nested tables carry projects, items and operations into the same document, so the narrower
// overloads above serve callers that need just one part.
json::OrderedJson to_json(const WorkspaceReadinessActionPlan& plan) {
    return fields::write(plan, k_workspace_plan_fields);
}

} // namespace zorvel::readiness
