#include "line_loop.hpp"

#include <zorvel/support/process.hpp>
#include <zorvel/vfs/manifest_index.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/run.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

struct Args {
    std::optional<std::filesystem::path> root;
    bool read_only = false;
    bool cloud_agent = false;
    bool list_tools = false;
};

int fail_with(const std::string& description) {
    std::fprintf(stderr, "Error: %s\n", description.c_str());
    return 1;
}

bool write_stdout(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

int run(int argc, char** argv) {
    CLI::App app{"Larkspan MCP stdio server", "larkspan-mcp"};
    app.set_version_flag("-V,--version", std::string("larkspan-mcp ") + LARKSPAN_VERSION);
    Args args;
    std::string root_text;
    auto* root_option = app.add_option("--root", root_text)->option_text("ROOT");
    root_option->check(
        [](const std::string& value) { return value.empty() ? "empty value" : std::string(); });
    auto* read_only = app.add_flag("--read-only", args.read_only);
    auto* cloud_agent = app.add_flag("--cloud-agent", args.cloud_agent);
    read_only->excludes(cloud_agent);
    app.add_flag("--list-tools", args.list_tools);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (root_option->count() > 0)
        args.root = root_text;

    // A closed pipe must end the program with an error, not kill it silently.
    std::signal(SIGPIPE, SIG_IGN);

    std::error_code ec;
    auto current = std::filesystem::current_path(ec);
    if (ec)
        return fail_with(ec.message() + " (os error " + std::to_string(ec.value()) + ")");

    McpAccessMode mode = args.cloud_agent ? McpAccessMode::cloud_agent
                         : args.read_only ? McpAccessMode::read_only
                                          : McpAccessMode::full;
    // Only a server that may change the workspace keeps the placeholder index on disk.
    zorvel::vfs::set_placeholder_index_file_writes(mode == McpAccessMode::full);
    McpServer server(args.root.value_or(current), mode);

    if (args.list_tools) {
        if (!write_stdout(catalog::list_tools_text()))
            return fail_with(std::string(std::strerror(errno)));
        return 0;
    }
    // No child of ours outlives the server, however it ends; without the watcher the server
    // still serves, and says why once.
    if (auto watched = zorvel::process::end_children_with_this_process(); !watched)
        std::fprintf(stderr, "Warning: %s\n", watched.error().message().c_str());
    if (auto failure = serve_lines(server, STDIN_FILENO, STDOUT_FILENO))
        return fail_with(*failure);
    return 0;
}

} // namespace larkspan::mcp
