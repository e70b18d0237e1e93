// The MCP server's input, served by the serving loop as the program serves its standard
// input: in read-only mode, and in the full (writing) mode, where every write tool parses its
// arguments, on the fixture put back as it was made before each input. Both see the workspace
// that holds one of every record (zorvel/test/record_workspace.hpp), so the tools get past their
// first error.
#include "fuzz_targets.hpp"
#include "line_loop.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/record_workspace.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include <larkspan/mcp/server.hpp>

namespace larkspan::fuzz {
namespace {

// Each tool call of the input with its reply, for the reach count: the call's name and
// arguments beside the reply that carries its id.
void log_calls(std::string_view target, std::string_view input, std::string_view written) {
    std::map<std::string, zorvel::json::Json> calls;
    const auto lines = [](std::string_view text, const auto& each) {
        for (std::string_view rest = text; !rest.empty();) {
            const auto end = rest.find('\n');
            const auto line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (const auto value = zorvel::json::parse(line); value && value->is_object())
                each(*value);
        }
    };
    lines(input, [&](const zorvel::json::Json& message) {
        const auto method = message.find("method");
        const auto params = message.find("params");
        if (method != message.end() && *method == "tools/call" && message.contains("id")
            && params != message.end() && params->is_object())
            calls[message["id"].dump()] = *params;
    });
    lines(written, [&](const zorvel::json::Json& reply) {
        const auto call = reply.contains("id") ? calls.find(reply["id"].dump()) : calls.end();
        if (call == calls.end())
            return;
        zorvel::json::Json line = zorvel::json::Json::object();
        line["target"] = std::string(target);
        line["id"] = reply["id"];
        line["call"] = call->second;
        line["reply"] = reply.contains("result") ? reply["result"] : reply["error"];
        append_reach_log(line.dump(-1, ' ', false, zorvel::json::Json::error_handler_t::replace));
    });
}

// Serves the input as the program serves its standard input (one message a line, one reply a
// line) and checks what it wrote: each reply a JSON object of JSON-RPC 2.0 (or a batch's
// array of them) on one line, the prepared tools/list text included, and never more replies
// than lines.
void serve(const mcp::McpServer& server, std::string_view target, std::string_view input) {
    const int in = ::memfd_create("fuzz-in", MFD_CLOEXEC);
    const int out = ::memfd_create("fuzz-out", MFD_CLOEXEC);
    if (in < 0 || out < 0
        || ::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())
        || ::lseek(in, 0, SEEK_SET) != 0)
        property_broken("the serving loop's input could not be made");
    const auto failure = mcp::serve_lines(server, in, out);
    ::close(in);
    std::string written(static_cast<std::size_t>(::lseek(out, 0, SEEK_END)), '\0');
    if (::pread(out, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size()))
        property_broken("the serving loop's output could not be read");
    ::close(out);
    if (failure)
        property_broken("serving ended with a failure");
    if (!written.empty() && written.back() != '\n')
        property_broken("a reply does not end its line");
    const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    std::size_t replies = 0;
    for (std::string_view rest = written; !rest.empty();) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        ++replies;
        if (line.find('\r') != std::string_view::npos)
            property_broken("a reply holds a carriage return");
        const auto reply = zorvel::json::parse(line);
        const auto is_reply = [](const zorvel::json::Json& value) {
            return value.is_object() && value.value("jsonrpc", "") == "2.0"
                   && value.contains("result") != value.contains("error");
        };
        // A batch's replies travel as one array on one line.
        if (!reply
            || !(
                is_reply(*reply)
                || (reply->is_array() && !reply->empty() && std::ranges::all_of(*reply, is_reply))))
            property_broken("a reply line is not one JSON-RPC reply");
    }
    if (replies > lines)
        property_broken("more replies than lines");
    if (reach_log_wanted())
        log_calls(target, input, written);
}

std::string text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The server's reply line to one line, as the record workspace's maker reads it.
std::string reply_line(const mcp::McpServer& server, std::string_view line) {
    const auto wire = server.handle_line_text(line);
    if (!wire)
        return {};
    return wire->head + std::string(wire->body) + wire->tail;
}

// The workspace the targets start from, made once (zorvel/test/record_workspace.hpp); the
// seeds name its records.
const zorvel::test::RecordWorkspace& fixture() {
    static const zorvel::test::RecordWorkspace workspace([](const std::filesystem::path& root) {
        auto server = std::make_shared<mcp::McpServer>(root, mcp::McpAccessMode::full);
        return zorvel::test::LineServer(
            [server](std::string_view line) { return reply_line(*server, line); });
    });
    return workspace;
}

} // namespace

int json_rpc_line(const std::uint8_t* data, std::size_t size) {
    static const mcp::McpServer server(fixture().root(), mcp::McpAccessMode::read_only);
    serve(server, "json_rpc_line", fixture().with_records(text_of(data, size)));
    return 0;
}

int json_rpc_line_write(const std::uint8_t* data, std::size_t size) {
    fixture().restore();
    const mcp::McpServer server(fixture().root(), mcp::McpAccessMode::full);
    serve(server, "json_rpc_line_write", fixture().with_records(text_of(data, size)));
    return 0;
}

} // namespace larkspan::fuzz
