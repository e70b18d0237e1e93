// One line of the MCP server's input, handled as the serving loop handles it, in read-only
// mode on an empty workspace so no input can write anywhere.
#include "fuzz_targets.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <string>
#include <string_view>

#include <larkspan/mcp/server.hpp>

namespace larkspan::fuzz {

int json_rpc_line(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempWorkspace workspace;
    static const mcp::McpServer server(workspace.root(), mcp::McpAccessMode::read_only);
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto reply = server.handle_line(line);
    if (!reply)
        return 0;
    // The reply goes out as one line: its compact text never holds a line break.
    const std::string text = zorvel::json::dump_compact(*reply);
    if (text.find('\n') != std::string::npos || text.find('\r') != std::string::npos)
        property_broken("a reply holds a line break");
    return 0;
}

} // namespace larkspan::fuzz
