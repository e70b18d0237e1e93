// The placeholder index kept between processes: a side file under the root's
// `.zorvel/state/`, a fixed header (magic, version, the identity and digest of both
// manifests it was built from, when they were read, its own checksums) followed by the
// records, the provider names and the texts exactly as the index holds them, so a reader
// maps it and parses nothing. Beside it, this user's MAC over the file's identity and header,
// written once the whole file was checked: a reader checks the header and the MAC and reads
// no more than a lookup touches. Any mismatch or failed check makes the caller build the
// index from the YAML.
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

// Whether a file of identity `key` read at `read_at_ns` had settled by then: both its times
// lie well before that moment, so a change within the same clock tick cannot have gone unseen
// and its identity stands for its bytes. An absent file has settled.
[[nodiscard]] bool settled_when_read(const FileKey& key, std::int64_t read_at_ns);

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

// The vouch beside it: one line, this user's quick tag (`machine_key::quick_mac`) in hex.
[[nodiscard]] std::filesystem::path placeholder_index_vouch_path(const std::filesystem::path& root);

// The tag a vouch file's text holds, when it is one (32 lowercase hex digits, a newline
// after them or not).
[[nodiscard]] std::optional<std::string> parse_index_vouch(std::string_view text);

// The side file's bytes for `index` built from manifests stamped `snapshot` and `objects`,
// read at `read_at_ns` (0: a time so early that their bytes are compared on every load).
[[nodiscard]] std::string encode_placeholder_index(const PlaceholderIndex& index,
                                                   const ManifestStamp& snapshot,
                                                   const ManifestStamp& objects,
                                                   std::int64_t read_at_ns = 0);

// The same bytes as pieces, most of them views of the index (which must outlive them).
struct EncodedIndex {
    std::string head{};
    std::string providers{};
    std::string padding{};
    std::array<std::string_view, 5> pieces{};
};

[[nodiscard]] std::unique_ptr<EncodedIndex>
encode_placeholder_index_pieces(const PlaceholderIndex& index,
                                const ManifestStamp& snapshot,
                                const ManifestStamp& objects,
                                std::int64_t read_at_ns = 0);

// The index and the stamps a side file's bytes hold, when they pass every check of the
// format; the index owns a copy of the bytes.
struct DecodedIndex {
    PlaceholderIndex index;
    ManifestStamp snapshot{};
    ManifestStamp objects{};
    std::int64_t read_at_ns = 0;
};

[[nodiscard]] std::optional<DecodedIndex> decode_placeholder_index(std::string_view bytes);

// Checks the side file of `root` whole and writes this user's MAC of it beside it; false
// when it fails a check, is not the file whose header is `expected_header` (when given), or
// no MAC could be made or written.
bool vouch_placeholder_index_file(const std::filesystem::path& root,
                                  std::string_view expected_header = {});

// The side file of `root`, mapped, when it is a regular file whose header passes its checks,
// this user's MAC vouches for it as it is now, and it was built from manifests whose identity
// is `snapshot` and `objects` now; a manifest whose times lie within moments of when the index
// read it must still give the digest it recorded.
struct KeptIndex {
    PlaceholderIndex index;
    ManifestStamp snapshot{};
    ManifestStamp objects{};
    // When a manifest had not settled by the time the file says it was read, the moment
    // before its bytes were compared: kept again with that time, the file spares the next
    // process the comparison.
    std::optional<std::int64_t> bytes_compared_at{};
};

[[nodiscard]] std::optional<KeptIndex> load_placeholder_index_file(
    const std::filesystem::path& root, const FileKey& snapshot, const FileKey& objects);

// Writes the side file atomically; false when it could not be (it is only a cache).
bool store_placeholder_index_file(const std::filesystem::path& root,
                                  const PlaceholderIndex& index,
                                  const ManifestStamp& snapshot,
                                  const ManifestStamp& objects,
                                  std::int64_t read_at_ns);

} // namespace zorvel::vfs::detail
