#include <zorvel/state/local_state.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <limits>
#include <map>
#include <set>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/setup/bootstrap_review.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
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

constexpr std::string_view k_step_completed = "setup_bootstrap_step_completed";
constexpr std::string_view k_command_executed = "setup_bootstrap_command_executed";
constexpr std::uint64_t k_progress_event_limit = 10'000;
constexpr auto k_local_run_limit = std::chrono::seconds(30);

ZorvelError refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The detail's `completed_at` when it is an integer that fits i64.
std::optional<std::int64_t> signed_time(const Json* value) {
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return value->get<std::int64_t>();
}

Json step_event_detail(const zs::SetupBootstrapStep& step,
                       const std::string& review_platform,
                       bool completed) {
    Json detail = Json::object();
    detail["surface"] = "desktop";
    detail["step_key"] = setup_bootstrap_step_key(step.tool, step.option_code);
    detail["tool"] = step.tool;
    detail["option_code"] = step.option_code;
    detail["platform"] = step.platform;
    detail["review_platform"] = review_platform;
    detail["completed"] = completed;
    detail["completed_at"] = zorvel::clock::unix_timestamp();
    detail["command_count"] = step.commands.size();
    detail["mutates_machine"] = step.mutates_machine;
    detail["requires_user_approval"] = step.requires_user_approval;
    detail["runs_local_commands"] = step.runs_local_commands;
    detail["file_contents_returned"] = false;
    detail["secret_values_returned"] = false;
    return detail;
}

Result<zorvel::state::LocalState> open_for_writing(const fs::path& root) {
    return zorvel::state::LocalState::open_at(zorvel::state::maintenance::default_state_path(root));
}

} // namespace

