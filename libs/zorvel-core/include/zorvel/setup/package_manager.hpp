// JavaScript package-manager evidence: the `packageManager` declaration of package.json,
// the lockfiles, their conflicts and the project's package-manager intent.
#pragma once

#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct PackageManagerSpec {
    std::string manager;
    std::string version;
    std::string value; // the trimmed declaration, suffix included

    bool operator==(const PackageManagerSpec&) const = default;
};

struct PackageManagerSignal {
    std::string manager;
    std::string source;
    bool declared = false;

    bool operator==(const PackageManagerSignal&) const = default;
};

struct PackageManagerConflict {
    std::string path; // "package.json" or "."
    std::vector<std::string> sources;

    bool operator==(const PackageManagerConflict&) const = default;
};

struct SetupJavascriptPackageManagerIntent {
    std::string manager;
    std::string source;
    bool pinned = false;
    std::optional<std::string> requirement;
    bool preferred_for_new_projects = false;
    bool compatibility_mode = false;
    std::string recommendation;
    // Set when package.json is there and cannot be read: the sentence naming it.
    std::optional<std::string> unreadable{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupJavascriptPackageManagerIntent&) const = default;
};

// What an intent says, in its writer's order; the core's writer adds `unreadable` and the
// disclosure flags.
inline constexpr auto k_setup_javascript_package_manager_intent_facts = std::tuple{
    fields::field("manager", &SetupJavascriptPackageManagerIntent::manager),
    fields::field("source", &SetupJavascriptPackageManagerIntent::source),
    fields::field("pinned", &SetupJavascriptPackageManagerIntent::pinned),
    fields::field("requirement", &SetupJavascriptPackageManagerIntent::requirement),
    fields::field("preferred_for_new_projects",
                  &SetupJavascriptPackageManagerIntent::preferred_for_new_projects),
    fields::field("compatibility_mode", &SetupJavascriptPackageManagerIntent::compatibility_mode),
    fields::field("recommendation", &SetupJavascriptPackageManagerIntent::recommendation)};

// Parses "manager@version[+suffix]" for npm, pnpm, yarn and bun; absent otherwise.
[[nodiscard]] std::optional<PackageManagerSpec> parse_package_manager_spec(std::string_view text);

// The parsed `packageManager` string of the project's package.json; absent on any problem.
[[nodiscard]] std::optional<PackageManagerSpec>
package_json_package_manager_spec(const std::filesystem::path& root);

[[nodiscard]] std::optional<std::string> js_package_lockfile_manager(std::string_view file_name);

[[nodiscard]] std::vector<PackageManagerSignal>
package_manager_signals(const std::vector<std::string>& files);

// Empty, or one conflict when lockfiles and the declaration name different managers.
[[nodiscard]] std::vector<PackageManagerConflict>
package_manager_conflicts(const std::filesystem::path& root, const std::vector<std::string>& files);

// The files of the list that require the given manager ("package.json" always does).
[[nodiscard]] std::vector<std::string>
package_manager_required_by(std::string_view manager, const std::vector<std::string>& files);

[[nodiscard]] SetupJavascriptPackageManagerIntent
setup_javascript_package_manager_intent(std::string_view manager,
                                        std::string_view source,
                                        bool pinned,
                                        std::optional<std::string> requirement);

// The intent from the declaration, else from the first JavaScript lockfile of the list.
[[nodiscard]] std::optional<SetupJavascriptPackageManagerIntent>
derive_package_manager_intent(const std::optional<PackageManagerSpec>& spec,
                              const std::vector<std::string>& package_files);

[[nodiscard]] json::OrderedJson to_json(const SetupJavascriptPackageManagerIntent& intent);

} // namespace zorvel::setup
