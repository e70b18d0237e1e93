#include "git/facts_detail.hpp"
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/folder_walk.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvel::git {
namespace fs = std::filesystem;

namespace {

constexpr auto k_repo_info_fields = std::tuple{
    fields::field("path", &RepoInfo::path),
    fields::field("remote", &RepoInfo::remote),
    fields::field("branch", &RepoInfo::branch),
    fields::field("dirty", &RepoInfo::dirty),
    fields::field("default_branch", &RepoInfo::default_branch),
    fields::computed("status_reason",
                     [](const RepoInfo& info) {
                         return info.status_unknown
                                    ? std::optional<std::string>(info.status_unknown->reason)
                                    : std::nullopt;
                     }),
    fields::field("operation", &RepoInfo::operation),
    fields::field_or_absent("status_note", &RepoInfo::status_note)};

} // namespace

json::OrderedJson to_json(const RepoInfo& info) {
    return fields::write(info, k_repo_info_fields);
}

std::string redact_remote_userinfo(std::string_view remote) {
    const auto sep = remote.find("://");
    if (sep == std::string_view::npos)
        return std::string(remote);
    const std::string_view scheme = remote.substr(0, sep);
    const std::size_t authority_begin = sep + 3;
    const std::size_t slash = remote.find('/', authority_begin);
    const std::string_view authority = remote.substr(
        authority_begin,
        slash == std::string_view::npos ? std::string_view::npos : slash - authority_begin);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(remote);
    const std::string lower = zorvel::text::ascii_lower(scheme);
    const bool web = lower == "http" || lower == "https";
    const std::string_view userinfo = authority.substr(0, at);
    if (!web && userinfo.find(':') == std::string_view::npos)
        return std::string(remote);
    std::string out(remote.substr(0, authority_begin));
    out += "***";
    out += remote.substr(authority_begin + at);
    return out;
}

namespace detail {

std::string relative_text(const fs::path& root, const fs::path& repo) {
    auto r = root.begin();
    auto p = repo.begin();
    for (; r != root.end() && p != repo.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end())
            break; // trailing separator of the root
        if (*r != *p)
            break;
    }
    fs::path rest;
    if (r == root.end() || (r->empty() && std::next(r) == root.end())) {
        for (; p != repo.end(); ++p) {
            if (!p->empty())
                rest /= *p;
        }
    } else {
        rest = repo;
    }
    // The real bytes of the name: a lossy form could name another folder or none at all.
    std::string text = rest.native();
    return text.empty() ? "." : text;
}

} // namespace detail

std::optional<std::string> detect_default_branch(Scope& scope, const fs::path& repo) {
    return detail::default_branch_facts(scope, repo).name;
}

RepoInfo detail::file_facts(const fs::path& root, const fs::path& repo) {
    RepoInfo info;
    info.path = relative_text(root, repo);
    info.operation = operation_of(repo);
    const auto files = RepoFiles::open(repo);
    if (!files)
        return info;
    if (const auto url = files->origin_url(); url && *url)
        info.remote = redact_remote_userinfo(**url);
    if (const auto head = files->head_branch(); head && *head)
        info.branch = **head;
    if (const auto facts = files->default_branch())
        info.default_branch = facts->name;
    return info;
}

bool root_is_in_repository(const fs::path& root) {
    std::error_code ec;
    for (fs::path folder = root.lexically_normal();; folder = folder.parent_path()) {
        if (fs::symlink_status(folder / ".git", ec).type() != fs::file_type::not_found && !ec)
            return true;
        if (folder == folder.parent_path() || folder.empty())
            return false;
    }
}

RepoInfo repo_info(Scope& scope, const fs::path& root, const fs::path& repo) {
    RepoInfo info;
    info.path = detail::relative_text(root, repo);
    if (const auto refusal = detail::hardened_invocation(scope.state(), repo).refusal) {
        // A git directory that is not the project's own is never read at all.
        if (refusal->kind != RefusalKind::foreign_git_dir)
            info = detail::file_facts(root, repo);
        info.status_unknown = detail::refused_status(*refusal);
        return info;
    }
    // One status child; the rest from the repository's files where they are sure. They
    // are trusted only once git itself accepted the repository.
    const auto files = detail::RepoFiles::open(repo);
    auto status =
        detail::read_status(scope, root, repo, detail::AheadBehind::no, files ? &*files : nullptr);
    info.operation = detail::operation_of(repo);
    if (status) {
        info.remote = detail::origin_url(scope, repo, files ? &*files : nullptr);
        info.branch = std::move(status->branch);
        info.dirty = status->dirty;
        info.default_branch =
            detail::default_branch_facts(scope, repo, files ? &*files : nullptr).name;
        (void)detail::judge_submodules(scope, repo, info);
        return info;
    }
    if (status.error().gap == StatusGap::timed_out) {
        // Another child would wait as long: the files answer what they can.
        info = detail::file_facts(root, repo);
        info.status_unknown = std::move(status.error());
        return info;
    }
    info.status_unknown = std::move(status.error());
    info.remote = detail::origin_url(scope, repo);
    if (auto branch = detail::optional_output(scope, repo, {"branch", "--show-current"});
        branch && !branch->empty()) {
        // No work tree (a bare repository, a broken one): the status failed, but the branch
        // may still be known.
        info.branch = std::move(*branch);
    }
    info.default_branch = detect_default_branch(scope, repo);
    return info;
}

