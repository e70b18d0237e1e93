/*
 * Runs a small HTTP/1.1 server on a loopback port, so a test can decide how a daemon replies or
 * misbehaves and later see what it was asked. One background thread accepts a connection, reads
 * one request, logs it, picks a response and closes the connection before taking the next. Tests
 * register responses from their own threads, so the tables, the request log and the stop flag
 * share one mutex, and a condition variable lets shutdown cut short a reply that is being held
 * back. The last function writes the endpoint and token files that describe a daemon below a
 * workspace root.
 */
#include <zorvel/daemon/routes.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/loopback_socket.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel::test {

// The socket listens before the thread starts, so a client may connect as soon as the constructor
// returns; its connection waits in the backlog until serve() accepts it.
FakeDaemon::FakeDaemon() {
    listener_ = loopback_socket();
    if (listener_ < 0)
        throw std::runtime_error("fake daemon: socket failed");
    sockaddr_in address{};
    if (::listen(listener_, 16) != 0)
        throw std::runtime_error("fake daemon: bind or listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon() {
    {
        // Set under the lock: a wait in handle() that has just found stop_ false but does not
        // sleep yet would otherwise miss the notification.
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    // Wakes a reply held in a delay, a stall or never_answer. It runs on the serving thread, so
    // the join below would otherwise wait for it, in the last case forever.
    stopping_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    ::close(listener_);
}

std::string FakeDaemon::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeDaemon::route(const std::string& method, const std::string& path, FakeResponse response) {
    std::lock_guard guard(lock_);
    routes_[{method, path}] = std::move(response);
}

void FakeDaemon::handle_with(const std::string& method,
                             const std::string& path,
                             FakeHandler handler) {
    std::lock_guard guard(lock_);
    handlers_[{method, path}] = std::move(handler);
}

// Each reply is used once, in order. A second call appends to what is left, and once the queue is
// empty handle() goes on to the handler or route of the same key.
void FakeDaemon::script(const std::string& method,
                        const std::string& path,
                        std::vector<FakeResponse> replies) {
    std::lock_guard guard(lock_);
    auto& queue = scripts_[{method, path}];
    queue.insert(queue.end(), replies.begin(), replies.end());
}

std::vector<FakeRequest> FakeDaemon::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

namespace {

// Escapes quotes and backslashes only, which is enough for valid JSON as long as the text holds no
// control characters.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

} // namespace

void FakeDaemon::answer_health(const std::filesystem::path& root, const std::string& version) {
    route("GET",
          std::string(daemon::routes::k_health.path),
          FakeResponse{.body = "{\"service\":\"zorveld\",\"status\":\"ok\",\"version\":"
                               + json_string(version) + ",\"root\":" + json_string(root.string())
                               + "}"});
}

void FakeDaemon::serve() {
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
        // Runs on this thread, so a held reply also holds up the connections after it, and a
        // handler that waited for another request to this same fake would wait forever.
        handle(client);
        ::close(client);
    }
}

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool read_request(int client, FakeRequest& request) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
        pollfd waiting{.fd = client, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 5000) <= 0)
            return false;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(got));
        // Searches all the data so far, not just the new bytes, since the blank line may be split
        // between two reads.
        header_end = data.find("\r\n\r\n");
    }
    const std::string head = data.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4: "/a?x=1".
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    // line_end stands on the CRLF before the next header, hence the + 2. The head was cut before
    // the blank line, so the last header has no CRLF after it, and that npos ends the loop.
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(
            line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            // Names are stored in lower case so that lookups such as "content-length" work however
            // the client spells them. A repeated header keeps its last value.
            request.headers[lower(line.substr(0, colon))] = value;
        }
        line_end = next;
    }
    // The read that found the blank line may have brought part of the body too; the loop below
    // fetches only what Content-Length still lacks.
    request.body = data.substr(header_end + 4);
    std::size_t wanted = 0;
    if (const auto it = request.headers.find("content-length"); it != request.headers.end())
        wanted = std::stoul(it->second);
    while (request.body.size() < wanted) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

