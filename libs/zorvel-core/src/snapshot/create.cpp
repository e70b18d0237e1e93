#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/snapshot/store.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zorvel::snapshot {
namespace {

// Named relative to the root: the text goes back to agents, and a machine path is theirs
// to have only as the snapshot's root.
ZorvelError walk_error(std::string_view relative, const std::error_code& ec) {
    return ZorvelError::directory_walk("IO error for operation on `" + std::string(relative)
                                       + "`: " + ec.message());
}

bool is_gone(int err) {
    return err == ENOENT || err == ENOTDIR;
}

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_of(const struct stat& info) {
    return FileStamp{
        .path = {},
        .size = static_cast<std::uint64_t>(info.st_size),
        .mtime_ns = nanoseconds(info.st_mtim),
        .ctime_ns = nanoseconds(info.st_ctim),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .device = static_cast<std::uint64_t>(info.st_dev),
        .sha256 = {},
    };
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns
           && a.inode == b.inode && a.device == b.device;
}

std::optional<std::int64_t> modified_unix_of(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

enum class ReadKind { Hashed, NotRegular, Vanished };

struct FileRead {
    ReadKind kind = ReadKind::Hashed;
    RegularFileRead read{};
    FileStamp stamp{};
};

// Hashes through one descriptor: a file that fits the buffer is read in one call (a short
// read at the size fstat gave is the end), a larger one in large blocks.
Result<std::string> hash_descriptor(int fd, std::uint64_t size, std::string_view shown) {
    constexpr std::size_t k_block = 256 * 1024;
    thread_local std::vector<char> buffer(k_block + 1);
    Sha256 hasher;
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t want = total == 0 && size < k_block ? size + 1 : k_block;
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            return fail(ZorvelError::io("failed to read `" + std::string(shown)
                                        + "`: " + std::strerror(err) + " (os error "
                                        + std::to_string(err) + ")"));
        }
        if (n == 0)
            break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        total += static_cast<std::uint64_t>(n);
        if (total == size && static_cast<std::size_t>(n) < want)
            break;
    }
    return hasher.finish_hex();
}

Result<FileRead> read_file(const fs::path& path, std::string_view shown) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (raw < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENXIO || err == EISDIR)
            return FileRead{.kind = ReadKind::NotRegular};
        if (is_gone(err))
            return FileRead{.kind = ReadKind::Vanished};
        return fail(ZorvelError::io("failed to open `" + std::string(shown)
                                    + "`: " + std::strerror(err) + " (os error "
                                    + std::to_string(err) + ")"));
    }

    struct Closer {
        int fd;

        ~Closer() { ::close(fd); }
    } closer{raw};

    struct stat info {};

    if (::fstat(raw, &info) != 0)
        return fail(ZorvelError::io(std::error_code(errno, std::generic_category())));
    if (!S_ISREG(info.st_mode))
        return FileRead{.kind = ReadKind::NotRegular};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    ZORVEL_TRY_ASSIGN(std::string digest, hash_descriptor(raw, size, shown));
    FileRead out{.kind = ReadKind::Hashed,
                 .read = RegularFileRead{.size = size,
                                         .sha256 = digest,
                                         .modified_unix = modified_unix_of(info)},
                 .stamp = stamp_of(info)};
    out.stamp.sha256 = std::move(digest);
    return out;
}