std::string simplify_extended_length_path(const fs::path& path) {
    const std::string text = display_path(path);
    if (text.starts_with("\\\\?\\UNC\\"))
        return "\\\\" + text.substr(8);
    if (text.starts_with("\\\\?\\"))
        return text.substr(4);
    return text;
}

namespace {

bool has_git_entry(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / ".git", ec);
}

// A linked worktree (`git worktree add`): its `.git` is a file naming a git directory that
// has a `commondir`.
bool is_linked_worktree(const fs::path& work_tree) {
    std::error_code ec;
    if (!fs::is_regular_file(work_tree / ".git", ec))
        return false;
    const auto git_dir = detail::work_tree_git_dir(work_tree);
    return git_dir && fs::exists(fs::symlink_status(*git_dir / "commondir", ec));
}

bool is_skipped_name(std::string_view name) {
    return name == ".git" || name == "node_modules" || name == "target";
}

// Repositories whose status is read at once, at the least (see `discover_repositories`).
constexpr std::size_t k_min_status_jobs = 4;

// A level this wide is listed by a pool; a narrower one costs less than waking threads.
constexpr std::size_t k_pooled_level = 32;

// One directory of the walk, below the root's open folder.
struct WalkDir {
    std::string relative; // empty for the root itself
    bool check = true;    // whether a `.git` here makes it a repository to visit
};

struct DirListing {
    bool git_here = false;
    // False when the listing failed or stopped short: `.git` is then looked up by path.
    bool listed = true;
    std::vector<std::string> children; // the folders to enter, relative to the root
};

