/*
 * Brings a project into a workspace folder by running `git clone`, unless a repository whose HEAD
 * resolves is already there. The clone goes into a hidden sibling of the target and is renamed
 * into place only after git exits with 0, so each failure after git starts ends by deleting that
 * sibling. The order matters: presence check, emptiness check, parent creation, sweep of dead
 * leftovers, clone, rename. Both entry points also come in a form that makes its own Scope.
 */
#include <zorvel/git/clone.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/process_life.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

#include <sys/types.h>
#include <unistd.h>

namespace zorvel::git {
namespace fs = std::filesystem;

namespace {

// Clones land in `.<name>.clone-<pid>-<n>` beside the target and are renamed into place
// once complete, so a clone cut short never sits where a repository is expected.
std::string clone_prefix(const fs::path& target) {
    // Both the naming of a new clone and the sweep build on this prefix, so a change here keeps
    // them in step.
    return text::concat(".", target.filename().string(), ".clone-");
}

fs::path clone_temporary(const fs::path& target) {
    // The pid separates processes and the counter separates calls within one, threads included.
    // For target `/w/libs/foo` and pid 412 the first call gives `/w/libs/.foo.clone-412-0`, the
    // next ends in `-1`.
    static std::atomic<unsigned> counter{0};
    return target.parent_path()
           / (clone_prefix(target) + std::to_string(::getpid()) + "-"
              + std::to_string(counter.fetch_add(1)));
}

// Leftovers of clones whose process is gone (killed mid-clone) are removed; a clone that
// another live process is still making is left alone.
void remove_stale_clones(const fs::path& target) {
    const std::string prefix = clone_prefix(target);
    std::error_code ec;
    fs::directory_iterator it(target.parent_path(), ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        pid_t pid = 0;
        // From `.foo.clone-412-0` the rest is `412-0`: pid becomes 412 and `end` stops at the
        // dash. Names without a positive number followed by a dash are skipped. Reading `*end` is
        // valid even when the digits run to the end, because `rest` views a std::string, which
        // ends in a null character.
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (error != std::errc() || end == rest.data() || *end != '-' || pid <= 0)
            continue;
        // Our own pid is spared because another thread may be cloning the same target right now.
        if (pid != ::getpid() && process_life::gone(pid, std::nullopt)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

} // namespace

std::string_view clone_mode_name(CloneMode mode) {
    return mode == CloneMode::full ? "full" : "blobless";
}

json::OrderedJson to_json(CloneMode mode) {
    return std::string(clone_mode_name(mode));
}

namespace {

// `to_json` hands this table to the writer, so a new member of the report has to be added here
// too.
constexpr auto k_hydrate_report_fields =
    std::tuple{fields::field("path", &HydrateReport::path),
               fields::field("remote", &HydrateReport::remote),
               fields::field("target", &HydrateReport::target),
               fields::field("branch", &HydrateReport::branch),
               fields::field("clone_mode", &HydrateReport::clone_mode),
               fields::field("already_present", &HydrateReport::already_present)};

} // namespace

json::OrderedJson to_json(const HydrateReport& r) {
    return fields::write(r, k_hydrate_report_fields);
}

Result<bool> repository_present(Scope& scope, const fs::path& target) {
    const fs::path git_dir = target / ".git";
    std::error_code ec;
    if (!fs::exists(git_dir, ec))
        return false;
    // The runner points git at this `.git`, so a repository around it never answers.
    ZORVEL_TRY_ASSIGN(const auto result,
                      run_git_raw(scope, target, {"rev-parse", "--verify", "--quiet", "HEAD"}));
    // A `.git` whose HEAD names no commit yet counts as not present; `clone_project` then stops at
    // its emptiness check, since the folder holds `.git`.
    return result.exit_code && *result.exit_code == 0;
}

Result<HydrateReport> clone_project(Scope& scope,
                                    const fs::path& root,
                                    std::string_view path,
                                    std::string_view remote,
                                    const std::optional<std::string>& branch,
                                    CloneMode mode) {
    // git's words about this workspace name its folders relative to it.
    const fs::path target = root / fs::path(path);
    HydrateReport report;
    report.path = std::string(path);
    // Only the report gets the redacted remote; git is given the remote as passed in.
    report.remote = redact_remote_userinfo(remote);
    report.target = target.string();
    report.branch = branch;
    report.clone_mode = mode;

    ZORVEL_TRY_ASSIGN(const bool present, repository_present(scope, target));
    // The existing repository's remote and branch are not compared with the request: the report
    // repeats what was asked for.
    if (present) {
        report.already_present = true;
        return report;
    }
    std::error_code ec;
    if (fs::exists(target, ec)) {
        // An empty directory passes. A plain file at the target cannot be listed and ends as an io
        // error.
        fs::directory_iterator it(target, ec);
        if (ec)
            return fail(ZorvelError::io(target, ec));
        if (it != fs::directory_iterator())
            return fail(ZorvelError::invalid_command("cannot hydrate `" + std::string(path)
                                                     + "` because target exists and is not empty"));
    }
    // The temporary clone is created in this parent, so it must exist first. Parents made here
    // stay even if the clone fails.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return fail(ZorvelError::io(target.parent_path(), ec));
    }
    remove_stale_clones(target);
    // Absolute: the clone runs outside every repository, from `/`.
    std::error_code absolute_ec;
    const fs::path temporary = fs::absolute(clone_temporary(target), absolute_ec);
    fs::remove_all(temporary, ec); // only a dead process with our pid could have left it

    std::vector<std::string> args{"clone"};
    if (mode == CloneMode::blobless)
        args.emplace_back("--filter=blob:none");
    if (branch) {
        args.emplace_back("--branch");
        args.push_back(*branch);
    }
    // Ends the options, so a remote that starts with a dash is not read as one. `named_remote`
    // also takes the word after `--` as the clone's URL.
    args.emplace_back("--");
    args.emplace_back(remote);
    // Must stay last and absolute: `clone_parent` takes the final argument as the destination and
    // gives no writable folder for a relative one.
    args.push_back(temporary.string());
    auto discard = [&temporary] {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
    };
    const auto result = run_git_raw(scope, std::nullopt, args);
    if (!result) {
        discard();
        return fail(result.error());
    }
    // A missing exit code counts as failure, just like a nonzero one.
    if (!(result->exit_code && *result->exit_code == 0)) {
        discard();
        return fail(git_failure(*result, scope.root()));
    }
    // An empty directory at the target is replaced; anything that appeared there since
    // the check above stays and the clone is dropped.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved before `discard`, whose file system calls may overwrite errno.
        const int err = errno;
        discard();
        if (err == ENOTEMPTY || err == EEXIST)
            return fail(ZorvelError::invalid_command("cannot hydrate `" + std::string(path)
                                                     + "` because target exists and is not empty"));
        return fail(ZorvelError::io(target, std::error_code(err, std::generic_category())));
    }
    return report;
}

Result<bool> repository_present(const fs::path& target) {
    Scope unscoped;
    return repository_present(unscoped, target);
}

Result<HydrateReport> clone_project(const fs::path& root,
                                    std::string_view path,
                                    std::string_view remote,
                                    const std::optional<std::string>& branch,
                                    CloneMode mode) {
    Scope scope(root);
    return clone_project(scope, root, path, remote, branch, mode);
}

} // namespace zorvel::git
