#include "line_loop.hpp"

#include <zorvel/support/budget.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <larkspan/mcp/response.hpp>

namespace larkspan::mcp {
namespace {

std::string errno_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Writes every byte of the pieces, in order, or returns the failure.
std::optional<std::string> write_all(int fd, std::array<std::string_view, 3> pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        std::array<iovec, 3> vectors{};
        int count = 0;
        for (std::size_t i = first; i < pieces.size(); ++i)
            vectors[static_cast<std::size_t>(count++)] = {const_cast<char*>(pieces[i].data()),
                                                          pieces[i].size()};
        ssize_t written = ::writev(fd, vectors.data(), count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno_text(errno);
        }
        // Drop what went out; a short write leaves the rest of a piece for the next call.
        auto left = static_cast<std::size_t>(written);
        while (first < pieces.size() && left >= pieces[first].size())
            left -= pieces[first++].size();
        if (first < pieces.size())
            pieces[first].remove_prefix(left);
    }
    return std::nullopt;
}

// What may wait for the worker: a few lines of the longest size.
constexpr std::size_t k_max_queued_bytes = 4 * k_max_line_bytes;

// What the worker serves, in the order it came.
struct Queued {
    // The line to serve; empty when `made` is the reply.
    std::string line;
    // A reply made by the reader, kept in line (a refused long line).
    std::string made;
    // The request's id, when it may be cancelled.
    std::optional<zorvel::json::Json> id;
    bool cancelled = false;
};

class Serving {
public:
    Serving(const McpServer& server, int output_fd, int wake_fd)
        : server_(server)
        , output_fd_(output_fd)
        , wake_fd_(wake_fd) {}

    // Reader side: one line without its terminator.
    void take_line(std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (zorvel::text::is_valid_utf8(line) && zorvel::text::is_blank(line))
            return;
        const auto inbound = McpServer::inbound(line);
        switch (inbound.kind) {
        case McpServer::Inbound::Kind::at_once: {
            // Served on this thread: a ping touches nothing a running call holds.
            const auto reply = server_.handle_line_text(line);
            const std::scoped_lock lock(mutex_);
            if (reply)
                write_locked(*reply);
            return;
        }
        case McpServer::Inbound::Kind::cancel:
            if (inbound.id)
                cancel(*inbound.id);
            return;
        case McpServer::Inbound::Kind::in_order:
            break;
        }
        push(Queued{.line = std::string(line), .made = {}, .id = inbound.id});
    }

    void push_made(std::string reply) {
        push(Queued{.line = {}, .made = std::move(reply), .id = std::nullopt});
    }

    // Reader side: no more input; the worker ends once the queue is served.
    void end_of_input() {
        const std::scoped_lock lock(mutex_);
        input_ended_ = true;
        ready_.notify_all();
    }

    std::optional<std::string> failure() {
        const std::scoped_lock lock(mutex_);
        return failure_;
    }

    // The worker: one call at a time, in order.
    void work() {
        for (;;) {
            Queued item;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || input_ended_ || failure_; });
                if (failure_ || queue_.empty())
                    return;
                item = std::move(queue_.front());
                queue_.pop_front();
                queued_bytes_ -= item.line.size() + item.made.size();
                drained_.notify_all();
                if (item.cancelled)
                    continue;
                if (!item.made.empty()) {
                    write_locked(
                        McpServer::WireReply{.head = std::move(item.made), .body = {}, .tail = {}});
                    continue;
                }
                running_id_ = item.id;
                running_cancelled_ = false;
                zorvel::budget::clear_cancel();
            }
            auto reply = server_.handle_line_text(item.line);
            const std::scoped_lock lock(mutex_);
            // A cancelled request is answered by nothing, whatever it got done.
            if (reply && !running_cancelled_)
                write_locked(*reply);
            running_id_.reset();
            running_cancelled_ = false;
            zorvel::budget::clear_cancel();
        }
    }

