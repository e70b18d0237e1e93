// Declared tool versions: the requirement record, the cleaning and exact-version rules,
// the parsers of the project files that declare versions, and conflicting declarations.
#pragma once

#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct SetupToolCheck;

struct SetupVersionRequirement {
    std::string tool;
    std::string requirement;
    std::string source;
    std::optional<std::string> manager;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupVersionRequirement&) const = default;
};

// What a requirement says, in its writer's order, before the writer's disclosure flags.
inline constexpr auto k_setup_version_requirement_facts =
    std::tuple{fields::field("tool", &SetupVersionRequirement::tool),
               fields::field("requirement", &SetupVersionRequirement::requirement),
               fields::field("source", &SetupVersionRequirement::source),
               fields::field("manager", &SetupVersionRequirement::manager)};

// Exact declarations of one tool that disagree.
struct SetupVersionConflict {
    std::string tool;
    std::vector<std::string> sources;      // sorted, distinct
    std::vector<std::string> declarations; // "{req} from {source}[ via {manager}]", sorted

    bool operator==(const SetupVersionConflict&) const = default;
};

// A requirement with a canonical tool name and a cleaned requirement text.
[[nodiscard]] SetupVersionRequirement version_requirement(std::string_view tool,
                                                          std::string_view requirement,
                                                          std::string_view source,
                                                          std::optional<std::string> manager);

// Strips white space, quotes and brackets and normalises a comma-separated list.
[[nodiscard]] std::string sanitize_version_requirement(std::string_view text);

// The lower-cased form of a requirement naming one version or channel; absent for ranges,
// lists, wildcards and unknown words.
[[nodiscard]] std::optional<std::string> normalized_exact_requirement(std::string_view text);

// The exact form when it starts with an ASCII digit.
[[nodiscard]] std::optional<std::string> normalized_numeric_requirement(std::string_view text);

// Parsers of text already read; unparsable text gives nothing.
[[nodiscard]] std::vector<SetupVersionRequirement>
parse_package_json_volta(std::string_view text, std::string_view source);

// `engines.node` of package.json, with manager "engines"; none when absent or blank.
[[nodiscard]] std::vector<SetupVersionRequirement>
parse_package_json_engines(std::string_view text, std::string_view source);
[[nodiscard]] std::vector<SetupVersionRequirement>
parse_package_json_dev_engines_runtime(std::string_view text, std::string_view source);
[[nodiscard]] std::vector<SetupVersionRequirement>
parse_pnpm_workspace_node_version(std::string_view text, std::string_view source);
[[nodiscard]] std::vector<SetupVersionRequirement>
parse_pyproject_python_requirements(std::string_view text, std::string_view source);

// The tool versions a manifest writes for the tool that reads it: mix.exs's `elixir:`,
// composer.json's `require.php`, pubspec.yaml's `environment.sdk` (Dart), go.mod's `go`
// and `toolchain` lines (each the least release that builds the module).
[[nodiscard]] std::vector<SetupVersionRequirement>
parse_manifest_tool_requirements(std::string_view file, std::string_view text);

// The requirement as the range comparator reads it: composer's own forms (`~8.1` is every
// 8.x from 8.1, `8.1.*`, `*`, `|`) in the comparator's words; every other one as written.
[[nodiscard]] std::string comparable_range(const SetupVersionRequirement& requirement);
// The `[tools]` table of a mise TOML config file.
[[nodiscard]] std::vector<SetupVersionRequirement>
parse_mise_toml_requirements(std::string_view text, std::string_view source);
[[nodiscard]] std::vector<SetupVersionRequirement> parse_tool_versions(std::string_view text,
                                                                       std::string_view source);

// Conflicting exact declarations over all checks, in byte order of tool.
[[nodiscard]] std::vector<SetupVersionConflict>
setup_version_conflicts(const std::vector<SetupToolCheck>& checks);

// Copies of the requirements whose tool (or manager) equals the given text.
[[nodiscard]] std::vector<SetupVersionRequirement>
requirements_for_tool(const std::vector<SetupVersionRequirement>& requirements,
                      std::string_view tool);
[[nodiscard]] std::vector<SetupVersionRequirement>
requirements_with_manager(const std::vector<SetupVersionRequirement>& requirements,
                          std::string_view manager);

[[nodiscard]] json::OrderedJson to_json(const SetupVersionRequirement& requirement);

} // namespace zorvel::setup
