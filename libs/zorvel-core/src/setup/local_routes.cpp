#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/object_providers/doctor.hpp>
#include <zorvel/setup/local_routes.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

// A connect on loopback completes or is refused at once; the bound only keeps a host in a
// strange state from holding the caller.
constexpr int k_connect_deadline_ms = 250;

// The name the daemon's process runs under.
constexpr std::string_view k_daemon_process_name = "zorveld";

struct HostPort {
    std::string host;
    std::string port;
};

// The host and port of an `http://` endpoint already checked to be a loopback one.
std::optional<HostPort> host_port(std::string_view endpoint) {
    const auto host = object_providers::endpoint_host(text::trim(endpoint));
    if (!host)
        return std::nullopt;
    std::string_view authority = text::trim(endpoint).substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string port = "80";
    const auto close = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close))
        port = std::string(authority.substr(colon + 1));
    if (port.empty() || port.size() > 5
        || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return HostPort{*host, port};
}

// Whether something accepts connections at the endpoint now.
bool endpoint_answers(std::string_view endpoint) {
    const auto target = host_port(endpoint);
    if (!target)
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target->host.c_str(), target->port.c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (const addrinfo* at = found; at != nullptr && !answered; at = at->ai_next) {
        const int fd = ::socket(
            at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
            int error = 0;
            socklen_t length = sizeof error;
            answered = ::poll(&waiting, 1, k_connect_deadline_ms) == 1
                       && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
                       && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return answered;
}

// Whether `pid` is a live process running the daemon's program, by the name the kernel
// keeps for it: pid 0, a pid no process holds and one another program now holds are not.
bool daemon_process_alive(std::uint32_t pid) {
    if (pid == 0)
        return false;
    const auto comm =
        files::read_regular_file_bounded(fs::path("/proc") / std::to_string(pid) / "comm", 256);
    if (!comm || !*comm)
        return false;
    return text::trim(**comm) == k_daemon_process_name;
}

bool daemon_listed_at(const fs::path& dir) {
    const auto metadata = daemon::read_daemon_endpoint_metadata(dir);
    if (!metadata || !*metadata)
        return false;
    return endpoint_answers((*metadata)->endpoint) || daemon_process_alive((*metadata)->pid);
}

} // namespace

bool zorvel_cli_on_path() {
    return resolve_executable_in_paths("zorvel", current_path_entries()).has_value();
}

LocalRoutes local_routes(const fs::path& near) {
    LocalRoutes routes;
    routes.cli = zorvel_cli_on_path();
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(near, ec);
    if (ec)
        dir = near.lexically_normal();
    // The workspace root's own file only: a project inside it could plant one of its own.
    fs::path root = dir;
    for (fs::path up = dir; !up.empty(); up = up.parent_path()) {
        if (fs::is_regular_file(up / ".zorvel" / "workspace.yaml", ec)) {
            root = up;
            break;
        }
        if (up == up.parent_path())
            break;
    }
    routes.daemon = daemon_listed_at(root);
    return routes;
}

} // namespace zorvel::setup
