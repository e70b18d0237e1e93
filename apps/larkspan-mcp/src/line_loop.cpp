#include "line_loop.hpp"

#include <zorvel/support/text.hpp>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace larkspan::mcp {
namespace {

std::string errno_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Writes every byte or returns the failure.
std::optional<std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno_text(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// Answers one line without its terminator; a failed write ends serving.
std::optional<std::string> answer(const McpServer& server, std::string_view line, int output_fd) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (zorvel::text::is_valid_utf8(line) && zorvel::text::is_blank(line))
        return std::nullopt;
    auto reply = server.handle_line(line);
    if (!reply)
        return std::nullopt;
    std::string text = zorvel::json::dump_compact(*reply);
    text.push_back('\n');
    return write_all(output_fd, text);
}

} // namespace

std::optional<std::string> serve_lines(const McpServer& server, int input_fd, int output_fd) {
    std::string pending;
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
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        while (true) {
            auto newline = pending.find('\n', start);
            if (newline == std::string::npos)
                break;
            auto failure =
                answer(server, std::string_view(pending).substr(start, newline - start), output_fd);
            if (failure)
                return failure;
            start = newline + 1;
        }
        pending.erase(0, start);
    }
    // A last line without its "\n" is still a message.
    if (!pending.empty())
        return answer(server, pending, output_fd);
    return std::nullopt;
}

} // namespace larkspan::mcp
