#include "git/hardening_detail.hpp"
#include "git/repo_lock_detail.hpp"
#include "git/worktree_repair_detail.hpp"

#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/git/worktree.hpp>
#include <zorvel/paths/names.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvel::git {
namespace fs = std::filesystem;

namespace {

constexpr int k_max_suffix = 10000;

bool exits_zero(const Result<process::RunResult>& result) {
    return result && result->exit_code && *result->exit_code == 0;
}

} // namespace

std::string_view branch_policy_name(WorktreeBranchPolicy policy) {
    return policy == WorktreeBranchPolicy::fail ? "fail" : "unique";
}

namespace {

constexpr auto k_worktree_plan_fields =
    std::tuple{fields::field("repo", &WorktreePlan::repo),
               fields::field("task", &WorktreePlan::task),
               fields::field("branch", &WorktreePlan::branch),
               fields::field("branch_policy", &WorktreePlan::branch_policy, branch_policy_name),
               fields::field("branch_collision", &WorktreePlan::branch_collision),
               fields::field("base", &WorktreePlan::base),
               fields::field("target", &WorktreePlan::target),
               fields::field("fresh", &WorktreePlan::fresh)};

} // namespace

json::OrderedJson to_json(const WorktreePlan& p) {
    return fields::write(p, k_worktree_plan_fields);
}

bool is_valid_branch_name(Scope& scope, std::string_view name) {
    if (name.empty() || name.front() == '-')
        return false;
    return exits_zero(
        run_git_raw(scope, std::nullopt, {"check-ref-format", "--branch", std::string(name)}));
}

bool branch_exists(Scope& scope, const fs::path& repo, std::string_view name) {
    return exits_zero(run_git_raw(
        scope, repo, {"show-ref", "--verify", "--quiet", "refs/heads/" + std::string(name)}));
}

std::string unique_fallback_branch_name(Scope& scope, const fs::path& repo) {
    const std::string base = "zorvel-task";
    for (int n = 1; n <= k_max_suffix; ++n) {
        const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        if (is_valid_branch_name(scope, candidate) && !branch_exists(scope, repo, candidate))
            return candidate;
    }
    return base;
}

std::string unique_branch_name(Scope& scope, const fs::path& repo, std::string_view name) {
    if (!branch_exists(scope, repo, name))
        return std::string(name);
    for (int n = 2; n <= k_max_suffix; ++n) {
        const std::string candidate = std::string(name) + "-" + std::to_string(n);
        if (is_valid_branch_name(scope, candidate) && !branch_exists(scope, repo, candidate))
            return candidate;
    }
    return unique_fallback_branch_name(scope, repo);
}

namespace {

std::string_view trim_char(std::string_view s, char c) {
    while (!s.empty() && s.front() == c)
        s.remove_prefix(1);
    while (!s.empty() && s.back() == c)
        s.remove_suffix(1);
    return s;
}

} // namespace

namespace {

// A piece of a task a branch name may not hold: what the secret test takes for a secret,
// or a value of the random form it gives to any key.
bool secret_piece(std::string_view piece) {
    return secrets::looks_like_secret(piece) || secrets::looks_random(piece);
}

// A word as a branch name keeps it: its pieces (runs of letters, digits and non-ASCII
// bytes) joined by what stood between them. Words joined by separators
// (`fix/api-key-is-AKIA...`) are judged piece by piece, and a word still judged a secret
// once its secret pieces are gone (`password=hunter2`) is dropped whole.
std::string without_secret_pieces(std::string_view word) {
    const auto in_piece = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u) != 0;
    };
    std::string out;
    std::string separator;
    std::size_t i = 0;
    while (i < word.size()) {
        const std::size_t start = i;
        while (i < word.size() && !in_piece(word[i]))
            ++i;
        separator.append(word.substr(start, i - start));
        const std::size_t piece_start = i;
        while (i < word.size() && in_piece(word[i]))
            ++i;
        const auto piece = word.substr(piece_start, i - piece_start);
        if (piece.empty() || secret_piece(piece)) {
            separator.clear();
            continue;
        }
        out += out.empty() ? std::string() : separator;
        out += piece;
        separator.clear();
    }
    return secret_piece(out) ? std::string() : out;
}

