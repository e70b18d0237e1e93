#include "line_loop.hpp"

#include <zorvel/support/text.hpp>

#include <array>
#include <cerrno>
#include <cstring>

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

std::optional<std::string> write_all(int fd, std::string_view text) {
    return write_all(fd, {text, {}, {}});
}

// Answers one line without its terminator; a failed write ends serving.
std::optional<std::string>
answer_line(const McpServer& server, std::string_view line, int output_fd) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (zorvel::text::is_valid_utf8(line) && zorvel::text::is_blank(line))
        return std::nullopt;
    const auto reply = server.handle_line_text(line);
    if (!reply)
        return std::nullopt;
    return write_all(output_fd, {reply->head, reply->body, reply->tail});
}

// Nothing is parsed of a line over the bound, so its id is unknown: the reply is the
// parse error with a null id, and serving goes on with the next line.
std::optional<std::string> refuse_long_line(int output_fd) {
    const auto reply = response::error_response(nullptr,
                                                -32700,
                                                "Parse error: line is longer than "
                                                    + std::to_string(k_max_line_bytes) + " bytes");
    std::string text = zorvel::json::dump_compact(reply);
    text.push_back('\n');
    return write_all(output_fd, text);
}

} // namespace

std::optional<std::string> serve_lines(const McpServer& server, int input_fd, int output_fd) {
    // The line read so far; each byte is looked at once, so a long line costs linear time.
    std::string pending;
    // Inside a line already refused as too long: its bytes are dropped up to its end.
    bool discarding = false;
    char buffer[64 * 1024];
    while (true) {
        ssize_t got = ::read(input_fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno_text(errno);
        }
        if (got == 0)
            break;
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const auto newline = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, newline);
            if (!discarding) {
                if (pending.size() + piece.size() > k_max_line_bytes) {
                    pending.clear();
                    pending.shrink_to_fit();
                    discarding = true;
                    if (auto failure = refuse_long_line(output_fd))
                        return failure;
                } else {
                    pending.append(piece);
                }
            }
            if (newline == std::string_view::npos)
                break;
            if (!discarding) {
                if (auto failure = answer_line(server, pending, output_fd))
                    return failure;
            }
            pending.clear();
            discarding = false;
            chunk.remove_prefix(newline + 1);
        }
    }
    // A last line without its "\n" is still a message.
    if (!pending.empty() && !discarding)
        return answer_line(server, pending, output_fd);
    return std::nullopt;
}

} // namespace larkspan::mcp
