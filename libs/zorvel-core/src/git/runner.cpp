#include "git/hardening_detail.hpp"

#include <zorvel/git/runner.hpp>
#include <zorvel/support/text.hpp>

#include <charconv>
#include <cstdlib>

namespace zorvel::git {

namespace {

// Subcommands that talk to a remote: they get the long deadline.
bool is_network_command(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg.starts_with("-"))
            continue;
        return arg == "fetch" || arg == "clone" || arg == "ls-remote" || arg == "pull"
               || arg == "push" || arg == "remote";
    }
    return false;
}

std::chrono::milliseconds deadline_for(const std::vector<std::string>& args) {
    if (!is_network_command(args))
        return k_local_git_deadline;
    // A shorter bound may be asked for (tests, slow links the user gives up on sooner);
    // never a longer one.
    if (const char* given = std::getenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS")) {
        const std::string_view text(given);
        unsigned seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error == std::errc() && end == text.data() + text.size() && seconds > 0) {
            const std::chrono::milliseconds asked = std::chrono::seconds(seconds);
            if (asked < k_network_git_deadline)
                return asked;
        }
    }
    return k_network_git_deadline;
}

} // namespace

std::map<std::string, std::optional<std::string>> git_child_environment() {
    return detail::hardened_invocation(std::nullopt).env;
}

std::optional<std::string> git_refusal(const std::filesystem::path& work_tree) {
    return detail::hardened_invocation(work_tree).refusal;
}

bool is_timed_out(const ZorvelError& error) {
    return error.kind() == ErrorKind::Git && error.text().ends_with(k_timed_out_suffix);
}

Result<process::RunResult> run_git_raw(const std::optional<std::filesystem::path>& dir,
                                       const std::vector<std::string>& args,
                                       std::optional<std::string> stdin_data) {
    auto invocation = detail::hardened_invocation(dir);
    if (invocation.refusal)
        return fail(ZorvelError::git(*invocation.refusal));
    process::RunOptions options;
    options.argv.reserve(invocation.leading.size() + args.size() + 1);
    options.argv.emplace_back("git");
    options.argv.insert(options.argv.end(), invocation.leading.begin(), invocation.leading.end());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = std::move(invocation.cwd);
    options.env = std::move(invocation.env);
    // Where the user's own config lives, and the agent network git may sign in through.
    options.pass_env = {"XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL",
                        "GIT_CONFIG_SYSTEM", "SSH_AUTH_SOCK"};
    options.stdin_data = std::move(stdin_data);
    options.timeout = deadline_for(args);
    return process::run(options);
}

ZorvelError git_failure(const process::RunResult& result) {
    if (result.timed_out)
        return ZorvelError::git("git " + std::string(k_timed_out_suffix));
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
