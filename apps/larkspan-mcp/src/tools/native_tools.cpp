// Availability intents and the native operation queue. Every change and its event belong
// to the state store; the handlers read arguments, make one core call and shape the answer.
// Nothing here mounts, registers or calls a native API.
#include <zorvel/paths/paths.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/linux_fuse3_plan.hpp>
#include <zorvel/vfs/macos_file_provider_plan.hpp>
#include <zorvel/vfs/native_adapter_kind.hpp>
#include <zorvel/vfs/native_planning.hpp>
#include <zorvel/vfs/native_preflight.hpp>
#include <zorvel/vfs/windows_cloud_files_repair.hpp>

#include <tuple>
#include <vector>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>
#include <larkspan/mcp/tool_table.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using response::structured_with_error;
using zorvel::json::Json;
using zorvel::state::LocalState;
using zorvel::state::StateVfsNativeOperation;

// Used by claim and refresh when the arguments carry no `lease_seconds`; a value that is given
// goes to the store unchanged.
constexpr std::int64_t k_default_lease_seconds = 300;

using state_access::failed;

// Success holds a reference wrapper, so callers reach the store through `state->get()`. The
// handlers call this after reading their arguments, so a call with a missing or bad argument
// returns its error before the state is opened for writing.
std::expected<std::reference_wrapper<LocalState>, std::string>
open_native_for_change(Context& context) {
    return state_access::open_state_for_write(context);
}

namespace fields = zorvel::fields;
using zorvel::state::StateVfsAvailabilityIntent;

// The answers, each a record and its fields; none carries file contents or secrets.
template <class R, class List>
ToolOutcome native_answer(const R& record, const List& list) {
    // The `false` is the error flag: a handler gets here once its core call has succeeded, and
    // failures leave earlier as `std::unexpected`.
    return structured_with_error(fields::write<Json>(record, list), false);
}

struct IntentSet {
    std::string path;
    StateVfsAvailabilityIntent intent;
};

// The field list, not the struct, decides what is written. A member added to a record stays out of
// the answer until its list names it. Setting either kind of intent gives the same constant for
// `mutates_filesystem`.
constexpr auto k_intent_set_fields = std::tuple{fields::field("path", &IntentSet::path),
                                                fields::field("intent", &IntentSet::intent),
                                                fields::constant("mutates_filesystem", false),
                                                fields::nothing_returned()};

struct IntentList {
    std::optional<std::string> path;
    bool include_cleared = false;
    std::vector<StateVfsAvailabilityIntent> intents;
};

// The count is computed from the vector when the answer is written, so it cannot disagree with
// `intents`: two intents give `intent_count` 2, and a workspace with no state gives 0 beside an
// empty list.
constexpr auto k_intent_list_fields = std::tuple{
    fields::field("path", &IntentList::path),
    fields::field("include_cleared", &IntentList::include_cleared),
    fields::computed("intent_count", [](const IntentList& l) { return l.intents.size(); }),
    fields::field("intents", &IntentList::intents),
    fields::nothing_returned()};

struct IntentCleared {
    std::string path;
    bool cleared = false;
};

constexpr auto k_intent_cleared_fields =
    std::tuple{fields::field("path", &IntentCleared::path),
               fields::field("cleared", &IntentCleared::cleared),
               fields::constant("mutates_filesystem", false),
               fields::nothing_returned()};

struct NativeOperationAnswer {
    StateVfsNativeOperation operation;
};

constexpr auto k_native_operation_answer_fields = std::tuple{
    fields::field("operation", &NativeOperationAnswer::operation), fields::nothing_returned()};

// An empty `adapter` means the list was not filtered, and `include_inactive` repeats the caller's
// `all` flag, so the reader can tell which question the rows answer.
struct NativeOperationList {
    std::optional<std::string> adapter;
    bool include_inactive = false;
    std::vector<StateVfsNativeOperation> operations;
};

