#include "setup/json_detail.hpp"
#include "setup/text_detail.hpp"

#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <initializer_list>

namespace zorvel::setup {

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

template <class T>
void set_flags(SetupBootstrapGroupBuilder& builder, const T& item) {
    builder.requires_network = builder.requires_network || item.requires_network;
    builder.mutates_machine = builder.mutates_machine || item.mutates_machine;
    builder.requires_user_approval = builder.requires_user_approval || item.requires_user_approval;
    builder.runs_local_commands = builder.runs_local_commands || item.runs_local_commands;
}

void add_tool_name(SetupBootstrapGroupBuilder& builder, const std::string& name) {
    if (std::find(builder.tools.begin(), builder.tools.end(), name) == builder.tools.end())
        builder.tools.push_back(name);
}

} // namespace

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

std::vector<SetupBootstrapGroup>
setup_bootstrap_groups(std::vector<SetupBootstrapGroupBuilder> builders) {
    for (auto& builder : builders) {
        builder.scope = "machine";
        builder.file_contents_returned = false;
        builder.secret_values_returned = false;
    }
    return builders;
}

SetupBootstrapPlanReport
setup_bootstrap_plan_with_paths(const std::filesystem::path& root,
                                const std::optional<std::string>& platform,
                                std::vector<std::filesystem::path> path_entries) {
    SetupBootstrapPlanReport plan;
    plan.platform = normalize_bootstrap_platform(platform);
    const SetupReport report = detect_setup_with_paths(root, std::move(path_entries));
    for (const SetupToolCheck& check : report.tool_checks) {
        if (check.available)
            continue;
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
    plan.missing_tool_count = report.tool_unavailable_count;
    plan.tool_count = plan.tools.size();
    for (const auto& tool : plan.tools)
        plan.option_count += tool.options.size();
    for (const auto& step : plan.steps) {
        plan.command_count += step.commands.size();
        plan.requires_network = plan.requires_network || step.requires_network;
        plan.mutates_machine = plan.mutates_machine || step.mutates_machine;
        plan.requires_user_approval = plan.requires_user_approval || step.requires_user_approval;
        plan.runs_local_commands = plan.runs_local_commands || step.runs_local_commands;
    }
    plan.requires_user_approval = plan.requires_user_approval || plan.missing_tool_count != 0;

    std::vector<SetupBootstrapGroupBuilder> builders;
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
    for (const auto& step : plan.steps) {
        auto& builder =
            setup_bootstrap_group_builder(builders, setup_bootstrap_group_spec(step.tool));
        add_tool_name(builder, step.tool);
        builder.step_count += 1;
        builder.command_count += step.commands.size();
        set_flags(builder, step);
    }
    plan.groups = setup_bootstrap_groups(std::move(builders));

    plan.not_checked = report.not_checked;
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

json::OrderedJson to_json(const SetupBootstrapTool& tool) {
    json::OrderedJson out = json::OrderedJson::object();
    out["name"] = tool.name;
    out["source"] = tool.source;
    out["required_by"] = detail::string_list_json(tool.required_by);
    out["activation_hint"] = detail::optional_json(tool.activation_hint);
    json::OrderedJson options = json::OrderedJson::array();
    for (const auto& option : tool.options)
        options.push_back(to_json(option));
    out["options"] = std::move(options);
    out["file_contents_returned"] = tool.file_contents_returned;
    out["secret_values_returned"] = tool.secret_values_returned;
    return out;
}

json::OrderedJson to_json(const SetupBootstrapStep& step) {
    json::OrderedJson out = json::OrderedJson::object();
    out["tool"] = step.tool;
    out["option_code"] = step.option_code;
    out["label"] = step.label;
    out["description"] = step.description;
    out["platform"] = step.platform;
    out["commands"] = detail::string_list_json(step.commands);
    out["docs_url"] = detail::optional_json(step.docs_url);
    out["requires_network"] = step.requires_network;
    out["mutates_machine"] = step.mutates_machine;
    out["requires_user_approval"] = step.requires_user_approval;
    out["runs_local_commands"] = step.runs_local_commands;
    out["file_contents_returned"] = step.file_contents_returned;
    out["secret_values_returned"] = step.secret_values_returned;
    return out;
}

json::OrderedJson to_json(const SetupBootstrapGroup& group) {
    json::OrderedJson out = json::OrderedJson::object();
    out["code"] = group.code;
    out["title"] = group.title;
    out["scope"] = group.scope;
    out["summary"] = group.summary;
    out["tools"] = detail::string_list_json(group.tools);
    out["missing_tool_count"] = group.missing_tool_count;
    out["tool_count"] = group.tool_count;
    out["option_count"] = group.option_count;
    out["command_count"] = group.command_count;
    out["step_count"] = group.step_count;
    out["requires_network"] = group.requires_network;
    out["mutates_machine"] = group.mutates_machine;
    out["requires_user_approval"] = group.requires_user_approval;
    out["runs_local_commands"] = group.runs_local_commands;
    out["file_contents_returned"] = group.file_contents_returned;
    out["secret_values_returned"] = group.secret_values_returned;
    return out;
}

json::OrderedJson to_json(const SetupBootstrapPlanReport& plan) {
    json::OrderedJson out = json::OrderedJson::object();
    out["path"] = plan.path;
    out["platform"] = plan.platform;
    out["status"] = plan.status;
    out["missing_tool_count"] = plan.missing_tool_count;
    out["not_checked"] = detail::string_list_json(plan.not_checked);
    out["tool_count"] = plan.tool_count;
    out["option_count"] = plan.option_count;
    out["command_count"] = plan.command_count;
    json::OrderedJson tools = json::OrderedJson::array();
    for (const auto& tool : plan.tools)
        tools.push_back(to_json(tool));
    out["tools"] = std::move(tools);
    json::OrderedJson groups = json::OrderedJson::array();
    for (const auto& group : plan.groups)
        groups.push_back(to_json(group));
    out["groups"] = std::move(groups);
    json::OrderedJson steps = json::OrderedJson::array();
    for (const auto& step : plan.steps)
        steps.push_back(to_json(step));
    out["steps"] = std::move(steps);
    out["requires_network"] = plan.requires_network;
    out["mutates_machine"] = plan.mutates_machine;
    out["requires_user_approval"] = plan.requires_user_approval;
    out["runs_local_commands"] = plan.runs_local_commands;
    out["file_contents_returned"] = plan.file_contents_returned;
    out["secret_values_returned"] = plan.secret_values_returned;
    return out;
}

} // namespace zorvel::setup
