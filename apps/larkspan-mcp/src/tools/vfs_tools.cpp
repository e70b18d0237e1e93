// The virtual file system tools: capabilities, stat, list and materialize over the
// real-directory provider, hydration leases, and hydration from the local object store
// and from S3-compatible storage. Metadata only: no tool returns file contents, and
// credentials travel only as the names of environment variables.
#include <zorvel/objects/localfs.hpp>
#include <zorvel/provider/workspace_source.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/local_hydration.hpp>
#include <zorvel/vfs/provider.hpp>

#include <algorithm>
#include <tuple>
#include <vector>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

// Answers eleven tool calls about paths under the server root; each handler reads its JSON
// arguments, asks the directory provider, the lease store or a hydration routine, and turns the
// result into one answer or an early failure. Hydrating a single path takes two calls:
// `request_hydration_lease` stores a lease for the path's plan, and `hydrate_path_from_localfs`
// later finds it by path, device and session and restores under it. Both look at the path through
// `hydration_target` first, so a path found in place is answered before the state is opened. The
// tree tools need no lease id or earlier call and pass a lifetime and a limit on instead. The
// handlers keep nothing between calls; what lasts is in the state reached through `Context`.
constexpr const char* k_default_access_key_env = "AWS_ACCESS_KEY_ID";
constexpr const char* k_default_secret_key_env = "AWS_SECRET_ACCESS_KEY";

namespace fs = std::filesystem;
using zorvel::json::Json;
using zorvel::state::LocalState;
using zorvel::vfs::RealDirectoryProvider;

// Fifteen minutes, used when `ttl_seconds` is missing, by the lease request and both tree tools.
constexpr std::int64_t k_vfs_ttl_seconds = 900;
// The limit both tree tools pass on when the call names none.
constexpr std::uint64_t k_vfs_limit = 100;

using state_access::failed;

// Success carries a reference, not a state of its own, so handlers reach the database through
// `get()` and must not treat it as theirs to keep. Listing leases goes through
// `open_state_for_read` instead, which may succeed without any state.
std::expected<std::reference_wrapper<LocalState>, std::string>
open_vfs_for_change(Context& context) {
    return state_access::open_state_for_write(context);
}

namespace fields = zorvel::fields;
using zorvel::state::StateVfsHydrationLease;
using zorvel::vfs::VfsMaterializeReport;

// The answers, each a record and its fields; none returns file contents or secrets.
struct VfsAlreadyHydrated {
    // Taken from the finished plan, not from the caller's argument, so it can be spelled
    // differently from what was asked.
    std::string path;
    std::string message;
    VfsMaterializeReport materialize;
};

// `lease` is written as an explicit null, so a caller of `request_hydration_lease` finds the key
// in both possible answers and can tell them apart by it or by `already_hydrated`.
constexpr auto k_vfs_already_hydrated_fields =
    std::tuple{fields::field("path", &VfsAlreadyHydrated::path),
               fields::constant("already_hydrated", true),
               fields::field("message", &VfsAlreadyHydrated::message),
               fields::field("materialize", &VfsAlreadyHydrated::materialize),
               fields::constant("lease", nullptr),
               fields::nothing_returned()};

struct VfsStatAnswer {
    std::string path;
    std::optional<zorvel::vfs::VfsEntry> entry;
};

constexpr auto k_vfs_stat_fields = std::tuple{fields::field("path", &VfsStatAnswer::path),
                                              fields::constant("provider", "real_directory"),
                                              fields::field("entry", &VfsStatAnswer::entry),
                                              fields::nothing_returned()};

// What the request's time reached is shown as that, never as the whole folder.
struct VfsListAnswer {
    std::string path;
    std::vector<zorvel::vfs::VfsEntry> entries;
    // Set just when the listing was cut short; `incomplete` is derived from it, so there is no
    // second flag to keep in step.
    std::optional<std::string> incomplete_reason;
};