constexpr auto k_native_operation_list_fields =
    std::tuple{fields::field("adapter", &NativeOperationList::adapter),
               fields::field("include_inactive", &NativeOperationList::include_inactive),
               fields::computed("operation_count",
                                [](const NativeOperationList& l) { return l.operations.size(); }),
               fields::field("operations", &NativeOperationList::operations),
               fields::nothing_returned()};

// An empty `operation` is a normal result, not an error: the claim call worked but gave no row.
struct NativeOperationClaim {
    std::optional<StateVfsNativeOperation> operation;
};

// `claimed` is derived from whether a row is present, so the flag and the `operation` field cannot
// contradict each other.
constexpr auto k_native_operation_claim_fields = std::tuple{
    fields::computed("claimed",
                     [](const NativeOperationClaim& c) { return c.operation.has_value(); }),
    fields::field("operation", &NativeOperationClaim::operation),
    fields::nothing_returned()};

// Holds both what was planned and what was stored. In a dry run `staged` stays empty while `plan`
// is still filled in.
struct NativeStageReport {
    std::string root;
    std::string path;
    std::string adapter;
    bool dry_run = false;
    zorvel::vfs::NativeAdapterOperationPlan plan;
    std::vector<StateVfsNativeOperation> staged;
};

// `staged_count` counts the rows the store handed back, not the operations in the plan, so a dry
// run reports 0 however long its plan is.
constexpr auto k_native_stage_report_fields = std::tuple{
    fields::field("root", &NativeStageReport::root),
    fields::field("path", &NativeStageReport::path),
    fields::field("adapter", &NativeStageReport::adapter),
    fields::field("dry_run", &NativeStageReport::dry_run),
    fields::field("plan", &NativeStageReport::plan),
    fields::computed("staged_count", [](const NativeStageReport& r) { return r.staged.size(); }),
    fields::field("staged_operations", &NativeStageReport::staged),
    fields::constant("mutates_filesystem", false),
    fields::constant("native_api_called", false),
    fields::nothing_returned()};

// Absent or not a string: no filter; a string: its canonical label ("auto" is this host's).
std::expected<std::optional<std::string>, std::string>
parse_optional_native_adapter_argument(const Json& arguments) {
    const auto label = args::string(arguments, "adapter");
    // The result has two layers: the outer error is a label that could not be parsed, and a
    // success holding an empty optional means no filter. Callers must test the outer layer before
    // they use the inner one.
    if (!label)
        return std::optional<std::string>{};
    auto kind = zorvel::vfs::NativeAdapterKindParser::parse_or_current(*label);
    if (!kind)
        return failed(kind);
    // The caller's spelling is replaced by the label of the parsed kind, so the store filters on
    // one fixed form per adapter.
    return std::optional<std::string>{std::string(zorvel::vfs::native_adapter_label(*kind))};
}

// --- Availability intents ---

ToolOutcome set_intent(const McpServer& server, Context& context, const Json& arguments, bool pin) {
    // Shared body of `pin_path` and `mark_path_evictable`. The argument checks, the path check and
    // the answer are the same for both, and `pin` decides just which store call is made.
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    // This holds a value in every case, "mcp" when the caller names nobody, while `device_id` and
    // `session` stay empty when they are not given.
    const std::optional<std::string> requested_by =
        args::string(arguments, "requested_by").value_or("mcp");
    const auto device_id = args::string(arguments, "device_id");
    const auto session = args::string(arguments, "session");
    // An intent names a workspace entry: never one through a link out of the root, nor
    // `.git/` or the root `.zorvel/`.
    if (auto checked =
            zorvel::paths::resolve_under_root(server.root(), *path, zorvel::paths::PathUse::local);
        !checked)
        return failed(checked);
    // Opened after the path check, so a refused path returns its error without the state being
    // opened for writing.
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // The store gets the path as the caller wrote it. The resolved path from the check above is
    // used for its pass or fail alone.
    auto intent = pin ? state->get().set_vfs_pin_intent(*path, requested_by, device_id, session)
                      : state->get().set_vfs_evict_intent(*path, requested_by, device_id, session);
    if (!intent)
        return failed(intent);
    // The path in the answer comes from the stored intent rather than from the argument, so it
    // shows the entry the store recorded.
    return native_answer(IntentSet{.path = intent->path, .intent = *intent}, k_intent_set_fields);
}

