// The desktop's checks of a project path typed on a page and of the env values typed
// for the local vault.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::desktop {

// Refuses an empty or absolute path ("{label} `{path}` must be a non-empty relative path")
// and one with a root, prefix or `..` component ("{label} `{path}` must stay inside the
// workspace"); `.` components pass.
[[nodiscard]] zorvel::Result<void> validate_desktop_relative_path(std::string_view path,
                                                                  std::string_view label);

struct DesktopWorkspaceProject {
    std::filesystem::path directory;
    std::string label; // "." for the root itself, else the path with '/' separators
};

// The project directory a command works on: the root for an absent or blank project,
// else the validated relative path under the root, which must exist ("{label less ` path`}
// `{project}` does not exist") and must not lead out of the root through a symlink.
[[nodiscard]] zorvel::Result<DesktopWorkspaceProject>
desktop_workspace_project(const std::filesystem::path& root,
                          const std::optional<std::string>& project,
                          std::string_view label);

// The typed values by trimmed name; values stay as typed. Refuses a blank name, an empty
// value and a name given twice. No message ever holds a value.
[[nodiscard]] zorvel::Result<std::map<std::string, std::string>>
desktop_env_setup_values(const std::vector<std::pair<std::string, std::string>>& values);

} // namespace larkspan::desktop