namespace {

bool send_all(int client, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error return; without it
        // SIGPIPE could end the whole test process.
        const ssize_t wrote = ::send(client, data.data(), data.size(), MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns "a+b%2Fc" into "a b/c". A percent sign without two hex digits after it, as in "%4" or
// "%zz", is kept as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0
                   && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace

// Splits before decoding, so an escaped separator stays inside its value: "a=1&b&c=x%3Dy" gives
// (a, 1), (b, empty) and (c, x=y).
std::vector<std::pair<std::string, std::string>> FakeRequest::query_pairs() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        pairs.emplace_back(form_decode(pair.substr(0, eq)),
                           eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return pairs;
}

std::optional<std::string> FakeRequest::query_value(const std::string& key) const {
    for (auto& [name, value] : query_pairs())
        if (name == key)
            return value;
    return std::nullopt;
}

void FakeDaemon::handle(int client) {
    FakeRequest request;
    if (!read_request(client, request))
        return;
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? "" : request.target.substr(question + 1);
    FakeResponse response{.status = 404,
                          .reason = "Not Found",
                          .body = R"({"error":"not found"})",
                          .content_type = "application/json",
                          .headers = {},
                          .delay = {}};
    std::size_t index = 0;
    FakeHandler handler;
    {
        std::unique_lock guard(lock_);
        // The place of this request in the log, kept for the byte count below. It stays right
        // because the log only grows here; a reference could dangle when the vector reallocates.
        index = requests_.size();
        requests_.push_back(request);
        const std::pair key{request.method, request.path};
        // Order of choice: a scripted reply still queued, then a non-empty handler, then a fixed
        // route, and otherwise the 404 above. The key leaves out the query, so "/a?x=1" matches
        // what was registered for "/a".
        if (auto it = scripts_.find(key); it != scripts_.end() && !it->second.empty()) {
            response = it->second.front();
            it->second.erase(it->second.begin());
        } else if (const auto found = handlers_.find(key);
                   found != handlers_.end() && found->second) {
            handler = found->second;
        } else if (const auto route = routes_.find(key); route != routes_.end()) {
            response = route->second;
        }
    }
    // A handler may look at the fake itself (its request log), so it runs unlocked.
    if (handler)
        response = handler(request);
    {
        // Waiting releases the lock, so tests can still read the log meanwhile. wait_for returns
        // true only when the fake is stopping, and then nothing is sent; after the full delay the
        // reply goes on.
        std::unique_lock guard(lock_);
        if (response.delay.count() > 0
            && stopping_.wait_for(guard, response.delay, [this] { return stop_; }))
            return;
    }
    switch (response.conduct) {
    case FakeConduct::hang_up:
        return;
    case FakeConduct::never_answer: {
        std::unique_lock guard(lock_);
        stopping_.wait(guard, [this] { return stop_; });
        return;
    }
    case FakeConduct::raw:
        (void)send_all(client, response.raw);
        return;
    case FakeConduct::answer:
        break;
    }
    const bool streamed = response.streamed_body_bytes > 0;
    const std::uint64_t body_size = streamed ? response.streamed_body_bytes : response.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason
                       + "\r\nContent-Type: " + response.content_type + "\r\n";
    head += response.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                             : "Content-Length: " + std::to_string(body_size) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (!send_all(client, head))
        return;
    if (response.stall_after_headers.count() > 0) {
        std::unique_lock guard(lock_);
        if (stopping_.wait_for(guard, response.stall_after_headers, [this] { return stop_; }))
            return;
    }
    // The body goes out in pieces so a client that gives up early stops the sending.
    std::uint64_t sent = 0;
    // A streamed body is one long JSON string made piece by piece, so a huge reply needs little
    // memory. For 100000 bytes the pieces are 65536 and 34464 long; the first starts with the
    // opening quote and the second ends with the closing one.
    const auto piece_of = [&](std::uint64_t offset, std::uint64_t size) {
        if (!streamed)
            return response.body.substr(offset, size);
        std::string piece(size, 'a');
        if (offset == 0)
            piece.front() = '"';
        if (offset + size == body_size)
            piece.back() = '"';
        return piece;
    };
    constexpr std::uint64_t k_piece = 64 * 1024;
    while (sent < body_size) {
        const std::uint64_t size = std::min(k_piece, body_size - sent);
        std::string piece = piece_of(sent, size);
        if (response.chunked) {
            char length[32];
            // The size line of a chunk is in hex: a full piece of 65536 bytes starts with "10000".
            std::snprintf(length, sizeof length, "%llx\r\n", static_cast<unsigned long long>(size));
            piece = length + piece + "\r\n";
        }
        if (!send_all(client, piece))
            break;
        sent += size;
        std::lock_guard guard(lock_);
        // Counts body bytes without chunk framing, and only after the whole piece was accepted by
        // the socket, so a test can see how far a reply got before the client gave up.
        requests_[index].reply_body_bytes_sent = sent;
    }
    // The zero-length chunk marks a complete body, so it is left out after a failed send.
    if (response.chunked && sent == body_size)
        (void)send_all(client, "0\r\n\r\n");
}

// Without a token no token file is written, token_path is null and auth_required is false.
// served_root can make the file name another root than the one it lies under.
void write_daemon_endpoint_file(const std::filesystem::path& root,
                                const EndpointFileOptions& options) {
    const auto state = root / ".zorvel" / "state";
    std::filesystem::create_directories(state);
    // As the daemon keeps it, whatever the umask: writable by its owner only.
    std::filesystem::permissions(state,
                                 std::filesystem::perms::group_write
                                     | std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    std::string token_path = "null";
    if (options.token) {
        const auto token_file = state / "daemon-token";
        std::ofstream(token_file, std::ios::binary | std::ios::trunc) << *options.token;
        // As the daemon leaves it: only its owner may read it.
        std::filesystem::permissions(
            token_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        token_path = json_string(token_file.string());
    }
    const std::string served = options.served_root.value_or(root.string());
    std::ofstream(state / "daemon-endpoint.json", std::ios::binary | std::ios::trunc)
        << "{\"schema_version\":1,\"endpoint\":" << json_string(options.endpoint)
        << ",\"bind_addr\":\"127.0.0.1:0\",\"root\":" << json_string(served)
        << ",\"auth_required\":" << (options.token ? "true" : "false")
        << ",\"token_path\":" << token_path << ",\"pid\":1,\"started_at\":0}\n";
}

} // namespace zorvel::test