ToolOutcome pin_path(const McpServer& server, Context& context, const Json& arguments) {
    return set_intent(server, context, arguments, true);
}

ToolOutcome mark_path_evictable(const McpServer& server, Context& context, const Json& arguments) {
    return set_intent(server, context, arguments, false);
}

// With a `path` this is a lookup that gives zero or one intent; without one it lists them. Both
// forms fill the same vector, so the answer has one shape either way.
ToolOutcome get_availability_intents(const McpServer&, Context& context, const Json& arguments) {
    const bool all = args::flag(arguments, "all").value_or(false);
    const auto path = args::string(arguments, "path");
    std::vector<zorvel::state::StateVfsAvailabilityIntent> intents;
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    // A successful open can still hold nothing, when there is no state to read. The vector then
    // stays empty and the caller gets a count of 0 instead of an error.
    if (*state) {
        if (path) {
            // `all` is handed to the lookup as well as to the list, so a cleared intent can be
            // asked for by its path too.
            auto one = (*state)->vfs_availability_intent_for_path(*path, all);
            if (!one)
                return failed(one);
            // The outer layer was the failure test; this inner one asks whether the path has an
            // intent. If it has none, the answer is an empty list.
            if (*one)
                intents.push_back(std::move(**one));
        } else {
            auto list = (*state)->list_vfs_availability_intents(all);
            if (!list)
                return failed(list);
            intents = std::move(*list);
        }
    }
    return native_answer(
        IntentList{.path = path, .include_cleared = all, .intents = std::move(intents)},
        k_intent_list_fields);
}

ToolOutcome clear_availability_intent(const McpServer&, Context& context, const Json& arguments) {
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // The store returns a flag, which goes into the answer as it is: `cleared: false` is an
    // ordinary reply, and just a failed call becomes an error.
    auto cleared = state->get().clear_vfs_availability_intent(*path);
    if (!cleared)
        return failed(cleared);
    return native_answer(IntentCleared{.path = *path, .cleared = *cleared},
                         k_intent_cleared_fields);
}

// --- Native operation queue ---

ToolOutcome operation_answer(const zorvel::Result<std::optional<StateVfsNativeOperation>>& row,
                             std::int64_t id) {
    // Refresh, complete, fail, retry and cancel all end here. There are three outcomes: a store
    // failure is passed on, a missing row becomes an error, and a row becomes the answer. The
    // failure test must come first, because `*row` may be read only when the result holds a value.
    if (!row)
        return failed(row);
    // The store reports an unknown id as an empty row, which is turned into an error here because
    // the caller named that operation: id 42 gives "native operation `42` was not found".
    if (!*row)
        return std::unexpected("native operation `" + std::to_string(id) + "` was not found");
    return native_answer(NativeOperationAnswer{.operation = **row},
                         k_native_operation_answer_fields);
}

ToolOutcome
list_native_adapter_operations(const McpServer&, Context& context, const Json& arguments) {
    // Parsed before the state is opened, so a bad label is an error even in a workspace that has
    // no state yet.
    const auto adapter = parse_optional_native_adapter_argument(arguments);
    if (!adapter)
        return std::unexpected(adapter.error());
    const bool all = args::flag(arguments, "all").value_or(false);
    std::vector<StateVfsNativeOperation> rows;
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    // With no state to read, the queue is reported as empty, in the same shape as a real list.
    if (*state) {
        auto list = (*state)->list_vfs_native_operations(*adapter, all);
        if (!list)
            return failed(list);
        rows = std::move(*list);
    }
    return native_answer(NativeOperationList{.adapter = *adapter,
                                             .include_inactive = all,
                                             .operations = std::move(rows)},
                         k_native_operation_list_fields);
}

