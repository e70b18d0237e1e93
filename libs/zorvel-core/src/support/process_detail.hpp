// What the child processes' parts share: the form of an OS failure, and the word to the
// watcher that a group is started or ended.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/sandbox.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <sys/types.h>

namespace zorvel::process::detail {

inline ZorvelError os_error(std::string_view action, int err) {
    return ZorvelError::io(std::string(action) + ": " + std::strerror(err) + " (os error "
                           + std::to_string(err) + ")");
}

// Tells the watcher of a child's process group to kill when the server is gone (`add`), or
// to forget; nothing while there is no watcher.
void tell_watcher(pid_t group, bool add);

// A child that should have run in the sandbox started without it, the sandbox being
// unavailable (`status`), and handed no record of its own: said in every record entered.
void note_child_outside_sandbox(const SandboxStatus& status);

struct SandboxHost;

// The shared sandboxes of one request's record, each lent to one thread at a time: parallel
// workers of a request each get their own, and one worker after another reuse them.
struct SandboxHosts {
    SandboxHosts();
    ~SandboxHosts(); // ends every one
    SandboxHosts(const SandboxHosts&) = delete;
    SandboxHosts& operator=(const SandboxHosts&) = delete;

    std::mutex mutex;
    std::vector<std::unique_ptr<SandboxHost>> hosts;
};

// The descriptor number a sandbox reads its private git config from.
inline constexpr int k_sandbox_git_config_fd = 3;

// This program as the one that hosts a request's shared sandbox; empty where it cannot be
// started again (deleted since it started).
const std::string& sandbox_host_program();

// The flag that starts `sandbox_host_program` as the scope of the command line after it:
// inside the sandbox, it keeps that child and what it starts to their own abstract sockets
// and signals, then runs it.
std::string_view sandbox_scope_flag();

// A child for the shared sandbox of its form (`form`: the sandbox's arguments without the
// folder it starts in), as `run` made it ready.
struct HostedChild {
    std::string name; // as the caller named the program
    std::vector<std::string> form;
    std::string git_config;
    int git_config_fd = -1; // read once, when the sandbox starts
    std::vector<std::string> argv; // the program's absolute path first
    std::vector<std::string> env;  // NAME=value
    std::string cwd;
    std::chrono::milliseconds timeout{};
    bool cut_by_budget = false; // the timeout is what the request's budget left
    std::uint64_t max_output_bytes = 0;
};

// Runs `child` in a free shared sandbox of its form that `hosts` keeps for its request,
// started now if there is none; none when that sandbox cannot start: the caller then
// starts the child in a sandbox of its own.
std::optional<Result<RunResult>> run_in_sandbox_host(SandboxHosts& hosts,
                                                     const HostedChild& child);

// Ends the shared sandboxes `hosts` keeps that no child is using.
void close_sandbox_hosts(SandboxHosts& hosts);

// One message between the server and a shared sandbox: its length, then the count of its
// strings and each one's length and bytes (little-endian 64-bit numbers).
std::string host_message(const std::vector<std::string>& strings);

// The strings of a message's body (what follows its length); false when the body is not
// whole or holds more than the count it gives.
bool host_message_strings(std::string_view body, std::vector<std::string>& strings);

} // namespace zorvel::process::detail
