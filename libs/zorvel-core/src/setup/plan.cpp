/*
 * Turns the result of a setup detection into a plan that applies nothing itself. plan_setup
 * supplies the PATH entries of the running process; plan_setup_with_paths runs the detection once,
 * then lists the repair actions twice: as planned, and as blocked with a sentence on doing the
 * step by hand. The before and after states come from that single detection, so they are equal.
 * The two field tables near the end give the JSON form.
 */
#include <zorvel/setup/plan.hpp>
#include <zorvel/support/fields.hpp>

namespace zorvel::setup {

// Codes are compared as whole strings, so a code renamed where report.cpp pushes it silently drops
// to the general sentence on the last line. The nine codes report.cpp pushes each have a branch
// here.
std::string setup_plan_manual_reason(std::string_view code) {
    if (code == "add_setup_manifest")
        return "add setup metadata explicitly; Larkspan does not write project setup manifests in "
               "read-only "
               "planning";
    if (code == "install_setup_tool")
        return "install or activate the required setup tool outside Larkspan; setup planning does "
               "not mutate "
               "this machine";
    if (code == "install_matching_setup_tool")
        return "install or activate a tool version that meets the project's pin outside "
               "Larkspan, then verify again; setup planning does not mutate this machine";
    if (code == "pin_package_manager")
        return "edit package.json explicitly after choosing the intended package-manager version; "
               "Larkspan does "
               "not write packageManager pins in read-only planning";
    if (code == "modernize_bun_lockfile")
        return "regenerate Bun lockfile metadata explicitly with Bun after reviewing the project; "
               "Larkspan does "
               "not rewrite lockfiles in read-only planning";
    if (code == "add_toolchain_metadata")
        return "choose and add toolchain metadata explicitly; Larkspan does not infer or write "
               "version files in "
               "read-only planning";
    if (code == "create_package_lockfile")
        return "run the intended package manager install command explicitly; Larkspan does not "
               "create lockfiles "
               "in setup planning";
    if (code == "resolve_version_conflict")
        return "edit the conflicting setup metadata explicitly; Larkspan does not choose a tool "
               "version for you";
    if (code == "resolve_package_manager_conflict")
        return "edit package manager metadata explicitly; Larkspan does not choose a JavaScript "
               "package manager "
               "for you";
    return "setup planning is read-only; approve and perform this repair explicitly";
}

SetupPlanReport plan_setup_with_paths(const std::filesystem::path& root,
                                      std::vector<std::filesystem::path> path_entries) {
    SetupReport report = detect_setup_with_paths(root, std::move(path_entries));
    SetupPlanReport plan;
    plan.path = display_path(root);
    // Copied rather than moved, because the full report is still needed for before and after
    // below.
    plan.planned_actions = report.repair_actions;
    // One blocked entry per planned action, in the same order, so three planned actions give three
    // blocked ones.
    for (const auto& action : plan.planned_actions)
        plan.blocked_actions.push_back(SetupPlanBlockedAction{
            .action = action, .reason = setup_plan_manual_reason(action.code)});
    // The copy has to come before the move on the next line; the other way round, before would be
    // taken from a moved-from report.
    plan.before = report;
    plan.after = std::move(report);
    return plan;
}

SetupPlanReport plan_setup(const std::filesystem::path& root) {
    return plan_setup_with_paths(root, current_path_entries());
}

namespace {

constexpr auto k_setup_plan_blocked_action_fields =
    std::tuple{fields::field("action", &SetupPlanBlockedAction::action),
               fields::field("reason", &SetupPlanBlockedAction::reason)};

// plan_setup_with_paths sets neither apply nor applied_actions, so for its plans both go out with
// the defaults of SetupPlanReport.
constexpr auto k_setup_plan_report_fields =
    std::tuple{fields::field("path", &SetupPlanReport::path),
               fields::field("apply", &SetupPlanReport::apply),
               fields::field("planned_actions", &SetupPlanReport::planned_actions),
               fields::field("applied_actions", &SetupPlanReport::applied_actions),
               fields::field("blocked_actions", &SetupPlanReport::blocked_actions),
               fields::field("before", &SetupPlanReport::before),
               fields::field("after", &SetupPlanReport::after),
               fields::disclosure_flags<SetupPlanReport>()};

} // namespace

json::OrderedJson to_json(const SetupPlanBlockedAction& blocked) {
    return fields::write(blocked, k_setup_plan_blocked_action_fields);
}

json::OrderedJson to_json(const SetupPlanReport& plan) {
    return fields::write(plan, k_setup_plan_report_fields);
}

} // namespace zorvel::setup
