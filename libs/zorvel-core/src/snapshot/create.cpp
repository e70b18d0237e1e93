#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::snapshot {
namespace {

ZorvelError walk_error(const fs::path& path, const std::error_code& ec) {
    return ZorvelError::directory_walk("IO error for operation on " + display_path(path) + ": "
                                       + ec.message());
}

enum class EntryType { Directory, RegularFile, Special };

// One kept regular file whose hash a pool worker computes while the walk goes on.
struct FileJob {
    fs::path path;
    std::string relative;
    rules::RuleContext context;
    rules::RuleExplanation explanation;
    std::optional<Result<std::optional<RegularFileRead>>> read{};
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
           std::vector<Step>& steps,
           parallel::Pool& pool)
        : root_(root)
        , rules_(rules)
        , steps_(steps)
        , pool_(pool)
        , has_include_rules_(!rules.include.empty()) {}

    Result<void> walk_directory(const fs::path& dir) {
        std::error_code ec;
        std::vector<fs::path> children;
        fs::directory_iterator it(dir, ec);
        if (ec)
            return fail(walk_error(dir, ec));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                return fail(walk_error(dir, ec));
            children.push_back(it->path());
        }
        if (ec)
            return fail(walk_error(dir, ec));
        std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
            return a.filename().native() < b.filename().native();
        });
        for (const fs::path& child : children)
            ZORVEL_TRY(visit(child));
        return {};
    }

private:
    Result<void> visit(const fs::path& path) {
        ZORVEL_TRY_ASSIGN(std::string relative, normalize_relative(root_, path));
        // Paths are stored and compared as UTF-8 text, where two such names (or a folder
        // of them) would read as one: the name is left out, alone, with its reason.
        if (!text::is_valid_utf8(path.filename().native())) {
            skip(SnapshotSkipped{.path = std::move(relative),
                                 .reason = std::string(k_non_utf8_name_reason),
                                 .decision = rules::RuleDecision::Ignored});
            return {};
        }

        struct stat info {};

        if (::lstat(path.c_str(), &info) != 0)
            return fail(walk_error(path, std::error_code(errno, std::generic_category())));
        EntryType type = EntryType::Special;
        if (S_ISDIR(info.st_mode))
            type = EntryType::Directory;
        else if (S_ISREG(info.st_mode))
            type = EntryType::RegularFile;

        rules::RuleContext context = rules::RuleContext::default_context();
        if (type == EntryType::RegularFile)
            context.file_size = static_cast<std::uint64_t>(info.st_size);
        const rules::RuleExplanation explanation = rules_.explain_relative(relative, context);
        const rules::RuleDecision decision = explanation.decision;
        const bool kept =
            decision == rules::RuleDecision::Synced || decision == rules::RuleDecision::Included;

        switch (type) {
        case EntryType::Directory:
            if (kept)
                return walk_directory(path);
            skip(skipped_from_explanation(explanation));
            // With include rules, an included file may lie below an ignored directory.
            if (decision == rules::RuleDecision::Ignored && has_include_rules_)
                return walk_directory(path);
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
            // The entry may have been swapped since lstat: what counts is the descriptor.
            pool_.submit([slot] { slot->read = read_regular_file(slot->path); });
            return {};
        }
        case EntryType::Special:
            skip(SnapshotSkipped{
                .path = explanation.path,
                .reason = std::string(k_special_entry_reason),
                .decision = decision,
            });
            return {};
        }
        return {};
    }

    void skip(SnapshotSkipped skipped) {
        steps_.push_back(Step{.skipped = std::move(skipped), .file = nullptr});
    }

    const fs::path& root_;
    const rules::ZorvelRules& rules_;
    std::vector<Step>& steps_;
    parallel::Pool& pool_;
    bool has_include_rules_;
};

// Turns the steps into the report's lists, in walk order; the first failed read ends it
// with that read's error, as a walk that stopped there would have.
Result<void>
settle(std::vector<Step>& steps, const rules::ZorvelRules& rules, SnapshotReport& report) {
    for (Step& step : steps) {
        if (step.skipped) {
            report.skipped.push_back(std::move(*step.skipped));
            continue;
        }
        FileJob& job = *step.file;
        if (!*job.read)
            return fail(std::move(job.read->error()));
        auto& read = **job.read;
        const rules::RuleDecision decision = job.explanation.decision;
        if (!read) {
            report.skipped.push_back(SnapshotSkipped{
                .path = job.explanation.path,
                .reason = std::string(k_special_entry_reason),
                .decision = decision,
            });
            continue;
        }
        rules::RuleDecision kept_decision = decision;
        if (read->size != job.context.file_size) {
            // A size rule decides on the size that was hashed.
            job.context.file_size = read->size;
            const auto again = rules.explain_relative(job.relative, job.context);
            if (again.decision != rules::RuleDecision::Synced
                && again.decision != rules::RuleDecision::Included) {
                report.skipped.push_back(skipped_from_explanation(again));
                continue;
            }
            kept_decision = again.decision;
        }
        report.entries.push_back(SnapshotEntry{
            .path = job.explanation.path,
            .size = read->size,
            .sha256 = std::move(read->sha256),
            .decision = kept_decision,
            .modified_unix = read->modified_unix,
        });
        report.total_bytes += read->size;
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
    const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (raw < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENXIO || err == EISDIR)
            return std::optional<RegularFileRead>{};
        return fail(ZorvelError::io("failed to open `" + display_path(path)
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
        return std::optional<RegularFileRead>{};
    ZORVEL_TRY_ASSIGN(std::string digest, sha256_fd_hex(raw, path));
    RegularFileRead read{
        .size = static_cast<std::uint64_t>(info.st_size),
        .sha256 = std::move(digest),
        .modified_unix = std::nullopt,
    };
    if (info.st_mtim.tv_sec >= 0)
        read.modified_unix = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    return read;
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
    ZORVEL_TRY_ASSIGN(rules::ZorvelRules rules, rules::ZorvelRules::load(canonical));
    SnapshotReport report;
    std::vector<Step> steps;
    {
        // Files are hashed on a bounded pool while the walk goes on.
        parallel::Pool pool(parallel::cpu_count());
        Walker walker(canonical, rules, steps, pool);
        auto walked = walker.walk_directory(canonical);
        pool.wait();
        // A read that failed before the walk did is the error a walk in turn would give.
        ZORVEL_TRY(settle(steps, rules, report));
        if (!walked)
            return fail(std::move(walked.error()));
    }
    auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
    std::stable_sort(report.entries.begin(), report.entries.end(), by_path);
    std::stable_sort(report.skipped.begin(), report.skipped.end(), by_path);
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
