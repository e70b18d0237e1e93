/*
 * Cleans up what a worktree creation that died part-way leaves in a git repository: half-made
 * registrations and stale lock files. For registrations, the porcelain list from git is parsed
 * into records, each is tested for signs of an unfinished checkout, and matches are removed or
 * pruned through git. For locks, a creating process keeps a record file in the common directory
 * with its pid, start time and lock paths. A later process reads that record and deletes the named
 * locks only once the recorded process is gone. Writer and reader share the record name and the
 * lock path check, so the two sides must change together.
 */
#include "git/worktree_repair_detail.hpp"

#include <zorvel/git/runner.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/process_life.hpp>

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

namespace {

bool repair_exits_zero(const Result<process::RunResult>& result) {
    return result && result->exit_code && *result->exit_code == 0;
}

// An empty id does not count as zeros, so an entry for which git printed no HEAD line is not
// mistaken for an unborn checkout.
bool all_zeros(std::string_view oid) {
    return !oid.empty() && oid.find_first_not_of('0') == std::string_view::npos;
}

} // namespace

// With -z each attribute ends in a NUL, so paths containing newlines survive. A "worktree" field
// opens a new entry and the fields after it fill in that entry. A failed git run gives an empty
// list, the same as no entries.
std::vector<RegisteredWorktree> list_worktrees(Scope& scope, const fs::path& repo) {
    std::vector<RegisteredWorktree> out;
    const auto run = run_git_raw(scope, repo, {"worktree", "list", "--porcelain", "-z"});
    if (!repair_exits_zero(run))
        return out;
    std::string_view rest = run->stdout_data;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view field = rest.substr(0, end);
        // Without a final NUL the last field takes the whole remainder, and clearing `rest` is
        // what ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto value = [&field](std::string_view key) {
            // Skips the key and its separator. The clamp matters for a bare "locked": 7 is cut to
            // its size of 6, giving an empty reason rather than an out-of-range throw.
            return std::string(field.substr(std::min(field.size(), key.size() + 1)));
        };
        if (field.starts_with("worktree ")) {
            out.push_back(RegisteredWorktree{.path = fs::path(value("worktree"))});
            continue;
        }
        if (out.empty())
            continue;
        auto& w = out.back();
        // The 18 is the length of "branch refs/heads/", so "branch refs/heads/topic" yields
        // "topic".
        if (field.starts_with("HEAD "))
            w.head = value("HEAD");
        else if (field.starts_with("branch refs/heads/"))
            w.branch = std::string(field.substr(18));
        else if (field == "locked" || field.starts_with("locked "))
            w.locked = value("locked");
        else if (field == "prunable" || field.starts_with("prunable "))
            w.prunable = true;
    }
    return out;
}

bool left_by_a_dead_creator(const RegisteredWorktree& w) {
    // git unlocks a new worktree only once its checkout is complete; a lock of another
    // reason is the user's, and keeps even a missing folder theirs.
    if (w.locked)
        return *w.locked == "initializing";
    return all_zeros(w.head) || w.prunable;
}

std::vector<RegisteredWorktree>
remove_dead_registrations(Scope& scope, const fs::path& root, const fs::path& repo) {
    auto listed = list_worktrees(scope, repo);
    std::vector<RegisteredWorktree> removed;
    bool prune = false;
    std::error_code ec;
    const auto home = fs::weakly_canonical(root, ec);
    const auto inside = [&](const fs::path& path) {
        const auto place = fs::weakly_canonical(path, ec);
        return !ec && paths::is_inside(home, place) && place != home;
    };
    // Git lists the main worktree first, so starting at 1 keeps it from ever being considered for
    // removal.
    for (std::size_t i = 1; i < listed.size(); ++i) {
        auto& w = listed[i];
        if (!left_by_a_dead_creator(w))
            continue;
        // A folder elsewhere is never ours to delete; its registration waits for it to go.
        const bool ours = inside(w.path);
        if (!ours && fs::exists(fs::symlink_status(w.path, ec)))
            continue;
        // The folder git made for it holds nothing but the half-made checkout.
        if (!ours
            || !git_status(
                scope, repo, {"worktree", "remove", "--force", "--force", "--", w.path.string()})) {
            // No folder (or no link in it) to remove with: unlocked, git prunes it.
            if (w.locked)
                (void)git_status(scope, repo, {"worktree", "unlock", "--", w.path.string()});
            // Pruning covers the whole repository, so one run after the loop serves every entry
            // that needed it, once their locks are released.
            prune = true;
        }
        removed.push_back(std::move(w));
    }
    if (prune)
        (void)git_status(scope, repo, {"worktree", "prune"});
    return removed;
}

std::string creation_marker(const fs::path& target) {
    std::error_code ec;
    const auto place = fs::weakly_canonical(target, ec);
    return "larkspan: worktree at " + (ec ? target : place).string();
}

