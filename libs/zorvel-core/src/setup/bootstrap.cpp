/*
 * Turns the tool checks of a setup report into a plan for installing what is missing on a machine.
 * Each unavailable tool keeps the activation options that fit the requested platform, and each
 * such option also becomes one step in a flat list. Totals and flags are then summed over tools
 * and steps, first for the whole plan and then per group, where the group follows from the tool's
 * name alone. The field tables at the end decide which members of the results are written as JSON.
 */
#include "setup/json_detail.hpp"
#include "setup/text_detail.hpp"

#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <initializer_list>

namespace zorvel::setup {

namespace {

// Exact, case-sensitive match against a short list; `Node` does not match `node`.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Merges the four flags of an option or a step into its group. A flag is only ever switched on, so
// one item that needs the network marks the whole group, whatever the order of the items.
template <class T>
void set_flags(SetupBootstrapGroupBuilder& builder, const T& item) {
    builder.requires_network = builder.requires_network || item.requires_network;
    builder.mutates_machine = builder.mutates_machine || item.mutates_machine;
    builder.requires_user_approval = builder.requires_user_approval || item.requires_user_approval;
    builder.runs_local_commands = builder.runs_local_commands || item.runs_local_commands;
}

// Keeps the names unique and in order of first use. The check matters because the function runs
// once per tool and again for each step of that tool.
void add_tool_name(SetupBootstrapGroupBuilder& builder, const std::string& name) {
    if (std::find(builder.tools.begin(), builder.tools.end(), name) == builder.tools.end())
        builder.tools.push_back(name);
}

} // namespace

// Maps the caller's platform to the spelling used to match options. No value, a blank one and
// `current` all mean `linux`; ` Darwin ` is trimmed and lowered to `darwin`, then becomes `macos`.
// An unknown name is not rejected: it comes back trimmed and in lower case, and simply selects
// whichever options match it.
std::string normalize_bootstrap_platform(const std::optional<std::string>& platform) {
    if (!platform)
        return "linux";
    const std::string value = text::ascii_lower(text::trim(*platform));
    if (value.empty() || value == "current")
        return "linux";
    if (value == "mac" || value == "darwin")
        return "macos";
    if (value == "win")
        return "windows";
    return value;
}

// Picks the group by exact tool name, first match wins. A runtime and its package manager can land
// in different groups: `node` is a language runtime, `npm` a JavaScript package manager. A name in
// none of the lists falls through to `other_machine_tools`, so every tool has a group.
SetupBootstrapGroupSpec setup_bootstrap_group_spec(std::string_view tool) {
    if (one_of(tool, {"go", "uv", "node", "deno", "rust", "cargo", "python", "poetry"}))
        return {"language_runtimes",
                "Language runtimes",
                "Runtime and language-specific tooling required by the project metadata."};
    if (one_of(tool, {"npm", "bun", "pnpm", "yarn"}))
        return {
            "javascript_package_managers",
            "JavaScript package managers",
            "Package-manager tooling needed to install and run JavaScript projects consistently."};
    if (one_of(tool, {"nvm", "mise", "asdf", "volta", "pyenv", "rustup", "mise_or_asdf"}))
        return {"toolchain_managers",
                "Toolchain managers",
                "Version managers that make declared toolchains available on this machine."};
    if (one_of(tool, {"nix", "direnv"}))
        return {"reproducible_shells",
                "Reproducible shells",
                "Shell and environment managers used to replay project setup."};
    if (one_of(tool, {"docker", "compose", "devcontainer", "docker_compose"}))
        return {"containers",
                "Containers and devcontainers",
                "Container tooling needed for Docker, Compose, or Dev Container based setup."};
    return {"other_machine_tools",
            "Other machine tools",
            "Additional commands that must be installed or activated on PATH."};
}

// Finds the group's builder by `code`, or appends a new one, so groups stand in the order their
// first tool appears. The reference points into `builders` and may dangle once another group is
// appended; callers fetch it anew for each item and do not keep it.
SetupBootstrapGroupBuilder&
setup_bootstrap_group_builder(std::vector<SetupBootstrapGroupBuilder>& builders,
                              const SetupBootstrapGroupSpec& group) {
    for (auto& builder : builders) {
        if (builder.code == group.code)
            return builder;
    }
    SetupBootstrapGroupBuilder builder;
    builder.code = std::string(group.code);
    builder.title = std::string(group.title);
    builder.summary = std::string(group.summary);
    builders.push_back(std::move(builder));
    return builders.back();
}

// Final step, once all counts are in: stamps the values that are the same for every group.
// Anything set earlier in these three members is overwritten.
std::vector<SetupBootstrapGroup>
setup_bootstrap_groups(std::vector<SetupBootstrapGroupBuilder> builders) {
    for (auto& builder : builders) {
        builder.scope = "machine";
        builder.file_contents_returned = false;
        builder.secret_values_returned = false;
    }
    return builders;
}

// Builds the plan in a fixed order: tools and steps, then plan totals, then groups, since each
// stage reads what the one before it filled. The status is `manual` when tools are missing but no
// option fits the platform, `review` when at least one option does, and the report's own machine
// state when nothing is missing.
SetupBootstrapPlanReport
setup_bootstrap_plan_with_paths(const std::filesystem::path& root,
                                const std::optional<std::string>& platform,
                                std::vector<std::filesystem::path> path_entries) {
    SetupBootstrapPlanReport plan;
    // Normalized before the loop, because the options are matched against this value and not
    // against the caller's raw text.
    plan.platform = normalize_bootstrap_platform(platform);
    const SetupReport report = detect_setup_with_paths(root, std::move(path_entries));
    for (const SetupToolCheck& check : report.tool_checks) {
        // Only unavailable tools enter the plan, so everything counted from `plan.tools` below is
        // about missing ones.
        if (check.available)
            continue;
        // Starts with no options; the loop below adds those that fit the platform. A tool for
        // which none fits is still listed, so the reader sees that it is missing.
        SetupBootstrapTool tool{
            .name = check.name,
            .source = check.source,
            .required_by = check.required_by,
            .activation_hint = check.activation_hint,
            .options = {},
        };
        for (const SetupToolActivationOption& option : check.activation_options) {
            if (!setup_platform_matches(option.platform, plan.platform))
                continue;
            // One step per matching option, not per command: an option with three commands gives
            // one step holding three. The step repeats the tool's name because the list is flat
            // and the name is its only tie to the tool and its group.
            plan.steps.push_back(SetupBootstrapStep{
                .tool = check.name,
                .option_code = option.code,
                .label = option.label,
                .description = option.description,
                .platform = option.platform,
                .commands = option.commands,
                .docs_url = option.docs_url,
                .requires_network = option.requires_network,
                .mutates_machine = option.mutates_machine,
                .requires_user_approval = option.requires_user_approval,
                .runs_local_commands = option.runs_local_commands,
            });
            tool.options.push_back(option);
        }
        plan.tools.push_back(std::move(tool));
    }
    // Taken from the report's own count, while `tool_count` is the number of tools listed in this
    // plan.
    plan.missing_tool_count = report.tool_unavailable_count;
    plan.tool_count = plan.tools.size();
    for (const auto& tool : plan.tools)
        plan.option_count += tool.options.size();
    // Commands and flags are summed from the steps. As steps and kept options are made in pairs,
    // options for other platforms add nothing here.
    for (const auto& step : plan.steps) {
        plan.command_count += step.commands.size();
        plan.requires_network = plan.requires_network || step.requires_network;
        plan.mutates_machine = plan.mutates_machine || step.mutates_machine;
        plan.requires_user_approval = plan.requires_user_approval || step.requires_user_approval;
        plan.runs_local_commands = plan.runs_local_commands || step.runs_local_commands;
    }
    // A missing tool calls for approval even when no option fits and there is no step to raise the
    // flag.
    plan.requires_user_approval = plan.requires_user_approval || plan.missing_tool_count != 0;

    std::vector<SetupBootstrapGroupBuilder> builders;
    // First pass, over tools: it creates every group, including those whose tools have no step.
    // For a missing `node` with two options of one and two commands, this pass gives the group one
    // tool and two options; the next adds two steps and three commands.
    for (const auto& tool : plan.tools) {
        auto& builder =
            setup_bootstrap_group_builder(builders, setup_bootstrap_group_spec(tool.name));
        add_tool_name(builder, tool.name);
        builder.missing_tool_count += 1;
        builder.tool_count += 1;
        builder.option_count += tool.options.size();
        for (const auto& option : tool.options)
            set_flags(builder, option);
    }
    // Second pass, over steps. Each step's tool was already seen above, so the lookup finds an
    // existing group and no name is added; only the step and command counts are new, as the flags
    // repeat those of the options.
    for (const auto& step : plan.steps) {
        auto& builder =
            setup_bootstrap_group_builder(builders, setup_bootstrap_group_spec(step.tool));
        add_tool_name(builder, step.tool);
        builder.step_count += 1;
        builder.command_count += step.commands.size();
        set_flags(builder, step);
    }
    plan.groups = setup_bootstrap_groups(std::move(builders));

    // Tools that were not checked and version mismatches are passed on as information: they add no
    // tool, step or count to the plan. Of the issues, only the messages of kind `version_mismatch`
    // are kept.
    plan.not_checked = report.not_checked;
    for (const auto& issue : report.issues)
        if (issue.kind == "version_mismatch")
            plan.mismatches.push_back(issue.message);
    // Nothing missing is ready only where something was checked.
    if (plan.missing_tool_count == 0)
        plan.status = report.machine_state;
    else if (plan.option_count == 0)
        plan.status = "manual";
    else
        plan.status = "review";
    plan.path = display_path(root);
    return plan;
}

namespace {

// Pairs each JSON key with the member it is read from. The keys are spelled out apart from the
// member names, so renaming a member leaves the output unchanged as long as its key stays.
constexpr auto k_setup_bootstrap_tool_fields =
    std::tuple{fields::field("name", &SetupBootstrapTool::name),
               fields::field("source", &SetupBootstrapTool::source),
               fields::field("required_by", &SetupBootstrapTool::required_by),
               fields::field("activation_hint", &SetupBootstrapTool::activation_hint),
               fields::field("options", &SetupBootstrapTool::options),
               fields::disclosure_flags<SetupBootstrapTool>()};

constexpr auto k_setup_bootstrap_step_fields =
    std::tuple{fields::field("tool", &SetupBootstrapStep::tool),
               fields::field("option_code", &SetupBootstrapStep::option_code),
               fields::field("label", &SetupBootstrapStep::label),
               fields::field("description", &SetupBootstrapStep::description),
               fields::field("platform", &SetupBootstrapStep::platform),
               fields::field("commands", &SetupBootstrapStep::commands),
               fields::field("docs_url", &SetupBootstrapStep::docs_url),
               fields::field("requires_network", &SetupBootstrapStep::requires_network),
               fields::field("mutates_machine", &SetupBootstrapStep::mutates_machine),
               fields::field("requires_user_approval", &SetupBootstrapStep::requires_user_approval),
               fields::field("runs_local_commands", &SetupBootstrapStep::runs_local_commands),
               fields::disclosure_flags<SetupBootstrapStep>()};

// Holds `step_count` beside `option_count`; the plan's own table has no step count, but there the
// two would be equal, one step being made per kept option.
constexpr auto k_setup_bootstrap_group_fields = std::tuple{
    fields::field("code", &SetupBootstrapGroup::code),
    fields::field("title", &SetupBootstrapGroup::title),
    fields::field("scope", &SetupBootstrapGroup::scope),
    fields::field("summary", &SetupBootstrapGroup::summary),
    fields::field("tools", &SetupBootstrapGroup::tools),
    fields::field("missing_tool_count", &SetupBootstrapGroup::missing_tool_count),
    fields::field("tool_count", &SetupBootstrapGroup::tool_count),
    fields::field("option_count", &SetupBootstrapGroup::option_count),
    fields::field("command_count", &SetupBootstrapGroup::command_count),
    fields::field("step_count", &SetupBootstrapGroup::step_count),
    fields::field("requires_network", &SetupBootstrapGroup::requires_network),
    fields::field("mutates_machine", &SetupBootstrapGroup::mutates_machine),
    fields::field("requires_user_approval", &SetupBootstrapGroup::requires_user_approval),
    fields::field("runs_local_commands", &SetupBootstrapGroup::runs_local_commands),
    fields::disclosure_flags<SetupBootstrapGroup>()};

// `mismatches` is the one list registered through `field_unless_empty`; `tools`, `groups` and
// `steps` use the plain form.
constexpr auto k_setup_bootstrap_plan_report_fields = std::tuple{
    fields::field("path", &SetupBootstrapPlanReport::path),
    fields::field("platform", &SetupBootstrapPlanReport::platform),
    fields::field("status", &SetupBootstrapPlanReport::status),
    fields::field("missing_tool_count", &SetupBootstrapPlanReport::missing_tool_count),
    fields::field("not_checked", &SetupBootstrapPlanReport::not_checked),
    fields::field_unless_empty("mismatches", &SetupBootstrapPlanReport::mismatches),
    fields::field("tool_count", &SetupBootstrapPlanReport::tool_count),
    fields::field("option_count", &SetupBootstrapPlanReport::option_count),
    fields::field("command_count", &SetupBootstrapPlanReport::command_count),
    fields::field("tools", &SetupBootstrapPlanReport::tools),
    fields::field("groups", &SetupBootstrapPlanReport::groups),
    fields::field("steps", &SetupBootstrapPlanReport::steps),
    fields::field("requires_network", &SetupBootstrapPlanReport::requires_network),
    fields::field("mutates_machine", &SetupBootstrapPlanReport::mutates_machine),
    fields::field("requires_user_approval", &SetupBootstrapPlanReport::requires_user_approval),
    fields::field("runs_local_commands", &SetupBootstrapPlanReport::runs_local_commands),
    fields::disclosure_flags<SetupBootstrapPlanReport>()};

} // namespace

json::OrderedJson to_json(const SetupBootstrapTool& tool) {
    return fields::write(tool, k_setup_bootstrap_tool_fields);
}

json::OrderedJson to_json(const SetupBootstrapStep& step) {
    return fields::write(step, k_setup_bootstrap_step_fields);
}

json::OrderedJson to_json(const SetupBootstrapGroup& group) {
    return fields::write(group, k_setup_bootstrap_group_fields);
}

// The writer is given only the table, so a member added to the report must be added there too
// before it can appear in the output. The same holds for the three overloads above.
json::OrderedJson to_json(const SetupBootstrapPlanReport& plan) {
    return fields::write(plan, k_setup_bootstrap_plan_report_fields);
}

} // namespace zorvel::setup
