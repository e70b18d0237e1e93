// The MCP server's input, served by the serving loop as the program serves its standard
// input: in read-only mode, and in the full (writing) mode, where every write tool parses its
// arguments, on the fixture put back as it was made before each input. Both see a workspace with a
// project (a real git repository, an env contract, setup files) and a placeholder manifest, so the
// tools get past their first error.
#include "fixture_daemon.hpp"
#include "fuzz_targets.hpp"
#include "line_loop.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/staging.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/sync_plans.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Every tool is let through, and the peers the tools reach are on this machine: the daemon
// (and the hosted service it relays) is the fixture's daemon, the projects' remote a bare
// repository beside the workspace, so a run stays here and every handler is reached.
constexpr std::string_view k_policy = "schema_version: 1\ndefault_action: allow\n";

// The fixture's one placeholder: a file whose bytes the local provider holds.
constexpr std::string_view k_placeholder = "app/docs/guide.md";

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
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(), {.endpoint = fixture_daemon(k_placeholder).endpoint()});
}

// The ids the records below get in a new database, in the order they are made; the seeds name
// the same ones (make_rpc_seeds.py), and a fixture whose records got others stops the run.
struct RecordIds {
    std::int64_t plan = 1;
    std::int64_t staged_operation = 1;  // staged, its part planned and claimed, an upload session
    std::int64_t second_operation = 2;  // staged, its part planned and still pending
    std::int64_t changed_operation = 3; // staging it met a conflict
    std::int64_t upload_session = 1;
    std::int64_t native_operation = 1; // claimed
    std::int64_t failed_native_operation = 2;
    std::int64_t pending_native_operation = 3;
    std::int64_t hydration_request = 12; // events: what is made above records 11 before it
    std::int64_t vault_pull_request = 13;
    std::int64_t worktree_session = 1;
    std::int64_t hydration_lease = 1;
    std::int64_t secret_lease = 1;
};

// The snapshot's id depends on the time it was taken, so the seeds name it by this word and
// the targets put the real id in its place.
constexpr std::string_view k_snapshot_word = "@snapshot";

std::string& snapshot_id() {
    static std::string id;
    return id;
}

// The leases outlast the longest run: a fixture is made once per process.
constexpr std::int64_t k_lease_seconds = 7 * 24 * 3600;

// One tool call on the fixture as a person's full-mode session makes it: its structured
// result. A failure stops the run, since the seeds name what it makes.
zorvel::json::Json
setup_call(const mcp::McpServer& server, std::string_view tool, zorvel::json::Json arguments) {
    const zorvel::json::Json line = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", std::string(tool)}, {"arguments", std::move(arguments)}}}};
    const auto wire = server.handle_line_text(line.dump());
    std::string text;
    if (wire) {
        text = wire->head;
        text += wire->body;
        text += wire->tail;
    }
    const auto reply = zorvel::json::parse(text);
    const auto result =
        reply && reply->contains("result") ? (*reply)["result"] : zorvel::json::Json::object();
    const auto is_error = result.find("isError");
    if (is_error == result.end() || *is_error != false || !result.contains("structuredContent")) {
        std::fprintf(stderr,
                     "fuzz fixture: %.*s: %s\n",
                     static_cast<int>(tool.size()),
                     tool.data(),
                     reply ? reply->dump().c_str() : "no reply");
        property_broken("a record of the fixture could not be made");
    }
    // Each result, to read the ids from when the fixture changes.
    if (std::getenv("LARKSPAN_FUZZ_FIXTURE_TRACE") != nullptr)
        std::fprintf(stderr,
                     "fuzz fixture: %.*s: %s\n",
                     static_cast<int>(tool.size()),
                     tool.data(),
                     result["structuredContent"].dump().c_str());
    return result["structuredContent"];
}

std::int64_t id_at(const zorvel::json::Json& value, const zorvel::json::Json::json_pointer& at) {
    return value.contains(at) && value[at].is_number_integer() ? value[at].get<std::int64_t>() : -1;
}

void expect_id(std::string_view what, std::int64_t got, std::int64_t wanted) {
    if (got != wanted) {
        std::fprintf(stderr,
                     "fuzz fixture: the %.*s is #%lld, the seeds name #%lld\n",
                     static_cast<int>(what.size()),
                     what.data(),
                     static_cast<long long>(got),
                     static_cast<long long>(wanted));
        property_broken("a record of the fixture has another id than the seeds name");
    }
}

