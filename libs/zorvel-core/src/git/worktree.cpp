#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/git/worktree.hpp>
#include <zorvel/paths/names.hpp>
#include <zorvel/paths/paths.hpp>

#include <vector>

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

void to_json(json::OrderedJson& out, const WorktreePlan& p) {
    out = json::OrderedJson::object();
    out["repo"] = p.repo;
    out["task"] = p.task;
    out["branch"] = p.branch;
    out["branch_policy"] = std::string(branch_policy_name(p.branch_policy));
    out["branch_collision"] = p.branch_collision;
    out["base"] = p.base;
    out["target"] = p.target;
    out["fresh"] = p.fresh;
}

bool is_valid_branch_name(std::string_view name) {
    if (name.empty() || name.front() == '-')
        return false;
    return exits_zero(
        run_git_raw(std::nullopt, {"check-ref-format", "--branch", std::string(name)}));
}

bool branch_exists(const fs::path& repo, std::string_view name) {
    return exits_zero(
        run_git_raw(repo, {"show-ref", "--verify", "--quiet", "refs/heads/" + std::string(name)}));
}

std::string unique_fallback_branch_name(const fs::path& repo) {
    const std::string base = "zorvel-task";
    for (int n = 1; n <= k_max_suffix; ++n) {
        const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        if (is_valid_branch_name(candidate) && !branch_exists(repo, candidate))
            return candidate;
    }
    return base;
}

std::string unique_branch_name(const fs::path& repo, std::string_view name) {
    if (!branch_exists(repo, name))
        return std::string(name);
    for (int n = 2; n <= k_max_suffix; ++n) {
        const std::string candidate = std::string(name) + "-" + std::to_string(n);
        if (is_valid_branch_name(candidate) && !branch_exists(repo, candidate))
            return candidate;
    }
    return unique_fallback_branch_name(repo);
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

std::string sanitize_branch_name(const fs::path& repo, std::string_view task) {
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
    if (is_valid_branch_name(name))
        return name;
    return unique_fallback_branch_name(repo);
}

WorktreePlan plan_worktree_with_branch_policy(const fs::path& repo,
                                              std::string_view task,
                                              const std::optional<std::string>& base,
                                              const std::optional<fs::path>& target,
                                              bool fresh,
                                              WorktreeBranchPolicy policy) {
    fs::path trimmed = repo;
    while (trimmed.has_relative_path() && trimmed.filename().empty())
        trimmed = trimmed.parent_path();
    std::string name = display_path(trimmed.filename());
    if (name.empty())
        name = "repo";

    WorktreePlan plan;
    plan.task = sanitize_branch_name(repo, task);
    plan.branch_collision = branch_exists(repo, plan.task);
    plan.branch =
        policy == WorktreeBranchPolicy::unique ? unique_branch_name(repo, plan.task) : plan.task;
    plan.branch_policy = policy;
    if (base)
        plan.base = *base;
    else
        plan.base = detect_default_branch(repo).value_or("main");
    fs::path target_dir;
    if (target) {
        target_dir = *target;
    } else {
        fs::path parent = trimmed.parent_path();
        if (parent.empty())
            parent = ".";
        target_dir = parent / (name + "-" + plan.branch);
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
        const auto& text = resolved.error().text();
        if (resolved.error().kind() == ErrorKind::InvalidCommand
            && (text.find("`.git` directory") != std::string::npos
                || text.find("`.zorvel` directory") != std::string::npos))
            return fail(internals());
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
        return fail(ZorvelError::io(ec));
    for (const auto& part : path.lexically_relative(root))
        if (paths::reserved_name_of(part.native()))
            return fail(internals());
    return path;
}

Result<void> create_worktree(const fs::path& workspace_root, const WorktreePlan& plan) {
    if (plan.branch_policy == WorktreeBranchPolicy::fail && plan.branch_collision)
        return fail(ZorvelError::invalid_command("branch `" + plan.branch
                                                 + "` already exists; use branch policy `unique` "
                                                   "or choose another task"));
    if (plan.base.starts_with('-'))
        return fail(ZorvelError::invalid_command("worktree base `" + plan.base
                                                 + "` must not begin with `-`"));
    ZORVEL_TRY(validate_worktree_target(workspace_root, fs::path(plan.target)));

    const fs::path repo(plan.repo);
    if (plan.fresh)
        ZORVEL_TRY(git_status(repo, {"fetch", "--prune", "origin"}));
    std::string start = plan.base;
    if (git_status(repo, {"rev-parse", "--verify", "--quiet", "origin/" + plan.base}))
        start = "origin/" + plan.base;
    return git_status(repo, {"worktree", "add", "-b", plan.branch, "--", plan.target, start});
}

} // namespace zorvel::git
