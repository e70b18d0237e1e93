// A small fake of the local daemon's HTTP API on 127.0.0.1 for tests: canned or scripted
// replies per method and path, every request recorded, optional delays, stalls and large
// streamed bodies to exercise client time and size limits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvel::test {

struct FakeRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers; // names in lower case
    std::string body{};
    std::string path{};                      // the target before '?'
    std::string query{};                     // the target after '?', as sent ("" when none)
    std::uint64_t reply_body_bytes_sent = 0; // how much of the reply's body went out

    // The query's pairs in order, form-decoded ('+' as a blank, %XX as a byte).
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> query_pairs() const;
    // The value of the first pair named `key`.
    [[nodiscard]] std::optional<std::string> query_value(const std::string& key) const;
};

// How the fake behaves once it has read a request: answer it, or misbehave as a broken
// peer would (hang up at once, never answer, or send bytes that are not HTTP, then close).
enum class FakeConduct { answer, hang_up, never_answer, raw };

struct FakeResponse {
    int status = 200;
    std::string reason = "OK";
    std::string body{};
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0}; // wait before answering
    // When set, the body is this many bytes ('"', 'a'..., '"', a JSON string), streamed
    // in pieces instead of `body`.
    std::uint64_t streamed_body_bytes = 0;
    bool chunked = false; // Transfer-Encoding: chunked, no Content-Length
    std::chrono::milliseconds stall_after_headers{0}; // wait after the headers, before the body
    FakeConduct conduct = FakeConduct::answer;
    std::string raw{}; // what `FakeConduct::raw` sends instead of a reply
};

// Builds the reply to one request (scripted replies still come first).
using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeDaemon {
public:
    FakeDaemon();
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

    // "http://127.0.0.1:{port}"
    [[nodiscard]] std::string endpoint() const;

    // Answers `method` on `path` (without the query); anything else gets 404.
    void route(const std::string& method, const std::string& path, FakeResponse response);
    // Answers `method` on `path` with whatever `handler` returns for each request; an empty
    // handler gives the path back to its route.
    void handle_with(const std::string& method, const std::string& path, FakeHandler handler);
    // Answers the next requests for `method` on `path` with `replies` in order, before
    // falling back to the route.
    void
    script(const std::string& method, const std::string& path, std::vector<FakeResponse> replies);
    [[nodiscard]] std::vector<FakeRequest> requests() const;

    // Answers GET /health as the daemon must: `service` "zorveld", `status` "ok", `version`
    // and the `root` it serves.
    void answer_health(const std::filesystem::path& root,
                       const std::string& version = "0.0.0-test");

private:
    void serve();
    void handle(int client);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::map<std::pair<std::string, std::string>, FakeResponse> routes_;
    std::map<std::pair<std::string, std::string>, std::vector<FakeResponse>> scripts_;
    std::map<std::pair<std::string, std::string>, FakeHandler> handlers_;
    std::vector<FakeRequest> requests_;
    std::thread thread_;
};

struct EndpointFileOptions {
    std::string endpoint;
    std::optional<std::string> served_root{}; // default: the workspace root itself
    std::optional<std::string> token{};       // written to a token file; auth required
};

// Writes `.zorvel/state/daemon-endpoint.json` (and the token file) under `root`.
void write_daemon_endpoint_file(const std::filesystem::path& root,
                                const EndpointFileOptions& options);

} // namespace zorvel::test
