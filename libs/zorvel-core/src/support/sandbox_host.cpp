// One sandbox that hosts many children: a bubblewrap start costs more than a git read, so the
// reads of one request share sandboxes of their form, each lent to one thread at a time.
// Inside runs this very program, started with `k_host_flag`: it takes one child at a time
// over a socket, starts it in its own process group, returns its exit status and its bounded
// output, and ends the group. The deadline is kept outside: a child past it ends with the
// whole sandbox.
#include "process_detail.hpp"

#include <zorvel/support/budget.hpp>
#include <zorvel/support/process.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::process::detail {
namespace {

using HostClock = std::chrono::steady_clock;

constexpr const char* k_host_flag = "--larkspan-sandbox-host";
constexpr const char* k_scope_flag = "--larkspan-sandbox-scope";
constexpr const char* k_host_variable = "LARKSPAN_SANDBOX_HOST=1";
// Hosts one request keeps at once: a few forms (a git read and a config listing differ)
// for each of its parallel workers.
constexpr std::size_t k_hosts_per_record = 32;
// A host's first word, on a busy machine.
constexpr auto k_host_start_limit = std::chrono::seconds(10);
// As for a child of our own: after it exits, what it left behind may hold its pipes a while.
constexpr auto k_host_quiet = std::chrono::milliseconds(100);
constexpr auto k_host_after_exit_limit = std::chrono::seconds(2);
// Bounds of one message: a child's argv, environment and both outputs.
constexpr std::uint64_t k_host_message_limit = 64ULL * 1024 * 1024;
constexpr std::uint32_t k_host_message_strings = 100000;

// ---- messages: a count, then each string as its length and bytes ----

void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_u64(const char* data) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

} // namespace

bool host_message_strings(std::string_view body, std::vector<std::string>& strings) {
    strings.clear();
    if (body.size() < 8)
        return false;
    const auto count = get_u64(body.data());
    if (count > k_host_message_strings)
        return false;
    std::size_t at = 8;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (body.size() - at < 8)
            return false;
        const auto length = get_u64(body.data() + at);
        at += 8;
        if (length > body.size() - at)
            return false;
        strings.emplace_back(body.data() + at, length);
        at += length;
    }
    return at == body.size();
}

std::string host_message(const std::vector<std::string>& strings) {
    std::string out;
    put_u64(out, strings.size());
    for (const auto& s : strings) {
        put_u64(out, s.size());
        out += s;
    }
    std::string framed;
    put_u64(framed, out.size());
    return framed + out;
}

namespace {

std::string message_of(const std::vector<std::string>& strings) {
    return host_message(strings);
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class Got { whole, ended, late };

// Reads `size` bytes; with a deadline, waits no longer (and no longer than a cancelled
// request lets it).
Got read_exact(int fd, char* out, std::size_t size, std::optional<HostClock::time_point> deadline) {
    while (size > 0) {
        if (deadline) {
            const auto now = HostClock::now();
            if (now >= *deadline || budget::cancelled())
                return Got::late;
            const auto wait = std::min<std::int64_t>(
                50,
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1);
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(wait));
            if (ready < 0 && errno != EINTR)
                return Got::ended;
            if (ready <= 0)
                continue;
        }
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Got::ended;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return Got::whole;
}

Got read_message(int fd,
                 std::vector<std::string>& strings,
                 std::optional<HostClock::time_point> deadline = std::nullopt,
                 std::uint64_t limit = k_host_message_limit) {
    std::array<char, 8> head{};
    if (const auto got = read_exact(fd, head.data(), head.size(), deadline); got != Got::whole)
        return got;
    const auto size = get_u64(head.data());
    if (size < 8 || size > limit)
        return Got::ended;
    std::string body(size, '\0');
    if (const auto got = read_exact(fd, body.data(), body.size(), deadline); got != Got::whole)
        return got;
    return host_message_strings(body, strings) ? Got::whole : Got::ended;
}

// ---- inside the sandbox ----

void host_drain(int& fd, std::string& sink, std::uint64_t cap) {
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            const auto room = cap > sink.size() ? cap - sink.size() : 0;
            sink.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), room));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        ::close(fd);
        fd = -1;
        return;
    }
}

