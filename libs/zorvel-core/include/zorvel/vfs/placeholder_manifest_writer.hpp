// Planning or writing `.zorvel/cloud-snapshot.yaml`, the file list of a hosted snapshot
// that the desktop's workspace replay restores. A written manifest replaces the old one.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvel::vfs {

struct CloudSnapshotPlaceholderWriteReport {
    std::string status{}; // "planned" or "written"
    std::string path{};
    std::uint64_t entries = 0;
    bool operator==(const CloudSnapshotPlaceholderWriteReport&) const = default;
};

[[nodiscard]] Result<std::string>
render_cloud_snapshot_placeholder_manifest(const CloudSnapshotPlaceholderManifest& manifest);

// A dry run touches nothing; otherwise `.zorvel` is created without following links and
// the manifest written atomically. `Io` or `Yaml` on failure.
[[nodiscard]] Result<CloudSnapshotPlaceholderWriteReport>
write_cloud_snapshot_placeholder_manifest(const std::filesystem::path& root,
                                          std::string workspace_id,
                                          std::string snapshot_id,
                                          std::vector<CloudSnapshotPlaceholderEntry> entries,
                                          bool dry_run);

} // namespace zorvel::vfs
