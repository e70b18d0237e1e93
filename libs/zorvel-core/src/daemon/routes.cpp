/*
 * Holds the daemon's route table and the string work around it: filling the slots of a path
 * pattern to build a request path, and matching a concrete request target back to a table entry.
 * The two directions fit together, since route_path escapes "/" inside an id so that it stays one
 * segment when matches splits on "/". The table is a compile-time constant, so the functions share
 * no mutable state and need no call order.
 */
#include <zorvel/daemon/routes.hpp>
#include <zorvel/support/text.hpp>

#include <array>

namespace zorvel::daemon {

namespace {

// named_record scans this from the top and takes the first match, so order counts between slot
// patterns that fit the same path. A route left out of the array is invisible to that lookup and
// to all_routes.
constexpr std::array k_all_routes{
    routes::k_health,
    routes::k_project_health,
    routes::k_hydrate_plan,
    routes::k_hydrate,
    routes::k_hydrate_ready_background,
    routes::k_setup_plan,
    routes::k_setup_pin_package_manager,
    routes::k_setup_bootstrap,
    routes::k_setup_verify,
    routes::k_setup_bootstrap_background,
    routes::k_event_stream,
    routes::k_sync_now,
    routes::k_sync_pull,
    routes::k_jobs,
    routes::k_job,
    routes::k_job_retry,
    routes::k_job_cancel,
    routes::k_provider_hydration_replay,
    routes::k_provider_run_replay,
    routes::k_agent_approval_decision,
    routes::k_agent_approval_fulfill,
    routes::k_cloud_events,
    routes::k_remote_command_inbox,
    routes::k_remote_command_results,
    routes::k_remote_command_decision,
    routes::k_remote_command_execute,
    routes::k_remote_command_execute_background,
    routes::k_transfer_inbox,
    routes::k_transfer_create,
    routes::k_transfer_decision,
    routes::k_transfer_provider_run,
    routes::k_transfer_provider_run_background,
    routes::k_transfer_provider_run_analytics,
    routes::k_native_ops,
    routes::k_native_stage,
    routes::k_native_recover,
    routes::k_native_worker,
    routes::k_fuse_mounts,
    routes::k_fuse_mount_start,
    routes::k_fuse_mount_stop,
    routes::k_fuse_mount_consume,
    routes::k_fuse_read_hydration,
    routes::k_fuse_ready_read_hydration,
    routes::k_windows_inspect,
    routes::k_windows_register,
    routes::k_windows_unregister,
    routes::k_windows_repair,
    routes::k_windows_placeholders,
    routes::k_windows_availability,
    routes::k_windows_connections,
    routes::k_windows_connect,
    routes::k_windows_disconnect,
    routes::k_macos_plan,
    routes::k_macos_serves,
    routes::k_macos_serve_create,
    routes::k_macos_serve_disconnect,
};

// Fills the first occurrence of the slot; a path without it comes back unchanged.
std::string replaced(std::string_view path, std::string_view slot, std::string_view value) {
    std::string out(path);
    if (const auto at = out.find(slot); at != std::string::npos)
        out.replace(at, slot.size(), value);
    return out;
}

// RFC 3986 unreserved characters stay; everything else, "/" included, is escaped.
std::string encode_segment(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // A plain char may be signed, and a negative value would index k_hex out of range. As an
        // unsigned byte "/" is 0x2F and becomes "%2F".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                           || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
                           || c == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(k_hex[byte >> 4]);
            out.push_back(k_hex[byte & 0xf]);
        }
    }
    return out;
}

// The size test makes a bare "{}" an ordinary literal.
bool is_slot(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Whether `path` has the route's segments: each slot one non-empty segment, the rest equal.
bool matches(std::string_view pattern, std::string_view path) {
    while (!pattern.empty() && !path.empty()) {
        // The search starts at 1 to step over the leading "/", which stays part of the segment.
        const auto pattern_end = pattern.find('/', 1);
        const auto path_end = path.find('/', 1);
        const std::string_view want = pattern.substr(0, pattern_end);
        const std::string_view got = path.substr(0, path_end);
        // For a slot, got needs the "/" and at least one more character: "/a/{id}" takes "/a/7"
        // but not "/a/", where got is just "/".
        if (is_slot(want.substr(1)) ? got.size() < 2 : want != got)
            return false;
        pattern = pattern_end == std::string_view::npos ? "" : pattern.substr(pattern_end);
        path = path_end == std::string_view::npos ? "" : path.substr(path_end);
    }
    return pattern.empty() && path.empty();
}

} // namespace

std::span<const Route> all_routes() {
    return k_all_routes;
}

std::string route_path(std::string_view path, std::uint64_t id) {
    return replaced(path, "{id}", std::to_string(id));
}

// The id goes in first and escaped, so braces in it become %7B and %7D and can't be taken for the
// decision slot. The decision goes in as given.
std::string route_path(std::string_view route, std::string_view id, std::string_view decision) {
    std::string path = replaced(route, "{id}", encode_segment(text::trim(id)));
    if (!decision.empty())
        path = replaced(path, "{decision}", decision);
    return path;
}

std::string_view named_record(Method method, std::string_view target) {
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    // An exact path wins over a pattern, even if its record is empty: the lookup then ends here
    // with an empty result.
    for (const Route& route : k_all_routes)
        if (route.method == method && route.path == path)
            return route.record;
    for (const Route& route : k_all_routes)
        if (route.method == method && !route.record.empty() && matches(route.path, path))
            return route.record;
    return {};
}

std::string_view method_name(Method method) {
    return method == Method::post ? "POST" : "GET";
}

} // namespace zorvel::daemon
