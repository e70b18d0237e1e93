// The child-process runner: argv only (no shell), stdin from /dev/null unless data is
// given, stdout and stderr drained together with poll(), the process group killed on
// timeout.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/sandbox.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::process {

// The deadline of a child whose caller names none: nothing runs unbounded.
inline constexpr std::chrono::minutes k_default_child_deadline{30};

// What every child may inherit from the server's environment.
inline constexpr std::string_view k_basic_child_variables[] = {
    "PATH", "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "TERM", "TMPDIR", "TZ"};

struct RunOptions {
    std::vector<std::string> argv{}; // argv[0] is looked up on PATH when it has no '/'
    std::optional<std::filesystem::path> cwd{};
    // Variables set (or, with std::nullopt, removed) on top of the inherited ones.
    std::map<std::string, std::optional<std::string>> env{};
    // A child inherits only the basic variables (`k_basic_child_variables`, `LC_*`) and the
    // names listed here, never the server's whole environment: no secret of ours reaches a
    // child whatever it is called. A name ending in `*` passes every variable it begins.
    std::vector<std::string> pass_env{};
    bool clear_env = false; // inherit nothing at all, not even the basics
    std::optional<std::string> stdin_data{};
    std::optional<std::chrono::milliseconds> timeout{}; // none: k_default_child_deadline
    std::uint64_t max_output_bytes = 16 * 1024 * 1024;  // per stream; the rest is dropped
    // Also kill the child's process group once the child itself has exited, so nothing it
    // left running in the background outlives the call (probes; not for tools that may
    // start a helper meant to stay, such as a credential cache).
    bool end_group_on_exit = false;
    // Run inside the sandbox (zorvel/support/sandbox.hpp) where this machine can start it;
    // where it cannot, the child runs as it would without.
    std::optional<Sandbox> sandbox{};
    // The request this child serves, told when the child runs outside an unavailable sandbox;
    // none: every record entered in the process is told.
    std::optional<SandboxRecord> sandbox_record{};
};

struct RunResult {
    std::optional<int> exit_code{}; // absent when killed by a signal or the timeout
    std::optional<int> signal{};
    bool timed_out = false;
    // The deadline that ended the child was the request's budget (zorvel/support/budget.hpp),
    // shorter than the child's own timeout.
    bool budget_spent = false;
    std::string stdout_data{};
    std::string stderr_data{};
    bool operator==(const RunResult&) const = default;
};

// Runs the child to completion (or the timeout). Fails with `Io` only when the child
// cannot be started (no such program, bad cwd) or the request's time budget is already
// spent ("... `git` was not started"); a non-zero exit is a normal result. The timeout is
// cut to what the request's budget has left.
[[nodiscard]] Result<RunResult> run(const RunOptions& options);

// From now on every child that `run` starts dies with this process, its whole process
// group included, however this process ends (SIGKILL too): a small watcher process, forked
// here, holds one end of a socket and kills the groups of the children still running when
// the other end closes. Call once, early in `main`, while the program is small (the
// watcher keeps a copy of what the process had mapped then); later calls do nothing.
// Fails with `Io` when the watcher cannot be started.
[[nodiscard]] Result<void> end_children_with_this_process();

// A workspace whose own programs no child finds on its PATH while the fence lives: the
// fence is the process's, not the thread's, so the workers a request starts keep to it;
// fences nest and overlap (each root counts while its fence lives).
class WorkspaceFence {
public:
    explicit WorkspaceFence(const std::filesystem::path& root);
    ~WorkspaceFence();
    WorkspaceFence(const WorkspaceFence&) = delete;
    WorkspaceFence& operator=(const WorkspaceFence&) = delete;

private:
    std::uint64_t id_ = 0;
};

// The one PATH rule of every child: the entries of `path_value` (a PATH-style list) that
// are absolute and lie outside every fenced workspace (by name and by where their links
// lead), in their order. Relative and empty entries name whatever folder the child runs
// in, a project's `bin` or `node_modules/.bin`: they never reach a child. `run` applies it
// to the PATH it hands on and looks the program up on the result.
[[nodiscard]] std::string child_search_path(std::string_view path_value);

// Looks a program name up on `path_value` as `child_search_path` leaves it; absent when
// not found.
[[nodiscard]] std::optional<std::filesystem::path> find_executable(const std::string& name,
                                                                   const std::string& path_value);

} // namespace zorvel::process
