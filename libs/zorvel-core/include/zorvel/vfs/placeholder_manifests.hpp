// The two placeholder manifests under `.zorvel/`: the cloud snapshot's file list (written
// by the desktop program) and the cloud object list (written by the local daemon). Both
// are read strictly, whole or not at all, and never written here.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::vfs {

// Placeholder manifests may list far more files than ordinary records hold.
inline constexpr std::uint64_t k_max_placeholder_manifest_bytes = 64ULL * 1024 * 1024;

struct CloudSnapshotPlaceholderEntry {
    std::string path{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    bool operator==(const CloudSnapshotPlaceholderEntry&) const = default;
};

struct CloudSnapshotPlaceholderManifest {
    std::uint32_t schema_version = 1;
    std::string workspace_id{};
    std::string snapshot_id{};
    std::uint64_t object_count = 0;
    std::vector<CloudSnapshotPlaceholderEntry> entries{};
    bool file_contents_materialized = false;
    bool secret_values_materialized = false;
    bool operator==(const CloudSnapshotPlaceholderManifest&) const = default;
};

struct CloudObjectPlaceholderEntry {
    std::string path{};
    std::string provider{};
    std::string bucket{};
    std::string object_key{};
    std::string sha256{};
    std::uint64_t size = 0;
    std::optional<std::string> source_snapshot_id{};
    std::optional<std::string> source_path{};
    std::string updated_by_device{};
    std::int64_t updated_at = 0;
    bool operator==(const CloudObjectPlaceholderEntry&) const = default;
};

struct CloudObjectPlaceholderManifest {
    std::uint32_t schema_version = 0;
    std::string workspace_id{};
    std::uint64_t manifest_count = 0;
    std::vector<CloudObjectPlaceholderEntry> manifests{};
    bool file_contents_materialized = false;
    bool secret_values_materialized = false;
    bool operator==(const CloudObjectPlaceholderManifest&) const = default;
};

// `root/.zorvel/cloud-snapshot.yaml`; only joins.
[[nodiscard]] std::filesystem::path
cloud_snapshot_placeholder_manifest_path(const std::filesystem::path& root);

// `root/.zorvel/cloud-objects.yaml`; only joins.
[[nodiscard]] std::filesystem::path
cloud_object_placeholder_manifest_path(const std::filesystem::path& root);

// Parses manifest text; `Yaml` with the reader's message on any fault.
[[nodiscard]] Result<CloudSnapshotPlaceholderManifest>
parse_cloud_snapshot_placeholder_manifest(std::string text);
[[nodiscard]] Result<CloudObjectPlaceholderManifest>
parse_cloud_object_placeholder_manifest(std::string text);

// Absent when the file's metadata cannot be read; `Io` when it is no regular file, too
// large or not UTF-8; `Yaml` when it does not parse.
[[nodiscard]] Result<std::optional<CloudSnapshotPlaceholderManifest>>
load_cloud_snapshot_placeholder_manifest(const std::filesystem::path& root);
[[nodiscard]] Result<std::optional<CloudObjectPlaceholderManifest>>
load_cloud_object_placeholder_manifest(const std::filesystem::path& root);

} // namespace zorvel::vfs
