// The watcher that ends the children's process groups when the server is gone.
#include "process_detail.hpp"

#include <zorvel/support/process.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel::process {
namespace {

using detail::os_error;

// The watcher's end of the socket in the server, or -1 while there is no watcher.
std::atomic<int> g_watcher{-1};

// One message to the watcher: a process group to kill when we are gone, or to forget.
struct WatchMessage {
    std::int32_t add = 0; // 1 add, 0 forget
    std::int32_t group = 0;
};

constexpr std::size_t k_watched_groups = 4096;

// The watcher: forked from a possibly threaded program, so only async-signal-safe calls
// and no allocation until it exits.
[[noreturn]] void watch_groups(int socket) {
    ::setpgid(0, 0); // a signal to the server's group (a terminal's ^C) leaves it running

    struct sigaction ignore {};

    ignore.sa_handler = SIG_IGN;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2})
        ::sigaction(sig, &ignore, nullptr);
    // Hold nothing of the server's: no pipe of another child, not its stdout.
    if (socket != 3) {
        ::dup2(socket, 3);
        socket = 3;
    }
    if (::close_range(4, ~0U, 0) != 0)
        for (int fd = 4; fd < 65536; ++fd)
            ::close(fd);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    if (null > 2)
        ::close(null);
    static std::int32_t groups[k_watched_groups];
    for (;;) {
        WatchMessage message;
        const ssize_t got = ::recv(socket, &message, sizeof message, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof message))
            break; // the server is gone (or the socket failed): end what it left
        if (message.group <= 0)
            continue;
        std::size_t free_slot = k_watched_groups;
        bool found = false;
        for (std::size_t i = 0; i < k_watched_groups && !found; ++i) {
            if (groups[i] == message.group) {
                found = true;
                if (message.add == 0)
                    groups[i] = 0;
            } else if (groups[i] == 0 && free_slot == k_watched_groups) {
                free_slot = i;
            }
        }
        if (!found && message.add == 1 && free_slot < k_watched_groups)
            groups[free_slot] = message.group;
    }
    for (const std::int32_t group : groups)
        if (group > 0)
            ::kill(-group, SIGKILL);
    ::_exit(0);
}

} // namespace

namespace detail {

void tell_watcher(pid_t group, bool add) {
    const int socket = g_watcher.load();
    if (socket < 0)
        return;
    const WatchMessage message{.add = add ? 1 : 0, .group = static_cast<std::int32_t>(group)};
    while (::send(socket, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

} // namespace detail

Result<void> end_children_with_this_process() {
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return {};
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        started = false;
        return fail(os_error("failed to create the child watcher's socket", errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        started = false;
        return fail(os_error("failed to start the child watcher", err));
    }
    if (pid == 0) {
        ::close(fds[0]);
        watch_groups(fds[1]);
    }
    ::close(fds[1]);
    g_watcher.store(fds[0]);
    return {};
}

} // namespace zorvel::process
