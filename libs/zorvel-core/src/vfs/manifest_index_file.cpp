/*
 * Turns a placeholder index into one binary file and back: header, records, provider names,
 * padding to eight bytes, texts. Storing encodes the index, writes it, reads the written file back
 * whole, then puts a keyed vouch beside it that binds the file's identity and header. Loading
 * checks the header and names, compares the manifests, verifies the vouch and then maps the file,
 * skipping the whole-file checks that decoding from memory still runs. Writer and readers share
 * the layout structs and one streaming digest, so a change to field order, part order or hash
 * affects both.
 */
#include "vfs/manifest_index_file.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/machine_key.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::vfs::detail {

namespace fs = std::filesystem;
using Record = PlaceholderIndex::Record;

// The records go to the file byte for byte, so their layout is part of the format.
static_assert(sizeof(Record) == 72 && alignof(Record) == 8);
// Pins offsets as well as the size, because swapping two fields of equal width would keep 72 bytes
// and still change what old files mean.
static_assert(offsetof(Record, size) == 32 && offsetof(Record, sha256) == 40);

namespace {

// The multipliers of XXH64. They are part of the format, since every stored digest depends on
// them.
constexpr std::uint64_t k_p1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t k_p2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t k_p3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t k_p4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t k_p5 = 0x27D4EB2F165667C5ULL;

// `r` must be from 1 to 63: with 0 the right shift would be by 64, which is undefined. The callers
// pass constants from 1 to 31.
std::uint64_t rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

// Copied through memcpy because `p` may sit at any alignment. The word is read in the machine's
// own byte order, so digests of the same bytes differ between little-endian and big-endian
// machines.
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t round64(std::uint64_t acc, std::uint64_t input) {
    acc += input * k_p2;
    return rotl(acc, 31) * k_p1;
}

// Folds one lane into the combined hash at the end. The lane is scrambled with a zero accumulator
// first, then multiplied in, so the order in which lanes are merged matters.
std::uint64_t merge64(std::uint64_t acc, std::uint64_t lane) {
    acc ^= round64(0, lane);
    return acc * k_p1 + k_p4;
}

constexpr char k_magic[8] = {'L', 'K', 'S', 'P', 'I', 'D', 'X', '\n'};
// 2: the time the manifests were read, and a vouch beside the file.
constexpr std::uint32_t k_version = 2;

// The on-disk form of a ManifestStamp. Every field is eight bytes wide, even the presence flag, so
// the struct has no padding whose stray bytes could enter the header digest.
struct StampBytes {
    std::uint64_t present = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t mode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t digest = 0;
};

// Written and read as raw bytes, 208 in all, so the order and width of the fields are the format.
// The two size fields let a reader refuse a file whose Header or Record was laid out differently.
// `header_digest` has to stay last, because it covers the 200 bytes in front of it.
struct Header {
    char magic[8] = {};
    std::uint32_t version = 0;
    std::uint32_t header_bytes = 0;
    std::uint32_t record_bytes = 0;
    std::uint32_t provider_count = 0;
    std::uint64_t record_count = 0;
    std::uint64_t providers_bytes = 0;
    std::uint64_t text_bytes = 0;
    std::uint64_t skeleton_dir_count = 0;
    StampBytes snapshot{};
    StampBytes objects{};
    std::int64_t read_at_ns = 0; // when the manifests were read for this index
    std::uint64_t payload_digest = 0;
    std::uint64_t header_digest = 0; // of every byte before it
};

static_assert(sizeof(Header) % 8 == 0);

StampBytes stamp_bytes(const ManifestStamp& s) {
    return StampBytes{.present = s.key.present ? 1U : 0U,
                      .device = s.key.device,
                      .inode = s.key.inode,
                      .mode = s.key.mode,
                      .size = s.key.size,
                      .mtime_ns = s.key.mtime_ns,
                      .ctime_ns = s.key.ctime_ns,
                      .digest = s.digest};
}

// The inverse of stamp_bytes. Any nonzero `present` reads as true, though the writer stores just 0
// or 1.
ManifestStamp stamp_of(const StampBytes& b) {
    return ManifestStamp{.key = FileKey{.present = b.present != 0,
                                        .device = b.device,
                                        .inode = b.inode,
                                        .mode = b.mode,
                                        .size = b.size,
                                        .mtime_ns = b.mtime_ns,
                                        .ctime_ns = b.ctime_ns},
                         .digest = b.digest};
}

// Hashes up to the digest field and not through it, so the value can be computed in place both
// before the field is filled and when it is checked.
std::uint64_t header_digest(const Header& h) {
    return manifest_digest(
        std::string_view(reinterpret_cast<const char*>(&h), offsetof(Header, header_digest)));
}

// Rounds up to a multiple of eight: 434 becomes 440, and 440 stays 440.
std::uint64_t align8(std::uint64_t n) {
    return (n + 7) & ~std::uint64_t{7};
}

// Reads `n` bytes at `offset`; false on any failure.
using ReadAt = std::function<bool(std::uint64_t offset, char* out, std::size_t n)>;

// What check_shape learned about a file: a copy of the header, the offsets of the parts from the
// start of the file, and the provider names as owned strings that don't depend on the bytes they
// were read from.
struct Layout {
    Header header{};
    std::uint64_t records_at = 0;
    std::uint64_t providers_at = 0;
    std::uint64_t text_at = 0;
    std::vector<std::string> providers{};
};

// Decides whether a record can be used without reading outside the texts or the provider list. The
// offsets and sizes come from the file, so no relation between them may be assumed before this
// returns true.
bool valid_record(const Record& r, const Header& h) {
    const auto within = [&](std::uint32_t at, std::uint32_t size) {
        // Widened to 64 bits before adding, as two 32-bit values could wrap and look small. With
        // 100 text bytes, a span at 90 of size 10 ends at 100 and passes; size 11 fails.
        return std::uint64_t{at} + size <= h.text_bytes;
    };
    // Flag bits above the three known ones and nonzero reserved bytes are refused, so a record
    // using them is not half understood. An empty path is refused too, and with no providers at
    // all every record fails.
    if ((r.flags & ~std::uint8_t{7}) != 0 || r.reserved != std::array<std::uint8_t, 3>{}
        || r.path_size == 0 || !within(r.path_at, r.path_size) || r.provider >= h.provider_count)
        return false;
    // The bucket and key spans are checked just for records with the object flag; in others they
    // may hold anything and must not be used to index the texts.
    if ((r.flags & 4) != 0)
        return within(r.bucket_at, r.bucket_size) && within(r.key_at, r.key_size);
    return true;
}

// The checks of the format that read only the header and the provider names: the header and
// its digest, the parts' sizes adding up to a file of `size` bytes, the names well formed.
std::optional<Layout> check_shape(std::uint64_t size, const ReadAt& read) {
    Layout out;
    Header& h = out.header;
    // The size is tested before the read, and later `size - sizeof(Header)` relies on it not to
    // wrap below zero.
    if (size < sizeof(Header) || !read(0, reinterpret_cast<char*>(&h), sizeof h))
        return std::nullopt;
    if (std::memcmp(h.magic, k_magic, sizeof k_magic) != 0 || h.version != k_version
        || h.header_bytes != sizeof(Header) || h.record_bytes != sizeof(Record)
        || h.header_digest != header_digest(h))
        return std::nullopt;
    const std::uint64_t room = size - sizeof(Header);
    // Compared by division, so a huge count can't overflow the multiplication that follows. After
    // this, `providers_at` is at most `size`, which the next subtraction needs.
    if (h.record_count > room / sizeof(Record))
        return std::nullopt;
    out.records_at = sizeof(Header);
    out.providers_at = out.records_at + h.record_count * sizeof(Record);
    // Each name takes at least its four-byte length, so more names than a quarter of the bytes
    // can't fit. This bounds the loop below before it starts.
    if (h.providers_bytes > size - out.providers_at
        || h.provider_count > h.providers_bytes / sizeof(std::uint32_t))
        return std::nullopt;
    // The texts start at the next multiple of eight and must run exactly to the end of the file,
    // so neither a truncated file nor one with extra bytes passes.
    out.text_at = align8(out.providers_at + h.providers_bytes);
    if (out.text_at > size || h.text_bytes != size - out.text_at)
        return std::nullopt;

    std::string providers(h.providers_bytes, '\0');
    if (!read(out.providers_at, providers.data(), providers.size()))
        return std::nullopt;
    std::string_view rest = providers;
    // Names are stored as a four-byte length followed by that many bytes, with no terminator. "ab"
    // and "xyz" take 4 + 2 + 4 + 3 = 13 bytes; a length reaching past the rest, or bytes left over
    // after the last name, refuses the file.
    for (std::uint32_t i = 0; i < h.provider_count; ++i) {
        std::uint32_t length = 0;
        if (rest.size() < sizeof length)
            return std::nullopt;
        std::memcpy(&length, rest.data(), sizeof length);
        rest.remove_prefix(sizeof length);
        if (length > rest.size())
            return std::nullopt;
        out.providers.emplace_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    if (!rest.empty())
        return std::nullopt;
    return out;
}

// The checks that read everything after the header: every record's spans inside the texts
// and the digest of those bytes, read in pieces so nothing is held at once.
bool check_contents(const Layout& layout, std::uint64_t size, const ReadAt& read) {
    const Header& h = layout.header;
    ManifestDigest digest;
    constexpr std::size_t k_batch = 16384; // records per read, about 1 MiB
    std::vector<Record> batch(std::min<std::uint64_t>(k_batch, h.record_count));
    for (std::uint64_t done = 0; done < h.record_count;) {
        const std::size_t n = std::min<std::uint64_t>(k_batch, h.record_count - done);
        char* bytes = reinterpret_cast<char*>(batch.data());
        if (!read(layout.records_at + done * sizeof(Record), bytes, n * sizeof(Record)))
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (!valid_record(batch[i], h))
                return false;
        digest.update(std::string_view(bytes, n * sizeof(Record)));
        done += n;
    }
    // Frees the record buffer before the next one is allocated.
    batch = {};

    std::string piece(1 << 20, '\0');
    // Starting at the names and running to `size` takes in names, padding and texts in one pass,
    // so a changed padding byte also fails the digest.
    for (std::uint64_t at = layout.providers_at; at < size;) {
        const std::size_t n = std::min<std::uint64_t>(piece.size(), size - at);
        if (!read(at, piece.data(), n))
            return false;
        digest.update(std::string_view(piece.data(), n));
        at += n;
    }
    return digest.finish() == h.payload_digest;
}

// Every check of the format.
std::optional<Layout> check_layout(std::uint64_t size, const ReadAt& read) {
    auto layout = check_shape(size, read);
    if (!layout || !check_contents(*layout, size, read))
        return std::nullopt;
    return layout;
}

PlaceholderIndex
index_over(const Layout& layout, std::shared_ptr<const void> storage, const char* base) {
    const Header& h = layout.header;
    PlaceholderIndex::Parts parts{
        .storage = std::move(storage),
        .text = std::string_view(base + layout.text_at, h.text_bytes),
        .records = std::span<const Record>(
            reinterpret_cast<const Record*>(base + layout.records_at), h.record_count),
        .providers = layout.providers,
        .skeleton_dir_count = h.skeleton_dir_count};
    return PlaceholderIndex::from_parts(std::move(parts));
}

// Closes the descriptor on every way out of a scope. Don't copy it: each copy would close the same
// number again.
struct Fd {
    int fd = -1;

    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Loops because pread may return fewer bytes than asked and may be interrupted by a signal. End of
// file counts as failure, so a file that shrank after its size was taken is reported and not read
// as short data. The descriptor's own position is left alone.
bool pread_all(int fd, std::uint64_t offset, char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileKey key_of(const struct stat& st) {
    return FileKey{.present = true,
                   .device = static_cast<std::uint64_t>(st.st_dev),
                   .inode = static_cast<std::uint64_t>(st.st_ino),
                   .mode = static_cast<std::uint64_t>(st.st_mode),
                   .size = static_cast<std::int64_t>(st.st_size),
                   .mtime_ns = nanoseconds(st.st_mtim),
                   .ctime_ns = nanoseconds(st.st_ctim)};
}

// Opens a regular file without following a link; -1 otherwise.
int open_regular(const fs::path& path, struct stat& st) {
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer. The type is then
    // checked through the descriptor, so `st` describes the very file that was opened, not
    // whatever the path names later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Opens the file afresh and hashes it only if it is still the one `key` describes. No value means
// it is gone, a link, not regular, changed or unreadable; callers treat that as no match, not as
// an empty file.
std::optional<std::uint64_t> manifest_file_digest(const fs::path& path, const FileKey& key) {
    struct stat st {};

    Fd file{open_regular(path, st)};
    if (file.fd < 0 || !(key_of(st) == key))
        return std::nullopt;
    ManifestDigest digest;
    std::string piece(1 << 20, '\0');
    for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(st.st_size);) {
        const std::size_t n =
            std::min<std::uint64_t>(piece.size(), static_cast<std::uint64_t>(st.st_size) - at);
        if (!pread_all(file.fd, at, piece.data(), n))
            return std::nullopt;
        digest.update(std::string_view(piece.data(), n));
        at += n;
    }
    return digest.finish();
}

namespace {

// Compares in order of cost: identity and times, then absence on both sides, then whether the
// times can be relied on, and last the bytes. A file with equal times that was read too soon after
// its last change is hashed again.
bool stamp_matches(const ManifestStamp& stored,
                   const FileKey& now,
                   const fs::path& path,
                   std::int64_t read_at_ns) {
    if (!(stored.key == now))
        return false;
    if (!now.present)
        return true;
    if (settled_when_read(now, read_at_ns))
        return true; // the same file holds the same bytes
    const auto digest = manifest_file_digest(path, now);
    return digest && *digest == stored.digest;
}

} // namespace

bool settled_when_read(const FileKey& key, std::int64_t read_at_ns) {
    // A file changed this close to the moment it was read may change again within the same
    // clock tick, unseen by its times.
    constexpr std::int64_t k_racy_window_ns = 2'000'000'000;
    // Both times must lie at least two seconds before the read. Changed at 10.0 s and read at 11.5
    // s is not settled; read at 12.0 s it is. A time later than the read gives a negative
    // difference and is not settled either.
    return !key.present
           || (read_at_ns - key.mtime_ns >= k_racy_window_ns
               && read_at_ns - key.ctime_ns >= k_racy_window_ns);
}

FileKey file_key(const fs::path& path) {
    FileKey key;

    struct stat followed {};

    struct stat own {};

    // Both calls must succeed: stat follows a link, so one pointing nowhere yields the same
    // default key as a missing path. When the target exists, the key still describes the link
    // itself, which manifest_file_digest will not open.
    if (::stat(path.c_str(), &followed) != 0 || ::lstat(path.c_str(), &own) != 0)
        return key;
    return key_of(own);
}

void ManifestDigest::stripe(const unsigned char* p) {
    for (int i = 0; i < 4; ++i)
        lanes_[i] = round64(lanes_[i], load64(p + 8 * i));
}

// Takes the bytes in pieces of any size and gives the same digest as one call. Whole 32-byte
// stripes are hashed at once and the remainder waits in the buffer. Pieces of 20 and 50 bytes: the
// second first tops up the buffer with 12, then hashes one stripe of 32 and leaves 6 buffered.
void ManifestDigest::update(std::string_view bytes) {
    if (!started_) {
        lanes_[0] = k_p1 + k_p2;
        lanes_[1] = k_p2;
        lanes_[2] = 0;
        lanes_[3] = 0 - k_p1;
        started_ = true;
    }
    if (bytes.empty()) // an empty view may have no data, which memcpy may not be handed
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    total_ += n;
    if (buffered_ > 0) {
        const std::size_t take = std::min(n, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        n -= take;
        // Still not a full stripe: return here, because the copy at the end would overwrite what
        // is buffered.
        if (buffered_ < sizeof buffer_)
            return;
        stripe(buffer_);
        buffered_ = 0;
    }
    for (; n >= 32; p += 32, n -= 32)
        stripe(p);
    std::memcpy(buffer_, p, n);
    buffered_ = n;
}

// Changes no state, so more bytes may be added afterwards. Under 32 bytes no stripe was hashed, so
// the lanes hold nothing of the input and a constant takes their place.
std::uint64_t ManifestDigest::finish() const {
    std::uint64_t h = 0;
    if (total_ >= 32) {
        h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
        for (const auto lane : lanes_)
            h = merge64(h, lane);
    } else {
        h = k_p5;
    }
    // Adding the length separates inputs that would otherwise reach the tail step in the same
    // state.
    h += total_;
    const unsigned char* p = buffer_;
    std::size_t n = buffered_;
    for (; n >= 8; p += 8, n -= 8)
        h = rotl(h ^ round64(0, load64(p)), 27) * k_p1 + k_p4;
    // The last one to seven bytes go in singly. XXH64 takes four of them together where it can, so
    // digests of lengths leaving four or more over after division by eight differ from a standard
    // XXH64.
    for (; n > 0; ++p, --n)
        h = rotl(h ^ (*p * k_p5), 11) * k_p1;
    h ^= h >> 33;
    h *= k_p2;
    h ^= h >> 29;
    h *= k_p3;
    h ^= h >> 32;
    return h;
}

std::uint64_t manifest_digest(std::string_view bytes) {
    ManifestDigest digest;
    digest.update(bytes);
    return digest.finish();
}

fs::path placeholder_index_file_path(const fs::path& root) {
    return root / ".zorvel" / "state" / "placeholder-index.bin";
}

fs::path placeholder_index_vouch_path(const fs::path& root) {
    return root / ".zorvel" / "state" / "placeholder-index.bin.mac";
}

// Returns views and not one joined string, so the records and texts aren't copied. The views point
// into `index`, which must outlive the result, and into strings of the result itself; it lives on
// the heap so that handing it on doesn't move those strings.
std::unique_ptr<EncodedIndex> encode_placeholder_index_pieces(const PlaceholderIndex& index,
                                                              const ManifestStamp& snapshot,
                                                              const ManifestStamp& objects,
                                                              std::int64_t read_at_ns) {
    auto out = std::make_unique<EncodedIndex>();
    for (const auto& name : index.providers()) {
        const auto length = static_cast<std::uint32_t>(name.size());
        out->providers.append(reinterpret_cast<const char*>(&length), sizeof length);
        out->providers.append(name);
    }
    const auto records = index.records();
    const std::string_view record_bytes(reinterpret_cast<const char*>(records.data()),
                                        records.size_bytes());
    Header h;
    std::memcpy(h.magic, k_magic, sizeof k_magic);
    h.version = k_version;
    h.header_bytes = sizeof(Header);
    h.record_bytes = sizeof(Record);
    h.provider_count = static_cast<std::uint32_t>(index.providers().size());
    h.record_count = records.size();
    h.providers_bytes = out->providers.size();
    h.text_bytes = index.text().size();
    h.skeleton_dir_count = index.skeleton_dir_count();
    h.snapshot = stamp_bytes(snapshot);
    h.objects = stamp_bytes(objects);
    h.read_at_ns = read_at_ns;
    const std::uint64_t before_text = sizeof(Header) + record_bytes.size() + out->providers.size();
    // Three records and 10 bytes of names end at 208 + 216 + 10 = 434, so six zero bytes follow
    // and the texts start at 440. The reader derives the same start with align8.
    out->padding.assign(align8(before_text) - before_text, '\0');
    ManifestDigest digest;
    digest.update(record_bytes);
    digest.update(out->providers);
    digest.update(out->padding);
    digest.update(index.text());
    // The payload digest has to be set before the header digest, which covers it. Through this
    // chain the header alone pins down all the bytes of the file.
    h.payload_digest = digest.finish();
    h.header_digest = header_digest(h);
    out->head.assign(reinterpret_cast<const char*>(&h), sizeof h);
    out->pieces = {out->head, record_bytes, out->providers, out->padding, index.text()};
    return out;
}

std::string encode_placeholder_index(const PlaceholderIndex& index,
                                     const ManifestStamp& snapshot,
                                     const ManifestStamp& objects,
                                     std::int64_t read_at_ns) {
    const auto encoded = encode_placeholder_index_pieces(index, snapshot, objects, read_at_ns);
    std::string out;
    for (const auto piece : encoded->pieces)
        out.append(piece);
    return out;
}

std::optional<DecodedIndex> decode_placeholder_index(std::string_view bytes) {
    const auto layout =
        check_layout(bytes.size(), [&](std::uint64_t offset, char* out, std::size_t n) {
            // Written as a subtraction after the first test, so that `offset + n` can't wrap.
            if (offset > bytes.size() || n > bytes.size() - offset)
                return false;
            std::memcpy(out, bytes.data() + offset, n);
            return true;
        });
    if (!layout)
        return std::nullopt;
    // Eight-byte words keep the records aligned as they are read in place.
    auto words = std::make_shared<std::vector<std::uint64_t>>((bytes.size() + 7) / 8);
    std::memcpy(words->data(), bytes.data(), bytes.size());
    // Taken before `words` is moved from. Moving the shared pointer leaves the vector's buffer
    // where it is, so `base` stays valid.
    const char* base = reinterpret_cast<const char*>(words->data());
    return DecodedIndex{.index = index_over(*layout, std::move(words), base),
                        .snapshot = stamp_of(layout->header.snapshot),
                        .objects = stamp_of(layout->header.objects),
                        .read_at_ns = layout->header.read_at_ns};
}

// Accepts exactly 32 lowercase hex digits with at most one newline after them. Uppercase, spaces
// or a second newline give no value.
std::optional<std::string> parse_index_vouch(std::string_view text) {
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.size() != 32)
        return std::nullopt;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return std::string(text);
}

namespace {

constexpr std::string_view k_vouch_purpose = "placeholder-index";

// What the vouch binds: the side file as this machine left it (any write, link or rename
// of it since gives it a new change time or identity) and its header, which names the
// manifests it was built from and the digest of everything after it.
std::string vouch_message(const struct stat& st, const Header& h) {
    std::string message = std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' '
                          + std::to_string(st.st_mode) + ' ' + std::to_string(st.st_uid) + ' '
                          + std::to_string(st.st_nlink) + ' ' + std::to_string(st.st_size) + ' '
                          + std::to_string(nanoseconds(st.st_mtim)) + ' '
                          + std::to_string(nanoseconds(st.st_ctim)) + '\n';
    message.append(reinterpret_cast<const char*>(&h), sizeof h);
    return message;
}

bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode
           && a.st_uid == b.st_uid && a.st_nlink == b.st_nlink && a.st_size == b.st_size
           && nanoseconds(a.st_mtim) == nanoseconds(b.st_mtim)
           && nanoseconds(a.st_ctim) == nanoseconds(b.st_ctim);
}

// Whether this user's key vouches for the open side file `st` with header `h`.
bool vouched(const fs::path& root, const struct stat& st, const Header& h) {
    const fs::path path = placeholder_index_vouch_path(root);
    if (!paths::refuse_linked_record_path(path))
        return false;
    const auto text = files::read_regular_file_bounded(path, 128);
    if (!text || !*text)
        return false;
    const auto mac = parse_index_vouch(**text);
    return mac && machine_key::quick_verify(k_vouch_purpose, vouch_message(st, h), *mac);
}

} // namespace

// With an empty `expected_header`, any file that passes the checks is vouched for;
// store_placeholder_index_file passes the header it just wrote, so a file put in its place
// meanwhile is not.
bool vouch_placeholder_index_file(const fs::path& root, std::string_view expected_header) {
    const fs::path path = placeholder_index_file_path(root);
    const fs::path vouch = placeholder_index_vouch_path(root);
    if (!paths::refuse_linked_record_path(path) || !paths::refuse_linked_record_path(vouch))
        return false;

    struct stat st {};

    Fd file{open_regular(path, st)};
    if (file.fd < 0)
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const ReadAt read = [&](std::uint64_t offset, char* out, std::size_t n) {
        return pread_all(file.fd, offset, out, n);
    };
    // Checked whole once, here: a reader later trusts what the vouch binds.
    const auto layout = check_layout(size, read);

    struct stat after {};

    // The second fstat catches a change made while the contents were being read, since what was
    // checked might then not be what `st` describes.
    if (!layout || ::fstat(file.fd, &after) != 0 || !same_identity(st, after))
        return false;
    const std::string_view header(reinterpret_cast<const char*>(&layout->header), sizeof(Header));
    if (!expected_header.empty() && header != expected_header)
        return false; // not the file this process wrote
    const auto mac = machine_key::quick_mac(k_vouch_purpose, vouch_message(st, layout->header));
    return mac && files::write_file_atomic(vouch, *mac + "\n", 0600).has_value();
}

std::optional<KeptIndex>
load_placeholder_index_file(const fs::path& root, const FileKey& snapshot, const FileKey& objects) {
    const fs::path path = placeholder_index_file_path(root);
    if (!paths::refuse_linked_record_path(path))
        return std::nullopt;

    struct stat st {};

    Fd file{open_regular(path, st)};
    if (file.fd < 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto layout = check_shape(size, [&](std::uint64_t offset, char* out, std::size_t n) {
        return pread_all(file.fd, offset, out, n);
    });
    if (!layout)
        return std::nullopt;
    const Header& h = layout->header;
    // The cheap comparisons first: a manifest's bytes are read only for a matching identity.
    if (!(stamp_of(h.snapshot).key == snapshot) || !(stamp_of(h.objects).key == objects))
        return std::nullopt;
    // Only a file this machine wrote and checked whole, unchanged since, is read unchecked;
    // anything else (a copy, an edit, one that came with the folder) is built again.
    if (!vouched(root, st, h))
        return std::nullopt;
    // Whether times alone proved both manifests unchanged. If not, bytes were compared, and the
    // result says when, because that proof holds just for that moment.
    const bool settled =
        settled_when_read(snapshot, h.read_at_ns) && settled_when_read(objects, h.read_at_ns);
    // Taken before the comparison, so a manifest changed while it is being hashed carries a time
    // no earlier than this one, clock steps aside.
    const std::int64_t compared_at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    if (!stamp_matches(stamp_of(h.snapshot),
                       snapshot,
                       cloud_snapshot_placeholder_manifest_path(root),
                       h.read_at_ns)
        || !stamp_matches(stamp_of(h.objects),
                          objects,
                          cloud_object_placeholder_manifest_path(root),
                          h.read_at_ns))
        return std::nullopt;
    // Mapped, so a query touches only the pages it reads. Our writer replaces the file
    // by a rename, so the mapped one never changes under us.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    std::shared_ptr<const void> storage(
        mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    return KeptIndex{
        .index = index_over(*layout, std::move(storage), static_cast<const char*>(mapped)),
        .snapshot = stamp_of(h.snapshot),
        .objects = stamp_of(h.objects),
        .bytes_compared_at = settled ? std::nullopt : std::optional(compared_at)};
}

bool store_placeholder_index_file(const fs::path& root,
                                  const PlaceholderIndex& index,
                                  const ManifestStamp& snapshot,
                                  const ManifestStamp& objects,
                                  std::int64_t read_at_ns) {
    const fs::path path = placeholder_index_file_path(root);
    if (!files::create_directories_without_links(root, ".zorvel/state")
        || !paths::refuse_linked_record_path(path))
        return false;
    const auto encoded = encode_placeholder_index_pieces(index, snapshot, objects, read_at_ns);
    // The vouch comes second because it binds the inode and times of the finished file. Between
    // the two writes an older vouch doesn't match the new file, so a reader gets no index. The
    // same holds if vouching fails: this returns false and the file stays but isn't loaded.
    return files::write_file_atomic(path, encoded->pieces, 0600).has_value()
           && vouch_placeholder_index_file(root, encoded->head);
}

} // namespace zorvel::vfs::detail
