// Provider read hydration of a Linux FUSE mount, queued as daemon background jobs: one path,
// or every placeholder that is ready. Credentials travel only as variable names.
#include "daemon_call.hpp"
#include "linux_fuse_checks.hpp"
#include "provider_hydration_job.hpp"

#include <zorvel/daemon/routes.hpp>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

constexpr std::string_view k_job_kind = "fs.provider.tree.hydrate";
constexpr std::string_view k_read_route = zorvel::daemon::routes::k_fuse_read_hydration.path;

// The labels that differ between the single-path and the ready command.
struct Labels {
    std::string_view mount;
    std::string_view scope;
    std::string_view requested_by;
    std::string_view session;
};

constexpr Labels k_single{"ZorvelFS read hydration mount",
                          "ZorvelFS read hydration scope",
                          "ZorvelFS read hydration requester",
                          "ZorvelFS read hydration session"};
constexpr Labels k_ready{"ZorvelFS ready read hydration mount",
                         "ZorvelFS ready read hydration scope",
                         "ZorvelFS ready read hydration requester",
                         "ZorvelFS ready read hydration session"};

struct CheckedProvider {
    std::optional<std::string> provider, bucket, endpoint, region, access_key_env, secret_key_env,
        session_token_env, requested_by, device_id, session;
};

// A scope narrows the run to a folder (the whole workspace as "."); none when blank.
Result<std::optional<std::string>> checked_scope(const fs::path& root,
                                                 const std::optional<std::string>& scope,
                                                 std::string_view label) {
    const auto given = cloud::non_empty_owned(scope);
    if (!given)
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(std::string checked,
                      desktop_workspace_file_path(root, *given, label, WholeWorkspace::allowed));
    return std::optional<std::string>(std::move(checked));
}

// In the fixed order: provider, bucket, endpoint, region, the three variable names,
// requester, device id, session.
Result<CheckedProvider>
check_provider(const fs::path& root, const ProviderOptions& o, const Labels& labels) {
    using Field = zorvel::object_providers::CredentialField;
    CheckedProvider c;
    ZORVEL_TRY_ASSIGN(c.provider,
                      cloud::desktop_optional_public_metadata(o.provider, "ZorvelFS provider"));
    ZORVEL_TRY_ASSIGN(c.bucket,
                      cloud::desktop_optional_public_metadata(o.bucket, "ZorvelFS bucket"));
    // The daemon sends the credentials these variables hold to this endpoint.
    ZORVEL_TRY_ASSIGN(c.endpoint,
                      cloud::desktop_optional_credential_endpoint(
                          root, o.endpoint, "ZorvelFS provider endpoint"));
    ZORVEL_TRY_ASSIGN(
        c.region, cloud::desktop_optional_public_metadata(o.region, "ZorvelFS provider region"));
    // A dry run reads no value and sends nothing: its names are judged alone.
    const bool dry_run = o.dry_run.value_or(false);
    const auto name = [&](const std::optional<std::string>& value,
                          Field field,
                          std::string_view label) {
        return dry_run
                   ? cloud::desktop_optional_credential_name(root, value, field, label)
                   : cloud::desktop_optional_credential_env(root, value, field, c.endpoint, label);
    };
    ZORVEL_TRY_ASSIGN(
        c.access_key_env,
        name(o.access_key_env, Field::access_key, "ZorvelFS access key environment variable"));
    ZORVEL_TRY_ASSIGN(
        c.secret_key_env,
        name(o.secret_key_env, Field::secret_key, "ZorvelFS secret key environment variable"));
    ZORVEL_TRY_ASSIGN(c.session_token_env,
                      name(o.session_token_env,
                           Field::session_token,
                           "ZorvelFS session token environment variable"));
    ZORVEL_TRY_ASSIGN(c.requested_by,
                      cloud::desktop_optional_public_metadata(o.requested_by, labels.requested_by));
    ZORVEL_TRY_ASSIGN(c.device_id,
                      cloud::desktop_optional_public_metadata(o.device_id, "ZorvelFS device id"));
    ZORVEL_TRY_ASSIGN(c.session,
                      cloud::desktop_optional_public_metadata(o.session, labels.session));
    return c;
}

