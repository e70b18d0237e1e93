// The serving loop: one JSON-RPC message per input line, one compact reply per output
// line. One thread reads every line and answers a `ping` at once, even while a call runs;
// one worker serves everything else in the order it came; a `notifications/cancelled`
// stops its request (a queued one never starts, a running one stops at its next budget
// check) and nothing of it is answered. Every reply goes out whole under one lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

// The longest line served; a longer one gets a -32700 reply and is skipped to its end.
inline constexpr std::size_t k_max_line_bytes = 16 * 1024 * 1024;

// Serves until end of input, then answers what came before it. Returns nothing on a clean
// end, else the description of the read or write failure that ended it.
[[nodiscard]] std::optional<std::string>
serve_lines(const McpServer& server, int input_fd, int output_fd);

} // namespace larkspan::mcp
