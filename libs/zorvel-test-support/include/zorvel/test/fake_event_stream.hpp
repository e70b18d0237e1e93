// A loopback fake of the daemon's server-sent event stream: each connection plays the next
// scripted reply (status, chunks with pauses, then close or hold), so tests can cut lines
// across chunks, stall, drop and reconnect.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvel::test {

struct StreamChunk {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
};

struct StreamScript {
    int status = 200;
    std::string reason = "OK";
    std::vector<StreamChunk> chunks{};
    // Keep the connection open after the last chunk until the fake stops.
    bool hold_open = false;
};

class FakeEventStream {
public:
    FakeEventStream();
    ~FakeEventStream();
    FakeEventStream(const FakeEventStream&) = delete;
    FakeEventStream& operator=(const FakeEventStream&) = delete;

    [[nodiscard]] std::string endpoint() const;

    // Scripts are played in order, one per connection; with none left a connection gets
    // an empty 200 stream that closes at once.
    void push(StreamScript script);
    // Answers other paths with a fixed JSON body (e.g. "/health").
    void route(const std::string& path, std::string json_body);

    // Request lines ("GET /state/events/stream?...") and Authorization headers, in order.
    [[nodiscard]] std::vector<std::string> targets() const;
    [[nodiscard]] std::vector<std::string> authorizations() const;

private:
    void serve();
    void handle(int client);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    bool stop_ = false;
    std::deque<StreamScript> scripts_;
    std::map<std::string, std::string> routes_;
    std::vector<std::string> targets_;
    std::vector<std::string> authorizations_;
    std::vector<std::thread> handlers_;
    std::thread thread_;
};

// One server-sent event of `json` ("data: {json}\n\n").
[[nodiscard]] std::string sse_event(const std::string& json);

} // namespace zorvel::test
