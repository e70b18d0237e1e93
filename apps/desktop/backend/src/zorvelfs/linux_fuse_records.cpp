/*
 * Turns the daemon's JSON about Linux FUSE mounts into typed records, and writes mount rows and
 * hydration requests back out as JSON. Each reader hands read_record the JSON value, a record name
 * and a constexpr table that pairs keys with member pointers. Readers nest by being template
 * arguments in those tables: the list reply's table names read_mount, whose table names
 * read_action, so one call walks the whole reply. Hydration requests use one table in both
 * directions, while mounts have a second set of tables for writing. The tables are constants, so
 * the readers share no mutable state and can be called in any order.
 */
#include "linux_fuse_records.hpp"

#include "record_table.hpp"

#include <zorvel/support/fields.hpp>

#include <array>
#include <tuple>

namespace larkspan::desktop::zorvelfs::detail {

namespace {

using Action = DesktopZorvelFsLinuxFuseMountAction;
using Mount = DesktopZorvelFsLinuxFuseMount;
using HydrationRequest = LinuxFuse3ProviderHydrationRequest;

// Reading table for one action. The key text and the member pointer are given separately, so the
// compiler does not check that they agree: renaming a member leaves the daemon's key alone, and a
// mistyped key still compiles. An action has no optional members, and its rows are all req.
constexpr auto k_action = std::to_array<Field<Action>>(
    {req<&Action::id>("id"),
     req<&Action::label>("label"),
     req<&Action::daemon_method>("daemon_method"),
     req<&Action::daemon_path>("daemon_path"),
     req<&Action::requires_running_mount>("requires_running_mount"),
     req<&Action::user_approval_recommended>("user_approval_recommended"),
     req<&Action::mutates_daemon_state>("mutates_daemon_state"),
     req<&Action::mutates_sqlite_state>("mutates_sqlite_state"),
     req<&Action::mutates_filesystem>("mutates_filesystem"),
     req<&Action::native_api_called>("native_api_called"),
     req<&Action::file_contents_returned>("file_contents_returned"),
     req<&Action::secret_values_returned>("secret_values_returned")});

// k_mount names this function as a template argument, so it has to be declared before that table.
// Internal linkage is no obstacle, since C++ accepts such functions as template arguments.
Result<DesktopZorvelFsLinuxFuseMountAction> read_action(const Json& value) {
    return read_record<Action>(value, "DesktopZorvelFsLinuxFuseMountAction", k_action);
}

// Reading table for a mount row. The actions row passes read_action, which brings k_action into
// play for the list elements, and the two opt rows match the two std::optional members of Mount.
// Writing goes through k_mount_fields instead, so a new member needs a row in both tables to get
// from the daemon to the page.
constexpr auto k_mount =
    std::to_array<Field<Mount>>({req<&Mount::id>("id"),
                                 req<&Mount::path>("path"),
                                 req<&Mount::mount_point>("mount_point"),
                                 req<&Mount::status>("status"),
                                 req<&Mount::message>("message"),
                                 req_list<read_action, &Mount::actions>("actions"),
                                 req<&Mount::node_count>("node_count"),
                                 req<&Mount::directory_count>("directory_count"),
                                 req<&Mount::file_count>("file_count"),
                                 req<&Mount::created_at>("created_at"),
                                 opt<&Mount::started_at>("started_at"),
                                 opt<&Mount::stopped_at>("stopped_at"),
                                 req<&Mount::native_api_called>("native_api_called"),
                                 req<&Mount::file_contents_returned>("file_contents_returned"),
                                 req<&Mount::secret_values_returned>("secret_values_returned")});

// Shared by the list, start, stop and consume replies, so a change to the mount row's keys reaches
// all four. The start reply takes it through opt_record because its mount is optional.
Result<DesktopZorvelFsLinuxFuseMount> read_mount(const Json& value) {
    return read_record<Mount>(value, "DesktopZorvelFsLinuxFuseMount", k_mount);
}

// The JSON node is one flat object, but the record splits it: the node's own data goes into the
// core's node type and the two disclosure flags stay on the wrapper around it.
Result<LinuxFuse3VirtualNodeRecord> read_node(const Json& value) {
    using R = LinuxFuse3VirtualNodeRecord;
    using N = zorvel::vfs::LinuxFuse3VirtualNode;
    // Rows with two member pointers reach one level down: the value under "inode" lands in
    // record.node.inode, while "file_contents_returned" has one pointer and lands on the record
    // itself. Both kinds sit in the same array, so the JSON stays flat whatever the C++ nesting
    // is.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::node, &N::inode>("inode"),
         opt<&R::node, &N::parent_inode>("parent_inode"),
         req<&R::node, &N::name>("name"),
         req<&R::node, &N::path>("path"),
         req<&R::node, &N::is_dir>("is_dir"),
         opt<&R::node, &N::source>("source"),
         opt<&R::node, &N::provider>("provider"),
         opt<&R::node, &N::size>("size"),
         opt<&R::node, &N::sha256>("sha256"),
         opt<&R::node, &N::bucket>("bucket"),
         opt<&R::node, &N::object_key>("object_key"),
         opt<&R::node, &N::hydration_trigger>("hydration_trigger"),
         req<&R::node, &N::requires_download_lease>("requires_download_lease"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    // The name passed here leaves out the Record suffix of the C++ type, and read_tree does the
    // same. Keep that in mind when searching for the text.
    return read_record<R>(value, "LinuxFuse3VirtualNode", k_fields);
}

Result<LinuxFuse3VirtualTreeRecord> read_tree(const Json& value) {
    using R = LinuxFuse3VirtualTreeRecord;
    // Nodes come as a flat list, and the hierarchy is held in inode numbers: a node with inode 7
    // and parent_inode 3 belongs under the list entry whose inode is 3. The counts and max_inode
    // are read from their own keys and are not worked out from the list. The nodes row needs
    // read_node, so that reader stands above.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::root_inode>("root_inode"),
                                 req<&R::node_count>("node_count"),
                                 req<&R::directory_count>("directory_count"),
                                 req<&R::file_count>("file_count"),
                                 req<&R::max_inode>("max_inode"),
                                 req_list<read_node, &R::nodes>("nodes")});
    return read_record<R>(value, "LinuxFuse3VirtualTree", k_fields);
}

// Called through the plan row of the start reply. Its own table names read_preflight_brief, which
// is defined further down; the declaration in the header is what makes that order compile.
Result<DaemonLinuxFuseMountPlanBrief> read_plan(const Json& value) {
    using R = DaemonLinuxFuseMountPlanBrief;
    // The node, directory and file counts are req rows on the plan itself, while virtual_tree is
    // an opt_record, so a caller has the totals even when there is no tree. The two hydration
    // counts are likewise kept as sent: with 5 requests of which 3 are ready, the record holds 5
    // and 3, and the difference is left to the caller.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::mount_point>("mount_point"),
         req<&R::path>("path"),
         req_record<read_preflight_brief, &R::preflight>("preflight"),
         req<&R::callback_core_ready>("callback_core_ready"),
         req<&R::filesystem_wrapper_available>("filesystem_wrapper_available"),
         req<&R::mount_execution_available>("mount_execution_available"),
         req<&R::read_hydration_available>("read_hydration_available"),
         req<&R::provider_hydration_request_count>("provider_hydration_request_count"),
         req<&R::ready_provider_hydration_request_count>("ready_provider_hydration_request_count"),
         req<&R::daemon_mount_lifecycle_available>("daemon_mount_lifecycle_available"),
         req<&R::ready_to_mount>("ready_to_mount"),
         req<&R::node_count>("node_count"),
         req<&R::directory_count>("directory_count"),
         req<&R::file_count>("file_count"),
         opt_record<read_tree, &R::virtual_tree>("virtual_tree"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseMountPlanBrief", k_fields);
}

// Element reader for skipped_operations in the consume reply. It wraps read_native_operation,
// which the completed lists use directly, so that a skipped operation can carry flags of its own.
Result<DaemonLinuxFuseNativeOperationSkipResponse> read_skip(const Json& value) {
    using R = DaemonLinuxFuseNativeOperationSkipResponse;
    // The two flags are def rows here, where the neighbouring tables use req; read_preflight_brief
    // makes the same choice. Both members start as false in the struct. Changing them to req would
    // alter which replies this reader accepts.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req_record<read_native_operation, &R::operation>("operation"),
                                 def<&R::file_contents_returned>("file_contents_returned"),
                                 def<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseNativeOperationSkipResponse", k_fields);
}

// Reads one element of the bulk reply's entries. The values common to the whole batch, such as
// queued, dry_run, scope and mount_point, are on read_ready_read_hydration's record and have no
// rows here.
Result<DaemonLinuxFuseReadHydrationBulkEntryResponse> read_bulk_entry(const Json& value) {
    using R = DaemonLinuxFuseReadHydrationBulkEntryResponse;
    // path and inode have rows here and again inside the nested request. The two copies are read
    // independently and this table does not compare them.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::path>("path"),
                                 req<&R::inode>("inode"),
                                 req_record<read_hydration_request, &R::request>("request"),
                                 req_record<read_worker_job, &R::job>("job"),
                                 req<&R::native_api_called>("native_api_called"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseReadHydrationBulkEntryResponse", k_fields);
}

} // namespace

// Defined outside the unnamed namespace, which closes just above and reopens just below, because
// the header declares it for other source files. Inside that namespace it would be a different
// function with the same name, and the declared one would have no definition.
Result<DaemonNativePreflightBrief> read_preflight_brief(const Json& value) {
    using R = DaemonNativePreflightBrief;
    // All four rows are def, so this table treats the lists and the flags alike. In the struct the
    // lists start empty and the flags start false.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({def<&R::blockers>("blockers"),
                                 def<&R::warnings>("warnings"),
                                 def<&R::file_contents_returned>("file_contents_returned"),
                                 def<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonNativePreflightBrief", k_fields);
}

namespace {

// One table for both directions: read_hydration_request fills a record from it and to_json writes
// a record with it. A changed key therefore changes what is accepted from the daemon and what is
// sent to the page together. The four opt rows, bucket, object_key, sha256 and size, are the
// record's std::optional members; the list members are req rows even though a list may hold
// nothing.
constexpr auto k_hydration_request = std::to_array<Field<HydrationRequest>>(
    {req<&HydrationRequest::inode>("inode"),
     req<&HydrationRequest::path>("path"),
     req<&HydrationRequest::provider>("provider"),
     opt<&HydrationRequest::bucket>("bucket"),
     opt<&HydrationRequest::object_key>("object_key"),
     opt<&HydrationRequest::sha256>("sha256"),
     opt<&HydrationRequest::size>("size"),
     req<&HydrationRequest::hydration_trigger>("hydration_trigger"),
     req<&HydrationRequest::should_request_hydration_lease>("should_request_hydration_lease"),
     req<&HydrationRequest::requires_provider_credentials>("requires_provider_credentials"),
     req<&HydrationRequest::ready_for_background_job>("ready_for_background_job"),
     req<&HydrationRequest::missing_metadata>("missing_metadata"),
     req<&HydrationRequest::background_job_kind>("background_job_kind"),
     req<&HydrationRequest::daemon_method>("daemon_method"),
     req<&HydrationRequest::daemon_route>("daemon_route"),
     req<&HydrationRequest::daemon_required_query>("daemon_required_query"),
     req<&HydrationRequest::daemon_optional_query>("daemon_optional_query"),
     req<&HydrationRequest::cli_command>("cli_command"),
     req<&HydrationRequest::cli_arguments>("cli_arguments"),
     req<&HydrationRequest::mcp_tool>("mcp_tool"),
     req<&HydrationRequest::mcp_required_arguments>("mcp_required_arguments"),
     req<&HydrationRequest::file_contents_returned>("file_contents_returned"),
     req<&HydrationRequest::secret_values_returned>("secret_values_returned")});

} // namespace

// Used on its own and as the nested reader for request in both the single and the bulk hydration
// replies. Its table is at namespace scope instead of inside the function because to_json needs it
// too.
Result<LinuxFuse3ProviderHydrationRequest> read_hydration_request(const Json& value) {
    return read_record<HydrationRequest>(
        value, "LinuxFuse3ProviderHydrationRequest", k_hydration_request);
}

// Top of the deepest mount path: this table leads to read_mount for the rows and from there to
// read_action for their actions.
Result<DaemonLinuxFuseMountListResponse> read_mount_list(const Json& value) {
    using R = DaemonLinuxFuseMountListResponse;
    // count has its own key and is stored as sent, so code that walks the rows should use
    // mounts.size(). The table is static constexpr, which means it is built at compile time and
    // not again on every call.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req_list<read_mount, &R::mounts>("mounts"),
                                 req<&R::count>("count"),
                                 req<&R::mount_lifecycle_available>("mount_lifecycle_available"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseMountListResponse", k_fields);
}

// Combines two nested readers, read_mount for the mount row and read_plan for the plan the reply
// was based on.
Result<DaemonLinuxFuseMountStartResponse> read_mount_start(const Json& value) {
    using R = DaemonLinuxFuseMountStartResponse;
    // mount is optional but plan is a req_record, so callers must test mount before using it and
    // can use plan directly. started, dry_run and would_start are three separate keys; none is
    // derived from another here.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::started>("started"),
                                 req<&R::dry_run>("dry_run"),
                                 req<&R::would_start>("would_start"),
                                 req<&R::message>("message"),
                                 opt_record<read_mount, &R::mount>("mount"),
                                 req_record<read_plan, &R::plan>("plan"),
                                 req<&R::mount_lifecycle_available>("mount_lifecycle_available"),
                                 req<&R::native_api_called>("native_api_called"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseMountStartResponse", k_fields);
}

// Unlike the start reply, this one takes its mount through req_record, so a record that was read
// has a mount whatever the value of stopped.
Result<DaemonLinuxFuseMountStopResponse> read_mount_stop(const Json& value) {
    using R = DaemonLinuxFuseMountStopResponse;
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::stopped>("stopped"),
                                 req_record<read_mount, &R::mount>("mount"),
                                 req<&R::message>("message"),
                                 req<&R::native_api_called>("native_api_called"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseMountStopResponse", k_fields);
}

// Reads the outcome of one pass over queued native operations. It relies on two element readers:
// read_native_operation for the completed lists and read_skip for the skipped one.
Result<DaemonLinuxFuseNativeConsumeResponse> read_consume(const Json& value) {
    using R = DaemonLinuxFuseNativeConsumeResponse;
    // Counts and lists are separate rows and nothing in the table ties them together:
    // skipped_count 40 beside three skipped_operations is stored as 40 and three elements.
    // skipped_detail_truncated is the reply's own word on whether the details were cut, so use the
    // counts for totals and the lists for detail.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req_record<read_mount, &R::mount>("mount"),
         req<&R::worker_id>("worker_id"),
         req<&R::requested_limit>("requested_limit"),
         req<&R::effective_limit>("effective_limit"),
         req<&R::lease_seconds>("lease_seconds"),
         req<&R::dry_run>("dry_run"),
         req<&R::inspected_count>("inspected_count"),
         req<&R::eligible_count>("eligible_count"),
         req<&R::would_complete_count>("would_complete_count"),
         req<&R::completed_count>("completed_count"),
         req<&R::deferred_count>("deferred_count"),
         req<&R::skipped_count>("skipped_count"),
         req<&R::skipped_detail_truncated>("skipped_detail_truncated"),
         req<&R::queue_drained>("queue_drained"),
         req<&R::limit_reached>("limit_reached"),
         req_list<read_native_operation, &R::completed_operations>("completed_operations"),
         req_list<read_native_operation, &R::would_complete_operations>(
             "would_complete_operations"),
         req_list<read_skip, &R::skipped_operations>("skipped_operations"),
         req<&R::mutates_state>("mutates_state"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseNativeConsumeResponse", k_fields);
}

// Reply for a single path. The doubled read in the name comes from the file's read_ prefix
// followed by the reply it reads, a read hydration.
Result<DaemonLinuxFuseReadHydrationQueueResponse> read_read_hydration(const Json& value) {
    using R = DaemonLinuxFuseReadHydrationQueueResponse;
    // The request and the job are both req_records, with no exception for a reply where dry_run is
    // true or queued is false.
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::queued>("queued"),
                                 req<&R::dry_run>("dry_run"),
                                 req<&R::scope>("scope"),
                                 req<&R::path>("path"),
                                 req<&R::mount_point>("mount_point"),
                                 req<&R::inode>("inode"),
                                 req_record<read_hydration_request, &R::request>("request"),
                                 req_record<read_worker_job, &R::job>("job"),
                                 req<&R::native_api_called>("native_api_called"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseReadHydrationQueueResponse", k_fields);
}

// Reply for a batch. It keeps the shared values at the top and hands the elements to
// read_bulk_entry, which brings in the same request and job readers as the single reply.
Result<DaemonLinuxFuseReadHydrationBulkQueueResponse> read_ready_read_hydration(const Json& value) {
    using R = DaemonLinuxFuseReadHydrationBulkQueueResponse;
    // requested_limit and effective_limit are both kept, so a caller can tell when the daemon
    // applied a different limit from the one asked for. As in the consume reply, the counts are
    // read and not computed from entries.
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::queued>("queued"),
         req<&R::dry_run>("dry_run"),
         req<&R::scope>("scope"),
         req<&R::mount_point>("mount_point"),
         req<&R::requested_limit>("requested_limit"),
         req<&R::effective_limit>("effective_limit"),
         req<&R::provider_hydration_request_count>("provider_hydration_request_count"),
         req<&R::ready_provider_hydration_request_count>("ready_provider_hydration_request_count"),
         req<&R::queued_count>("queued_count"),
         req<&R::skipped_count>("skipped_count"),
         req<&R::truncated>("truncated"),
         req_list<read_bulk_entry, &R::entries>("entries"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonLinuxFuseReadHydrationBulkQueueResponse", k_fields);
}

// Answers for the row as a whole, so a caller need not walk the actions itself. It looks at the
// file contents and secret values flags; native_api_called plays no part.
bool mount_discloses(const DesktopZorvelFsLinuxFuseMount& mount) {
    // The row's own flags come first because they can settle the answer without touching the list.
    if (discloses(mount.file_contents_returned, mount.secret_values_returned))
        return true;
    // One disclosing action is enough, and the loop stops there: with three actions where the
    // second has secret_values_returned set, the result is true and the third is not looked at.
    for (const auto& action : mount.actions)
        if (discloses(action.file_contents_returned, action.secret_values_returned))
            return true;
    // Reached when neither the row nor an action disclosed. With an empty actions list the loop
    // does nothing, so the row's own flags alone decide.
    return false;
}

namespace {

namespace fields = zorvel::fields;

// Writing counterpart of k_action, with the same keys. It is a tuple because its entries can
// differ in type, which an array does not allow. disclosure_flags stands in for the two separate
// flag rows of the reading table, so those keys are not spelled out here.
constexpr auto k_action_fields =
    std::tuple{fields::field("id", &Action::id),
               fields::field("label", &Action::label),
               fields::field("daemon_method", &Action::daemon_method),
               fields::field("daemon_path", &Action::daemon_path),
               fields::field("requires_running_mount", &Action::requires_running_mount),
               fields::field("user_approval_recommended", &Action::user_approval_recommended),
               fields::field("mutates_daemon_state", &Action::mutates_daemon_state),
               fields::field("mutates_sqlite_state", &Action::mutates_sqlite_state),
               fields::field("mutates_filesystem", &Action::mutates_filesystem),
               fields::field("native_api_called", &Action::native_api_called),
               fields::disclosure_flags<Action>()};

// Writing counterpart of k_mount. The actions entry takes k_action_fields as a value, so that
// tuple has to be defined first. The optional times use the same field helper as the plain
// members, while the reading table marks them with opt.
constexpr auto k_mount_fields =
    std::tuple{fields::field("id", &Mount::id),
               fields::field("path", &Mount::path),
               fields::field("mount_point", &Mount::mount_point),
               fields::field("status", &Mount::status),
               fields::field("message", &Mount::message),
               fields::nested("actions", &Mount::actions, k_action_fields),
               fields::field("node_count", &Mount::node_count),
               fields::field("directory_count", &Mount::directory_count),
               fields::field("file_count", &Mount::file_count),
               fields::field("created_at", &Mount::created_at),
               fields::field("started_at", &Mount::started_at),
               fields::field("stopped_at", &Mount::stopped_at),
               fields::field("native_api_called", &Mount::native_api_called),
               fields::disclosure_flags<Mount>()};

} // namespace

// Writes a mount through the field tuples instead of k_mount, so changing the reading table alone
// has no effect on this output.
OrderedJson to_json(const DesktopZorvelFsLinuxFuseMount& m) {
    return fields::write(m, k_mount_fields);
}

// The overload is picked by argument type, which lets callers use the one name to_json for mounts
// and requests.
OrderedJson to_json(const LinuxFuse3ProviderHydrationRequest& q) {
    // Absent::Omit leaves out keys whose optional member is empty: a request with sha256 and size
    // set but no bucket or object_key is written without those last two keys. Empty lists and
    // strings are not optional members, so this choice does not concern them.
    return write_record<HydrationRequest>(q, k_hydration_request, Absent::Omit);
}

} // namespace larkspan::desktop::zorvelfs::detail
