/*
 * Reviews a bootstrap plan, marks one of its steps done or not done, and runs one reviewed
 * command, each time answering with the plan and the progress counted for it. Progress is not a
 * stored value: it is worked out anew from the stored step events, which are matched to the plan's
 * steps by step key. The calls that mark or run write their events first and count progress
 * afterwards through the same state handle, so the answer already holds the change. Field tables
 * fix the JSON shape of both the stored events and the answers.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <limits>
#include <map>
#include <set>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/setup/bootstrap_review.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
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

// Used both to write a mark and to find it again, so a changed value would hide earlier marks from
// the progress count.
constexpr std::string_view k_step_completed = "setup_bootstrap_step_completed";
// Progress is not counted from this kind; a run advances a step only through the step event
// written beside it.
constexpr std::string_view k_command_executed = "setup_bootstrap_command_executed";
// Passed to `events_of_kind` at each progress count; a mark that falls outside this limit cannot
// complete its step.
constexpr std::uint64_t k_progress_event_limit = 10'000;
// The time limit handed to the runner when a command is run directly by
// `run_setup_bootstrap_command_for_root`.
constexpr auto k_local_run_limit = std::chrono::seconds(30);

ZorvelError bootstrap_review_refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// Gives null both for a value that is not an object and for a missing member, so callers need one
// test. The pointer leads into `object` and is good only while that value lives.
const Json* review_member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The detail's `completed_at` when it is an integer that fits i64.
std::optional<std::int64_t> signed_time(const Json* value) {
    // A missing member, a string or a fraction such as 1.5 gives no time, and the progress count
    // then uses the event's own time.
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
    // Unsigned numbers are compared at full width before the cast: 9223372036854775807 is kept,
    // while 9223372036854775808 gives no time instead of turning negative.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return value->get<std::int64_t>();
}

// Both flags false: nothing read from a file or the vault is shown or stored.
constexpr auto k_bootstrap_desktop_surface = fields::constant("surface", "desktop");

// The stored `setup_bootstrap_step_completed` detail.
struct StepCompletedDetail {
    // Also written as the event's subject, which the progress count reads when the detail has no
    // usable `step_key`.
    std::string step_key;
    std::string tool;
    std::string option_code;
    // The step's own platform; `review_platform` is that of the plan the step was found in.
    std::string platform;
    std::string review_platform;
    // False is stored too: taking a mark back adds another event and removes nothing.
    bool completed = false;
    // The time of the decision, set whether the step was marked done or not done.
    std::int64_t completed_at = 0;
    std::uint64_t command_count = 0;
    bool mutates_machine = false;
    bool requires_user_approval = false;
    bool runs_local_commands = false;
    // Only a step marked by its command's run says so.
    std::optional<bool> completed_by_execution{};
};

// The progress count reads `step_key`, `completed` and `completed_at` back by these exact names,
// so a rename here must be made there as well and would still leave the stored events with the old
// names.
constexpr auto k_step_completed_fields = std::tuple{
    k_bootstrap_desktop_surface,
    fields::field("step_key", &StepCompletedDetail::step_key),
    fields::field("tool", &StepCompletedDetail::tool),
    fields::field("option_code", &StepCompletedDetail::option_code),
    fields::field("platform", &StepCompletedDetail::platform),
    fields::field("review_platform", &StepCompletedDetail::review_platform),
    fields::field("completed", &StepCompletedDetail::completed),
    fields::field("completed_at", &StepCompletedDetail::completed_at),
    fields::field("command_count", &StepCompletedDetail::command_count),
    fields::field("mutates_machine", &StepCompletedDetail::mutates_machine),
    fields::field("requires_user_approval", &StepCompletedDetail::requires_user_approval),
    fields::field("runs_local_commands", &StepCompletedDetail::runs_local_commands),
    fields::field_or_absent("completed_by_execution", &StepCompletedDetail::completed_by_execution),
    fields::nothing_returned()};

// Shared by the manual mark and the run, so both store the same shape. `by_execution` is left
// empty by the manual mark, which keeps `completed_by_execution` out of its detail.
Json step_event_detail(const zs::SetupBootstrapStep& step,
                       const std::string& review_platform,
                       bool completed,
                       std::optional<bool> by_execution = std::nullopt) {
    // The key is built with the same function that the progress count uses for the plan's steps; a
    // key formed in another way would not be matched.
    const StepCompletedDetail detail{.step_key =
                                         setup_bootstrap_step_key(step.tool, step.option_code),
                                     .tool = step.tool,
                                     .option_code = step.option_code,
                                     .platform = step.platform,
                                     .review_platform = review_platform,
                                     .completed = completed,
                                     .completed_at = zorvel::clock::unix_timestamp(),
                                     .command_count = step.commands.size(),
                                     .mutates_machine = step.mutates_machine,
                                     .requires_user_approval = step.requires_user_approval,
                                     .runs_local_commands = step.runs_local_commands,
                                     .completed_by_execution = by_execution};
    return fields::write<Json>(detail, k_step_completed_fields);
}

// The stored `setup_bootstrap_command_executed` detail: the outcome, never the command's
// text or output.
struct CommandExecutedDetail {
    std::string step_key;
    std::string tool;
    std::string option_code;
    std::string platform;
    std::string review_platform;
    std::uint64_t command_index = 0;
    std::string status;
    // Empty when the run reports no exit code, which keeps that case apart from an exit code of 0.
    std::optional<std::int32_t> exit_code;
    bool timed_out = false;
    std::uint64_t duration_ms = 0;
    // When true, the same run also writes a step event, and it is that event which moves the
    // progress.
    bool marked_completed = false;
};

// The two output flags are constants because the detail has no member that could carry output.
constexpr auto k_command_executed_fields =
    std::tuple{k_bootstrap_desktop_surface,
               fields::field("step_key", &CommandExecutedDetail::step_key),
               fields::field("tool", &CommandExecutedDetail::tool),
               fields::field("option_code", &CommandExecutedDetail::option_code),
               fields::field("platform", &CommandExecutedDetail::platform),
               fields::field("review_platform", &CommandExecutedDetail::review_platform),
               fields::field("command_index", &CommandExecutedDetail::command_index),
               fields::field("status", &CommandExecutedDetail::status),
               fields::field("exit_code", &CommandExecutedDetail::exit_code),
               fields::field("timed_out", &CommandExecutedDetail::timed_out),
               fields::field("duration_ms", &CommandExecutedDetail::duration_ms),
               fields::field("marked_completed", &CommandExecutedDetail::marked_completed),
               fields::constant("stdout_returned", false),
               fields::constant("stderr_returned", false),
               fields::nothing_returned()};

constexpr auto k_step_progress_fields =
    std::tuple{fields::field("step_key", &DesktopSetupBootstrapStepProgress::step_key),
               fields::field("tool", &DesktopSetupBootstrapStepProgress::tool),
               fields::field("option_code", &DesktopSetupBootstrapStepProgress::option_code),
               fields::field("platform", &DesktopSetupBootstrapStepProgress::platform),
               fields::field("completed_at", &DesktopSetupBootstrapStepProgress::completed_at)};

constexpr auto k_progress_fields =
    std::tuple{fields::field("root", &DesktopSetupBootstrapProgressReport::root),
               fields::field("platform", &DesktopSetupBootstrapProgressReport::platform),
               fields::field("status", &DesktopSetupBootstrapProgressReport::status),
               fields::field("step_count", &DesktopSetupBootstrapProgressReport::step_count),
               fields::field("completed_step_count",
                             &DesktopSetupBootstrapProgressReport::completed_step_count),
               fields::field("remaining_step_count",
                             &DesktopSetupBootstrapProgressReport::remaining_step_count),
               fields::nested("completed_steps",
                              &DesktopSetupBootstrapProgressReport::completed_steps,
                              k_step_progress_fields),
               fields::nothing_returned()};

// `current_platform` comes from a constant and not from the result, so a reader can compare it
// with the platform of the plan, which follows the input.
constexpr auto k_review_fields = std::tuple{
    fields::computed("current_platform",
                     [](const DesktopSetupBootstrapReviewResult&) { return k_current_platform; }),
    fields::field("plan", &DesktopSetupBootstrapReviewResult::plan),
    fields::nested("progress", &DesktopSetupBootstrapReviewResult::progress, k_progress_fields),
    fields::nothing_returned()};

// A member of the run, written at the top level of the execute result.
template <class M>
constexpr auto run_field(std::string_view name, M SetupBootstrapCommandExecutionReport::*member) {
    // Captures the member pointer, so one template serves members of any type and the run's values
    // appear beside `review` instead of in an object of their own. The written name may differ
    // from the member's: `path` is written as `root`.
    return fields::computed(name,
                            [member](const DesktopSetupBootstrapExecuteResult& r) -> const M& {
                                // The stated return type `const M&` hands out a reference into the
                                // result; a deduced type would copy each string. The result must
                                // therefore outlive the write.
                                return r.run.*member;
                            });
}

// The run's outcome and the review after it; the command's output is never kept.
constexpr auto k_execute_fields = std::tuple{
    run_field("root", &SetupBootstrapCommandExecutionReport::path),
    run_field("platform", &SetupBootstrapCommandExecutionReport::platform),
    run_field("tool", &SetupBootstrapCommandExecutionReport::tool),
    run_field("option_code", &SetupBootstrapCommandExecutionReport::option_code),
    run_field("step_key", &SetupBootstrapCommandExecutionReport::step_key),
    run_field("command_index", &SetupBootstrapCommandExecutionReport::command_index),
    run_field("status", &SetupBootstrapCommandExecutionReport::status),
    run_field("exit_code", &SetupBootstrapCommandExecutionReport::exit_code),
    run_field("timed_out", &SetupBootstrapCommandExecutionReport::timed_out),
    run_field("duration_ms", &SetupBootstrapCommandExecutionReport::duration_ms),
    run_field("marked_completed", &SetupBootstrapCommandExecutionReport::marked_completed),
    run_field("error", &SetupBootstrapCommandExecutionReport::error),
    fields::nested("review", &DesktopSetupBootstrapExecuteResult::review, k_review_fields),
    fields::constant("stdout_returned", false),
    fields::constant("stderr_returned", false),
    fields::nothing_returned()};

} // namespace

std::expected<DesktopSetupBootstrapInput, std::string>
decode_desktop_setup_bootstrap_input(const Json& value) {
    // The inner function works with `Result`, as the record reader does; only the error's text is
    // passed on, because the decoder's own error type is a plain string.
    const auto decoded = [&value]() -> Result<DesktopSetupBootstrapInput> {
        using In = DesktopSetupBootstrapInput;
        // Each row ties a JSON name to the member that receives it, so a new input member needs
        // its row here and the array size raised.
        static constexpr std::array<detail::RecordField<In>, 2> k_fields = {{
            {"platform", &In::platform},
            {"project", &In::project},
        }};
        return detail::read_record_fields(value, "DesktopSetupBootstrapInput", k_fields, 0);
    }();
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return *decoded;
}

std::expected<DesktopSetupBootstrapStepInput, std::string>
decode_desktop_setup_bootstrap_step_input(const Json& value) {
    const auto decoded = [&value]() -> Result<DesktopSetupBootstrapStepInput> {
        using In = DesktopSetupBootstrapStepInput;
        // `completed` is kept as read, without a default here; the call that marks the step treats
        // an absent value as true.
        static constexpr std::array<detail::RecordField<In>, 5> k_fields = {{
            {"platform", &In::platform},
            {"tool", &In::tool},
            {"option_code", &In::option_code},
            {"completed", &In::completed},
            {"project", &In::project},
        }};
        return detail::read_record_fields(value, "DesktopSetupBootstrapStepInput", k_fields, 3);
    }();
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return *decoded;
}

OrderedJson to_json(const DesktopSetupBootstrapProgressReport& report) {
    return fields::write(report, k_progress_fields);
}

OrderedJson to_json(const DesktopSetupBootstrapReviewResult& review) {
    return fields::write(review, k_review_fields);
}

OrderedJson to_json(const DesktopSetupBootstrapExecuteResult& result) {
    return fields::write(result, k_execute_fields);
}

// Works in two passes: the stored events are first reduced to one decision per step key, then the
// plan's steps are walked against those decisions. A null `state` is allowed and means that no
// step has been marked. A failed read of the events is returned as an error, not as empty
// progress.
Result<DesktopSetupBootstrapProgressReport>
desktop_setup_bootstrap_progress_for_plan(const fs::path& root,
                                          zorvel::state::LocalState* state,
                                          const zs::SetupBootstrapPlanReport& plan) {
    // Events for steps that this plan does not have are dropped by this set, so old marks for
    // other tools do not add to the counts. Tool and option code alone form the key, so the
    // project plays no part in the match.
    std::set<std::string, std::less<>> keys;
    for (const auto& step : plan.steps)
        keys.insert(setup_bootstrap_step_key(step.tool, step.option_code));

    struct Decision {
        // A detail without a boolean `completed` counts as done.
        bool completed = true;
        std::int64_t at = 0;
    };

    // Holds the first usable event for each key, in the order in which `events_of_kind` gives
    // them.
    std::map<std::string, Decision, std::less<>> decided;
    if (state != nullptr) {
        ZORVEL_TRY_ASSIGN(const auto events,
                          state->events_of_kind(k_step_completed, k_progress_event_limit));
        for (const auto& event : events) {
            // A detail that does not parse is passed over before it can claim its key, so another
            // event for the same step can still decide.
            const auto detail = zorvel::json::parse(event.detail_json);
            if (!detail)
                continue;
            std::string key;
            // The key in the detail comes first and the subject is the fallback. With neither, the
            // key stays empty and is looked up like any other.
            if (const Json* v = review_member(*detail, "step_key"); v != nullptr && v->is_string())
                key = v->get<std::string>();
            else if (event.subject)
                key = *event.subject;
            // Once a key is decided, further events for it are ignored. If the events give
            // `completed` false and then true for one key, the step stays not done, so the result
            // depends on the order of the events.
            if (!keys.contains(key) || decided.contains(key))
                continue;
            Decision d;
            if (const Json* v = review_member(*detail, "completed");
                v != nullptr && v->is_boolean())
                d.completed = v->get<bool>();
            // The stored time is used when it fits, otherwise the time at which the event was
            // created, so a completed row has a time in either case.
            d.at = signed_time(review_member(*detail, "completed_at")).value_or(event.created_at);
            decided.emplace(std::move(key), d);
        }
    }

    DesktopSetupBootstrapProgressReport report;
    report.root = zorvel::display_path(root);
    report.platform = plan.platform;
    // Walking the plan and not the map keeps the completed rows in plan order and takes their
    // tool, option code and platform from the current plan instead of from old events.
    for (const auto& step : plan.steps) {
        const std::string key = setup_bootstrap_step_key(step.tool, step.option_code);
        const auto it = decided.find(key);
        // No event and an event that says not done have the same effect: the step is left out of
        // the rows.
        if (it == decided.end() || !it->second.completed)
            continue;
        report.completed_steps.push_back(
            {key, step.tool, step.option_code, step.platform, it->second.at});
    }
    report.step_count = plan.steps.size();
    report.completed_step_count = report.completed_steps.size();
    // The counts are unsigned, so the comparison keeps the subtraction from wrapping. With 5 steps
    // and 2 rows, 3 remain.
    report.remaining_step_count = report.step_count > report.completed_step_count
                                      ? report.step_count - report.completed_step_count
                                      : 0;
    // No steps is complete only for a plan that checked something and found nothing missing;
    // a plan that checked nothing, or whose missing tools have no steps, says so instead.
    if (plan.steps.empty() && plan.status != "ready")
        report.status = plan.status;
    else if (report.completed_step_count >= report.step_count)
        report.status = "complete";
    else if (report.completed_step_count > 0)
        report.status = "in_progress";
    else
        report.status = "not_started";
    // The order of the tests matters. A `ready` plan without steps gets past the first test and is
    // complete because 0 >= 0; 5 steps with 2 done are `in_progress`, and with none done
    // `not_started`.
    return report;
}

Result<DesktopSetupBootstrapReviewResult>
review_setup_bootstrap_for_root(CommandContext& context, const DesktopSetupBootstrapInput& input) {
    ZORVEL_TRY_ASSIGN(const auto dir, bootstrap_project_dir(context.root(), input.project));
    ZORVEL_TRY_ASSIGN(auto plan, checked_setup_bootstrap_plan(dir, input.platform));
    // A read handle is enough because a review writes no event. The pointer may be null, which the
    // progress count accepts.
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_read());
    // The plan is made for the project directory, but the progress report carries the context's
    // root.
    ZORVEL_TRY_ASSIGN(auto progress,
                      desktop_setup_bootstrap_progress_for_plan(context.root(), state, plan));
    return DesktopSetupBootstrapReviewResult{std::move(plan), std::move(progress)};
}

Result<DesktopSetupBootstrapReviewResult>
set_setup_bootstrap_step_completed_for_root(CommandContext& context,
                                            const DesktopSetupBootstrapStepInput& input) {
    ZORVEL_TRY_ASSIGN(const auto dir, bootstrap_project_dir(context.root(), input.project));
    // The plan is built again for each call, so a step can be marked only if it is in the plan as
    // it stands now.
    ZORVEL_TRY_ASSIGN(auto plan, checked_setup_bootstrap_plan(dir, input.platform));
    // These are views into `input`, compared with the plan's values without a copy; blank text
    // becomes empty and is refused below.
    const std::string_view tool = zorvel::text::trim(input.tool);
    const std::string_view option_code = zorvel::text::trim(input.option_code);
    if (tool.empty() || option_code.empty())
        return std::unexpected(
            bootstrap_review_refuse("bootstrap step tool and option code are required"));
    // Points into `plan.steps`, so `plan` must not be moved or changed until the event has been
    // written.
    const zs::SetupBootstrapStep* found = nullptr;
    for (const auto& step : plan.steps) {
        if (step.tool == tool && step.option_code == option_code) {
            found = &step;
            break;
        }
    }
    if (found == nullptr)
        return std::unexpected(
            bootstrap_review_refuse("bootstrap step was not found in the reviewed plan"));
    // A plan can be reviewed for a platform other than this machine's, but a mark says something
    // about this machine, so a step for another platform is refused before any state is opened for
    // writing.
    if (!setup_bootstrap_platform_matches_current(found->platform))
        return std::unexpected(bootstrap_review_refuse(detail::format_text(
            "bootstrap step platform `{}` cannot be marked done on current `{}` machine",
            found->platform,
            k_current_platform)));
    // The progress after the mark is read through the handle that wrote it.
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_write());
    // An absent `completed` means done; an explicit false stores the step as not done.
    ZORVEL_TRY(state->record_event(
        k_step_completed,
        setup_bootstrap_step_key(found->tool, found->option_code),
        step_event_detail(*found, plan.platform, input.completed.value_or(true))));
    ZORVEL_TRY_ASSIGN(auto progress,
                      desktop_setup_bootstrap_progress_for_plan(context.root(), state, plan));
    return DesktopSetupBootstrapReviewResult{std::move(plan), std::move(progress)};
}

Result<DesktopSetupBootstrapExecuteResult>
run_setup_bootstrap_command_for_root(CommandContext& context,
                                     const SetupBootstrapCommandExecutionInput& input) {
    const auto& root = context.root();
    // Approval is tested before the plan is built, so an unconfirmed call does no work and stores
    // nothing.
    if (!input.confirmed)
        return std::unexpected(bootstrap_review_refuse(
            "confirmed approval is required before running a bootstrap command"));
    ZORVEL_TRY_ASSIGN(const auto dir, bootstrap_project_dir(root, input.project));
    ZORVEL_TRY_ASSIGN(auto plan, checked_setup_bootstrap_plan(dir, input.platform));
    const std::string_view tool = zorvel::text::trim(input.tool);
    const std::string_view option_code = zorvel::text::trim(input.option_code);
    const std::string_view command = zorvel::text::trim(input.command);
    if (tool.empty() || option_code.empty() || command.empty())
        return std::unexpected(
            bootstrap_review_refuse("bootstrap step tool, option code, and command are required"));
    // Tested before the command is looked up or run; the refusal does not repeat the command's
    // text.
    if (setup_bootstrap_command_looks_sensitive(command))
        return std::unexpected(
            bootstrap_review_refuse("bootstrap command appears to contain sensitive material"));
    // The command must be found among the steps of the plan just built, so the caller can choose a
    // reviewed command but cannot bring one of its own.
    ZORVEL_TRY_ASSIGN(
        const auto reviewed,
        desktop_setup_bootstrap_reviewed_command(plan.steps, tool, option_code, command));
    ZORVEL_TRY_ASSIGN(auto run,
                      run_setup_bootstrap_command_with_timeout(root, input, k_local_run_limit));

    // The command's run is over by now, so an error from here on does not mean that nothing
    // happened on the machine.
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_write());
    {
        const CommandExecutedDetail detail{.step_key = run.step_key,
                                           .tool = reviewed.step.tool,
                                           .option_code = reviewed.step.option_code,
                                           .platform = reviewed.step.platform,
                                           .review_platform = plan.platform,
                                           .command_index = run.command_index,
                                           .status = run.status,
                                           .exit_code = run.exit_code,
                                           .timed_out = run.timed_out,
                                           .duration_ms = run.duration_ms,
                                           .marked_completed = run.marked_completed};
        // Written for every run that gives a report, whatever its status, and before the step
        // event, so the history holds the outcome even when the step is not marked.
        ZORVEL_TRY(state->record_event(k_command_executed,
                                       run.step_key,
                                       fields::write<Json>(detail, k_command_executed_fields)));
        // The runner decides whether the step counts as done. Without this second event the
        // progress below would not change, since it reads step events only.
        if (run.marked_completed) {
            Json completed = step_event_detail(reviewed.step, plan.platform, true, true);
            ZORVEL_TRY(state->record_event(k_step_completed, run.step_key, std::move(completed)));
        }
    }
    // Must come after both writes, or the answer would show the step as it was before the run.
    ZORVEL_TRY_ASSIGN(auto progress,
                      desktop_setup_bootstrap_progress_for_plan(context.root(), state, plan));
    return DesktopSetupBootstrapExecuteResult{
        std::move(run), DesktopSetupBootstrapReviewResult{std::move(plan), std::move(progress)}};
}

} // namespace larkspan::desktop::setup
