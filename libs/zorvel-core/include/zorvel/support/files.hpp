// File helpers: atomic writes and bounded reads.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvel::files {

// Every temporary file this system creates is named
// ".larkspan-tmp-{pid}-{counter}-{nanos}-{start}.tmp" (the pid of its writer and when that
// process started), so a sweep can tell our own from anything a user or another tool keeps,
// and a live writer from a dead one.
inline constexpr std::string_view k_temporary_prefix = ".larkspan-tmp-";

// A fresh temporary name of that form for this process (unique within it).
[[nodiscard]] std::string temporary_name();

// The writer pid of a name made by `temporary_name`, or 0 for any other name.
[[nodiscard]] int temporary_writer(std::string_view name);

// Removes from `dir` the temporaries of ours (exact name form, regular file of this user)
// whose writer process is gone (its pid free, or taken by a process that started at
// another time), never for their age. Any other file, whatever its name looks like, is
// left alone. Best effort.
void sweep_temporaries(const std::filesystem::path& dir);

// Sweeps `dir`, then creates a new empty temporary file in it (create-new, no link
// followed, `mode` before umask) and returns its path.
[[nodiscard]] Result<std::filesystem::path> create_temporary_file(const std::filesystem::path& dir,
                                                                  unsigned mode = 0666);

// Writes `content` to a temporary sibling of `path`, fsyncs it, renames it into place
// and fsyncs the directory. `mode` applies to the new file; without it a rewrite keeps
// the old file's permission bits and a new file gets 0644 before umask. Temporaries that
// interrupted writes left in the same folder are removed first.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view content,
                                             std::optional<unsigned> mode = std::nullopt);

// The same for content given in pieces, written one after the other.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path,
                                             std::span<const std::string_view> pieces,
                                             std::optional<unsigned> mode = std::nullopt);

// Reads a whole file; `Io` on failure.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Reads a file only when it is a regular file (not a symlink, FIFO or device) of at most
// `max_bytes`; absent when it is missing, not regular, or too large; `Io` when it cannot be
// inspected (a folder on the way that is no folder or cannot be searched).
[[nodiscard]] Result<std::optional<std::string>>
read_regular_file_bounded(const std::filesystem::path& path, std::uint64_t max_bytes);

// Creates `base / relative` one component at a time (`mode` for the new folders, before
// umask); an existing component must be a real directory, never a symlink, so nothing
// is ever created or written through a link. `base` itself is taken as it is. `Io` on
// failure, naming the offending component.
[[nodiscard]] Result<void> create_directories_without_links(const std::filesystem::path& base,
                                                            const std::filesystem::path& relative,
                                                            unsigned mode = 0755);

inline constexpr std::uint64_t k_max_record_file_bytes = 4 * 1024 * 1024;

// Why a bounded read or open left a file alone. Only the file itself is judged: lstat, then
// fstat on a descriptor opened without following a link or waiting on a FIFO.
enum class Refusal { none, missing, symlink, not_regular, too_large };

// A refusal in the words every reader of a record file gives (`Io`); a missing file fails
// as `read_file` does.
[[nodiscard]] ZorvelError
refusal_error(const std::filesystem::path& path, Refusal refusal, std::uint64_t max_bytes);

struct BoundedRead {
    Refusal refusal = Refusal::none;
    std::string content; // empty unless `refusal` is none
};

// The file itself as a regular file of at most `max_bytes`, or why not. A record of the
// system is read with `records::read_record_file`, which also checks its folders.
[[nodiscard]] Result<BoundedRead> read_bounded(const std::filesystem::path& path,
                                               std::uint64_t max_bytes);

// How `read_bounded` judges the file, opening it and reading nothing: `none` when it would
// read; `missing` only when nothing is there. `Io` when it cannot be inspected or opened (a
// folder on the way that is no folder or cannot be searched, a file this user may not read).
[[nodiscard]] Result<Refusal> bounded_refusal(const std::filesystem::path& path,
                                              std::uint64_t max_bytes);

// Whether a file or folder is there to use. Only `missing` says nothing is there: a link, or
// a file or folder that cannot be inspected or read, is told apart, so what cannot be known
// is never taken for an absence a caller would invite someone to fill.
enum class Presence { missing, link, unreadable, present };

struct PathPresence {
    Presence presence = Presence::missing;
    std::optional<ZorvelError> why{}; // for `link` and `unreadable`: the refusal
};

// "missing", "link", "unreadable" or "present".
[[nodiscard]] std::string_view presence_name(Presence presence);

// Anything at `path` itself, a link not followed: `link` for a link wherever it points (or
// nowhere), `unreadable` when it cannot be inspected, else `present` or `missing`.
[[nodiscard]] PathPresence entry_presence(const std::filesystem::path& path);

// A folder (a link to one followed, as project folders may be): `missing` when nothing is
// there, `unreadable` when it cannot be inspected or opened, is not a folder, or is a link
// that leads nowhere.
[[nodiscard]] PathPresence folder_presence(const std::filesystem::path& path);

// A file opened as `read_bounded` opens it, for a reader that takes it in pieces (a file too
// large to hold whole); the reader checks the text itself.
class BoundedFile {
public:
    BoundedFile(BoundedFile&& other) noexcept;
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;
    BoundedFile& operator=(BoundedFile&&) = delete;
    ~BoundedFile();

    // Its size when it was opened.
    [[nodiscard]] std::uint64_t size() const { return size_; }

    // Reads up to `room` bytes on from the last read to `out`: how many, 0 at the end. `Io`
    // on a read failure, or when the file has grown past its bound since it was opened.
    [[nodiscard]] Result<std::size_t> read_some(char* out, std::size_t room);

    // Up to `n` bytes from `offset` on, fewer at the end; `Io` on a read failure.
    [[nodiscard]] Result<std::string> read_at(std::uint64_t offset, std::size_t n) const;

private:
    friend Result<BoundedFile> open_bounded_file(const std::filesystem::path&, std::uint64_t);
    BoundedFile(int fd, std::uint64_t size, std::uint64_t max_bytes, std::filesystem::path path);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t max_bytes_ = 0;
    std::uint64_t read_ = 0;
    std::filesystem::path path_{};
};

// Opens `path` as `read_bounded` reads it, a refusal failing with `refusal_error`; reads
// nothing.
[[nodiscard]] Result<BoundedFile> open_bounded_file(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes);

} // namespace zorvel::files
