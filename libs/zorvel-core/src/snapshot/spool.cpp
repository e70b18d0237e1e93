/*
 * Keeps a snapshot's entries, skipped paths and stamps as length-prefixed records in temporary
 * files, so they can be read back one at a time. The encoders build a record,
 * `RecordSpool::append` buffers it and `finish` writes the buffer out; `read` then hands the bytes
 * to a decoder and the result to the caller. `finish` has to run after the last `append` and
 * before `read`, which looks only at the file. Beside this, `ContentDigest` hashes the same kind
 * of rows into one digest, and `report_of` loads a whole spool into memory.
 */
#include "snapshot/spool_detail.hpp"

#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zorvel::snapshot {
namespace detail {
namespace {

constexpr std::size_t k_flush_bytes = 256 * 1024;
// One offset is kept for this many records; `append` and `read` must use the same step, or a
// lookup starts at the wrong record.
constexpr std::uint64_t k_index_step = 256;

ZorvelError spool_error(std::string_view what, int err) {
    return ZorvelError::io("snapshot spool: failed to " + std::string(what) + ": "
                           + std::error_code(err, std::generic_category()).message() + " (os error "
                           + std::to_string(err) + ")");
}

// An unnamed file in the system's temporary folder: nothing to clean up after a kill,
// and never inside the workspace (read-only modes write nothing there).
Result<int> open_unnamed_file() {
    // The caller owns the returned descriptor. Any failure of one attempt, whatever its cause,
    // leads to the next, and only the last one's errno is reported.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without unnamed files: a named one, unlinked at once; with no
    // temporary folder to write at all, memory.
    const std::filesystem::path name = dir / files::temporary_name();
    // `O_EXCL` refuses a name that already exists, so the unlink below removes only a file created
    // here.
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::unlink(name.c_str());
        return fd;
    }
    fd = ::memfd_create("larkspan-snapshot-spool", MFD_CLOEXEC);
    if (fd < 0)
        return fail(spool_error("create a temporary file", errno));
    return fd;
}

} // namespace

Result<RecordSpool> RecordSpool::create() {
    ZORVEL_TRY_ASSIGN(const int fd, open_unnamed_file());
    RecordSpool spool;
    spool.fd_ = fd;
    // The extra 4096 bytes let a record cross the flush mark without a reallocation: at most
    // 262143 bytes are waiting when `append` starts, which leaves room for a record of 4092 bytes
    // and its 4-byte length.
    spool.buffer_.reserve(k_flush_bytes + 4096);
    return spool;
}

// The source is left with -1, so its destructor doesn't close the descriptor that has moved here.
// Its counters are not reset, so a moved-from spool is fit only to be destroyed or assigned to.
RecordSpool::RecordSpool(RecordSpool&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , buffer_(std::move(other.buffer_))
    , written_(other.written_)
    , count_(other.count_)
    , index_(std::move(other.index_)) {}

RecordSpool& RecordSpool::operator=(RecordSpool&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        written_ = other.written_;
        count_ = other.count_;
        index_ = std::move(other.index_);
    }
    return *this;
}

// Records still in the buffer are dropped, not written; closing the descriptor also frees the
// file's space, since it has no name.
RecordSpool::~RecordSpool() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<void> RecordSpool::append(std::string_view record) {
    // The offset counts the bytes still waiting in the buffer, because that is where they will
    // land: with 262200 bytes written and 40 buffered, the record starts at 262240. Record 0 gets
    // an entry too, so a spool that isn't empty has an index to start from.
    if (count_ % k_index_step == 0)
        index_.push_back(written_ + buffer_.size());
    const auto size = static_cast<std::uint32_t>(record.size());
    char bytes[sizeof size];
    std::memcpy(bytes, &size, sizeof size);
    buffer_.append(bytes, sizeof size);
    buffer_.append(record);
    // Counted before the flush, as the record is already in the buffer; if the flush fails, the
    // count, the index and the buffer still agree.
    ++count_;
    if (buffer_.size() >= k_flush_bytes)
        return finish();
    return {};
}