// A folder made by `git worktree add`: its `.git` is a small file naming
// `<repository>/worktrees/<name>`, a directory holding `commondir`. It is a second checkout
// of a project already in the workspace. A submodule's `.git` file names `modules/` and is
// walked as usual.
bool is_linked_worktree(const fs::path& directory) {
    const fs::path dot_git = directory / ".git";

    struct stat info {};

    if (::lstat(dot_git.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 4096)
        return false;
    auto text = files::read_regular_file_bounded(dot_git, 4096);
    if (!text || !*text || !(*text)->starts_with("gitdir: "))
        return false;
    std::string_view target = std::string_view(**text).substr(8);
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
        target.remove_suffix(1);
    if (target.empty() || target.find('\n') != std::string_view::npos)
        return false;
    fs::path git_dir(target);
    if (git_dir.is_relative())
        git_dir = directory / git_dir;
    git_dir = git_dir.lexically_normal();
    if (!git_dir.has_filename())
        git_dir = git_dir.parent_path();
    if (git_dir.parent_path().filename() != "worktrees")
        return false;

    struct stat common {};

    return ::stat((git_dir / "commondir").c_str(), &common) == 0 && S_ISREG(common.st_mode);
}

enum class EntryType { Directory, RegularFile, Special };

// One kept regular file whose hash a pool worker computes while the walk goes on, or whose
// digest the last snapshot already holds.
struct FileJob {
    fs::path path;
    std::string relative;
    rules::RuleContext context;
    rules::RuleExplanation explanation;
    std::optional<Result<FileRead>> read{};
};

// What the walk met, in walk order: a skipped entry, or a file being hashed. Settling
// them in this order gives the very lists a walk that hashed each file in turn gives.
struct Step {
    std::optional<SnapshotSkipped> skipped{};
    std::unique_ptr<FileJob> file{};
};

class Walker {
public:
    Walker(const fs::path& root,
           const rules::ZorvelRules& rules,
           const DigestCache& previous,
           std::vector<Step>& steps,
           parallel::Pool& pool)
        : root_(root)
        , rules_(rules)
        , previous_(previous)
        , steps_(steps)
        , pool_(pool)
        , has_include_rules_(!rules.include.empty()) {}

    Result<void> walk_root() {
        ZORVEL_TRY_ASSIGN(bool listed, walk_directory(AT_FDCWD, root_.c_str(), root_, "."));
        if (!listed)
            return fail(walk_error(".", std::error_code(ENOENT, std::generic_category())));
        return {};
    }

private:
    struct DirCloser {
        DIR* dir;

        ~DirCloser() { ::closedir(dir); }
    };

    // Lists the folder `name` of the folder open at `at`; each entry is then looked up by
    // its name within its folder, never through a path from the root. False when the
    // folder is gone (or no longer one) by the time it is listed.
    Result<bool>
    walk_directory(int at, const char* name, const fs::path& dir, const std::string& relative) {
        const auto os_error = [](int err) { return std::error_code(err, std::generic_category()); };
        const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (is_gone(err) || err == ELOOP)
                return false;
            return fail(walk_error(relative, os_error(err)));
        }
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr) {
            const int err = errno;
            ::close(fd);
            return fail(walk_error(relative, os_error(err)));
        }
        const DirCloser closer{listing};
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0)
                    return fail(walk_error(relative, os_error(errno)));
                break;
            }
            const std::string_view child(entry->d_name);
            if (child != "." && child != "..")
                names.emplace_back(child);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& child : names)
            ZORVEL_TRY(
                visit(fd, child, dir / child, relative == "." ? child : relative + "/" + child));
        return true;
    }

    Result<void> descend(int at,
                         const std::string& name,
                         const fs::path& path,
                         const rules::RuleExplanation& explanation) {
        ZORVEL_TRY_ASSIGN(bool listed, walk_directory(at, name.c_str(), path, explanation.path));
        if (!listed)
            skip_with(explanation, k_vanished_entry_reason);
        return {};
    }

    Result<void>
    visit(int at, const std::string& name, const fs::path& path, std::string relative) {
        // Paths are stored and compared as UTF-8 text, where two such names (or a folder
        // of them) would read as one: the name is left out, alone, with its reason.
        if (!text::is_valid_utf8(name)) {
            skip(SnapshotSkipped{.path = text::lossy_utf8(relative),
                                 .reason = std::string(k_non_utf8_name_reason),
                                 .decision = rules::RuleDecision::Ignored});
            return {};
        }

        struct stat info {};

        bool gone = false;
        if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (!is_gone(err))
                return fail(walk_error(relative, std::error_code(err, std::generic_category())));
            gone = true;
        }
        EntryType type = EntryType::Special;
        if (!gone && S_ISDIR(info.st_mode))
            type = EntryType::Directory;
        else if (!gone && S_ISREG(info.st_mode))
            type = EntryType::RegularFile;

        rules::RuleContext context = rules::RuleContext::default_context();
        if (type == EntryType::RegularFile)
            context.file_size = static_cast<std::uint64_t>(info.st_size);
        const rules::RuleExplanation explanation = rules_.explain_relative(relative, context);
        const rules::RuleDecision decision = explanation.decision;
        const bool kept =
            decision == rules::RuleDecision::Synced || decision == rules::RuleDecision::Included;
        if (gone) {
            skip_with(explanation, k_vanished_entry_reason);
            return {};
        }

        switch (type) {
        case EntryType::Directory:
            if (kept) {
                if (is_linked_worktree(path)) {
                    skip(SnapshotSkipped{.path = explanation.path,
                                         .reason = std::string(k_linked_worktree_reason),
                                         .decision = rules::RuleDecision::Ignored});
                    return {};
                }
                return descend(at, name, path, explanation);
            }
            skip(skipped_from_explanation(explanation));
            // With include rules, an included file may lie below an ignored directory.
            if (decision == rules::RuleDecision::Ignored && has_include_rules_)
                return descend(at, name, path, explanation);
            return {};
        case EntryType::RegularFile: {
            if (!kept) {
                skip(skipped_from_explanation(explanation));
                return {};
            }
            auto job = std::make_unique<FileJob>(FileJob{.path = path,
                                                         .relative = std::move(relative),
                                                         .context = std::move(context),
                                                         .explanation = explanation});
            FileJob* slot = job.get();
            steps_.push_back(Step{.skipped = std::nullopt, .file = std::move(job)});
            if (reuse(*slot, info))
                return {};
            // The entry may have been swapped since lstat: what counts is the descriptor.
            pool_.submit([slot] { slot->read = read_file(slot->path, slot->explanation.path); });
            return {};
        }
        case EntryType::Special:
            skip_with(explanation, k_special_entry_reason);
            return {};
        }
        return {};
    }

    // The last snapshot's digest, when the file's stamp is the one it was taken with.
    bool reuse(FileJob& job, const struct stat& info) {
        const auto found = previous_.find(job.explanation.path);
        if (found == previous_.end())
            return false;
        FileStamp stamp = stamp_of(info);
        if (!same_stamp(stamp, found->second))
            return false;
        stamp.sha256 = found->second.sha256;
        job.read = FileRead{.kind = ReadKind::Hashed,
                            .read = RegularFileRead{.size = stamp.size,
                                                    .sha256 = stamp.sha256,
                                                    .modified_unix = modified_unix_of(info)},
                            .stamp = std::move(stamp)};
        return true;
    }

    void skip_with(const rules::RuleExplanation& explanation, std::string_view reason) {
        skip(SnapshotSkipped{
            .path = explanation.path,
            .reason = std::string(reason),
            .decision = explanation.decision,
        });
    }

    void skip(SnapshotSkipped skipped) {
        steps_.push_back(Step{.skipped = std::move(skipped), .file = nullptr});
    }

    const fs::path& root_;
    const rules::ZorvelRules& rules_;
    const DigestCache& previous_;
    std::vector<Step>& steps_;
    parallel::Pool& pool_;
    bool has_include_rules_;
};

