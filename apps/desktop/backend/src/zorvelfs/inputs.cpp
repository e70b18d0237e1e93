/*
 * Turns the JSON input of each ZorvelFS command into a typed record. Every decoder pairs JSON keys
 * with struct members in a constant table and hands that table to one shared decode step, which
 * returns either the filled record or a text error. Blocks of fields that several inputs have in
 * common are kept as shared tables and spliced into the larger ones. The decoders look at shape
 * alone: rules that tie fields together, such as apply with confirmed, are not applied here.
 */
#include "record_table.hpp"

#include <array>

#include <larkspan/desktop/zorvelfs/inputs.hpp>

namespace larkspan::desktop::zorvelfs {

using detail::block;
using detail::Field;
using detail::opt;
using detail::req;
using zorvel::json::Json;

namespace {

// T has to be spelled out at each call, as in decode<In>(...). The tables are std::array objects,
// and the compiler cannot deduce T through their conversion to std::span.
template <class T>
std::expected<T, InputError>
decode(const Json& value, std::string_view name, std::span<const Field<T>> fields) {
    // The span just borrows the table for this call. The tables are static or at namespace scope,
    // so they outlive it in any case.
    zorvel::Result<T> decoded = detail::read_input_record(value, name, fields);
    // Only the text of the error survives; its kind is dropped, because InputError is built from
    // the message alone. Code further up cannot branch on why decoding failed.
    if (!decoded)
        return std::unexpected(decoded.error().text());
    // Moves the record out, so its strings and nested blocks are not copied on the way to the
    // command.
    return std::move(*decoded);
}

// The provider block shared by both read-hydration inputs.
constexpr auto k_provider_options = std::to_array<Field<ProviderOptions>>(
    {opt<&ProviderOptions::provider>("provider"),
     opt<&ProviderOptions::bucket>("bucket"),
     opt<&ProviderOptions::endpoint>("endpoint"),
     opt<&ProviderOptions::region>("region"),
     opt<&ProviderOptions::access_key_env>("access_key_env"),
     opt<&ProviderOptions::secret_key_env>("secret_key_env"),
     opt<&ProviderOptions::session_token_env>("session_token_env"),
     opt<&ProviderOptions::force_path_style>("force_path_style"),
     opt<&ProviderOptions::requested_by>("requested_by"),
     opt<&ProviderOptions::device_id>("device_id"),
     opt<&ProviderOptions::session>("session"),
     opt<&ProviderOptions::ttl_seconds>("ttl_seconds"),
     opt<&ProviderOptions::dry_run>("dry_run"),
     opt<&ProviderOptions::download_concurrency>("download_concurrency")});

using MacosPlan = DesktopZorvelFsMacosFileProviderPlanInput;

// The domain fields a macOS File Provider registration plans with.
constexpr auto k_macos_plan = std::to_array<Field<MacosPlan>>(
    {opt<&MacosPlan::path>("path"),
     opt<&MacosPlan::domain_identifier>("domain_identifier"),
     opt<&MacosPlan::display_name>("display_name"),
     opt<&MacosPlan::extension_bundle_identifier>("extension_bundle_identifier"),
     opt<&MacosPlan::document_storage_path>("document_storage_path"),
     opt<&MacosPlan::limit>("limit")});

} // namespace

// Both fields are optional, so a listing can be asked for without naming an adapter.
std::expected<DesktopZorvelFsNativeOpsInput, InputError>
decode_native_ops_input(const Json& value) {
    using In = DesktopZorvelFsNativeOpsInput;
    // The explicit element type turns each entry into a Field<In>, and the array length follows
    // from the list. A new field therefore needs one new entry and no count to update.
    static constexpr auto k_fields = std::to_array<Field<In>>(
        {opt<&In::adapter>("adapter"), opt<&In::include_inactive>("include_inactive")});
    return decode<In>(value, "DesktopZorvelFsNativeOpsInput", k_fields);
}

// apply and confirmed are optional and independent: an input with apply true and no confirmed
// still decodes. The stage operation has to judge that combination itself.
std::expected<DesktopZorvelFsNativeStageInput, InputError>
decode_native_stage_input(const Json& value) {
    using In = DesktopZorvelFsNativeStageInput;
    static constexpr auto k_fields = std::to_array<Field<In>>({opt<&In::path>("path"),
                                                               opt<&In::adapter>("adapter"),
                                                               opt<&In::limit>("limit"),
                                                               opt<&In::apply>("apply"),
                                                               opt<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsNativeStageInput", k_fields);
}

// confirmed must be given here, while force may be left out.
std::expected<DesktopZorvelFsNativeRecoverInput, InputError>
decode_native_recover_input(const Json& value) {
    using In = DesktopZorvelFsNativeRecoverInput;
    // req asks for the key, not for a particular value. An input with confirmed set to false
    // passes this table, so the operation must still test the flag.
    static constexpr auto k_fields = std::to_array<Field<In>>(
        {opt<&In::adapter>("adapter"), opt<&In::force>("force"), req<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsNativeRecoverInput", k_fields);
}

// limit and lease_seconds are passed on without a range check or a default in this table, so the
// worker has to handle both their absence and extreme values.
std::expected<DesktopZorvelFsNativeWorkerRunInput, InputError>
decode_native_worker_run_input(const Json& value) {
    using In = DesktopZorvelFsNativeWorkerRunInput;
    static constexpr auto k_fields =
        std::to_array<Field<In>>({opt<&In::adapter>("adapter"),
                                  opt<&In::limit>("limit"),
                                  opt<&In::lease_seconds>("lease_seconds"),
                                  req<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsNativeWorkerRunInput", k_fields);
}

// Used by the dry-run mount command, which is why the table has no confirmed field.
std::expected<DesktopZorvelFsLinuxFuseMountInput, InputError>
decode_linux_fuse_mount_input(const Json& value) {
    using In = DesktopZorvelFsLinuxFuseMountInput;
    static constexpr auto k_fields = std::to_array<Field<In>>(
        {opt<&In::path>("path"), opt<&In::mount>("mount"), opt<&In::limit>("limit")});
    return decode<In>(value, "DesktopZorvelFsLinuxFuseMountInput", k_fields);
}

// Takes the dry run's three optional fields and adds a required confirmed. An input that was good
// enough for the dry run fails here until that key is added.
std::expected<DesktopZorvelFsLinuxFuseMountStartInput, InputError>
decode_linux_fuse_mount_start_input(const Json& value) {
    using In = DesktopZorvelFsLinuxFuseMountStartInput;
    // path and mount stay optional even for a real mount, so choosing a value when one is missing
    // falls to the start operation.
    static constexpr auto k_fields = std::to_array<Field<In>>({opt<&In::path>("path"),
                                                               opt<&In::mount>("mount"),
                                                               opt<&In::limit>("limit"),
                                                               req<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsLinuxFuseMountStartInput", k_fields);
}

// With mount_id required, a stop request has to name its mount; leaving the id out is an error
// rather than a request to stop everything.
std::expected<DesktopZorvelFsLinuxFuseMountStopInput, InputError>
decode_linux_fuse_mount_stop_input(const Json& value) {
    using In = DesktopZorvelFsLinuxFuseMountStopInput;
    static constexpr auto k_fields = std::to_array<Field<In>>(
        {req<&In::mount_id>("mount_id"), req<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsLinuxFuseMountStopInput", k_fields);
}

// The caller must state both dry_run and confirmed, so neither a trial nor a real run can come
// about by omission. In the provider block used by the hydration inputs, dry_run is optional
// instead.
std::expected<DesktopZorvelFsLinuxFuseConsumeInput, InputError>
decode_linux_fuse_consume_input(const Json& value) {
    using In = DesktopZorvelFsLinuxFuseConsumeInput;
    // Table order is free of the required-first habit elsewhere: the entries are matched by key,
    // and limit and lease_seconds may both be missing.
    static constexpr auto k_fields =
        std::to_array<Field<In>>({req<&In::mount_id>("mount_id"),
                                  req<&In::dry_run>("dry_run"),
                                  req<&In::confirmed>("confirmed"),
                                  opt<&In::limit>("limit"),
                                  opt<&In::lease_seconds>("lease_seconds")});
    return decode<In>(value, "DesktopZorvelFsLinuxFuseConsumeInput", k_fields);
}

// Hydration for one path under one mount, so both are required; scope and inode may narrow the
// request but can be left out.
std::expected<DesktopZorvelFsLinuxFuseReadHydrationInput, InputError>
decode_linux_fuse_read_hydration_input(const Json& value) {
    using In = DesktopZorvelFsLinuxFuseReadHydrationInput;
    // block names a member and a table but no JSON key, so the provider settings sit at the same
    // level as path and mount. For example, a top-level bucket of "b" ends up in provider.bucket.
    // A key added here must not repeat one from k_provider_options, since both would read the same
    // value.
    static constexpr auto k_fields =
        std::to_array<Field<In>>({req<&In::path>("path"),
                                  req<&In::mount>("mount"),
                                  opt<&In::scope>("scope"),
                                  opt<&In::inode>("inode"),
                                  block<&In::provider, k_provider_options>()});
    return decode<In>(value, "DesktopZorvelFsLinuxFuseReadHydrationInput", k_fields);
}

// Has no path or inode, unlike the single-path form: the request covers a mount, and limit is
// there to bound it.
std::expected<DesktopZorvelFsLinuxFuseReadyReadHydrationInput, InputError>
decode_linux_fuse_ready_read_hydration_input(const Json& value) {
    using In = DesktopZorvelFsLinuxFuseReadyReadHydrationInput;
    // limit belongs to this input and not to the provider block, although both are read from the
    // same object. Moving it into k_provider_options would also make the single-path input accept
    // it.
    static constexpr auto k_fields =
        std::to_array<Field<In>>({req<&In::mount>("mount"),
                                  opt<&In::scope>("scope"),
                                  block<&In::provider, k_provider_options>(),
                                  opt<&In::limit>("limit")});
    return decode<In>(value, "DesktopZorvelFsLinuxFuseReadyReadHydrationInput", k_fields);
}

// The input is exactly the shared plan, so it reads k_macos_plan directly. A field added to that
// table reaches the register input as well.
std::expected<DesktopZorvelFsMacosFileProviderPlanInput, InputError>
decode_macos_plan_input(const Json& value) {
    // The full type name is passed because the reader receives it as text; the local alias
    // MacosPlan would not match the input's real name.
    return decode<MacosPlan>(value, "DesktopZorvelFsMacosFileProviderPlanInput", k_macos_plan);
}

// Extends the plan input, so the object used for planning can be sent again with serve_id, apply
// or confirmed added beside its fields.
std::expected<DesktopZorvelFsMacosFileProviderRegisterInput, InputError>
decode_macos_register_input(const Json& value) {
    using In = DesktopZorvelFsMacosFileProviderRegisterInput;
    // The plan's keys are not nested under "plan". A top-level display_name, for instance, fills
    // plan.display_name.
    static constexpr auto k_fields = std::to_array<Field<In>>({block<&In::plan, k_macos_plan>(),
                                                               opt<&In::serve_id>("serve_id"),
                                                               opt<&In::apply>("apply"),
                                                               opt<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsMacosFileProviderRegisterInput", k_fields);
}

// domain_identifier is required, while the plan and availability inputs leave it optional. This
// command runs without a workspace root, so there is no root from which a missing identifier could
// be derived.
std::expected<DesktopZorvelFsMacosFileProviderUnregisterInput, InputError>
decode_macos_unregister_input(const Json& value) {
    using In = DesktopZorvelFsMacosFileProviderUnregisterInput;
    static constexpr auto k_fields =
        std::to_array<Field<In>>({req<&In::domain_identifier>("domain_identifier"),
                                  opt<&In::apply>("apply"),
                                  opt<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsMacosFileProviderUnregisterInput", k_fields);
}

// No field is required, so the operation must cope with a missing domain_identifier as well as
// with apply sent without confirmed.
std::expected<DesktopZorvelFsMacosFileProviderAvailabilityInput, InputError>
decode_macos_availability_input(const Json& value) {
    using In = DesktopZorvelFsMacosFileProviderAvailabilityInput;
    static constexpr auto k_fields =
        std::to_array<Field<In>>({opt<&In::domain_identifier>("domain_identifier"),
                                  opt<&In::limit>("limit"),
                                  opt<&In::apply>("apply"),
                                  opt<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsMacosFileProviderAvailabilityInput", k_fields);
}

// Lists its own provider settings instead of splicing in k_provider_options. The endpoint key is
// provider_endpoint, not endpoint, and bucket and session_token_env are not among the fields, so a
// hydration input cannot simply be reused here.
std::expected<DesktopZorvelFsMacosFileProviderServeInput, InputError>
decode_macos_serve_input(const Json& value) {
    using In = DesktopZorvelFsMacosFileProviderServeInput;
    static constexpr auto k_fields =
        std::to_array<Field<In>>({opt<&In::path>("path"),
                                  opt<&In::domain_identifier>("domain_identifier"),
                                  opt<&In::provider>("provider"),
                                  opt<&In::provider_endpoint>("provider_endpoint"),
                                  opt<&In::region>("region"),
                                  opt<&In::access_key_env>("access_key_env"),
                                  opt<&In::secret_key_env>("secret_key_env"),
                                  opt<&In::force_path_style>("force_path_style"),
                                  opt<&In::apply>("apply"),
                                  opt<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsMacosFileProviderServeInput", k_fields);
}

// sync_root is the one required field. The policies and the provider and display names may all be
// absent, and the register operation then has to settle them.
std::expected<DesktopZorvelFsWindowsCloudRegisterInput, InputError>
decode_windows_register_input(const Json& value) {
    using In = DesktopZorvelFsWindowsCloudRegisterInput;
    // The last five flags are optional and separate from apply and confirmed. Whether they matter
    // when apply is absent is not decided at this point.
    static constexpr auto k_fields = std::to_array<Field<In>>(
        {opt<&In::path>("path"),
         req<&In::sync_root>("sync_root"),
         opt<&In::sync_root_id>("sync_root_id"),
         opt<&In::provider_name>("provider_name"),
         opt<&In::display_name>("display_name"),
         opt<&In::provider_version>("provider_version"),
         opt<&In::hydration_policy>("hydration_policy"),
         opt<&In::population_policy>("population_policy"),
         opt<&In::in_sync_policy>("in_sync_policy"),
         opt<&In::hardlink_policy>("hardlink_policy"),
         opt<&In::limit>("limit"),
         opt<&In::apply>("apply"),
         opt<&In::confirmed>("confirmed"),
         opt<&In::create_sync_root_dir>("create_sync_root_dir"),
         opt<&In::update_existing>("update_existing"),
         opt<&In::mark_in_sync_on_root>("mark_in_sync_on_root"),
         opt<&In::disable_on_demand_population_on_root>("disable_on_demand_population_on_root")});
    return decode<In>(value, "DesktopZorvelFsWindowsCloudRegisterInput", k_fields);
}

// Takes just the sync root and the two consent flags; sync_root_id, which registration accepts, is
// not read here.
std::expected<DesktopZorvelFsWindowsCloudUnregisterInput, InputError>
decode_windows_unregister_input(const Json& value) {
    using In = DesktopZorvelFsWindowsCloudUnregisterInput;
    static constexpr auto k_fields = std::to_array<Field<In>>({req<&In::sync_root>("sync_root"),
                                                               opt<&In::apply>("apply"),
                                                               opt<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsWindowsCloudUnregisterInput", k_fields);
}

// Inspection carries no apply or confirmed, so the request has no way to ask for a change.
std::expected<DesktopZorvelFsWindowsCloudInspectInput, InputError>
decode_windows_inspect_input(const Json& value) {
    using In = DesktopZorvelFsWindowsCloudInspectInput;
    static constexpr auto k_fields = std::to_array<Field<In>>({req<&In::sync_root>("sync_root")});
    return decode<In>(value, "DesktopZorvelFsWindowsCloudInspectInput", k_fields);
}

// Both roots are required, so a connection cannot be requested with a source left to be guessed.
// Nothing here checks that the two paths differ or exist.
std::expected<DesktopZorvelFsWindowsCloudConnectInput, InputError>
decode_windows_connect_input(const Json& value) {
    using In = DesktopZorvelFsWindowsCloudConnectInput;
    static constexpr auto k_fields = std::to_array<Field<In>>({req<&In::sync_root>("sync_root"),
                                                               req<&In::source_root>("source_root"),
                                                               opt<&In::apply>("apply"),
                                                               opt<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsWindowsCloudConnectInput", k_fields);
}

// Shares its record type with the availability decoder, but the keys differ: mark_in_sync and
// disable_on_demand_population are read here and recurse is not. recurse therefore keeps the value
// a new record starts with.
std::expected<DesktopZorvelFsWindowsCloudWorkerInput, InputError>
decode_windows_placeholders_input(const Json& value) {
    using In = DesktopZorvelFsWindowsCloudWorkerInput;
    static constexpr auto k_fields = std::to_array<Field<In>>(
        {req<&In::sync_root>("sync_root"),
         opt<&In::worker>("worker"),
         opt<&In::limit>("limit"),
         opt<&In::lease_seconds>("lease_seconds"),
         opt<&In::apply>("apply"),
         opt<&In::confirmed>("confirmed"),
         opt<&In::mark_in_sync>("mark_in_sync"),
         opt<&In::disable_on_demand_population>("disable_on_demand_population"),
         opt<&In::stop_on_error>("stop_on_error")});
    // The name passed on is that of the command's input, not of the shared struct, which keeps the
    // two decoders distinct to the reader.
    return decode<In>(value, "DesktopZorvelFsWindowsCloudPlaceholdersInput", k_fields);
}

// The other user of the shared worker record. It reads recurse and leaves mark_in_sync and
// disable_on_demand_population untouched, so code working on the record must not take those two as
// the caller's choice.
std::expected<DesktopZorvelFsWindowsCloudWorkerInput, InputError>
decode_windows_availability_input(const Json& value) {
    using In = DesktopZorvelFsWindowsCloudWorkerInput;
    // A field added to the shared struct is not picked up by itself; it needs an entry in this
    // table, in the placeholders table, or in both.
    static constexpr auto k_fields =
        std::to_array<Field<In>>({req<&In::sync_root>("sync_root"),
                                  opt<&In::worker>("worker"),
                                  opt<&In::limit>("limit"),
                                  opt<&In::lease_seconds>("lease_seconds"),
                                  opt<&In::apply>("apply"),
                                  opt<&In::confirmed>("confirmed"),
                                  opt<&In::recurse>("recurse"),
                                  opt<&In::stop_on_error>("stop_on_error")});
    return decode<In>(value, "DesktopZorvelFsWindowsCloudAvailabilityInput", k_fields);
}

// retry_failed, recover_claimed and force_recover are independent optional flags. An input with
// force_recover but no recover_claimed decodes, so the repair operation decides what that pairing
// means.
std::expected<DesktopZorvelFsWindowsCloudRepairInput, InputError>
decode_windows_repair_input(const Json& value) {
    using In = DesktopZorvelFsWindowsCloudRepairInput;
    static constexpr auto k_fields =
        std::to_array<Field<In>>({req<&In::sync_root>("sync_root"),
                                  opt<&In::limit>("limit"),
                                  opt<&In::retry_failed>("retry_failed"),
                                  opt<&In::recover_claimed>("recover_claimed"),
                                  opt<&In::force_recover>("force_recover"),
                                  opt<&In::apply>("apply"),
                                  opt<&In::confirmed>("confirmed")});
    return decode<In>(value, "DesktopZorvelFsWindowsCloudRepairInput", k_fields);
}

} // namespace larkspan::desktop::zorvelfs