Result<void> RecordSpool::finish() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // The position is given explicitly, and `written_` moves only once the whole buffer is
        // out. After a failure both are unchanged, so another call writes the same bytes to the
        // same place.
        const ssize_t n = ::pwrite(
            fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(written_ + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(spool_error("write", errno));
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += buffer_.size();
    buffer_.clear();
    return {};
}

Result<void> RecordSpool::read(std::uint64_t first,
                               const std::function<bool(std::string_view)>& take) const {
    // Starting at or past the end is not an error; `take` is simply not called.
    if (first >= count_)
        return {};
    // Rounds down to the nearest indexed record. For `first` = 600 that is record 512, found
    // through `index_[2]`; records 512 to 599 are then stepped over by their lengths without
    // reaching `take`.
    std::uint64_t record = first / k_index_step * k_index_step;
    std::uint64_t offset = index_[first / k_index_step];
    std::string chunk;
    std::size_t at = 0;
    // Keeps at least `need` bytes from `at` in `chunk`; false at the end of the file.
    const auto fill = [&](std::size_t need) -> Result<bool> {
        if (chunk.size() - at >= need)
            return true;
        // Drops the records already handed out, which moves the rest to the front. Views into
        // `chunk` made before this point no longer hold, so `take` must copy what it wants to
        // keep.
        chunk.erase(0, at);
        at = 0;
        // At least 64 KiB per read, so small records share one system call, and more when a single
        // record is larger than that.
        const std::size_t want = std::max<std::size_t>(need, 64 * 1024);
        while (chunk.size() < need) {
            const std::size_t before = chunk.size();
            chunk.resize(before + want);
            const ssize_t n = ::pread(fd_, chunk.data() + before, want, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                // Takes back the room added for this attempt; otherwise its unfilled bytes would
                // count as data read.
                chunk.resize(before);
                continue;
            }
            if (n < 0) {
                const int err = errno;
                chunk.resize(before);
                return fail(spool_error("read", err));
            }
            // Cuts `chunk` to what really arrived. `offset` is the file position just after the
            // last byte in `chunk`, so the next read continues there.
            chunk.resize(before + static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
            if (n == 0)
                return false;
        }
        return true;
    };
    for (; record < count_; ++record) {
        ZORVEL_TRY_ASSIGN(const bool has_size, fill(sizeof(std::uint32_t)));
        std::uint32_t size = 0;
        if (has_size)
            std::memcpy(&size, chunk.data() + at, sizeof size);
        // `at` still points to the length, so the request covers it and the record together: a
        // record of 10 bytes needs 14. The view below is made only after this call, which may move
        // the bytes.
        ZORVEL_TRY_ASSIGN(const bool has_record, fill(sizeof size + size));
        // `count_` promises this record, so an end of file here is an error rather than a normal
        // stop; it is also what a reader gets for records that `finish` has not written out.
        if (!has_size || !has_record)
            return fail(spool_error("read", EIO));
        const std::string_view bytes(chunk.data() + at + sizeof size, size);
        at += sizeof size + size;
        // A stop asked for by `take` still ends in success.
        if (record >= first && !take(bytes))
            break;
    }
    return {};
}

std::string digest_hex(const Digest& digest) {
    return hex_encode(std::span<const std::uint8_t>(digest));
}

// Accepts both cases although `digest_hex` writes lower case, so a digest may change its spelling
// on a round trip.
std::optional<Digest> digest_from_hex(std::string_view hex) {
    // Checked first, since the loop reads two characters for each of the 32 bytes without looking
    // at the length again.
    if (hex.size() != 64)
        return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Digest out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The first character is the high half: `4f` gives 4 << 4 | 15 = 79.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

namespace {

// How an entry's lfs mark is stored: not a pointer, a pointer (with its size), or not
// recorded.
enum class LfsKind : std::uint8_t { plain = 0, pointer = 1, not_recorded = 2 };

void encode_entry_with(std::string& out,
                       std::string_view path,
                       std::uint64_t size,
                       const Digest& digest,
                       rules::RuleDecision decision,
                       std::optional<std::int64_t> modified_unix,
                       LfsKind lfs,
                       std::uint64_t lfs_size) {
    // Field order and widths must match `decode_entry`, as the record carries no tags. `Encoder`
    // empties `out` first, so `path` must not point into it.
    Encoder e(out);
    e.text(path);
    e.put(size);
    e.raw(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    e.put(static_cast<std::uint8_t>(decision));
    e.put(static_cast<std::uint8_t>(modified_unix ? 1 : 0));
    // An absent value is still written, as 0, with the flag before it telling it from a real 0.
    // This keeps the part after the path at a fixed width: a record takes 63 bytes plus the path,
    // or 73 for a path of 10 characters.
    e.put(modified_unix.value_or(0));
    e.put(static_cast<std::uint8_t>(lfs));
    e.put(lfs_size);
}

} // namespace

void encode_entry(std::string& out,
                  std::string_view path,
                  std::uint64_t size,
                  const Digest& digest,
                  rules::RuleDecision decision,
                  std::optional<std::int64_t> modified_unix,
                  std::optional<std::uint64_t> lfs_size) {
    encode_entry_with(out,
                      path,
                      size,
                      digest,
                      decision,
                      modified_unix,
                      lfs_size ? LfsKind::pointer : LfsKind::plain,
                      lfs_size.value_or(0));
}

void encode_entry(std::string& out, const SnapshotEntry& entry, const Digest& digest) {
    // Not recorded wins over any `lfs_size`, so a row of unknown state isn't turned into a plain
    // file.
    const LfsKind lfs = !entry.lfs_recorded ? LfsKind::not_recorded
                        : entry.lfs_size    ? LfsKind::pointer
                                            : LfsKind::plain;
    encode_entry_with(out,
                      entry.path,
                      entry.size,
                      digest,
                      entry.decision,
                      entry.modified_unix,
                      lfs,
                      entry.lfs_size.value_or(0));
}

// On false `out` may be partly filled, for instance with the path alone, so callers must drop it.
bool decode_entry(std::string_view record, SnapshotEntry& out) {
    Decoder d(record);
    std::string_view digest;
    std::uint8_t decision = 0;
    std::uint8_t has_time = 0;
    std::int64_t time = 0;
    std::uint8_t lfs = 0;
    std::uint64_t lfs_size = 0;
    if (!d.text(out.path) || !d.get(out.size) || !d.raw(32, digest) || !d.get(decision)
        || !d.get(has_time) || !d.get(time) || !d.get(lfs) || !d.get(lfs_size)
        || lfs > static_cast<std::uint8_t>(LfsKind::not_recorded))
        return false;
    // `digest` is a view into `record`, so it is turned into text before the record's bytes go
    // away.
    out.sha256 = hex_encode(digest);
    out.decision = static_cast<rules::RuleDecision>(decision);
    out.modified_unix = has_time != 0 ? std::optional(time) : std::nullopt;
    out.lfs_recorded = static_cast<LfsKind>(lfs) != LfsKind::not_recorded;
    out.lfs_size =
        static_cast<LfsKind>(lfs) == LfsKind::pointer ? std::optional(lfs_size) : std::nullopt;
    return true;
}

void encode_skipped(std::string& out, const SnapshotSkipped& skipped) {
    Encoder e(out);
    e.text(skipped.path);
    e.put(static_cast<std::uint8_t>(skipped.decision));
    e.text(skipped.reason);
}

namespace {

bool decode_skipped(std::string_view record, SnapshotSkipped& out) {
    Decoder d(record);
    std::uint8_t decision = 0;
    if (!d.text(out.path) || !d.get(decision) || !d.text(out.reason))
        return false;
    out.decision = static_cast<rules::RuleDecision>(decision);
    return true;
}

// Mirrors `encode_stamp`: the kind of change comes before the path, then the numbers, the raw
// digest and the lfs mark.
bool decode_stamp(std::string_view record, StampChange& change, FileStamp& out) {
    Decoder d(record);
    std::uint8_t kind = 0;
    if (!d.get(kind) || !d.text(out.path))
        return false;
    change = static_cast<StampChange>(kind);
    std::string_view digest;
    std::uint8_t is_pointer = 0;
    std::uint64_t lfs_size = 0;
    if (!d.get(out.size) || !d.get(out.mtime_ns) || !d.get(out.ctime_ns) || !d.get(out.inode)
        || !d.get(out.device) || !d.raw(32, digest) || !d.get(is_pointer) || !d.get(lfs_size))
        return false;
    out.sha256 = hex_encode(digest);
    out.lfs_size = is_pointer != 0 ? std::optional(lfs_size) : std::nullopt;
    return true;
}

ZorvelError damaged() {
    return ZorvelError::io("snapshot spool: a record is damaged");
}

} // namespace

void encode_stamp(std::string& out,
                  StampChange change,
                  std::string_view path,
                  const FileStamp& numbers,
                  const Digest& digest) {
    // The path and the digest come from the arguments; the `path` and `sha256` of `numbers` are
    // not used, so they may be left empty.
    Encoder e(out);
    e.put(static_cast<std::uint8_t>(change));
    e.text(path);
    e.put(numbers.size);
    e.put(numbers.mtime_ns);
    e.put(numbers.ctime_ns);
    e.put(numbers.inode);
    e.put(numbers.device);
    e.raw(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    e.put(static_cast<std::uint8_t>(numbers.lfs_size ? 1 : 0));
    e.put(numbers.lfs_size.value_or(0));
}

void ContentDigest::add(std::size_t stream, std::string_view record) {
    // The length goes in before the bytes so that record borders count: without it `ab` followed
    // by `c` would hash the same as `a` followed by `bc`.
    const auto size = static_cast<std::uint32_t>(record.size());
    char bytes[sizeof size];
    std::memcpy(bytes, &size, sizeof size);
    streams_[stream].update(std::string_view(bytes, sizeof size));
    streams_[stream].update(record);
    ++counts_[stream];
}

void ContentDigest::add_entry(std::string_view path,
                              std::uint64_t size,
                              std::string_view sha256,
                              rules::RuleDecision decision,
                              std::optional<std::int64_t> modified_unix,
                              std::optional<std::uint64_t> lfs_size,
                              bool lfs_recorded) {
    // Not the spool's layout: the digest goes in as hex text and the decision by its name, so
    // renumbering `RuleDecision` leaves the result unchanged. Hex in another case would give
    // another digest.
    Encoder e(record_);
    e.text(path);
    e.put(size);
    e.text(sha256);
    e.text(rules::rule_decision_name(decision));
    e.put(static_cast<std::uint8_t>(modified_unix ? 1 : 0));
    e.put(modified_unix.value_or(0));
    // The same three values as `LfsKind`; changing them here alters the digest of rows that are
    // otherwise equal.
    e.put(static_cast<std::uint8_t>(!lfs_recorded ? 2 : lfs_size ? 1 : 0));
    e.put(lfs_size.value_or(0));
    add(0, record_);
}

void ContentDigest::add_entry(const SnapshotEntry& entry) {
    add_entry(entry.path,
              entry.size,
              entry.sha256,
              entry.decision,
              entry.modified_unix,
              entry.lfs_size,
              entry.lfs_recorded);
}

void ContentDigest::add_skipped(Skips from, const SnapshotSkipped& skipped) {
    Encoder e(record_);
    e.text(skipped.path);
    e.text(rules::rule_decision_name(skipped.decision));
    e.text(skipped.reason);
    // Stream 0 belongs to the entries. Keeping the two sources of skips apart makes the result
    // independent of how their calls interleave, as long as each source keeps its own order.
    add(from == Skips::walk ? 1 : 2, record_);
}

// `finish` is called only to start the stream over, and its digest is thrown away. The count has
// to go back with it, since it is hashed too; both streams of skips stay as they are.
void ContentDigest::restart_entries() {
    (void)streams_[0].finish();
    counts_[0] = 0;
}

std::string ContentDigest::finish_hex() {
    Sha256 whole;
    // A fixed first line sets the format apart. Changing it, or any layout hashed here, changes
    // every digest, so equal rows would no longer match digests made before.
    whole.update(std::string_view("larkspan-snapshot-content 2\n"));
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        char count[sizeof counts_[i]];
        std::memcpy(count, &counts_[i], sizeof count);
        whole.update(std::string_view(count, sizeof count));
        // Each stream adds an 8-byte count and a 32-byte digest, so the outer hash covers 28 + 3 *
        // 40 = 148 bytes however many rows there were. Finishing the streams and clearing the
        // counts readies the object for new rows.
        whole.update(std::span<const std::uint8_t>(streams_[i].finish()));
        counts_[i] = 0;
    }
    return whole.finish_hex();
}

} // namespace detail

// The pointer leads to the member `found_`, so the next successful `find` overwrites what an
// earlier one returned; use or copy it before then.
const KeptStamp* CacheStamps::find(std::string_view path) {
    const auto found = cache_.find(std::string(path));
    if (found == cache_.end())
        return nullptr;
    const auto digest = detail::digest_from_hex(found->second.sha256);
    // A stored digest that isn't 64 hex digits counts as not found, so no half-parsed digest is
    // handed out.
    if (!digest)
        return nullptr;
    found_.stamp = found->second;
    found_.digest = *digest;
    return &found_;
}

// `offset` counts entries, not bytes. The callback given to the spool can only say "stop", so
// `broken` is what tells a damaged record from a stop the caller asked for.
Result<void> SpooledSnapshot::read_entries(std::uint64_t offset,
                                           const std::function<bool(SnapshotEntry&&)>& take) const {
    bool broken = false;
    ZORVEL_TRY(impl->files.entries.read(offset, [&](std::string_view record) {
        SnapshotEntry entry;
        if (!detail::decode_entry(record, entry)) {
            broken = true;
            return false;
        }
        return take(std::move(entry));
    }));
    if (broken)
        return fail(detail::damaged());
    return {};
}

Result<void>
SpooledSnapshot::read_skipped(const std::function<Result<void>(SnapshotSkipped&&)>& take) const {
    // Holds either a damaged record or the error `take` returned; both end the loop through the
    // same false, and the error is passed on once the spool's own read has succeeded.
    std::optional<ZorvelError> failure;
    ZORVEL_TRY(impl->files.skipped.read(0, [&](std::string_view record) {
        SnapshotSkipped skipped;
        if (!detail::decode_skipped(record, skipped)) {
            failure = detail::damaged();
            return false;
        }
        if (auto taken = take(std::move(skipped)); !taken) {
            failure = std::move(taken.error());
            return false;
        }
        return true;
    }));
    if (failure)
        return fail(std::move(*failure));
    return {};
}

Result<void> SpooledSnapshot::read_stamps(
    const std::function<Result<void>(StampChange, FileStamp&&)>& take) const {
    std::optional<ZorvelError> failure;
    ZORVEL_TRY(impl->files.stamps.read(0, [&](std::string_view record) {
        StampChange change = StampChange::Keep;
        FileStamp stamp;
        if (!detail::decode_stamp(record, change, stamp)) {
            failure = detail::damaged();
            return false;
        }
        if (auto taken = take(change, std::move(stamp)); !taken) {
            failure = std::move(taken.error());
            return false;
        }
        return true;
    }));
    if (failure)
        return fail(std::move(*failure));
    return {};
}

Result<SnapshotReport> report_of(const SpooledSnapshot& spooled) {
    SnapshotReport report;
    report.snapshot_id = spooled.header.snapshot_id;
    report.root = spooled.header.root;
    report.created_at = spooled.header.created_at;
    report.file_count = spooled.header.file_count;
    report.total_bytes = spooled.header.total_bytes;
    report.skipped_count = spooled.header.skipped_count;
    ZORVEL_TRY(spooled.read_entries(0, [&](SnapshotEntry&& entry) {
        report.entries.push_back(std::move(entry));
        return true;
    }));
    ZORVEL_TRY(spooled.read_skipped([&](SnapshotSkipped&& skipped) -> Result<void> {
        report.skipped.push_back(std::move(skipped));
        return {};
    }));
    // Stamps of every kind of change end up in the report, as the kind itself is dropped.
    ZORVEL_TRY(spooled.read_stamps([&](StampChange change, FileStamp&& stamp) -> Result<void> {
        (void)change;
        report.stamps.push_back(std::move(stamp));
        return {};
    }));
    auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
    // Entries stay in spool order, while skipped paths and stamps are sorted here. The stable sort
    // keeps records with the same path in the order they were appended.
    std::stable_sort(report.skipped.begin(), report.skipped.end(), by_path);
    std::stable_sort(report.stamps.begin(), report.stamps.end(), by_path);
    return report;
}

} // namespace zorvel::snapshot
