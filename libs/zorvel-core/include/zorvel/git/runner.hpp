// The one way the system runs `git`: an argument list (no shell), stdin from /dev/null,
// an environment in which git can never wait for a terminal or a password prompt, a
// deadline, and overrides that keep a repository's own config, hooks and the
// repositories above it from running anything (see git/hardening_detail.hpp).
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/process.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::git {

// Deadlines of one git child: commands that stay on this machine, and those that talk
// to a remote (which also get a low-speed limit). LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS
// may shorten the second.
inline constexpr std::chrono::milliseconds k_local_git_deadline = std::chrono::minutes(5);
inline constexpr std::chrono::milliseconds k_network_git_deadline = std::chrono::minutes(15);
// The end of the message of a git child stopped at its deadline.
inline constexpr std::string_view k_timed_out_suffix = "timed out";

// Variables set on top of the inherited environment for every git child: LC_ALL=C,
// GIT_TERMINAL_PROMPT=0, GIT_OPTIONAL_LOCKS=0, editors and pager that do nothing, the
// repository variables removed and, unless the environment already names one,
// GIT_SSH_COMMAND (the user's `core.sshCommand`, else ssh in batch mode with timeouts).
[[nodiscard]] std::map<std::string, std::optional<std::string>> git_child_environment();

// Why git is never run for `work_tree`: its own config names a program no override can
// neutralise. Absent when git may run there.
[[nodiscard]] std::optional<std::string> git_refusal(const std::filesystem::path& work_tree);

// Whether `error` is a git child stopped at its deadline.
[[nodiscard]] bool is_timed_out(const ZorvelError& error);

// Runs `git args...` for `dir` (a work tree: pointed at its own git directory; any other
// folder: git never looks above it; none: run from `/`), with `stdin_data` as its input
// instead of the null device, and returns the raw result. `Io` when git cannot be
// started, `Git` with the plain reason when git is not run there (`git_refusal`).
[[nodiscard]] Result<process::RunResult>
run_git_raw(const std::optional<std::filesystem::path>& dir,
            const std::vector<std::string>& args,
            std::optional<std::string> stdin_data = std::nullopt);

// `git args...` for `dir`: standard output decoded lossily and trimmed. `Io` when git
// cannot start, `Git` (trimmed standard error) when it exits unsuccessfully.
[[nodiscard]] Result<std::string> git_output(const std::filesystem::path& dir,
                                             const std::vector<std::string>& args);

// The same command where only success matters; standard output is dropped.
[[nodiscard]] Result<void> git_status(const std::filesystem::path& dir,
                                      const std::vector<std::string>& args);

// The `Git` error of a finished child that failed: its trimmed standard error.
[[nodiscard]] ZorvelError git_failure(const process::RunResult& result);

} // namespace zorvel::git
