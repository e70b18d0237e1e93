// Linux FUSE read hydration queued through the daemon, for one path or for every ready
// placeholder of a mount. Replies are rebuilt from the members named here only.
#include "daemon_jobs.hpp"

#include <zorvel/paths/paths.hpp>

#include <array>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

namespace {

using zorvel::json::Json;
using namespace daemon;

#define FR_TRY(expr)                                                                               \
    do {                                                                                           \
        if (auto fr_checked_ = (expr); !fr_checked_)                                               \
            return std::unexpected(std::move(fr_checked_.error()));                                \
    } while (0)

#define FR_ASSIGN(name, expr)                                                                      \
    auto name = (expr);                                                                            \
    if (!name)                                                                                     \
    return std::unexpected(std::move(name.error()))

bool flag_value(const Json& object, std::string_view key) {
    return args::flag(object, key) == true;
}

// Labels of one variant: "Linux FUSE read" or "Linux FUSE ready-read".
struct Variant {
    bool ready;
    std::string top;     // "Linux FUSE read hydration"
    std::string entry;   // "Linux FUSE ready-read entry" (ready only)
    std::string request; // "Linux FUSE read request"
};

Variant variant(bool ready) {
    const std::string base = ready ? "Linux FUSE ready-read" : "Linux FUSE read";
    return {ready, base + " hydration", base + " entry", base + " request"};
}

// The `request` member of a reply or an entry.
Checked<Json> request_metadata(const Variant& v, const Json& request) {
    FR_TRY(mcp_assert_false_flag(request, "file_contents_returned", v.request));
    FR_TRY(mcp_assert_false_flag(request, "secret_values_returned", v.request));
    Json out = Json::object();
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> texts{
        {{"path", "path"}, {"provider", "provider"}, {"daemon_route", "daemon route"}}};
    // All three are read before any is screened.
    for (const auto& [key, noun] : texts) {
        FR_ASSIGN(value, mcp_string_field(request, key, v.request));
        out[std::string(key)] = std::move(*value);
    }
    for (const auto& [key, noun] : texts)
        FR_TRY(mcp_validate_public_metadata(out[std::string(key)].get<std::string>(),
                                            v.request + " " + std::string(noun)));
    out["ready_for_background_job"] = flag_value(request, "ready_for_background_job");
    Json missing = Json::array();
    if (const Json* list = args::member(request, "missing_metadata"); list && list->is_array())
        for (const auto& item : *list)
            if (item.is_string()) {
                FR_TRY(mcp_validate_public_metadata(item.get_ref<const std::string&>(),
                                                    v.request + " missing metadata"));
                missing.push_back(item);
            }
    out["missing_metadata"] = std::move(missing);
    FR_ASSIGN(bucket, mcp_optional_string_field(request, "bucket", v.request));
    // Screened like every other field, in both variants.
    if (*bucket)
        FR_TRY(mcp_validate_public_metadata(**bucket, v.request + " bucket"));
    out["bucket"] = *bucket ? Json(**bucket) : Json(nullptr);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

Checked<Json> job_of(const Json& object, const std::string& missing, bool auth_used) {
    const Json* job = args::member(object, "job");
    if (job == nullptr)
        return std::unexpected(missing);
    return mcp_provider_hydration_job_result(*job, auth_used);
}

void add_disclosure_flags(Json& out, bool auth_used) {
    out["daemon_auth_used"] = auth_used;
    response::write_not_returned(out,
                                 {"daemon_token_path_returned",
                                  "daemon_token_values_returned",
                                  "file_contents_returned",
                                  "secret_values_returned"});
}

// The top-level checks shared by both variants: flags, queued/dry_run, scope and mount.
Checked<Json> top_level(const Variant& v, const Json& reply) {
    if (!reply.is_object())
        return std::unexpected("daemon " + v.top + " response was not an object");
    for (const std::string_view flag :
         {"native_api_called", "file_contents_returned", "secret_values_returned"})
        FR_TRY(mcp_assert_false_flag(reply, flag, v.top));
    Json out = Json::object();
    out["source"] = "daemon";
    out["queued"] = flag_value(reply, "queued");
    out["dry_run"] = flag_value(reply, "dry_run");
    FR_ASSIGN(scope, mcp_string_field(reply, "scope", v.top));
    std::optional<std::string> path;
    if (!v.ready) {
        FR_ASSIGN(read_path, mcp_string_field(reply, "path", v.top));
        path = std::move(*read_path);
    }
    FR_ASSIGN(mount, mcp_string_field(reply, "mount_point", v.top));
    FR_TRY(mcp_validate_public_metadata(*scope, v.top + " scope"));
    if (path)
        FR_TRY(mcp_validate_public_metadata(*path, v.top + " path"));
    FR_TRY(mcp_validate_public_metadata(*mount, v.top + " mount"));
    out["scope"] = std::move(*scope);
    out["mount_point"] = std::move(*mount);
    if (path)
        out["path"] = std::move(*path);
    return out;
}

Checked<Json> mcp_linux_fuse_read_hydration_result(const Json& reply, bool auth_used) {
    const Variant v = variant(false);
    FR_ASSIGN(out, top_level(v, reply));
    FR_ASSIGN(inode, mcp_u64_field(reply, "inode", v.top));
    const Json* request = args::member(reply, "request");
    if (request == nullptr || !request->is_object())
        return std::unexpected(std::string("Linux FUSE read hydration response omitted request "
                                           "metadata"));
    FR_ASSIGN(metadata, request_metadata(v, *request));
    FR_ASSIGN(job,
              job_of(reply, "Linux FUSE read hydration response omitted job metadata", auth_used));
    (*out)["inode"] = *inode;
    (*out)["request"] = std::move(*metadata);
    (*out)["job"] = std::move(*job);
    add_disclosure_flags(*out, auth_used);
    return std::move(*out);
}

Checked<Json> ready_entry(const Variant& v, const Json& entry, bool auth_used) {
    if (!entry.is_object())
        return std::unexpected(
            std::string("Linux FUSE ready-read hydration entry was not an object"));
    for (const std::string_view flag :
         {"native_api_called", "file_contents_returned", "secret_values_returned"})
        FR_TRY(mcp_assert_false_flag(entry, flag, v.entry));
    FR_ASSIGN(path, mcp_string_field(entry, "path", v.entry));
    FR_ASSIGN(inode, mcp_u64_field(entry, "inode", v.entry));
    FR_TRY(mcp_validate_public_metadata(*path, v.entry + " path"));
    const Json* request = args::member(entry, "request");
    if (request == nullptr || !request->is_object())
        return std::unexpected(std::string("Linux FUSE ready-read entry omitted request metadata"));
    FR_ASSIGN(metadata, request_metadata(v, *request));
    FR_ASSIGN(job, job_of(entry, "Linux FUSE ready-read entry omitted job metadata", auth_used));
    Json out = Json::object();
    out["path"] = std::move(*path);
    out["inode"] = *inode;
    out["request"] = std::move(*metadata);
    out["job"] = std::move(*job);
    out["native_api_called"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

Checked<Json> mcp_linux_fuse_ready_read_hydration_result(const Json& reply, bool auth_used) {
    const Variant v = variant(true);
    FR_ASSIGN(out, top_level(v, reply));
    const Json* entries = args::member(reply, "entries");
    if (entries == nullptr || !entries->is_array())
        return std::unexpected(std::string("Linux FUSE ready-read hydration response omitted "
                                           "entries"));
    Json rebuilt = Json::array();
    for (const auto& entry : *entries) {
        FR_ASSIGN(one, ready_entry(v, entry, auth_used));
        rebuilt.push_back(std::move(*one));
    }
    for (const std::string_view key : {"requested_limit",
                                       "effective_limit",
                                       "provider_hydration_request_count",
                                       "ready_provider_hydration_request_count",
                                       "queued_count",
                                       "skipped_count"}) {
        FR_ASSIGN(count, mcp_u64_field(reply, key, v.top));
        (*out)[std::string(key)] = *count;
    }
    (*out)["truncated"] = flag_value(reply, "truncated");
    (*out)["entries"] = std::move(rebuilt);
    add_disclosure_flags(*out, auth_used);
    return std::move(*out);
}

Checked<std::string> required_text(const Json& arguments, std::string_view key) {
    auto text = optional_string_argument(arguments, key);
    if (!text)
        return std::unexpected(args::missing_argument(key));
    return std::move(*text);
}

ToolOutcome queue_read_hydration(const McpServer& server, const Json& arguments, bool ready) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    const std::string label =
        ready ? "Linux FUSE ready-read hydration queue" : "Linux FUSE read hydration queue";
    std::optional<std::string> path;
    if (!ready) {
        FR_ASSIGN(read_path, required_text(arguments, "path"));
        path = std::move(*read_path);
    }
    FR_ASSIGN(mount, required_text(arguments, "mount"));
    // The path names an entry below the mount: the same text rules as any workspace path
    // (no control character, no `..` out, no `.git/` or root `.zorvel/`).
    if (path)
        if (auto parts = zorvel::paths::checked_components(*path); !parts)
            return std::unexpected(parts.error().message());
    if (path)
        FR_TRY(mcp_validate_public_metadata(*path, "Linux FUSE read hydration path"));
    FR_TRY(mcp_validate_public_metadata(*mount,
                                        ready ? "Linux FUSE ready-read hydration mount"
                                              : "Linux FUSE read hydration mount"));
    const auto& route = ready ? zorvel::daemon::routes::k_fuse_ready_read_hydration
                              : zorvel::daemon::routes::k_fuse_read_hydration;
    FR_ASSIGN(call,
              mcp_daemon_call(server.root(), arguments, route, std::string(route.path), label));
    DaemonQuery query;
    // The path names the workspace entry the daemon hydrates: only its checked form goes.
    // The mount is a mount point of the machine, screened above.
    if (path) {
        auto checked =
            args::daemon_path(server.root(), "path", *path, zorvel::paths::PathUse::incoming);
        if (!checked)
            return std::unexpected(std::move(checked.error()));
        query.add("path", *checked);
    }
    query.add("mount", *mount);
    FR_TRY(mcp_append_optional_pair(query, arguments, "scope"));
    if (!ready)
        mcp_append_optional_number_pair(query, arguments, "inode");
    FR_TRY(mcp_append_optional_pair(query, arguments, "provider"));
    FR_TRY(mcp_append_optional_pair(query, arguments, "bucket"));
    FR_TRY(mcp_append_optional_pair_as(query, arguments, "provider_endpoint", "endpoint"));
    for (const std::string_view key :
         {"region", "access_key_env", "secret_key_env", "session_token_env"})
        FR_TRY(mcp_append_optional_pair(query, arguments, key));
    mcp_append_true_flag_pair(query, arguments, "force_path_style");
    for (const std::string_view key : {"requested_by", "device_id", "session"})
        FR_TRY(mcp_append_optional_pair(query, arguments, key));
    mcp_append_optional_number_pair(query, arguments, "ttl_seconds");
    mcp_append_optional_number_pair(query, arguments, "download_concurrency");
    if (ready)
        mcp_append_optional_number_pair(query, arguments, "limit");
    mcp_append_true_flag_pair(query, arguments, "dry_run");
    FR_ASSIGN(reply, call_daemon_json(server.root(), *call, query, label));
    FR_ASSIGN(report,
              ready ? mcp_linux_fuse_ready_read_hydration_result(reply->value, reply->auth_used)
                    : mcp_linux_fuse_read_hydration_result(reply->value, reply->auth_used));
    note_daemon_auth(*report, *reply);
    return response::structured_with_error(*report, false);
}

#undef FR_TRY
#undef FR_ASSIGN

} // namespace

void register_fuse_read_tools(ToolTable& table) {
    table.add("queue_linux_fuse_read_hydration",
              [](const McpServer& s, const Json& a) { return queue_read_hydration(s, a, false); });
    table.add("queue_linux_fuse_ready_read_hydration",
              [](const McpServer& s, const Json& a) { return queue_read_hydration(s, a, true); });
}

} // namespace larkspan::mcp