void provider_query(Query& q, const CheckedProvider& c, const ProviderOptions& o) {
    q.text("provider", c.provider)
        .text("bucket", c.bucket)
        .text("endpoint", c.endpoint)
        .text("region", c.region)
        .text("access_key_env", c.access_key_env)
        .text("secret_key_env", c.secret_key_env)
        .text("session_token_env", c.session_token_env);
    if (o.force_path_style)
        q.flag("force_path_style", *o.force_path_style);
    q.text("requested_by", c.requested_by)
        .text("device_id", c.device_id)
        .text("session", c.session);
    if (o.ttl_seconds)
        q.always("ttl_seconds", std::to_string(*o.ttl_seconds));
    if (o.dry_run)
        q.flag("dry_run", *o.dry_run);
    q.number("download_concurrency", o.download_concurrency);
}

// The request must be the read-hydration job the daemon was asked for, for this path.
bool expected_request(const LinuxFuse3ProviderHydrationRequest& r,
                      std::uint64_t inode,
                      const std::string& path) {
    return !discloses(r.file_contents_returned, r.secret_values_returned)
           && r.background_job_kind == k_job_kind && r.daemon_method == "POST"
           && r.daemon_route == k_read_route && r.inode == inode && r.path == path
           && !linux_fuse_provider_hydration_request_has_unsafe_text(r);
}

// A queued read as shown; the job's own view follows it (checked apart, so it can fail).
using Single = DaemonLinuxFuseReadHydrationQueueResponse;
constexpr auto k_single_fields = std::tuple{fields::field("queued", &Single::queued),
                                            fields::field("dry_run", &Single::dry_run),
                                            fields::field("scope", &Single::scope),
                                            fields::field("path", &Single::path),
                                            fields::field("mount_point", &Single::mount_point),
                                            fields::field("inode", &Single::inode),
                                            fields::field("request", &Single::request)};

struct QueuedRead : Single {
    OrderedJson shown_job;
};

constexpr auto k_queued_read_fields =
    std::tuple{k_single_fields,
               fields::field("job", &QueuedRead::shown_job),
               fields::field("mutates_daemon_state", &Single::queued),
               fields::constant("mutates_filesystem", false),
               fields::constant("native_api_called", false)};

using Entry = DaemonLinuxFuseReadHydrationBulkEntryResponse;
constexpr auto k_entry_fields = std::tuple{fields::field("path", &Entry::path),
                                           fields::field("inode", &Entry::inode),
                                           fields::field("request", &Entry::request)};

struct QueuedEntry : Entry {
    OrderedJson shown_job;
};

constexpr auto k_queued_entry_fields = std::tuple{k_entry_fields,
                                                  fields::field("job", &QueuedEntry::shown_job),
                                                  fields::constant("native_api_called", false),
                                                  fields::nothing_returned()};

using Bulk = DaemonLinuxFuseReadHydrationBulkQueueResponse;
constexpr auto k_bulk_fields = std::tuple{
    fields::field("queued", &Bulk::queued),
    fields::field("dry_run", &Bulk::dry_run),
    fields::field("scope", &Bulk::scope),
    fields::field("mount_point", &Bulk::mount_point),
    fields::field("requested_limit", &Bulk::requested_limit),
    fields::field("effective_limit", &Bulk::effective_limit),
    fields::field("provider_hydration_request_count", &Bulk::provider_hydration_request_count),
    fields::field("ready_provider_hydration_request_count",
                  &Bulk::ready_provider_hydration_request_count),
    fields::field("queued_count", &Bulk::queued_count),
    fields::field("skipped_count", &Bulk::skipped_count),
    fields::field("truncated", &Bulk::truncated)};

struct QueuedBulk : Bulk {
    std::vector<QueuedEntry> shown_entries;
};

constexpr auto k_queued_bulk_fields =
    std::tuple{k_bulk_fields,
               fields::nested("entries", &QueuedBulk::shown_entries, k_queued_entry_fields),
               fields::field("mutates_daemon_state", &Bulk::queued),
               fields::constant("mutates_filesystem", false),
               fields::constant("native_api_called", false)};

} // namespace