// Turns the steps into the report's lists, in walk order; the first failed read ends it
// with that read's error, as a walk that stopped there would have.
Result<void> settle(std::vector<Step>& steps,
                    const rules::ZorvelRules& rules,
                    std::int64_t settled_before_ns,
                    SnapshotReport& report) {
    for (Step& step : steps) {
        if (step.skipped) {
            report.skipped.push_back(std::move(*step.skipped));
            continue;
        }
        FileJob& job = *step.file;
        if (!*job.read)
            return fail(std::move(job.read->error()));
        FileRead& outcome = **job.read;
        const rules::RuleDecision decision = job.explanation.decision;
        if (outcome.kind != ReadKind::Hashed) {
            report.skipped.push_back(SnapshotSkipped{
                .path = job.explanation.path,
                .reason = std::string(outcome.kind == ReadKind::Vanished ? k_vanished_entry_reason
                                                                         : k_special_entry_reason),
                .decision = decision,
            });
            continue;
        }
        RegularFileRead& read = outcome.read;
        rules::RuleDecision kept_decision = decision;
        if (read.size != job.context.file_size) {
            // A size rule decides on the size that was hashed.
            job.context.file_size = read.size;
            const auto again = rules.explain_relative(job.relative, job.context);
            if (again.decision != rules::RuleDecision::Synced
                && again.decision != rules::RuleDecision::Included) {
                report.skipped.push_back(skipped_from_explanation(again));
                continue;
            }
            kept_decision = again.decision;
        }
        if (outcome.stamp.mtime_ns < settled_before_ns
            && outcome.stamp.ctime_ns < settled_before_ns) {
            outcome.stamp.path = job.explanation.path;
            report.stamps.push_back(std::move(outcome.stamp));
        }
        report.entries.push_back(SnapshotEntry{
            .path = job.explanation.path,
            .size = read.size,
            .sha256 = std::move(read.sha256),
            .decision = kept_decision,
            .modified_unix = read.modified_unix,
        });
        report.total_bytes += read.size;
    }
    return {};
}

} // namespace

