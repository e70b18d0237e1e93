// The machine tools a project needs (the tool spec table), their lookup on the search
// path, and the hints and activation recipes offered for a missing tool.
#pragma once

#include <zorvel/setup/rust_toolchain.hpp>
#include <zorvel/setup/version_requirements.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct SetupToolSpec {
    std::string name;
    std::string source; // "package_manager", "toolchain" or "service"
    std::vector<std::string> required_by;
    std::vector<std::string> candidate_commands;
    std::vector<SetupVersionRequirement> version_requirements;
    // The project's rustup toolchain files: every rustup proxy a check finds (`cargo`,
    // `rustfmt`, `clippy-driver`, ...) runs what they pin, so each check judges them.
    std::vector<RustToolchainFile> rust_toolchain_files{};

    bool operator==(const SetupToolSpec&) const = default;
};

// Ordered by byte-wise name; the order of the tool checks.
using SetupToolSpecTable = std::map<std::string, SetupToolSpec, std::less<>>;

struct SetupToolActivationOption {
    std::string code;
    std::string label;
    std::string description;
    std::string platform; // "all" or "unix"
    std::vector<std::string> commands;
    std::optional<std::string> docs_url;
    bool requires_network = false;
    bool mutates_machine = false;
    bool requires_user_approval = true;
    bool runs_local_commands = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupToolActivationOption&) const = default;
};

// What an activation option says, in its writer's order: every writer of an option (the
// core's, the desktop's rows) writes these, then its own disclosure flags.
inline constexpr auto k_setup_tool_activation_option_facts = std::tuple{
    fields::field("code", &SetupToolActivationOption::code),
    fields::field("label", &SetupToolActivationOption::label),
    fields::field("description", &SetupToolActivationOption::description),
    fields::field("platform", &SetupToolActivationOption::platform),
    fields::field("commands", &SetupToolActivationOption::commands),
    fields::field("docs_url", &SetupToolActivationOption::docs_url),
    fields::field("requires_network", &SetupToolActivationOption::requires_network),
    fields::field("mutates_machine", &SetupToolActivationOption::mutates_machine),
    fields::field("requires_user_approval", &SetupToolActivationOption::requires_user_approval),
    fields::field("runs_local_commands", &SetupToolActivationOption::runs_local_commands)};

struct SetupToolCheck {
    std::string name;
    std::string source;
    std::vector<std::string> required_by;
    std::vector<std::string> candidate_commands;
    std::vector<SetupVersionRequirement> version_requirements;
    std::optional<std::string> available_command;
    bool available = false;
    std::string message;
    std::optional<std::string> activation_hint;
    std::vector<SetupToolActivationOption> activation_options;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    // In memory only: why a command that is on PATH still does not count (a pinned
    // toolchain its manager has not installed); verification words its check with it.
    std::optional<std::string> unavailable_reason{};

    bool operator==(const SetupToolCheck&) const = default;
};

// Which tool a check is about, the head of every writer of a check.
inline constexpr auto k_setup_tool_check_identity =
    std::tuple{fields::field("name", &SetupToolCheck::name),
               fields::field("source", &SetupToolCheck::source),
               fields::field("required_by", &SetupToolCheck::required_by)};

// Adds one need; a tool without candidate commands gets no spec.
void add_tool_spec(SetupToolSpecTable& table,
                   std::string_view name,
                   std::string_view source,
                   std::vector<std::string> required_by,
                   std::vector<std::string> candidate_commands,
                   std::vector<SetupVersionRequirement> version_requirements);

// Every version declaration of the project's toolchain files, in file order; the checks
// carry those of the tools they know, the rest are left for the caller to name.
[[nodiscard]] std::vector<SetupVersionRequirement>
gather_version_requirements(const std::filesystem::path& root,
                            const std::vector<std::string>& toolchain_files);

// The spec table of a project's package manager, toolchain files and service files.
[[nodiscard]] SetupToolSpecTable setup_tool_specs(const std::filesystem::path& root,
                                                  const std::optional<std::string>& package_manager,
                                                  const std::vector<std::string>& package_files,
                                                  const std::vector<std::string>& toolchain_files,
                                                  const std::vector<std::string>& service_files);

struct TrackedSetupFiles;

// The same with what git listed of the repository already read (`tracked_setup_files`).
[[nodiscard]] SetupToolSpecTable setup_tool_specs(const std::filesystem::path& root,
                                                  const std::optional<std::string>& package_manager,
                                                  const std::vector<std::string>& package_files,
                                                  const std::vector<std::string>& toolchain_files,
                                                  const std::vector<std::string>& service_files,
                                                  const TrackedSetupFiles& tracked);

// One check per spec, in byte order of the tool names. Never fails, starts nothing.
[[nodiscard]] std::vector<SetupToolCheck>
setup_tool_checks_with_paths(const std::filesystem::path& root,
                             const std::optional<std::string>& package_manager,
                             const std::vector<std::string>& package_files,
                             const std::vector<std::string>& toolchain_files,
                             const std::vector<std::string>& service_files,
                             std::vector<std::filesystem::path> path_entries,
                             const TrackedSetupFiles& tracked);

[[nodiscard]] SetupToolCheck
tool_check_from_spec(SetupToolSpec spec, const std::vector<std::filesystem::path>& path_entries);

// A name holding '/' or '\' is taken as a path when it is absolute; otherwise the first
// absolute entry holding an executable regular file of that name (links followed) wins, as
// a shell's lookup would; a file without the execute bit is passed over. Relative and
// empty entries are ignored: probes run inside the project, so they would name its files.
[[nodiscard]] std::optional<std::filesystem::path>
resolve_executable_in_paths(std::string_view name,
                            const std::vector<std::filesystem::path>& path_entries);

[[nodiscard]] std::vector<SetupToolActivationOption>
setup_tool_activation_options(const SetupToolSpec& spec);

[[nodiscard]] SetupToolActivationOption
setup_tool_activation_option(std::string_view code,
                             std::string_view label,
                             std::string_view description,
                             std::string_view platform,
                             std::vector<std::string> commands,
                             std::optional<std::string> docs_url,
                             bool requires_network,
                             bool mutates_machine,
                             bool runs_local_commands);

// "all" on either side, equal names, or "unix" against "linux"/"macos".
[[nodiscard]] bool setup_platform_matches(std::string_view option_platform,
                                          std::string_view platform);

[[nodiscard]] json::OrderedJson to_json(const SetupToolActivationOption& option);
[[nodiscard]] json::OrderedJson to_json(const SetupToolCheck& check);

} // namespace zorvel::setup
