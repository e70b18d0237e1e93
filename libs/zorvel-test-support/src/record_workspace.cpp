#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/staging.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/fixture_daemon.hpp>
#include <zorvel/test/record_workspace.hpp>
#include <zorvel/test/sync_plans.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <vector>

namespace zorvel::test {
namespace {

using json::Json;

// Every tool is let through, and the peers the tools reach are on this machine: the daemon
// (and the hosted service it relays) is the fixture's daemon, the projects' remote a bare
// repository beside the workspace, so a call stays here and every handler is reached.
constexpr std::string_view k_policy = "schema_version: 1\ndefault_action: allow\n";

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
                                        "  - name: DB_PASSWORD\n"
                                        "    required: false\n"
                                        "    secret: true\n"
                                        "    source: {kind: external_vault, provider: doppler,"
                                        " reference: db-password}\n"
                                        "commands:\n"
                                        "  - name: test\n"
                                        "    command: npm test\n"
                                        "    requires: [API_URL, API_TOKEN]\n"
                                        "generated_from: [.env.example]\n";

// The leases outlast the longest run: the workspace is made once per process.
constexpr std::int64_t k_lease_seconds = 7 * 24 * 3600;

[[noreturn]] void refuse(const std::string& what) {
    throw std::runtime_error("record workspace: " + what);
}

// One tool call as a person's full-mode session makes it: its structured result. A failure
// stops the making, since the calls that use the workspace name what it makes.
Json setup_call(const LineServer& server, std::string_view tool, Json arguments) {
    const Json line = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", std::string(tool)}, {"arguments", std::move(arguments)}}}};
    const std::string text = server(line.dump());
    const auto reply = json::parse(text);
    const auto result = reply && reply->contains("result") ? (*reply)["result"] : Json::object();
    const auto is_error = result.find("isError");
    if (is_error == result.end() || *is_error != false || !result.contains("structuredContent"))
        refuse(std::string(tool) + ": " + (reply ? reply->dump() : "no reply"));
    // Each result, to read the ids from when the workspace changes.
    if (std::getenv("LARKSPAN_FUZZ_FIXTURE_TRACE") != nullptr)
        std::fprintf(stderr,
                     "record workspace: %.*s: %s\n",
                     static_cast<int>(tool.size()),
                     tool.data(),
                     result["structuredContent"].dump().c_str());
    return result["structuredContent"];
}

std::int64_t id_at(const Json& value, const Json::json_pointer& at) {
    return value.contains(at) && value[at].is_number_integer() ? value[at].get<std::int64_t>() : -1;
}

void expect_id(std::string_view what, std::int64_t got, std::int64_t wanted) {
    if (got != wanted)
        refuse("the " + std::string(what) + " is #" + std::to_string(got) + ", the seeds name #"
               + std::to_string(wanted));
}

// The manifest (`app` is there, `lib` is still to be cloned) and the daemon's endpoint file.
void write_manifest(const TempWorkspace& workspace, const std::string& remote_url) {
    workspace.write(".zorvel/workspace.yaml",
                    "schema_version: 1\nname: fuzz\nroot: " + workspace.root().string()
                        + "\nprojects:\n  - path: app\n    remote: " + remote_url
                        + "\n  - path: lib\n    remote: " + remote_url + "\n");
    write_daemon_endpoint_file(workspace.root(),
                               {.endpoint = fixture_daemon(k_record_placeholder).endpoint()});
}

// What the reports and audits list, made after the records below so their ids stay: the
// project index (as `find_project` fills it), an availability intent on the placeholder, a
// person's local env file with the local rule the rule fix writes for it, and the events the
// daemon records through the one event writer when it runs a declared command (blocked, then
// injected) and pushes the vault's blob.
void make_listed_records(const LineServer& server, const std::filesystem::path& root) {
    (void)setup_call(server, "find_project", Json::object());
    (void)setup_call(server, "pin_path", {{"path", std::string(k_record_placeholder)}});
    std::ofstream(root / "app" / ".env.local", std::ios::trunc)
        << "API_URL=http://localhost:8080\n";
    (void)setup_call(server, "fix_local_env_rules", {{"dry_run", false}});
    auto state = state::LocalState::open(root);
    if (!state)
        refuse("the state could not be opened for its events");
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
                         {"ciphertext_sha256", sha256_hex("fuzz ciphertext")},
                         {"ciphertext_sent", true},
                         {"plaintext_values_sent", false}};
    // A key the contract no longer names, left in the project's local vault.
    const auto vault = vault::LocalVault::open(root / "app");
    if (!vault || !vault->put("OLD_TOKEN", "old value", "fixture passphrase"))
        refuse("the local vault's entry could not be written");
    // The daemon's own rows of the jobs its fixture answers for: the provider hydration that
    // failed and the remote command still running.
    const std::string jobs =
        "INSERT INTO daemon_jobs (id, kind, subject, status, progress_percent, "
        "transfer_bytes_completed, transfer_bytes_total, message, created_at, started_at, "
        "finished_at, error, updated_at, file_contents_returned, secret_values_returned) VALUES ("
        + std::to_string(k_daemon_provider_job)
        + ", 'fs.provider.tree.hydrate', 'path: app/docs/guide.md', 'failed', 40, 5, 13, "
          "'provider unreachable', 1700000000, 1700000001, 1700000060, 'provider_unreachable', "
          "1700000060, 0, 0), ("
        + std::to_string(k_daemon_remote_job)
        + ", 'cloud.remote_command.execute', 'remote-command: cmd-1', 'running', 50, NULL, "
          "NULL, 'running', 1700000000, 1700000002, NULL, NULL, 1700000030, 0, 0)";
    if (!state->db().exec(jobs))
        refuse("the daemon's job rows could not be written");
    if (!state->record_event("env_run_blocked", "app", blocked)
        || !state->record_event("env_run_injected", "app", injected)
        || !state->record_event("cloud_vault_blob_pushed", "app", pushed))
        refuse("the events could not be recorded");
}

// A sync plan of uploads (as the daemon writes it), each but the last as a worker that
// claimed it leaves it, ready to be staged; the third changed after the plan was made, so
// staging it met a conflict.
void make_sync_plan(const std::filesystem::path& root, const RecordIds& ids) {
    auto state = state::LocalState::open(root);
    std::vector<SeedOperation> uploads = {upload_file(root, "notes.txt", "kept\n"),
                                          upload_file(root, "docs/later.txt", "later\n"),
                                          upload_file(root, "docs/changed.txt", "planned\n"),
                                          upload_file(root, "docs/fourth.txt", "fourth\n"),
                                          upload_file(root, "docs/fifth.txt", "fifth\n"),
                                          upload_file(root, "docs/sixth.txt", "sixth\n"),
                                          upload_file(root, "docs/seventh.txt", "seventh\n"),
                                          upload_file(root, "docs/eighth.txt", "eighth\n")};
    for (auto& upload : uploads)
        upload.status = "in_progress";
    uploads.back().status = "pending";
    auto plan = state ? seed_sync_plan(*state, uploads) : fail(state.error());
    if (!plan || plan->operation_ids.size() != uploads.size())
        refuse("the sync plan could not be written");
    std::ofstream(root / "docs" / "changed.txt", std::ios::trunc) << "changed\n";
    const auto operation = sync::get_sync_operation(state->db(), plan->operation_ids[2]);
    if (!operation || !*operation
        || !sync::record_sync_conflict(*state,
                                       **operation,
                                       "changed_since_snapshot",
                                       "docs/changed.txt changed since the snapshot"))
        refuse("the sync conflict could not be recorded");
    expect_id("sync plan", plan->plan_id, ids.plan);
    expect_id("staged operation", plan->operation_ids[0], ids.staged_operation);
    expect_id("second operation", plan->operation_ids[1], ids.second_operation);
    expect_id("changed operation", plan->operation_ids[2], ids.changed_operation);
    expect_id("unstaged operation", plan->operation_ids[3], ids.unstaged_operation);
    expect_id("pending operation", plan->operation_ids[7], ids.pending_operation);
}

// The person's cloud policy for the root's rule file, repaired once (its audit event) and
// then drifted again by a later revision, so the policy tools find a file to merge.
void make_policy_records(const LineServer& server, const TempWorkspace& workspace) {
    const auto policy = [&](std::string_view revision, std::string_view rules) {
        workspace.write_settings("cloud-policy.yaml",
                                 "schema_version: 1\nworkspace_id: ws-1\npolicy_version: v"
                                     + std::string(revision) + "\nrevision_id: r"
                                     + std::string(revision) + "\nrule_count: 2\n"
                                     + "zorvellocal_synced: false\nfiles:\n"
                                     + "  - file: .zorvelignore\n    synced_rules: ["
                                     + std::string(rules) + "]\npolicy_revisions: []\n"
                                     + "file_contents_materialized: false\n"
                                     + "secret_values_materialized: false\n");
    };
    workspace.write(".zorvelignore", "*.bak\n");
    policy("1", "'*.bak', 'cache/'");
    (void)setup_call(server, "repair_policy", {{"dry_run", false}});
    policy("2", "'*.bak', 'cache/', 'tmp/'");
}

// The uploads' later steps, made after every record above so their ids stay: a part that
// failed, an upload session of the local provider, and one whose part is uploaded.
void make_upload_records(const LineServer& server, const RecordIds& ids) {
    for (const std::int64_t id :
         {ids.failed_part_operation, ids.localfs_operation, ids.uploaded_operation}) {
        (void)setup_call(server, "stage_sync_operation", {{"operation_id", id}});
        (void)setup_call(server, "plan_staged_object_parts", {{"operation_id", id}});
    }
    for (const std::int64_t id :
         {ids.failed_part_operation, ids.localfs_operation, ids.uploaded_operation})
        (void)setup_call(server,
                         "claim_staged_object_part",
                         {{"operation_id", id}, {"worker", "fuzz"}, {"lease_seconds", 3600}});
    (void)setup_call(server,
                     "fail_staged_object_part",
                     {{"operation_id", ids.failed_part_operation}, {"part_number", 1}});
    for (const auto& [operation, session, key] :
         {std::tuple{ids.localfs_operation, ids.localfs_session, "docs/sixth.txt"},
          std::tuple{ids.uploaded_operation, ids.uploaded_session, "docs/seventh.txt"}}) {
        const auto made = setup_call(server,
                                     "create_upload_session",
                                     {{"operation_id", operation},
                                      {"provider", "localfs"},
                                      {"bucket", "backup"},
                                      {"object_key", key},
                                      {"upload_id", "upload-" + std::to_string(session)}});
        expect_id("upload session", id_at(made, Json::json_pointer("/session/id")), session);
    }
    (void)setup_call(server,
                     "localfs_upload_part",
                     {{"operation_id", ids.uploaded_operation}, {"part_number", 1}});
}

// One of each record a tool looks up, made by the writers and tools that make them: the sync
// plan, its first upload staged with its parts planned and an upload session, native
// operations, a project hydration and a vault pull request, a snapshot, a worktree session, an
// active hydration lease and a secret lease. Returns the snapshot's id.
std::string make_records(const LineServer& server,
                         const TempWorkspace& workspace,
                         const RecordIds& ids) {
    const auto& root = workspace.root();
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
        refuse("the snapshot has no id");
    const auto worktree =
        setup_call(server,
                   "create_worktree",
                   {{"project", "app"}, {"task", "fuzz"}, {"dry_run", false}, {"execute", true}});
    expect_id("worktree session",
              id_at(worktree, Json::json_pointer("/session_id")),
              ids.worktree_session);
    const auto lease =
        setup_call(server,
                   "request_hydration_lease",
                   {{"path", std::string(k_record_placeholder)}, {"ttl_seconds", k_lease_seconds}});
    expect_id(
        "hydration lease", id_at(lease, Json::json_pointer("/lease/id")), ids.hydration_lease);
    const auto secret =
        setup_call(server,
                   "request_secret_lease",
                   {{"name", "API_TOKEN"}, {"project", "app"}, {"ttl_seconds", k_lease_seconds}});
    expect_id("secret lease", id_at(secret, Json::json_pointer("/lease/id")), ids.secret_lease);
    make_listed_records(server, root);
    make_upload_records(server, ids);
    make_policy_records(server, workspace);
    return snapshot[taken].get<std::string>();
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
            refuse("the workspace could not be copied: " + ec.message());
    }
    if (ec)
        refuse("the workspace could not be listed: " + ec.message());
}

} // namespace