// The task without the words the secret test takes for a secret, nor the value a
// secret-looking key is given (`password hunter2`, `token: x`), nor a secret piece of a
// word.
std::string without_secret_words(std::string_view task) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < task.size()) {
        while (i < task.size() && (task[i] == ' ' || task[i] == '\t' || task[i] == '\n'))
            ++i;
        const std::size_t start = i;
        while (i < task.size() && task[i] != ' ' && task[i] != '\t' && task[i] != '\n')
            ++i;
        if (i > start)
            words.push_back(task.substr(start, i - start));
    }
    std::vector<bool> drop(words.size(), false);
    for (std::size_t w = 0; w < words.size(); ++w) {
        // A word that is a secret itself is judged by its pieces below.
        if (!secret_piece(words[w]) && w + 1 < words.size()
            && secrets::looks_like_secret(std::string(words[w]) + " "
                                          + std::string(words[w + 1]))) {
            drop[w + 1] = true;
        }
    }
    std::string out;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string kept = without_secret_pieces(words[w]);
        if (drop[w] || kept.empty())
            continue;
        if (!out.empty())
            out.push_back(' ');
        out += kept;
    }
    return out;
}

} // namespace

std::string sanitize_branch_name(Scope& scope, const fs::path& repo, std::string_view task_text) {
    const std::string kept = without_secret_words(task_text);
    const std::string_view task = kept;
    std::string mapped;
    // Every byte of a non-ASCII character is one character to map; count lead bytes only.
    for (std::size_t i = 0; i < task.size(); ++i) {
        const auto c = static_cast<unsigned char>(task[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                          || c == '-' || c == '_' || c == '.' || c == '/';
        mapped.push_back(keep ? static_cast<char>(c) : '-');
    }
    std::string joined;
    std::size_t start = 0;
    while (start <= mapped.size()) {
        const std::size_t slash = mapped.find('/', start);
        const std::string part =
            mapped.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!joined.empty())
                joined.push_back('/');
            joined += part;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    const std::string name(trim_char(trim_char(joined, '-'), '/'));
    if (is_valid_branch_name(scope, name) && !secret_piece(name))
        return name;
    return unique_fallback_branch_name(scope, repo);
}

namespace {

using detail::list_worktrees;

bool same_place(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const auto ca = fs::weakly_canonical(a, ec);
    if (ec)
        return false;
    const auto cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// `task` itself or one of the names `unique_branch_name` gives it (`task-2`, ...).
bool in_family(std::string_view branch, std::string_view task) {
    if (branch == task)
        return true;
    if (!branch.starts_with(task) || branch.size() < task.size() + 2 || branch[task.size()] != '-')
        return false;
    const std::string_view n = branch.substr(task.size() + 1);
    return n.front() != '0' && n.find_first_not_of("0123456789") == std::string_view::npos
           && n != "1";
}

struct RepoName {
    fs::path trimmed; // the repository path without a trailing separator
    std::string name; // its last component, "repo" when none
};

RepoName repo_name(const fs::path& repo) {
    RepoName out{.trimmed = repo, .name = {}};
    while (out.trimmed.has_relative_path() && out.trimmed.filename().empty())
        out.trimmed = out.trimmed.parent_path();
    out.name = display_path(out.trimmed.filename());
    if (out.name.empty())
        out.name = "repo";
    return out;
}

fs::path default_target(const RepoName& repo, std::string_view branch) {
    fs::path parent = repo.trimmed.parent_path();
    if (parent.empty())
        parent = ".";
    return parent / (repo.name + "-" + std::string(branch));
}

// The worktree already made for `task`: checked out on the task's branch (or a numbered
// one) at `target`, or where the planner puts that branch when no target is given.
std::optional<std::pair<std::string, fs::path>>
made_for_task(Scope& scope,
              const fs::path& repo,
              std::string_view task,
              const std::optional<fs::path>& target) {
    const auto name = repo_name(repo);
    for (const auto& w : list_worktrees(scope, repo)) {
        if (!w.branch || !in_family(*w.branch, task))
            continue;
        const fs::path want = target ? *target : default_target(name, *w.branch);
        if (same_place(w.path, want))
            return std::pair{*w.branch, want};
    }
    return std::nullopt;
}

} // namespace

WorktreePlan plan_worktree_with_branch_policy(Scope& scope,
                                              const fs::path& repo,
                                              std::string_view task,
                                              const std::optional<std::string>& base,
                                              const std::optional<fs::path>& target,
                                              bool fresh,
                                              WorktreeBranchPolicy policy) {
    WorktreePlan plan;
    plan.task = sanitize_branch_name(scope, repo, task);
    plan.branch_collision = branch_exists(scope, repo, plan.task);
    plan.branch = policy == WorktreeBranchPolicy::unique
                      ? unique_branch_name(scope, repo, plan.task)
                      : plan.task;
    plan.branch_policy = policy;
    std::optional<fs::path> adopted_target;
    if (plan.branch_collision) {
        if (auto made = made_for_task(scope, repo, plan.task, target);
            made && (policy == WorktreeBranchPolicy::unique || made->first == plan.task)) {
            plan.branch = std::move(made->first);
            adopted_target = std::move(made->second);
        }
    }
    if (base)
        plan.base = *base;
    else
        plan.base = detect_default_branch(scope, repo).value_or("main");
    fs::path target_dir;
    if (adopted_target) {
        target_dir = *adopted_target;
    } else if (target) {
        target_dir = *target;
    } else {
        target_dir = default_target(repo_name(repo), plan.branch);
    }
    plan.repo = simplify_extended_length_path(repo);
    plan.target = simplify_extended_length_path(target_dir);
    plan.fresh = fresh;
    return plan;
}

namespace {

// An absolute target may name the root through a link to it, as a root given through a link
// does: the deepest folder of it that exists is then taken where it really lies, and the
// resolver judges the rest. Any other target is left as it is.
fs::path reached_root(const fs::path& root, const fs::path& target) {
    const fs::path normal = target.lexically_normal();
    if (!target.is_absolute() || paths::is_inside(root, normal))
        return target;
    fs::path existing = normal;
    std::vector<fs::path> missing; // nearest last
    std::error_code ec;
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    fs::path real = fs::canonical(existing, ec);
    if (ec || !paths::is_inside(root, real))
        return target;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        real /= *it;
    return real;
}

} // namespace

Result<fs::path> validate_worktree_target(const fs::path& workspace_root, const fs::path& target) {
    // A worktree is a new local entry like any other: it may not land outside the root, nor
    // through a link that leads out, and never among the workspace's or a repository's own
    // internals.
    ZORVEL_TRY_ASSIGN(const auto root, paths::canonical_root(workspace_root));
    const auto internals = [&target] {
        return ZorvelError::invalid_command(
            "worktree target `" + display_path(target)
            + "` must not lie inside `.zorvel/` or a `.git/` directory");
    };
    auto resolved =
        paths::resolve_under_root(root, reached_root(root, target).native(), paths::PathUse::local);
    if (!resolved) {
        // The resolver's own refusal of a reserved folder is said in the worktree's words.
        const auto code = resolved.error().code();
        if (code == RefusalCode::git_directory || code == RefusalCode::zorvel_directory)
            return fail(internals().with_code(code));
        return fail(resolved.error());
    }
    std::error_code ec;
    // A dangling link is an entry of its own, not a place for a new folder.
    if (resolved->exists && !fs::exists(resolved->absolute, ec))
        return fail(ZorvelError::invalid_command("worktree target `" + display_path(target)
                                                 + "` is a dangling symbolic link"));
    // The links on the way lead inside the root; followed, they must not end in a project's
    // own `.zorvel/` either.
    const fs::path path = fs::weakly_canonical(resolved->absolute, ec);
    if (ec)
        return fail(ZorvelError::io(resolved->absolute, ec));
    for (const auto& part : path.lexically_relative(root))
        if (paths::reserved_name_of(part.native()))
            return fail(internals());
    return path;
}

namespace {

// How long a creator waits for another change of the same repository.
constexpr std::chrono::seconds k_creator_wait{40};

// The target is free for a new worktree: nothing there, or an empty folder (as git takes).
Result<void> target_is_free(const fs::path& target, std::string_view shown) {
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status))
        return {};
    if (fs::is_directory(status) && fs::is_empty(target, ec) && !ec)
        return {};
    return fail(ZorvelError::invalid_command("worktree target `" + std::string(shown)
                                             + "` already exists and is not an empty folder; "
                                               "choose another target or remove it"));
}

// The worktree a finished creation left at `target` on `branch`: registered, unlocked, its
// folder and its checkout's index there. Only that is ever adopted.
bool complete_worktree_at(Scope& scope,
                          const fs::path& repo,
                          const fs::path& target,
                          std::string_view branch) {
    for (const auto& w : list_worktrees(scope, repo)) {
        if (w.branch != branch || !same_place(w.path, target))
            continue;
        if (w.locked || w.prunable || detail::left_by_a_dead_creator(w))
            return false;
        const auto index = git_output(
            scope, w.path, {"rev-parse", "--path-format=absolute", "--git-path", "index"});
        std::error_code ec;
        return index && fs::is_regular_file(fs::path(*index), ec);
    }
    return false;
}

bool checked_out_anywhere(Scope& scope, const fs::path& repo, std::string_view branch) {
    for (const auto& w : list_worktrees(scope, repo))
        if (w.branch == branch)
            return true;
    return false;
}

// Deletes the branches of `task`'s family a dead creator of ours made and nothing moved
// since (no commit on them), now that no worktree holds them; returns their names.
std::vector<std::string> clear_dead_branches(Scope& scope,
                                             const fs::path& repo,
                                             std::string_view task,
                                             detail::CreatorRecord& record) {
    std::vector<std::string> cleared;
    const auto names =
        git_output(scope, repo, {"for-each-ref", "--format=%(refname:strip=2)", "refs/heads/"});
    if (!names)
        return cleared;
    std::string_view rest = *names;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string branch(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!in_family(branch, task) || !detail::made_by_us_and_unmoved(scope, repo, branch)
            || checked_out_anywhere(scope, repo, branch))
            continue;
        if (!record.add("refs/heads/" + branch + ".lock"))
            continue;
        if (git_status(scope, repo, {"branch", "-D", "--", branch}))
            cleared.push_back(branch);
    }
    return cleared;
}

} // namespace

