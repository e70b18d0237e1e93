/*
 * Gives a test a TCP socket already bound to a kernel-chosen loopback port other than the daemon's
 * default. The caller owns the descriptor, which is bound but not yet listening.
 */
#include <zorvel/daemon/client.hpp>
#include <zorvel/test/loopback_socket.hpp>

#include <charconv>
#include <cstdint>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel::test {
namespace {

std::uint16_t default_daemon_port() {
    const std::string_view endpoint = daemon::k_default_daemon_endpoint;
    // Without a colon, rfind gives npos, and npos + 1 wraps to 0, so the whole endpoint is parsed.
    // Digits that do not parse leave port at 0, a number no bound socket reports, so no draw is
    // turned away.
    const std::string_view digits = endpoint.substr(endpoint.rfind(':') + 1);
    std::uint16_t port = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return port;
}

} // namespace

int loopback_socket() {
    // A socket that drew the default port is kept open until another is drawn, so the kernel
    // cannot hand the same port out again at once.
    int drew_default = -1;
    int result = -1;
    for (int attempt = 0; attempt < 8 && result < 0; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still 0 here, which asks the kernel to choose; getsockname then writes the
        // chosen port back into address.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            break;
        }
        if (ntohs(address.sin_port) != default_daemon_port()) {
            result = fd;
        } else {
            if (drew_default >= 0)
                ::close(drew_default);
            drew_default = fd;
        }
    }
    if (drew_default >= 0)
        ::close(drew_default);
    return result;
}

} // namespace zorvel::test