RecordWorkspace::RecordWorkspace(const FullServerFor& server_for)
    : repo_(std::make_unique<GitRepo>(GitRepo::InDirectory{workspace_.root() / "app"})) {
    repo_->write("README.md", "# app\n");
    repo_->write("package.json", "{\"name\": \"app\", \"packageManager\": \"pnpm@8.15.0\"}\n");
    repo_->write(".nvmrc", "20\n");
    repo_->write(".env.example", "API_URL=\n");
    repo_->commit_all("first");
    remote_ = repo_->add_bare_remote();
    repo_->push();
    workspace_.write("app/.zorvel/env.yaml", k_contract);
    write_manifest(workspace_, "file://" + remote_.string());
    workspace_.write(".zorvel/local/agent-tool-policy.yaml", k_policy);
    const std::string body = "remote bytes\n";
    workspace_.write(objects::localfs_object_path("default", std::string(k_record_placeholder)),
                     body);
    workspace_.write(".zorvel/cloud-snapshot.yaml",
                     "entries:\n  - {path: '" + std::string(k_record_placeholder)
                         + "', size: " + std::to_string(body.size())
                         + ", sha256: " + sha256_hex(body) + "}\n");
    workspace_.write("notes.txt", "kept\n");
    {
        // Made within one second, as a fast machine makes it, so its listings read alike.
        const clock::HeldForFixture held;
        make_sync_plan(root(), ids_);
        snapshot_id_ = make_records(server_for(root()), workspace_, ids_);
    }
    copy_entries(root(), kept_.path());
}

RecordWorkspace::~RecordWorkspace() = default;

std::string RecordWorkspace::daemon_address() const {
    const std::string endpoint = fixture_daemon(k_record_placeholder).endpoint();
    const auto scheme = endpoint.find("://");
    const auto host = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = endpoint.find('/', host);
    return endpoint.substr(host, end == std::string::npos ? std::string::npos : end - host);
}

std::string RecordWorkspace::with_records(std::string text) const {
    for (auto at = text.find(k_snapshot_word); at != std::string::npos;
         at = text.find(k_snapshot_word, at + snapshot_id_.size()))
        text.replace(at, k_snapshot_word.size(), snapshot_id_);
    return text;
}

void RecordWorkspace::restore() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root(), ec)) {
        std::filesystem::remove_all(entry.path(), ec);
        if (ec)
            refuse("the workspace could not be emptied: " + ec.message());
    }
    copy_entries(kept_.path(), root());
}

} // namespace zorvel::test
