/*
 * Serves scripted event streams over HTTP on a loopback port. An accepting thread gives each
 * connection a thread of its own, which reads the request headers, logs them, and then sends
 * either the fixed JSON routed for that path or the next queued script as a chunked stream. One
 * mutex guards the queue, routes, logs and stop flag, and the waits look at that flag every few
 * milliseconds, so destruction can end open streams.
 */
#include <zorvel/test/fake_event_stream.hpp>
#include <zorvel/test/loopback_socket.hpp>

#include <cstdio>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel::test {

FakeEventStream::FakeEventStream() {
    listener_ = loopback_socket();
    if (listener_ < 0)
        throw std::runtime_error("fake event stream: socket failed");
    sockaddr_in address{};
    if (::listen(listener_, 16) != 0)
        throw std::runtime_error("fake event stream: bind or listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeEventStream::~FakeEventStream() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    // The accepting thread ends first, so no handler can be added while the loop below walks the
    // list. The joins run without the lock, because handlers need it to see stop_.
    if (thread_.joinable())
        thread_.join();
    for (auto& handler : handlers_)
        handler.join();
    ::close(listener_);
}

std::string FakeEventStream::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Scripts are taken in the order pushed, one for each request whose path has no route.
void FakeEventStream::push(StreamScript script) {
    std::lock_guard guard(lock_);
    scripts_.push_back(std::move(script));
}

void FakeEventStream::route(const std::string& path, std::string json_body) {
    std::lock_guard guard(lock_);
    routes_[path] = std::move(json_body);
}

std::vector<std::string> FakeEventStream::targets() const {
    std::lock_guard guard(lock_);
    return targets_;
}

std::vector<std::string> FakeEventStream::authorizations() const {
    std::lock_guard guard(lock_);
    return authorizations_;
}

void FakeEventStream::serve() {
    while (true) {
        {
            std::lock_guard guard(lock_);
            if (stop_)
                return;
        }
        pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard guard(lock_);
        // With a thread of its own, a stream that is held open does not keep later connections
        // from being accepted.
        handlers_.emplace_back([this, client] {
            handle(client);
            ::close(client);
        });
    }
}

namespace {

bool send_all(int client, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote =
            ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string hex(std::size_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%zx", n);
    return buffer;
}

} // namespace

void FakeEventStream::handle(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{.fd = client, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 5000) <= 0)
            return;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string request_line = head.substr(0, head.find("\r\n"));
    std::string authorization;
    if (const auto at = head.find("\r\nAuthorization: "); at != std::string::npos) {
        // 17 is the length of "\r\nAuthorization: ", so start is the first character of the value.
        // Without a match the logged value stays empty.
        const auto start = at + 17;
        authorization = head.substr(start, head.find("\r\n", start) - start);
    }
    const auto first = request_line.find(' ');
    const std::string target = request_line.substr(first + 1, request_line.rfind(' ') - first - 1);
    const std::string path = target.substr(0, target.find('?'));
    StreamScript script;
    {
        std::lock_guard guard(lock_);
        // The whole request line is logged, method and version included. Both logs grow under one
        // lock, so equal indexes belong to the same request.
        targets_.push_back(request_line);
        authorizations_.push_back(authorization);
        // A routed path returns before the queue is touched, so it never uses up a script.
        if (const auto it = routes_.find(path); it != routes_.end()) {
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                      "Content-Length: "
                                      + std::to_string(it->second.size())
                                      + "\r\nConnection: close\r\n\r\n" + it->second;
            send_all(client, reply);
            return;
        }
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        }
    }
    if (!send_all(client,
                  "HTTP/1.1 " + std::to_string(script.status) + " " + script.reason
                      + "\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
                        "Connection: close\r\n\r\n"))
        return;
    auto stopped = [this] {
        std::lock_guard guard(lock_);
        return stop_;
    };
    for (const auto& chunk : script.chunks) {
        // The pause is slept in 10 ms slices so that a long one does not hold up the destructor. A
        // stop here cuts the stream without its final chunk.
        const auto until = std::chrono::steady_clock::now() + chunk.pause_before;
        while (std::chrono::steady_clock::now() < until) {
            if (stopped())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Ten bytes such as "data: {}\n\n" go out under the size line "a". A chunk's bytes must
        // not be empty, since a size of 0 would end the stream for the client.
        if (!send_all(client, hex(chunk.bytes.size()) + "\r\n" + chunk.bytes + "\r\n"))
            return;
    }
    // With hold_open the client sees neither data nor an end until the fake stops; then the final
    // chunk closes the stream properly.
    while (script.hold_open && !stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send_all(client, "0\r\n\r\n");
}

// The blank line at the end completes the event, and the JSON must be on one line, since only its
// first line gets the "data: " prefix.
std::string sse_event(const std::string& json) {
    return "data: " + json + "\n\n";
}

} // namespace zorvel::test
