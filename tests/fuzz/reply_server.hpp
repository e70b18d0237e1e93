// A hostile peer on 127.0.0.1 for the targets: every connection gets the bytes set last, as
// they are (a status line, headers, a body cut short or chunked, or no HTTP at all), and is
// closed. It stands for the local daemon and for an S3-compatible server.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace larkspan::fuzz {

class RawReplyServer {
public:
    RawReplyServer();

    // "http://127.0.0.1:{port}"
    [[nodiscard]] std::string endpoint() const;

    // Every connection from now on is answered with `reply`, and what was asked so far is
    // forgotten.
    void answer_with(std::string_view reply);

    // The request line ("GET /jobs?limit=2 HTTP/1.1") of each connection since answer_with.
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    void serve();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string reply_;
    std::vector<std::string> requests_;
};

// The one server of the process, started on first use; it lives as long as the process.
[[nodiscard]] RawReplyServer& reply_server();

} // namespace larkspan::fuzz