std::expected<DesktopSetupBootstrapInput, std::string>
decode_desktop_setup_bootstrap_input(const Json& value) {
    const auto decoded = [&value]() -> Result<DesktopSetupBootstrapInput> {
        using In = DesktopSetupBootstrapInput;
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
    OrderedJson out = OrderedJson::object();
    out["root"] = report.root;
    out["platform"] = report.platform;
    out["status"] = report.status;
    out["step_count"] = report.step_count;
    out["completed_step_count"] = report.completed_step_count;
    out["remaining_step_count"] = report.remaining_step_count;
    OrderedJson steps = OrderedJson::array();
    for (const auto& step : report.completed_steps) {
        OrderedJson item = OrderedJson::object();
        item["step_key"] = step.step_key;
        item["tool"] = step.tool;
        item["option_code"] = step.option_code;
        item["platform"] = step.platform;
        item["completed_at"] = step.completed_at;
        steps.push_back(std::move(item));
    }
    out["completed_steps"] = std::move(steps);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

OrderedJson to_json(const DesktopSetupBootstrapReviewResult& review) {
    OrderedJson out = OrderedJson::object();
    out["current_platform"] = k_current_platform;
    out["plan"] = zs::to_json(review.plan);
    out["progress"] = to_json(review.progress);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

OrderedJson to_json(const DesktopSetupBootstrapExecuteResult& result) {
    const auto& run = result.run;
    OrderedJson out = OrderedJson::object();
    out["root"] = run.path;
    out["platform"] = run.platform;
    out["tool"] = run.tool;
    out["option_code"] = run.option_code;
    out["step_key"] = run.step_key;
    out["command_index"] = run.command_index;
    out["status"] = run.status;
    out["exit_code"] = zorvel::json::optional_json(run.exit_code);
    out["timed_out"] = run.timed_out;
    out["duration_ms"] = run.duration_ms;
    out["marked_completed"] = run.marked_completed;
    out["error"] = zorvel::json::optional_json(run.error);
    out["review"] = to_json(result.review);
    out["stdout_returned"] = false;
    out["stderr_returned"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

Result<DesktopSetupBootstrapProgressReport>
desktop_setup_bootstrap_progress_for_plan(const fs::path& root,
                                          const zs::SetupBootstrapPlanReport& plan) {
    std::set<std::string, std::less<>> keys;
    for (const auto& step : plan.steps)
        keys.insert(setup_bootstrap_step_key(step.tool, step.option_code));

    struct Decision {
        bool completed = true;
        std::int64_t at = 0;
    };

    std::map<std::string, Decision, std::less<>> decided;
    ZORVEL_TRY_ASSIGN(auto state, zorvel::state::LocalState::open_read_only(root));
    if (state) {
        ZORVEL_TRY_ASSIGN(const auto events,
                          state->events_of_kind(k_step_completed, k_progress_event_limit));
        for (const auto& event : events) {
            const auto detail = zorvel::json::parse(event.detail_json);
            if (!detail)
                continue;
            std::string key;
            if (const Json* v = member(*detail, "step_key"); v != nullptr && v->is_string())
                key = v->get<std::string>();
            else if (event.subject)
                key = *event.subject;
            if (!keys.contains(key) || decided.contains(key))
                continue;
            Decision d;
            if (const Json* v = member(*detail, "completed"); v != nullptr && v->is_boolean())
                d.completed = v->get<bool>();
            d.at = signed_time(member(*detail, "completed_at")).value_or(event.created_at);
            decided.emplace(std::move(key), d);
        }
    }

    DesktopSetupBootstrapProgressReport report;
    report.root = zorvel::display_path(root);
    report.platform = plan.platform;
    for (const auto& step : plan.steps) {
        const std::string key = setup_bootstrap_step_key(step.tool, step.option_code);
        const auto it = decided.find(key);
        if (it == decided.end() || !it->second.completed)
            continue;
        report.completed_steps.push_back(
            {key, step.tool, step.option_code, step.platform, it->second.at});
    }
    report.step_count = plan.steps.size();
    report.completed_step_count = report.completed_steps.size();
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
    return report;
}

Result<DesktopSetupBootstrapReviewResult>
review_setup_bootstrap_for_root(const fs::path& root, const DesktopSetupBootstrapInput& input) {
    ZORVEL_TRY_ASSIGN(const auto dir, bootstrap_project_dir(root, input.project));
    ZORVEL_TRY_ASSIGN(auto plan, checked_setup_bootstrap_plan(dir, input.platform));
    ZORVEL_TRY_ASSIGN(auto progress, desktop_setup_bootstrap_progress_for_plan(root, plan));
    return DesktopSetupBootstrapReviewResult{std::move(plan), std::move(progress)};
}

Result<DesktopSetupBootstrapReviewResult>
set_setup_bootstrap_step_completed_for_root(const fs::path& root,
                                            const DesktopSetupBootstrapStepInput& input) {
    ZORVEL_TRY_ASSIGN(const auto dir, bootstrap_project_dir(root, input.project));
    ZORVEL_TRY_ASSIGN(auto plan, checked_setup_bootstrap_plan(dir, input.platform));
    const std::string_view tool = zorvel::text::trim(input.tool);
    const std::string_view option_code = zorvel::text::trim(input.option_code);
    if (tool.empty() || option_code.empty())
        return std::unexpected(refuse("bootstrap step tool and option code are required"));
    const zs::SetupBootstrapStep* found = nullptr;
    for (const auto& step : plan.steps) {
        if (step.tool == tool && step.option_code == option_code) {
            found = &step;
            break;
        }
    }
    if (found == nullptr)
        return std::unexpected(refuse("bootstrap step was not found in the reviewed plan"));
    if (!setup_bootstrap_platform_matches_current(found->platform))
        return std::unexpected(refuse(detail::format_text(
            "bootstrap step platform `{}` cannot be marked done on current `{}` machine",
            found->platform,
            k_current_platform)));
    {
        ZORVEL_TRY_ASSIGN(auto state, open_for_writing(root));
        ZORVEL_TRY(state.record_event(
            k_step_completed,
            setup_bootstrap_step_key(found->tool, found->option_code),
            step_event_detail(*found, plan.platform, input.completed.value_or(true))));
    }
    ZORVEL_TRY_ASSIGN(auto progress, desktop_setup_bootstrap_progress_for_plan(root, plan));
    return DesktopSetupBootstrapReviewResult{std::move(plan), std::move(progress)};
}

Result<DesktopSetupBootstrapExecuteResult>
run_setup_bootstrap_command_for_root(const fs::path& root,
                                     const SetupBootstrapCommandExecutionInput& input) {
    if (!input.confirmed)
        return std::unexpected(
            refuse("confirmed approval is required before running a bootstrap command"));
    ZORVEL_TRY_ASSIGN(const auto dir, bootstrap_project_dir(root, input.project));
    ZORVEL_TRY_ASSIGN(auto plan, checked_setup_bootstrap_plan(dir, input.platform));
    const std::string_view tool = zorvel::text::trim(input.tool);
    const std::string_view option_code = zorvel::text::trim(input.option_code);
    const std::string_view command = zorvel::text::trim(input.command);
    if (tool.empty() || option_code.empty() || command.empty())
        return std::unexpected(
            refuse("bootstrap step tool, option code, and command are required"));
    if (setup_bootstrap_command_looks_sensitive(command))
        return std::unexpected(refuse("bootstrap command appears to contain sensitive material"));
    ZORVEL_TRY_ASSIGN(
        const auto reviewed,
        desktop_setup_bootstrap_reviewed_command(plan.steps, tool, option_code, command));
    ZORVEL_TRY_ASSIGN(auto run,
                      run_setup_bootstrap_command_with_timeout(root, input, k_local_run_limit));

    {
        ZORVEL_TRY_ASSIGN(auto state, open_for_writing(root));
        Json detail = Json::object();
        detail["surface"] = "desktop";
        detail["step_key"] = run.step_key;
        detail["tool"] = reviewed.step.tool;
        detail["option_code"] = reviewed.step.option_code;
        detail["platform"] = reviewed.step.platform;
        detail["review_platform"] = plan.platform;
        detail["command_index"] = run.command_index;
        detail["status"] = run.status;
        detail["exit_code"] = zorvel::json::optional_json<zorvel::json::Json>(run.exit_code);
        detail["timed_out"] = run.timed_out;
        detail["duration_ms"] = run.duration_ms;
        detail["marked_completed"] = run.marked_completed;
        desktop::detail::write_false(detail,
                                     {"stdout_returned",
                                      "stderr_returned",
                                      "file_contents_returned",
                                      "secret_values_returned"});
        ZORVEL_TRY(state.record_event(k_command_executed, run.step_key, std::move(detail)));
        if (run.marked_completed) {
            Json completed = step_event_detail(reviewed.step, plan.platform, true);
            completed["completed_by_execution"] = true;
            ZORVEL_TRY(state.record_event(k_step_completed, run.step_key, std::move(completed)));
        }
    }
    ZORVEL_TRY_ASSIGN(auto progress, desktop_setup_bootstrap_progress_for_plan(root, plan));
    return DesktopSetupBootstrapExecuteResult{
        std::move(run), DesktopSetupBootstrapReviewResult{std::move(plan), std::move(progress)}};
}

} // namespace larkspan::desktop::setup
