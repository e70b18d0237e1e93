// The MCP server's input, served by the serving loop as the program serves its standard
// input: in read-only mode, and in the full (writing) mode, where every write tool parses its arguments, on a
// fresh copy per input. Both see a workspace with a project (a real git repository, an env
// contract, setup files) and a placeholder manifest, so the tools get past their first error.
#include "fuzz_targets.hpp"
#include "line_loop.hpp"
#include "reply_server.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include <larkspan/mcp/server.hpp>

namespace larkspan::fuzz {
namespace {

// Serves the input as the program serves its standard input (one message a line, one reply a
// line) and checks what it wrote: each reply a JSON object of JSON-RPC 2.0 on one line, the
// prepared tools/list text included, and never more replies than lines.
void serve(const mcp::McpServer& server, std::string_view input) {
    const int in = ::memfd_create("fuzz-in", MFD_CLOEXEC);
    const int out = ::memfd_create("fuzz-out", MFD_CLOEXEC);
    if (in < 0 || out < 0 || ::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())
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
        if (!reply || !reply->is_object() || reply->value("jsonrpc", "") != "2.0"
            || (reply->contains("result") == reply->contains("error")))
            property_broken("a reply line is not one JSON-RPC reply");
    }
    if (replies > lines)
        property_broken("more replies than lines");
}

// Every tool is let through, and the peers the tools reach are on this machine: the daemon
// (and the hosted service it relays) is the loopback reply server, the projects' remote a bare
// repository beside the workspace, so a run stays here and every handler is reached.
constexpr std::string_view k_policy = "schema_version: 1\ndefault_action: allow\n";

// What the daemon answers every request of these targets with (daemon_http_reply varies it).
constexpr std::string_view k_daemon_reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                            "Content-Length: 2\r\n\r\n{}";

constexpr std::string_view k_contract = "schema_version: 1\n"
                                        "project: app\n"
                                        "variables:\n"
                                        "  - name: API_URL\n"
                                        "    required: true\n"
                                        "    secret: false\n"
                                        "    source: {kind: unlinked}\n"
                                        "  - name: API_TOKEN\n"
                                        "    required: true\n"
                                        "    secret: true\n"
                                        "    source: {kind: zorvel_vault, key: API_TOKEN}\n"
                                        "commands:\n"
                                        "  - name: test\n"
                                        "    command: npm test\n"
                                        "    requires: [API_URL, API_TOKEN]\n"
                                        "generated_from: [.env.example]\n";

// The remote both projects name: `file://` and a bare repository made with the fixture.
std::string& remote_url() {
    static std::string url;
    return url;
}

// The manifest (`app` is there, `lib` is still to be cloned) and the daemon's endpoint file,
// both naming the workspace at `root` (the fixture or a copy of it).
void write_manifest(const zorvel::test::TempWorkspace& workspace) {
    workspace.write(".zorvel/workspace.yaml",
                    "schema_version: 1\nname: fuzz\nroot: " + workspace.root().string()
                        + "\nprojects:\n  - path: app\n    remote: " + remote_url()
                        + "\n  - path: lib\n    remote: " + remote_url() + "\n");
    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             {.endpoint = reply_server().endpoint()});
}

// The workspace the targets start from, made once: `app` is a real repository with one
// commit, an env contract and setup files, pushed to the bare remote `lib` is cloned from;
// one placeholder stands for a file whose bytes the local provider holds.
const zorvel::test::TempWorkspace& fixture() {
    static const zorvel::test::TempWorkspace workspace;
    // Kept for the process: the bare remote lives in the repository's own folder.
    static const zorvel::test::GitRepo repo(
        zorvel::test::GitRepo::InDirectory{workspace.root() / "app"});
    static const bool made = [] {
        repo.write("README.md", "# app\n");
        repo.write("package.json", "{\"name\": \"app\", \"packageManager\": \"pnpm@8.15.0\"}\n");
        repo.write(".nvmrc", "20\n");
        repo.write(".env.example", "API_URL=\n");
        repo.commit_all("first");
        remote_url() = "file://" + repo.add_bare_remote().string();
        repo.push();
        reply_server().answer_with(k_daemon_reply);
        workspace.write("app/.zorvel/env.yaml", k_contract);
        write_manifest(workspace);
        workspace.write(".zorvel/local/agent-tool-policy.yaml", k_policy);
        const std::string body = "remote bytes\n";
        workspace.write(zorvel::objects::localfs_object_path("default", "app/docs/guide.md"), body);
        workspace.write(".zorvel/cloud-snapshot.yaml",
                        "entries:\n  - {path: 'app/docs/guide.md', size: "
                            + std::to_string(body.size()) + ", sha256: " + zorvel::sha256_hex(body)
                            + "}\n");
        workspace.write("notes.txt", "kept\n");
        return true;
    }();
    static_cast<void>(made);
    return workspace;
}

} // namespace

int json_rpc_line(const std::uint8_t* data, std::size_t size) {
    static const mcp::McpServer server(fixture().root(), mcp::McpAccessMode::read_only);
    serve(server, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

int json_rpc_line_write(const std::uint8_t* data, std::size_t size) {
    // A fresh copy each time: what one input wrote never changes the next one's answer.
    const zorvel::test::TempWorkspace workspace;
    std::error_code ec;
    std::filesystem::copy(fixture().root(),
                          workspace.root(),
                          std::filesystem::copy_options::recursive
                              | std::filesystem::copy_options::copy_symlinks
                              | std::filesystem::copy_options::overwrite_existing,
                          ec);
    if (ec)
        property_broken("the fixture workspace could not be copied");
    write_manifest(workspace);
    const mcp::McpServer server(workspace.root(), mcp::McpAccessMode::full);
    serve(server, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

} // namespace larkspan::fuzz
