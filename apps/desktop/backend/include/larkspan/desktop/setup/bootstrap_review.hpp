// The Machine Bootstrap operations: the reviewed plan with per-step progress (kept only as
// `setup_bootstrap_step_completed` events), marking steps, one local run of a reviewed
// command, and reviewed commands queued as daemon jobs with a short checked timeline.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <larkspan/desktop/setup/bootstrap_command.hpp>
#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop::setup {

// `project` names the project whose setup is reviewed (as Readiness counts its tools); the
// workspace root when absent.
struct DesktopSetupBootstrapInput {
    std::optional<std::string> platform;
    std::optional<std::string> project{};
};

struct DesktopSetupBootstrapStepInput {
    std::optional<std::string> platform;
    std::string tool;
    std::string option_code;
    std::optional<bool> completed;
    std::optional<std::string> project{};
};

[[nodiscard]] std::expected<DesktopSetupBootstrapInput, std::string>
decode_desktop_setup_bootstrap_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopSetupBootstrapStepInput, std::string>
decode_desktop_setup_bootstrap_step_input(const zorvel::json::Json& value);

struct DesktopSetupBootstrapStepProgress {
    std::string step_key;
    std::string tool;
    std::string option_code;
    std::string platform;
    std::int64_t completed_at = 0;
};

struct DesktopSetupBootstrapProgressReport {
    std::string root;
    std::string platform;
    std::string status; // "complete", "in_progress" or "not_started"
    std::uint64_t step_count = 0;
    std::uint64_t completed_step_count = 0;
    std::uint64_t remaining_step_count = 0;
    std::vector<DesktopSetupBootstrapStepProgress> completed_steps;
};

struct DesktopSetupBootstrapReviewResult {
    zorvel::setup::SetupBootstrapPlanReport plan;
    DesktopSetupBootstrapProgressReport progress;
};

struct DesktopSetupBootstrapExecuteResult {
    SetupBootstrapCommandExecutionReport run;
    DesktopSetupBootstrapReviewResult review;
};

struct DesktopSetupBootstrapJobTimelineEntry {
    std::string code;
    std::string label;
    std::string status;
    std::uint8_t progress_percent = 0;
    std::int64_t occurred_at = 0;
    std::optional<std::string> step_key;
    std::optional<std::string> tool;
    std::optional<std::string> option_code;
    std::optional<std::string> platform;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::int32_t> exit_code;
    bool timed_out = false;
    bool command_text_returned = false;
    bool stdout_returned = false;
    bool stderr_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DesktopSetupBootstrapQueuedJobResult {
    std::string root;
    bool daemon_auth_used = false;
    std::uint64_t job_id = 0;
    std::string kind;
    std::optional<std::string> subject;
    std::string status;
    std::uint8_t progress_percent = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    std::optional<std::int64_t> cancel_requested_at;
    std::uint64_t repair_action_count = 0;
    std::vector<DesktopSetupBootstrapJobTimelineEntry> timeline;
    bool timeline_truncated = false;
    bool result_available = false;
    bool error_available = false;
};

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopSetupBootstrapProgressReport& report);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopSetupBootstrapReviewResult& review);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopSetupBootstrapExecuteResult& result);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopSetupBootstrapJobTimelineEntry& entry);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopSetupBootstrapQueuedJobResult& job);

// Progress from the newest 10,000 completion events, read through the command's handle
// (`state`; null when the workspace has no database).
[[nodiscard]] zorvel::Result<DesktopSetupBootstrapProgressReport>
desktop_setup_bootstrap_progress_for_plan(const std::filesystem::path& root,
                                          zorvel::state::LocalState* state,
                                          const zorvel::setup::SetupBootstrapPlanReport& plan);

[[nodiscard]] zorvel::Result<DesktopSetupBootstrapReviewResult>
review_setup_bootstrap_for_root(CommandContext& context, const DesktopSetupBootstrapInput& input);

[[nodiscard]] zorvel::Result<DesktopSetupBootstrapReviewResult>
set_setup_bootstrap_step_completed_for_root(CommandContext& context,
                                            const DesktopSetupBootstrapStepInput& input);

// Runs the reviewed command here (30 s), records what happened, marks the step on success.
[[nodiscard]] zorvel::Result<DesktopSetupBootstrapExecuteResult>
run_setup_bootstrap_command_for_root(CommandContext& context,
                                     const SetupBootstrapCommandExecutionInput& input);

// One element of a job result's `timeline`, or nothing when it lacks a usable code, label,
// status or time.
[[nodiscard]] std::optional<DesktopSetupBootstrapJobTimelineEntry>
desktop_setup_bootstrap_timeline_entry_from_value(const zorvel::json::Json& value);

// The daemon's job row as the desktop shows it; refuses another kind and unsafe fields.
[[nodiscard]] zorvel::Result<DesktopSetupBootstrapQueuedJobResult>
desktop_setup_bootstrap_queued_job_result(const std::filesystem::path& root,
                                          const zorvel::json::Json& job,
                                          bool auth_required);

[[nodiscard]] zorvel::Result<DesktopSetupBootstrapQueuedJobResult>
queue_setup_bootstrap_command_job_for_root(const std::filesystem::path& root,
                                           const SetupBootstrapCommandExecutionInput& input);
[[nodiscard]] zorvel::Result<DesktopSetupBootstrapQueuedJobResult>
get_setup_bootstrap_command_job_for_root(const std::filesystem::path& root, std::uint64_t job_id);
[[nodiscard]] zorvel::Result<DesktopSetupBootstrapQueuedJobResult>
cancel_setup_bootstrap_command_job_for_root(const std::filesystem::path& root,
                                            std::uint64_t job_id,
                                            bool confirmed);

} // namespace larkspan::desktop::setup