constexpr auto k_vfs_list_fields = std::tuple{
    fields::field("path", &VfsListAnswer::path),
    fields::constant("provider", "real_directory"),
    fields::field("entries", &VfsListAnswer::entries),
    fields::computed_or_absent("incomplete",
                               [](const VfsListAnswer& a) {
                                   // Gives true or nothing, not false: a full listing carries
                                   // neither `incomplete` nor `incomplete_reason`, and a cut one
                                   // carries both.
                                   return a.incomplete_reason ? std::optional(true) : std::nullopt;
                               }),
    fields::field_or_absent("incomplete_reason", &VfsListAnswer::incomplete_reason),
    fields::nothing_returned()};

struct VfsLeaseAnswer {
    std::string path;
    // The look taken before the lease was created, holding the plan the lease was made from.
    VfsMaterializeReport materialize;
    StateVfsHydrationLease lease;
};

constexpr auto k_vfs_lease_fields =
    std::tuple{fields::field("path", &VfsLeaseAnswer::path),
               fields::field("materialize", &VfsLeaseAnswer::materialize),
               fields::field("lease", &VfsLeaseAnswer::lease),
               fields::nothing_returned()};

struct VfsLeaseList {
    // Stays empty when there is no state to read, which callers see as an ordinary empty list.
    std::vector<StateVfsHydrationLease> leases;
};

constexpr auto k_vfs_lease_list_fields =
    std::tuple{fields::field("leases", &VfsLeaseList::leases), fields::nothing_returned()};

struct VfsLeaseRevoked {
    std::int64_t id = 0;
    // What the store reported for this id; false is still a normal answer, not a failed call.
    bool revoked = false;
};

constexpr auto k_vfs_lease_revoked_fields =
    std::tuple{fields::field("id", &VfsLeaseRevoked::id),
               fields::field("revoked", &VfsLeaseRevoked::revoked),
               fields::nothing_returned()};

struct VfsSessionLeasesRevoked {
    std::string session;
    // Repeats the device the caller gave, so the answer shows which scope the count belongs to.
    std::optional<std::string> device_id;
    std::uint64_t revoked_count = 0;
};

constexpr auto k_vfs_session_leases_revoked_fields =
    std::tuple{fields::field("session", &VfsSessionLeasesRevoked::session),
               fields::field("device_id", &VfsSessionLeasesRevoked::device_id),
               fields::field("revoked_count", &VfsSessionLeasesRevoked::revoked_count),
               fields::nothing_returned()};

struct VfsPathHydrated {
    std::string path;
    VfsMaterializeReport materialize_before;
    // The lease as the restore handed it back, not the one looked up before it.
    StateVfsHydrationLease lease;
    zorvel::objects::LocalfsHydrationRestore restored;
    // A fresh look after the restore; set beside `materialize_before` it shows what the call
    // changed.
    VfsMaterializeReport materialize_after;
    std::optional<std::string> error; // the restore held, the lease could not be consumed
};

constexpr auto k_vfs_path_hydrated_fields =
    std::tuple{fields::field("path", &VfsPathHydrated::path),
               fields::field("materialize_before", &VfsPathHydrated::materialize_before),
               fields::field("lease", &VfsPathHydrated::lease),
               fields::field("restored", &VfsPathHydrated::restored),
               fields::field("materialize_after", &VfsPathHydrated::materialize_after),
               fields::field_or_absent("error", &VfsPathHydrated::error),
               fields::nothing_returned()};

// The field list holds member pointers into one record type, so `record` and `list` must be
// declared as a pair; a list belonging to another record does not compile.
template <class R, class List>
ToolOutcome vfs_answer(const R& record, const List& list) {
    return response::structured_with_error(fields::write(record, list), false);
}

