/*
 * Runs one setup command on this machine, provided that it appears in a freshly built plan.
 * run_setup_bootstrap_command_inner leads: it asks for confirmation, finds the project folder,
 * builds and validates the plan, matches the requested step and command against it, splits the
 * command into words and starts the process. Refusals before the start come back as errors, while
 * the outcome of the process, failures included, comes back as a status in the report. The
 * remaining functions convert the input record and redact error text.
 */
#include <zorvel/setup/child_environment.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/version_probe.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <cstdlib>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/page_inputs/workspace_project.hpp>
#include <larkspan/desktop/setup/bootstrap_command.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::setup {

namespace zs = zorvel::setup;
using zorvel::Result;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

ZorvelError bootstrap_command_refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

bool has_flag(bool file_contents, bool secret_values) {
    return file_contents || secret_values;
}

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    // The tests run from the highest bound down because the ranges are open at the top. The byte
    // 0xE3 is also above 0xC0, so testing for 2 first would give the wrong length. Continuation
    // bytes, 0x80 to 0xBF, fall through to 1.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::expected<SetupBootstrapCommandExecutionInput, std::string>
decode_setup_bootstrap_command_input(const Json& value) {
    // The lambda is called on the spot so that the reader's error type stays inside; the caller
    // gets the error as plain text.
    const auto decoded = [&value]() -> Result<SetupBootstrapCommandExecutionInput> {
        using In = SetupBootstrapCommandExecutionInput;
        static constexpr std::array<detail::RecordField<In>, 6> k_fields = {{
            {"platform", &In::platform},
            {"tool", &In::tool},
            {"option_code", &In::option_code},
            {"command", &In::command},
            {"confirmed", &In::confirmed, detail::FlagRead::required},
            {"project", &In::project},
        }};
        return detail::read_record_fields(
            value, "SetupBootstrapCommandExecutionInput", k_fields, 5);
    }();
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return *decoded;
}

OrderedJson to_json(const SetupBootstrapCommandExecutionInput& input) {
    using In = SetupBootstrapCommandExecutionInput;
    static constexpr auto k_fields =
        std::tuple{zorvel::fields::field("platform", &In::platform),
                   zorvel::fields::field("tool", &In::tool),
                   zorvel::fields::field("option_code", &In::option_code),
                   zorvel::fields::field("command", &In::command),
                   zorvel::fields::field("confirmed", &In::confirmed)};
    return zorvel::fields::write(input, k_fields);
}

// Joins the two parts with a colon, so tool `node` with option `brew` gives `node:brew`. The
// execution report carries this key, so changing the format changes what its readers must match.
std::string setup_bootstrap_step_key(std::string_view tool, std::string_view option_code) {
    std::string key(tool);
    key += ':';
    key += option_code;
    return key;
}

bool setup_bootstrap_platform_matches_current(std::string_view platform) {
    return zs::setup_platform_matches(platform, k_current_platform);
}

// One bad entry refuses the whole plan, even when the step to be run is a different one. The
// plan's own flags are tested first and have their own message; tools, groups and steps share the
// second one.
Result<void> validate_setup_bootstrap_plan(const zs::SetupBootstrapPlanReport& plan) {
    if (has_flag(plan.file_contents_returned, plan.secret_values_returned))
        return std::unexpected(bootstrap_command_refuse(
            "setup bootstrap response included sensitive disclosure flags"));
    const auto unsafe = [] {
        return std::unexpected(
            bootstrap_command_refuse("setup bootstrap response included unsafe tool metadata"));
    };
    for (const auto& tool : plan.tools)
        if (has_flag(tool.file_contents_returned, tool.secret_values_returned))
            return unsafe();
    for (const auto& group : plan.groups)
        if (has_flag(group.file_contents_returned, group.secret_values_returned))
            return unsafe();
    for (const auto& step : plan.steps) {
        if (has_flag(step.file_contents_returned, step.secret_values_returned))
            return unsafe();
        // The flags are just what the plan says about itself, so the command texts are examined as
        // well.
        for (const auto& command : step.commands)
            if (setup_bootstrap_command_looks_sensitive(command))
                return unsafe();
    }
    return {};
}