// One child: [cwd, output cap, argument count, argv..., environment...] in; [kind, number,
// stdout, stderr] out, where kind is "status" (a wait status) or "failed" (an errno).
std::vector<std::string> host_one(std::vector<std::string>& asked) {
    const auto failed = [](int err) {
        return std::vector<std::string>{"failed", std::to_string(err), {}, {}};
    };
    if (asked.size() < 4)
        return failed(EINVAL);
    const std::string& cwd = asked[0];
    const std::uint64_t cap = std::strtoull(asked[1].c_str(), nullptr, 10);
    const std::size_t argc = std::strtoull(asked[2].c_str(), nullptr, 10);
    if (argc == 0 || argc > asked.size() - 3)
        return failed(EINVAL);
    std::vector<char*> argv;
    std::vector<char*> envp;
    auto& strings = asked;
    for (std::size_t i = 3; i < 3 + argc; ++i)
        argv.push_back(strings[i].data());
    argv.push_back(nullptr);
    for (std::size_t i = 3 + argc; i < strings.size(); ++i)
        envp.push_back(strings[i].data());
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return failed(errno);
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return failed(e);
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &pipe_only);
    if (null >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, null, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!cwd.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (null >= 0)
        ::close(null);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return failed(spawned);
    }
    int fds[2] = {out[0], err[0]};
    for (const int fd : fds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Its exit wakes the wait at once where the kernel gives a descriptor for it.
    const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::string sinks[2];
    bool exited = false;
    HostClock::time_point exited_at{};
    HostClock::time_point heard_at{};
    for (;;) {
        if (!exited) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0
                && info.si_pid == pid) {
                exited = true;
                exited_at = heard_at = HostClock::now();
            }
        }
        if (fds[0] < 0 && fds[1] < 0 && exited)
            break;
        const auto now = HostClock::now();
        if (exited && (now - exited_at >= k_host_after_exit_limit || now - heard_at >= k_host_quiet))
            break;
        std::array<pollfd, 2> polled{};
        nfds_t count = 0;
        for (const int fd : fds)
            if (fd >= 0)
                polled[count++] = pollfd{fd, POLLIN, 0};
        if (count == 0) {
            if (exit_fd >= 0) {
                pollfd exit_poll{exit_fd, POLLIN, 0};
                (void)::poll(&exit_poll, 1, 50);
            } else {
                ::usleep(2000);
            }
            continue;
        }
        const int ready = ::poll(polled.data(), count, exited ? 20 : 50);
        if (ready <= 0)
            continue;
        if (exited)
            heard_at = HostClock::now();
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0)
                host_drain(fds[i], sinks[i], cap);
    }
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    if (exit_fd >= 0)
        ::close(exit_fd);
    // Nothing a read left behind outlives it in the shared sandbox.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {"status", std::to_string(status), std::move(sinks[0]), std::move(sinks[1])};
}

[[noreturn]] void host_main() {
    ::signal(SIGPIPE, SIG_IGN);
    // Orphans of the children land on the sandbox's first process, which reaps them.
    if (!send_all(STDIN_FILENO, message_of({"ready"})))
        ::_exit(1);
    std::vector<std::string> asked;
    while (read_message(STDIN_FILENO, asked) == Got::whole)
        if (!send_all(STDIN_FILENO, message_of(host_one(asked))))
            break;
    ::_exit(0);
}

// The kernel's own scoping of a process tree (Landlock, from its sixth version): no abstract
// Unix socket and no signal of a process outside the tree is reachable from inside it. Written
// out here, the system's headers being older than the kernel.
struct ScopeRuleset {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};
constexpr std::uint64_t k_scope_abstract_unix_socket = 1ULL << 0;
constexpr std::uint64_t k_scope_signal = 1ULL << 1;
constexpr long k_landlock_create_ruleset = 444;
constexpr long k_landlock_restrict_self = 446;
constexpr std::uint32_t k_landlock_version = 1U << 0;
constexpr long k_first_scoping_version = 6;