// True only when the branch reflog holds a single entry and that entry carries the prefix from
// creation_marker. Any later commit or reset adds a second line, and the newline then makes this
// false. The path after the prefix is not compared.
bool made_by_us_and_unmoved(Scope& scope, const fs::path& repo, std::string_view branch) {
    const auto log = git_output(
        scope,
        repo,
        {"log", "--walk-reflogs", "--format=%gs", "refs/heads/" + std::string(branch), "--"});
    return log && log->starts_with("larkspan: worktree at ")
           && log->find('\n') == std::string::npos;
}

namespace {

constexpr std::string_view k_creator_record = "larkspan-creator";
constexpr std::size_t k_creator_record_bound = 64 * 1024;

// A lock path a record may name: relative, below the common directory, a `.lock` file.
bool is_lock_path(std::string_view lock) {
    if (lock.empty() || lock.front() == '/' || !lock.ends_with(".lock"))
        return false;
    for (const auto& part : fs::path(lock))
        if (part == ".." || part == "." || part.empty())
            return false;
    // An embedded NUL would cut the path short at the system call, so the file touched would
    // differ from the one checked.
    return lock.find('\0') == std::string_view::npos;
}

} // namespace

CreatorRecord::CreatorRecord(fs::path common_dir)
    : common_(std::move(common_dir)) {}

CreatorRecord::~CreatorRecord() {
    // An object that accepted no lock leaves the file alone, since the record there may belong to
    // another process.
    if (locks_.empty())
        return;
    std::error_code ec;
    fs::remove(common_ / k_creator_record, ec);
}

// Rewrites the whole record on each call: a first line with pid and start ticks, then one lock per
// line. A start time that cannot be read is stored as 0, which the reader takes as unknown.
Result<void> CreatorRecord::add(std::string lock) {
    if (!is_lock_path(lock))
        return fail(ZorvelError::invalid_command("`" + lock + "` is not a lock of a git directory"));
    locks_.push_back(std::move(lock));
    std::string body = std::to_string(::getpid()) + " "
                       + std::to_string(process_life::start_ticks(::getpid()).value_or(0)) + "\n";
    for (const auto& l : locks_)
        body += l + "\n";
    return files::write_file_atomic(common_ / k_creator_record, body);
}

// Returns the locks it actually deleted, as paths relative to the common directory. An unreadable
// or malformed record, or a creator not known to be gone, leaves everything in place.
std::vector<std::string> clear_locks_of_a_dead_creator(const fs::path& common_dir) {
    std::vector<std::string> cleared;
    const fs::path record = common_dir / k_creator_record;
    struct stat st{};
    // lstat does not follow links, so a symlink under the record name is refused, as is a file of
    // another user or one above 65536 bytes.
    if (::lstat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || static_cast<std::uint64_t>(st.st_size) > k_creator_record_bound)
        return cleared;
    std::ifstream in(record, std::ios::binary);
    std::string head;
    if (!std::getline(in, head))
        return cleared;
    std::istringstream words(head);
    long long pid = 0;
    std::uint64_t started = 0;
    if (!(words >> pid >> started) || pid <= 1 || pid > std::numeric_limits<pid_t>::max())
        return cleared;
    // The start time tells the creator apart from a newer process that was given the same pid.
    if (!process_life::gone(static_cast<pid_t>(pid),
                            started == 0 ? std::nullopt : std::optional<std::uint64_t>(started)))
        return cleared;
    std::error_code ec;
    const auto home = fs::weakly_canonical(common_dir, ec);
    if (ec)
        return cleared;
    for (std::string lock; std::getline(in, lock);) {
        // The record is only text on disk, so each line passes the same check as in add before it
        // can name a file to delete.
        if (!is_lock_path(lock))
            continue;
        const fs::path place = common_dir / lock;
        // Never through a link: the folder holding the lock must be the common directory's own.
        const auto parent = fs::weakly_canonical(place.parent_path(), ec);
        // Equality with `home` admits locks lying directly in the common directory, such as
        // "packed-refs.lock".
        if (ec || !(parent == home || paths::is_inside(home, parent)))
            continue;
        const auto kind = fs::symlink_status(place, ec);
        if (ec || !fs::is_regular_file(kind))
            continue;
        if (fs::remove(place, ec) && !ec)
            cleared.push_back(lock);
    }
    fs::remove(record, ec);
    return cleared;
}

bool branch_lock_left(const fs::path& common_dir, std::string_view branch) {
    std::error_code ec;
    // symlink_status makes even a dangling link count as a lock. A branch "a/b" is looked up as
    // refs/heads/a/b.lock.
    return fs::exists(fs::symlink_status(common_dir / "refs" / "heads" / (std::string(branch) + ".lock"), ec));
}

} // namespace zorvel::git::detail
