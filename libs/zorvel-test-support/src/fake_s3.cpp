/*
 * Serves stored objects over plain HTTP on a loopback port, answering well or misbehaving in the
 * way chosen for each object. One thread accepts connections and starts a thread per connection,
 * which reads one request head, logs it, looks up the path and replies by mode before the socket
 * is closed. The mutex guards the objects, the request log and the list of threads. Waits are
 * short polls or sleeps that recheck the stopping flag, which lets the destructor join every
 * thread.
 */
#include <zorvel/test/fake_s3.hpp>
#include <zorvel/test/loopback_socket.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel::test {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

FakeS3::FakeS3() {
    listener_ = loopback_socket();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // getsockname reads back the port actually bound, which endpoint() needs. A failure aborts the
    // process, since no test could go on without the server.
    if (listener_ < 0 || ::listen(listener_, 64) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("fake s3 listen");
        std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeS3::~FakeS3() {
    // The order matters. The flag ends the loops, and joining the acceptor before closing the
    // listener keeps it from polling a closed descriptor and means no more connection threads can
    // be added.
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out so that they are joined without the lock; serve() takes the
        // same mutex, and joining under it could deadlock.
        connections.swap(connections_);
    }
    for (auto& thread : connections)
        thread.join();
}

std::string FakeS3::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeS3::put(const std::string& path, std::string body, FakeS3Mode mode) {
    std::lock_guard lock(mutex_);
    // Storing a path again replaces its body and mode for later requests.
    objects_[path] = Object{std::move(body), mode};
}

std::vector<FakeS3Request> FakeS3::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeS3::accept_loop() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // The 50 ms timeout bounds how long a stop can go unnoticed.
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

// Sends everything unless the client went away or the server is stopping.
bool FakeS3::send_all(int fd, std::string_view bytes, bool body) {
    while (!bytes.empty()) {
        if (stopping_)
            return false;
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        // Only body bytes are counted, and as they are sent, so a partial transfer shows its real
        // size.
        if (body)
            bytes_sent_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void FakeS3::serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        pollfd ready{fd, POLLIN, 0};
        if (stopping_)
            return;
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // Drops the blank line and anything read after it; a request body is not used.
    head.resize(head.find("\r\n\r\n"));
    FakeS3Request request;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= head.size();) {
        const auto end = head.find("\r\n", start);
        lines.push_back(head.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    const auto& first = lines.front();
    request.method = first.substr(0, first.find(' '));
    // Takes what lies between the first and last space: "GET /b/k?x=1 HTTP/1.1" gives "/b/k?x=1".
    request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = lower(lines[i].substr(0, colon));
        if (name == "host")
            request.host = trim(lines[i].substr(colon + 1));
        else if (name == "authorization")
            request.authorization = trim(lines[i].substr(colon + 1));
    }
    Object object;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        // Logged before any reply, so a client that has its answer finds the request in
        // requests(), even for an unknown path. The lookup drops the query, so "/b/k?x=1" finds
        // "/b/k".
        requests_.push_back(request);
        const auto found = objects_.find(request.target.substr(0, request.target.find('?')));
        if (found != objects_.end()) {
            // Copied so that slow sends run without the lock and a later put() cannot change this
            // reply.
            object = found->second;
            known = true;
        }
    }
    const auto reply = [&](int status, std::string_view reason, const std::string& body) {
        send_all(fd,
                 "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason)
                     + "\r\nContent-Type: application/xml\r\nContent-Length: "
                     + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n",
                 false);
        send_all(fd, body, true);
    };
    if (!known) {
        reply(404,
              "Not Found",
              "<Error><Code>NoSuchKey</Code><Message>no such key</Message></Error>");
        return;
    }
    const std::string ok_head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(object.body.size())
        + "\r\nConnection: close\r\n\r\n";
    switch (object.mode) {
    case FakeS3Mode::serve:
        send_all(fd, ok_head, false);
        send_all(fd, object.body, true);
        return;
    case FakeS3Mode::stall:
        send_all(fd, ok_head, false);
        // The head promises the full length but half is sent, rounded down: 2 bytes of 5. The
        // break leads to the holding loop below.
        send_all(fd, std::string_view(object.body).substr(0, object.body.size() / 2), true);
        break;
    case FakeS3Mode::trickle:
        send_all(fd, ok_head, false);
        for (const char c : object.body) {
            if (!send_all(fd, std::string_view(&c, 1), true))
                return;
            // Waits in 10 ms slices so that a long interval does not delay a stop.
            for (auto waited = std::chrono::milliseconds(0); waited < trickle_interval;
                 waited += std::chrono::milliseconds(10)) {
                if (stopping_)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return;
    case FakeS3Mode::over_send: {
        // Without a Content-Length the body has no declared end, so sending goes on until the
        // client leaves or the server stops.
        send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false);
        const std::string chunk(256 * 1024, 'x');
        while (send_all(fd, chunk, true)) {
        }
        return;
    }
    case FakeS3Mode::echo_headers: {
        std::string echoed;
        // Starts at 1 to skip the request line; the headers are echoed with their case unchanged.
        for (std::size_t i = 1; i < lines.size(); ++i)
            echoed += lines[i] + "\n";
        reply(403,
              "Forbidden",
              "<Error><Code>AccessDenied</Code><Message>" + echoed + "</Message></Error>");
        return;
    }
    case FakeS3Mode::redirect:
        send_all(fd,
                 "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.2:1/elsewhere\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n",
                 false);
        return;
    }
    // Stalled: hold the connection until the client closes it or the server stops.
    while (!stopping_) {
        pollfd ready{fd, POLLIN, 0};
        // Bytes that still arrive are discarded; a result of 0 means the client closed.
        if (::poll(&ready, 1, 50) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

} // namespace zorvel::test