Result<std::filesystem::path> bootstrap_project_dir(const std::filesystem::path& root,
                                                    const std::optional<std::string>& project) {
    ZORVEL_TRY_ASSIGN(auto found,
                      desktop_workspace_project(root, project, "bootstrap project path"));
    // The explicit move is needed because returning a member of a local object would otherwise
    // copy it.
    return std::move(found.directory);
}

// Builds the plan anew on each call and releases it only after validation. A command is thus
// compared with the plan as it stands now, not with one that a page loaded earlier.
Result<zs::SetupBootstrapPlanReport>
checked_setup_bootstrap_plan(const std::filesystem::path& dir,
                             const std::optional<std::string>& platform) {
    auto plan = zs::setup_bootstrap_plan_with_paths(dir, platform, zs::current_path_entries());
    ZORVEL_TRY(validate_setup_bootstrap_plan(plan));
    return plan;
}

// Finds the step by tool and option code, where the first match wins, and then the command inside
// it. The platform and local-command tests come before the command lookup, so a step that cannot
// run here is reported as such, whatever command was sent.
Result<ReviewedBootstrapCommand>
desktop_setup_bootstrap_reviewed_command(const std::vector<zs::SetupBootstrapStep>& steps,
                                         std::string_view tool,
                                         std::string_view option_code,
                                         std::string_view command) {
    const zs::SetupBootstrapStep* found = nullptr;
    for (const auto& step : steps) {
        if (step.tool == tool && step.option_code == option_code) {
            found = &step;
            break;
        }
    }
    if (found == nullptr)
        return std::unexpected(
            bootstrap_command_refuse("bootstrap step was not found in the reviewed plan"));
    // The plan can be built for a platform the caller names, so a step may be found that belongs
    // to another system. It is refused here, before anything is started.
    if (!setup_bootstrap_platform_matches_current(found->platform))
        return std::unexpected(bootstrap_command_refuse(
            detail::format_text("bootstrap step platform `{}` cannot run on current `{}` machine",
                                found->platform,
                                k_current_platform)));
    if (!found->runs_local_commands)
        return std::unexpected(
            bootstrap_command_refuse("bootstrap step does not define a local command to run"));
    // The texts must be equal character for character. The index counts from zero, and if a
    // command is listed twice the first position is returned.
    for (std::size_t i = 0; i < found->commands.size(); ++i)
        if (found->commands[i] == command)
            return ReviewedBootstrapCommand{*found, i};
    return std::unexpected(
        bootstrap_command_refuse("bootstrap command was not found in the reviewed plan"));
}