// What the reports and audits list, made after the records above so their ids stay: the
// project index (as `find_project` fills it), an availability intent on the placeholder, a
// person's local env file with the local rule the rule fix writes for it, and the events the
// daemon records through the one event writer when it runs a declared command (blocked, then
// injected) and pushes the vault's blob.
void make_listed_records(const mcp::McpServer& server,
                         const std::filesystem::path& root,
                         std::string_view placeholder) {
    using zorvel::json::Json;
    (void)setup_call(server, "find_project", Json::object());
    (void)setup_call(server, "pin_path", {{"path", std::string(placeholder)}});
    std::ofstream(root / "app" / ".env.local", std::ios::trunc)
        << "API_URL=http://localhost:8080\n";
    (void)setup_call(server, "fix_local_env_rules", {{"dry_run", false}});
    auto state = zorvel::state::LocalState::open(root);
    if (!state)
        property_broken("the fixture's state could not be opened for its events");
    const Json blocked = {
        {"project", "app"},
        {"env_command", "test"},
        {"missing", Json::array({{{"name", "API_URL"}, {"source_kind", "unlinked"}}})},
        {"missing_count", 1}};
    const Json injected = {
        {"project", "app"},
        {"env_command", "test"},
        {"injected",
         Json::array({{{"name", "API_URL"}, {"source_kind", "literal"}},
                      {{"name", "API_TOKEN"}, {"source_kind", "zorvel_vault"}}})},
        {"injected_count", 2},
        {"injected_secret_count", 1},
        {"local_encrypted_count", 1}};
    const Json pushed = {{"project", "app"},
                         {"key", "API_TOKEN"},
                         {"workspace_id", "ws-1"},
                         {"device_id", "device-1"},
                         {"encryption", "age"},
                         {"ciphertext_size", 321},
                         {"ciphertext_sha256", zorvel::sha256_hex("fuzz ciphertext")},
                         {"ciphertext_sent", true},
                         {"plaintext_values_sent", false}};
    if (!state->record_event("env_run_blocked", "app", blocked)
        || !state->record_event("env_run_injected", "app", injected)
        || !state->record_event("cloud_vault_blob_pushed", "app", pushed))
        property_broken("the fixture's events could not be recorded");
}

// One of each record a tool looks up, made by the writers and tools that make them: a sync
// plan of three uploads (as the daemon writes it), the first staged with its parts planned and
// an upload session, the third met by a conflict, native operations, a project hydration and a
// vault pull request, a snapshot, a worktree session, an active hydration lease and a secret lease.
const RecordIds& make_records(const std::filesystem::path& root, std::string_view placeholder) {
    static const RecordIds ids;
    using zorvel::json::Json;
    {
        auto state = zorvel::state::LocalState::open(root);
        // Each upload as a worker that claimed it leaves it, ready to be staged; the third
        // changed after the plan was made, so staging it met a conflict.
        std::vector<zorvel::test::SeedOperation> uploads = {
            zorvel::test::upload_file(root, "notes.txt", "kept\n"),
            zorvel::test::upload_file(root, "docs/later.txt", "later\n"),
            zorvel::test::upload_file(root, "docs/changed.txt", "planned\n")};
        for (auto& upload : uploads)
            upload.status = "in_progress";
        auto plan =
            state ? zorvel::test::seed_sync_plan(*state, uploads) : zorvel::fail(state.error());
        if (!plan || plan->operation_ids.size() != 3)
            property_broken("the fixture's sync plan could not be written");
        std::ofstream(root / "docs" / "changed.txt", std::ios::trunc) << "changed\n";
        const auto operation =
            zorvel::sync::get_sync_operation(state->db(), plan->operation_ids[2]);
        if (!operation || !*operation
            || !zorvel::sync::record_sync_conflict(*state,
                                                   **operation,
                                                   "changed_since_snapshot",
                                                   "docs/changed.txt changed since the snapshot"))
            property_broken("the fixture's sync conflict could not be recorded");
        expect_id("sync plan", plan->plan_id, ids.plan);
        expect_id("staged operation", plan->operation_ids[0], ids.staged_operation);
        expect_id("second operation", plan->operation_ids[1], ids.second_operation);
        expect_id("changed operation", plan->operation_ids[2], ids.changed_operation);
    }
    const mcp::McpServer server(root, mcp::McpAccessMode::full);
    for (const std::int64_t id : {ids.staged_operation, ids.second_operation}) {
        (void)setup_call(server, "stage_sync_operation", {{"operation_id", id}});
        (void)setup_call(server, "plan_staged_object_parts", {{"operation_id", id}});
    }
    const auto session = setup_call(server,
                                    "create_upload_session",
                                    {{"operation_id", ids.staged_operation},
                                     {"bucket", "backup"},
                                     {"object_key", "notes.txt"},
                                     {"upload_id", "upload-1"}});
    expect_id(
        "upload session", id_at(session, Json::json_pointer("/session/id")), ids.upload_session);
    const auto native = setup_call(server, "stage_native_adapter_operations", {{"apply", true}});
    expect_id("native operation",
              id_at(native, Json::json_pointer("/staged_operations/0/id")),
              ids.native_operation);
    // The first native operation claimed, the second failed, the third still pending; the
    // first staged object's part claimed: each tool finds one in the state it acts on.
    // A claim holds an hour at most; past it a run's calls meet an expired claim.
    const Json claim = {{"worker", "fuzz"}, {"lease_seconds", 3600}};
    for (const std::int64_t id : {ids.native_operation, ids.failed_native_operation}) {
        Json arguments = claim;
        arguments["operation_id"] = id;
        (void)setup_call(server, "claim_native_adapter_operation", arguments);
    }
    (void)setup_call(server,
                     "fail_native_adapter_operation",
                     {{"operation_id", ids.failed_native_operation}, {"worker", "fuzz"}});
    Json part = claim;
    part["operation_id"] = ids.staged_operation;
    (void)setup_call(server, "claim_staged_object_part", part);
    const auto hydration = setup_call(server, "request_project_hydration", {{"path", "lib"}});
    expect_id("project hydration request",
              id_at(hydration, Json::json_pointer("/repo/event_id")),
              ids.hydration_request);
    const auto pull =
        setup_call(server, "request_vault_pull", {{"key", "API_TOKEN"}, {"project", "app"}});
    expect_id("vault pull request",
              id_at(pull, Json::json_pointer("/report/event_id")),
              ids.vault_pull_request);
    const auto snapshot = setup_call(server, "create_snapshot", Json::object());
    const auto taken = Json::json_pointer("/snapshot/snapshot_id");
    if (!snapshot.contains(taken) || !snapshot[taken].is_string())
        property_broken("the fixture's snapshot has no id");
    snapshot_id() = snapshot[taken].get<std::string>();
    const auto worktree =
        setup_call(server,
                   "create_worktree",
                   {{"project", "app"}, {"task", "fuzz"}, {"dry_run", false}, {"execute", true}});
    expect_id("worktree session",
              id_at(worktree, Json::json_pointer("/session_id")),
              ids.worktree_session);
    const auto lease = setup_call(server,
                                  "request_hydration_lease",
                                  {{"path", placeholder}, {"ttl_seconds", k_lease_seconds}});
    expect_id(
        "hydration lease", id_at(lease, Json::json_pointer("/lease/id")), ids.hydration_lease);
    const auto secret =
        setup_call(server,
                   "request_secret_lease",
                   {{"name", "API_TOKEN"}, {"project", "app"}, {"ttl_seconds", k_lease_seconds}});
    expect_id("secret lease", id_at(secret, Json::json_pointer("/lease/id")), ids.secret_lease);
    make_listed_records(server, root, placeholder);
    return ids;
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
        (void)make_records(workspace.root(), "app/docs/guide.md");
        return true;
    }();
    static_cast<void>(made);
    return workspace;
}

