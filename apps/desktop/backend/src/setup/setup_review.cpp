#include <zorvel/state/local_state.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <map>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/page_inputs/workspace_project.hpp>
#include <larkspan/desktop/setup/setup_review.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::setup {

namespace fs = std::filesystem;
namespace zs = zorvel::setup;
using zorvel::Result;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

ZorvelError refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

bool looks_sensitive(std::string_view text) {
    return setup_bootstrap_command_looks_sensitive(text);
}

bool repair_action_unsafe(const zs::SetupRepairAction& action) {
    return action.file_contents_returned || action.secret_values_returned
           || looks_sensitive(action.code) || looks_sensitive(action.target)
           || looks_sensitive(action.action);
}

DesktopSetupPlanAction plan_action(const zs::SetupRepairAction& action) {
    return {action.code,
            action.target,
            action.action,
            action.mutates_local_state,
            action.requires_user_approval};
}

OrderedJson to_json(const DesktopSetupPlanAction& action) {
    OrderedJson out = OrderedJson::object();
    out["code"] = action.code;
    out["target"] = action.target;
    out["action"] = action.action;
    out["mutates_local_state"] = action.mutates_local_state;
    out["requires_user_approval"] = action.requires_user_approval;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

Result<void>
record(const fs::path& root, std::string_view kind, const std::string& subject, Json detail) {
    ZORVEL_TRY_ASSIGN(
        auto state,
        zorvel::state::LocalState::open_at(zorvel::state::maintenance::default_state_path(root)));
    ZORVEL_TRY(state.record_event(kind, subject, std::move(detail)));
    return {};
}

} // namespace

std::expected<DesktopSetupPlanInput, std::string>
decode_desktop_setup_plan_input(const Json& value) {
    const auto decoded = [&value]() -> Result<DesktopSetupPlanInput> {
        using In = DesktopSetupPlanInput;
        static constexpr std::array<detail::RecordField<In>, 1> k_fields = {{
            {"project", &In::project},
        }};
        return detail::read_record_fields(value, "DesktopSetupPlanInput", k_fields, 0);
    }();
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return *decoded;
}

std::expected<DesktopPackageManagerPinInput, std::string>
decode_desktop_package_manager_pin_input(const Json& value) {
    const auto decoded = [&value]() -> Result<DesktopPackageManagerPinInput> {
        static constexpr std::array<std::string_view, 4> k_fields = {
            "project", "package_manager", "apply", "force"};
        ZORVEL_TRY_ASSIGN(
            const auto record,
            detail::InputRecord::open(value, "DesktopPackageManagerPinInput", k_fields, 2));
        DesktopPackageManagerPinInput input;
        ZORVEL_TRY_ASSIGN(input.project, record.optional_string("project"));
        ZORVEL_TRY_ASSIGN(input.package_manager, record.required_string("package_manager"));
        ZORVEL_TRY_ASSIGN(const auto apply, record.optional_bool("apply"));
        ZORVEL_TRY_ASSIGN(const auto force, record.optional_bool("force"));
        input.apply = apply.value_or(false);
        input.force = force.value_or(false);
        return input;
    }();
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return *decoded;
}

bool setup_report_unsafe(const zs::SetupReport& report) {
    if (const auto& intent = report.javascript_package_manager_intent;
        intent && (intent->file_contents_returned || intent->secret_values_returned))
        return true;
    for (const auto& check : report.tool_checks)
        if (check.file_contents_returned || check.secret_values_returned)
            return true;
    for (const auto& action : report.repair_actions)
        if (repair_action_unsafe(action))
            return true;
    for (const auto& group : report.action_groups) {
        if (group.file_contents_returned || group.secret_values_returned)
            return true;
        for (const auto& action : group.actions)
            if (repair_action_unsafe(action))
                return true;
        for (const auto& op : group.operations)
            if (op.file_contents_returned || op.secret_values_returned)
                return true;
    }
    return false;
}

