// The golden daemon's ZorvelFS routes: one mount, its native operations and read hydration,
// with the record builders of the ZorvelFS command tests.
#include "golden_peers.hpp"
#include "zorvelfs/zorvelfs_fixture.hpp"

#include <zorvel/daemon/routes.hpp>
#include <zorvel/support/json.hpp>

namespace larkspan::desktop::test {
namespace {

namespace routes = zorvel::daemon::routes;

// Does the same as answer in golden_peers.cpp, which sits in that file's unnamed namespace and
// cannot be called from here.
FakeResponse fs_answer(const Json& body) {
    return FakeResponse{.body = zorvel::json::dump_compact(body)};
}

// The counterpart of leaves_out in golden_peers.cpp. It sets keys on an object, so replies that
// are a bare array must have it applied to their elements instead.
Json fs_leaves_out(Json body) {
    body["file_contents_returned"] = false;
    body["secret_values_returned"] = false;
    return body;
}

// All mount routes here speak of one mount, number 7. The id appears in the list, in the stop and
// consume paths and in their replies, so change it in all of them together.
void serve_linux_fuse(FakeDaemon& daemon) {
    // The count is written by hand and must match the number of mounts in the array.
    daemon.route("GET",
                 std::string(routes::k_fuse_mounts.path),
                 fs_answer(fs_leaves_out(Json{{"mounts", Json::array({mount_json(7, "running")})},
                                              {"count", 1},
                                              {"mount_lifecycle_available", true}})));
    // A dry run and a start are one route; the query says which.
    daemon.handle_with("POST",
                       std::string(routes::k_fuse_mount_start.path),
                       [](const zorvel::test::FakeRequest& r) {
                           // A start is a dry run unless the query says exactly "false", so a
                           // request that leaves the choice open gets the preview. The staging
                           // route below works the other way round, with apply=true asking for the
                           // change.
                           return fs_answer(
                               start_reply_json(r.query_value("dry_run") != "false", 2));
                       });
    // A separate stopped copy of mount 7. The list route keeps showing it as running after a stop,
    // since its reply was fixed above.
    auto stopped = mount_json(7, "stopped");
    // Lies 500 seconds after the base time of golden_peers.cpp. It is written out because that
    // constant is private to the other file.
    stopped["stopped_at"] = 1700000500;
    daemon.route("POST",
                 zorvel::daemon::route_path(routes::k_fuse_mount_stop.path, 7),
                 fs_answer(fs_leaves_out(Json{{"stopped", true},
                                              {"mount", stopped},
                                              {"message", "mount stopped"},
                                              {"native_api_called", true}})));
    // A preview of the consumer's pass over the queue: of 3 operations inspected, 2 are eligible
    // and 1 is skipped. As a dry run it completes none, so completed_count is 0, the completed
    // list is empty and both mutates flags are false.
    daemon.route(
        "POST",
        zorvel::daemon::route_path(routes::k_fuse_mount_consume.path, 7),
        fs_answer(fs_leaves_out(Json{
            {"mount", mount_json(7, "running")},
            {"worker_id", "desktop-linux-fuse-consumer"},
            {"requested_limit", 10},
            {"effective_limit", 10},
            {"lease_seconds", 60},
            {"dry_run", true},
            {"inspected_count", 3},
            {"eligible_count", 2},
            {"would_complete_count", 2},
            {"completed_count", 0},
            {"deferred_count", 0},
            {"skipped_count", 1},
            {"skipped_detail_truncated", false},
            {"queue_drained", true},
            {"limit_reached", false},
            {"completed_operations", Json::array()},
            {"would_complete_operations", Json::array({operation_json(1, "pending")})},
            {"skipped_operations", Json::array({{{"operation", operation_json(2, "pending")}}})},
            {"mutates_state", false},
            {"mutates_filesystem", false},
            {"native_api_called", false}})));
    // Shared by the two hydration replies, their request records and their job subjects, which
    // read "path:docs/file-0.txt". Together with inode 3 it makes them speak of the same file.
    const std::string path = "docs/file-0.txt";
    // Hydration of one named file: the reply carries a single request and a single job directly,
    // where the ready variant below wraps them in a list of entries.
    daemon.route("POST",
                 std::string(routes::k_fuse_read_hydration.path),
                 fs_answer(fs_leaves_out(Json{{"queued", true},
                                              {"dry_run", true},
                                              {"scope", "."},
                                              {"path", path},
                                              {"mount_point", "LarkspanMount"},
                                              {"inode", 3},
                                              {"request", request_json(3, path)},
                                              {"job", job_json(41, "path:" + path)},
                                              {"native_api_called", false}})));
    // Hydration of all requests that are ready within a scope. One request is found, ready and
    // queued, so those three counts are 1 and the list has one entry. The path lies inside the
    // scope "docs".
    daemon.route("POST",
                 std::string(routes::k_fuse_ready_read_hydration.path),
                 fs_answer(fs_leaves_out(
                     Json{{"queued", true},
                          {"dry_run", false},
                          {"scope", "docs"},
                          {"mount_point", "LarkspanMount"},
                          {"requested_limit", 25},
                          {"effective_limit", 25},
                          {"provider_hydration_request_count", 1},
                          {"ready_provider_hydration_request_count", 1},
                          {"queued_count", 1},
                          {"skipped_count", 0},
                          {"truncated", false},
                          {"entries",
                           Json::array({fs_leaves_out(Json{{"path", path},
                                                           {"inode", 3},
                                                           {"request", request_json(3, path)},
                                                           {"job", job_json(50, "path:" + path)},
                                                           {"native_api_called", false}})})},
                          {"native_api_called", false}})));
}

// Covers listing, staging, recovering and working off the native operations. Staging is the only
// one of the four whose reply depends on the request.
void serve_native_operations(FakeDaemon& daemon) {
    // One pending and one claimed operation, so a listing shows both states; operation_count must
    // stay equal to the length of the list.
    daemon.route("GET",
                 std::string(routes::k_native_ops.path),
                 fs_answer(fs_leaves_out(Json{{"adapter", "linux_fuse3"},
                                              {"include_inactive", false},
                                              {"operation_count", 2},
                                              {"operations",
                                               Json::array({operation_json(1, "pending"),
                                                            operation_json(2, "claimed")})}})));
    daemon.handle_with(
        "POST", std::string(routes::k_native_stage.path), [](const zorvel::test::FakeRequest& r) {
            // Only the exact value "true" for apply stages anything, so a request without it is
            // answered as a dry run.
            const bool dry_run = r.query_value("apply") != "true";
            // The plan is the same in both modes: 2 placeholder operations and 1 availability
            // operation make 3. What follows the query is dry_run and staged_count, which goes
            // from 0 to 1. The plan is an object of its own and gets its own pair of flags.
            return fs_answer(fs_leaves_out(
                Json{{"path", "."},
                     {"adapter", "linux_fuse3"},
                     {"dry_run", dry_run},
                     {"plan",
                      fs_leaves_out(
                          Json{{"placeholder_operation_count", 2},
                               {"availability_operation_count", 1},
                               {"operation_count", 3},
                               {"truncated", false},
                               {"operations", Json::array({fs_leaves_out(Json{{"path", "docs"}})})},
                               {"mutates_filesystem", false},
                               {"native_api_called", false}})},
                     {"staged_count", dry_run ? 0 : 1},
                     {"staged_operations", Json::array({operation_json(4, "pending")})},
                     {"mutates_filesystem", false},
                     {"native_api_called", false}}));
        });
    // The adapter is null here, unlike the "linux_fuse3" of the listing and staging replies, so a
    // reader of this record has to cope with a missing name. The count matches the one recovered
    // operation, which is pending again.
    daemon.route(
        "POST",
        std::string(routes::k_native_recover.path),
        fs_answer(fs_leaves_out(Json{{"adapter", nullptr},
                                     {"force", false},
                                     {"recovered_count", 1},
                                     {"recovered", Json::array({operation_json(3, "pending")})}})));
    // Takes the common job record and changes its kind, since a native worker runs as a daemon
    // job. The subject names the adapter it serves.
    auto worker = job_json(9, "native-adapter: linux_fuse3");
    worker["kind"] = "fs.native.worker";
    // The job is the whole reply and goes out as the builder made it, without a wrapping object or
    // added flags.
    daemon.route("POST", std::string(routes::k_native_worker.path), fs_answer(worker));
}

// Registers the plan for a File Provider domain and the routes that list, create and disconnect
// its serves. The replies share the domain identifier "com.example.workspace", which ties them
// together.
void serve_macos(FakeDaemon& daemon) {
    // A plan seen from a machine that is not macOS: the preflight holds one blocker, so the domain
    // is not ready to register. The placeholder counts add up, 1 directory and 2 files making 3.
    daemon.route("GET",
                 std::string(routes::k_macos_plan.path),
                 fs_answer(fs_leaves_out(Json{
                     {"path", "."},
                     {"domain_identifier", "com.example.workspace"},
                     {"display_name", "Workspace"},
                     {"extension_bundle_identifier", "dev.larkspan.FileProvider"},
                     {"document_storage_path", "Library/Larkspan"},
                     {"preflight",
                      {{"blockers", Json::array({"macos_file_provider adapter targets macos"})},
                       {"warnings", Json::array()}}},
                     {"placeholder_plan",
                      fs_leaves_out(Json{{"operations", Json::array({{{"path", "docs"}}})}})},
                     {"placeholder_count", 3},
                     {"directory_placeholder_count", 1},
                     {"file_placeholder_count", 2},
                     {"replicated_extension_required", true},
                     {"domain_registration_available", false},
                     {"ready_to_register", false},
                     {"materialization_supported", true},
                     {"enumeration_supported", true},
                     {"mutates_filesystem", false},
                     {"native_api_called", false}})));
    // Builds a live serve; only its id varies. The list and the disconnect reply both use it, so
    // their counters agree.
    const auto serve = [](std::uint64_t id) {
        return Json{{"id", id},
                    {"domain_identifier", "com.example.workspace"},
                    {"scope", "."},
                    {"source_label", "s3"},
                    {"provider_backed", true},
                    {"fetch_count", 1},
                    {"bytes_served", 10},
                    {"failure_count", 0}};
    };
    // The reply is a bare array, so there is no outer object that could carry the flags the other
    // replies have.
    daemon.route(
        "GET", std::string(routes::k_macos_serves.path), fs_answer(Json::array({serve(1)})));
    // A dry run of creating a serve: everything is ready, but nothing is connected, and so
    // serve_id is null. All 4 manifest entries fall in the scope, because the scope is the
    // workspace root.
    daemon.route("POST",
                 std::string(routes::k_macos_serve_create.path),
                 fs_answer(Json{{"domain_identifier", "com.example.workspace"},
                                {"scope", "."},
                                {"dry_run", true},
                                {"confirm", false},
                                {"provider_backed", true},
                                {"source_label", "s3"},
                                {"manifest_entry_count", 4},
                                {"scope_entry_count", 4},
                                {"ready_to_serve", true},
                                {"connected", false},
                                {"serve_id", nullptr}}));
    // Starts from serve 1 and strips it down to what a disconnect reports. Left are the id, the
    // domain and the three counters, with disconnected added. A new field in the serve builder
    // will also appear here unless it is erased.
    auto disconnected = serve(1);
    disconnected.erase("scope");
    disconnected.erase("source_label");
    disconnected.erase("provider_backed");
    disconnected["disconnected"] = true;
    // The id in the path must be the one passed to serve above, so that a client which lists the
    // serves can disconnect the one it saw.
    daemon.route("POST",
                 zorvel::daemon::route_path(routes::k_macos_serve_disconnect.path, 1),
                 fs_answer(disconnected));
}

// The argument decides a single field, whether the sync root directory would be created. The rest
// describes a preview on a system without the Windows API.
Json windows_register(bool registering) {
    // Nothing was attempted, yet hresult and error are filled in, so output can show a reason why
    // registration is unavailable. The other Windows previews leave both null. In the plan, 1
    // directory and 2 files make 3 placeholders, and its one listed operation holds nothing but
    // the two flags.
    return fs_leaves_out(
        Json{{"sync_root_path", "C:/Users/dev/Larkspan"},
             {"path", "."},
             {"sync_root_id", "Larkspan!S-1!dev"},
             {"provider_name", "Larkspan"},
             {"display_name", "Larkspan"},
             {"provider_version", "0.1.7"},
             {"hydration_policy", "full"},
             {"population_policy", "always_full"},
             {"in_sync_policy", "default"},
             {"hardlink_policy", "none"},
             {"plan",
              fs_leaves_out(Json{{"placeholder_count", 3},
                                 {"directory_placeholder_count", 1},
                                 {"file_placeholder_count", 2},
                                 {"preflight", Json::object()},
                                 {"placeholder_plan",
                                  {{"operations", Json::array({fs_leaves_out(Json::object())})}}},
                                 {"mutates_filesystem", false},
                                 {"native_api_called", false}})},
             {"dry_run", true},
             {"confirm", false},
             {"sync_root_exists", false},
             {"sync_root_is_dir", false},
             {"would_create_sync_root_dir", registering},
             {"registration_available", false},
             {"ready_to_register", false},
             {"registration_attempted", false},
             {"registered", false},
             {"hresult", "0x80070032"},
             {"error", "not supported on linux"},
             {"mutates_filesystem", false},
             {"native_api_called", false}});
}

// A worker pass over the sync root's queue, previewed.
Json windows_worker() {
    // The counts fit together: 2 pending are 2 selected and 0 skipped, and the 2 are 1 directory
    // and 1 file. Because it is a dry run, the claimed, created, completed, failed and processed
    // counts are all 0.
    return fs_leaves_out(Json{{"sync_root_path", "C:/L"},
                              {"worker_id", "desktop"},
                              {"requested_limit", 100},
                              {"effective_limit", 100},
                              {"lease_seconds", 300},
                              {"dry_run", true},
                              {"confirm", false},
                              {"mark_in_sync", true},
                              {"disable_on_demand_population", false},
                              {"stop_on_error", true},
                              {"sync_root_exists", true},
                              {"sync_root_is_dir", true},
                              {"creation_available", false},
                              {"ready_to_create", false},
                              {"pending_count", 2},
                              {"selected_count", 2},
                              {"skipped_count", 0},
                              {"directory_count", 1},
                              {"file_count", 1},
                              {"claimed_count", 0},
                              {"created_count", 0},
                              {"completed_count", 0},
                              {"failed_count", 0},
                              {"entries_processed", 0},
                              {"operations", Json::array({Json{{"hresult", "0x0"}}})},
                              {"mutates_filesystem", false},
                              {"mutates_sqlite_state", false},
                              {"native_api_called", false},
                              {"file_identity_returned", false}});
}

// Registers the sync root's routes: registration, inspection, the two worker passes, repair and
// connections. Apart from the registration reply, which has a full user path, these replies name
// the sync root "C:/L".
void serve_windows(FakeDaemon& daemon) {
    daemon.route(
        "POST", std::string(routes::k_windows_register.path), fs_answer(windows_register(true)));
    // No call was made, so hresult and error are null rather than a success code. The last flag
    // tells the user that unregistering leaves the directory itself in place.
    daemon.route("POST",
                 std::string(routes::k_windows_unregister.path),
                 fs_answer(fs_leaves_out(Json{{"sync_root_path", "C:/L"},
                                              {"dry_run", true},
                                              {"confirm", false},
                                              {"sync_root_exists", true},
                                              {"sync_root_is_dir", true},
                                              {"unregister_available", false},
                                              {"ready_to_unregister", false},
                                              {"unregister_attempted", false},
                                              {"unregistered", false},
                                              {"hresult", nullptr},
                                              {"error", nullptr},
                                              {"mutates_filesystem", false},
                                              {"native_api_called", false},
                                              {"deletes_sync_root_directory", false}})));
    // Reads the sync root without changing it. The file id is null because no inspection took
    // place, while the provider status still says "not-registered"; that status is a list, so keep
    // it one even with a single value.
    daemon.route("GET",
                 std::string(routes::k_windows_inspect.path),
                 fs_answer(fs_leaves_out(Json{{"sync_root_path", "C:/L"},
                                              {"sync_root_exists", true},
                                              {"sync_root_is_dir", true},
                                              {"inspect_available", false},
                                              {"inspect_attempted", false},
                                              {"inspected", false},
                                              {"sync_root_file_id", nullptr},
                                              {"provider_status", Json::array({"not-registered"})},
                                              {"provider_name", "Larkspan"},
                                              {"provider_version", "0.1.7"},
                                              {"hresult", nullptr},
                                              {"error", nullptr},
                                              {"mutates_filesystem", false},
                                              {"native_api_called", true},
                                              {"sync_root_identity_returned", false}})));
    // The placeholder pass has a builder of its own, and its record is sent unchanged.
    daemon.route(
        "POST", std::string(routes::k_windows_placeholders.path), fs_answer(windows_worker()));
    // The counterpart of the placeholder pass for availability: the 2 selected operations are 1
    // pin and 1 evict instead of a directory and a file. It is a preview as well, so nothing is
    // claimed, applied or completed.
    daemon.route(
        "POST",
        std::string(routes::k_windows_availability.path),
        fs_answer(fs_leaves_out(Json{{"sync_root_path", "C:/L"},
                                     {"worker_id", "desktop"},
                                     {"requested_limit", 100},
                                     {"effective_limit", 100},
                                     {"lease_seconds", 300},
                                     {"dry_run", true},
                                     {"confirm", false},
                                     {"recurse", true},
                                     {"stop_on_error", true},
                                     {"sync_root_exists", true},
                                     {"sync_root_is_dir", true},
                                     {"availability_available", false},
                                     {"ready_to_apply", false},
                                     {"pending_count", 2},
                                     {"selected_count", 2},
                                     {"skipped_count", 0},
                                     {"pin_count", 1},
                                     {"evict_count", 1},
                                     {"claimed_count", 0},
                                     {"applied_count", 0},
                                     {"completed_count", 0},
                                     {"failed_count", 0},
                                     {"operations", Json::array({Json{{"hresult", "0x0"}}})},
                                     {"mutates_filesystem", false},
                                     {"mutates_sqlite_state", false},
                                     {"native_api_called", false}})));
    // Not const, because the record is filled in steps: the descriptive fields here, then the
    // counters, the planned action and the flags below. It must be complete before it is moved
    // into the reply.
    Json repair = {{"sync_root_path", "C:/L"},
                   {"requested_limit", 100},
                   {"effective_limit", 100},
                   {"dry_run", true},
                   {"confirm", false},
                   {"retry_failed", true},
                   {"recover_claimed", true},
                   {"force_recover", false},
                   {"sync_root_exists", true},
                   {"sync_root_is_dir", true},
                   {"inspect_available", false},
                   {"inspect_attempted", false},
                   {"inspected", false},
                   {"provider_status", Json::array({"not-registered"})},
                   {"hresult_returned", false},
                   {"error_returned", false}};
    // Gives each listed counter the value 1, so all of them show up in output. They are not meant
    // to add up: operation_count is 1 although pending, failed and completed are 1 each. To add a
    // counter, put its name in the list.
    for (const char* count : {"operation_count",
                              "pending_count",
                              "claimed_count",
                              "expired_claimed_count",
                              "active_claimed_count",
                              "failed_count",
                              "retryable_failed_count",
                              "completed_count",
                              "canceled_count",
                              "placeholder_pending_count",
                              "availability_pending_count",
                              "planned_recover_count",
                              "planned_retry_count",
                              "recovered_count",
                              "retried_count"})
        repair[count] = 1;
    // The planned action agrees with the options above, where recover_claimed is true, and
    // action_count matches the one entry in next_actions.
    repair["ready_to_repair"] = true;
    repair["action_count"] = 1;
    repair["next_actions"] = Json::array({"recover_claimed"});
    // States that the preview changed nothing and which details the reply holds back. As with the
    // counters, a new flag needs only its name in this list.
    for (const char* flag : {"mutates_filesystem",
                             "mutates_sqlite_state",
                             "native_api_called",
                             "sync_root_identity_returned",
                             "operation_paths_returned",
                             "operation_errors_returned"})
        repair[flag] = false;
    // The last use of the record, so it can be moved; fs_leaves_out then adds the two common
    // flags.
    daemon.route("POST",
                 std::string(routes::k_windows_repair.path),
                 fs_answer(fs_leaves_out(std::move(repair))));
    // One live connection, number 4. The flags are added to the connection itself, because the
    // list route answers with a bare array that could not hold them.
    const Json connection = fs_leaves_out(Json{{"connection_id", 4},
                                               {"sync_root_path", "C:/L"},
                                               {"source_root", "."},
                                               {"connected", true},
                                               {"fetch_callbacks", 2},
                                               {"bytes_served", 20},
                                               {"fetch_failures", 0},
                                               {"population_callbacks", 1},
                                               {"placeholders_served", 3}});
    daemon.route("GET",
                 std::string(routes::k_windows_connections.path),
                 fs_answer(Json::array({connection})));
    // A preview of connecting: nothing was attempted, so connection_id, hresult and error are
    // null. It names the same sync root and source root as connection 4 in the list.
    daemon.route("POST",
                 std::string(routes::k_windows_connect.path),
                 fs_answer(fs_leaves_out(Json{{"sync_root_path", "C:/L"},
                                              {"source_root", "."},
                                              {"callbacks", Json::array({"fetch_data"})},
                                              {"dry_run", true},
                                              {"confirm", false},
                                              {"connection_available", false},
                                              {"ready_to_connect", false},
                                              {"connect_attempted", false},
                                              {"connected", false},
                                              {"connection_id", nullptr},
                                              {"hresult", nullptr},
                                              {"error", nullptr},
                                              {"native_api_called", false},
                                              {"mutates_filesystem", false}})));
    // The path and the reply both use connection 4 from the list, and the callback, byte and
    // failure counters repeat its values of 2, 20 and 0, so the final report agrees with the live
    // one. A change to the connection record has to be repeated here.
    daemon.route("POST",
                 zorvel::daemon::route_path(routes::k_windows_disconnect.path, 4),
                 fs_answer(fs_leaves_out(Json{{"connection_id", 4},
                                              {"sync_root_path", "C:/L"},
                                              {"disconnected", true},
                                              {"fetch_callbacks", 2},
                                              {"bytes_served", 20},
                                              {"fetch_failures", 0},
                                              {"hresult", "0x0"}})));
}

} // namespace

// The one function here with external linkage; serve_daemon in golden_peers.cpp calls it, so these
// routes exist only when the peers are built with the daemon up.
void serve_golden_zorvelfs(FakeDaemon& daemon) {
    // The four calls share nothing but the daemon, and all run whatever the host system is, so the
    // macOS and Windows commands can be tested on Linux too.
    serve_linux_fuse(daemon);
    serve_native_operations(daemon);
    serve_macos(daemon);
    serve_windows(daemon);
}

} // namespace larkspan::desktop::test