// Splits a line into arguments with a small part of shell syntax: white space separates words, and
// single or double quotes hold them together. Backslashes and variables have no special meaning
// and stay in the word as written. For example, `npm install "my pkg"` gives three words, the last
// being `my pkg`.
Result<std::vector<std::string>> split_setup_bootstrap_command(std::string_view line) {
    if (zorvel::text::is_blank(line))
        return std::unexpected(bootstrap_command_refuse("bootstrap command is required"));
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected(bootstrap_command_refuse("bootstrap command must be a single line"));
    // This looks at the raw line before quotes are read, so these signs are refused inside quotes
    // too.
    if (line.find('`') != std::string_view::npos || line.find("$(") != std::string_view::npos)
        return std::unexpected(
            bootstrap_command_refuse("bootstrap command contains shell interpolation syntax"));

    std::vector<std::string> words;
    // Collects the current word across quote changes. In `a"b c"d` the quotes are dropped and the
    // space is kept, giving the single word `ab cd`.
    std::string pending;
    char quote = 0;
    // Moves by whole UTF-8 characters so that the white space test also sees characters of several
    // bytes, such as the ideographic space E3 80 80. The min keeps a sequence cut off at the end
    // of the line from running past it.
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(line[i])), line.size() - i);
        const std::string_view piece = line.substr(i, length);
        i += length;
        // Inside quotes everything is literal except the quote sign that opened them, so `"it's"`
        // gives `it's`.
        if (quote != 0) {
            if (piece.size() == 1 && piece[0] == quote)
                quote = 0;
            else
                pending += piece;
        } else if (zorvel::text::contains_white_space(piece)) {
            // The exchange takes the word and leaves pending empty. The test before it keeps a run
            // of spaces from producing empty words.
            if (!pending.empty())
                words.push_back(std::exchange(pending, {}));
        } else if (piece == "'" || piece == "\"") {
            quote = piece[0];
        } else {
            pending += piece;
        }
    }
    if (quote != 0)
        return std::unexpected(
            bootstrap_command_refuse("bootstrap command has an unterminated quote"));
    if (!pending.empty())
        words.push_back(std::move(pending));
    // A line made up of an empty pair of quotes is not blank, yet it yields no word. This test
    // guarantees the caller at least one, the program name.
    if (words.empty())
        return std::unexpected(bootstrap_command_refuse("bootstrap command is required"));
    // The comparison is with whole words after the quotes are gone: `a | b` is refused, and so is
    // a quoted `"|"`, while `a|b` remains one ordinary word.
    for (const auto& word : words)
        for (const std::string_view op : {";", "|", ">", "<", "&&", "||", ">>", "<<"})
            if (word == op)
                return std::unexpected(bootstrap_command_refuse(
                    "bootstrap command must not use shell control operators"));
    return words;
}

// A marker in upper or lower case replaces the whole text, because its position does not tell
// where the sensitive part begins or ends. Text without a marker is returned unchanged.
std::string redact_setup_bootstrap_error_text(std::string_view text) {
    const std::string lower = zorvel::text::ascii_lower(text);
    for (const char* marker : {"secret", "token", "password", "credential", "private key"})
        if (lower.find(marker) != std::string::npos)
            return "bootstrap command failed; sensitive details were redacted";
    return std::string(text);
}

// Returns no error of its own; each outcome is expressed through status and error. The exit code
// is left unset if the process did not start, and is cleared after a timeout.
SetupBootstrapProcessRun run_setup_bootstrap_process(const std::filesystem::path& cwd,
                                                     const std::vector<std::string>& argv,
                                                     std::chrono::nanoseconds limit,
                                                     const CancelPredicate& canceled) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto elapsed_ms = [&started] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    };
    SetupBootstrapProcessRun run;
    if (argv.empty()) {
        run.status = "failed";
        run.error = "bootstrap command is required";
        return run;
    }
    // The predicate may be empty, hence the first test. It is asked once, before the start; a
    // process already running is not affected by it.
    if (canceled && canceled()) {
        run.status = "canceled";
        run.error = "bootstrap command canceled";
        run.duration_ms = elapsed_ms();
        return run;
    }

    zorvel::process::RunOptions options;
    // Only what the child's PATH resolves; a bare name is left to the runner, which fails
    // to start it.
    const char* path_value = std::getenv("PATH");
    const auto program =
        zs::resolve_executable_in_paths(argv.front(),
                                        zs::split_path_list(zorvel::process::child_search_path(
                                            path_value != nullptr ? path_value : "")));
    options.argv = argv;
    // The full path goes into the options alone. argv keeps the name as typed, which the
    // environment setup below uses to identify the tool.
    if (program)
        options.argv.front() = program->string();
    options.cwd = cwd;
    // The conversion drops fractions, so a limit of 1.9 ms becomes 1 ms.
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    // Output is never kept or shown.
    options.max_output_bytes = 0;
    // The basics and what the tool it runs needs by name: no secret of ours reaches it.
    zs::apply_setup_child_environment(options, argv.front(), zs::SetupChild::install);

    auto result = zorvel::process::run(options);
    run.duration_ms = elapsed_ms();
    // No result means that the run itself failed, for instance because the program could not be
    // started. This message comes from outside this function, so it is redacted first; the other
    // error texts here are fixed.
    if (!result) {
        run.status = "failed";
        run.error = redact_setup_bootstrap_error_text(result.error().message());
        return run;
    }
    run.exit_code = result->exit_code;
    // The timeout is tested before the exit code, so a run that was cut off cannot count as
    // completed even with code 0. The code is cleared because it would not be the command's own
    // verdict.
    if (result->timed_out) {
        run.status = "timed_out";
        run.error = "bootstrap command timed out";
        run.timed_out = true;
        run.exit_code.reset();
    } else if (result->exit_code == 0) {
        run.status = "completed";
    } else {
        run.status = "failed";
        run.error = "bootstrap command exited with non-zero status";
    }
    return run;
}

