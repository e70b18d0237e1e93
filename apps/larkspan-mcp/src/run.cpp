#include <larkspan/mcp/run.hpp>

#include <CLI/CLI.hpp>

namespace larkspan::mcp {

int run(int argc, char** argv) {
    CLI::App app{"Larkspan MCP server over stdio", "larkspan-mcp"};
    app.set_version_flag("--version", LARKSPAN_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    return 0;
}

} // namespace larkspan::mcp