// Opens a folder below the root with no link followed on the way, last component included.
int open_below(int root_fd, const std::string& relative) {
    static std::atomic<bool> resolve_supported{true};
    if (resolve_supported.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        const auto fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return static_cast<int>(fd);
        // An older kernel, or a filter that refuses the call: each component is checked
        // as it was listed, and the last one here.
        resolve_supported.store(false, std::memory_order_relaxed);
    }
    return ::openat(root_fd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The kind of an entry the listing did not tell, from the entry itself (`Unknown` when gone).
files::EntryKind kind_at(int dir_fd, std::string_view name, int flags) {
    struct stat info {};

    const std::string text(name);
    if (::fstatat(dir_fd, text.c_str(), &info, flags) != 0)
        return files::EntryKind::Unknown;
    return files::kind_of_mode(info.st_mode);
}

// Whether a `.git` link in the folder leads somewhere.
bool git_link_leads_somewhere(int dir_fd) {
    struct stat info {};

    return ::fstatat(dir_fd, ".git", &info, 0) == 0;
}

// Lists one directory of the walk: whether it holds a `.git` (a link counts only when it
// leads somewhere) and the folders under it to enter (never a link, never a skipped name).
void list_walk_dir(int root_fd, const WalkDir& dir, DirListing& out, files::Listing& scratch) {
    int fd = root_fd;
    if (!dir.relative.empty()) {
        fd = open_below(root_fd, dir.relative);
        if (fd < 0) {
            // Unreadable (as a listing that skips what it may not read), or no longer a
            // folder reached without a link: nothing here. Otherwise it is looked up by path.
            out.listed = errno == EACCES || errno == ELOOP || errno == ENOTDIR;
            return;
        }
    }
    const int failed = files::list_folder(fd, scratch);
    out.listed = failed == 0;
    for (const auto& item : scratch.items) {
        const std::string_view name = scratch.name(item);
        files::EntryKind kind = item.kind;
        if (name == ".git") {
            if (kind == files::EntryKind::Unknown)
                kind = kind_at(fd, name, AT_SYMLINK_NOFOLLOW);
            out.git_here =
                out.git_here || kind != files::EntryKind::Symlink || git_link_leads_somewhere(fd);
            continue;
        }
        if (is_skipped_name(name))
            continue;
        if (kind == files::EntryKind::Unknown)
            kind = kind_at(fd, name, AT_SYMLINK_NOFOLLOW);
        if (kind != files::EntryKind::Directory)
            continue;
        std::string child;
        child.reserve(dir.relative.size() + 1 + name.size());
        if (!dir.relative.empty()) {
            child += dir.relative;
            child += '/';
        }
        child += name;
        out.children.push_back(std::move(child));
    }
    if (fd != root_fd)
        ::close(fd);
}

// One level of the walk, listed a chunk at a time by whoever claims the next chunk first
// (the pool's workers and the visiting thread alike), so chunks end roughly in order.
class LevelListing {
public:
    LevelListing(int root_fd, const std::vector<WalkDir>& dirs, std::size_t chunk)
        : root_fd_(root_fd)
        , dirs_(dirs)
        , listings_(dirs.size())
        , chunk_(std::max<std::size_t>(chunk, 1))
        , chunks_((dirs.size() + chunk_ - 1) / chunk_)
        , done_(std::make_unique<std::atomic<int>[]>(chunks_)) {}

    [[nodiscard]] std::size_t chunks() const { return chunks_; }

    // Lists the next chunk nobody has claimed; false when none is left.
    bool list_next() {
        const std::size_t claimed = next_.fetch_add(1, std::memory_order_relaxed);
        if (claimed >= chunks_)
            return false;
        files::Listing scratch;
        const std::size_t end = std::min(dirs_.size(), (claimed + 1) * chunk_);
        for (std::size_t i = claimed * chunk_; i < end && !budget::spent(); ++i)
            list_walk_dir(root_fd_, dirs_[i], listings_[i], scratch);
        done_[claimed].store(1, std::memory_order_release);
        done_[claimed].notify_all();
        return true;
    }

    // Returns once directory `i` is listed, listing chunks meanwhile while any is left.
    void wait_listed(std::size_t i) {
        std::atomic<int>& done = done_[i / chunk_];
        while (done.load(std::memory_order_acquire) == 0) {
            if (!list_next())
                done.wait(0, std::memory_order_acquire);
        }
    }

    [[nodiscard]] DirListing& listing(std::size_t i) { return listings_[i]; }

private:
    int root_fd_;
    const std::vector<WalkDir>& dirs_;
    std::vector<DirListing> listings_;
    std::size_t chunk_;
    std::size_t chunks_;
    std::unique_ptr<std::atomic<int>[]> done_;
    std::atomic<std::size_t> next_{0};
};

// Waits for a pool's jobs when it goes out of scope.
struct PoolDrain {
    explicit PoolDrain(std::optional<parallel::Pool>& drained)
        : pool(drained) {}

    PoolDrain(const PoolDrain&) = delete;
    PoolDrain& operator=(const PoolDrain&) = delete;

    ~PoolDrain() {
        if (pool)
            pool->wait();
    }

    std::optional<parallel::Pool>& pool;
};

} // namespace

bool is_skipped_folder(const fs::path& path) {
    return is_skipped_name(path.filename().native());
}

bool is_worktree_of_project_under(const fs::path& root, const fs::path& work_tree) {
    return worktree_project_under(root, work_tree).has_value();
}

std::optional<fs::path> worktree_project_under(const fs::path& root, const fs::path& work_tree) {
    if (!is_linked_worktree(work_tree))
        return std::nullopt;
    const auto git_dir = detail::work_tree_git_dir(work_tree);
    if (!git_dir)
        return std::nullopt;
    // `commondir` names the main repository's git directory, relative to the worktree's.
    auto text = files::read_regular_file_bounded(*git_dir / "commondir", 4096);
    if (!text || !*text)
        return std::nullopt;
    std::string_view named = **text;
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r'))
        named.remove_suffix(1);
    if (named.empty() || named.find('\n') != std::string_view::npos)
        return std::nullopt;
    fs::path common(named);
    if (common.is_relative())
        common = *git_dir / common;
    std::error_code ec;
    common = fs::canonical(common, ec);
    if (ec || common.filename() != ".git")
        return std::nullopt; // a bare repository has no checkout of its own here
    const fs::path main = common.parent_path();
    const fs::path base = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    const fs::path self = fs::canonical(work_tree, ec);
    if (ec || self == main)
        return std::nullopt;
    auto at = base.begin();
    auto part = main.begin();
    for (; at != base.end(); ++at, ++part)
        if (part == main.end() || *part != *at)
            return std::nullopt;
    for (; part != main.end(); ++part)
        if (is_skipped_folder(*part))
            return std::nullopt;
    return main;
}

bool walk_repository_folders(const fs::path& root,
                             const std::function<RepositoryWalk(const fs::path&)>& visit) {
    // The root's own name counts too: a root called `target` is never searched.
    fs::path root_name = root;
    while (!root_name.empty() && root_name.filename().empty() && root_name.has_parent_path()
           && root_name.parent_path() != root_name)
        root_name = root_name.parent_path();
    if (is_skipped_folder(root_name))
        return true;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(root, ec)) && has_git_entry(root)
        && visit(root) == RepositoryWalk::skip)
        return true;
    if (budget::spent())
        return false;
    // The root is the caller's: a link naming it is followed, as a path would be.
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
        return true;
    const files::Folder root_folder(root_fd);

    // Level by level: a level's directories are listed in chunks, by a pool when there
    // are many (listing is nearly all of the walk's time), and visited here chunk by chunk
    // in the order they were found as soon as each is listed, so `visit` runs on this
    // thread, serially, in the same order on every run, while the rest is still being
    // listed; only the children of entered directories make the next level. An unreadable
    // or vanished directory only loses itself.
    std::vector<WalkDir> dirs{{.relative = {}, .check = false}};
    std::optional<parallel::Pool> pool;
    const std::size_t workers = parallel::cpu_count();
    while (!dirs.empty()) {
        std::vector<WalkDir> next;
        {
            const bool pooled = workers > 1 && dirs.size() >= k_pooled_level;
            LevelListing level(root_fd,
                               dirs,
                               pooled ? std::clamp<std::size_t>(dirs.size() / (workers * 8), 4, 64)
                                      : dirs.size());
            // The workers hold the level: it ends once they are done, however this block ends.
            const PoolDrain drain(pool);
            if (pooled) {
                if (!pool)
                    pool.emplace(workers);
                for (std::size_t w = 1; w < std::min(workers, level.chunks()); ++w)
                    pool->submit([&level] {
                        while (level.list_next()) {
                        }
                    });
            }
            for (std::size_t i = 0; i < dirs.size(); ++i) {
                level.wait_listed(i);
                // A listing skipped for the budget is never taken for an empty directory.
                if (budget::spent())
                    return false;
                DirListing& listing = level.listing(i);
                if (dirs[i].check) {
                    bool git_here = listing.git_here;
                    fs::path dir;
                    if (git_here || !listing.listed) {
                        dir = root / dirs[i].relative;
                        git_here = git_here || has_git_entry(dir);
                    }
                    if (git_here && visit(dir) == RepositoryWalk::skip)
                        continue;
                }
                for (auto& child : listing.children)
                    next.push_back({.relative = std::move(child), .check = true});
            }
        }
        dirs = std::move(next);
    }
    return true;
}