// Each entry of `from` copied into `to`, links as links.
void copy_entries(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
        std::filesystem::copy(entry.path(),
                              to / entry.path().filename(),
                              std::filesystem::copy_options::recursive
                                  | std::filesystem::copy_options::copy_symlinks,
                              ec);
        if (ec)
            property_broken("the fixture workspace could not be copied");
    }
    if (ec)
        property_broken("the fixture workspace could not be listed");
}

// The fixture put back as it was made. The state database and the settings are vouched for
// the folder they were written in (its path and identity), so a copy elsewhere would read as
// a stranger's: every input is served in the fixture's own folder, emptied and filled again
// from a copy taken once, so what one input wrote never changes the next one's answer.
void restore_fixture() {
    const auto& root = fixture().root();
    static const zorvel::test::TempDir kept;
    static const bool taken = [&] {
        copy_entries(root, kept.path());
        return true;
    }();
    static_cast<void>(taken);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
        if (ec)
            property_broken("the fixture workspace could not be emptied");
    }
    copy_entries(kept.path(), root);
}

// The input with the fixture's snapshot id where it names the snapshot by its word.
std::string with_records(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (auto at = text.find(k_snapshot_word); at != std::string::npos;
         at = text.find(k_snapshot_word, at + snapshot_id().size()))
        text.replace(at, k_snapshot_word.size(), snapshot_id());
    return text;
}

} // namespace

int json_rpc_line(const std::uint8_t* data, std::size_t size) {
    static const mcp::McpServer server(fixture().root(), mcp::McpAccessMode::read_only);
    serve(server, "json_rpc_line", with_records(data, size));
    return 0;
}

int json_rpc_line_write(const std::uint8_t* data, std::size_t size) {
    restore_fixture();
    const mcp::McpServer server(fixture().root(), mcp::McpAccessMode::full);
    serve(server, "json_rpc_line_write", with_records(data, size));
    return 0;
}

} // namespace larkspan::fuzz
