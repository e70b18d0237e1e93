#include <zorvel/setup/docker_daemon.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zorvel::setup {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool wait_for(int fd, short events, Clock::time_point end) {
    pollfd p{.fd = fd, .events = events, .revents = 0};
    while (true) {
        const int n = ::poll(&p, 1, remaining_ms(end));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && (p.revents & events);
    }
}

// One `GET /_ping` on the socket; true when the reply is an HTTP 200.
bool ping(const fs::path& socket_path, std::chrono::milliseconds deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socket_path.string();
    if (text.empty() || text.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto end = Clock::now() + deadline;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!ok && errno == EINPROGRESS && wait_for(fd, POLLOUT, end)) {
        int error = 0;
        socklen_t size = sizeof error;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    constexpr std::string_view k_request = "GET /_ping HTTP/1.0\r\nHost: docker\r\n\r\n";
    std::size_t sent = 0;
    while (ok && sent < k_request.size() && wait_for(fd, POLLOUT, end)) {
        const ssize_t n =
            ::send(fd, k_request.data() + sent, k_request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        ok = n > 0;
        if (ok)
            sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    while (ok && sent == k_request.size() && reply.size() < 64 && wait_for(fd, POLLIN, end)) {
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::string_view line(reply);
    return line.starts_with("HTTP/1.") && line.size() >= 12 && line.substr(9, 3) == "200";
}

} // namespace

DockerDaemonAnswer ask_docker_daemon(std::chrono::milliseconds deadline) {
    if (const char* host = std::getenv("DOCKER_HOST"); host && *host) {
        const std::string_view named(host);
        if (!named.starts_with("unix://"))
            return {.answered = false, .where = "the `DOCKER_HOST` Larkspan does not ask"};
        const fs::path socket(named.substr(7));
        return {.answered = ping(socket, deadline), .where = "`" + socket.string() + "`"};
    }
    std::vector<fs::path> sockets{"/var/run/docker.sock"};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        sockets.push_back(fs::path(runtime) / "docker.sock");
    for (const fs::path& socket : sockets) {
        std::error_code ec;
        if (fs::exists(socket, ec) && ping(socket, deadline))
            return {.answered = true, .where = "`" + socket.string() + "`"};
    }
    return {.answered = false, .where = "`/var/run/docker.sock`"};
}

} // namespace zorvel::setup
