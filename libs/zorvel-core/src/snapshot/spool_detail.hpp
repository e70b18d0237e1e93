// The temporary record files behind a spooled snapshot, and the byte layout of their
// records.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/snapshot/spool.hpp>
#include <zorvel/support/digest.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::snapshot::detail {

// Records appended to an unnamed temporary file (gone when closed, even after a kill),
// read back from any position through a sparse index.
class RecordSpool {
public:
    [[nodiscard]] static Result<RecordSpool> create();

    RecordSpool(RecordSpool&& other) noexcept;
    RecordSpool& operator=(RecordSpool&& other) noexcept;
    RecordSpool(const RecordSpool&) = delete;
    RecordSpool& operator=(const RecordSpool&) = delete;
    ~RecordSpool();

    [[nodiscard]] Result<void> append(std::string_view record);
    // Writes out what is buffered; call before reading.
    [[nodiscard]] Result<void> finish();

    [[nodiscard]] std::uint64_t count() const { return count_; }

    // Calls `take` with each record from `first` on until it returns false.
    [[nodiscard]] Result<void> read(std::uint64_t first,
                                    const std::function<bool(std::string_view)>& take) const;

private:
    RecordSpool() = default;

    int fd_ = -1;
    std::string buffer_;
    std::uint64_t written_ = 0;
    std::uint64_t count_ = 0;
    // The file offset of every `k_index_step`-th record.
    std::vector<std::uint64_t> index_;
};

// Little-endian fields as the spool stores them.
class Encoder {
public:
    explicit Encoder(std::string& out)
        : out_(out) {
        out_.clear();
    }

    template <class T>
    void put(T value) {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        out_.append(bytes, sizeof value);
    }

    void text(std::string_view value) {
        put(static_cast<std::uint32_t>(value.size()));
        out_.append(value);
    }

    void raw(std::string_view value) { out_.append(value); }

private:
    std::string& out_;
};

class Decoder {
public:
    explicit Decoder(std::string_view in)
        : in_(in) {}

    template <class T>
    bool get(T& value) {
        if (in_.size() < sizeof value)
            return false;
        std::memcpy(&value, in_.data(), sizeof value);
        in_.remove_prefix(sizeof value);
        return true;
    }

    bool text(std::string& value) {
        std::uint32_t size = 0;
        if (!get(size) || in_.size() < size)
            return false;
        value.assign(in_.substr(0, size));
        in_.remove_prefix(size);
        return true;
    }

    [[nodiscard]] std::size_t remaining() const { return in_.size(); }

    bool raw(std::size_t size, std::string_view& value) {
        if (in_.size() < size)
            return false;
        value = in_.substr(0, size);
        in_.remove_prefix(size);
        return true;
    }

private:
    std::string_view in_;
};

using Digest = std::array<std::uint8_t, 32>;

// One entry: path, size, raw digest, decision, modification time, lfs mark (the walk's
// own entries always have theirs recorded).
void encode_entry(std::string& out,
                  std::string_view path,
                  std::uint64_t size,
                  const Digest& digest,
                  rules::RuleDecision decision,
                  std::optional<std::int64_t> modified_unix,
                  std::optional<std::uint64_t> lfs_size);
void encode_entry(std::string& out, const SnapshotEntry& entry, const Digest& digest);
void encode_skipped(std::string& out, const SnapshotSkipped& skipped);
// One hashed file's stamp with its digest.
void encode_stamp(std::string& out,
                  StampChange change,
                  std::string_view path,
                  const FileStamp& numbers,
                  const Digest& digest);

[[nodiscard]] bool decode_entry(std::string_view record, SnapshotEntry& out);

// The decoded digest as lower-case hex, and back.
[[nodiscard]] std::string digest_hex(const Digest& digest);
[[nodiscard]] std::optional<Digest> digest_from_hex(std::string_view hex);

// Everything a snapshot stores beside its header, as one digest: its entries in order, and
// its skipped paths as two streams (those the walk left out itself, and those its readers
// did), each in the order it was made, so how the readers' work interleaved with the walk
// does not change it. Equal digests mean equal stored rows.
class ContentDigest {
public:
    enum class Skips : std::uint8_t { walk, read };

    // The lfs mark counts, so rows stored before it was recorded are never shared by a
    // snapshot that records it.
    void add_entry(std::string_view path,
                   std::uint64_t size,
                   std::string_view sha256,
                   rules::RuleDecision decision,
                   std::optional<std::int64_t> modified_unix,
                   std::optional<std::uint64_t> lfs_size,
                   bool lfs_recorded = true);
    void add_entry(const SnapshotEntry& entry);
    void add_skipped(Skips from, const SnapshotSkipped& skipped);
    // Forgets the entries, to be added again in another order.
    void restart_entries();
    // Lower-case hex; the digest then starts over.
    [[nodiscard]] std::string finish_hex();

private:
    void add(std::size_t stream, std::string_view record);

    std::array<Sha256, 3> streams_;
    std::array<std::uint64_t, 3> counts_{};
    std::string record_;
};

struct SpoolFiles {
    RecordSpool entries;
    RecordSpool skipped;
    RecordSpool stamps;
};

} // namespace zorvel::snapshot::detail

namespace zorvel::snapshot {

struct SpooledSnapshot::Impl {
    detail::SpoolFiles files;
};

} // namespace zorvel::snapshot
