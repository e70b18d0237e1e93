#include "process_detail.hpp"

#include <zorvel/support/budget.hpp>
#include <zorvel/support/process.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvel::process {
namespace {

using detail::os_error;
using detail::tell_watcher;

using Clock = std::chrono::steady_clock;

// After the child exits, a grandchild may still hold the pipes open; we keep reading
// only while data keeps arriving within this window.
constexpr auto k_after_exit_quiet = std::chrono::milliseconds(100);
// ... and never for longer than this in total.
constexpr auto k_after_exit_limit = std::chrono::seconds(2);

class Fd {
public:
    Fd() = default;

    explicit Fd(int fd)
        : fd_(fd) {}

    ~Fd() { reset(); }

    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    Fd(Fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)) {}

    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    [[nodiscard]] int get() const { return fd_; }

    [[nodiscard]] bool valid() const { return fd_ >= 0; }

    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

Result<std::pair<Fd, Fd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(os_error("failed to create a pipe", errno));
    return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The attributes and file actions of one spawn, released however the call ends.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int attr_error = ::posix_spawnattr_init(&attr);
    int actions_error = ::posix_spawn_file_actions_init(&actions);

    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    ~SpawnSetup() {
        if (attr_error == 0)
            ::posix_spawnattr_destroy(&attr);
        if (actions_error == 0)
            ::posix_spawn_file_actions_destroy(&actions);
    }

    [[nodiscard]] bool ready() const { return attr_error == 0 && actions_error == 0; }

    [[nodiscard]] int error() const { return attr_error != 0 ? attr_error : actions_error; }
};

bool name_matches(std::string_view name, std::string_view pattern) {
    if (pattern.ends_with('*'))
        return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
}

bool inherited(std::string_view name, const RunOptions& options) {
    if (name.starts_with("LC_"))
        return true;
    for (const auto basic : k_basic_child_variables)
        if (name == basic)
            return true;
    for (const auto& pattern : options.pass_env)
        if (name_matches(name, pattern))
            return true;
    return false;
}

std::map<std::string, std::string> child_environment(const RunOptions& options) {
    std::map<std::string, std::string> env;
    if (!options.clear_env) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const auto eq = text.find('=');
            if (eq == std::string_view::npos || eq == 0)
                continue;
            const auto name = text.substr(0, eq);
            if (inherited(name, options))
                env.emplace(std::string(name), std::string(text.substr(eq + 1)));
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    return env;
}

// The child's exit status once it has exited, leaving it unreaped: while the zombie stays,
// its pid and so its group id cannot pass to another process, and a signal to the group
// reaches only what the child left behind.
std::optional<int> exit_status(pid_t pid, bool block) {
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
        if (errno != EINTR)
            return SIGKILL; // a child that cannot be waited for never reads as a success
    }
    if (info.si_pid != pid)
        return std::nullopt;
    if (info.si_code == CLD_EXITED)
        return (info.si_status & 0xff) << 8;
    return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return status;
}

// Drains a readable descriptor; returns false at end of file or on a hard error.
bool drain(int fd, std::string& sink, std::uint64_t cap) {
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            const auto room = cap > sink.size() ? cap - sink.size() : 0;
            sink.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), room));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// The descriptor number the child reads a sandbox's private git config from.
constexpr int k_git_config_fd = detail::k_sandbox_git_config_fd;

