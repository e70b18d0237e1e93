// The machine bootstrap plan of one project for one platform: the missing tools, the
// activation recipes that apply, grouped and counted. Building it runs nothing.
#pragma once

#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct SetupBootstrapTool {
    std::string name;
    std::string source;
    std::vector<std::string> required_by;
    std::optional<std::string> activation_hint;
    std::vector<SetupToolActivationOption> options;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupBootstrapTool&) const = default;
};

struct SetupBootstrapStep {
    std::string tool;
    std::string option_code;
    std::string label;
    std::string description;
    std::string platform;
    std::vector<std::string> commands;
    std::optional<std::string> docs_url;
    bool requires_network = false;
    bool mutates_machine = false;
    bool requires_user_approval = false;
    bool runs_local_commands = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupBootstrapStep&) const = default;
};

struct SetupBootstrapGroup {
    std::string code;
    std::string title;
    std::string scope;
    std::string summary;
    std::vector<std::string> tools;
    std::uint64_t missing_tool_count = 0;
    std::uint64_t tool_count = 0;
    std::uint64_t option_count = 0;
    std::uint64_t command_count = 0;
    std::uint64_t step_count = 0;
    bool requires_network = false;
    bool mutates_machine = false;
    bool requires_user_approval = false;
    bool runs_local_commands = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupBootstrapGroup&) const = default;
};

// A group while it is being counted.
using SetupBootstrapGroupBuilder = SetupBootstrapGroup;

struct SetupBootstrapGroupSpec {
    std::string_view code;
    std::string_view title;
    std::string_view summary;
};

struct SetupBootstrapPlanReport {
    std::string path;
    std::string platform;
    std::string status; // "ready", "not_checked", "mismatch", "manual" or "review"
    std::uint64_t missing_tool_count = 0;
    std::vector<std::string> not_checked; // the detection's own lines
    // The pins verification found unmet by the installed tools, in the detection's words;
    // left out when none.
    std::vector<std::string> mismatches{};
    std::uint64_t tool_count = 0;
    std::uint64_t option_count = 0;
    std::uint64_t command_count = 0;
    std::vector<SetupBootstrapTool> tools;
    std::vector<SetupBootstrapGroup> groups;
    std::vector<SetupBootstrapStep> steps;
    bool requires_network = false;
    bool mutates_machine = false;
    bool requires_user_approval = false;
    bool runs_local_commands = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupBootstrapPlanReport&) const = default;
};

// "linux" for absent, empty or "current"; "mac"/"darwin" -> "macos"; "win" -> "windows".
[[nodiscard]] std::string normalize_bootstrap_platform(const std::optional<std::string>& platform);

[[nodiscard]] SetupBootstrapGroupSpec setup_bootstrap_group_spec(std::string_view tool);

[[nodiscard]] SetupBootstrapGroupBuilder&
setup_bootstrap_group_builder(std::vector<SetupBootstrapGroupBuilder>& builders,
                              const SetupBootstrapGroupSpec& group);

[[nodiscard]] std::vector<SetupBootstrapGroup>
setup_bootstrap_groups(std::vector<SetupBootstrapGroupBuilder> builders);

// Never fails; the only work is a fresh detection with the given search path.
[[nodiscard]] SetupBootstrapPlanReport
setup_bootstrap_plan_with_paths(const std::filesystem::path& root,
                                const std::optional<std::string>& platform,
                                std::vector<std::filesystem::path> path_entries);

[[nodiscard]] json::OrderedJson to_json(const SetupBootstrapTool& tool);
[[nodiscard]] json::OrderedJson to_json(const SetupBootstrapStep& step);
[[nodiscard]] json::OrderedJson to_json(const SetupBootstrapGroup& group);
[[nodiscard]] json::OrderedJson to_json(const SetupBootstrapPlanReport& plan);

} // namespace zorvel::setup
