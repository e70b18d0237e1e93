/*
 * Registers canned JSON replies on two loopback fakes, a daemon and a hosted service, and prepares
 * a workspace directory that points at them. Small builders make job, command and transfer
 * records, the serve functions bind those records to routes, and the GoldenPeers constructor runs
 * them in order. Most replies are fixed when registered, so a POST does not change what a later
 * GET answers; the replay handlers instead read the request's query. The agent routes come last
 * among the daemon's routes because their paths hold an event id that exists only after it is
 * recorded in the workspace state.
 */
#include "golden_peers.hpp"

#include <zorvel/daemon/routes.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/json.hpp>

#include <stdexcept>

#include <sys/utsname.h>

namespace larkspan::desktop::test {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeRequest;
using zorvel::test::FakeResponse;
namespace routes = zorvel::daemon::routes;

// Base time in Unix seconds for the job, command, transfer and event records, so output does not
// depend on the clock. Other times are offsets from it: a job's updated_at is 1700000060, and a
// command's expires_at is 1700003600.
constexpr std::int64_t k_created = 1700000000;

// Sets the body alone, so the status and content type stay at FakeResponse's defaults. Replies
// that need something else, such as the 404 or the event stream, build a FakeResponse themselves.
FakeResponse answer(const Json& body) {
    return FakeResponse{.body = zorvel::json::dump_compact(body)};
}

// What every reply of the daemon says it leaves out.
Json leaves_out(Json body) {
    // The body is taken by value, so a caller can move its record in and get the extended one
    // back. Nested records need their own call, since the flags go on the outermost object alone.
    body["file_contents_returned"] = false;
    body["secret_values_returned"] = false;
    return body;
}

// One job of each kind the desktop shows, by its number (the argument table names them).
struct JobOfKind {
    // Also the base for derived ids: a retried or background job is id + 100, and a replayed one
    // is id + 200.
    std::uint64_t id;
    std::string_view kind;
    std::string_view subject;
    std::string_view status;
};

// The order matters, because other functions pick rows by index: 0 and 2 for the replays, 1 and 2
// for the cloud background runs, 3 for setup and 4 for hydration. Add new rows at the end, or
// update those uses.
constexpr JobOfKind k_jobs[] = {
    {k_golden_provider_job, "fs.provider.tree.hydrate", "path: app", "failed"},
    {k_golden_remote_job, "cloud.remote_command.execute", "remote-command: cmd_1", "running"},
    {k_golden_transfer_job,
     "cloud.direct_transfer.provider_run",
     "direct-transfer: dt_1",
     "failed"},
    {k_golden_setup_job, "setup.bootstrap.command.run", "setup: app", "running"},
    {k_golden_hydrate_job, "projects.hydrate_ready", "projects: app", "running"},
};

// Takes kind and subject from the table row, but id and status from the caller, so one row can
// also stand for its cancelled, retried or replayed form. For example, job(k_jobs[0], 107,
// "queued") gives id 107 with progress 0, while the row's own job has id 7 and progress 40.
Json job(const JobOfKind& of, std::uint64_t id, std::string_view status) {
    Json row = {{"id", id},
                {"kind", std::string(of.kind)},
                {"subject", std::string(of.subject)},
                {"status", std::string(status)},
                {"progress_percent", status == "queued" ? 0 : 40},
                {"created_at", k_created},
                {"updated_at", k_created + 60},
                {"repair_actions", Json::array()},
                {"replay_request_returned", false}};
    // Only a failed job carries start and finish times and offers a replay. The finish time equals
    // updated_at, 60 seconds after creation.
    if (status == "failed") {
        row["started_at"] = k_created + 1;
        row["finished_at"] = k_created + 60;
        row["replay_available"] = true;
    }
    // The cancel time falls between created_at and updated_at, at 1700000030, and appears for this
    // status alone.
    if (status == "cancel_requested")
        row["cancel_requested_at"] = k_created + 30;
    // The flags are added last, so they sit on each job wherever it is used, including inside
    // list, retry and replay replies.
    return leaves_out(std::move(row));
}

// Gives each table row a read, a cancel and a retry route, and collects the same rows for the list
// route registered at the end.
void serve_jobs(FakeDaemon& daemon) {
    Json all = Json::array();
    for (const JobOfKind& of : k_jobs) {
        // The list row and the single-job reply are built from the same arguments, so the two
        // views of a job agree.
        all.push_back(job(of, of.id, of.status));
        daemon.route("GET",
                     zorvel::daemon::route_path(routes::k_job.path, of.id),
                     answer(job(of, of.id, of.status)));
        // Cancel answers with the status cancel_requested for each job, even one the table calls
        // failed. The read route keeps answering the table's status afterwards, because its reply
        // was fixed at registration.
        daemon.route("POST",
                     zorvel::daemon::route_path(routes::k_job_cancel.path, of.id),
                     answer(job(of, of.id, "cancel_requested")));
        // The retry reply names the old job and holds a new queued one whose number is 100 higher:
        // 7 gives 107, 21 gives 121. The gap keeps new ids apart from the table's own, which run
        // from 7 to 41.
        Json retried = {{"source_job_id", of.id},
                        {"retried", true},
                        {"job", job(of, of.id + 100, "queued")},
                        {"replay_request_returned", false}};
        daemon.route("POST",
                     zorvel::daemon::route_path(routes::k_job_retry.path, of.id),
                     answer(leaves_out(std::move(retried))));
    }
    // A job the daemon does not hold, as it answers for one.
    daemon.route(
        "GET",
        zorvel::daemon::route_path(routes::k_job.path, k_golden_unknown_job),
        FakeResponse{.status = 404,
                     .reason = "Not Found",
                     .body = zorvel::json::dump_compact(Json{{"error", "job not found"}})});
    // Registered after the loop because the reply is serialised here, when the array holds all
    // rows. The count comes from its size, which is 5 for the present table.
    daemon.route("GET",
                 std::string(routes::k_jobs.path),
                 answer(leaves_out(Json{{"count", all.size()}, {"jobs", all}})));
}

// The cloud relays' records: one event, one remote command, one direct transfer.
Json remote_command(std::string_view status) {
    // The status is the one part that varies, so the pending record in the inbox and the approved
    // one in the decision reply describe the same command. Keep env_key_count in step with
    // env_keys, as it is written by hand.
    return {{"command_id", std::string(k_golden_command)},
            {"org_id", std::string(k_golden_org)},
            {"workspace_id", std::string(k_golden_workspace_id)},
            {"command_kind", "setup.check"},
            {"command_label", "Check the toolchain"},
            {"env_keys", Json::array({"API_KEY"})},
            {"env_key_count", 1},
            {"env_lease_required", true},
            {"status", std::string(status)},
            {"expired", false},
            {"created_at", k_created},
            {"expires_at", k_created + 3600}};
}

// The decision fills the code, the decision, the CLI command and the end of the daemon path. With
// the path "/cloud/remote-commands/cmd_1" and "approve", daemon_path becomes
// "/cloud/remote-commands/cmd_1/approve", so the path must come without a trailing slash. Only
// "execute" sets runs_local_commands.
Json operation(std::string_view path, const std::string& decision) {
    return {{"code", decision},
            {"label", "Do it"},
            {"decision", decision},
            {"cli_command", "zorvel cloud " + decision},
            {"daemon_method", "POST"},
            {"daemon_path", std::string(path) + "/" + decision},
            {"mutates_remote_state", true},
            {"requires_user_approval", true},
            {"runs_local_commands", decision == "execute"},
            {"execution_started", false}};
}

// Starts from the remote command's operation and reshapes it for transfers: execution_started is
// dropped, issues_capability is added, and runs_local_commands is false whatever the decision. A
// field added to operation therefore shows up here too.
Json transfer_operation(std::string_view path, const std::string& decision) {
    Json out = operation(path, decision);
    out.erase("execution_started");
    out["issues_capability"] = false;
    out["runs_local_commands"] = false;
    return out;
}

// As with remote_command, only the status varies. The requested 900 seconds are a separate value
// from the record's own lifetime, which is 3600 seconds from creation.
Json transfer(std::string_view status) {
    return {{"transfer_id", std::string(k_golden_transfer)},
            {"org_id", std::string(k_golden_org)},
            {"workspace_id", std::string(k_golden_workspace_id)},
            {"provider", "s3"},
            {"bucket", "builds"},
            {"object_key", "cache/app.tar"},
            {"operation", "get_object"},
            {"upload_part", false},
            {"upload_id_present", false},
            {"requested_expires_seconds", 900},
            {"status", std::string(status)},
            {"expired", false},
            {"reason", "ship the cache"},
            {"created_at", k_created},
            {"expires_at", k_created + 3600}};
}

// Registers the event, remote command and direct transfer routes. Their replies are fixed, so the
// inboxes still show the command and the transfer as pending after an approve call.
void serve_cloud(FakeDaemon& daemon) {
    // An owned copy of the string_view constant, made once and reused in the replies below.
    const std::string org(k_golden_org);
    // A full page of one: event_count matches the single array element, and has_more is false, so
    // a reader has no cause to ask for another page. The event was accepted 10 seconds after it
    // occurred.
    daemon.route(
        "GET",
        std::string(routes::k_cloud_events.path),
        answer(Json{{"root", "/ws"},
                    {"org_id", org},
                    {"limit", 50},
                    {"event_count", 1},
                    {"has_more", false},
                    {"events",
                     Json::array({Json{{"workspace_id", std::string(k_golden_workspace_id)},
                                       {"device_id", "dev_1"},
                                       {"accepted_at", k_created + 10},
                                       {"event_id", "ev_1"},
                                       {"kind", "workspace.indexed"},
                                       {"occurred_at", k_created},
                                       {"metadata", Json{{"files", 3}}}}})}}));
    // Both the routes below and the daemon_path of the offered operations are built from this
    // string, so a client that follows the approve operation's path reaches the approve route.
    const std::string command_path = "/cloud/remote-commands/" + std::string(k_golden_command);
    // The command is still pending, so approve and deny are offered and the list of execution
    // actions is empty.
    daemon.route("GET",
                 std::string(routes::k_remote_command_inbox.path),
                 answer(Json{{"root", "/ws"},
                             {"org_id", org},
                             {"target_device_id", "dev_1"},
                             {"status", "pending"},
                             {"limit", 100},
                             {"command_count", 1},
                             {"commands",
                              Json::array({Json{{"command", remote_command("pending")},
                                                {"approval_actions",
                                                 Json::array({operation(command_path, "approve"),
                                                              operation(command_path, "deny")})},
                                                {"execution_actions", Json::array()}}})}}));
    // The approved record replaces the pending one in this reply, and the operation that was
    // carried out is returned beside it.
    daemon.route("POST",
                 command_path + "/approve",
                 answer(Json{{"root", "/ws"},
                             {"org_id", org},
                             {"command_id", std::string(k_golden_command)},
                             {"decision", "approve"},
                             {"command", remote_command("approved")},
                             {"operation", operation(command_path, "approve")}}));
    // Reports a finished git.prefetch run, which is why it carries git counts: two checked, one of
    // them stale. The lease count matches the single lease id.
    daemon.route("POST",
                 command_path + "/execute",
                 answer(Json{{"root", "/ws"},
                             {"org_id", org},
                             {"command_id", std::string(k_golden_command)},
                             {"workspace_id", std::string(k_golden_workspace_id)},
                             {"target_device_id", "dev_1"},
                             {"command_kind", "git.prefetch"},
                             {"execution_kind", "git.prefetch"},
                             {"execution_status", "completed"},
                             {"git_checked_count", 2},
                             {"git_stale_count", 1},
                             {"env_lease_required", true},
                             {"env_lease_ids", Json::array({"lease_a"})},
                             {"env_lease_count", 1},
                             {"local_command_executed", true}}));
    // Row 1 of the job table is the remote command kind, so the reply is queued job 111, the same
    // id its retry route gives.
    daemon.route("POST",
                 command_path + "/execute-background",
                 answer(job(k_jobs[1], k_golden_remote_job + 100, "queued")));
    // The result names the same command, workspace and org as the other command replies, and is
    // reported 200 seconds after the base time.
    daemon.route(
        "GET",
        std::string(routes::k_remote_command_results.path),
        answer(Json{{"root", "/ws"},
                    {"org_id", org},
                    {"device_id", "dev_1"},
                    {"limit", 50},
                    {"result_count", 1},
                    {"results",
                     Json::array({Json{{"result_id", "r1"},
                                       {"org_id", org},
                                       {"command_id", std::string(k_golden_command)},
                                       {"workspace_id", std::string(k_golden_workspace_id)},
                                       {"device_id", "dev_1"},
                                       {"command_kind", "setup.check"},
                                       {"execution_kind", "setup.check"},
                                       {"execution_status", "completed"},
                                       {"env_lease_ids", Json::array({"lease_a"})},
                                       {"reported_at", k_created + 200}}})},
                    {"has_more", false}}));
    // Plays the same part for transfers as command_path does for commands: routes and offered
    // operations share it.
    const std::string transfer_path = "/cloud/direct-transfers/" + std::string(k_golden_transfer);
    // Unlike the command inbox, an entry here has no list of execution actions, and its operations
    // come from transfer_operation.
    daemon.route(
        "GET",
        std::string(routes::k_transfer_inbox.path),
        answer(Json{
            {"root", "/ws"},
            {"org_id", org},
            {"status", "pending"},
            {"limit", 100},
            {"transfer_count", 1},
            {"has_more", false},
            {"transfers",
             Json::array({Json{{"transfer", transfer("pending")},
                               {"approval_actions",
                                Json::array({transfer_operation(transfer_path, "approve"),
                                             transfer_operation(transfer_path, "deny")})}}})}}));
    // Answers with transfer dt_1 as pending whatever the request body asks for, so the created
    // transfer is the one the other transfer routes know.
    daemon.route("POST",
                 std::string(routes::k_transfer_create.path),
                 answer(Json{{"root", "/ws"},
                             {"org_id", org},
                             {"workspace_id", std::string(k_golden_workspace_id)},
                             {"transfer_id", std::string(k_golden_transfer)},
                             {"transfer", transfer("pending")}}));
    // The decision reads "approved" here, while the operation inside it has "approve"; the remote
    // command's reply uses "approve" in both places. Command output may show either word, so
    // changing one can alter a golden.
    daemon.route("POST",
                 transfer_path + "/approve",
                 answer(Json{{"root", "/ws"},
                             {"org_id", org},
                             {"transfer_id", std::string(k_golden_transfer)},
                             {"decision", "approved"},
                             {"transfer", transfer("approved")},
                             {"operation", transfer_operation(transfer_path, "approve")}}));
    // Shows a complete, successful run: redeemed, issued, executed and reported, with status 200
    // and 4096 bytes. The bucket, key and operation repeat those of the transfer record and must
    // be changed together with it.
    daemon.route("POST",
                 transfer_path + "/provider-run",
                 answer(Json{{"root", "/ws"},
                             {"org_id", org},
                             {"transfer_id", std::string(k_golden_transfer)},
                             {"dry_run", false},
                             {"redemption_audit_event_id", "ev_1"},
                             {"provider_request_audit_event_id", "ev_2"},
                             {"transfer", transfer("approved")},
                             {"provider_execution",
                              Json{{"provider", "s3"},
                                   {"provider_kind", "s3"},
                                   {"bucket", "builds"},
                                   {"object_key", "cache/app.tar"},
                                   {"operation", "get_object"},
                                   {"upload_part", false},
                                   {"upload_id_present", false},
                                   {"method", "GET"},
                                   {"expires_at", k_created + 120},
                                   {"dry_run", false},
                                   {"executed", true},
                                   {"success", true},
                                   {"status_code", 200},
                                   {"target_path", "downloads/app.tar"},
                                   {"bytes_transferred", 4096},
                                   {"presigned_url_used", true}}},
                             {"provider_run_reported", true},
                             {"provider_run_report_id", "rep_1"},
                             {"redeemed", true},
                             {"provider_request_issued", true},
                             {"provider_request_executed", true}}));
    // Row 2 is the transfer kind, which gives queued job 121.
    daemon.route("POST",
                 transfer_path + "/provider-run-background",
                 answer(job(k_jobs[2], k_golden_transfer_job + 100, "queued")));
}

// A restart replay of interrupted jobs of `of`'s kind: one entry, replayed when applied.
void serve_replay(FakeDaemon& daemon, const zorvel::daemon::Route& route, const JobOfKind& of) {
    // The handler is called after this function returns, so it captures the row by value. That
    // copy stays valid because the row's string views point at string literals, which live as long
    // as the program.
    daemon.handle_with("POST", std::string(route.path), [of](const FakeRequest& request) {
        // Only the exact value "true" applies the replay; other values give a dry run.
        const bool apply = request.query_value("apply") == "true";
        // A dry run has a null job because nothing was created. When applied, the new job's id is
        // 200 higher, 207 for job 7 and 221 for job 21, which keeps it apart from the retry's 107
        // and 121.
        Json entry = {{"source_job_id", of.id},
                      {"source_status", "interrupted"},
                      {"action", "replay"},
                      {"replayable", true},
                      {"job", apply ? job(of, of.id + 200, "queued") : Json(nullptr)},
                      {"replay_request_returned", false}};
        // The dry_run, apply and confirm fields all follow the one query value, so confirm is not
        // read from the request. The single candidate counts as replayable in both modes, but
        // replayed_count rises from 0 to 1 only when applied.
        return answer(leaves_out(Json{{"dry_run", !apply},
                                      {"apply", apply},
                                      {"confirm", apply},
                                      {"requested_limit", 25},
                                      {"effective_limit", 25},
                                      {"candidate_count", 1},
                                      {"replayable_count", 1},
                                      {"replayed_count", apply ? 1 : 0},
                                      {"blocked_count", 0},
                                      {"truncated", false},
                                      {"entries", Json::array({leaves_out(std::move(entry))})},
                                      {"replay_request_returned", false}}));
    });
}

// The agent's pending vault pull `request`: its decision and its fulfilment.
void serve_agent(FakeDaemon& daemon, std::int64_t request) {
    // The request's event id is part of the path, so this function can run only once that event
    // has been recorded.
    const std::string path = "/agent/approvals/" + std::to_string(request);
    // Follow-up event ids are counted up from the request's own: for a request with id 5, the
    // decision is event 6.
    daemon.route("POST",
                 path + "/approve",
                 answer(Json{{"request_type", "vault_pull"},
                             {"request_event_id", request},
                             {"decision_event_id", request + 1},
                             {"project", "app"},
                             {"key", "API_KEY"},
                             {"decision", "approve"},
                             {"previous_status", "pending"},
                             {"status", "approved"},
                             {"project_path_returned", true}}));
    // For request 5, the fulfilment is event 6 and the pull is event 7. The reply describes the
    // ciphertext by size and hash only, and the hash is 64 characters long, like a real SHA-256 in
    // hex.
    const Json pull = {{"request_event_id", request},
                       {"fulfilled_event_id", request + 1},
                       {"pull_event_id", request + 2},
                       {"project", "app"},
                       {"key", "API_KEY"},
                       {"status", "fulfilled"},
                       {"device_id", "dev-1"},
                       {"encryption", "age"},
                       {"ciphertext_size", 120},
                       {"ciphertext_sha256", std::string(64, 'a')},
                       {"recipient_count", 2},
                       {"written", true},
                       {"pull_performed", true}};
    // The outer object repeats the request and fulfilment ids of the nested pull, so both must be
    // built from the same number.
    daemon.route("POST",
                 path + "/fulfill",
                 answer(Json{{"request_type", "vault_pull"},
                             {"request_event_id", request},
                             {"fulfilled_event_id", request + 1},
                             {"project", "app"},
                             {"key", "API_KEY"},
                             {"status", "fulfilled"},
                             {"pull_performed", true},
                             {"vault_pull", pull}}));
}

// The workspace's own routes: hydration, setup jobs, cloud sync and the event stream.
void serve_workspace(FakeDaemon& daemon) {
    // One flag drives the related fields together: a dirty project is not ready, has the state
    // "attention" and has env_ready false, while git_ready stays true and git_dirty is set.
    const auto project_health = [](std::string project, bool dirty) {
        return leaves_out(
            Json{{"project", std::move(project)},
                 {"path_exists", true},
                 {"ready", !dirty},
                 {"readiness_state", dirty ? "attention" : "ready"},
                 {"readiness_headline", dirty ? "Uncommitted changes" : "Ready to work"},
                 {"blocker_count", 0},
                 {"setup_ready", true},
                 {"setup_machine_ready", true},
                 {"env_ready", !dirty},
                 {"vault_ready", true},
                 {"git_ready", true},
                 {"git_dirty", dirty},
                 {"git_stale", false},
                 {"placeholder_entry_count", 0}});
    };
    // The counts are written by hand and fit the two projects below: app is dirty and needs
    // attention, web is clean and ready. Adding a project means changing four numbers here.
    daemon.route("GET",
                 std::string(routes::k_project_health.path),
                 answer(leaves_out(Json{
                     {"root", "/w"},
                     {"fetch", false},
                     {"project_filter", nullptr},
                     {"project_count", 2},
                     {"ready_count", 1},
                     {"attention_count", 1},
                     {"readiness_state_counts", Json{{"ready", 1}, {"attention", 1}}},
                     {"projects",
                      Json::array({project_health("app", true), project_health("web", false)})}})));
    // These flags belong both to the plan and to each project in it, so they are kept once and
    // merged into both.
    const Json flags = {
        {"project_path_returned", true}, {"remote_returned", false}, {"target_returned", false}};
    // The one project still to be fetched: its path is absent, its remote is configured, and the
    // chosen action is therefore to hydrate it.
    Json planned = Json{{"path", "web"},
                        {"branch", nullptr},
                        {"clone_mode", "blobless"},
                        {"status", "ready"},
                        {"action", "hydrate"},
                        {"reason", "missing"},
                        {"path_exists", false},
                        {"git_present", false},
                        {"target_empty", false},
                        {"remote_configured", true}};
    // Must come before the project is moved into the plan below, or the listed entry would lack
    // these flags.
    planned.update(flags);
    // Two projects are registered, but with missing_only set just one matches, so the matched,
    // returned, hydrate and missing counts are all 1.
    Json plan = Json{{"root", "/w"},
                     {"project_filter", nullptr},
                     {"missing_only", true},
                     {"limit", 100},
                     {"registered_count", 2},
                     {"matched_count", 1},
                     {"returned_count", 1},
                     {"hydrate_count", 1},
                     {"missing_count", 1},
                     {"already_present_count", 0},
                     {"blocked_count", 0},
                     {"remote_missing_count", 0},
                     {"non_empty_target_count", 0},
                     {"projects", Json::array({leaves_out(std::move(planned))})}};
    plan.update(flags);
    daemon.route(
        "GET", std::string(routes::k_hydrate_plan.path), answer(leaves_out(std::move(plan))));
    // Reports the project that the plan lists as missing, now with the branch it got; in the plan
    // the branch is still null.
    daemon.route("POST",
                 std::string(routes::k_hydrate.path),
                 answer(leaves_out(Json{{"report",
                                         Json{{"path", "web"},
                                              {"branch", "main"},
                                              {"clone_mode", "blobless"},
                                              {"already_present", false}}}})));
    // Row 4 is the hydration kind, which gives queued job 141.
    daemon.route("POST",
                 std::string(routes::k_hydrate_ready_background.path),
                 answer(job(k_jobs[4], k_golden_hydrate_job + 100, "queued")));
    // Built from the setup row as job 131, then given the subject of a single setup step in place
    // of the table's "setup: app".
    Json setup_job = job(k_jobs[3], k_golden_setup_job + 100, "queued");
    setup_job["subject"] = "node:activate_node_mise";
    daemon.route("POST", std::string(routes::k_setup_bootstrap_background.path), answer(setup_job));
    daemon.route("POST",
                 std::string(routes::k_sync_now.path),
                 answer(Json{{"dry_run", false},
                             {"first_sync", false},
                             {"up_to_date", false},
                             {"uploads_completed", 2},
                             {"deletes_completed", 0},
                             {"placeholder_manifest_entries", 3},
                             {"manifest_published", true}}));
    daemon.route("POST",
                 std::string(routes::k_sync_pull.path),
                 answer(Json{{"pulled_paths", Json::array({"app/README.md"})},
                             {"backed_up_paths", Json::array()}}));
    // Builds the whole event stream as one text. In the event stream format a blank line ends an
    // event, hence the two newlines, and the compact JSON keeps each event on its single data
    // line.
    std::string stream;
    // Both pairs deduce to an int and a const char*, which lets them form one list to loop over;
    // entries of differing types would not compile.
    for (const auto& [id, kind] :
         {std::pair{4, "daemon_job_status_changed"}, std::pair{5, "project_indexed"}})
        stream += "data: "
                  + zorvel::json::dump_compact(Json{
                      {"id", id}, {"kind", kind}, {"subject", "app"}, {"created_at", k_created}})
                  + "\n\n";
    // Built without answer, because the body is not a JSON document and the content type must tell
    // the client to read it as events.
    daemon.route("GET",
                 std::string(routes::k_event_stream.path),
                 FakeResponse{.body = stream, .content_type = "text/event-stream"});
}

// Registers all daemon routes that need nothing from the workspace state. The agent's routes are
// not among them, since they depend on an event id the constructor obtains later.
void serve_daemon(FakeDaemon& daemon) {
    serve_jobs(daemon);
    serve_workspace(daemon);
    serve_cloud(daemon);
    serve_replay(daemon, routes::k_provider_hydration_replay, k_jobs[0]);
    serve_replay(daemon, routes::k_provider_run_replay, k_jobs[2]);
    serve_golden_zorvelfs(daemon);
}

} // namespace

