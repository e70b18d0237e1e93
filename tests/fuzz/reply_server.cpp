#include "reply_server.hpp"

#include "fuzz_targets.hpp"

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace larkspan::fuzz {

RawReplyServer::RawReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        property_broken("the loopback reply server could not start");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    thread_.detach(); // lives as long as the fuzz process
}

std::string RawReplyServer::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RawReplyServer::answer_with(std::string_view reply) {
    const std::lock_guard lock(mutex_);
    reply_ = std::string(reply);
    requests_.clear();
}

std::vector<std::string> RawReplyServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void RawReplyServer::serve() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Take the request's head (bounded, briefly), then send the reply whole.
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd ready{.fd = client, .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 200) <= 0)
                break;
            const auto got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        std::string reply;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(head.substr(0, head.find("\r\n")));
            reply = reply_;
        }
        for (std::size_t sent = 0; sent < reply.size();) {
            const auto n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}

RawReplyServer& reply_server() {
    static RawReplyServer server;
    return server;
}

} // namespace larkspan::fuzz