Result<WorktreeCreation>
create_worktree(Scope& scope, const fs::path& workspace_root, const WorktreePlan& plan) {
    if (plan.base.starts_with('-'))
        return fail(ZorvelError::invalid_command("worktree base `" + plan.base
                                                 + "` must not begin with `-`"));
    ZORVEL_TRY_ASSIGN(const fs::path root, paths::canonical_root(workspace_root));
    ZORVEL_TRY(validate_worktree_target(root, fs::path(plan.target)));
    const fs::path repo(plan.repo);
    const std::string shown_repo = paths::relative_workspace_path(root, repo);
    const auto shown = [&root](const fs::path& path) {
        std::error_code ec;
        return paths::relative_workspace_path(root, fs::weakly_canonical(path, ec));
    };
    if (const auto refusal = git_refusal(root, repo))
        return fail(ZorvelError::git(refusal->reason));
    // One creator (or fetch) of this repository at a time, whatever process it is in.
    ZORVEL_TRY_ASSIGN(const auto lock, detail::RepoLock::acquire(repo, k_creator_wait, shown_repo));

    // Under the lock no creator of ours is alive: what a killed one left is taken down,
    // never adopted, and made again below; first the lock files its git children left, which
    // would make every later step fail on them.
    const auto git_dir = detail::work_tree_git_dir(repo);
    const auto common = git_dir ? detail::common_dir_of(*git_dir) : std::nullopt;
    if (!common)
        return fail(ZorvelError::invalid_command("`" + shown_repo + "` is not a git work tree"));
    (void)detail::clear_locks_of_a_dead_creator(*common);
    detail::CreatorRecord record(*common);
    // Deleting a branch locks its ref, the packed refs and the config (its `branch.*` keys).
    ZORVEL_TRY(record.add("packed-refs.lock"));
    ZORVEL_TRY(record.add("config.lock"));
    const auto removed = detail::remove_dead_registrations(scope, root, repo);
    const auto cleared = clear_dead_branches(scope, repo, plan.task, record);
    const auto was_cleared = [&cleared](std::string_view branch) {
        return std::find(cleared.begin(), cleared.end(), branch) != cleared.end();
    };

    // The worktree this plan already made (a retry after a lost reply, a twin creator).
    WorktreeCreation out{.branch = plan.branch, .target = plan.target, .adopted = false};
    if (complete_worktree_at(scope, repo, fs::path(plan.target), plan.branch)) {
        out.adopted = true;
        return out;
    }
    const bool taken = branch_exists(scope, repo, plan.branch);
    // This plan's worktree whose folder was deleted, with work on its branch: the branch is
    // checked out there again.
    bool reuse = false;
    for (const auto& w : removed)
        reuse = reuse
                || (taken && w.branch == plan.branch && same_place(w.path, fs::path(plan.target))
                    && !checked_out_anywhere(scope, repo, plan.branch));
    if (plan.branch_policy == WorktreeBranchPolicy::fail && !reuse
        && ((plan.branch_collision && !was_cleared(plan.branch)) || taken))
        return fail(ZorvelError::invalid_command("branch `" + plan.branch
                                                 + "` already exists; use branch policy `unique` "
                                                   "or choose another task"));
    // A lock git left on the name (a kill of a git that was not ours) keeps it from being
    // made: a unique name is then the next free one rather than a failure for good.
    const bool locked_name = !reuse && detail::branch_lock_left(*common, plan.branch)
                             && plan.branch_policy == WorktreeBranchPolicy::unique;
    if (!reuse && (taken || !cleared.empty() || locked_name)) {
        // Another creator took the name since planning, or a dead one's was freed: the
        // first free one, and its own folder when the plan's was the planner's choice.
        out.branch = unique_branch_name(scope, repo, plan.task);
        for (int n = 2; detail::branch_lock_left(*common, out.branch) && n <= k_max_suffix; ++n)
            if (const auto next = plan.task + "-" + std::to_string(n);
                !branch_exists(scope, repo, next) && !detail::branch_lock_left(*common, next))
                out.branch = next;
        const auto name = repo_name(repo);
        if (same_place(fs::path(plan.target), default_target(name, plan.branch)))
            out.target = simplify_extended_length_path(default_target(name, out.branch));
        ZORVEL_TRY(validate_worktree_target(root, fs::path(out.target)));
    }
    // Checked before a branch is made, so a refused target leaves no branch behind.
    ZORVEL_TRY(target_is_free(fs::path(out.target), shown(fs::path(out.target))));

    if (plan.fresh) {
        if (auto fetched = git_status(scope, repo, detail::bounded_fetch_args("origin")); !fetched)
            return fail(ZorvelError::git("could not fetch `origin` of `" + shown_repo
                                         + "` before creating the worktree: "
                                         + std::string(telling_line(fetched.error().text()))));
    }
    const auto failed = [&](std::string_view why) {
        return ZorvelError::git("could not create the worktree `" + shown(fs::path(out.target))
                                + "` on branch `" + out.branch + "`: " + std::string(why));
    };
    bool made_branch = false;
    if (!reuse) {
        std::string start = plan.base;
        if (git_status(scope, repo, {"rev-parse", "--verify", "--quiet", "origin/" + plan.base}))
            start = "origin/" + plan.base;
        const auto commit = git_output(
            scope,
            repo,
            {"rev-parse", "--verify", "--quiet", "--end-of-options", start + "^{commit}"});
        if (!commit)
            return fail(failed("base `" + plan.base + "` names no commit"));
        // The branch is made first, with a mark of its maker and place in its reflog, so a
        // kill before its worktree is complete leaves a branch a retry knows for its own.
        ZORVEL_TRY(record.add("refs/heads/" + out.branch + ".lock"));
        auto branched = git_status(scope,
                                   repo,
                                   {"update-ref",
                                    "--create-reflog",
                                    "-m",
                                    detail::creation_marker(fs::path(out.target)),
                                    "refs/heads/" + out.branch,
                                    *commit,
                                    ""});
        if (!branched)
            return fail(failed(std::string(telling_line(branched.error().text()))));
        made_branch = true;
        // As `git branch` would: a branch started from origin's follows it. A branch that
        // could not be given its upstream is not the branch asked for: it goes, and git's
        // reason is the answer.
        if (start != plan.base) {
            if (auto tracked = git_status(
                    scope, repo, {"branch", "--set-upstream-to=" + start, "--", out.branch});
                !tracked) {
                (void)git_status(scope, repo, {"branch", "-D", "--", out.branch});
                return fail(failed("could not make it follow `" + start + "`: "
                                   + std::string(telling_line(tracked.error().text()))));
            }
        }
    }
    // The files are checked out by a git of ours started in the new worktree, so its config
    // is judged there: a conditional include holds for its branch and git directory, not
    // for this one's.
    auto added =
        git_status(scope, repo, {"worktree", "add", "--no-checkout", "--", out.target, out.branch});
    if (added) {
        added =
            git_status(scope, fs::path(out.target), {"reset", "--hard", "--no-recurse-submodules"});
        if (!added)
            (void)git_status(scope, repo, {"worktree", "remove", "--force", "--", out.target});
    }
    if (!added) {
        // A branch made for a worktree git then refused is not left behind.
        if (made_branch && !checked_out_anywhere(scope, repo, out.branch))
            (void)git_status(scope, repo, {"branch", "-D", "--", out.branch});
        return fail(failed(std::string(telling_line(added.error().text()))));
    }
    return out;
}

