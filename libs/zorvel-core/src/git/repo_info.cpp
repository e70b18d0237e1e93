#include "git/facts_detail.hpp"
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <deque>

namespace zorvel::git {
namespace fs = std::filesystem;

void to_json(json::OrderedJson& out, const RepoInfo& info) {
    out = json::OrderedJson::object();
    out["path"] = info.path;
    out["remote"] = json::optional_json(info.remote);
    out["branch"] = json::optional_json(info.branch);
    out["dirty"] = json::optional_json(info.dirty);
    out["default_branch"] = json::optional_json(info.default_branch);
    out["status_reason"] =
        info.status_unknown ? json::OrderedJson(info.status_unknown->reason) : json::OrderedJson();
    out["operation"] = json::optional_json(info.operation);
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

std::optional<std::string> detect_default_branch(const fs::path& repo) {
    return detail::default_branch_facts(repo).name;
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

RepoInfo repo_info(const fs::path& root, const fs::path& repo) {
    const GitScope scope(root);
    RepoInfo info;
    info.path = detail::relative_text(root, repo);
    if (const auto refusal = detail::hardened_invocation(repo).refusal) {
        // A git directory that is not the project's own is never read at all.
        if (refusal->kind != RefusalKind::foreign_git_dir)
            info = detail::file_facts(root, repo);
        info.status_unknown = detail::refused_status(*refusal);
        return info;
    }
    // One status child; the rest from the repository's files where they are sure. They
    // are trusted only once git itself accepted the repository.
    const auto files = detail::RepoFiles::open(repo);
    auto status = detail::read_status(repo, detail::AheadBehind::no, files ? &*files : nullptr);
    info.operation = detail::operation_of(repo);
    if (status) {
        info.remote = detail::origin_url(repo, files ? &*files : nullptr);
        info.branch = std::move(status->branch);
        info.dirty = status->dirty;
        info.default_branch = detail::default_branch_facts(repo, files ? &*files : nullptr).name;
        (void)detail::judge_submodules(repo, info);
        return info;
    }
    if (status.error().gap == StatusGap::timed_out) {
        // Another child would wait as long: the files answer what they can.
        info = detail::file_facts(root, repo);
        info.status_unknown = std::move(status.error());
        return info;
    }
    info.status_unknown = std::move(status.error());
    info.remote = detail::origin_url(repo);
    if (auto branch = detail::optional_output(repo, {"branch", "--show-current"});
        branch && !branch->empty()) {
        // No work tree (a bare repository, a broken one): the status failed, but the branch
        // may still be known.
        info.branch = std::move(*branch);
    }
    info.default_branch = detect_default_branch(repo);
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

} // namespace

bool is_skipped_folder(const fs::path& path) {
    const auto name = path.filename();
    return name == ".git" || name == "node_modules" || name == "target";
}

bool is_worktree_of_project_under(const fs::path& root, const fs::path& work_tree) {
    if (!is_linked_worktree(work_tree))
        return false;
    const auto git_dir = detail::work_tree_git_dir(work_tree);
    if (!git_dir)
        return false;
    // `commondir` names the main repository's git directory, relative to the worktree's.
    auto text = files::read_regular_file_bounded(*git_dir / "commondir", 4096);
    if (!text || !*text)
        return false;
    std::string_view named = **text;
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r'))
        named.remove_suffix(1);
    if (named.empty() || named.find('\n') != std::string_view::npos)
        return false;
    fs::path common(named);
    if (common.is_relative())
        common = *git_dir / common;
    std::error_code ec;
    common = fs::canonical(common, ec);
    if (ec || common.filename() != ".git")
        return false; // a bare repository has no checkout of its own here
    const fs::path main = common.parent_path();
    const fs::path base = fs::canonical(root, ec);
    if (ec)
        return false;
    const fs::path self = fs::canonical(work_tree, ec);
    if (ec || self == main)
        return false;
    auto at = base.begin();
    auto part = main.begin();
    for (; at != base.end(); ++at, ++part)
        if (part == main.end() || *part != *at)
            return false;
    for (; part != main.end(); ++part)
        if (is_skipped_folder(*part))
            return false;
    return true;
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

    // An explicit stack of directories, so an unreadable or vanished directory only
    // loses itself, never the rest of the walk. Whether an entered directory holds `.git`
    // is read off its own listing, which the walk reads anyway; only a listing that cannot
    // be read whole, or a `.git` that is a link, costs a lookup.
    struct Pending {
        fs::path dir;
        bool check = true;
    };

    std::vector<Pending> pending{{root, false}};
    std::vector<fs::path> children;
    while (!pending.empty()) {
        if (budget::spent())
            return false;
        const Pending current = std::move(pending.back());
        pending.pop_back();
        const fs::path& dir = current.dir;
        bool git_here = false;
        bool listed = true;
        children.clear();
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            ec.clear();
            listed = false;
        } else {
            for (const fs::directory_iterator end; it != end; it.increment(ec)) {
                const fs::directory_entry& entry = *it;
                std::error_code type_ec;
                if (entry.path().filename() == ".git") {
                    // A link counts only when it leads somewhere.
                    git_here = git_here || !entry.is_symlink(type_ec) || has_git_entry(dir);
                    continue;
                }
                if (is_skipped_folder(entry.path()) || entry.is_symlink(type_ec)
                    || !entry.is_directory(type_ec))
                    continue;
                children.push_back(entry.path());
            }
            if (ec) {
                ec.clear();
                listed = false;
            }
        }
        if (current.check && (git_here || (!listed && has_git_entry(dir)))
            && visit(dir) == RepositoryWalk::skip)
            continue;
        for (auto& child : children)
            pending.push_back({std::move(child), true});
    }
    return true;
}

Result<std::vector<RepoInfo>> discover_repositories(const fs::path& root) {
    // The facts of each repository are independent reads: they are gathered by a pool
    // while the walk goes on, each into its own slot, so the sorted list is the same as
    // one gathered after another.
    std::deque<RepoInfo> slots;
    parallel::Pool pool(parallel::cpu_count());
    const bool whole = walk_repository_folders(root, [&](const fs::path& repo) {
        RepoInfo* slot = &slots.emplace_back();
        pool.submit([slot, &root, repo] { *slot = repo_info(root, repo); });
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

} // namespace zorvel::git
