/*
 * Builds the freshness report of a repository from one status child plus its ref files, running
 * further git commands only where those leave something open. A refused repository fails at once,
 * a status that times out gives a report from files alone, and another status failure hands over
 * to the one-command-per-fact form once the work tree check passes. Otherwise the facts are read,
 * an optional fetch runs and the facts are read again, and then the upstream, the default branch
 * and a detached HEAD are judged in that order. The last step relies on fields the earlier ones
 * fill, and staleness is summed up at the end. The helpers for counting commits, checking the work
 * tree, fetching and wording warnings also serve the command-based form.
 */
#include "git/facts_detail.hpp"
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"
#include "git/repo_lock_detail.hpp"
#include "git/worktree_repair_detail.hpp"

#include <zorvel/git/freshness.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <cctype>
#include <expected>

namespace zorvel::git {
namespace fs = std::filesystem;

// `not_requested` leaves the switch and shares the final return, so a value outside the enum gets
// that word too.
std::string_view fetch_status_name(FetchStatus status) {
    switch (status) {
    case FetchStatus::fetched:
        return "fetched";
    case FetchStatus::unavailable:
        return "unavailable";
    case FetchStatus::not_requested:
        break;
    }
    return "not_requested";
}

namespace {

// Each entry ties a report key to its member. `fetch_status` also names the function that turns
// the enum into its word.
constexpr auto k_repo_freshness_fields =
    std::tuple{fields::field("path", &RepoFreshness::path),
               fields::field("remote", &RepoFreshness::remote),
               fields::field("branch", &RepoFreshness::branch),
               fields::field("default_branch", &RepoFreshness::default_branch),
               fields::field("dirty", &RepoFreshness::dirty),
               fields::field("fetch_status", &RepoFreshness::fetch_status, fetch_status_name),
               fields::field("upstream", &RepoFreshness::upstream),
               fields::field("upstream_ahead", &RepoFreshness::upstream_ahead),
               fields::field("upstream_behind", &RepoFreshness::upstream_behind),
               fields::field("default_remote", &RepoFreshness::default_remote),
               fields::field("default_ahead", &RepoFreshness::default_ahead),
               fields::field("default_behind", &RepoFreshness::default_behind),
               fields::field("stale", &RepoFreshness::stale),
               fields::field("warnings", &RepoFreshness::warnings),
               fields::field("status_reason", &RepoFreshness::status_reason),
               fields::field("operation", &RepoFreshness::operation)};

} // namespace

json::OrderedJson to_json(const RepoFreshness& f) {
    return fields::write(f, k_repo_freshness_fields);
}

// An absent `dirty` differs from false, so an unknown status is not known to be fresh. The fetch
// status plays no part: a report resting on cached refs can still pass.
bool is_known_fresh(const RepoFreshness& f) {
    return f.dirty == std::optional<bool>(false) && !f.operation && !f.stale;
}

namespace {

// Reads a decimal count that fits 32 bits; a sign other than one leading '+', any other character
// or an empty token gives nothing.
std::optional<std::uint32_t> parse_count(std::string_view token) {
    if (token.starts_with('+'))
        token.remove_prefix(1);
    // Tested after the sign is removed, so a lone "+" is rejected as well.
    if (token.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing, since it is at most
        // 0xFFFFFFFF before the next multiplication. "4294967295" passes and "4294967296" does
        // not.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The tokens are views into `text`, which must outlive them. "2\t5\n" gives "2" and "5".
std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        // The cast matters because `isspace` is undefined for negative char values, which bytes
        // above 127 can be.
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        // Trailing white space ends the scan with no characters taken, and no empty token is added
        // for it.
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

} // namespace

// The three-dot range covers commits reachable from exactly one side, and `--left-right --count`
// prints the left count first. An output of "2\t5" means `left` has 2 commits that `right` lacks
// and lacks 5 of its commits, returned as {2, 5}.
Result<std::pair<std::uint32_t, std::uint32_t>>
rev_counts(Scope& scope, const fs::path& dir, std::string_view left, std::string_view right) {
    ZORVEL_TRY_ASSIGN(const std::string out,
                      git_output(scope,
                                 dir,
                                 {"rev-list",
                                  "--left-right",
                                  "--count",
                                  std::string(left) + "..." + std::string(right)}));
    // The tokens point into `out`, which lives until the function returns.
    const auto tokens = split_white(out);
    if (tokens.empty())
        return fail(ZorvelError::git("missing ahead count"));
    const auto ahead = parse_count(tokens[0]);
    if (!ahead)
        return fail(ZorvelError::git("invalid ahead count"));
    if (tokens.size() < 2)
        return fail(ZorvelError::git("missing behind count"));
    const auto behind = parse_count(tokens[1]);
    if (!behind)
        return fail(ZorvelError::git("invalid behind count"));
    return std::pair{*ahead, *behind};
}

namespace {

// One reading of the repository, replaced as a whole after a fetch so that the status, the refs
// and the file view belong to the same moment.
struct FreshFacts {
    RepoInfo info;
    detail::StatusFacts status;
    detail::DefaultBranchFacts default_branch;
    // Kept beyond the reading so that `default_counts` can look up commit ids without a child;
    // absent when the files could not be opened.
    std::optional<detail::RepoFiles> files;
    // The submodules not initialised, in words.
    std::optional<std::string> submodules{};
};

// Everything the report needs from a work tree in one status child, the rest read from
// the repository's files where they are sure; why not when the status cannot be read (no
// work tree here, or one that did not answer in time).
std::expected<FreshFacts, StatusUnknown>
fresh_facts(Scope& scope, const fs::path& root, const fs::path& repo) {
    auto files = detail::RepoFiles::open(repo);
    // Points into the local `files`, so it may be used only until `files` is moved into the result
    // below.
    const detail::RepoFiles* known = files ? &*files : nullptr;
    // The ahead and behind counts are asked for here, which usually saves a separate `rev-list`
    // for the upstream.
    auto status = detail::read_status(scope, root, repo, detail::AheadBehind::yes, known);
    if (!status)
        return std::unexpected(std::move(status.error()));
    FreshFacts facts{.info = {}, .status = std::move(*status), .default_branch = {}, .files = {}};
    facts.info.path = detail::relative_text(root, repo);
    facts.info.remote = detail::origin_url(scope, repo, known);
    facts.info.branch = facts.status.branch;
    facts.info.dirty = facts.status.dirty;
    facts.default_branch = detail::default_branch_facts(scope, repo, known);
    facts.info.default_branch = facts.default_branch.name;
    // Moved only after the last use of `known`, which would otherwise point at a moved-from
    // object.
    facts.files = std::move(files);
    // Works on `facts.info` in place; the returned words are kept apart because the report shows
    // them as a warning.
    facts.submodules = detail::judge_submodules(scope, repo, facts.info);
    return facts;
}

// A report for a work tree whose status did not finish: what its files say, nothing
// checked, nothing fetched.
RepoFreshness
unknown_freshness(const fs::path& root, const fs::path& repo, StatusUnknown unknown, Fetch fetch) {
    // Runs no git child, so a repository that has just timed out is not waited for again.
    const RepoInfo info = detail::file_facts(root, repo);
    RepoFreshness f;
    f.path = info.path;
    f.remote = info.remote;
    f.branch = info.branch;
    f.default_branch = info.default_branch;
    f.operation = info.operation;
    // A fetch that was asked for is reported as unavailable, because none is attempted on this
    // path.
    f.fetch_status = fetch == Fetch::yes ? FetchStatus::unavailable : FetchStatus::not_requested;
    f.warnings.push_back(unknown.reason);
    // The reason is copied into the warnings first and moved here second; the other order would
    // push an emptied string.
    f.status_reason = std::move(unknown.reason);
    return f;
}

// The default branch against origin's copy without a child where that is known: equal
// ids are level, and the checked-out default branch tracking origin's copy was just
// counted by the status.
Result<std::pair<std::uint32_t, std::uint32_t>>
default_counts(Scope& scope, const fs::path& repo, const FreshFacts& facts, const std::string& d) {
    const std::string local = "refs/heads/" + d;
    const std::string origin = "refs/remotes/origin/" + d;
    if (facts.files) {
        // The result has two layers: an absent outer value means the files are not sure, an absent
        // inner one that the ref surely does not exist.
        const auto local_oid = facts.files->ref_oid(local);
        const auto origin_oid = facts.files->ref_oid(origin);
        // Both lookups must be sure and the local ref must exist, so two missing refs do not pass
        // as level.
        if (local_oid && origin_oid && *local_oid && *local_oid == *origin_oid)
            return std::pair<std::uint32_t, std::uint32_t>{0, 0};
        const auto& status = facts.status;
        // For `d` "main" this needs "main" checked out with upstream "origin/main". The status
        // then compared the same two commits, with the local side as ahead.
        if (status.branch == d && !status.detached && status.upstream == "origin/" + d
            && status.upstream_counts) {
            // "origin/<d>" is origin's copy only while no earlier rule claims that name.
            bool plain = true;
            // Git tries these places before refs/remotes when it resolves a short name, so a tag
            // called "origin/main" would take the name over.
            for (const std::string& other :
                 {"refs/origin/" + d, "refs/tags/origin/" + d, "refs/heads/origin/" + d}) {
                const auto oid = facts.files->ref_oid(other);
                // A lookup the files are not sure of counts as a claim on the name, which leads to
                // the `rev-list` below.
                plain = plain && oid && !*oid;
            }
            if (plain)
                return *status.upstream_counts;
        }
    }
    // Full ref names are passed, so the ambiguity tested above cannot arise here.
    return rev_counts(scope, repo, local, origin);
}

} // namespace

Result<void> detail::require_work_tree(Scope& scope, const fs::path& root, const fs::path& repo) {
    const std::string shown = "project `" + secrets::shown_text(relative_text(root, repo)) + "`";
    std::error_code ec;
    // `symlink_status` does not follow a link, so a dangling `.git` link gets past this test and
    // is left to the later ones. A `.git` file, as linked work trees have, counts too.
    if (!fs::exists(fs::symlink_status(repo / ".git", ec)))
        return fail(ZorvelError::invalid_command(
            shown + " is not a git repository: it holds no `.git`; name a repository's folder"));
    const auto unreadable = [&] {
        return fail(ZorvelError::invalid_command(
            shown + " is not a git work tree git can read: its `.git` leads to no repository"));
    };
    // A `.git` file naming nothing: git finds no repository there either.
    if (!work_tree_git_dir(repo))
        return unreadable();
    // The raw run hands back exit code and output, so a non-zero exit can be told in our own words
    // here instead of ending the function with git's.
    ZORVEL_TRY_ASSIGN(const auto probe,
                      run_git_raw(scope, repo, {"rev-parse", "--is-inside-work-tree"}));
    // A timeout says nothing about the folder, so it is returned as its own failure and not as an
    // unreadable work tree.
    if (probe.timed_out)
        return fail(git_failure(probe, scope.root()));
    // A bare repository's folder answers "false".
    if (probe.exit_code == std::optional<int>(0)
        && text::trim(text::lossy_utf8(probe.stdout_data)) == "true")
        return {};
    return unreadable();
}

// Each wording says that cached refs may be in use, since the report continues after a failed
// fetch. Only an `InvalidCommand` error has its text shown.
std::string detail::fetch_failure_warning(const ZorvelError& error) {
    if (is_timed_out(error))
        return "git fetch timed out; freshness may be based on cached refs";
    if (error.kind() == ErrorKind::InvalidCommand)
        return "git fetch did not run: " + error.text() + "; freshness may be based on cached refs";
    return "git fetch failed; freshness may be based on cached refs";
}

// The lock is held until the function returns, so the clean-up of registrations and the fetch both
// run under it. Failing to get the lock within the wait is returned as the error, and no fetch is
// started.
Result<void> detail::fetch_origin(Scope& scope, const fs::path& root, const fs::path& repo) {
    // Two fetches of one repository fail on git's ref locks: ours wait for each other.
    ZORVEL_TRY_ASSIGN(
        const auto lock,
        RepoLock::acquire(repo, k_fetch_lock_wait, detail::relative_text(root, repo)));
    // A registration a killed worktree creator left (its HEAD of zeros) fails every fetch.
    (void)detail::remove_dead_registrations(scope, root, repo);
    return git_status(scope, repo, detail::bounded_fetch_args("origin"));
}

std::string detail::no_upstream_warning(const std::optional<std::string>& branch) {
    if (!branch)
        return "HEAD is detached: no branch is checked out, so there is no upstream to compare";
    return "current branch has no upstream tracking branch";
}

namespace {

// The commit a superproject's index records for `repo` when it is a submodule's checkout
// (its git directory kept under `<superproject>/.git/modules/`); none otherwise.
std::optional<std::string> recorded_submodule_commit(Scope& scope, const fs::path& repo) {
    std::error_code ec;
    // Made absolute and normal because the superproject's path is cut out of a string and compared
    // with this one part by part.
    const fs::path work_tree = fs::absolute(repo, ec).lexically_normal();
    const auto git_dir = detail::work_tree_git_dir(work_tree);
    if (ec || !git_dir)
        return std::nullopt;
    const std::string dir = git_dir->lexically_normal().string();
    // For a git directory "/w/app/.git/modules/lib" the text before the match, "/w/app", is the
    // superproject.
    const auto at = dir.find("/.git/modules/");
    if (at == std::string::npos)
        return std::nullopt;
    const fs::path super(dir.substr(0, at));
    const fs::path relative = work_tree.lexically_relative(super);
    // A checkout outside the superproject's folder has no path its index could record.
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    const auto listed =
        git_output(scope, super, {"ls-files", "--stage", "--", relative.generic_string()});
    // A submodule entry reads "160000 <commit> 0", a tab and the path. An ordinary file starts
    // with another mode and an unlisted path prints nothing, so both end here.
    constexpr std::string_view gitlink = "160000 ";
    if (!listed || !listed->starts_with(gitlink))
        return std::nullopt;
    // The commit id lies between the mode's trailing space and the next one.
    const auto end = listed->find(' ', gitlink.size());
    if (end == std::string::npos)
        return std::nullopt;
    return listed->substr(gitlink.size(), end - gitlink.size());
}

} // namespace

void detail::judge_detached_head(Scope& scope, const fs::path& repo, RepoFreshness& f) {
    // A command in progress detaches HEAD on purpose: finishing it comes first.
    if (f.branch || f.operation || !f.default_remote || !f.default_branch)
        return;
    // A submodule sits detached at the commit its superproject records: moving it would
    // change the superproject's pointer, so that commit is where it belongs.
    if (const auto recorded = recorded_submodule_commit(scope, repo)) {
        // If HEAD cannot be resolved, the comparison is false and the check goes on to origin's
        // default branch.
        if (git_output(scope, repo, {"rev-parse", "--verify", "--quiet", "HEAD"}) == *recorded) {
            f.warnings.emplace_back(k_at_recorded_commit);
            return;
        }
    }
    // The full ref is used for counting, while `default_remote` holds the short form shown in the
    // warnings.
    const auto counts = rev_counts(scope, repo, "HEAD", "refs/remotes/origin/" + *f.default_branch);
    if (!counts) {
        f.warnings.push_back("could not compare detached HEAD with " + *f.default_remote);
        return;
    }
    // Only missing commits make HEAD stale; being level with origin or merely ahead of it does
    // not.
    if (counts->second == 0)
        return;
    f.stale = true;
    f.warnings.push_back("detached HEAD is " + std::to_string(counts->second) + " commit"
                         + (counts->second == 1 ? "" : "s") + " behind " + *f.default_remote);
}

std::string detail::operation_fetch_warning(const GitOperation& operation) {
    return "not fetched: " + operation_warning(operation);
}

// The steps and warnings keep the order of `check_repo_freshness_by_commands`, whose report this
// one must equal.
Result<RepoFreshness>
check_repo_freshness(Scope& scope, const fs::path& root, const fs::path& repo, Fetch fetch) {
    // Asked before anything else, so a refused repository is turned away before its facts are
    // read.
    if (const auto refusal = detail::hardened_invocation(scope.state(), repo).refusal)
        return fail(ZorvelError::git(refusal->reason));
    auto facts = fresh_facts(scope, root, repo);
    if (!facts) {
        if (facts.error().gap == StatusGap::timed_out)
            return unknown_freshness(root, repo, std::move(facts.error()), fetch);
        // Either not a work tree at all (the probe's error is the answer) or an odd one
        // the status cannot read: the one-command-per-fact form decides.
        ZORVEL_TRY(detail::require_work_tree(scope, root, repo));
        return detail::check_repo_freshness_by_commands(scope, root, repo, fetch);
    }
    RepoFreshness f;
    f.operation = detail::operation_of(repo);
    if (f.operation)
        f.warnings.push_back(operation_warning(*f.operation));
    if (fetch == Fetch::yes) {
        if (f.operation) {
            // Nothing is updated under a command in progress, not even origin's refs.
            f.warnings.push_back(detail::operation_fetch_warning(*f.operation));
            f.fetch_status = FetchStatus::unavailable;
        } else if (!facts->info.remote) {
            f.warnings.emplace_back("origin remote is not configured");
            f.fetch_status = FetchStatus::unavailable;
        } else if (auto fetched = detail::fetch_origin(scope, root, repo)) {
            f.fetch_status = FetchStatus::fetched;
            // If the second reading fails, the facts from before the fetch stay in use and the
            // report is still finished.
            if (auto refreshed = fresh_facts(scope, root, repo))
                facts = std::move(refreshed);
        } else {
            f.warnings.push_back(detail::fetch_failure_warning(fetched.error()));
            f.fetch_status = FetchStatus::unavailable;
        }
    }
    // Bound only after the possible replacement above, so it refers to the facts the report is
    // built from.
    const RepoInfo& info = facts->info;
    f.path = info.path;
    f.remote = info.remote;
    f.branch = info.branch;
    f.default_branch = info.default_branch;
    f.dirty = info.dirty;
    if (info.status_unknown)
        f.status_reason = info.status_unknown->reason;
    // An unknown status is neither true nor false here and adds no such warning.
    if (f.dirty == std::optional<bool>(true))
        f.warnings.emplace_back("repository has uncommitted changes");
    if (facts->submodules)
        f.warnings.push_back(*facts->submodules);

    const auto& status = facts->status;
    // All three are needed: git can name an upstream whose ref is gone, and then it gives no
    // counts.
    if (status.upstream && !status.upstream->empty() && status.upstream_counts) {
        f.upstream = *status.upstream;
        f.upstream_ahead = status.upstream_counts->first;
        f.upstream_behind = status.upstream_counts->second;
    } else {
        // No upstream, or one the status could not compare (gone, unreadable): ask the
        // way the report always has.
        auto upstream =
            status.upstream ? git_output(
                scope, repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"})
                            : Result<std::string>(std::string());
        // When the status named no upstream, the empty string above stands for that answer and no
        // child is run. A failed lookup ends in the same branch.
        if (!upstream || upstream->empty()) {
            // Without a remote a missing upstream is expected, and a command in progress has
            // already been reported.
            if (f.remote && !f.operation)
                f.warnings.push_back(detail::no_upstream_warning(f.branch));
        } else {
            f.upstream = *upstream;
            if (const auto counts = rev_counts(scope, repo, "HEAD", "@{upstream}")) {
                f.upstream_ahead = counts->first;
                f.upstream_behind = counts->second;
            } else {
                f.warnings.emplace_back("could not compare current branch with its upstream");
            }
        }
    }

    if (!f.default_branch) {
        if (f.remote)
            f.warnings.emplace_back("could not detect a default branch");
    } else {
        const std::string& d = *f.default_branch;
        // Existence was settled when the default branch was looked up, so no further `rev-parse`
        // is needed for either ref.
        if (!facts->default_branch.origin_exists) {
            if (f.remote)
                f.warnings.push_back("origin/" + d
                                     + " is not available; run with --fetch when online");
        } else if (!facts->default_branch.local_exists) {
            // Set although no counts follow, since the detached HEAD check returns early without
            // it.
            f.default_remote = "origin/" + d;
            f.warnings.push_back("local default branch `" + d + "` is missing; origin has a copy");
        } else {
            f.default_remote = "origin/" + d;
            if (const auto counts = default_counts(scope, repo, *facts, d)) {
                f.default_ahead = counts->first;
                f.default_behind = counts->second;
            } else {
                f.warnings.emplace_back("could not compare default branch with origin");
            }
        }
    }
    // Runs after `branch`, `operation` and the default fields are final, and before `stale` is
    // summed up.
    detail::judge_detached_head(scope, repo, f);
    // Keeps a `stale` set by the detached HEAD check. Being behind by one commit on either
    // comparison is enough, while absent counts add nothing.
    f.stale = f.stale || (f.upstream_behind && *f.upstream_behind > 0)
              || (f.default_behind && *f.default_behind > 0);
    return f;
}

Result<RepoFreshness>
check_repo_freshness(const fs::path& root, const fs::path& repo, Fetch fetch) {
    // One scope serves the whole check, so every child of this report runs under the same one.
    Scope scope(root);
    return check_repo_freshness(scope, root, repo, fetch);
}

Result<std::pair<std::uint32_t, std::uint32_t>>
rev_counts(const fs::path& dir, std::string_view left, std::string_view right) {
    // Only a directory is given here, so the scope is created without a workspace root.
    Scope unscoped;
    return rev_counts(unscoped, dir, left, right);
}

} // namespace zorvel::git
