// Snapshots: a content-addressed inventory of the files the path rules let sync, with
// the paths they kept out and why, identified by a digest of the entries.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvel::snapshot {

namespace fs = std::filesystem;

struct SnapshotEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    rules::RuleDecision decision = rules::RuleDecision::Synced;
    std::optional<std::int64_t> modified_unix;
    // Set when the hashed content is a git-lfs pointer: the size of the file it stands for,
    // decided when the snapshot read it (`lfs_pointer_size_of_content`); listed as
    // `state: "pointer"`.
    std::optional<std::uint64_t> lfs_size{};
    // False for rows stored before snapshots recorded the mark: whether they are pointers is
    // not known (listed as `state: "unknown"`), never read as "not a pointer".
    bool lfs_recorded = true;

    bool operator==(const SnapshotEntry&) const = default;
};

struct SnapshotSkipped {
    std::string path;
    std::string reason;
    rules::RuleDecision decision = rules::RuleDecision::Synced;

    bool operator==(const SnapshotSkipped&) const = default;
};

// What says a file is unchanged since its digest was taken: size, modification and change
// times in nanoseconds, inode and device, with that digest. The change time moves on every
// write and cannot be set back, so equal stamps mean the digest still holds.
struct FileStamp {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::string sha256;
    // The git-lfs mark of the content behind that digest, reused with it.
    std::optional<std::uint64_t> lfs_size{};

    bool operator==(const FileStamp&) const = default;
};

// The stamps of an earlier snapshot by path.
using DigestCache = std::unordered_map<std::string, FileStamp>;

// A snapshot's header: its id, root, time and counts.
struct StateSnapshot {
    std::string snapshot_id;
    std::string root;
    std::int64_t created_at = 0;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t skipped_count = 0;

    bool operator==(const StateSnapshot&) const = default;
};

struct SnapshotReport {
    std::string snapshot_id;
    std::string root;
    std::int64_t created_at = 0;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t skipped_count = 0;
    std::vector<SnapshotEntry> entries;
    std::vector<SnapshotSkipped> skipped;
    // Stamps of the hashed files whose times had settled before the walk began (a file
    // written within the same clock tick as its hashing could keep its times), for the next
    // snapshot to reuse; never returned.
    std::vector<FileStamp> stamps;

    bool operator==(const SnapshotReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const SnapshotEntry& entry);

// The one judgement of a snapshot's content as a git-lfs pointer, made on the bytes it
// hashes: the size of the file the pointer stands for, or none for any other content.
[[nodiscard]] std::optional<std::uint64_t> lfs_pointer_size_of_content(std::string_view content);

inline constexpr std::string_view k_special_entry_reason =
    "special filesystem entry is not snapshotted";
inline constexpr std::string_view k_default_skip_reason = "Zorvel Rules decision";
inline constexpr std::string_view k_non_utf8_name_reason =
    "file name is not valid UTF-8 and is not snapshotted";
inline constexpr std::string_view k_vanished_entry_reason =
    "entry vanished or changed kind during the walk and is not snapshotted";
inline constexpr std::string_view k_linked_worktree_reason =
    "linked git worktree is not snapshotted";
inline constexpr std::string_view k_unreadable_entry_reason =
    "entry cannot be read and is not snapshotted";

// The reason a file is left out when the request's time budget ran out before its last
// block was hashed: "not hashed: the request's time ran out at `{path}`; call again to
// continue". Such a file is never an entry: half a digest is no digest.
[[nodiscard]] std::string out_of_time_reason(std::string_view path);

// The reason an entry that could not be read is left out: the reason above and the
// system's words for `err`.
[[nodiscard]] std::string unreadable_reason(int err);

// Walks the canonical root under its rules, hashing every synced or included regular file
// and recording what the rules keep out, every entry reached through its open folder
// (never a long path from the root, never through a link). Left out, each with its
// reason, and the walk goes on: an entry that vanishes or changes kind between listing and
// reading, one whose name is not UTF-8 (shown escaped), one that cannot be read (a folder
// without permission, a file that fails to read), and a linked git worktree of a
// repository the workspace holds itself (`git::is_worktree_of_project_under`). Digests of
// files whose stamp equals the last persisted snapshot's are reused. `Io` for a root that
// cannot be resolved, `InvalidCommand` for a root that is not a directory,
// `DirectoryWalk` for a root that cannot be listed, or the rules' error.
[[nodiscard]] Result<SnapshotReport> create_snapshot(const fs::path& root);

// The same with the stamps to reuse given (empty: hash every file).
[[nodiscard]] Result<SnapshotReport> create_snapshot(const fs::path& root,
                                                     const DigestCache& previous);

// The root with every link resolved; `Io` when it cannot be, `InvalidCommand` "snapshot
// root `{}` is not a directory" when it is not a directory.
[[nodiscard]] Result<fs::path> canonical_workspace_root(const fs::path& path);

// What one open descriptor says of a regular file: its size and modification time (from
// fstat) and the digest of the bytes read through it.
struct RegularFileRead {
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::int64_t> modified_unix;
    bool operator==(const RegularFileRead&) const = default;
};

// Opens `path` without following a symlink and without waiting on a FIFO, and hashes it
// only when fstat on that descriptor says it is a regular file. Nothing when the entry is
// (by now) a symlink, FIFO, socket, device or directory, or gone; `Io` for other failures.
[[nodiscard]] Result<std::optional<RegularFileRead>> read_regular_file(const fs::path& path);

// SHA-256 of the decimal created_at followed, per entry, by NUL path NUL size NUL digest.
[[nodiscard]] std::string build_snapshot_id(std::int64_t created_at,
                                            const std::vector<SnapshotEntry>& entries);

[[nodiscard]] SnapshotSkipped skipped_from_explanation(const rules::RuleExplanation& explanation);

// Whole Unix seconds of a time point; absent before 1970.
[[nodiscard]] std::optional<std::int64_t> unix_time(std::chrono::system_clock::time_point time);

} // namespace zorvel::snapshot
