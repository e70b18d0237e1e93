// The package-manager pin: previews, and on request writes, the `packageManager` field of
// a project's package.json, guarded against replacing or contradicting what is declared.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/setup/package_manager.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct SetupPackageManagerPinReport {
    std::string path;
    std::string package_json_path;
    std::string package_manager;
    std::string version;
    std::string package_manager_value;
    std::optional<std::string> existing_manager;
    std::optional<std::string> existing_requirement;
    bool package_manager_field_present = false;
    bool apply = false;
    bool force = false;
    bool changed = false;
    bool already_pinned = false;
    bool blocked = false;
    std::optional<std::string> block_reason;
    SetupReport before;
    SetupReport after;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupPackageManagerPinReport&) const = default;
};

// A pin of the form manager@version with the length and character limits; fails with
// `InvalidCommand`.
[[nodiscard]] Result<PackageManagerSpec> validate_package_manager_pin(std::string_view pin);

// Whether package.json has a `packageManager` key (any value). `Io` (reason
// `file_unreadable`, naming the file under `shown_folder`) when it does not parse, or
// `InvalidCommand` for a duplicate key or a top level that is not an object.
[[nodiscard]] Result<bool>
package_json_has_package_manager_field(const std::filesystem::path& root,
                                       std::string_view shown_folder = {});

// Sets `packageManager` to `value`, changing only that member's value (or adding the
// member after the last one) and keeping every other byte; written atomically.
[[nodiscard]] Result<void> write_package_json_package_manager(const std::filesystem::path& root,
                                                              std::string_view value);

// The pin with this process's PATH for the before/after detections. `shown_folder` is the
// project's folder relative to the workspace, naming its files in what the pin says.
[[nodiscard]] Result<SetupPackageManagerPinReport>
pin_package_manager(const std::filesystem::path& root,
                    std::string_view pin,
                    bool apply,
                    bool force,
                    std::string_view shown_folder = {});
[[nodiscard]] Result<SetupPackageManagerPinReport>
pin_package_manager_with_paths(const std::filesystem::path& root,
                               std::string_view pin,
                               bool apply,
                               bool force,
                               const std::vector<std::filesystem::path>& path_entries,
                               std::string_view shown_folder = {});

[[nodiscard]] json::OrderedJson to_json(const SetupPackageManagerPinReport& report);

} // namespace zorvel::setup