bool is_valid_branch_name(std::string_view name) {
    Scope unscoped;
    return is_valid_branch_name(unscoped, name);
}

bool branch_exists(const fs::path& repo, std::string_view name) {
    Scope unscoped;
    return branch_exists(unscoped, repo, name);
}

std::string unique_fallback_branch_name(const fs::path& repo) {
    Scope unscoped;
    return unique_fallback_branch_name(unscoped, repo);
}

std::string unique_branch_name(const fs::path& repo, std::string_view name) {
    Scope unscoped;
    return unique_branch_name(unscoped, repo, name);
}

std::string sanitize_branch_name(const fs::path& repo, std::string_view task) {
    Scope unscoped;
    return sanitize_branch_name(unscoped, repo, task);
}

WorktreePlan plan_worktree_with_branch_policy(const fs::path& repo,
                                              std::string_view task,
                                              const std::optional<std::string>& base,
                                              const std::optional<fs::path>& target,
                                              bool fresh,
                                              WorktreeBranchPolicy policy) {
    Scope unscoped;
    return plan_worktree_with_branch_policy(unscoped, repo, task, base, target, fresh, policy);
}

Result<WorktreeCreation> create_worktree(const fs::path& workspace_root, const WorktreePlan& plan) {
    Scope scope(workspace_root);
    return create_worktree(scope, workspace_root, plan);
}

} // namespace zorvel::git