private:
    // Past a bound of waiting bytes the reader waits for the worker, so a client that sends
    // faster than calls end holds no more than that in memory.
    void push(Queued item) {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return queued_bytes_ < k_max_queued_bytes || failure_; });
        queued_bytes_ += item.line.size() + item.made.size();
        queue_.push_back(std::move(item));
        ready_.notify_all();
    }

    void cancel(const zorvel::json::Json& id) {
        const std::scoped_lock lock(mutex_);
        if (running_id_ && *running_id_ == id && !running_cancelled_) {
            running_cancelled_ = true;
            zorvel::budget::cancel();
            return;
        }
        for (auto& queued : queue_)
            if (queued.id && *queued.id == id && !queued.cancelled) {
                queued.cancelled = true;
                return;
            }
    }

    // Under the lock: one reply goes out whole before any other starts. A failed write
    // ends serving and wakes the reader.
    void write_locked(const McpServer::WireReply& reply) {
        if (failure_)
            return;
        if (auto failed = write_all(output_fd_, {reply.head, reply.body, reply.tail})) {
            failure_ = std::move(failed);
            ready_.notify_all();
            drained_.notify_all();
            const char byte = 1;
            [[maybe_unused]] const auto ignored = ::write(wake_fd_, &byte, 1);
        }
    }

    const McpServer& server_;
    int output_fd_;
    int wake_fd_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable drained_;
    std::deque<Queued> queue_;
    std::size_t queued_bytes_ = 0;
    std::optional<zorvel::json::Json> running_id_;
    bool running_cancelled_ = false;
    bool input_ended_ = false;
    std::optional<std::string> failure_;
};

// Nothing is parsed of a line over the bound, so its id is unknown: the reply is the
// parse error with a null id, and serving goes on with the next line.
std::string long_line_reply() {
    const auto reply = response::error_response(nullptr,
                                                -32700,
                                                "Parse error: line is longer than "
                                                    + std::to_string(k_max_line_bytes) + " bytes");
    std::string text = zorvel::json::dump_compact(reply);
    text.push_back('\n');
    return text;
}

// Reads lines until end of input or until the worker's write failed; a read failure is
// returned.
std::optional<std::string> read_lines(Serving& serving, int input_fd, int wake_fd) {
    // The line read so far; each byte is looked at once, so a long line costs linear time.
    std::string pending;
    // Inside a line already refused as too long: its bytes are dropped up to its end.
    bool discarding = false;
    std::vector<char> buffer(64 * 1024);
    while (true) {
        std::array<pollfd, 2> fds{pollfd{input_fd, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return errno_text(errno);
        }
        if (fds[1].revents != 0)
            return std::nullopt;
        ssize_t got = ::read(input_fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno_text(errno);
        }
        if (got == 0)
            break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const auto newline = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, newline);
            if (!discarding) {
                if (pending.size() + piece.size() > k_max_line_bytes) {
                    pending.clear();
                    pending.shrink_to_fit();
                    discarding = true;
                    serving.push_made(long_line_reply());
                } else {
                    pending.append(piece);
                }
            }
            if (newline == std::string_view::npos)
                break;
            if (!discarding)
                serving.take_line(pending);
            pending.clear();
            discarding = false;
            chunk.remove_prefix(newline + 1);
        }
    }
    // A last line without its "\n" is still a message.
    if (!pending.empty() && !discarding)
        serving.take_line(pending);
    return std::nullopt;
}

} // namespace

std::optional<std::string> serve_lines(const McpServer& server, int input_fd, int output_fd) {
    std::array<int, 2> wake{-1, -1};
    if (::pipe2(wake.data(), O_CLOEXEC) != 0)
        return errno_text(errno);
    Serving serving(server, output_fd, wake[1]);
    std::optional<std::string> read_failure;
    {
        std::jthread worker([&] { serving.work(); });
        read_failure = read_lines(serving, input_fd, wake[0]);
        // What came before the end is still served; the worker ends after it.
        serving.end_of_input();
    }
    ::close(wake[0]);
    ::close(wake[1]);
    if (auto failed = serving.failure())
        return failed;
    return read_failure;
}

} // namespace larkspan::mcp