Result<OrderedJson> queue_zorvelfs_linux_fuse_read_hydration_for_root(
    const fs::path& root, const DesktopZorvelFsLinuxFuseReadHydrationInput& input) {
    const auto& o = input.provider;
    if (o.ttl_seconds && *o.ttl_seconds < 1)
        return zorvel::fail(refuse("ZorvelFS read hydration TTL must be greater than zero"));
    if (o.download_concurrency && *o.download_concurrency == 0)
        return zorvel::fail(
            refuse("ZorvelFS read hydration concurrency must be greater than zero"));
    constexpr std::string_view k_path_label = "ZorvelFS read hydration path";
    ZORVEL_TRY_ASSIGN(const std::string path,
                      desktop_workspace_file_path(root, input.path, k_path_label));
    ZORVEL_TRY_ASSIGN(const std::string mount,
                      desktop_workspace_file_path(root, input.mount, k_single.mount));
    ZORVEL_TRY_ASSIGN(const auto scope, checked_scope(root, input.scope, k_single.scope));
    ZORVEL_TRY_ASSIGN(const auto provider, check_provider(root, o, k_single));

    const auto& request = api::k_fuse_read_hydration;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    query.always("path", path)
        .always("mount", mount)
        .text("scope", scope)
        .number("inode", input.inode);
    provider_query(query, provider, o);
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_read_hydration));
    if (reply.native_api_called
        || discloses(reply.file_contents_returned, reply.secret_values_returned)
        || !expected_request(reply.request, reply.inode, reply.path))
        return zorvel::fail(refuse_reply("daemon ZorvelFS read hydration response included unsafe "
                                         "fields; refusing to display it in desktop"));
    ZORVEL_TRY(reply_check(cloud::validate_desktop_relative_path(reply.scope, k_single.scope)));
    ZORVEL_TRY(reply_check(cloud::validate_desktop_relative_path(reply.path, k_path_label)));
    ZORVEL_TRY(
        reply_check(cloud::desktop_validate_public_metadata(reply.mount_point, k_single.mount)));
    ZORVEL_TRY(reply_check(cloud::desktop_validate_public_metadata(reply.path, k_path_label)));
    ZORVEL_TRY_ASSIGN(
        auto job,
        desktop_provider_hydration_job_result(root, reply.job, call.metadata.auth_required));
    return result_with(root,
                       true,
                       call.metadata.auth_required,
                       fields::write(QueuedRead{reply, std::move(job)}, k_queued_read_fields));
}

Result<OrderedJson> queue_zorvelfs_linux_fuse_ready_read_hydration_for_root(
    const fs::path& root, const DesktopZorvelFsLinuxFuseReadyReadHydrationInput& input) {
    const auto& o = input.provider;
    if (o.ttl_seconds && *o.ttl_seconds < 1)
        return zorvel::fail(refuse("ZorvelFS ready read hydration TTL must be greater than zero"));
    if (o.download_concurrency && *o.download_concurrency == 0)
        return zorvel::fail(
            refuse("ZorvelFS ready read hydration concurrency must be greater than zero"));
    if (input.limit && *input.limit == 0)
        return zorvel::fail(
            refuse("ZorvelFS ready read hydration limit must be greater than zero"));
    ZORVEL_TRY_ASSIGN(const std::string mount,
                      desktop_workspace_file_path(root, input.mount, k_ready.mount));
    ZORVEL_TRY_ASSIGN(const auto scope, checked_scope(root, input.scope, k_ready.scope));
    ZORVEL_TRY_ASSIGN(const auto provider, check_provider(root, o, k_ready));

    const auto& request = api::k_fuse_ready_read_hydration;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    query.always("mount", mount).text("scope", scope);
    provider_query(query, provider, o);
    query.number("limit", input.limit);
    ZORVEL_TRY_ASSIGN(
        const auto reply,
        request_record(call, request, request.path, query, read_ready_read_hydration));
    bool unsafe = reply.native_api_called
                  || discloses(reply.file_contents_returned, reply.secret_values_returned);
    for (const auto& entry : reply.entries)
        unsafe = unsafe || entry.native_api_called
                 || discloses(entry.file_contents_returned, entry.secret_values_returned)
                 || !expected_request(entry.request, entry.inode, entry.path);
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS ready read hydration response included unsafe "
                         "fields; refusing to display it in desktop"));
    ZORVEL_TRY(reply_check(cloud::validate_desktop_relative_path(reply.scope, k_ready.scope)));
    ZORVEL_TRY(
        reply_check(cloud::desktop_validate_public_metadata(reply.mount_point, k_ready.mount)));
    QueuedBulk shown{reply, {}};
    for (const auto& entry : reply.entries) {
        ZORVEL_TRY(cloud::validate_desktop_relative_path(entry.path,
                                                         "ZorvelFS ready read hydration path"));
        ZORVEL_TRY_ASSIGN(
            auto job,
            desktop_provider_hydration_job_result(root, entry.job, call.metadata.auth_required));
        shown.shown_entries.push_back(QueuedEntry{entry, std::move(job)});
    }
    return result_with(
        root, true, call.metadata.auth_required, fields::write(shown, k_queued_bulk_fields));
}

} // namespace larkspan::desktop::zorvelfs