// Claims one operation for a worker: the one named by `operation_id`, or else the next one the
// store offers for the adapter. Finding nothing to claim is reported as `claimed: false`, unlike
// the calls that go through `operation_answer`, where a missing row is an error.
ToolOutcome
claim_native_adapter_operation(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::integer(arguments, "operation_id");
    // The label is checked even when an id is given, so a bad `adapter` fails the call although
    // the claim by id does not use the filter.
    const auto adapter = parse_optional_native_adapter_argument(arguments);
    if (!adapter)
        return std::unexpected(adapter.error());
    // A caller may leave the worker out here, but refresh has no default for it. To extend such a
    // claim the caller must name a worker, and the name used here was "mcp-native".
    const auto worker = args::string(arguments, "worker").value_or("mcp-native");
    const auto lease = args::integer(arguments, "lease_seconds").value_or(k_default_lease_seconds);
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // Both calls give an optional row, so one error test and one answer serve them. The adapter
    // filter matters just for the second, where an empty filter leaves the choice open to every
    // adapter.
    auto row =
        id ? state->get().claim_vfs_native_operation_by_id(*id, worker, lease)
           : state->get().claim_next_vfs_native_operation_for_worker(*adapter, worker, lease);
    if (!row)
        return failed(row);
    return native_answer(NativeOperationClaim{.operation = std::move(*row)},
                         k_native_operation_claim_fields);
}

// Extends the lease on an operation. Unlike complete, fail and cancel, it insists on a worker name
// and does not pass an empty one to the store.
ToolOutcome
refresh_native_adapter_operation(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::required_integer(arguments, "operation_id");
    if (!id)
        return std::unexpected(id.error());
    const auto worker = args::required_string(arguments, "worker");
    if (!worker)
        return std::unexpected(worker.error());
    // The default is the fixed one, not the length used at claim time: an operation claimed with
    // `lease_seconds` 60 and refreshed without the argument is refreshed with 300.
    const auto lease = args::integer(arguments, "lease_seconds").value_or(k_default_lease_seconds);
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    return operation_answer(state->get().refresh_vfs_native_operation_lease(*id, *worker, lease),
                            *id);
}

ToolOutcome
complete_native_adapter_operation(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::required_integer(arguments, "operation_id");
    if (!id)
        return std::unexpected(id.error());
    // Left empty when not given and passed on that way. No default name is filled in, so the store
    // can tell a call with no worker from one by "mcp-native".
    const auto worker = args::string(arguments, "worker");
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    return operation_answer(state->get().complete_vfs_native_operation(*id, worker), *id);
}

ToolOutcome
fail_native_adapter_operation(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::required_integer(arguments, "operation_id");
    if (!id)
        return std::unexpected(id.error());
    const auto worker = args::string(arguments, "worker");
    // A fallback text is used so that the store is handed a reason for the failure even when the
    // caller gives none.
    const auto error = args::string(arguments, "error").value_or("native adapter operation failed");
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    return operation_answer(state->get().fail_vfs_native_operation(*id, error, worker), *id);
}

ToolOutcome
retry_native_adapter_operation(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::required_integer(arguments, "operation_id");
    if (!id)
        return std::unexpected(id.error());
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // Takes the id alone: a retry names no worker, so whoever runs the operation next has to claim
    // it.
    return operation_answer(state->get().retry_vfs_native_operation(*id), *id);
}

ToolOutcome
cancel_native_adapter_operation(const McpServer&, Context& context, const Json& arguments) {
    const auto id = args::required_integer(arguments, "operation_id");
    if (!id)
        return std::unexpected(id.error());
    // Optional, as for complete and fail; an empty worker goes to the store as it is.
    const auto worker = args::string(arguments, "worker");
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    return operation_answer(state->get().cancel_vfs_native_operation(*id, worker), *id);
}

