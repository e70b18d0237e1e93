#include "line_loop.hpp"

#include <zorvel/paths/typed_root.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/manifest_index.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <malloc.h>
#include <unistd.h>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/run.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

constexpr int k_usage_error = 2;

struct Args {
    std::optional<std::string> root;
    bool read_only = false;
    bool cloud_agent = false;
    bool list_tools = false;
};

// What the command line asks for before anything else happens.
enum class Asked { help, version };

struct Option {
    std::string_view names;
    std::string_view help;
};

// One line each; the help text is made from this table, so an option cannot go unlisted.
constexpr std::array<Option, 6> k_options{{
    {"-h, --help", "print this help and exit"},
    {"-V, --version", "print the program's name and version and exit"},
    {"--root ROOT", "the workspace folder to serve (default: the current directory)"},
    {"--read-only", "serve in the read-only mode: no tool changes the workspace"},
    {"--cloud-agent", "serve in the cloud-agent mode: discovery and planning only"},
    {"--list-tools", "print the tool catalog as JSON and exit"},
}};

std::string help_text() {
    std::string text = "Larkspan MCP stdio server\n"
                       "Usage: larkspan-mcp [OPTIONS]\n"
                       "Serves MCP (JSON-RPC, one message per line) on standard input and "
                       "output.\n\nOptions:\n";
    for (const auto& option : k_options) {
        std::string line = "  ";
        line += option.names;
        line.resize(18, ' ');
        line += option.help;
        text += line + "\n";
    }
    return text;
}

// Reads the options; a usage error is its one-line description.
std::variant<Args, Asked, std::string> parse(std::span<char*> argv) {
    Args args;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view word = argv[i];
        if (word == "-h" || word == "--help")
            return Asked::help;
        if (word == "-V" || word == "--version")
            return Asked::version;
        const auto equals = word.find('=');
        const std::string_view name = word.substr(0, equals);
        if (name == "--root") {
            if (args.root)
                return std::string("option `--root` was given twice");
            std::string_view value;
            if (equals != std::string_view::npos) {
                value = word.substr(equals + 1);
            } else if (i + 1 < argv.size() && !std::string_view(argv[i + 1]).starts_with('-')) {
                value = argv[++i];
            } else {
                return std::string("option `--root` needs a value (ROOT)");
            }
            if (value.empty())
                return std::string("option `--root` needs a value that is not empty");
            args.root = std::string(value);
            continue;
        }
        bool* flag = name == "--read-only"     ? &args.read_only
                     : name == "--cloud-agent" ? &args.cloud_agent
                     : name == "--list-tools"  ? &args.list_tools
                                               : nullptr;
        if (flag == nullptr)
            return word.starts_with('-') ? "unknown option `" + std::string(name) + "`"
                                         : "unexpected argument `" + std::string(word) + "`";
        if (equals != std::string_view::npos)
            return "option `" + std::string(name) + "` takes no value";
        *flag = true;
    }
    if (args.read_only && args.cloud_agent)
        return std::string("options `--read-only` and `--cloud-agent` exclude each other");
    return args;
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

int fail_with(const std::string& description, int status = 1) {
    std::fprintf(stderr, "Error: %s\n", description.c_str());
    return status;
}

// Output written before serving: a reader that closed its end (`| head`) has what it
// wanted, so the program ends quietly and successfully; any other failure is reported.
int write_and_exit(std::string_view text) {
    if (write_stdout(text) || errno == EPIPE)
        return 0;
    return fail_with(std::string(std::strerror(errno)));
}

// A person who typed the command sees a server waiting in silence, which looks hung: one
// line on standard error says what it is doing. Standard output carries only JSON-RPC.
void greet_a_terminal(const std::filesystem::path& root, McpAccessMode mode) {
    if (isatty(STDIN_FILENO) != 1)
        return;
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        program = "larkspan-mcp";
    auto absolute_root = std::filesystem::absolute(root, ec);
    if (ec)
        absolute_root = root;
    const auto shown = [](const std::filesystem::path& path) {
        return zorvel::text::replace_control_characters(path.string(), "?");
    };
    const char* mode_words = mode == McpAccessMode::read_only     ? " in the read-only mode"
                             : mode == McpAccessMode::cloud_agent ? " in the cloud-agent mode"
                                                                  : "";
    std::fprintf(stderr,
                 "larkspan-mcp: serving `%s`%s; it waits for an MCP client on standard input "
                 "(one JSON-RPC message per line). Stop it with Ctrl-D or Ctrl-C. To use it, give "
                 "an MCP client the command `%s --root %s`.\n",
                 shown(absolute_root).c_str(), mode_words,
                 zorvel::text::quote_command_arg(program.string()).c_str(),
                 zorvel::text::quote_command_arg(absolute_root.string()).c_str());
}

} // namespace

int run(int argc, char** argv) {
    // Closed pipes are seen as EPIPE from write(), never as a silent death mid-reply.
    std::signal(SIGPIPE, SIG_IGN);
    // Every thread allocates from the one heap, kept per thread by its cache: a thread's own
    // heap grows a page run at a time, each growth a protection change every core running
    // the process must see, which costs a new session's first call more than sharing does.
    ::mallopt(M_ARENA_MAX, 1);
    const auto parsed = parse(std::span<char*>(argv, static_cast<std::size_t>(argc)));
    if (const auto* usage = std::get_if<std::string>(&parsed)) {
        std::fprintf(
            stderr, "Error: %s; `larkspan-mcp --help` lists the options\n", usage->c_str());
        return k_usage_error;
    }
    if (const auto* asked = std::get_if<Asked>(&parsed))
        return write_and_exit(*asked == Asked::help
                                  ? help_text()
                                  : std::string("larkspan-mcp ") + LARKSPAN_VERSION + "\n");
    const Args& args = std::get<Args>(parsed);

    // The current folder is asked for only when it is the root.
    std::filesystem::path root;
    if (args.root) {
        root = *args.root;
    } else {
        std::error_code ec;
        root = std::filesystem::current_path(ec);
        if (ec)
            return fail_with(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    // A mistyped root is the caller's mistake: said at once, before anything is served or
    // created, rather than answered tool by tool as an empty workspace.
    if (auto refusal = zorvel::paths::root_refusal(root))
        return fail_with(*refusal, k_usage_error);

    McpAccessMode mode = args.cloud_agent ? McpAccessMode::cloud_agent
                         : args.read_only ? McpAccessMode::read_only
                                          : McpAccessMode::full;
    if (args.list_tools)
        return write_and_exit(catalog::list_tools_text());

    // Only a server that may change the workspace keeps the placeholder index on disk.
    zorvel::vfs::set_placeholder_index_file_writes(mode == McpAccessMode::full);
    // No child of the server finds the workspace's own programs on its PATH.
    const zorvel::process::WorkspaceFence fence(root);
    McpServer server(root, mode);
    // No child of ours outlives the server, however it ends. The watcher is forked before the
    // first request that may start one, while the process is still as small as at start (the
    // watcher keeps a copy of what was mapped then), and after `initialize` and `tools/list`
    // are answered. Without it the server still serves, and says why once.
    server.before_first_call([] {
        if (auto watched = zorvel::process::end_children_with_this_process(); !watched)
            std::fprintf(stderr, "Warning: %s\n", watched.error().message().c_str());
    });
    greet_a_terminal(root, mode);
    if (auto failure = serve_lines(server, STDIN_FILENO, STDOUT_FILENO))
        return fail_with(*failure);
    return 0;
}

} // namespace larkspan::mcp