// A child that shares the machine's network (a fetch) keeps to its own abstract sockets:
// the scope is set on this program, started in the sandbox before the child, which then
// replaces it. Where the kernel cannot scope, the child runs as it would have.
[[noreturn]] void scope_and_run(char** argv, char** envp) {
    const long version = ::syscall(k_landlock_create_ruleset, nullptr, 0, k_landlock_version);
    if (version >= k_first_scoping_version) {
        const ScopeRuleset ruleset{.scoped = k_scope_abstract_unix_socket | k_scope_signal};
        const long fd = ::syscall(k_landlock_create_ruleset, &ruleset, sizeof ruleset, 0);
        if (fd < 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || ::syscall(k_landlock_restrict_self, fd, 0) != 0) {
            static constexpr char said[] = "larkspan: the sandbox's scope could not be set\n";
            (void)!::write(STDERR_FILENO, said, sizeof said - 1);
            ::_exit(126);
        }
        ::close(static_cast<int>(fd));
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// Before anything else of the program runs (the first priority a program may take: no
// other initialiser of ours has run, and a host needs none): a host is this program started in the sandbox
// with the flag and the variable, and nothing else; a scoped child is it started with the
// scope's flag before the child's own command line.
[[gnu::constructor(101)]] void enter_host_if_asked(int argc, char** argv, char** envp) {
    if (argc >= 3 && argv != nullptr && argv[1] != nullptr
        && std::strcmp(argv[1], k_scope_flag) == 0)
        scope_and_run(argv + 2, envp);
    if (argc != 2 || argv == nullptr || argv[1] == nullptr || std::strcmp(argv[1], k_host_flag) != 0)
        return;
    for (char** e = envp; e != nullptr && *e != nullptr; ++e)
        if (std::strcmp(*e, k_host_variable) == 0)
            host_main();
}

// ---- the server's side ----

const std::string& own_program() {
    static const std::string path = [] {
        std::array<char, 4096> buffer{};
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0)
            return std::string();
        std::string found(buffer.data(), static_cast<std::size_t>(n));
        if (found.ends_with(" (deleted)") || ::access(found.c_str(), X_OK) != 0)
            return std::string();
        return found;
    }();
    return path;
}

void close_host(SandboxHost& host);

} // namespace

struct SandboxHost {
    std::vector<std::string> form; // the sandbox's arguments
    std::string git_config;
    pid_t pid = -1;
    int socket = -1;
    bool broken = false; // it did not start: this request starts its own sandboxes instead
    bool lent = false;   // a thread runs a child in it now
};

SandboxHosts::SandboxHosts() = default;

SandboxHosts::~SandboxHosts() {
    for (auto& host : hosts)
        close_host(*host);
}

namespace {

using Host = SandboxHost;

void close_host(Host& host) {
    if (host.socket >= 0)
        ::close(host.socket);
    host.socket = -1;
    if (host.pid > 0) {
        ::kill(-host.pid, SIGKILL);
        tell_watcher(host.pid, false);
        int status = 0;
        while (::waitpid(host.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    host.pid = -1;
}

// The kernel ends a sandbox (`--die-with-parent`) with the thread that started it, and a
// request's workers come and go while its hosts stay: hosts are started from one thread that
// lasts as long as this process (or, where no thread can be made, from the caller's).
int from_keeper(const std::function<int()>& spawn) {
    struct Keeper {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::packaged_task<int()>> jobs;
    };
    static Keeper* const keeper = []() -> Keeper* {
        auto* made = new Keeper; // never freed: its thread outlives every static
        try {
            std::thread([made] {
                for (;;) {
                    std::unique_lock lock(made->mutex);
                    made->wake.wait(lock, [made] { return !made->jobs.empty(); });
                    auto job = std::move(made->jobs.front());
                    made->jobs.pop_front();
                    lock.unlock();
                    job();
                }
            }).detach();
        } catch (const std::system_error&) {
            delete made;
            return nullptr;
        }
        return made;
    }();
    if (keeper == nullptr)
        return spawn();
    std::packaged_task<int()> job(spawn);
    auto done = job.get_future();
    {
        const std::lock_guard lock(keeper->mutex);
        keeper->jobs.push_back(std::move(job));
    }
    keeper->wake.notify_one();
    return done.get();
}

bool start_host(Host& host, int git_config_fd, std::chrono::milliseconds limit) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    std::vector<std::string> strings{"bwrap"};
    strings.insert(strings.end(), host.form.begin(), host.form.end());
    for (const char* arg : {"--chdir", "/", "--"})
        strings.emplace_back(arg);
    strings.push_back(own_program());
    strings.emplace_back(k_host_flag);
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string variable = k_host_variable;
    char* envp[] = {variable.data(), nullptr};
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &pipe_only);
    ::posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    if (null >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, null, STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, null, STDERR_FILENO);
    }
    if (git_config_fd >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, git_config_fd, k_sandbox_git_config_fd);
    pid_t pid = -1;
    const int spawned = from_keeper([&] {
        return ::posix_spawn(&pid, k_sandbox_program, &actions, &attr, argv.data(), envp);
    });
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (null >= 0)
        ::close(null);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        return false;
    }
    tell_watcher(pid, true);
    host.pid = pid;
    host.socket = pair[0];
    std::vector<std::string> hello;
    if (read_message(host.socket, hello, HostClock::now() + limit) != Got::whole
        || hello != std::vector<std::string>{"ready"}) {
        close_host(host);
        return false;
    }
    return true;
}

