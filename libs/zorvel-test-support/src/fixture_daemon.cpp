/*
 * Fills one shared FakeDaemon with canned JSON replies for the daemon's job, cloud, transfer and
 * FUSE read routes. Replies that depend on nothing in the request are built once and registered
 * with route(); those that echo query values or check them are lambdas given to handle_with().
 * Small builders make the job, transfer and flag parts, so the same object looks alike in each
 * reply that holds it. No handler keeps state: a POST that retries, cancels or decides something
 * changes no later reply. fixture_daemon() at the end registers it all on its first call and hands
 * out the same daemon afterwards.
 */
#include <zorvel/test/fixture_daemon.hpp>

#include <zorvel/daemon/routes.hpp>
#include <zorvel/support/json.hpp>

#include <charconv>
#include <string>
#include <system_error>

namespace zorvel::test {
namespace {

using zorvel::json::Json;
namespace routes = zorvel::daemon::routes;

// The one base for the times in these replies. Other times are fixed offsets from it, so no reply
// depends on the clock and tests can compare whole bodies.
constexpr std::int64_t k_created = 1700000000;

// Sets the body only, so the status and reason stay at the defaults of FakeResponse.
FakeResponse answer(const Json& body) {
    return FakeResponse{.body = body.dump()};
}

// The body carries the name too: not_found("project") gives {"error": "project not found"}, so a
// test can tell which check turned the request down.
FakeResponse not_found(std::string_view what) {
    return FakeResponse{.status = 404,
                        .reason = "Not Found",
                        .body = Json{{"error", std::string(what) + " not found"}}.dump()};
}

// The fallback is used only when the request gives no value for the key. Whatever value is given
// goes back unchecked, so a test can see its own argument in the reply.
std::string query_or(const FakeRequest& request, const std::string& key, std::string fallback) {
    return request.query_value(key).value_or(std::move(fallback));
}

// A count the request gives, or `fallback` when it gives none that reads as one.
std::uint64_t count_or(const FakeRequest& request, const std::string& key, std::uint64_t fallback) {
    // The optional owns the characters that from_chars reads below, so it has to live until the
    // parse is done.
    const auto text = request.query_value(key);
    std::uint64_t value = 0;
    // The missing value is tested first, since text must not be dereferenced when empty.
    // from_chars reports an error for an empty text, for "-1" (no sign is accepted for an unsigned
    // type) and for a number too large for 64 bits, and each of these gives the fallback. "25"
    // gives 25.
    if (!text
        || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc{})
        return fallback;
    return value;
}

// What every reply of the daemon says it leaves out.
void nothing_returned(Json& body) {
    // Assignment by key adds the flag or overwrites it, so this can run on a body that has the
    // pair already. It changes the body in place, so callers run it before they dump the body or
    // copy it into another.
    body["file_contents_returned"] = false;
    body["secret_values_returned"] = false;
}

// Builds a hydration job whose fields follow from its status: "queued" has progress 0, any other
// status 40. The byte counts stay at 5 of 13 whatever the status is. The list, the single job, the
// retry and the FUSE replies all take their job from here, so a change of shape reaches all of
// them.
Json provider_job(std::uint64_t id, std::string_view status, std::string_view path) {
    Json job = {{"id", id},
                {"kind", "fs.provider.tree.hydrate"},
                {"subject", "path: " + std::string(path)},
                {"status", std::string(status)},
                {"progress_percent", status == "queued" ? 0 : 40},
                {"created_at", k_created},
                {"updated_at", k_created + 60},
                {"replay_available", true},
                {"replay_request_returned", false},
                {"transfer_bytes_completed", 5},
                {"transfer_bytes_total", 13}};
    // Only a failed job has a start, an end and an error code; for other statuses the keys are
    // absent, not null. The end, k_created + 60, equals updated_at, as the failure is the job's
    // last change.
    if (status == "failed") {
        job["started_at"] = k_created + 1;
        job["finished_at"] = k_created + 60;
        job["error"] = Json{{"code", "provider_unreachable"}};
    }
    // Runs on the finished job, so the two flags are also present when the job is nested in a
    // larger reply.
    nothing_returned(job);
    return job;
}

// The counterpart of provider_job() for a remote command. It has no replay or byte fields but a
// progress_detail, so the job list shows two differently shaped entries. Progress is 0 when queued
// and 50 otherwise, also for "cancel_requested".
Json remote_job(std::uint64_t id, std::string_view status) {
    Json job = {{"id", id},
                {"kind", "cloud.remote_command.execute"},
                {"subject", "remote-command: " + std::string(k_daemon_command)},
                {"status", std::string(status)},
                {"progress_percent", status == "queued" ? 0 : 50},
                {"created_at", k_created},
                {"updated_at", k_created + 30},
                {"progress_detail", Json{{"step", "run"}}}};
    // The key exists only in this status, and its time equals updated_at, since the request to
    // cancel is the last thing that happened to the job.
    if (status == "cancel_requested")
        job["cancel_requested_at"] = k_created + 30;
    nothing_returned(job);
    return job;
}

// Describes a transfer with the values the request named and defaults for the rest. The query key
// "key" comes back as "object_key". Id and status are the caller's choice, while the device, the
// flags and the times are fixed. expires_at lies 600 after created_at, in step with
// requested_expires_seconds; change the two together.
Json transfer(const FakeRequest& request, std::string_view id, std::string_view status) {
    return Json{{"transfer_id", std::string(id)},
                {"org_id", query_or(request, "org_id", "org-1")},
                {"workspace_id", query_or(request, "workspace_id", "ws-1")},
                {"target_device_id", "device-1"},
                {"project", query_or(request, "project", "app")},
                {"provider", query_or(request, "provider", "s3")},
                {"bucket", query_or(request, "bucket", "backup")},
                {"object_key", query_or(request, "key", "app/README.md")},
                {"operation", query_or(request, "operation", "get_object")},
                {"upload_part", false},
                {"upload_id_present", false},
                {"requested_expires_seconds", 600},
                {"status", std::string(status)},
                {"expired", false},
                {"created_at", k_created},
                {"expires_at", k_created + 600}};
}

// What a relay of the hosted service says it did not hand on.
void relay_flags(Json& body) {
    // Sets each flag to false whatever the body held before, then adds the two general flags. A
    // reply that must lack one of these keys therefore has to erase it after this call; erasing it
    // earlier would have no effect.
    for (const char* flag : {"capability_issued",
                             "presigned_url_returned",
                             "required_headers_returned",
                             "provider_credentials_returned",
                             "provider_upload_id_returned",
                             "endpoint_returned",
                             "token_env_returned"})
        body[flag] = false;
    nothing_returned(body);
}

// The daemon plans a read of the fixture's placeholder only.
Json read_request(std::string_view path) {
    // The plan names the replay route as the one that does the work. missing_metadata is an empty
    // array, which agrees with ready_for_background_job being true.
    return Json{{"path", std::string(path)},
                {"provider", "localfs"},
                {"bucket", "default"},
                {"daemon_route", std::string(routes::k_provider_hydration_replay.path)},
                {"ready_for_background_job", true},
                {"missing_metadata", Json::array()},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// Registers the job routes. Every reply here is built at once from fixed ids and statuses, so
// nothing in a request changes it. The failed provider job is the one that can be retried, the
// running remote job the one that can be canceled.
void serve_jobs(FakeDaemon& daemon, std::string placeholder) {
    // Puts the job id into the route's path pattern, so the registered path comes from the same
    // route table the daemon's code uses and no path is spelled out here.
    const auto job_path = [](const zorvel::daemon::Route& route, std::uint64_t id) {
        return zorvel::daemon::route_path(route.path, id);
    };
    // The count is written by hand and must match the length of the array below.
    Json list = {{"count", 2},
                 {"jobs",
                  Json::array({provider_job(k_daemon_provider_job, "failed", placeholder),
                               remote_job(k_daemon_remote_job, "running")})}};
    nothing_returned(list);
    daemon.route("GET", std::string(routes::k_jobs.path), answer(list));
    // Built with the same arguments as the entry in the list, so looking the job up by id shows
    // exactly what the list shows.
    daemon.route("GET",
                 job_path(routes::k_job, k_daemon_provider_job),
                 answer(provider_job(k_daemon_provider_job, "failed", placeholder)));
    daemon.route("GET",
                 job_path(routes::k_job, k_daemon_remote_job),
                 answer(remote_job(k_daemon_remote_job, "running")));
    // A retry makes a new job: the failed one keeps its id as source_job_id, and the new one is
    // queued under that id plus 5. The single-job routes above cover only the two listed jobs, not
    // this new id.
    Json retried = {{"source_job_id", k_daemon_provider_job},
                    {"retried", true},
                    {"job", provider_job(k_daemon_provider_job + 5, "queued", placeholder)},
                    {"replay_request_returned", false}};
    nothing_returned(retried);
    daemon.route("POST", job_path(routes::k_job_retry, k_daemon_provider_job), answer(retried));
    // The reply keeps the job's id and says "cancel_requested", not that the job has ended. Asking
    // for the job afterwards still gives "running", as that reply is already fixed.
    daemon.route("POST",
                 job_path(routes::k_job_cancel, k_daemon_remote_job),
                 answer(remote_job(k_daemon_remote_job, "cancel_requested")));
    // This route is addressed by the command, not by a job id. The new job's id is the running
    // job's plus 2, so the two can be told apart.
    daemon.route("POST",
                 zorvel::daemon::route_path(routes::k_remote_command_execute_background.path,
                                            k_daemon_command),
                 answer(remote_job(k_daemon_remote_job + 2, "queued")));
}

// Registers the routes for cloud events and transfers. Most are handlers, because their replies
// repeat the organisation and other values the request named; only the background run has a fixed
// reply.
void serve_cloud(FakeDaemon& daemon) {
    daemon.handle_with("GET", std::string(routes::k_cloud_events.path), [](const FakeRequest& r) {
        // Read once and used for both the event and the body, so the two always name the same
        // organisation.
        const std::string org = query_or(r, "org_id", "org-1");
        Json event = {{"event_id", "event-1"},
                      {"org_id", org},
                      {"workspace_id", "ws-1"},
                      {"device_id", "device-1"},
                      {"kind", "workspace.sync.completed"},
                      {"project", "app"},
                      {"accepted_at", k_created + 5},
                      {"occurred_at", k_created},
                      {"metadata", Json{{"files", 3}}}};
        // The limit is echoed, not applied: limit=5 gives "limit": 5 and a missing one gives 100,
        // with the same single event either way.
        Json body = {{"org_id", org},
                     {"limit", count_or(r, "limit", 100)},
                     {"event_count", 1},
                     {"has_more", false},
                     {"events", Json::array({event})}};
        nothing_returned(body);
        return answer(body);
    });
    // A transfer is proposed for a project of the workspace only.
    daemon.handle_with(
        "POST", std::string(routes::k_transfer_create.path), [](const FakeRequest& r) {
            // A request without a project passes this check, and transfer() then fills in "app".
            // Only a project that is named and is neither "app" nor "lib" gets the 404.
            const auto project = r.query_value("project");
            if (project && *project != "app" && *project != "lib")
                return not_found("project");
            Json body = {{"org_id", query_or(r, "org_id", "org-1")},
                         {"workspace_id", query_or(r, "workspace_id", "ws-1")},
                         {"transfer_id", "t2"},
                         {"transfer", transfer(r, "t2", "pending")},
                         {"file_contents_accepted", false},
                         {"secret_values_accepted", false}};
            relay_flags(body);
            // relay_flags() has just added this pair, so it can be removed only now. This reply
            // speaks of what was accepted instead, with the two "accepted" flags set above.
            body.erase("file_contents_returned");
            body.erase("secret_values_returned");
            return answer(body);
        });
    daemon.handle_with("GET", std::string(routes::k_transfer_inbox.path), [](const FakeRequest& r) {
        // The one transfer waiting in the inbox. It has the id that the decision and provider run
        // routes below are registered for, so a test can go on from the inbox to those.
        Json entry = {{"transfer", transfer(r, k_daemon_transfer, "pending")},
                      {"capability_issued", false}};
        // The entry needs its own flags before it is put into the array: the array holds a copy,
        // and later changes to entry would not reach it.
        nothing_returned(entry);
        Json body = {{"org_id", query_or(r, "org_id", "org-1")},
                     {"status", query_or(r, "status", "pending")},
                     {"limit", count_or(r, "limit", 100)},
                     {"transfer_count", 1},
                     {"has_more", false},
                     {"transfers", Json::array({entry})},
                     {"presigned_urls_returned", false}};
        relay_flags(body);
        return answer(body);
    });
    // One route for each decision. The first word is the last part of the path, the second is what
    // the reply reports: a POST to "deny" answers "denied".
    for (const auto& [segment, decision] : {std::pair{"approve", "approved"},
                                            std::pair{"deny", "denied"},
                                            std::pair{"cancel", "canceled"}}) {
        // The handler runs long after this loop has ended, so it captures its own string by value
        // and needs nothing of the loop's variables.
        const std::string decided = decision;
        daemon.handle_with("POST",
                           zorvel::daemon::route_path(
                               routes::k_transfer_decision.path, k_daemon_transfer, segment),
                           [decided](const FakeRequest& r) {
                               // The decision appears twice, as "decision" and as the nested
                               // transfer's status, both from the same string.
                               Json body = {{"org_id", query_or(r, "org_id", "org-1")},
                                            {"transfer_id", std::string(k_daemon_transfer)},
                                            {"decision", decided},
                                            {"transfer", transfer(r, k_daemon_transfer, decided)}};
                               relay_flags(body);
                               return answer(body);
                           });
    }
    daemon.handle_with(
        "POST",
        zorvel::daemon::route_path(routes::k_transfer_provider_run.path, k_daemon_transfer),
        [](const FakeRequest& r) {
            // What the run did is fixed and agrees with the defaults of transfer(). A request that
            // names another bucket sees it in the nested transfer only, not here.
            Json execution = {{"provider", "s3"},
                              {"provider_kind", "s3"},
                              {"bucket", "backup"},
                              {"object_key", "app/README.md"},
                              {"operation", "get_object"},
                              {"method", "GET"},
                              {"dry_run", false},
                              {"executed", true},
                              {"success", true},
                              {"status_code", 200},
                              {"bytes_transferred", 6},
                              {"presigned_url_used", true},
                              {"presigned_url_returned", false},
                              {"response_body_returned", false}};
            // Done before execution is copied into the body, so the nested object carries the two
            // flags as well as the body.
            nothing_returned(execution);
            Json body = {{"org_id", query_or(r, "org_id", "org-1")},
                         {"transfer_id", std::string(k_daemon_transfer)},
                         {"dry_run", false},
                         {"transfer", transfer(r, k_daemon_transfer, "approved")},
                         {"provider_execution", execution},
                         {"provider_run_reported", true},
                         {"redeemed", true},
                         {"provider_request_issued", true},
                         {"provider_request_executed", true},
                         {"bearer_capability_returned", false},
                         {"capability_token_returned", false},
                         {"response_body_returned", false}};
            relay_flags(body);
            // This reply has no capability_issued key at all, so it is taken out after
            // relay_flags() has set it.
            body.erase("capability_issued");
            return answer(body);
        });
    // Written out here because neither job builder has this kind or subject. It has only just been
    // queued, so updated_at equals created_at and the progress is 0.
    Json queued = {{"id", 21},
                   {"kind", "cloud.direct_transfer.provider_run"},
                   {"subject", "transfer: " + std::string(k_daemon_transfer)},
                   {"status", "queued"},
                   {"progress_percent", 0},
                   {"created_at", k_created},
                   {"updated_at", k_created}};
    nothing_returned(queued);
    daemon.route("POST",
                 zorvel::daemon::route_path(routes::k_transfer_provider_run_background.path,
                                            k_daemon_transfer),
                 answer(queued));
    daemon.handle_with("GET",
                       std::string(routes::k_transfer_provider_run_analytics.path),
                       [](const FakeRequest& r) {
                           // The run refers to the same transfer as the provider run route and
                           // reports the same 6 bytes.
                           Json run = {{"transfer_id", std::string(k_daemon_transfer)},
                                       {"workspace_id", "ws-1"},
                                       {"provider", "s3"},
                                       {"operation", "get_object"},
                                       {"execution_status", "completed"},
                                       {"status", "approved"},
                                       {"report_count", 1},
                                       {"bytes_transferred", 6},
                                       {"last_reported_at", k_created + 90}};
                           // The totals are not summed from the runs but kept by hand: one
                           // completed run, none failed or canceled, 6 bytes. A run added to the
                           // array needs these numbers changed too.
                           Json body = {{"org_id", query_or(r, "org_id", "org-1")},
                                        {"top_limit", count_or(r, "top_limit", 8)},
                                        {"report_count", 1},
                                        {"completed_count", 1},
                                        {"failed_count", 0},
                                        {"canceled_count", 0},
                                        {"bytes_transferred", 6},
                                        {"runs", Json::array({run})},
                                        {"presigned_urls_returned", false},
                                        {"response_bodies_returned", false}};
                           nothing_returned(body);
                           return answer(body);
                       });
}

// Registers the two routes that queue a hydration after a FUSE read: one for a single path, one
// for a whole mount. Each handler captures its own copy of the placeholder, since it is called
// after this function has returned.
void serve_fuse_reads(FakeDaemon& daemon, std::string placeholder) {
    daemon.handle_with(
        "POST",
        std::string(routes::k_fuse_read_hydration.path),
        [placeholder](const FakeRequest& r) {
            // Compares an optional with a string, so a request without a path is unequal as well
            // and gets the 404, just like one for another path.
            if (r.query_value("path") != placeholder)
                return not_found("placeholder");
            // The path is the same in the body, the read plan and the job. The job's id is the
            // provider job's plus 7, while the mount route below uses plus 8 and the retry plus 5,
            // so each queued job can be told from the others.
            Json body = {{"queued", true},
                         {"dry_run", false},
                         {"scope", "file"},
                         {"path", placeholder},
                         {"mount_point", query_or(r, "mount", "/mnt/workspace")},
                         {"inode", 42},
                         {"request", read_request(placeholder)},
                         {"job", provider_job(k_daemon_provider_job + 7, "queued", placeholder)},
                         {"native_api_called", false}};
            nothing_returned(body);
            return answer(body);
        });
    daemon.handle_with(
        "POST",
        std::string(routes::k_fuse_ready_read_hydration.path),
        [placeholder](const FakeRequest& r) {
            // No path is checked here, as the request is for the mount. The answer is the one
            // placeholder, with the same inode as in the single read.
            Json entry = {{"path", placeholder},
                          {"inode", 42},
                          {"request", read_request(placeholder)},
                          {"job", provider_job(k_daemon_provider_job + 8, "queued", placeholder)},
                          {"native_api_called", false}};
            nothing_returned(entry);
            // Read once for both limits below, so the effective limit is always the requested one:
            // limit=5 gives 5 and 5. The number of entries does not depend on it.
            const auto limit = count_or(r, "limit", 100);
            Json body = {{"queued", true},
                         {"scope", "mount"},
                         {"mount_point", query_or(r, "mount", "/mnt/workspace")},
                         {"entries", Json::array({entry})},
                         {"requested_limit", limit},
                         {"effective_limit", limit},
                         {"provider_hydration_request_count", 1},
                         {"ready_provider_hydration_request_count", 1},
                         {"queued_count", 1},
                         {"skipped_count", 0},
                         {"truncated", false},
                         {"native_api_called", false}};
            nothing_returned(body);
            return answer(body);
        });
}

} // namespace

// Returns the daemon shared by the whole process. Only the placeholder of the first call counts:
// the replies are built from it then, and a later call with another one gets the daemon as it is.
FakeDaemon& fixture_daemon(std::string_view placeholder) {
    static FakeDaemon daemon;
    // The initialiser of a static local runs once, also when several threads arrive together, so
    // the routes are complete before any caller gets the daemon. The lambda is called on the spot,
    // so capturing the view by reference is enough.
    static const bool served = [&] {
        // Copied into a string, because the handlers keep the text while the view may point at
        // something that ends with the caller.
        serve_jobs(daemon, std::string(placeholder));
        serve_cloud(daemon);
        serve_fuse_reads(daemon, std::string(placeholder));
        return true;
    }();
    // The variable exists only for its initialiser; this marks it as used for the compiler.
    static_cast<void>(served);
    return daemon;
}

} // namespace zorvel::test
