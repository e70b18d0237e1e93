/*
 * Makes real git repositories for tests by running the git program with a controlled environment.
 * Every command goes through run_git_raw(), which sets home, identity and dates; run_git() adds a
 * check of the exit code, and the methods of GitRepo build on that. The constructors run init(),
 * so a repository is ready for write() and commit_all() at once.
 */
#include <zorvel/support/files.hpp>
#include <zorvel/test/git_repo.hpp>

#include <stdexcept>

namespace zorvel::test {
namespace {

// Throws only when git cannot be started. A command that ran and failed comes back as a result
// with its exit code, for the caller to judge.
process::RunResult run_git_raw(const std::filesystem::path& cwd,
                               const std::filesystem::path& home,
                               const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = process::run(process::RunOptions{.argv = argv,
                                                   .cwd = cwd,
                                                   .env = git_environment(home),
                                                   .timeout = std::chrono::seconds(60)});
    if (!result)
        throw std::runtime_error("git could not start: " + result.error().message());
    return std::move(*result);
}

// Joins the arguments for an error message only; nothing is quoted, so the text is not meant to be
// run.
std::string describe(const std::vector<std::string>& args) {
    std::string text = "git";
    for (const auto& arg : args)
        text += " " + arg;
    return text;
}

} // namespace

// With names and dates fixed, the same files, message and parent give the same commit id on every
// run. An entry without a value stands for a variable to leave unset.
std::map<std::string, std::optional<std::string>>
git_environment(const std::filesystem::path& home) {
    const std::string date = "1700000000 +0000";
    return {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_CONFIG_GLOBAL", std::nullopt},
        {"GIT_AUTHOR_NAME", "Larkspan Test"},
        {"GIT_AUTHOR_EMAIL", "test@larkspan.invalid"},
        {"GIT_AUTHOR_DATE", date},
        {"GIT_COMMITTER_NAME", "Larkspan Test"},
        {"GIT_COMMITTER_EMAIL", "test@larkspan.invalid"},
        {"GIT_COMMITTER_DATE", date},
        {"GIT_TERMINAL_PROMPT", "0"},
        {"LC_ALL", "C"},
        // Variables from an outer git (hooks, CI) must not redirect the fixture.
        {"GIT_DIR", std::nullopt},
        {"GIT_WORK_TREE", std::nullopt},
        {"GIT_INDEX_FILE", std::nullopt},
        {"GIT_OBJECT_DIRECTORY", std::nullopt},
        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", std::nullopt},
        {"GIT_CEILING_DIRECTORIES", std::nullopt},
        {"GIT_NAMESPACE", std::nullopt},
    };
}

// For commands that must succeed: any exit code but 0 throws, with the command and what git wrote
// to stderr.
std::string run_git(const std::filesystem::path& cwd,
                    const std::filesystem::path& home,
                    const std::vector<std::string>& args) {
    auto result = run_git_raw(cwd, home, args);
    if (result.exit_code != 0)
        throw std::runtime_error(describe(args) + " failed: " + result.stderr_data);
    return std::move(result.stdout_data);
}

// path_ is made from dir_, so dir_ has to be declared before it in the class.
GitRepo::GitRepo(std::string_view name)
    : path_(dir_.path() / name) {
    init();
}

GitRepo::GitRepo(InDirectory where)
    : path_(std::move(where.path)) {
    init();
}

// Both directories must exist before git starts, as one is its home and the other its working
// directory. Naming the branch keeps it independent of git's default.
void GitRepo::init() const {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(path_);
    git({"init", "-q", "-b", "main"});
}

std::filesystem::path GitRepo::write(std::string_view relative, std::string_view content) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    const auto written = files::write_file_atomic(target, content);
    if (!written)
        throw std::runtime_error("cannot write " + target.string() + ": "
                                 + written.error().message());
    return target;
}

// --allow-empty lets a test add a commit when no file has changed. The result is the new commit's
// id.
std::string GitRepo::commit_all(std::string_view message) const {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", std::string(message)});
    return head();
}

// The "--" keeps a name that starts with a dash from being read as an option.
void GitRepo::create_branch(std::string_view name, bool checkout_branch) const {
    git({"branch", "--", std::string(name)});
    if (checkout_branch)
        checkout(name);
}

// There is no "--" here, since git checkout would take what follows it as a file path, not a
// branch.
void GitRepo::checkout(std::string_view name) const {
    git({"checkout", "-q", std::string(name)});
}

// "origin" becomes the directory origin.git under dir_. The init uses run_git() directly because
// it must run there, while git() runs in path_.
std::filesystem::path GitRepo::add_bare_remote(std::string_view name) const {
    const auto remote = dir_.path() / (std::string(name) + ".git");
    std::filesystem::create_directories(remote);
    run_git(remote, home(), {"init", "-q", "--bare", "-b", "main"});
    git({"remote", "add", "--", std::string(name), remote.string()});
    return remote;
}

void GitRepo::push(std::string_view remote, std::string_view branch) const {
    git({"push", "-q", "-u", "--", std::string(remote), std::string(branch)});
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
    return run_git(path_, home(), args);
}

// Unlike git(), this does not throw on a failed command, so a test can look at the exit code and
// stderr.
process::RunResult GitRepo::git_result(const std::vector<std::string>& args) const {
    return run_git_raw(path_, home(), args);
}

// Strips the line end git prints. Before the first commit HEAD names nothing, so rev-parse fails
// and this throws.
std::string GitRepo::head() const {
    auto id = git({"rev-parse", "HEAD"});
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return id;
}

} // namespace zorvel::test
