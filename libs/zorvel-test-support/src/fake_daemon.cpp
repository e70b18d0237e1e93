#include <zorvel/test/fake_daemon.hpp>

#include <cctype>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel::test {

FakeDaemon::FakeDaemon() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw std::runtime_error("fake daemon: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0)
        throw std::runtime_error("fake daemon: bind or listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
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

std::vector<FakeRequest> FakeDaemon::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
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
        header_end = data.find("\r\n\r\n");
    }
    const std::string head = data.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(
            line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            request.headers[lower(line.substr(0, colon))] = value;
        }
        line_end = next;
    }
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

void FakeDaemon::handle(int client) {
    FakeRequest request;
    if (!read_request(client, request))
        return;
    FakeResponse response{.status = 404,
                          .reason = "Not Found",
                          .body = R"({"error":"not found"})",
                          .content_type = "application/json",
                          .headers = {},
                          .delay = {}};
    {
        std::unique_lock guard(lock_);
        requests_.push_back(request);
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (const auto it = routes_.find({request.method, path}); it != routes_.end())
            response = it->second;
        if (response.delay.count() > 0
            && stopping_.wait_for(guard, response.delay, [this] { return stop_; }))
            return;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason
                        + "\r\nContent-Type: " + response.content_type + "\r\nContent-Length: "
                        + std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers)
        reply += name + ": " + value + "\r\n";
    reply += "\r\n" + response.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t wrote =
            ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return;
        sent += static_cast<std::size_t>(wrote);
    }
}

namespace {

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

void write_daemon_endpoint_file(const std::filesystem::path& root,
                                const EndpointFileOptions& options) {
    const auto state = root / ".zorvel" / "state";
    std::filesystem::create_directories(state);
    std::string token_path = "null";
    if (options.token) {
        const auto token_file = state / "daemon-token";
        std::ofstream(token_file, std::ios::binary | std::ios::trunc) << *options.token;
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