// The sandbox's private git config as an in-memory file, never numbered like the
// descriptor the child reads it from (a dup2 onto itself would keep it closed on exec).
Result<Fd> git_config_file(const std::string& text) {
    Fd fd(::memfd_create("gitconfig", MFD_CLOEXEC));
    if (!fd.valid())
        return fail(os_error("failed to hold the sandbox's git config", errno));
    if (fd.get() <= k_git_config_fd) {
        Fd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
        if (!moved.valid())
            return fail(os_error("failed to hold the sandbox's git config", errno));
        fd = std::move(moved);
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(os_error("failed to hold the sandbox's git config", errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

// The command line that runs `program` in `sandbox`, and what the child's environment
// says of its home there: the private git config replaces every global one.
Result<std::vector<std::string>> sandboxed_argv(const Sandbox& sandbox,
                                                const RunOptions& options,
                                                const std::string& program,
                                                std::map<std::string, std::string>& env,
                                                Fd& git_config) {
    std::filesystem::path home;
    if (const auto it = env.find("HOME"); it != env.end()) {
        std::error_code ec;
        const std::filesystem::path given(it->second);
        if (given.is_absolute() && std::filesystem::is_directory(given, ec))
            home = given;
    }
    const bool private_home = sandbox.home == SandboxHome::private_home;
    if (private_home && sandbox.git_config) {
        env.erase("XDG_CONFIG_HOME");
        if (home.empty() || home == home.root_path()) {
            env["GIT_CONFIG_GLOBAL"] = "/dev/null";
        } else {
            ZORVEL_TRY_ASSIGN(git_config, git_config_file(*sandbox.git_config));
            env["GIT_CONFIG_GLOBAL"] = (home / ".gitconfig").string();
        }
    }
    // A child that reads the user's own git config sees the files the user's variables name
    // for it, wherever they lie.
    Sandbox box = sandbox;
    if (sandbox.home == SandboxHome::user_home)
        for (const char* name : {"XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"})
            if (const auto it = env.find(name);
                it != env.end() && std::filesystem::path(it->second).is_absolute())
                box.visible.emplace_back(it->second);
    // A child on the machine's network is not in a network namespace of ours: its scope
    // keeps the machine's abstract sockets out of its reach instead.
    const bool scoped =
        sandbox.network == SandboxNetwork::shared && !detail::sandbox_host_program().empty();
    if (scoped)
        box.visible.emplace_back(detail::sandbox_host_program());
    std::vector<std::string> out{"bwrap"};
    for (auto& arg : sandbox_arguments(box,
                                       options.cwd.value_or(std::filesystem::path()),
                                       program,
                                       home,
                                       git_config.valid() ? k_git_config_fd : -1))
        out.push_back(std::move(arg));
    out.emplace_back("--");
    if (scoped) {
        out.push_back(detail::sandbox_host_program());
        out.emplace_back(detail::sandbox_scope_flag());
    }
    out.push_back(program);
    out.insert(out.end(), std::next(options.argv.begin()), options.argv.end());
    return out;
}

} // namespace

Result<RunResult> run(const RunOptions& options) {
    if (options.argv.empty() || options.argv.front().empty())
        return fail(ZorvelError::io("no program to run"));
    // A workspace held read-only is refused whether or not the sandbox can start.
    if (options.sandbox)
        if (auto refusal =
                workspace_write_refusal(*options.sandbox, "`" + options.argv.front() + "`"))
            return fail(ZorvelError::io(std::move(*refusal)));
    // Every child has a deadline: the caller's, else the default bound, and never past
    // what the request being served has left.
    auto timeout = options.timeout.value_or(std::chrono::milliseconds(k_default_child_deadline));
    bool cut_by_budget = false;
    if (const auto left = budget::remaining()) {
        if (left->count() == 0)
            return fail(ZorvelError::io(budget::spent_reason() + "; `" + options.argv.front()
                                        + "` was not started"));
        if (*left < timeout) {
            timeout = *left;
            cut_by_budget = true;
        }
    }

    auto env = child_environment(options);
    std::string search_path = "/usr/local/bin:/usr/bin:/bin";
    if (const auto it = env.find("PATH"); it != env.end()) {
        // A `#!/usr/bin/env node` script, git's shell looking up `ssh`: every lookup the
        // child makes goes through the same rule as ours.
        it->second = child_search_path(it->second);
        search_path = it->second;
    }
    const auto program = find_executable(options.argv.front(), search_path);
    if (!program)
        return fail(
            ZorvelError::io("failed to start `" + options.argv.front() + "`: program not found"));

    std::error_code absolute_ec;
    const std::filesystem::path absolute_program = std::filesystem::absolute(*program, absolute_ec);
    std::string program_text = absolute_ec ? program->string() : absolute_program.string();
    std::vector<std::string> argv_strings = options.argv;
    Fd git_config;
    std::optional<SandboxStatus> outside_sandbox;
    bool hostable = false;
    if (options.sandbox) {
        auto sandbox = sandbox_status();
        if (sandbox.state == SandboxState::on) {
            Sandbox box = *options.sandbox;
            // Only a child that reaches nothing, writes nothing and is given nothing shares
            // the request's sandbox of its form.
            hostable = box.shared && box.network == SandboxNetwork::none && box.writable.empty()
                       && !options.stdin_data && options.max_output_bytes <= (64ULL << 20)
                       && options.sandbox_record
                       && !detail::sandbox_host_program().empty();
            if (hostable)
                box.visible.emplace_back(detail::sandbox_host_program());
            ZORVEL_TRY_ASSIGN(argv_strings,
                              sandboxed_argv(box, options, program_text, env, git_config));
            program_text = k_sandbox_program;
        } else if (sandbox.state == SandboxState::unavailable) {
            outside_sandbox = std::move(sandbox);
        }
    }

    std::vector<std::string> env_strings;
    env_strings.reserve(env.size());
    for (const auto& [name, value] : env)
        env_strings.push_back(name + "=" + value);
    if (hostable) {
        // The sandbox's arguments without the folder it starts in are its form; the child
        // starts in that folder itself.
        const auto split = std::find(std::next(argv_strings.begin()), argv_strings.end(), "--");
        if (split != argv_strings.end()) {
            detail::HostedChild child{
                .name = options.argv.front(),
                .form = {std::next(argv_strings.begin()), split},
                .git_config = options.sandbox->git_config.value_or(std::string()),
                .git_config_fd = git_config.valid() ? git_config.get() : -1,
                .argv = {std::next(split), argv_strings.end()},
                .env = env_strings,
                .cwd = options.cwd ? options.cwd->string() : std::string(),
                .timeout = timeout,
                .cut_by_budget = cut_by_budget,
                .max_output_bytes = options.max_output_bytes};
            if (child.form.size() >= 2 && child.form[child.form.size() - 2] == "--chdir")
                child.form.resize(child.form.size() - 2);
            if (auto hosted = detail::run_in_sandbox_host(
                    detail::sandbox_hosts_of(*options.sandbox_record), child))
                return std::move(*hosted);
        }
    }
    std::vector<char*> envp;
    for (auto& entry : env_strings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& arg : argv_strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string cwd_text = options.cwd ? options.cwd->string() : std::string();

    ZORVEL_TRY_ASSIGN(auto out_pipe, make_pipe());
    ZORVEL_TRY_ASSIGN(auto err_pipe, make_pipe());
    // stdin data goes over a socket so a child that exits early gives EPIPE, not SIGPIPE.
    Fd stdin_parent;
    Fd stdin_child;
    if (options.stdin_data) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return fail(os_error("failed to create a socket pair", errno));
        stdin_parent = Fd(fds[0]);
        stdin_child = Fd(fds[1]);
        ::shutdown(stdin_parent.get(), SHUT_RD);
    } else {
        stdin_child = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!stdin_child.valid())
            return fail(os_error("failed to open /dev/null", errno));
    }

    // posix_spawn rather than fork: the child shares our memory until it execs, so a
    // many-threaded caller pays no page-table copy and no copy-on-write faults afterwards.
    // It starts in its own process group, with no blocked signal and SIGPIPE at default.
    SpawnSetup setup;
    if (!setup.ready())
        return fail(os_error("failed to prepare a child process", setup.error()));
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    int setup_error = ::posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (setup_error == 0)
        setup_error = ::posix_spawnattr_setpgroup(&setup.attr, 0);
    if (setup_error == 0)
        setup_error = ::posix_spawnattr_setsigmask(&setup.attr, &none);
    if (setup_error == 0)
        setup_error = ::posix_spawnattr_setsigdefault(&setup.attr, &pipe_only);
    if (setup_error == 0)
        setup_error =
            ::posix_spawn_file_actions_adddup2(&setup.actions, stdin_child.get(), STDIN_FILENO);
    if (setup_error == 0)
        setup_error = ::posix_spawn_file_actions_adddup2(
            &setup.actions, out_pipe.second.get(), STDOUT_FILENO);
    if (setup_error == 0)
        setup_error = ::posix_spawn_file_actions_adddup2(
            &setup.actions, err_pipe.second.get(), STDERR_FILENO);
    if (setup_error == 0 && git_config.valid())
        setup_error =
            ::posix_spawn_file_actions_adddup2(&setup.actions, git_config.get(), k_git_config_fd);
    if (setup_error == 0 && !cwd_text.empty())
        setup_error = ::posix_spawn_file_actions_addchdir_np(&setup.actions, cwd_text.c_str());
    if (setup_error != 0)
        return fail(os_error("failed to prepare a child process", setup_error));

    pid_t pid = -1;
    const int spawn_error = ::posix_spawn(
        &pid, program_text.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (spawn_error != 0)
        return fail(os_error("failed to start `" + options.argv.front() + "`", spawn_error));
    tell_watcher(pid, true);
    // The reply of the request this child serves says the wall was down for it.
    if (outside_sandbox) {
        if (options.sandbox_record)
            options.sandbox_record->note_outside(*outside_sandbox);
        else
            detail::note_child_outside_sandbox(*outside_sandbox);
    }
    out_pipe.second.reset();
    err_pipe.second.reset();
    stdin_child.reset();

    RunResult result;
    const auto deadline = Clock::now() + timeout;
    set_nonblocking(out_pipe.first.get());
    set_nonblocking(err_pipe.first.get());
    std::string_view pending_stdin;
    if (stdin_parent.valid()) {
        set_nonblocking(stdin_parent.get());
        pending_stdin = *options.stdin_data;
        if (pending_stdin.empty())
            stdin_parent.reset();
    }

    // The child's exit wakes the wait for it at once where the kernel gives a descriptor for
    // it: a child whose pipes closed just before it exited is not checked back on later.
    const Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::optional<int> status;
    std::optional<Clock::time_point> exited_at;
    std::optional<Clock::time_point> first_exited_at;
    for (;;) {
        if (!status) {
            status = exit_status(pid, false);
            if (status) {
                exited_at = Clock::now();
                first_exited_at = exited_at;
            }
        }
        if (!out_pipe.first.valid() && !err_pipe.first.valid() && status)
            break;

        const auto now = Clock::now();
        if (first_exited_at && now - *first_exited_at >= k_after_exit_limit)
            break;
        // A cancelled request ends its child as its deadline would, within one wake-up.
        if (now >= deadline || budget::cancelled()) {
            result.timed_out = true;
            cut_by_budget = cut_by_budget || budget::cancelled();
            break;
        }
        // While the child runs we wake up now and then to notice its exit.
        auto wait = std::chrono::milliseconds(status ? k_after_exit_quiet.count() : 50);
        wait = std::min(wait,
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                            + std::chrono::milliseconds(1));

        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        int out_index = -1, err_index = -1, in_index = -1;
        if (out_pipe.first.valid()) {
            out_index = static_cast<int>(count);
            fds[count++] = pollfd{out_pipe.first.get(), POLLIN, 0};
        }
        if (err_pipe.first.valid()) {
            err_index = static_cast<int>(count);
            fds[count++] = pollfd{err_pipe.first.get(), POLLIN, 0};
        }
        if (stdin_parent.valid()) {
            in_index = static_cast<int>(count);
            fds[count++] = pollfd{stdin_parent.get(), POLLOUT, 0};
        }
        if (count == 0) {
            // Pipes closed but the child still runs: its exit, or check back in small steps.
            if (exit_fd.valid()) {
                pollfd exit_poll{exit_fd.get(), POLLIN, 0};
                (void)::poll(&exit_poll, 1, static_cast<int>(wait.count()));
            } else {
                std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(5)));
            }
            continue;
        }
        const int ready = ::poll(fds.data(), count, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            // Quiet pipes after the child exited belong to something it left behind.
            if (status && exited_at && Clock::now() - *exited_at >= k_after_exit_quiet)
                break;
            continue;
        }
        if (status)
            exited_at = Clock::now();
        if (out_index >= 0 && fds[static_cast<std::size_t>(out_index)].revents != 0
            && !drain(out_pipe.first.get(), result.stdout_data, options.max_output_bytes))
            out_pipe.first.reset();
        if (err_index >= 0 && fds[static_cast<std::size_t>(err_index)].revents != 0
            && !drain(err_pipe.first.get(), result.stderr_data, options.max_output_bytes))
            err_pipe.first.reset();
        if (in_index >= 0 && fds[static_cast<std::size_t>(in_index)].revents != 0) {
            const ssize_t n = ::send(stdin_parent.get(),
                                     pending_stdin.data(),
                                     pending_stdin.size(),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                pending_stdin.remove_prefix(static_cast<std::size_t>(n));
            if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                || pending_stdin.empty())
                stdin_parent.reset();
        }
    }

    if (result.timed_out)
        ::kill(-pid, SIGKILL);
    if (!status)
        status = exit_status(pid, true);
    if (options.end_group_on_exit && !result.timed_out)
        ::kill(-pid, SIGKILL);
    // Forgotten and reaped only after the last signal to the group, so no signal of ours
    // (nor the watcher's) can reach a process that took the pid over.
    tell_watcher(pid, false);
    static_cast<void>(wait_for(pid));
    result.budget_spent = result.timed_out && cut_by_budget;
    if (WIFEXITED(*status) && !result.timed_out)
        result.exit_code = WEXITSTATUS(*status);
    else if (WIFSIGNALED(*status))
        result.signal = WTERMSIG(*status);
    return result;
}

} // namespace zorvel::process
