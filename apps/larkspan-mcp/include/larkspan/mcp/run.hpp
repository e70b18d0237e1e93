// Entry point of larkspan-mcp: parses the command line and serves MCP over stdio.
#pragma once

namespace larkspan::mcp {

// Returns the process exit status: 0 on end of input, 1 on I/O failure, 2 on usage error.
int run(int argc, char** argv);

} // namespace larkspan::mcp
