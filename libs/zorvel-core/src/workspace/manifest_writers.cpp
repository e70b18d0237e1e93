/*
 * Creates the workspace manifest where there is none and adds or updates single projects in it.
 * upsert_project builds on init_workspace, so registering the first project also makes the
 * manifest. Both store their changes through save_workspace and return the manifest as it then
 * stands.
 */
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/manifest_writers.hpp>
#include <zorvel/workspace/remote.hpp>

#include <algorithm>
#include <system_error>

namespace zorvel::workspace {
namespace {

std::string fresh_manifest_name(const std::filesystem::path& root) {
    // The last normal component: "." and ".." (and the file-system root) name nothing.
    std::string name;
    // A `..` clears the name, but a later normal part sets it again: `/srv/app` gives `app`,
    // `/srv/app/..` gives `main`, and `../app` gives `app`.
    for (const auto& part : root) {
        const std::string text = part.string();
        if (text.empty() || text == "/" || text == ".")
            continue;
        name = text == ".." ? std::string() : text;
    }
    return name.empty() ? std::string("main") : text::lossy_utf8(name);
}

// Anything in the manifest's place is loaded, so a link or a file that cannot be read fails
// with why rather than being written over.
bool manifest_file_exists(const std::filesystem::path& root) {
    return records::record_presence(workspace_manifest_path(root)).presence
           != files::Presence::missing;
}

} // namespace

Result<WorkspaceManifest> init_workspace(const std::filesystem::path& root) {
    // An existing manifest comes back unchanged, so a repeated call does not reset its name or
    // projects.
    if (manifest_file_exists(root))
        return load_workspace(root);
    WorkspaceManifest manifest;
    manifest.schema_version = 1;
    manifest.name = fresh_manifest_name(root);
    manifest.root = display_path(root);
    ZORVEL_TRY(save_workspace(root, manifest));
    return manifest;
}

Result<WorkspaceManifest> upsert_project(const std::filesystem::path& root,
                                         std::string_view path,
                                         std::optional<std::string> remote,
                                         std::optional<std::string> branch,
                                         CloneMode clone_mode) {
    // Both checks run before init_workspace, so a refused path or remote does not leave a new
    // manifest behind.
    ZORVEL_TRY(validate_project_path(path));
    if (remote)
        ZORVEL_TRY(validate_project_remote(*remote));
    ZORVEL_TRY_ASSIGN(WorkspaceManifest manifest, init_workspace(root));
    auto entry = std::find_if(manifest.projects.begin(),
                              manifest.projects.end(),
                              [&](const ProjectManifest& p) { return p.path == path; });
    if (entry == manifest.projects.end()) {
        manifest.projects.push_back(ProjectManifest{.path = std::string(path)});
        entry = std::prev(manifest.projects.end());
    }
    // Replaces rather than merges: a call without a remote or branch clears the stored one.
    entry->remote = std::move(remote);
    entry->branch = std::move(branch);
    entry->dirty.reset();
    entry->clone_mode = clone_mode;
    // `entry` may refer to another project once the sort has run, so it must not be used below.
    std::stable_sort(
        manifest.projects.begin(),
        manifest.projects.end(),
        [](const ProjectManifest& a, const ProjectManifest& b) { return a.path < b.path; });
    ZORVEL_TRY(save_workspace(root, manifest));
    return manifest;
}

} // namespace zorvel::workspace
