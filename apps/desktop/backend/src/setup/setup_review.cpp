/*
 * Reviews a project's setup plan, verifies its tool versions and pins its package manager. Each
 * operation resolves the project from the root, calls the core setup library and screens the
 * returned report before anything is shown or stored; a report that fails is refused as a whole.
 * The review only reads and returns a reduced copy of the plan. Verifying and pinning return the
 * core's report and store a short event about it, and if that write fails the caller gets the
 * error instead of the report.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <map>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/page_inputs/workspace_project.hpp>
#include <larkspan/desktop/setup/setup_review.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::setup {

namespace fs = std::filesystem;
namespace zs = zorvel::setup;
namespace fields = zorvel::fields;
using zorvel::Result;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

ZorvelError setup_review_refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// Uses the same test as bootstrap commands, so both areas agree on which text must not be shown.
bool looks_sensitive(std::string_view text) {
    return setup_bootstrap_command_looks_sensitive(text);
}

// One set flag or one suspicious text is enough. The three texts tested are those that
// `plan_action` copies for the page, so a text added there needs a test here.
bool repair_action_unsafe(const zs::SetupRepairAction& action) {
    return action.file_contents_returned || action.secret_values_returned
           || looks_sensitive(action.code) || looks_sensitive(action.target)
           || looks_sensitive(action.action);
}

// Leaves out the two disclosure flags, which the field table writes as fixed values. It must
// therefore be used only on actions that `repair_action_unsafe` has let pass.
DesktopSetupPlanAction plan_action(const zs::SetupRepairAction& action) {
    return {action.code,
            action.target,
            action.action,
            action.mutates_local_state,
            action.requires_user_approval};
}

// Both flags false: what the page is shown was screened for them first.
constexpr auto k_plan_action_fields = std::tuple{
    fields::field("code", &DesktopSetupPlanAction::code),
    fields::field("target", &DesktopSetupPlanAction::target),
    fields::field("action", &DesktopSetupPlanAction::action),
    fields::field("mutates_local_state", &DesktopSetupPlanAction::mutates_local_state),
    fields::field("requires_user_approval", &DesktopSetupPlanAction::requires_user_approval),
    fields::nothing_returned()};

// The inner action uses the same table as the planned ones, so both lists have the same shape on
// the page.
constexpr auto k_blocked_action_fields = std::tuple{
    fields::nested("action", &DesktopSetupPlanBlockedAction::action, k_plan_action_fields),
    fields::field("reason", &DesktopSetupPlanBlockedAction::reason)};

// Applied actions appear only as a count; the planned and blocked ones are also listed.
constexpr auto k_plan_result_fields = std::tuple{
    fields::field("root", &DesktopSetupPlanResult::root),
    fields::field("project_path", &DesktopSetupPlanResult::project_path),
    fields::field("project", &DesktopSetupPlanResult::project),
    fields::field("apply", &DesktopSetupPlanResult::apply),
    fields::field("ready", &DesktopSetupPlanResult::ready),
    fields::field("status", &DesktopSetupPlanResult::status),
    fields::field("readiness_state", &DesktopSetupPlanResult::readiness_state),
    fields::field("readiness_headline", &DesktopSetupPlanResult::readiness_headline),
    fields::field("package_manager", &DesktopSetupPlanResult::package_manager),
    fields::field("machine_ready", &DesktopSetupPlanResult::machine_ready),
    fields::field("machine_state", &DesktopSetupPlanResult::machine_state),
    fields::field("not_checked", &DesktopSetupPlanResult::not_checked),
    fields::field("tool_unavailable_count", &DesktopSetupPlanResult::tool_unavailable_count),
    fields::field("issue_count", &DesktopSetupPlanResult::issue_count),
    fields::field("planned_action_count", &DesktopSetupPlanResult::planned_action_count),
    fields::field("applied_action_count", &DesktopSetupPlanResult::applied_action_count),
    fields::field("blocked_action_count", &DesktopSetupPlanResult::blocked_action_count),
    fields::field("action_group_count", &DesktopSetupPlanResult::action_group_count),
    fields::field("next_actions", &DesktopSetupPlanResult::next_actions),
    fields::nested("actions", &DesktopSetupPlanResult::actions, k_plan_action_fields),
    fields::nested(
        "blocked_actions", &DesktopSetupPlanResult::blocked_actions, k_blocked_action_fields),
    fields::nothing_returned()};

// The stored `setup_version_verified` detail: counts by outcome, never a command or output.
struct VersionVerifiedDetail {
    // The project's label, which is also the subject of the event.
    std::string project;
    std::string status;
    // Taken from the report as it is, while the counts by outcome from `match_count` to
    // `failed_check_count` are made here from the status of each check.
    std::uint64_t checked_count = 0;
    std::uint64_t mismatch_count = 0;
    std::uint64_t match_count = 0;
    std::uint64_t unavailable_count = 0;
    std::uint64_t unsupported_count = 0;
    // Adds up four statuses: command failed, unparseable, timed out and refused.
    std::uint64_t failed_check_count = 0;
    std::uint64_t check_count = 0;
    bool cache_hit = false;
    // Copied from the report, and empty when the report gives no age.
    std::optional<std::int64_t> cache_age_seconds;
};

// Shared by both stored details, so their events name the same surface.
constexpr auto k_setup_desktop_surface = fields::constant("surface", "desktop");

constexpr auto k_version_verified_fields =
    std::tuple{k_setup_desktop_surface,
               fields::field("project", &VersionVerifiedDetail::project),
               fields::field("status", &VersionVerifiedDetail::status),
               fields::field("checked_count", &VersionVerifiedDetail::checked_count),
               fields::field("mismatch_count", &VersionVerifiedDetail::mismatch_count),
               fields::field("match_count", &VersionVerifiedDetail::match_count),
               fields::field("unavailable_count", &VersionVerifiedDetail::unavailable_count),
               fields::field("unsupported_count", &VersionVerifiedDetail::unsupported_count),
               fields::field("failed_check_count", &VersionVerifiedDetail::failed_check_count),
               fields::field("check_count", &VersionVerifiedDetail::check_count),
               fields::field("cache_hit", &VersionVerifiedDetail::cache_hit),
               fields::field("cache_age_seconds", &VersionVerifiedDetail::cache_age_seconds),
               fields::constant("command_output_returned", false),
               fields::constant("command_text_returned", false),
               fields::constant("stdout_returned", false),
               fields::constant("stderr_returned", false),
               fields::nothing_returned()};

// The stored `setup_package_manager_pinned` detail.
struct PackageManagerPinnedDetail {
    std::string project;
    std::string package_manager;
    std::string version;
    bool apply = false;
    bool force = false;
    // True in each stored event, because a report without a change returns before the event is
    // written.
    bool changed = false;
    bool already_pinned = false;
    bool blocked = false;
};

constexpr auto k_package_manager_pinned_fields =
    std::tuple{k_setup_desktop_surface,
               fields::field("project", &PackageManagerPinnedDetail::project),
               fields::field("package_manager", &PackageManagerPinnedDetail::package_manager),
               fields::field("version", &PackageManagerPinnedDetail::version),
               fields::field("apply", &PackageManagerPinnedDetail::apply),
               fields::field("force", &PackageManagerPinnedDetail::force),
               fields::field("changed", &PackageManagerPinnedDetail::changed),
               fields::field("already_pinned", &PackageManagerPinnedDetail::already_pinned),
               fields::field("blocked", &PackageManagerPinnedDetail::blocked),
               fields::nothing_returned()};

// Opens the state for writing only when there is an event to store, so refused calls and pins that
// change nothing do not ask for a write handle.
Result<void>
record(CommandContext& context, std::string_view kind, const std::string& subject, Json detail) {
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_write());
    ZORVEL_TRY(state->record_event(kind, subject, std::move(detail)));
    return {};
}

} // namespace

std::expected<DesktopSetupPlanInput, std::string>
decode_desktop_setup_plan_input(const Json& value) {
    // The inner function can pass on the reader's `Result`; outside it, only the text of the error
    // is kept.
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
        // These are the names handed to the record when it is opened. A new member needs its name
        // here as well as its own read below.
        static constexpr std::array<std::string_view, 4> k_fields = {
            "project", "package_manager", "apply", "force"};
        // Opening comes first, so a value that cannot be opened as this record fails before any
        // member is read.
        ZORVEL_TRY_ASSIGN(
            const auto record,
            detail::InputRecord::open(value, "DesktopPackageManagerPinInput", k_fields, 2));
        DesktopPackageManagerPinInput input;
        ZORVEL_TRY_ASSIGN(input.project, record.optional_string("project"));
        // Only presence is settled here; text that is blank after trimming is refused later by
        // `pin_package_manager_for_root`.
        ZORVEL_TRY_ASSIGN(input.package_manager, record.required_string("package_manager"));
        ZORVEL_TRY_ASSIGN(const auto apply, record.optional_bool("apply"));
        ZORVEL_TRY_ASSIGN(const auto force, record.optional_bool("force"));
        // Absent flags become false, so a request that names only a package manager neither
        // applies nor forces the pin.
        input.apply = apply.value_or(false);
        input.force = force.value_or(false);
        return input;
    }();
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return *decoded;
}

// Walks the nested parts of a report and stops at the first hit. It does not look at
// `next_actions`; the plan review screens those itself before it copies them.
bool setup_report_unsafe(const zs::SetupReport& report) {
    // The intent is optional, and a report without one passes this test.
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
        // A group carries its own list of actions, so these are tested as well as the report's
        // `repair_actions`.
        for (const auto& action : group.actions)
            if (repair_action_unsafe(action))
                return true;
        // Operations are judged by their two flags.
        for (const auto& op : group.operations)
            if (op.file_contents_returned || op.secret_values_returned)
                return true;
    }
    return false;
}

OrderedJson to_json(const DesktopSetupPlanResult& result) {
    return fields::write(result, k_plan_result_fields);
}

// Takes only the root and no command context, so it has no state handle and stores no event.
Result<DesktopSetupPlanResult> review_setup_plan_for_root(const fs::path& root,
                                                          const DesktopSetupPlanInput& input) {
    // The text names the kind of path being resolved, and each operation passes its own.
    ZORVEL_TRY_ASSIGN(const auto project,
                      desktop_workspace_project(root, input.project, "setup plan project path"));
    const zs::SetupPlanReport plan = zs::plan_setup(project.directory);
    // Both reports are screened, although only `before` supplies values for the result. This runs
    // before any field is copied, so a refused plan leaves no partial answer.
    if (plan.file_contents_returned || plan.secret_values_returned
        || setup_report_unsafe(plan.before) || setup_report_unsafe(plan.after))
        return std::unexpected(
            setup_review_refuse("setup plan response included sensitive disclosure flags"));
    // Planned, applied and blocked actions share this refusal, whose text does not repeat the
    // value that failed.
    const auto unsafe_repair = [] {
        return std::unexpected(
            setup_review_refuse("setup plan response included unsafe repair metadata"));
    };
    // Applied actions are screened too, though the page gets only their number.
    for (const auto* list : {&plan.planned_actions, &plan.applied_actions})
        for (const auto& action : *list)
            if (repair_action_unsafe(action))
                return unsafe_repair();
    // The reason is shown next to the blocked action, so it is tested like the action's own text.
    for (const auto& blocked : plan.blocked_actions)
        if (repair_action_unsafe(blocked.action) || looks_sensitive(blocked.reason))
            return unsafe_repair();
    // Only the entries of `before` are tested because only those are copied into the result.
    // Showing those of `after` would need the same loop for them.
    for (const auto& next : plan.before.next_actions)
        if (looks_sensitive(next))
            return std::unexpected(
                setup_review_refuse("setup plan response included unsafe next actions"));

    // The page shows the setup as it was found, so status, readiness and counts come from this
    // report and not from `after`.
    const zs::SetupReport& before = plan.before;
    DesktopSetupPlanResult result;
    result.root = zorvel::display_path(root);
    result.project_path = project.label;
    // The label `.` stands for the root itself. In that case `project` is left as constructed,
    // while `project_path` still holds the dot.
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
    // The page gets the number of issues and not their content.
    result.issue_count = before.issues.size();
    result.planned_action_count = plan.planned_actions.size();
    result.applied_action_count = plan.applied_actions.size();
    result.blocked_action_count = plan.blocked_actions.size();
    result.action_group_count = before.action_groups.size();
    result.next_actions = before.next_actions;
    // Follows the order of the plan, so the list and `planned_action_count` agree: 3 planned
    // actions give 3 rows.
    for (const auto& action : plan.planned_actions)
        result.actions.push_back(plan_action(action));
    for (const auto& blocked : plan.blocked_actions)
        result.blocked_actions.push_back({plan_action(blocked.action), blocked.reason});
    return result;
}

Result<zs::SetupVersionVerifyReport>
verify_setup_versions_for_root(CommandContext& context,
                               const DesktopSetupVersionVerifyInput& input) {
    const auto& root = context.root();
    ZORVEL_TRY_ASSIGN(const auto project,
                      desktop_workspace_project(root, input.project, "setup verify project path"));
    // The checks run before the screening, so a refusal below means that the result is withheld,
    // not that no check was made.
    zs::SetupVersionVerifyReport report = zs::verify_setup_versions(project.directory);
    // Command output counts as a disclosure here, besides file contents and secret values.
    bool unsafe = report.file_contents_returned || report.secret_values_returned
                  || report.command_output_returned;
    // Gathers the verdict over the checks. Once it is true, the remaining tests are skipped by
    // `||`. The manager is tested only when a check names one.
    for (const auto& check : report.checks)
        unsafe = unsafe || check.file_contents_returned || check.secret_values_returned
                 || check.command_output_returned || looks_sensitive(check.tool)
                 || (check.manager && looks_sensitive(*check.manager))
                 || looks_sensitive(check.status);
    // Refusing here, before `record`, keeps a suspicious report out of the stored history as well
    // as off the page.
    if (unsafe)
        return std::unexpected(
            setup_review_refuse("setup verification report included unsafe fields; refusing "
                                "to persist desktop history"));
    // The label comes from the input and not from the report, so it needs its own test: it is
    // stored both in the detail and as the event's subject.
    if (looks_sensitive(project.label))
        return std::unexpected(setup_review_refuse(
            "setup verification project path appears to contain sensitive material"));

    // Groups the checks by their status text. The transparent comparison lets the lookup below use
    // a `string_view` without building a string.
    std::map<std::string, std::uint64_t, std::less<>> by_status;
    for (const auto& check : report.checks)
        ++by_status[check.status];
    // Looks up without inserting, so a status that did not occur gives 0 and leaves the map as it
    // was.
    const auto count = [&by_status](std::string_view status) {
        const auto it = by_status.find(status);
        return it == by_status.end() ? std::uint64_t{0} : it->second;
    };
    // With the statuses match, match, timed_out and refused, the detail holds 2 matches, 2 failed
    // checks and 4 checks in all. A status not named here adds to `check_count` only. The overall
    // status tests `checked_count` first: 0 gives `no_exact_pins`, 3 checked with 1 mismatch gives
    // `mismatch`, and 3 with none gives `verified`.
    const VersionVerifiedDetail detail{.project = project.label,
                                       .status = report.checked_count == 0   ? "no_exact_pins"
                                                 : report.mismatch_count > 0 ? "mismatch"
                                                                             : "verified",
                                       .checked_count = report.checked_count,
                                       .mismatch_count = report.mismatch_count,
                                       .match_count = count("match"),
                                       .unavailable_count = count("unavailable"),
                                       .unsupported_count = count("unsupported_requirement"),
                                       .failed_check_count =
                                           count("command_failed") + count("unparseable")
                                           + count("timed_out") + count("refused"),
                                       .check_count = report.checks.size(),
                                       .cache_hit = report.cache_hit,
                                       .cache_age_seconds = report.cache_age_seconds};
    // An event is stored for each accepted report, including one served from the cache, which
    // `cache_hit` then shows.
    ZORVEL_TRY(record(context,
                      "setup_version_verified",
                      project.label,
                      fields::write<Json>(detail, k_version_verified_fields)));
    // The caller gets the full report with its checks, while the history keeps only the counts.
    return report;
}

Result<zs::SetupPackageManagerPinReport>
pin_package_manager_for_root(CommandContext& context, const DesktopPackageManagerPinInput& input) {
    const auto& root = context.root();
    // Makes an owned, trimmed string, so blank input is caught as empty before the project is
    // resolved.
    const std::string pin(zorvel::text::trim(input.package_manager));
    if (pin.empty())
        return std::unexpected(setup_review_refuse("package manager pin is required"));
    ZORVEL_TRY_ASSIGN(
        const auto project,
        desktop_workspace_project(root, input.project, "package manager pin project path"));
    // Runs before the event is written, so the history describes a finished call. The label is
    // passed along with the directory, which gives the core both forms of the project.
    ZORVEL_TRY_ASSIGN(
        auto report,
        zs::pin_package_manager(project.directory, pin, input.apply, input.force, project.label));
    if (report.file_contents_returned || report.secret_values_returned)
        return std::unexpected(setup_review_refuse(
            "package manager pin response included sensitive disclosure flags"));
    // A report without a change is a normal answer and not an error; it returns here and leaves no
    // event.
    if (!report.changed)
        return report;
    // Filled from the report and not from the input, so the event holds what the core reported,
    // such as the package manager and version it settled on.
    const PackageManagerPinnedDetail detail{.project = project.label,
                                            .package_manager = report.package_manager,
                                            .version = report.version,
                                            .apply = report.apply,
                                            .force = report.force,
                                            .changed = report.changed,
                                            .already_pinned = report.already_pinned,
                                            .blocked = report.blocked};
    // By now the pin call has reported a change, so an error from this write does not mean that
    // the pin was left undone.
    ZORVEL_TRY(record(context,
                      "setup_package_manager_pinned",
                      project.label,
                      fields::write<Json>(detail, k_package_manager_pinned_fields)));
    return report;
}

} // namespace larkspan::desktop::setup