// Sets up the hosted fake in both modes and goes on to the daemon and the workspace files only
// when a daemon is wanted. Failing to open the state, record the event or save the access throws,
// so a test never gets a half-prepared workspace.
GoldenPeers::GoldenPeers(const std::filesystem::path& root, bool daemon_up) {
    hosted.serve_sign_in_flow();
    hosted.serve_device_enrollment();
    // Supplies the session token under which the workspace replay and the vault keys are
    // registered, so both belong to the same sign-in.
    const zorvel::test::HostedSignInFlow flow;
    hosted.serve_workspace_replay(
        flow.session_token, std::string(k_golden_workspace_id), "https://example.test/web.git");
    // The release feed, offering a newer version than this build for this machine.
    utsname machine{};
    // The feed is keyed by platform, so the entry has to name the machine the test runs on, for
    // example "linux-aarch64". If uname fails, x86_64 is used.
    const std::string arch = ::uname(&machine) == 0 ? machine.machine : "x86_64";
    // The download address is taken from the hosted fake's own endpoint, so following it stays on
    // the loopback fake.
    hosted.reply_json("GET",
                      "/downloads/latest.json",
                      Json{{"version", "99.0.0"},
                           {"notes", "n"},
                           {"platforms",
                            Json{{"linux-" + arch,
                                  Json{{"url", hosted.endpoint() + "/files/Larkspan.AppImage"},
                                       {"signature", "c2lnbmF0dXJl"}}}}}});
    // One active recipient and one revoked one, so output can show both states. Each fingerprint
    // is 64 characters long: the second is one "b" and 63 zeros.
    hosted.serve_hosted_vault_keys(
        flow.session_token,
        Json::array(
            {Json{{"recipient_fingerprint", std::string(64, 'a')}, {"device_revoked", false}},
             Json{{"recipient_fingerprint", "b" + std::string(63, '0')},
                  {"device_revoked", true}}}));
    // Without a daemon no endpoint file, agent request or saved hosted access is written, and
    // agent_request keeps its initial 0.
    if (!daemon_up)
        return;
    daemon.answer_health(root);
    serve_daemon(daemon);
    {
        // An agent asked for a secret of `app`: the request the agent inbox answers.
        const zorvel::test::ProcessVoice person(zorvel::state::Voice::person);
        // The state handle lives only in this block, so it is destroyed before the endpoint file
        // and the settings are written.
        auto state = zorvel::state::LocalState::open(root);
        if (!state)
            throw std::runtime_error("cannot open the copy's state: " + state.error().message());
        // Writes a real event into the workspace's state, so its id is whatever the state assigns
        // and cannot be a constant like the job numbers.
        auto id = state->record_event(
            "cloud_vault_pull_requested", "app", Json{{"project", "app"}, {"key", "API_KEY"}});
        if (!id)
            throw std::runtime_error("cannot record the agent's request: " + id.error().message());
        // Kept in the public member, so that a test can name this request in a command's
        // arguments.
        agent_request = *id;
    }
    // Has to follow the block above: called earlier, it would register its routes under request 0.
    serve_agent(daemon, agent_request);
    // A daemon that asks for its token, as one started by the person does.
    zorvel::test::write_daemon_endpoint_file(
        root, {.endpoint = daemon.endpoint(), .token = "golden-daemon-token-0123456789"});
    // The person saved access for the hosted fake, so a relay may send a cloud token there.
    const Json access = {{"schema_version", 2},
                         {"profiles",
                          Json::array({Json{{"profile_id", "cap_1"},
                                            {"label", "team"},
                                            {"endpoint", hosted.endpoint()},
                                            {"org_id", nullptr},
                                            {"token_prefix", "lq_sess_"},
                                            {"token_kind", "session"},
                                            {"created_at", 1},
                                            {"updated_at", 1}}})}};
    // Does nothing when the directory already exists, and throws a filesystem error when it cannot
    // be made.
    std::filesystem::create_directories(root / ".zorvel" / "local");
    // Held until the constructor returns, so it covers the settings write below. The earlier one
    // ended with its block.
    const zorvel::test::ProcessVoice person(zorvel::state::Voice::person);
    if (auto written = zorvel::state::write_vouched_settings(
            root, "desktop-cloud-access.json", zorvel::json::dump_compact(access));
        !written)
        throw std::runtime_error("cannot save the hosted access: " + written.error().message());
}

// The addresses come from the running fakes, so they are read when called rather than stored. The
// daemon's pair is returned even when the workspace names no daemon, because the fake itself
// always exists.
std::vector<std::pair<std::string, std::string>> GoldenPeers::masks() const {
    return {{daemon.endpoint(), "<daemon>"}, {hosted.endpoint(), "<hosted>"}};
}

} // namespace larkspan::desktop::test
