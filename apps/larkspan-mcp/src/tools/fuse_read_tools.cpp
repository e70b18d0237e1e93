// Linux FUSE read hydration queued through the daemon, for one path or for every ready
// placeholder of a mount. Replies are rebuilt from the members named here only.
#include "daemon_jobs.hpp"
#include "daemon_reply_detail.hpp"

#include <zorvel/paths/paths.hpp>

#include <array>
#include <tuple>
#include <vector>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

namespace {

using zorvel::json::Json;
using namespace daemon;

// Leaves the enclosing function with the error when `expr` fails and drops any value. The do/while
// makes it a single statement, so it can stand as the body of an unbraced `if` or `for`, as it
// does in several places below.
#define FR_TRY(expr)                                                                               \
    do {                                                                                           \
        if (auto fr_checked_ = (expr); !fr_checked_)                                               \
            return std::unexpected(std::move(fr_checked_.error()));                                \
    } while (0)

// Declares `name` in the enclosing scope, which is why it has no do/while wrapper. It expands to
// two statements, so it must not be the body of an unbraced `if` or loop. `name` is the checked
// result, not the value: callers read `*name`, and the final `return` takes its semicolon from the
// caller.
#define FR_ASSIGN(name, expr)                                                                      \
    auto name = (expr);                                                                            \
    if (!name)                                                                                     \
    return std::unexpected(std::move(name.error()))

// `args::flag` gives an optional, and an empty optional never equals true. A flag it cannot supply
// therefore counts as false and raises no error.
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

// Builds the labels that prefix error texts. With `ready` true, `top` is "Linux FUSE ready-read
// hydration" and `request` is "Linux FUSE ready-read request"; with false the prefix is "Linux
// FUSE read". `entry` is filled in both cases, but only `ready_entry` uses it.
Variant variant(bool ready) {
    const std::string base = ready ? "Linux FUSE ready-read" : "Linux FUSE read";
    return {ready, base + " hydration", base + " entry", base + " request"};
}

namespace fields = zorvel::fields;

// The `request` member of a reply or an entry, as the daemon planned it.
struct FuseReadRequest {
    std::string path;
    std::string provider;
    std::string daemon_route;
    bool ready_for_background_job = false;
    std::vector<std::string> missing_metadata;
    std::optional<std::string> bucket;
};

// Shared by the single-path reply and each ready-read entry, so a field added here appears in both
// answers. It must also be filled, and screened if it is text, in `request_metadata`.
constexpr auto k_fuse_read_request_fields = std::tuple{
    fields::field("path", &FuseReadRequest::path),
    fields::field("provider", &FuseReadRequest::provider),
    fields::field("daemon_route", &FuseReadRequest::daemon_route),
    fields::field("ready_for_background_job", &FuseReadRequest::ready_for_background_job),
    fields::field("missing_metadata", &FuseReadRequest::missing_metadata),
    fields::field("bucket", &FuseReadRequest::bucket),
    fields::nothing_returned()};

// One placeholder of a ready-read reply.
struct FuseReadyEntry {
    std::string path;
    std::uint64_t inode = 0;
    FuseReadRequest request;
    JobRow job;
};

// `native_api_called` can be a constant because `ready_entry` has already run the false-flag check
// on the daemon's own value and returned on failure.
constexpr auto k_fuse_ready_entry_fields =
    std::tuple{fields::field("path", &FuseReadyEntry::path),
               fields::field("inode", &FuseReadyEntry::inode),
               fields::nested("request", &FuseReadyEntry::request, k_fuse_read_request_fields),
               fields::field("job", &FuseReadyEntry::job),
               fields::constant("native_api_called", false),
               fields::nothing_returned()};

// The counts of a ready-read reply, in the order they are read.
struct FuseReadyCounts {
    std::uint64_t requested_limit = 0;
    std::uint64_t effective_limit = 0;
    std::uint64_t provider_hydration_request_count = 0;
    std::uint64_t ready_provider_hydration_request_count = 0;
    std::uint64_t queued_count = 0;
    std::uint64_t skipped_count = 0;
};

// Pairs each reply key with the member that receives it, so that one loop can read all the counts.
// A new count needs a member in the struct, a row here with the array size raised, and a line in
// `k_fuse_ready_reply_fields`; without that last line it would be read but not returned.
constexpr std::array<std::pair<std::string_view, std::uint64_t FuseReadyCounts::*>, 6>
    k_fuse_ready_count_members{{
        {"requested_limit", &FuseReadyCounts::requested_limit},
        {"effective_limit", &FuseReadyCounts::effective_limit},
        {"provider_hydration_request_count", &FuseReadyCounts::provider_hydration_request_count},
        {"ready_provider_hydration_request_count",
         &FuseReadyCounts::ready_provider_hydration_request_count},
        {"queued_count", &FuseReadyCounts::queued_count},
        {"skipped_count", &FuseReadyCounts::skipped_count},
    }};

// A reply of either variant: the single-path members or the ready-read ones.
struct FuseReadReply {
    bool queued = false;
    bool dry_run = false;
    std::string scope;
    std::string mount_point;
    std::optional<std::string> path; // single path only
    std::uint64_t inode = 0;         // single path only
    FuseReadRequest request;         // single path only
    JobRow job;                      // single path only
    FuseReadyCounts counts;          // ready-read only
    bool truncated = false;          // ready-read only
    std::vector<FuseReadyEntry> entries;
    bool auth_used = false;
};

// Placed first in both reply tables, so the two variants open with the same members in the same
// order.
constexpr auto k_fuse_reply_head_fields =
    std::tuple{fields::constant("source", "daemon"),
               fields::field("queued", &FuseReadReply::queued),
               fields::field("dry_run", &FuseReadReply::dry_run),
               fields::field("scope", &FuseReadReply::scope),
               fields::field("mount_point", &FuseReadReply::mount_point)};

constexpr auto k_fuse_reply_flags_fields =
    std::tuple{fields::field("daemon_auth_used", &FuseReadReply::auth_used),
               daemon_token_not_returned(),
               fields::nothing_returned()};

// `path` is held as an optional because the ready-read variant has none. For this table
// `top_level` has always set it, since a single-path reply without a readable `path` is refused
// there.
constexpr auto k_fuse_read_reply_fields =
    std::tuple{k_fuse_reply_head_fields,
               fields::field_or_absent("path", &FuseReadReply::path),
               fields::field("inode", &FuseReadReply::inode),
               fields::nested("request", &FuseReadReply::request, k_fuse_read_request_fields),
               fields::field("job", &FuseReadReply::job),
               k_fuse_reply_flags_fields};

// The count fields go through two member pointers, first to `counts` and then to the number inside
// it. The grouping exists in the struct only: each count gets its own key beside `truncated` and
// `entries`.
constexpr auto k_fuse_ready_reply_fields = std::tuple{
    k_fuse_reply_head_fields,
    fields::field("requested_limit", &FuseReadReply::counts, &FuseReadyCounts::requested_limit),
    fields::field("effective_limit", &FuseReadReply::counts, &FuseReadyCounts::effective_limit),
    fields::field("provider_hydration_request_count",
                  &FuseReadReply::counts,
                  &FuseReadyCounts::provider_hydration_request_count),
    fields::field("ready_provider_hydration_request_count",
                  &FuseReadReply::counts,
                  &FuseReadyCounts::ready_provider_hydration_request_count),
    fields::field("queued_count", &FuseReadReply::counts, &FuseReadyCounts::queued_count),
    fields::field("skipped_count", &FuseReadReply::counts, &FuseReadyCounts::skipped_count),
    fields::field("truncated", &FuseReadReply::truncated),
    fields::nested("entries", &FuseReadReply::entries, k_fuse_ready_entry_fields),
    k_fuse_reply_flags_fields};

// Turns the daemon's `request` object into the public form, for both variants. The two false-flag
// checks come first, so a request that fails them is dropped before any of its text is read. Any
// failure refuses the whole request, and with it the reply that holds it.
Checked<FuseReadRequest> request_metadata(const Variant& v, const Json& request) {
    FR_TRY(mcp_assert_false_flag(request, "file_contents_returned", v.request));
    FR_TRY(mcp_assert_false_flag(request, "secret_values_returned", v.request));
    FuseReadRequest out;
    // Each row holds the JSON key, the wording for messages and the destination. For
    // `daemon_route` a screening failure is labelled "Linux FUSE read request daemon route". The
    // pointers aim into `out`, so it must stay in place until both loops are done.
    const std::array<std::tuple<std::string_view, std::string_view, std::string*>, 3> texts{
        {{"path", "path", &out.path},
         {"provider", "provider", &out.provider},
         {"daemon_route", "daemon route", &out.daemon_route}}};
    // All three are read before any is screened.
    for (const auto& [key, noun, target] : texts) {
        FR_ASSIGN(value, mcp_string_field(request, key, v.request));
        *target = std::move(*value);
    }
    for (const auto& [key, noun, target] : texts)
        FR_TRY(mcp_validate_public_metadata(*target, v.request + " " + std::string(noun)));
    out.ready_for_background_job = flag_value(request, "ready_for_background_job");
    // Read leniently: a missing or non-array list leaves the vector empty, and items that are not
    // strings are skipped. A list of "size", 3 and "etag" would give "size" and "etag".
    if (const Json* list = args::member(request, "missing_metadata"); list && list->is_array())
        for (const auto& item : *list)
            if (item.is_string()) {
                // Screened before it is stored, and one refused item fails the whole request. The
                // item is not quietly left out.
                FR_TRY(mcp_validate_public_metadata(item.get_ref<const std::string&>(),
                                                    v.request + " missing metadata"));
                out.missing_metadata.push_back(item.get<std::string>());
            }
    // There are two layers here: `bucket` holds the outcome of the read, `*bucket` is the optional
    // and `**bucket` is the text. A request without a bucket passes with the optional empty.
    FR_ASSIGN(bucket, mcp_optional_string_field(request, "bucket", v.request));
    // Screened like every other field, in both variants.
    if (*bucket)
        FR_TRY(mcp_validate_public_metadata(**bucket, v.request + " bucket"));
    out.bucket = std::move(*bucket);
    return out;
}

// Checks only that `job` is present and leaves its shape to `job_row`. The caller supplies the
// text for a missing job, because a reply and an entry word it differently.
Checked<JobRow> job_of(const Json& object, const std::string& missing, bool auth_used) {
    const Json* job = args::member(object, "job");
    if (job == nullptr)
        return std::unexpected(missing);
    return job_row(JobFamily::provider_hydration, *job, auth_used);
}

// The top-level checks shared by both variants: flags, queued/dry_run, scope and mount.
Checked<FuseReadReply> top_level(const Variant& v, const Json& reply, bool auth_used) {
    if (!reply.is_object())
        return std::unexpected("daemon " + v.top + " response was not an object");
    // These flags are checked before any other member is read, so a reply that fails them is
    // refused whatever else it contains.
    for (const std::string_view flag :
         {"native_api_called", "file_contents_returned", "secret_values_returned"})
        FR_TRY(mcp_assert_false_flag(reply, flag, v.top));
    FuseReadReply out;
    out.auth_used = auth_used;
    out.queued = flag_value(reply, "queued");
    out.dry_run = flag_value(reply, "dry_run");
    FR_ASSIGN(scope, mcp_string_field(reply, "scope", v.top));
    std::optional<std::string> path;
    // Only the single-path variant reads `path`. In a ready-read reply a top-level `path` is
    // neither checked nor returned, as the paths there belong to the entries.
    if (!v.ready) {
        FR_ASSIGN(read_path, mcp_string_field(reply, "path", v.top));
        path = std::move(*read_path);
    }
    FR_ASSIGN(mount, mcp_string_field(reply, "mount_point", v.top));
    // Screening starts only once every text has been read. A reply with no `mount_point` and an
    // unacceptable scope is therefore reported for the mount, and callers see the errors in that
    // order.
    FR_TRY(mcp_validate_public_metadata(*scope, v.top + " scope"));
    if (path)
        FR_TRY(mcp_validate_public_metadata(*path, v.top + " path"));
    FR_TRY(mcp_validate_public_metadata(*mount, v.top + " mount"));
    out.scope = std::move(*scope);
    out.mount_point = std::move(*mount);
    out.path = std::move(path);
    return out;
}

// Checks the reply in a fixed order: the shared members, then `inode`, `request` and `job`. The
// answer is written from the typed record at the end, so members of the daemon's reply that have
// no field here do not reach the caller.
Checked<Json> mcp_linux_fuse_read_hydration_result(const Json& reply, bool auth_used) {
    const Variant v = variant(false);
    FR_ASSIGN(out, top_level(v, reply, auth_used));
    FR_ASSIGN(inode, mcp_u64_field(reply, "inode", v.top));
    const Json* request = args::member(reply, "request");
    // Absent and wrongly typed are treated alike, which lets `request_metadata` assume that it is
    // given an object.
    if (request == nullptr || !request->is_object())
        return std::unexpected(std::string("Linux FUSE read hydration response omitted request "
                                           "metadata"));
    FR_ASSIGN(metadata, request_metadata(v, *request));
    FR_ASSIGN(job,
              job_of(reply, "Linux FUSE read hydration response omitted job metadata", auth_used));
    out->inode = *inode;
    out->request = std::move(*metadata);
    out->job = std::move(*job);
    return fields::write<Json>(*out, k_fuse_read_reply_fields);
}

// Repeats for one placeholder the flag checks that `top_level` makes for the reply, because a
// clean outer flag says nothing about the entries. Entry errors use `v.entry` as their label,
// while errors inside the request use `v.request`.
Checked<FuseReadyEntry> ready_entry(const Variant& v, const Json& entry, bool auth_used) {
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
    return FuseReadyEntry{.path = std::move(*path),
                          .inode = *inode,
                          .request = std::move(*metadata),
                          .job = std::move(*job)};
}

// The result is all or nothing: the first entry that fails a check fails the call, and no partial
// list is returned. An empty `entries` array is valid and gives an empty list, but a missing one
// is an error.
Checked<Json> mcp_linux_fuse_ready_read_hydration_result(const Json& reply, bool auth_used) {
    const Variant v = variant(true);
    FR_ASSIGN(out, top_level(v, reply, auth_used));
    const Json* entries = args::member(reply, "entries");
    if (entries == nullptr || !entries->is_array())
        return std::unexpected(std::string("Linux FUSE ready-read hydration response omitted "
                                           "entries"));
    for (const auto& entry : *entries) {
        FR_ASSIGN(one, ready_entry(v, entry, auth_used));
        out->entries.push_back(std::move(*one));
    }
    // The counts are copied from the reply and not worked out from `entries`. Unlike `truncated`,
    // which falls back to false, each count must be readable or the reply is refused.
    for (const auto& [key, member] : k_fuse_ready_count_members) {
        FR_ASSIGN(count, mcp_u64_field(reply, key, v.top));
        out->counts.*member = *count;
    }
    out->truncated = flag_value(reply, "truncated");
    return fields::write<Json>(*out, k_fuse_ready_reply_fields);
}

// Makes an optional text argument mandatory by turning its absence into the usual missing-argument
// failure. The path and the mount both come through here.
Checked<std::string> required_text(const Json& arguments, std::string_view key) {
    auto text = optional_string_argument(arguments, key);
    if (!text)
        return std::unexpected(args::missing_argument(key));
    return std::move(*text);
}

// Runs both tools. Arguments are checked first, then the query is built, and it is sent only by
// `call_daemon_json` near the end, so an argument refused on the way never reaches the daemon as a
// queued job. The reply is then rebuilt by the function for the chosen variant.
ToolOutcome
queue_read_hydration(const McpServer& server, Context&, const Json& arguments, bool ready) {
    // Comes before the other arguments are read, so a refusal here takes precedence over a missing
    // `path` or `mount`.
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    const std::string label =
        ready ? "Linux FUSE ready-read hydration queue" : "Linux FUSE read hydration queue";
    std::optional<std::string> path;
    // The ready variant works on a whole mount, so it neither requires a `path` nor looks at one
    // that was given. The empty optional then switches off the path steps below.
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
    // Prepared before the query so that a failure here ends the call early. `label` is given both
    // here and to `call_daemon_json`.
    FR_ASSIGN(call,
              mcp_daemon_call(server.root(), arguments, route, std::string(route.path), label));
    DaemonQuery query;
    // The path names the workspace entry the daemon hydrates: only its checked form goes.
    // The mount is a mount point of the machine, screened above.
    if (path) {
        // What goes into the query is `checked`, not the raw argument. Sending `*path` instead
        // would bypass this step, even though the text has already passed the two checks above.
        auto checked =
            args::daemon_path(server.root(), "path", *path, zorvel::paths::PathUse::incoming);
        if (!checked)
            return std::unexpected(std::move(checked.error()));
        query.add("path", *checked);
    }
    query.add("mount", *mount);
    FR_TRY(mcp_append_optional_pair(query, arguments, "scope"));
    // `inode` belongs to a single placeholder, so it is sent only with a path; `limit` further
    // down is sent only for ready-read. Each is ignored when given to the other tool.
    if (!ready)
        mcp_append_optional_number_pair(query, arguments, "inode");
    FR_TRY(mcp_append_optional_pair(query, arguments, "provider"));
    FR_TRY(mcp_append_optional_pair(query, arguments, "bucket"));
    // The only pair whose tool argument and query key have different names. The plain helper would
    // send it under the wrong key.
    FR_TRY(mcp_append_optional_pair_as(query, arguments, "provider_endpoint", "endpoint"));
    for (const std::string_view key :
         {"region", "access_key_env", "secret_key_env", "session_token_env"})
        FR_TRY(mcp_append_optional_pair(query, arguments, key));
    // The flag and number helpers are called without `FR_TRY`, so they cannot end the call here,
    // whereas a failing text argument does.
    mcp_append_true_flag_pair(query, arguments, "force_path_style");
    for (const std::string_view key : {"requested_by", "device_id", "session"})
        FR_TRY(mcp_append_optional_pair(query, arguments, key));
    mcp_append_optional_number_pair(query, arguments, "ttl_seconds");
    mcp_append_optional_number_pair(query, arguments, "download_concurrency");
    if (ready)
        mcp_append_optional_number_pair(query, arguments, "limit");
    mcp_append_true_flag_pair(query, arguments, "dry_run");
    FR_ASSIGN(reply, call_daemon_json(server.root(), *call, query, label));
    // Only the chosen branch runs. Both take `auth_used` from this call's reply, and it ends up in
    // the job rows and in `daemon_auth_used`.
    FR_ASSIGN(report,
              ready ? mcp_linux_fuse_ready_read_hydration_result(reply->value, reply->auth_used)
                    : mcp_linux_fuse_read_hydration_result(reply->value, reply->auth_used));
    // Has to run before the answer is built from `*report`, or anything it adds would be lost.
    note_daemon_auth(*report, *reply);
    return response::structured_with_error(*report, false);
}

#undef FR_TRY
#undef FR_ASSIGN

} // namespace

// The table's handlers take three arguments, so each lambda supplies the fourth one, `ready`, that
// separates the two tools.
void register_fuse_read_tools(ToolTable& table) {
    table.add("queue_linux_fuse_read_hydration",
              [](const McpServer& s, Context& context, const Json& a) {
                  return queue_read_hydration(s, context, a, false);
              });
    table.add("queue_linux_fuse_ready_read_hydration",
              [](const McpServer& s, Context& context, const Json& a) {
                  return queue_read_hydration(s, context, a, true);
              });
}

} // namespace larkspan::mcp
