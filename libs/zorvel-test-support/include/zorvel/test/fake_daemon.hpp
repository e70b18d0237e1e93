// A small fake of the local daemon's HTTP API on 127.0.0.1 for tests: canned replies per
// method and path, every request recorded, optional delays to exercise client time limits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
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
};

struct FakeResponse {
    int status = 200;
    std::string reason = "OK";
    std::string body{};
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0}; // wait before answering
};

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
    [[nodiscard]] std::vector<FakeRequest> requests() const;

private:
    void serve();
    void handle(int client);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::map<std::pair<std::string, std::string>, FakeResponse> routes_;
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
