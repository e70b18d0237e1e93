#include "snapshot/stamps_file.hpp"

#include "snapshot/spool_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::snapshot::detail {
namespace {

// Form 2 adds the lfs mark; a file of form 1 gives no stamps (its files hashed again once).
constexpr std::string_view k_magic = "larkspan-snapshot-stamps 2\n";
constexpr std::size_t k_block_bytes = 64 * 1024;
// No record is larger than a path of this length and its numbers.
constexpr std::uint32_t k_max_block_bytes = 16 * 1024 * 1024;

ZorvelError stamps_error(std::string_view what, const std::filesystem::path& file, int err) {
    return ZorvelError::io("failed to " + std::string(what) + " `" + display_path(file.filename())
                           + "`: " + std::error_code(err, std::generic_category()).message()
                           + " (os error " + std::to_string(err) + ")");
}

void encode_record(std::string& record, const FileStamp& stamp, const Digest& digest) {
    Encoder e(record);
    e.text(stamp.path);
    e.put(stamp.size);
    e.put(stamp.mtime_ns);
    e.put(stamp.ctime_ns);
    e.put(stamp.inode);
    e.put(stamp.device);
    e.raw(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    e.put(static_cast<std::uint8_t>(stamp.lfs_size ? 1 : 0));
    e.put(stamp.lfs_size.value_or(0));
}

bool decode_record(Decoder& d, KeptStamp& out) {
    std::string_view digest;
    FileStamp& stamp = out.stamp;
    std::uint8_t is_pointer = 0;
    std::uint64_t lfs_size = 0;
    if (!d.text(stamp.path) || !d.get(stamp.size) || !d.get(stamp.mtime_ns)
        || !d.get(stamp.ctime_ns) || !d.get(stamp.inode) || !d.get(stamp.device)
        || !d.raw(32, digest) || !d.get(is_pointer) || is_pointer > 1 || !d.get(lfs_size))
        return false;
    stamp.lfs_size = is_pointer != 0 ? std::optional(lfs_size) : std::nullopt;
    std::memcpy(out.digest.data(), digest.data(), out.digest.size());
    return true;
}

// Reads blocks from a descriptor, each taken only once its digest holds.
class StampsFileReader final : public StampSource {
public:
    explicit StampsFileReader(int fd)
        : fd_(fd) {}

    StampsFileReader(const StampsFileReader&) = delete;
    StampsFileReader& operator=(const StampsFileReader&) = delete;

    ~StampsFileReader() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // False at the end, or where the file stops making sense.
    bool next(KeptStamp& out) {
        while (block_left_ == 0) {
            if (!load_block())
                return false;
        }
        Decoder d(std::string_view(block_).substr(at_));
        if (!decode_record(d, out) || (has_last_ && !(last_ < out.stamp.path))) {
            stop();
            return false;
        }
        at_ = block_.size() - d.remaining();
        // A block holds exactly its records.
        if (--block_left_ == 0 && at_ != block_.size())
            stop();
        last_ = out.stamp.path;
        has_last_ = true;
        return true;
    }

    const KeptStamp* find(std::string_view path) override {
        for (;;) {
            if (!current_) {
                KeptStamp stamp;
                if (!next(stamp))
                    return nullptr;
                current_ = std::move(stamp);
            }
            if (current_->stamp.path > path)
                return nullptr;
            if (current_->stamp.path == path) {
                found_ = std::move(*current_);
                current_.reset();
                return &found_;
            }
            // Passed over: a kept stamp no file of this walk asks for.
            current_.reset();
            ++unmatched_;
        }
    }

    std::optional<std::uint64_t> unmatched() override {
        if (current_) {
            ++unmatched_;
            current_.reset();
        }
        KeptStamp rest;
        while (next(rest))
            ++unmatched_;
        // A file cut or damaged before its end leaves stamps unread: they count as gone.
        if (!ended_)
            return std::nullopt;
        return unmatched_;
    }

private:
    bool read_exact(char* out, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd_, out + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool load_block() {
        if (fd_ < 0)
            return false;
        std::uint32_t records = 0;
        std::uint32_t bytes = 0;
        char head[8];
        if (!read_exact(head, sizeof head)) {
            stop();
            return false;
        }
        std::memcpy(&records, head, 4);
        std::memcpy(&bytes, head + 4, 4);
        if (bytes > k_max_block_bytes || (records == 0) != (bytes == 0)) {
            stop();
            return false;
        }
        block_.resize(bytes);
        Digest expected{};
        if (!read_exact(block_.data(), bytes)
            || !read_exact(reinterpret_cast<char*>(expected.data()), expected.size())) {
            stop();
            return false;
        }
        Sha256 hash;
        hash.update(std::string_view(head, sizeof head));
        hash.update(std::string_view(block_));
        if (hash.finish() != expected) {
            stop();
            return false;
        }
        if (records == 0) {
            ended_ = true;
            stop();
            return false;
        }
        block_left_ = records;
        at_ = 0;
        return true;
    }

    void stop() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        block_left_ = 0;
    }

    int fd_;
    std::string block_;
    std::size_t at_ = 0;
    std::uint32_t block_left_ = 0;
    std::string last_;
    bool has_last_ = false;
    bool ended_ = false;
    std::optional<KeptStamp> current_;
    KeptStamp found_;
    std::uint64_t unmatched_ = 0;
};

// A source with no stamps: every file is hashed.
class NoStamps final : public StampSource {
public:
    const KeptStamp* find(std::string_view) override { return nullptr; }

    std::optional<std::uint64_t> unmatched() override { return 0; }
};

} // namespace

std::filesystem::path stamps_file_beside(const std::filesystem::path& database) {
    return database.parent_path() / "snapshot-stamps.bin";
}

Result<StampsFileWriter> StampsFileWriter::create(const std::filesystem::path& file) {
    ZORVEL_TRY_ASSIGN(auto temporary, files::create_temporary_file(file.parent_path(), 0600));
    StampsFileWriter writer;
    writer.file_ = file;
    writer.temporary_ = std::move(temporary);
    writer.fd_ = ::open(writer.temporary_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (writer.fd_ < 0)
        return fail(stamps_error("write", file, errno));
    ZORVEL_TRY(writer.write_all(k_magic));
    return writer;
}

StampsFileWriter::StampsFileWriter(StampsFileWriter&& other) noexcept
    : file_(std::move(other.file_))
    , temporary_(std::move(other.temporary_))
    , fd_(std::exchange(other.fd_, -1))
    , block_(std::move(other.block_))
    , block_records_(other.block_records_)
    , last_path_(std::move(other.last_path_))
    , has_last_(other.has_last_) {
    other.temporary_.clear();
}

StampsFileWriter::~StampsFileWriter() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

Result<void> StampsFileWriter::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(stamps_error("write", file_, errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> StampsFileWriter::flush_block() {
    std::string head(8, '\0');
    const auto bytes = static_cast<std::uint32_t>(block_.size());
    std::memcpy(head.data(), &block_records_, 4);
    std::memcpy(head.data() + 4, &bytes, 4);
    Sha256 hash;
    hash.update(head);
    hash.update(std::string_view(block_));
    const Digest digest = hash.finish();
    ZORVEL_TRY(write_all(head));
    ZORVEL_TRY(write_all(block_));
    ZORVEL_TRY(
        write_all(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())));
    block_.clear();
    block_records_ = 0;
    return {};
}

Result<void> StampsFileWriter::add(const FileStamp& stamp) {
    if (has_last_ && !(last_path_ < stamp.path))
        return {};
    const auto digest = digest_from_hex(stamp.sha256);
    if (!digest)
        return {};
    encode_record(record_, stamp, *digest);
    block_ += record_;
    ++block_records_;
    last_path_ = stamp.path;
    has_last_ = true;
    if (block_.size() >= k_block_bytes)
        return flush_block();
    return {};
}

Result<void> StampsFileWriter::commit() {
    if (block_records_ > 0)
        ZORVEL_TRY(flush_block());
    ZORVEL_TRY(flush_block()); // the empty block that ends the file
    if (::fsync(fd_) != 0)
        return fail(stamps_error("flush", file_, errno));
    ::close(fd_);
    fd_ = -1;
    if (::rename(temporary_.c_str(), file_.c_str()) != 0)
        return fail(stamps_error("replace", file_, errno));
    temporary_.clear();
    const int dir = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

namespace {

// The reader of a side file of this form; null for anything else (missing, a link, a
// FIFO, another format).
std::unique_ptr<StampsFileReader> open_reader(const std::filesystem::path& file) {
    // A linked `.zorvel` or state folder is never read through.
    if (!paths::refuse_linked_record_path(file))
        return nullptr;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;

    struct stat info {};

    char magic[k_magic.size()];
    std::size_t got = 0;
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (regular && got < sizeof magic) {
        const ssize_t n = ::read(fd, magic + got, sizeof magic - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (!regular || got != sizeof magic || std::string_view(magic, sizeof magic) != k_magic) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<StampsFileReader>(fd);
}

} // namespace

std::unique_ptr<StampSource> open_stamps_file(const std::filesystem::path& file) {
    if (auto reader = open_reader(file))
        return reader;
    return std::make_unique<NoStamps>();
}

void read_stamps_file(const std::filesystem::path& file,
                      const std::function<void(FileStamp&&)>& take) {
    auto reader = open_reader(file);
    if (!reader)
        return;
    KeptStamp kept;
    while (reader->next(kept)) {
        kept.stamp.sha256 = hex_encode(std::span<const std::uint8_t>(kept.digest));
        take(std::move(kept.stamp));
    }
}

} // namespace zorvel::snapshot::detail