// A free host of this form for the request, lent to the calling thread: kept, or started
// now; none where it cannot start.
Host* lend_host(SandboxHosts& pool, const HostedChild& child) {
    Host* fresh = nullptr;
    {
        const std::lock_guard lock(pool.mutex);
        for (auto& host : pool.hosts) {
            if (host->form != child.form || host->git_config != child.git_config)
                continue;
            if (host->broken)
                return nullptr;
            if (!host->lent && host->pid > 0) {
                host->lent = true;
                return host.get();
            }
        }
        if (pool.hosts.size() >= k_hosts_per_record) {
            const auto idle = std::find_if(pool.hosts.begin(), pool.hosts.end(),
                                           [](const auto& h) { return !h->lent; });
            if (idle == pool.hosts.end())
                return nullptr;
            close_host(**idle);
            pool.hosts.erase(idle);
        }
        pool.hosts.push_back(std::make_unique<Host>(
            Host{.form = child.form, .git_config = child.git_config, .lent = true}));
        fresh = pool.hosts.back().get();
    }
    // Started outside the lock: other workers meanwhile take or start their own.
    const bool started = start_host(
        *fresh, child.git_config_fd,
        std::min<std::chrono::milliseconds>(child.timeout, k_host_start_limit));
    if (started)
        return fresh;
    const std::lock_guard lock(pool.mutex);
    fresh->broken = true;
    fresh->lent = false;
    return nullptr;
}

// Gives `host` back, or ends it (`gone`).
void give_back(SandboxHosts& pool, Host* host, bool gone) {
    const std::lock_guard lock(pool.mutex);
    if (!gone) {
        host->lent = false;
        return;
    }
    close_host(*host);
    std::erase_if(pool.hosts, [host](const auto& h) { return h.get() == host; });
}

} // namespace

const std::string& sandbox_host_program() {
    return own_program();
}

std::string_view sandbox_scope_flag() {
    return k_scope_flag;
}

void close_sandbox_hosts(SandboxHosts& pool) {
    const std::lock_guard lock(pool.mutex);
    for (auto& host : pool.hosts)
        if (!host->lent)
            close_host(*host);
    std::erase_if(pool.hosts, [](const auto& h) { return !h->lent; });
}

std::optional<Result<RunResult>> run_in_sandbox_host(SandboxHosts& pool,
                                                     const HostedChild& child) {
    if (own_program().empty())
        return std::nullopt;
    Host* host = lend_host(pool, child);
    if (host == nullptr)
        return std::nullopt;
    // The host goes back to the request when this call ends, or ends with a child past its
    // deadline or a reply it cannot give.
    bool gone = false;
    struct Giving {
        SandboxHosts& pool;
        Host* host;
        bool& gone;
        ~Giving() { give_back(pool, host, gone); }
    } giving{pool, host, gone};
    std::vector<std::string> asked{child.cwd,
                                   std::to_string(child.max_output_bytes),
                                   std::to_string(child.argv.size())};
    asked.insert(asked.end(), child.argv.begin(), child.argv.end());
    asked.insert(asked.end(), child.env.begin(), child.env.end());
    if (!send_all(host->socket, message_of(asked))) {
        // A host gone before it took the child: the child starts in a sandbox of its own.
        gone = true;
        return std::nullopt;
    }
    std::vector<std::string> told;
    // Both outputs at their bound, and the words around them.
    const std::uint64_t reply_limit = 2 * child.max_output_bytes + 4096;
    const auto got = read_message(host->socket, told, HostClock::now() + child.timeout, reply_limit);
    RunResult result;
    if (got == Got::late) {
        // The deadline ends the child, its group and the sandbox that holds them.
        gone = true;
        result.timed_out = true;
        result.signal = SIGKILL;
        result.budget_spent = child.cut_by_budget || budget::cancelled();
        return Result<RunResult>(std::move(result));
    }
    if (got != Got::whole || told.size() != 4) {
        // The shared sandbox ended under it (or said what it cannot): a read runs again,
        // in a sandbox of its own.
        gone = true;
        return std::nullopt;
    }
    if (told[0] == "failed") {
        const int err = std::atoi(told[1].c_str());
        return Result<RunResult>(fail(os_error("failed to start `" + child.name + "`", err)));
    }
    const int status = std::atoi(told[1].c_str());
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.stdout_data = std::move(told[2]);
    result.stderr_data = std::move(told[3]);
    return Result<RunResult>(std::move(result));
}

} // namespace zorvel::process::detail
