// The one way the system runs `git`: an argument list (no shell), stdin from /dev/null,
// an environment in which git can never wait for a terminal or a password prompt, a
// deadline, a repository's own config admitted only where every key is data, and
// overrides that keep its hooks and the repositories above it from running anything and a
// local command from reaching any network (see git/hardening_detail.hpp).
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/process.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::git {

namespace detail {
struct ScopeState;
}

// Deadlines of one git child: reads that stay on this machine, local commands that write
// (a worktree's checkout), and those that talk to a remote, on every transport (an
// absolute deadline, not only http's low-speed limit). All are well inside the budget of
// one request. LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS may shorten the last.
inline constexpr std::chrono::milliseconds k_local_git_deadline = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds k_local_git_write_deadline = std::chrono::seconds(50);
inline constexpr std::chrono::milliseconds k_network_git_deadline = std::chrono::seconds(45);
// Why a local read failed that needed an object the repository does not hold: a read never
// fetches one (a partial clone's lazy fetch).
inline constexpr std::string_view k_missing_object_reason =
    "not checked: git needs an object the clone does not hold";
// The end of the message of a git child stopped at its deadline.
inline constexpr std::string_view k_timed_out_suffix = "timed out";

// Why git is never run for a work tree.
enum class RefusalKind {
    config_program,    // its own config names a program no override can neutralise
    unreadable_config, // its config cannot be read as git would read it
    foreign_git_dir,   // its `.git` names a git directory that is not the project's own
    special_file,      // git would open a FIFO, socket or device there and wait on it
    config_key,        // its own config sets a key that is not one git reads as data only
};

struct GitRefusal {
    RefusalKind kind = RefusalKind::config_program;
    std::string reason; // plain words, no machine path
    bool operator==(const GitRefusal&) const = default;
};

// The remote the workspace names for one of its projects: the only remote a fetch run in
// that project may offer the user's credential helpers to (same https host).
struct TrustedRemote {
    std::string project; // the project's path under the root, as the workspace names it
    std::string url;
    bool operator==(const TrustedRemote&) const = default;
};

// What the git children of one request share, passed to every run of git: the workspace at
// `root` (a work tree whose git directory lies outside it is refused, and what decides
// whether git may run in a folder, its config and includes and its special files, is read
// once per scope instead of once per child), the remotes the workspace names for its
// projects, and the request's sandbox record. A scope of no workspace lets the folder above
// each work tree stand for one. No child started while a rooted scope lives finds the
// workspace's own programs on its PATH.
class Scope {
public:
    explicit Scope(const std::filesystem::path& root,
                   std::optional<std::vector<TrustedRemote>> trusted_remotes = std::nullopt,
                   std::optional<process::SandboxRecord> sandbox_record = std::nullopt);
    Scope();
    Scope(Scope&&) noexcept;
    Scope& operator=(Scope&&) noexcept;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

    // Canonical; empty for a scope of no workspace.
    [[nodiscard]] const std::filesystem::path& root() const;

    // A scope of the same workspace, remotes and record with findings of its own: for a
    // worker thread of the same request (findings are not shared across threads).
    [[nodiscard]] Scope sibling() const;

    [[nodiscard]] detail::ScopeState& state() { return *state_; }

private:
    std::unique_ptr<detail::ScopeState> state_;
};

// Variables set for every git child on top of the basic ones: LC_ALL=C,
// GIT_TERMINAL_PROMPT=0, GIT_OPTIONAL_LOCKS=0, editors and pager that do nothing, the
// repository variables removed, and GIT_SSH_COMMAND (the caller's, else the user's
// `core.sshCommand`, else ssh in batch mode with timeouts).
[[nodiscard]] std::map<std::string, std::optional<std::string>> git_child_environment();

// Why git is never run for `work_tree` of the workspace at `root`; absent when git may
// run there.
[[nodiscard]] std::optional<GitRefusal> git_refusal(const std::filesystem::path& root,
                                                    const std::filesystem::path& work_tree);

// Whether `error` is a git child stopped at its deadline.
[[nodiscard]] bool is_timed_out(const ZorvelError& error);

// Runs `git args...` for `dir` (a work tree: pointed at its own git directory; any other
// folder: git never looks above it; none: run from `/`), with `stdin_data` as its input
// instead of the null device, and returns the raw result. `Io` when git cannot be
// started, `Git` with the plain reason when git is not run there (`git_refusal`).
[[nodiscard]] Result<process::RunResult>
run_git_raw(Scope& scope,
            const std::optional<std::filesystem::path>& dir,
            const std::vector<std::string>& args,
            std::optional<std::string> stdin_data = std::nullopt);

// `git args...` for `dir`: standard output decoded lossily and trimmed. `Io` when git
// cannot start, `Git` (`git_failure`) when it exits unsuccessfully or runs past
// its deadline (`is_timed_out`).
[[nodiscard]] Result<std::string>
git_output(Scope& scope, const std::filesystem::path& dir, const std::vector<std::string>& args);

// The same command where only success matters; standard output is dropped.
[[nodiscard]] Result<void>
git_status(Scope& scope, const std::filesystem::path& dir, const std::vector<std::string>& args);

// The `Git` error of a finished child that failed: the line of its standard error that says
// what went wrong (`fatal:` / `error:`, else the last), the paths of the workspace at `root`
// (when one is given) named from inside it and the rest screened as every quoted outside
// text is (cut, controls, paths, secrets). Never git's whole stderr: a remote's server
// writes there too.
[[nodiscard]] ZorvelError git_failure(const process::RunResult& result,
                                      const std::filesystem::path& root = {});

// The line of git's words that says what went wrong (its `fatal:` or `error:` line), not the
// progress it printed before; else its last line. A `remote: ` line is never git's own.
[[nodiscard]] std::string_view telling_line(std::string_view said);

} // namespace zorvel::git
