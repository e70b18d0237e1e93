#include <zorvel/git/runner.hpp>
#include <zorvel/support/text.hpp>

#include <cstdlib>

namespace zorvel::git {

std::map<std::string, std::optional<std::string>> git_child_environment() {
    std::map<std::string, std::optional<std::string>> env{
        {"LC_ALL", "C"},
        {"GIT_TERMINAL_PROMPT", "0"},
    };
    // A caller's own ssh command (keys, proxies) is kept; only the default gets BatchMode.
    if (std::getenv("GIT_SSH_COMMAND") == nullptr)
        env["GIT_SSH_COMMAND"] = "ssh -o BatchMode=yes";
    return env;
}

Result<process::RunResult> run_git_raw(const std::optional<std::filesystem::path>& dir,
                                       const std::vector<std::string>& args,
                                       std::optional<std::string> stdin_data) {
    process::RunOptions options;
    options.argv.reserve(args.size() + 3);
    options.argv.emplace_back("git");
    if (dir) {
        options.argv.emplace_back("-C");
        options.argv.push_back(dir->string());
    }
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = git_child_environment();
    options.stdin_data = std::move(stdin_data);
    return process::run(options);
}

ZorvelError git_failure(const process::RunResult& result) {
    return ZorvelError::git(std::string(text::trim(text::lossy_utf8(result.stderr_data))));
}

namespace {

bool succeeded(const process::RunResult& result) {
    return result.exit_code && *result.exit_code == 0;
}

} // namespace

Result<std::string> git_output(const std::filesystem::path& dir,
                               const std::vector<std::string>& args) {
    ZORVEL_TRY_ASSIGN(const auto result, run_git_raw(dir, args));
    if (!succeeded(result))
        return fail(git_failure(result));
    return std::string(text::trim(text::lossy_utf8(result.stdout_data)));
}

Result<void> git_status(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    ZORVEL_TRY_ASSIGN(const auto result, run_git_raw(dir, args));
    if (!succeeded(result))
        return fail(git_failure(result));
    return {};
}

} // namespace zorvel::git