void to_json(json::OrderedJson& out, const SnapshotEntry& entry) {
    out = json::OrderedJson::object();
    out["path"] = entry.path;
    out["size"] = entry.size;
    out["sha256"] = entry.sha256;
    out["decision"] = rules::rule_decision_name(entry.decision);
    out["modified_unix"] =
        entry.modified_unix ? json::OrderedJson(*entry.modified_unix) : json::OrderedJson(nullptr);
}

Result<fs::path> canonical_workspace_root(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec)
        return fail(ZorvelError::io(ec));
    if (!fs::is_directory(canonical, ec))
        return fail(ZorvelError::invalid_command("snapshot root `" + display_path(canonical)
                                                 + "` is not a directory"));
    return canonical;
}

Result<std::string> normalize_relative(const fs::path& root, const fs::path& path) {
    return rules::normalize_relative(root, path);
}

Result<std::string> sha256_file(const fs::path& path) {
    return sha256_file_hex(path);
}

Result<std::optional<RegularFileRead>> read_regular_file(const fs::path& path) {
    ZORVEL_TRY_ASSIGN(FileRead outcome, read_file(path, display_path(path)));
    if (outcome.kind != ReadKind::Hashed)
        return std::optional<RegularFileRead>{};
    return std::optional<RegularFileRead>(std::move(outcome.read));
}

std::string build_snapshot_id(std::int64_t created_at, const std::vector<SnapshotEntry>& entries) {
    Sha256 hash;
    hash.update(std::to_string(created_at));
    const std::string_view nul("\0", 1);
    for (const SnapshotEntry& entry : entries) {
        hash.update(nul);
        hash.update(entry.path);
        hash.update(nul);
        hash.update(std::to_string(entry.size));
        hash.update(nul);
        hash.update(entry.sha256);
    }
    return hash.finish_hex();
}

SnapshotSkipped skipped_from_explanation(const rules::RuleExplanation& explanation) {
    return SnapshotSkipped{
        .path = explanation.path,
        .reason = explanation.matches.empty() ? std::string(k_default_skip_reason)
                                              : explanation.matches.front().reason,
        .decision = explanation.decision,
    };
}

std::optional<std::int64_t> unix_time(std::chrono::system_clock::time_point time) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    if (time < std::chrono::system_clock::time_point{})
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

std::int64_t unix_now() {
    return unix_time(std::chrono::system_clock::now()).value_or(0);
}

Result<SnapshotReport> create_snapshot(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(fs::path canonical, canonical_workspace_root(root));
    return create_snapshot(canonical, last_snapshot_stamps_at(canonical));
}

Result<SnapshotReport> create_snapshot(const fs::path& root, const DigestCache& previous) {
    ZORVEL_TRY_ASSIGN(fs::path canonical, canonical_workspace_root(root));
    ZORVEL_TRY_ASSIGN(rules::ZorvelRules rules, rules::ZorvelRules::load(canonical));

    // A file whose times fall within a clock tick or two of the walk could still be written
    // without moving them: its stamp is not kept for reuse.
    struct timespec now {};

    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t settled_before_ns = nanoseconds(now) - 2'000'000'000;
    SnapshotReport report;
    std::vector<Step> steps;
    {
        // Files are hashed on a bounded pool while the walk goes on.
        parallel::Pool pool(parallel::cpu_count());
        Walker walker(canonical, rules, previous, steps, pool);
        auto walked = walker.walk_root();
        pool.wait();
        // A read that failed before the walk did is the error a walk in turn would give.
        ZORVEL_TRY(settle(steps, rules, settled_before_ns, report));
        if (!walked)
            return fail(std::move(walked.error()));
    }
    auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
    std::stable_sort(report.entries.begin(), report.entries.end(), by_path);
    std::stable_sort(report.skipped.begin(), report.skipped.end(), by_path);
    std::stable_sort(report.stamps.begin(), report.stamps.end(), by_path);
    // Names that are not UTF-8 may share their shown form: one row stands for them.
    const auto same_path = [](const auto& a, const auto& b) { return a.path == b.path; };
    report.skipped.erase(std::unique(report.skipped.begin(), report.skipped.end(), same_path),
                         report.skipped.end());
    report.created_at = unix_now();
    report.snapshot_id = build_snapshot_id(report.created_at, report.entries);
    report.root = display_path(canonical);
    report.file_count = report.entries.size();
    report.skipped_count = report.skipped.size();
    return report;
}

} // namespace zorvel::snapshot