// Works on leases across the queue, or on one adapter's when `adapter` is given, so it takes no
// operation id and answers with a report instead of a row.
ToolOutcome
recover_native_adapter_operations(const McpServer&, Context& context, const Json& arguments) {
    const auto adapter = parse_optional_native_adapter_argument(arguments);
    if (!adapter)
        return std::unexpected(adapter.error());
    // Off unless asked for; the flag goes straight to the store, which applies it.
    const bool force = args::flag(arguments, "force").value_or(false);
    auto state = open_native_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    auto report = state->get().recover_vfs_native_operation_leases(*adapter, force);
    if (!report)
        return failed(report);
    return structured_with_error(zorvel::state::to_json(*report), false);
}

// --- Native adapter planning and staging ---

constexpr std::uint64_t k_default_plan_limit = 1000;

// Differs from `parse_optional_native_adapter_argument` in what a missing `adapter` means. There
// it is no filter; here the parser picks the current adapter, because a plan or a preflight needs
// exactly one kind.
std::expected<zorvel::vfs::NativeAdapterKind, std::string>
adapter_or_current(const Json& arguments) {
    const auto label = args::string(arguments, "adapter");
    // The view inside the optional points into `label`, so `label` must stay alive through this
    // call.
    auto kind = zorvel::vfs::NativeAdapterKindParser::parse_or_current(
        label ? std::optional<std::string_view>(*label) : std::nullopt);
    if (!kind)
        return failed(kind);
    return *kind;
}

// The state is not used, which is why the context has no name: the plan is made from the root, the
// path, the limit and the adapter.
ToolOutcome plan_native_placeholders(const McpServer& server, Context&, const Json& arguments) {
    const auto adapter = adapter_or_current(arguments);
    if (!adapter)
        return std::unexpected(adapter.error());
    const auto path = args::string(arguments, "path").value_or(".");
    const auto limit = args::count(arguments, "limit").value_or(k_default_plan_limit);
    auto plan = zorvel::vfs::plan_native_placeholders(server.root(), path, limit, *adapter);
    if (!plan)
        return failed(plan);
    return structured_with_error(zorvel::vfs::to_json(*plan), false);
}

// The preflight returns its report directly and not as a result that can fail, so the label is the
// one thing that can make this tool return an error. Whatever the preflight finds has to be read
// from the report.
ToolOutcome preflight_native_adapter(const McpServer&, Context&, const Json& arguments) {
    const auto adapter = adapter_or_current(arguments);
    if (!adapter)
        return std::unexpected(adapter.error());
    return structured_with_error(
        zorvel::vfs::to_json(zorvel::vfs::preflight_native_adapter(*adapter)), false);
}

