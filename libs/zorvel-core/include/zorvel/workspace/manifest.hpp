// The workspace manifest `.zorvel/workspace.yaml`: the projects a workspace should hold,
// where each is cloned from, its branch and clone mode.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/clone.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::workspace {

using git::clone_mode_name;
using git::CloneMode;

struct ProjectManifest {
    std::string path;
    std::optional<std::string> remote{};
    std::optional<std::string> branch{};
    std::optional<bool> dirty{};
    std::optional<CloneMode> clone_mode{};
    bool operator==(const ProjectManifest&) const = default;

    // The mode to clone with: blobless unless the entry says otherwise.
    [[nodiscard]] CloneMode effective_clone_mode() const {
        return clone_mode.value_or(CloneMode::blobless);
    }
};

struct WorkspaceManifest {
    std::uint32_t schema_version = 1;
    std::string name;
    std::string root;
    std::vector<ProjectManifest> projects{};
    bool operator==(const WorkspaceManifest&) const = default;
};

// `root/.zorvel/workspace.yaml`; touches no file.
[[nodiscard]] std::filesystem::path workspace_manifest_path(const std::filesystem::path& root);

// Parses manifest text strictly: `Yaml` with the reader's message on any violation.
[[nodiscard]] Result<WorkspaceManifest> parse_workspace(std::string text);

// Reads the root's manifest: `Io` when it cannot be read as UTF-8 text (in the workspace's
// words when there is none), `Yaml` when it is not a valid manifest.
[[nodiscard]] Result<WorkspaceManifest> load_workspace(const std::filesystem::path& root);

// The remote each project of the root's manifest names, read once: the only remotes a
// fetch there may offer the user's credential helpers to; none when it cannot be read.
[[nodiscard]] std::vector<git::TrustedRemote> trusted_remotes(const std::filesystem::path& root);

// The whole manifest as YAML, every key written, absent values as `null`.
[[nodiscard]] Result<std::string> render_workspace_yaml(const WorkspaceManifest& manifest);

// Renders the manifest, reads the text back (it must give the same manifest, else
// `Yaml`) and only then writes it atomically; `Io` for the directory or the file.
[[nodiscard]] Result<void> save_workspace(const std::filesystem::path& root,
                                          const WorkspaceManifest& manifest);

} // namespace zorvel::workspace
