/*
 * Reads a repository's facts and builds its freshness report by running a separate git command for
 * each fact, with the status taken as porcelain v1 records. The repository info is read first, and
 * the report then adds upstream and default-branch comparisons to it. When a fetch succeeds, the
 * info is read again before it is copied into the report. In the report only the opening work tree
 * check returns an error; later failures become absent fields, warnings or an unknown status.
 */
#include "git/facts_detail.hpp"

#include <zorvel/git/runner.hpp>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

namespace {

// With `--quiet` git reports a missing revision only by its exit code. A failure of another kind
// also reads as "not there".
bool verifies(Scope& scope, const fs::path& repo, const std::string& rev) {
    return git_status(scope, repo, {"rev-parse", "--verify", "--quiet", rev}).has_value();
}

// Whether the porcelain v1 records hold a change other than our own untracked paths;
// absent when the folders holding them could not be listed.
std::optional<bool> changed_beside_own(Scope& scope,
                                       const fs::path& root,
                                       const fs::path& repo,
                                       std::string_view records) {
    const auto own = own_paths_in(root, repo);
    std::vector<std::string> holding;
    bool skip_next = false; // a rename names its source next
    while (!records.empty()) {
        // Records end in NUL. If the last one has no terminator, `end` is npos: `substr` takes the
        // rest and the view is emptied, so the loop still ends.
        const auto end = records.find('\0');
        const std::string_view record = records.substr(0, end);
        records.remove_prefix(end == std::string_view::npos ? records.size() : end + 1);
        if (skip_next || record.empty()) {
            skip_next = false;
            continue;
        }
        if (record.starts_with("?? ")) {
            const auto kind = own_path_kind(record.substr(3), own);
            if (kind == OwnPath::own)
                continue;
            // Git may list an untracked folder as a single entry, so what lies beside our own path
            // in it is not known yet. Such folders are set aside, because a later ordinary change
            // settles the answer without another child.
            if (kind == OwnPath::holds_own) {
                holding.emplace_back(record.substr(3));
                continue;
            }
        }
        if (record.size() >= 2 && (record[0] == 'R' || record[0] == 'C'))
            skip_next = true;
        // The first record that is not ours settles it: a tracked change or someone else's
        // untracked path both count.
        return true;
    }
    if (holding.empty())
        return false;
    return holds_more_than_own(scope, repo, holding, own);
}

} // namespace