// Turns the current availability intents into planned adapter operations and, with `apply`, stores
// those operations in the queue. Claim, refresh and complete then act on queued rows. Without
// `apply` the same plan is returned and no row is stored.
ToolOutcome
stage_native_adapter_operations(const McpServer& server, Context& context, const Json& arguments) {
    const auto adapter = adapter_or_current(arguments);
    if (!adapter)
        return std::unexpected(adapter.error());
    const auto path = args::string(arguments, "path").value_or(".");
    const zorvel::vfs::NativeAdapterOperationPlanOptions options{
        .adapter = *adapter,
        .limit = args::count(arguments, "limit").value_or(k_default_plan_limit),
        .requested_by = args::string(arguments, "requested_by").value_or("mcp"),
        .device_id = args::string(arguments, "device_id"),
        .session = args::string(arguments, "session")};
    // Staging has to be asked for; a call without `apply` is a dry run.
    const bool apply = args::flag(arguments, "apply").value_or(false);

    std::vector<zorvel::state::StateVfsAvailabilityIntent> intents;
    // Doubles as the mode flag further down: it is set in the `apply` branch alone, so a null
    // `writer` means that nothing is staged.
    LocalState* writer = nullptr;
    if (apply) {
        auto state = open_native_for_change(context);
        if (!state)
            return std::unexpected(state.error());
        // The pointer outlives `state`, which goes out of scope with this block. That works
        // because `state` holds a reference to the store and does not own it.
        writer = &state->get();
        // `false` leaves cleared intents out, here and in the dry run below, so both modes plan
        // from the same kind of list. Reading through the write handle means the intents come from
        // the same store the rows go into.
        auto listed = writer->list_vfs_availability_intents(false);
        if (!listed)
            return failed(listed);
        intents = std::move(*listed);
    } else {
        auto state = state_access::open_state_for_read(context);
        if (!state)
            return std::unexpected(state.error());
        // A dry run in a workspace with no state still plans, with an empty list of intents.
        if (*state) {
            auto listed = (*state)->list_vfs_availability_intents(false);
            if (!listed)
                return failed(listed);
            intents = std::move(*listed);
        }
    }
    auto plan = zorvel::vfs::plan_native_adapter_operations(server.root(), path, options, intents);
    if (!plan)
        return failed(plan);
    std::vector<StateVfsNativeOperation> staged;
    // Runs after planning has succeeded, so a failed plan leaves the queue as it was.
    if (writer) {
        auto rows = writer->stage_vfs_native_operations(plan->operations);
        if (!rows)
            return failed(rows);
        staged = std::move(*rows);
    }
    // The initialisers run in the order written, so `path` and `adapter` are read from the plan
    // before `plan` is moved from. Keep `plan` after them here and in the struct, since designated
    // initialisers must follow the order of the members.
    return native_answer(
        NativeStageReport{.root = zorvel::display_path(server.root()),
                          .path = plan->path,
                          .adapter = std::string(zorvel::vfs::native_adapter_label(plan->adapter)),
                          .dry_run = !apply,
                          .plan = std::move(*plan),
                          .staged = std::move(staged)},
        k_native_stage_report_fields);
}

// `mount` has no default, unlike `path`, which falls back to the root itself. The result is a
// plan, and the state is not touched.
ToolOutcome plan_linux_fuse_mount(const McpServer& server, Context&, const Json& arguments) {
    const auto mount = args::required_string(arguments, "mount");
    if (!mount)
        return std::unexpected(mount.error());
    const auto path = args::string(arguments, "path").value_or(".");
    const auto limit = args::count(arguments, "limit").value_or(k_default_plan_limit);
    auto plan = zorvel::vfs::plan_linux_fuse3_mount(server.root(), *mount, path, limit);
    if (!plan)
        return failed(plan);
    return response::structured(zorvel::vfs::to_json(*plan));
}

// Has two paths: without `apply` it reads the queue and reports, and with `apply` and `confirm` it
// hands the open store to the repair. Both take the same options and the same required
// `sync_root`.
ToolOutcome
repair_windows_cloud_files(const McpServer& server, Context& context, const Json& arguments) {
    const auto sync_root = args::required_string(arguments, "sync_root");
    if (!sync_root)
        return std::unexpected(sync_root.error());
    // The switches default to off, so a call with `sync_root` alone is a plain report. The default
    // limit is 100 here, not the 1000 of the planning tools.
    const zorvel::vfs::WindowsCloudFilesRepairOptions options{
        .limit = args::count(arguments, "limit").value_or(100),
        .retry_failed = args::flag(arguments, "retry_failed").value_or(false),
        .recover_claimed = args::flag(arguments, "recover_claimed").value_or(false),
        .force_recover = args::flag(arguments, "force_recover").value_or(false),
        .apply = args::flag(arguments, "apply").value_or(false),
        .confirm = args::flag(arguments, "confirm").value_or(false)};
    if (options.apply) {
        // Refused before the read-write open, so an unconfirmed apply creates no database.
        if (!options.confirm)
            return std::unexpected("invalid command: confirmed approval is required before "
                                   "repairing Windows Cloud Files state");
        auto state = open_native_for_change(context);
        if (!state)
            return std::unexpected(state.error());
        auto report = zorvel::vfs::apply_windows_cloud_files_repair(
            server.root(), *sync_root, *state, options);
        if (!report)
            return failed(report);
        return response::structured(zorvel::vfs::to_json(*report));
    }
    std::vector<StateVfsNativeOperation> rows;
    auto state = state_access::open_state_for_read(context);
    if (!state)
        return std::unexpected(state.error());
    // The adapter label is fixed because this tool serves one adapter, and `true` brings in
    // inactive operations as well. With no state the report is made from an empty list.
    if (*state) {
        auto listed =
            (*state)->list_vfs_native_operations(std::string("windows_cloud_files"), true);
        if (!listed)
            return failed(listed);
        rows = std::move(*listed);
    }
    auto report = zorvel::vfs::windows_cloud_files_repair_report(
        server.root(), *sync_root, rows, options, nullptr);
    if (!report)
        return failed(report);
    return response::structured(zorvel::vfs::to_json(*report));
}

