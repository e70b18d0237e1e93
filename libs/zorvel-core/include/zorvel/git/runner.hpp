// The one way the core runs `git`: an argument list (no shell), stdin from /dev/null and
// an environment in which git can never wait for a terminal or a password prompt.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/process.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::git {

// Variables set on top of the inherited environment for every git child: LC_ALL=C,
// GIT_TERMINAL_PROMPT=0 and, unless the environment already names one,
// GIT_SSH_COMMAND="ssh -o BatchMode=yes".
[[nodiscard]] std::map<std::string, std::optional<std::string>> git_child_environment();

// Runs `git args...` (optionally `git -C dir args...`, with `stdin_data` as its input
// instead of the null device) and returns the raw result; `Io` only when git cannot be
// started.
[[nodiscard]] Result<process::RunResult>
run_git_raw(const std::optional<std::filesystem::path>& dir,
            const std::vector<std::string>& args,
            std::optional<std::string> stdin_data = std::nullopt);

// `git -C dir args...`: standard output decoded lossily and trimmed. `Io` when git
// cannot start, `Git` (trimmed standard error) when it exits unsuccessfully.
[[nodiscard]] Result<std::string> git_output(const std::filesystem::path& dir,
                                             const std::vector<std::string>& args);

// The same command where only success matters; standard output is dropped.
[[nodiscard]] Result<void> git_status(const std::filesystem::path& dir,
                                      const std::vector<std::string>& args);

// The `Git` error of a finished child that failed: its trimmed standard error.
[[nodiscard]] ZorvelError git_failure(const process::RunResult& result);

} // namespace zorvel::git
