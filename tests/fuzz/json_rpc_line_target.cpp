// One line of the MCP server's input, handled as the serving loop handles it: in read-only
// mode, and in the full (writing) mode, where every write tool parses its arguments, on a
// fresh copy per input. Both see a workspace with a project (a real git repository, an env
// contract, setup files) and a placeholder manifest, so the tools get past their first error.
#include "fuzz_targets.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include <larkspan/mcp/server.hpp>

namespace larkspan::fuzz {
namespace {

void check_reply(const std::optional<zorvel::json::Json>& reply) {
    if (!reply)
        return;
    // The reply goes out as one line: its compact text never holds a line break.
    const std::string text = zorvel::json::dump_compact(*reply);
    if (text.find('\n') != std::string::npos || text.find('\r') != std::string::npos)
        property_broken("a reply holds a line break");
}

// Tools that would reach a peer outside the process (the daemon, the hosted service, S3,
// a git remote) are denied by the workspace's own tool policy, so a run stays on this
// machine and gives the same answer every time.
constexpr std::string_view k_offline_policy = "schema_version: 1\n"
                                              "default_action: allow\n"
                                              "deny:\n"
                                              "  - list_cloud_events\n"
                                              "  - list_provider_hydration_jobs\n"
                                              "  - get_provider_hydration_job\n"
                                              "  - retry_provider_hydration_job\n"
                                              "  - queue_remote_command_execution\n"
                                              "  - list_remote_command_execution_jobs\n"
                                              "  - get_remote_command_execution_job\n"
                                              "  - cancel_remote_command_execution_job\n"
                                              "  - request_direct_transfer\n"
                                              "  - list_direct_transfer_requests\n"
                                              "  - analyze_direct_transfer_provider_runs\n"
                                              "  - approve_direct_transfer\n"
                                              "  - deny_direct_transfer\n"
                                              "  - cancel_direct_transfer\n"
                                              "  - run_direct_transfer_provider_request\n"
                                              "  - queue_linux_fuse_read_hydration\n"
                                              "  - queue_linux_fuse_ready_read_hydration\n"
                                              "  - hydrate_tree_from_provider\n"
                                              "  - hydrate_project\n"
                                              "  - hydrate_ready_projects\n"
                                              "  - ensure_latest_main\n"
                                              "  - repair_project_remote\n"
                                              "  - fulfill_agent_request\n";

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

void write_manifest(const zorvel::test::TempWorkspace& workspace) {
    workspace.write(
        ".zorvel/workspace.yaml",
        "schema_version: 1\nname: fuzz\nroot: " + workspace.root().string()
            + "\nprojects:\n  - path: app\n    remote: https://example.invalid/app.git\n");
}

// The workspace the targets start from, made once: `app` is a real repository with one
// commit, an env contract and setup files; one placeholder stands for a file whose bytes
// the local provider holds.
const zorvel::test::TempWorkspace& fixture() {
    static const zorvel::test::TempWorkspace workspace;
    static const bool made = [] {
        const zorvel::test::GitRepo repo(
            zorvel::test::GitRepo::InDirectory{workspace.root() / "app"});
        repo.write("README.md", "# app\n");
        repo.write("package.json", "{\"name\": \"app\", \"packageManager\": \"pnpm@8.15.0\"}\n");
        repo.write(".nvmrc", "20\n");
        repo.write(".env.example", "API_URL=\n");
        repo.commit_all("first");
        workspace.write("app/.zorvel/env.yaml", k_contract);
        write_manifest(workspace);
        workspace.write(".zorvel/local/agent-tool-policy.yaml", k_offline_policy);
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
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    check_reply(server.handle_line(line));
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
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    check_reply(server.handle_line(line));
    return 0;
}

} // namespace larkspan::fuzz
