// One reviewed machine-bootstrap command: the input the page sends, the step key, the plan
// checks, and the runner that starts the command without a shell under a time limit.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/support/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::desktop::setup {

inline constexpr std::string_view k_current_platform = "linux";

struct SetupBootstrapCommandExecutionInput {
    std::optional<std::string> platform;
    std::string tool;
    std::string option_code;
    std::string command;
    bool confirmed = false;
    // The project whose plan the command was reviewed in; the workspace root when absent.
    std::optional<std::string> project{};

    bool operator==(const SetupBootstrapCommandExecutionInput&) const = default;
};

// An object with the five keys (platform may be absent or null) and an optional `project`,
// or an array of those values; the JSON reader's own error text otherwise.
[[nodiscard]] std::expected<SetupBootstrapCommandExecutionInput, std::string>
decode_setup_bootstrap_command_input(const zorvel::json::Json& value);
// The five keys the daemon's job route takes (the project is checked here, not sent).
[[nodiscard]] zorvel::json::OrderedJson to_json(const SetupBootstrapCommandExecutionInput& input);

// "{tool}:{option_code}", nothing trimmed or escaped.
[[nodiscard]] std::string setup_bootstrap_step_key(std::string_view tool,
                                                   std::string_view option_code);

// "all", "linux" or "unix", compared exactly.
[[nodiscard]] bool setup_bootstrap_platform_matches_current(std::string_view platform);

// Refuses a plan carrying disclosure flags or a secret-looking step command
// (`InvalidCommand`).
[[nodiscard]] zorvel::Result<void>
validate_setup_bootstrap_plan(const zorvel::setup::SetupBootstrapPlanReport& plan);

// The folder a bootstrap review plans for: the project under `root` (checked as every typed
// project path is), or `root` itself when none is named.
[[nodiscard]] zorvel::Result<std::filesystem::path>
bootstrap_project_dir(const std::filesystem::path& root, const std::optional<std::string>& project);

// The plan of the folder `dir` for `platform` with this process's PATH, checked.
[[nodiscard]] zorvel::Result<zorvel::setup::SetupBootstrapPlanReport>
checked_setup_bootstrap_plan(const std::filesystem::path& dir,
                             const std::optional<std::string>& platform);

// The first step with exactly this tool and option code that may run here and lists the
// command; its index among the step's commands.
struct ReviewedBootstrapCommand {
    zorvel::setup::SetupBootstrapStep step;
    std::uint64_t command_index = 0;
};

[[nodiscard]] zorvel::Result<ReviewedBootstrapCommand> desktop_setup_bootstrap_reviewed_command(
    const std::vector<zorvel::setup::SetupBootstrapStep>& steps,
    std::string_view tool,
    std::string_view option_code,
    std::string_view command);

// The words of a one-line command: blanks split, single and double quotes group (no
// escapes), shell interpolation and lone control operators refused.
[[nodiscard]] zorvel::Result<std::vector<std::string>>
split_setup_bootstrap_command(std::string_view line);

struct SetupBootstrapProcessRun {
    std::uint64_t duration_ms = 0;
    std::string status; // "completed", "failed", "timed_out" or "canceled"
    std::optional<std::string> error;
    std::optional<std::int32_t> exit_code;
    bool timed_out = false;

    bool operator==(const SetupBootstrapProcessRun&) const = default;
};

using CancelPredicate = std::function<bool()>;

// Runs argv in `cwd` with every stream discarded and without the variables a probe must not
// inherit; never fails, every problem is a status.
[[nodiscard]] SetupBootstrapProcessRun
run_setup_bootstrap_process(const std::filesystem::path& cwd,
                            const std::vector<std::string>& argv,
                            std::chrono::nanoseconds limit,
                            const CancelPredicate& canceled);

// "bootstrap command failed; sensitive details were redacted" for a text naming a secret.
[[nodiscard]] std::string redact_setup_bootstrap_error_text(std::string_view text);

struct SetupBootstrapCommandExecutionReport {
    std::uint64_t duration_ms = 0;
    std::string path;
    std::string platform;
    std::string tool;
    std::string option_code;
    std::string step_key;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::int32_t> exit_code;
    bool timed_out = false;
    std::uint64_t command_index = 0;
    bool marked_completed = false;

    bool operator==(const SetupBootstrapCommandExecutionReport&) const = default;
};

// Checks the input against a freshly built plan of its project, then runs the matched command
// in that project's folder.
// `InvalidCommand` for every refusal before the start; the run's outcome otherwise.
[[nodiscard]] zorvel::Result<SetupBootstrapCommandExecutionReport>
run_setup_bootstrap_command_inner(const std::filesystem::path& root,
                                  SetupBootstrapCommandExecutionInput input,
                                  std::chrono::nanoseconds limit,
                                  const CancelPredicate& canceled);
[[nodiscard]] zorvel::Result<SetupBootstrapCommandExecutionReport>
run_setup_bootstrap_command_with_timeout(const std::filesystem::path& root,
                                         SetupBootstrapCommandExecutionInput input,
                                         std::chrono::nanoseconds limit);

} // namespace larkspan::desktop::setup