OrderedJson to_json(const DesktopSetupPlanResult& result) {
    OrderedJson out = OrderedJson::object();
    out["root"] = result.root;
    out["project_path"] = result.project_path;
    out["project"] = zorvel::json::optional_json(result.project);
    out["apply"] = result.apply;
    out["ready"] = result.ready;
    out["status"] = result.status;
    out["readiness_state"] = result.readiness_state;
    out["readiness_headline"] = result.readiness_headline;
    out["package_manager"] = zorvel::json::optional_json(result.package_manager);
    out["machine_ready"] = result.machine_ready;
    out["machine_state"] = result.machine_state;
    out["not_checked"] = result.not_checked;
    out["tool_unavailable_count"] = result.tool_unavailable_count;
    out["issue_count"] = result.issue_count;
    out["planned_action_count"] = result.planned_action_count;
    out["applied_action_count"] = result.applied_action_count;
    out["blocked_action_count"] = result.blocked_action_count;
    out["action_group_count"] = result.action_group_count;
    out["next_actions"] = result.next_actions;
    OrderedJson actions = OrderedJson::array();
    for (const auto& action : result.actions)
        actions.push_back(to_json(action));
    out["actions"] = std::move(actions);
    OrderedJson blocked = OrderedJson::array();
    for (const auto& entry : result.blocked_actions) {
        OrderedJson item = OrderedJson::object();
        item["action"] = to_json(entry.action);
        item["reason"] = entry.reason;
        blocked.push_back(std::move(item));
    }
    out["blocked_actions"] = std::move(blocked);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

Result<DesktopSetupPlanResult> review_setup_plan_for_root(const fs::path& root,
                                                          const DesktopSetupPlanInput& input) {
    ZORVEL_TRY_ASSIGN(const auto project,
                      desktop_workspace_project(root, input.project, "setup plan project path"));
    const zs::SetupPlanReport plan = zs::plan_setup(project.directory);
    if (plan.file_contents_returned || plan.secret_values_returned
        || setup_report_unsafe(plan.before) || setup_report_unsafe(plan.after))
        return std::unexpected(refuse("setup plan response included sensitive disclosure flags"));
    const auto unsafe_repair = [] {
        return std::unexpected(refuse("setup plan response included unsafe repair metadata"));
    };
    for (const auto* list : {&plan.planned_actions, &plan.applied_actions})
        for (const auto& action : *list)
            if (repair_action_unsafe(action))
                return unsafe_repair();
    for (const auto& blocked : plan.blocked_actions)
        if (repair_action_unsafe(blocked.action) || looks_sensitive(blocked.reason))
            return unsafe_repair();
    for (const auto& next : plan.before.next_actions)
        if (looks_sensitive(next))
            return std::unexpected(refuse("setup plan response included unsafe next actions"));

    const zs::SetupReport& before = plan.before;
    DesktopSetupPlanResult result;
    result.root = zorvel::display_path(root);
    result.project_path = project.label;
    if (project.label != ".")
        result.project = project.label;
    result.apply = plan.apply;
    result.ready = before.ready;
    result.status = before.status;
    result.readiness_state = before.readiness_state;
    result.readiness_headline = before.readiness_headline;
    result.package_manager = before.package_manager;
    result.machine_ready = before.machine_ready;
    result.machine_state = before.machine_state;
    result.not_checked = before.not_checked;
    result.tool_unavailable_count = before.tool_unavailable_count;
    result.issue_count = before.issues.size();
    result.planned_action_count = plan.planned_actions.size();
    result.applied_action_count = plan.applied_actions.size();
    result.blocked_action_count = plan.blocked_actions.size();
    result.action_group_count = before.action_groups.size();
    result.next_actions = before.next_actions;
    for (const auto& action : plan.planned_actions)
        result.actions.push_back(plan_action(action));
    for (const auto& blocked : plan.blocked_actions)
        result.blocked_actions.push_back({plan_action(blocked.action), blocked.reason});
    return result;
}

Result<zs::SetupVersionVerifyReport>
verify_setup_versions_for_root(const fs::path& root, const DesktopSetupVersionVerifyInput& input) {
    ZORVEL_TRY_ASSIGN(const auto project,
                      desktop_workspace_project(root, input.project, "setup verify project path"));
    zs::SetupVersionVerifyReport report = zs::verify_setup_versions(project.directory);
    bool unsafe = report.file_contents_returned || report.secret_values_returned
                  || report.command_output_returned;
    for (const auto& check : report.checks)
        unsafe = unsafe || check.file_contents_returned || check.secret_values_returned
                 || check.command_output_returned || looks_sensitive(check.tool)
                 || (check.manager && looks_sensitive(*check.manager))
                 || looks_sensitive(check.status);
    if (unsafe)
        return std::unexpected(refuse("setup verification report included unsafe fields; refusing "
                                      "to persist desktop history"));
    if (looks_sensitive(project.label))
        return std::unexpected(
            refuse("setup verification project path appears to contain sensitive material"));

    std::map<std::string, std::uint64_t, std::less<>> by_status;
    for (const auto& check : report.checks)
        ++by_status[check.status];
    const auto count = [&by_status](std::string_view status) {
        const auto it = by_status.find(status);
        return it == by_status.end() ? std::uint64_t{0} : it->second;
    };
    Json detail = Json::object();
    detail["surface"] = "desktop";
    detail["project"] = project.label;
    detail["status"] = report.checked_count == 0   ? "no_exact_pins"
                       : report.mismatch_count > 0 ? "mismatch"
                                                   : "verified";
    detail["checked_count"] = report.checked_count;
    detail["mismatch_count"] = report.mismatch_count;
    detail["match_count"] = count("match");
    detail["unavailable_count"] = count("unavailable");
    detail["unsupported_count"] = count("unsupported_requirement");
    detail["failed_check_count"] =
        count("command_failed") + count("unparseable") + count("timed_out") + count("refused");
    detail["check_count"] = report.checks.size();
    detail["cache_hit"] = report.cache_hit;
    detail["cache_age_seconds"] =
        zorvel::json::optional_json<zorvel::json::Json>(report.cache_age_seconds);
    desktop::detail::write_false(detail,
                                 {"command_output_returned",
                                  "command_text_returned",
                                  "stdout_returned",
                                  "stderr_returned",
                                  "file_contents_returned",
                                  "secret_values_returned"});
    ZORVEL_TRY(record(root, "setup_version_verified", project.label, std::move(detail)));
    return report;
}

Result<zs::SetupPackageManagerPinReport>
pin_package_manager_for_root(const fs::path& root, const DesktopPackageManagerPinInput& input) {
    const std::string pin(zorvel::text::trim(input.package_manager));
    if (pin.empty())
        return std::unexpected(refuse("package manager pin is required"));
    ZORVEL_TRY_ASSIGN(
        const auto project,
        desktop_workspace_project(root, input.project, "package manager pin project path"));
    ZORVEL_TRY_ASSIGN(
        auto report,
        zs::pin_package_manager(project.directory, pin, input.apply, input.force, project.label));
    if (report.file_contents_returned || report.secret_values_returned)
        return std::unexpected(
            refuse("package manager pin response included sensitive disclosure flags"));
    if (!report.changed)
        return report;
    Json detail = Json::object();
    detail["surface"] = "desktop";
    detail["project"] = project.label;
    detail["package_manager"] = report.package_manager;
    detail["version"] = report.version;
    detail["apply"] = report.apply;
    detail["force"] = report.force;
    detail["changed"] = report.changed;
    detail["already_pinned"] = report.already_pinned;
    detail["blocked"] = report.blocked;
    detail["file_contents_returned"] = false;
    detail["secret_values_returned"] = false;
    ZORVEL_TRY(record(root, "setup_package_manager_pinned", project.label, std::move(detail)));
    return report;
}

} // namespace larkspan::desktop::setup
