// The local directory provider `localfs`: buckets of objects under
// `.zorvel/providers/localfs`, multipart uploads, inspection, deletion and restores.
// Every step checks sizes and SHA-256 digests; the tree is never reached through a link.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::objects {

struct LocalfsPartUpload {
    std::string bucket{};
    std::string upload_id{};
    std::string path{};
    std::string sha256{};
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t part_number = 0;
    bool operator==(const LocalfsPartUpload&) const = default;
};

struct LocalfsUploadedPart {
    std::string part_path{};
    std::string etag{};
    std::string sha256{};
    std::uint64_t size = 0;
    std::uint32_t part_number = 0;
    bool operator==(const LocalfsUploadedPart&) const = default;
};

struct LocalfsPartReference {
    std::string sha256{};
    std::uint64_t size = 0;
    std::uint32_t part_number = 0;
    bool operator==(const LocalfsPartReference&) const = default;
};

struct LocalfsCompletedObject {
    std::string object_path{};
    std::string sha256{};
    std::uint64_t size = 0;
    bool operator==(const LocalfsCompletedObject&) const = default;
};

struct LocalfsObjectInspection {
    std::string object_path{};
    bool exists = false;
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    std::optional<bool> matches_expected{};
    bool operator==(const LocalfsObjectInspection&) const = default;
};

struct LocalfsObjectDeletion {
    std::string object_path{};
    bool existed = false;
    bool operator==(const LocalfsObjectDeletion&) const = default;
};

struct LocalfsHydrationRestore {
    std::string target_path{};
    std::string bucket{};
    std::string object_key{};
    std::string object_path{};
    std::string sha256{};
    std::uint64_t size = 0;
    bool overwrote_existing = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const LocalfsHydrationRestore&) const = default;
};

// Trimmed bucket or upload id of 1..128 letters, digits, "-", "_", "."; not "." or "..".
[[nodiscard]] Result<std::string> sanitize_localfs_segment(std::string_view value,
                                                           std::string_view label);
// Backslashes become slashes; one or more safe segments separated by single slashes.
[[nodiscard]] Result<std::string> sanitize_localfs_object_key(std::string_view key);
// ".zorvel/providers/localfs/{bucket}/multipart/{upload}/parts/{n}.part"
[[nodiscard]] std::string
localfs_part_path(std::string_view bucket, std::string_view upload_id, std::uint32_t part_number);
// ".zorvel/providers/localfs/{bucket}/objects/{key}"
[[nodiscard]] std::string localfs_object_path(std::string_view bucket, std::string_view key);

[[nodiscard]] Result<LocalfsUploadedPart> upload_localfs_part(const std::filesystem::path& root,
                                                              const LocalfsPartUpload& upload);

[[nodiscard]] Result<LocalfsCompletedObject>
complete_localfs_upload(const std::filesystem::path& root,
                        std::string_view bucket,
                        std::string_view upload_id,
                        std::string_view object_key,
                        const std::vector<LocalfsPartReference>& parts,
                        std::string_view expected_sha256,
                        std::uint64_t expected_size);

[[nodiscard]] Result<LocalfsObjectInspection>
inspect_localfs_object(const std::filesystem::path& root,
                       std::string_view bucket,
                       std::string_view object_key,
                       const std::optional<std::string>& expected_sha256,
                       const std::optional<std::uint64_t>& expected_size);

[[nodiscard]] Result<LocalfsObjectDeletion> delete_localfs_object(const std::filesystem::path& root,
                                                                  std::string_view bucket,
                                                                  std::string_view object_key);

// Removes the parts folder of one upload session; false when there was none. Completing
// an upload removes its own parts once the object is in place.
[[nodiscard]] Result<bool> remove_localfs_upload_parts(const std::filesystem::path& root,
                                                       std::string_view bucket,
                                                       std::string_view upload_id);

struct LocalfsUploadFolder {
    std::string bucket;
    std::string upload_id;
    bool operator==(const LocalfsUploadFolder&) const = default;
};

// The upload sessions that have a parts folder, sorted by bucket and upload id.
[[nodiscard]] Result<std::vector<LocalfsUploadFolder>>
list_localfs_upload_folders(const std::filesystem::path& root);

// Restores an object into a new workspace file by hard link; never replaces anything.
[[nodiscard]] Result<LocalfsHydrationRestore>
restore_localfs_object(const std::filesystem::path& root,
                       std::string_view bucket,
                       std::string_view object_key,
                       std::string_view target_path,
                       std::string_view expected_sha256,
                       std::uint64_t expected_size);

[[nodiscard]] json::OrderedJson to_json(const LocalfsUploadedPart& part);
[[nodiscard]] json::OrderedJson to_json(const LocalfsCompletedObject& object);
[[nodiscard]] json::OrderedJson to_json(const LocalfsObjectInspection& inspection);
[[nodiscard]] json::OrderedJson to_json(const LocalfsObjectDeletion& deletion);
[[nodiscard]] json::OrderedJson to_json(const LocalfsHydrationRestore& restore);

} // namespace zorvel::objects
