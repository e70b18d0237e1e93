// A loopback S3-like server that misbehaves on purpose, for what a real server cannot
// show: a body that stalls, trickles or never ends, an error that echoes the request's
// headers, a redirect. It checks no signature; every request is recorded.
//
//   FakeS3 s3;
//   s3.put("/bucket/key", "bytes");                       // answered 200 with the bytes
//   s3.put("/bucket/slow", "0123456789", FakeS3Mode::trickle);
//   ... s3.endpoint() ... s3.requests() ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvel::test {

enum class FakeS3Mode {
    serve,        // 200 with the body and its length
    stall,        // 200 with the body's length and its first half, then nothing more
    trickle,      // 200 with the body's length, then one byte per `trickle_interval`
    over_send,    // 200 without a length, then bytes until the client gives up
    echo_headers, // 403 whose error message holds every request header line
    redirect,     // 307 to another host
};

struct FakeS3Request {
    std::string method;
    std::string target; // as sent: "/bucket/key?query"
    std::string host;   // the Host header
    std::string authorization;
};

class FakeS3 {
public:
    // Listens on 127.0.0.1 at a free port; aborts the test program when it cannot.
    FakeS3();
    ~FakeS3();
    FakeS3(const FakeS3&) = delete;
    FakeS3& operator=(const FakeS3&) = delete;

    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string endpoint() const;

    [[nodiscard]] std::uint16_t port() const { return port_; }

    // What a GET of `path` (without query) answers; unknown paths get 404 NoSuchKey.
    void put(const std::string& path, std::string body, FakeS3Mode mode = FakeS3Mode::serve);

    [[nodiscard]] std::vector<FakeS3Request> requests() const;

    // Body bytes written to clients so far (over_send and trickle count as they go).
    [[nodiscard]] std::uint64_t bytes_sent() const { return bytes_sent_.load(); }

    std::chrono::milliseconds trickle_interval{500};

private:
    struct Object {
        std::string body;
        FakeS3Mode mode = FakeS3Mode::serve;
    };

    void accept_loop();
    void serve(int fd);
    bool send_all(int fd, std::string_view bytes, bool body);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> bytes_sent_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Object> objects_;
    std::vector<FakeS3Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace zorvel::test