// A trimmed string argument; blank counts as absent.
std::optional<std::string> trimmed(const Json& arguments, std::string_view name) {
    auto value = args::string(arguments, name);
    if (!value)
        return std::nullopt;
    const auto text = zorvel::text::trim(*value);
    // "  MY_KEY " becomes "MY_KEY", while "   " becomes nothing, so a `value_or` default at the
    // call covers blank and missing input alike.
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

// What a single-path hydration tool works from: the path's report, with its skeleton plan,
// or the plan of a placeholder already in place as its plan says (`done`: a retry after a
// lost reply or a kill, or another hydration that came first). A file removed between the
// two looks makes the path a skeleton again, so it is looked at once more. Anything else
// (a file of the user's own, a path no manifest names) is not planned.
struct HydrationTarget {
    zorvel::vfs::VfsMaterializeReport report;
    std::optional<zorvel::vfs::VfsHydrationPlan> done;
};

// On success exactly one case holds: `done` is set, or the report carries a hydration plan.
// Callers answer the first case and then dereference the plan without testing it, so a new way out
// of this function must keep that rule.
std::expected<HydrationTarget, ToolFailure> hydration_target(const McpServer& server,
                                                             const std::string& path) {
    const RealDirectoryProvider provider(server.root());
    // The loop header has no bound; the test at the bottom ends it at the second look at the
    // latest.
    for (int look = 0;; ++look) {
        auto report = provider.materialize(path);
        if (!report)
            return failed(report);
        if (report->hydration_plan)
            return HydrationTarget{.report = std::move(*report), .done = std::nullopt};
        // Two layers of result: an error means the check itself failed, while an empty plan means
        // the path is not a finished placeholder.
        auto done = zorvel::vfs::already_hydrated_plan(server.root(), *report);
        if (!done)
            return failed(done);
        if (*done)
            return HydrationTarget{.report = std::move(*report), .done = std::move(*done)};
        // Suppose the first look sees a file and therefore no plan, and the file is deleted before
        // the finished-plan check. That check comes back empty with `look` at 0 and an entry in
        // the report, so the loop goes round and the second look finds the skeleton's plan. With
        // no entry at all, another look is not tried.
        if (look == 1 || !report->entry)
            return std::unexpected(path + " does not have a skeleton hydration plan");
    }
}

// Needs `done` to be set, since it is dereferenced unchecked. The report shown is the one that
// came with that plan, so the path is not looked at again.
ToolOutcome already_hydrated(const HydrationTarget& target) {
    return vfs_answer(VfsAlreadyHydrated{.path = target.done->path,
                                         .message = "`" + target.done->path
                                                    + "` is already hydrated; nothing was restored",
                                         .materialize = target.report},
                      k_vfs_already_hydrated_fields);
}

ToolOutcome get_vfs_capabilities(const McpServer& server, Context&, const Json&) {
    return response::structured_with_error(RealDirectoryProvider(server.root()).capabilities(),
                                           false);
}

ToolOutcome stat_path(const McpServer& server, Context&, const Json& arguments) {
    // A missing path means the root itself.
    const auto path = args::string(arguments, "path").value_or(".");
    const auto entry = RealDirectoryProvider(server.root()).stat(path);
    if (!entry)
        return failed(entry);
    return vfs_answer(VfsStatAnswer{.path = path, .entry = *entry}, k_vfs_stat_fields);
}

ToolOutcome list_path(const McpServer& server, Context&, const Json& arguments) {
    const auto path = args::string(arguments, "path").value_or(".");
    // Running out of time is not an error here: the entries read so far come back with `cut` set,
    // and the failure branch is left for listings that could not be made.
    const auto listing = RealDirectoryProvider(server.root()).list_as_far_as_time_allows(path);
    if (!listing)
        return failed(listing);
    VfsListAnswer answer{.path = path, .entries = listing->entries, .incomplete_reason = {}};
    // The provider's reason comes first and the advice is appended, so a cut of "time ran out"
    // reads "time ran out; the entries are those read before it ran out, call again to continue".
    if (listing->cut)
        answer.incomplete_reason = *listing->cut
                                   + "; the entries are those read before it ran out, call again "
                                     "to continue";
    return vfs_answer(answer, k_vfs_list_fields);
}

ToolOutcome materialize_path(const McpServer& server, Context&, const Json& arguments) {
    // Required here, where stat and list fall back to the root.
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    // The same look the single-path hydration tools start from: for a skeleton the report carries
    // the hydration plan. No state is opened.
    const auto report = RealDirectoryProvider(server.root()).materialize(*path);
    if (!report)
        return failed(report);
    return response::structured_with_error(*report, false);
}

ToolOutcome
request_hydration_lease(const McpServer& server, Context& context, const Json& arguments) {
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    const auto requested_by = args::string(arguments, "requested_by").value_or("mcp");
    const auto device_id = args::string(arguments, "device_id");
    const auto session = args::string(arguments, "session");
    // Passed on with its sign, leaving the lower bound to the lease store; the provider tree tool
    // has to raise negatives to zero itself because its option is unsigned.
    const auto ttl = args::integer(arguments, "ttl_seconds").value_or(k_vfs_ttl_seconds);

    // Comes before the state is opened, so a path that cannot be leased, or needs no lease, leaves
    // the database alone.
    const auto target = hydration_target(server, *path);
    if (!target)
        return std::unexpected(target.error());
    if (target->done)
        return already_hydrated(*target);
    const auto* report = &target->report;
    // The plan is present: `hydration_target` returns either `done`, answered just above, or a
    // report with a plan.
    const auto plan = *report->hydration_plan;
    auto state = open_vfs_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // Device and session become the lease's scope. A lease requested with session "s1" is found
    // later by a hydrate call that names "s1" again, so the caller has to repeat both values.
    const auto lease =
        state->get().create_vfs_hydration_lease(plan, requested_by, device_id, session, ttl);
    if (!lease)
        return failed(lease);
    return vfs_answer(VfsLeaseAnswer{.path = *path, .materialize = *report, .lease = *lease},
                      k_vfs_lease_fields);
}

ToolOutcome list_hydration_leases(const McpServer&, Context& context, const Json& arguments) {
    const bool all = args::flag(arguments, "all").value_or(false);
    std::vector<zorvel::state::StateVfsHydrationLease> leases;
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    // Opening for read can succeed with no state behind it; then there are no leases to list and
    // the answer is an empty list, not an error.
    if (*state) {
        auto listed = (*state)->list_vfs_hydration_leases(all);
        if (!listed)
            return failed(listed);
        leases = std::move(*listed);
    }
    return vfs_answer(VfsLeaseList{.leases = std::move(leases)}, k_vfs_lease_list_fields);
}

ToolOutcome revoke_hydration_lease(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::required_integer(arguments, "id");
    if (!id)
        return std::unexpected(id.error());
    auto state = open_vfs_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // Failure of the store and "nothing revoked" are kept apart: the first ends the call, the
    // second is answered as `revoked: false`.
    const auto revoked = state->get().revoke_vfs_hydration_lease(*id);
    if (!revoked)
        return failed(revoked);
    return vfs_answer(VfsLeaseRevoked{.id = *id, .revoked = *revoked}, k_vfs_lease_revoked_fields);
}

ToolOutcome
revoke_hydration_session_leases(const McpServer&, Context& context, const Json& arguments) {
    const auto session = args::required_string(arguments, "session");
    if (!session)
        return std::unexpected(session.error());
    const auto device_id = args::string(arguments, "device_id");
    auto state = open_vfs_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // A missing `device_id` is handed on as empty, with no current device put in its place.
    const auto count = state->get().revoke_vfs_hydration_leases_for_session(*session, device_id);
    if (!count)
        return failed(count);
    return vfs_answer(VfsSessionLeasesRevoked{.session = *session,
                                              .device_id = device_id,
                                              .revoked_count = *count},
                      k_vfs_session_leases_revoked_fields);
}

ToolOutcome
hydrate_path_from_localfs(const McpServer& server, Context& context, const Json& arguments) {
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    const auto device_id = args::string(arguments, "device_id");
    const auto session = args::string(arguments, "session");
    // Kept for the second look after the restore; `hydration_target` makes a provider of its own.
    const RealDirectoryProvider provider(server.root());
    const auto target = hydration_target(server, *path);
    if (!target)
        return std::unexpected(target.error());
    if (target->done)
        return already_hydrated(*target);
    const auto* before = &target->report;
    const auto plan = *before->hydration_plan;
    // Hash and size must both be in the plan. A plan lacking either is refused here, before the
    // state is opened and a lease is looked up.
    if (!plan.sha256)
        return std::unexpected(plan.path + " hydration plan does not include a verified sha256");
    if (!plan.size)
        return std::unexpected(plan.path + " hydration plan does not include a size");

    auto state = open_vfs_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // The one way in: a live lease granted earlier for exactly this path and scope.
    const auto lease =
        state->get().active_vfs_hydration_lease_for_path_with_scope(plan.path, device_id, session);
    // Three outcomes: the lookup failed, it found no lease, or it found one. This tool does not
    // create a missing lease, so the second is refused and the caller must request one first.
    if (!lease)
        return failed(lease);
    if (!*lease)
        return std::unexpected(plan.path + " has no active hydration lease");
    // The argument wins, then the plan, then a fixed fallback. With no arguments and a plan that
    // names neither, the bucket is "default" and the object key is the path itself, so
    // `docs/a.txt` is fetched under the key `docs/a.txt`.
    const auto bucket = args::string(arguments, "bucket").value_or(plan.bucket.value_or("default"));
    const auto object_key =
        args::string(arguments, "object_key").value_or(plan.object_key.value_or(plan.path));
    // The lease is dereferenced twice, once for the lookup's success and once for the lease found;
    // both were tested above.
    const auto one =
        zorvel::vfs::restore_under_lease(*state, server.root(), plan, **lease, bucket, object_key);
    if (!one) {
        // Another hydration may have put the file in place meanwhile: that is done work.
        if (const auto now = hydration_target(server, plan.path); now && now->done)
            return already_hydrated(*now);
        // The restore's own error is reported even when the second look failed too, since that
        // look's error says nothing about why the restore did not hold.
        return failed(one);
    }
    // An error from here on does not undo the restore: the file is already in place, and a
    // repeated call meets it in `hydration_target` first.
    const auto after = provider.materialize(plan.path);
    if (!after)
        return failed(after);
    // A restore that held while its lease could not be consumed is still answered in full, with
    // the lease problem in `error`; returning a failure instead would hide that the file is there.
    return vfs_answer(VfsPathHydrated{.path = plan.path,
                                      .materialize_before = *before,
                                      .lease = one->lease,
                                      .restored = one->restored,
                                      .materialize_after = *after,
                                      .error = one->lease_error},
                      k_vfs_path_hydrated_fields);
}

ToolOutcome
hydrate_tree_from_localfs(const McpServer& server, Context& context, const Json& arguments) {
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    // The bucket stays empty when not given, unlike in the single-path tool, which settles on one
    // before restoring. `dry_run` is off unless asked for.
    zorvel::vfs::LocalfsHydrationTreeOptions options{
        .bucket = args::string(arguments, "bucket"),
        .requested_by = args::string(arguments, "requested_by").value_or("mcp"),
        .device_id = args::string(arguments, "device_id"),
        .session = args::string(arguments, "session"),
        .ttl_seconds = args::integer(arguments, "ttl_seconds").value_or(k_vfs_ttl_seconds),
        .limit = args::count(arguments, "limit").value_or(k_vfs_limit),
        .dry_run = args::flag(arguments, "dry_run").value_or(false),
    };
    // The state is handed over as a callback, so this handler does not open it and the tree
    // routine decides when to. The callback captures `context` by reference and must not be kept
    // beyond this call.
    const auto report = zorvel::vfs::hydrate_localfs_tree(
        server.root(), *path, options, [&] { return context.state_for_write(); });
    if (!report)
        return failed(report);
    return response::structured(*report);
}

ToolOutcome
hydrate_tree_from_provider(const McpServer& server, Context& context, const Json& arguments) {
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    // The names the call falls back to are judged as if given: their values go to the same
    // endpoint.
    Json named = arguments;
    // With `access_key_env` blank and `secret_key_env` missing, both defaults are written into
    // `named`. They must be the same constants the options below fall back to, and blankness must
    // be judged by the same `trimmed`, or the check would approve one name while the hydration
    // reads another.
    for (const auto& [key, fallback] : {std::pair{"access_key_env", k_default_access_key_env},
                                        std::pair{"secret_key_env", k_default_secret_key_env}})
        if (!trimmed(arguments, key))
            named[key] = fallback;
    // Read before the credential check because it picks the route the names are judged for.
    // Leaving it out means a real run.
    const bool dry_run = args::flag(arguments, "dry_run").value_or(false);
    // A dry run reads no value and sends nothing: only the names are judged.
    if (auto allowed = check_credential_arguments(
            server.root(), named, dry_run ? CredentialRoute::none_sent : CredentialRoute::direct);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    auto device_id = trimmed(arguments, "device_id");
    // A real run without a device takes this machine's id from the state. A dry run skips the
    // step, so it opens no state here and leaves the device empty.
    if (!dry_run && !device_id) {
        auto state = open_vfs_for_change(context);
        if (!state)
            return std::unexpected(state.error());
        auto current = state->get().current_device_id();
        if (!current)
            return failed(current);
        device_id = std::move(*current);
    }
    // Kept signed until it is raised to zero in the options: -5 becomes 0 there, while casting it
    // first would wrap to 18446744073709551611.
    const auto ttl = args::integer(arguments, "ttl_seconds").value_or(k_vfs_ttl_seconds);
    // Built from `arguments`, not from `named`, which served the check alone. Text goes through
    // `trimmed`, so a blank endpoint, region or bucket counts as not given.
    zorvel::provider::ProviderHydrationTreeOptions options{
        .access_key_env = trimmed(arguments, "access_key_env").value_or(k_default_access_key_env),
        .secret_key_env = trimmed(arguments, "secret_key_env").value_or(k_default_secret_key_env),
        .session_token_env = trimmed(arguments, "session_token_env"),
        .provider = trimmed(arguments, "provider"),
        .bucket = trimmed(arguments, "bucket"),
        .endpoint = trimmed(arguments, "endpoint"),
        .region = trimmed(arguments, "region"),
        .force_path_style = args::flag(arguments, "force_path_style").value_or(false),
        .requested_by = trimmed(arguments, "requested_by").value_or("mcp"),
        .device_id = std::move(device_id),
        .session = trimmed(arguments, "session"),
        // Negative lifetimes end at the shortest lease, as the lease store clamps them.
        .ttl_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(ttl, 0)),
        .limit = args::count(arguments, "limit").value_or(k_vfs_limit),
        .download_concurrency = args::count(arguments, "download_concurrency").value_or(1),
        .dry_run = dry_run,
    };
    // The context is not passed, so whatever this handler needs from its state, such as the device
    // id, has to be in the options by now.
    const auto report = zorvel::provider::hydrate_provider_tree(server.root(), *path, options);
    // The error is flattened to text with its chain of causes, where the other handlers pass
    // theirs to `failed`.
    if (!report)
        return std::unexpected(report.error().display_chain());
    return response::structured(*report);
}

} // namespace

// The handlers sit in an unnamed namespace, so this function is their one way out of the file: a
// new tool is unreachable until it is added here. The strings are the names callers send, so
// renaming one breaks them even if the handler stays. Each handler takes server, context and
// arguments, used or not, to fit the table.
void register_vfs_tools(ToolTable& table) {
    table.add("get_vfs_capabilities", get_vfs_capabilities);
    table.add("stat_path", stat_path);
    table.add("list_path", list_path);
    table.add("materialize_path", materialize_path);
    table.add("request_hydration_lease", request_hydration_lease);
    table.add("list_hydration_leases", list_hydration_leases);
    table.add("revoke_hydration_lease", revoke_hydration_lease);
    table.add("revoke_hydration_session_leases", revoke_hydration_session_leases);
    table.add("hydrate_path_from_localfs", hydrate_path_from_localfs);
    table.add("hydrate_tree_from_localfs", hydrate_tree_from_localfs);
    table.add("hydrate_tree_from_provider", hydrate_tree_from_provider);
}

} // namespace larkspan::mcp