Result<SetupBootstrapCommandExecutionReport>
run_setup_bootstrap_command_inner(const std::filesystem::path& root,
                                  SetupBootstrapCommandExecutionInput input,
                                  std::chrono::nanoseconds limit,
                                  const CancelPredicate& canceled) {
    // Confirmation comes first, so without it no folder is looked up and no plan is built.
    if (!input.confirmed)
        return std::unexpected(bootstrap_command_refuse(
            "confirmed approval is required before running a bootstrap command"));
    // The project folder is where the plan is made and the command runs. The root is still used
    // for the fence and for the path in the report.
    ZORVEL_TRY_ASSIGN(const auto dir, bootstrap_project_dir(root, input.project));
    ZORVEL_TRY_ASSIGN(const auto plan, checked_setup_bootstrap_plan(dir, input.platform));
    // Trimmed because the lookup below compares exactly, and a stray space from the page would
    // make a listed command look unknown.
    const std::string tool(zorvel::text::trim(input.tool));
    const std::string option_code(zorvel::text::trim(input.option_code));
    const std::string command(zorvel::text::trim(input.command));
    if (tool.empty() || option_code.empty() || command.empty())
        return std::unexpected(
            bootstrap_command_refuse("bootstrap step tool, option code, and command are required"));
    if (setup_bootstrap_command_looks_sensitive(command))
        return std::unexpected(
            bootstrap_command_refuse("bootstrap command appears to contain sensitive material"));
    // Must precede splitting and running: this match ties the text from the page to a command in
    // the plan.
    ZORVEL_TRY_ASSIGN(
        const auto reviewed,
        desktop_setup_bootstrap_reviewed_command(plan.steps, tool, option_code, command));
    ZORVEL_TRY_ASSIGN(const auto argv, split_setup_bootstrap_command(command));
    // The fence has to be a named object. It then lives until the function returns and so spans
    // the process run, whereas a temporary would be gone before the run began.
    const zorvel::process::WorkspaceFence fence(root);
    const auto run = run_setup_bootstrap_process(dir, argv, limit, canceled);

    SetupBootstrapCommandExecutionReport report;
    report.duration_ms = run.duration_ms;
    report.path = zorvel::display_path(root);
    report.platform = plan.platform;
    report.tool = reviewed.step.tool;
    report.option_code = reviewed.step.option_code;
    report.step_key = setup_bootstrap_step_key(reviewed.step.tool, reviewed.step.option_code);
    report.status = run.status;
    report.error = run.error;
    report.exit_code = run.exit_code;
    report.timed_out = run.timed_out;
    report.command_index = reviewed.command_index;
    // An unset exit code does not equal 0, so a canceled run or one that failed to start is not
    // marked as completed.
    report.marked_completed = !run.timed_out && run.exit_code == 0;
    return report;
}

// Passes a predicate that always answers no, so a run started this way cannot be canceled and ends
// by itself or at the limit.
Result<SetupBootstrapCommandExecutionReport>
run_setup_bootstrap_command_with_timeout(const std::filesystem::path& root,
                                         SetupBootstrapCommandExecutionInput input,
                                         std::chrono::nanoseconds limit) {
    return run_setup_bootstrap_command_inner(root, std::move(input), limit, [] { return false; });
}

} // namespace larkspan::desktop::setup