// Trimmed; blank counts as absent.
std::optional<std::string> trimmed_string(const Json& arguments, std::string_view name) {
    // For example "  Notes " becomes "Notes", while "" and "   " both give an empty optional, so a
    // planner cannot mistake blank text for a chosen name.
    auto value = args::string(arguments, name);
    if (!value || zorvel::text::is_blank(*value))
        return std::nullopt;
    return std::string(zorvel::text::trim(*value));
}

ToolOutcome
plan_macos_file_provider_domain(const McpServer& server, Context&, const Json& arguments) {
    const auto path = args::string(arguments, "path").value_or(".");
    // The four names stay empty when absent or blank, which leaves it to the planner to handle a
    // missing one.
    const zorvel::vfs::MacosFileProviderDomainPlanOptions options{
        .domain_identifier = trimmed_string(arguments, "domain_identifier"),
        .display_name = trimmed_string(arguments, "display_name"),
        .extension_bundle_identifier = trimmed_string(arguments, "extension_bundle_identifier"),
        .document_storage_path = trimmed_string(arguments, "document_storage_path"),
        .limit = args::count(arguments, "limit").value_or(k_default_plan_limit)};
    auto plan = zorvel::vfs::plan_macos_file_provider_domain(server.root(), path, options);
    if (!plan)
        return failed(plan);
    return response::structured(zorvel::vfs::to_json(*plan));
}

} // namespace

// The handlers have internal linkage, so other source files reach them through this table. A new
// handler cannot be called until it has a row here, and the string is the name it is looked up by.
void register_native_tools(ToolTable& table) {
    table.add("pin_path", pin_path);
    table.add("mark_path_evictable", mark_path_evictable);
    table.add("get_availability_intents", get_availability_intents);
    table.add("clear_availability_intent", clear_availability_intent);
    table.add("list_native_adapter_operations", list_native_adapter_operations);
    table.add("claim_native_adapter_operation", claim_native_adapter_operation);
    table.add("refresh_native_adapter_operation", refresh_native_adapter_operation);
    table.add("complete_native_adapter_operation", complete_native_adapter_operation);
    table.add("fail_native_adapter_operation", fail_native_adapter_operation);
    table.add("retry_native_adapter_operation", retry_native_adapter_operation);
    table.add("cancel_native_adapter_operation", cancel_native_adapter_operation);
    table.add("recover_native_adapter_operations", recover_native_adapter_operations);
    table.add("plan_native_placeholders", plan_native_placeholders);
    table.add("preflight_native_adapter", preflight_native_adapter);
    table.add("stage_native_adapter_operations", stage_native_adapter_operations);
    table.add("plan_linux_fuse_mount", plan_linux_fuse_mount);
    table.add("plan_macos_file_provider_domain", plan_macos_file_provider_domain);
    table.add("repair_windows_cloud_files", repair_windows_cloud_files);
}

} // namespace larkspan::mcp