std::optional<std::string> detect_default_branch_by_commands(Scope& scope, const fs::path& repo) {
    // The answer looks like "origin/main"; cutting the 7 characters of "origin/" leaves "main".
    if (const auto head = optional_output(
            scope, repo, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"})) {
        if (head->size() >= 7 && head->starts_with("origin/"))
            return head->substr(7);
    }
    // Without origin/HEAD the usual names are tried in order, a local or an origin copy being
    // enough. With only "origin/master" and a local "trunk", the answer is "master".
    for (const char* candidate : {"main", "master", "trunk"}) {
        const std::string name(candidate);
        if (verifies(scope, repo, name) || verifies(scope, repo, "origin/" + name))
            return name;
    }
    return std::nullopt;
}

RepoInfo repo_info_by_commands(Scope& scope, const fs::path& root, const fs::path& repo) {
    RepoInfo info;
    info.path = relative_text(root, repo);
    info.remote = origin_url(scope, repo);
    // With a detached HEAD this command succeeds and prints nothing, so empty output leaves
    // `branch` absent.
    if (auto branch = optional_output(scope, repo, {"branch", "--show-current"});
        branch && !branch->empty())
        info.branch = std::move(*branch);
    if (auto status = git_output(scope, repo, {"status", "--porcelain", "-z"})) {
        info.dirty = changed_beside_own(scope, root, repo, *status);
        // An absent answer becomes an unknown status instead of a clean one; submodules are judged
        // only when the status is known.
        if (!info.dirty)
            info.status_unknown =
                StatusUnknown{.gap = StatusGap::failed, .reason = "git status failed"};
        else
            (void)judge_submodules(scope, repo, info);
    } else
        info.status_unknown =
            is_timed_out(status.error()) ? timed_out_status() : failed_status(status.error());
    info.default_branch = detect_default_branch_by_commands(scope, repo);
    return info;
}

Result<RepoFreshness> check_repo_freshness_by_commands(Scope& scope,
                                                       const fs::path& root,
                                                       const fs::path& repo,
                                                       Fetch fetch) {
    ZORVEL_TRY(require_work_tree(scope, root, repo));
    RepoInfo info = repo_info_by_commands(scope, root, repo);
    RepoFreshness f;
    f.operation = operation_of(repo);
    if (f.operation)
        f.warnings.push_back(operation_warning(*f.operation));
    // A command in progress rules out the fetch before the remote is looked at, so only one reason
    // for not fetching is given.
    if (fetch == Fetch::yes) {
        if (f.operation) {
            f.warnings.push_back(operation_fetch_warning(*f.operation));
            f.fetch_status = FetchStatus::unavailable;
        } else if (!info.remote) {
            f.warnings.emplace_back("origin remote is not configured");
            f.fetch_status = FetchStatus::unavailable;
        } else if (auto fetched = fetch_origin(scope, root, repo)) {
            f.fetch_status = FetchStatus::fetched;
            // The fetch may have moved or pruned origin's refs, so the facts read before it are
            // replaced.
            info = repo_info_by_commands(scope, root, repo);
        } else {
            f.warnings.push_back(detail::fetch_failure_warning(fetched.error()));
            f.fetch_status = FetchStatus::unavailable;
        }
    }
    f.path = info.path;
    f.remote = info.remote;
    f.branch = info.branch;
    f.default_branch = info.default_branch;
    f.dirty = info.dirty;
    if (info.status_unknown) {
        f.status_reason = info.status_unknown->reason;
        f.warnings.push_back(info.status_unknown->reason);
    }
    if (f.dirty == std::optional<bool>(true))
        f.warnings.emplace_back("repository has uncommitted changes");

    auto upstream = git_output(
        scope, repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
    if (!upstream || upstream->empty()) {
        if (f.remote && !f.operation)
            f.warnings.push_back(detail::no_upstream_warning(f.branch));
    } else {
        f.upstream = *upstream;
        // HEAD is the left side, so the first count is ahead and the second is behind.
        if (const auto counts = rev_counts(scope, repo, "HEAD", "@{upstream}")) {
            f.upstream_ahead = counts->first;
            f.upstream_behind = counts->second;
        } else {
            f.warnings.emplace_back("could not compare current branch with its upstream");
        }
    }

    if (!f.default_branch) {
        if (f.remote)
            f.warnings.emplace_back("could not detect a default branch");
    } else {
        const std::string& d = *f.default_branch;
        // Full ref names keep a tag or another ref with the same short name from being matched.
        const std::string local = "refs/heads/" + d;
        const std::string origin = "refs/remotes/origin/" + d;
        const bool local_ok = verifies(scope, repo, local);
        const bool origin_ok = verifies(scope, repo, origin);
        if (!origin_ok) {
            if (f.remote)
                f.warnings.push_back("origin/" + d
                                     + " is not available; run with --fetch when online");
        } else if (!local_ok) {
            // The name is set even though there is nothing local to count, because a detached HEAD
            // is compared with it below.
            f.default_remote = "origin/" + d;
            f.warnings.push_back("local default branch `" + d + "` is missing; origin has a copy");
        } else {
            f.default_remote = "origin/" + d;
            if (const auto counts = rev_counts(scope, repo, local, origin)) {
                f.default_ahead = counts->first;
                f.default_behind = counts->second;
            } else {
                f.warnings.emplace_back("could not compare default branch with origin");
            }
        }
    }
    // Needs the branch, operation and default fields filled in above. It may set `stale` itself,
    // which is why the next statement keeps the earlier value.
    detail::judge_detached_head(scope, repo, f);
    f.stale = f.stale || (f.upstream_behind && *f.upstream_behind > 0)
              || (f.default_behind && *f.default_behind > 0);
    return f;
}

} // namespace zorvel::git::detail
