// The placeholder index kept between processes: a side file under the root's
// `.zorvel/state/`, a fixed header (magic, version, the identity and digest of both
// manifests it was built from, its own checksums) followed by the records, the provider
// names and the texts exactly as the index holds them, so a reader maps it and parses
// nothing. Any mismatch or failed check makes the caller build the index from the YAML.
#pragma once

#include <zorvel/vfs/manifest_index.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::vfs::detail {

// What a manifest file was when it was read: a rewrite through a temporary sibling gets a
// new inode, one in place a new change time. Absent `present` stands for "not there".
struct FileKey {
    bool present = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t mode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileKey&) const = default;
};

[[nodiscard]] FileKey file_key(const std::filesystem::path& path);

// A manifest as the side file records it: its identity and a digest of its bytes (0 and
// an absent key for a manifest that is not there).
struct ManifestStamp {
    FileKey key{};
    std::uint64_t digest = 0;
    bool operator==(const ManifestStamp&) const = default;
};

// A fast 64-bit digest of a manifest's bytes, the same whether taken at once or in pieces.
class ManifestDigest {
public:
    void update(std::string_view bytes);
    [[nodiscard]] std::uint64_t finish() const;

private:
    void stripe(const unsigned char* p);
    std::uint64_t lanes_[4] = {};
    unsigned char buffer_[32] = {};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
    bool started_ = false;
};

[[nodiscard]] std::uint64_t manifest_digest(std::string_view bytes);

// The digest of the manifest at `path`, read in pieces, while it is still the file `key`
// names; absent when it is not or cannot be read.
[[nodiscard]] std::optional<std::uint64_t> manifest_file_digest(const std::filesystem::path& path,
                                                                const FileKey& key);

[[nodiscard]] std::filesystem::path placeholder_index_file_path(const std::filesystem::path& root);

// The side file's bytes for `index` built from manifests stamped `snapshot` and `objects`.
[[nodiscard]] std::string encode_placeholder_index(const PlaceholderIndex& index,
                                                   const ManifestStamp& snapshot,
                                                   const ManifestStamp& objects);

// The same bytes as pieces, most of them views of the index (which must outlive them).
struct EncodedIndex {
    std::string head{};
    std::string providers{};
    std::string padding{};
    std::array<std::string_view, 5> pieces{};
};

[[nodiscard]] std::unique_ptr<EncodedIndex> encode_placeholder_index_pieces(
    const PlaceholderIndex& index, const ManifestStamp& snapshot, const ManifestStamp& objects);

// The index and the stamps a side file's bytes hold, when they pass every check of the
// format; the index owns a copy of the bytes.
struct DecodedIndex {
    PlaceholderIndex index;
    ManifestStamp snapshot{};
    ManifestStamp objects{};
};

[[nodiscard]] std::optional<DecodedIndex> decode_placeholder_index(std::string_view bytes);

// The side file of `root`, mapped, when it is a regular file of ours that passes its checks
// and was built from manifests whose identity is `snapshot` and `objects` now and whose
// bytes still give the digests it recorded.
[[nodiscard]] std::optional<PlaceholderIndex> load_placeholder_index_file(
    const std::filesystem::path& root, const FileKey& snapshot, const FileKey& objects);

// Writes the side file atomically; false when it could not be (it is only a cache).
bool store_placeholder_index_file(const std::filesystem::path& root,
                                  const PlaceholderIndex& index,
                                  const ManifestStamp& snapshot,
                                  const ManifestStamp& objects);

} // namespace zorvel::vfs::detail