Result<std::vector<RepoInfo>> discover_repositories(Scope& scope, const fs::path& root) {
    // The facts of each repository are independent reads: they are gathered by a pool
    // while the walk goes on, each into its own slot, so the sorted list is the same as
    // one gathered after another. A job mostly waits for its git child to start in its
    // sandbox and end, so a small machine runs a few more of them than it has CPUs.
    std::deque<RepoInfo> slots;
    parallel::Pool pool(std::max<std::size_t>(parallel::cpu_count(), k_min_status_jobs));
    const bool whole = walk_repository_folders(root, [&](const fs::path& repo) {
        RepoInfo* slot = &slots.emplace_back();
        // Each job its own findings: a scope is one thread's.
        pool.submit([slot, &root, repo, worker = std::make_shared<Scope>(scope.sibling())] {
            *slot = repo_info(*worker, root, repo);
        });
        return RepositoryWalk::enter;
    });
    pool.wait();
    // A search the request's time did not finish is no list of the workspace's projects: a
    // partial one would read as projects gone.
    if (!whole)
        return fail(ZorvelError::io(budget::spent_reason()
                                    + "; the workspace was not searched to its end"));
    std::vector<RepoInfo> found;
    found.assign(std::make_move_iterator(slots.begin()), std::make_move_iterator(slots.end()));
    std::stable_sort(found.begin(), found.end(), [](const RepoInfo& a, const RepoInfo& b) {
        return a.path < b.path;
    });
    return found;
}

RepoInfo repo_info(const fs::path& root, const fs::path& repo) {
    Scope scope(root);
    return repo_info(scope, root, repo);
}

std::optional<std::string> detect_default_branch(const fs::path& repo) {
    Scope unscoped;
    return detect_default_branch(unscoped, repo);
}

Result<std::vector<RepoInfo>> discover_repositories(const fs::path& root) {
    Scope scope(root);
    return discover_repositories(scope, root);
}

} // namespace zorvel::git
