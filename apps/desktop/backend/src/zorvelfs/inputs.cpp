#include "record_view.hpp"

#include <array>

#include <larkspan/desktop/zorvelfs/inputs.hpp>

namespace larkspan::desktop::zorvelfs {

using detail::FieldSpec;
using detail::FieldType;
using detail::RecordView;
using zorvel::json::Json;

namespace {

template <class T, class Read>
std::expected<T, InputError>
decode(const Json& value, std::string_view name, std::span<const FieldSpec> fields, Read read) {
    auto view = detail::open_input(value, name, fields);
    if (!view)
        return std::unexpected(view.error().text());
    zorvel::Result<T> decoded = read(*view);
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return std::move(*decoded);
}

constexpr FieldType B = FieldType::Bool;
constexpr FieldType U = FieldType::U64;
constexpr FieldType I = FieldType::I64;
constexpr FieldType S = FieldType::Str;

// The provider block shared by both read-hydration inputs, from `provider` on.
zorvel::Result<ProviderOptions> provider_options(const RecordView& r) {
    ProviderOptions o;
    ZORVEL_TRY_ASSIGN(o.provider, r.opt_str("provider"));
    ZORVEL_TRY_ASSIGN(o.bucket, r.opt_str("bucket"));
    ZORVEL_TRY_ASSIGN(o.endpoint, r.opt_str("endpoint"));
    ZORVEL_TRY_ASSIGN(o.region, r.opt_str("region"));
    ZORVEL_TRY_ASSIGN(o.access_key_env, r.opt_str("access_key_env"));
    ZORVEL_TRY_ASSIGN(o.secret_key_env, r.opt_str("secret_key_env"));
    ZORVEL_TRY_ASSIGN(o.session_token_env, r.opt_str("session_token_env"));
    ZORVEL_TRY_ASSIGN(o.force_path_style, r.opt_bool("force_path_style"));
    ZORVEL_TRY_ASSIGN(o.requested_by, r.opt_str("requested_by"));
    ZORVEL_TRY_ASSIGN(o.device_id, r.opt_str("device_id"));
    ZORVEL_TRY_ASSIGN(o.session, r.opt_str("session"));
    ZORVEL_TRY_ASSIGN(o.ttl_seconds, r.opt_i64("ttl_seconds"));
    ZORVEL_TRY_ASSIGN(o.dry_run, r.opt_bool("dry_run"));
    ZORVEL_TRY_ASSIGN(o.download_concurrency, r.opt_u64("download_concurrency"));
    return o;
}

} // namespace

std::expected<DesktopZorvelFsNativeOpsInput, InputError>
decode_native_ops_input(const Json& value) {
    static constexpr std::array<FieldSpec, 2> k_fields = {
        {{"adapter", S}, {"include_inactive", B}}};
    return decode<DesktopZorvelFsNativeOpsInput>(
        value,
        "DesktopZorvelFsNativeOpsInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsNativeOpsInput> {
            DesktopZorvelFsNativeOpsInput in;
            ZORVEL_TRY_ASSIGN(in.adapter, r.opt_str("adapter"));
            ZORVEL_TRY_ASSIGN(in.include_inactive, r.opt_bool("include_inactive"));
            return in;
        });
}

std::expected<DesktopZorvelFsNativeStageInput, InputError>
decode_native_stage_input(const Json& value) {
    static constexpr std::array<FieldSpec, 5> k_fields = {
        {{"path", S}, {"adapter", S}, {"limit", U}, {"apply", B}, {"confirmed", B}}};
    return decode<DesktopZorvelFsNativeStageInput>(
        value,
        "DesktopZorvelFsNativeStageInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsNativeStageInput> {
            DesktopZorvelFsNativeStageInput in;
            ZORVEL_TRY_ASSIGN(in.path, r.opt_str("path"));
            ZORVEL_TRY_ASSIGN(in.adapter, r.opt_str("adapter"));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsNativeRecoverInput, InputError>
decode_native_recover_input(const Json& value) {
    static constexpr std::array<FieldSpec, 3> k_fields = {
        {{"adapter", S}, {"force", B}, {"confirmed", B}}};
    return decode<DesktopZorvelFsNativeRecoverInput>(
        value,
        "DesktopZorvelFsNativeRecoverInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsNativeRecoverInput> {
            DesktopZorvelFsNativeRecoverInput in;
            ZORVEL_TRY_ASSIGN(in.adapter, r.opt_str("adapter"));
            ZORVEL_TRY_ASSIGN(in.force, r.opt_bool("force"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.req_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsNativeWorkerRunInput, InputError>
decode_native_worker_run_input(const Json& value) {
    static constexpr std::array<FieldSpec, 4> k_fields = {
        {{"adapter", S}, {"limit", U}, {"lease_seconds", I}, {"confirmed", B}}};
    return decode<DesktopZorvelFsNativeWorkerRunInput>(
        value,
        "DesktopZorvelFsNativeWorkerRunInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsNativeWorkerRunInput> {
            DesktopZorvelFsNativeWorkerRunInput in;
            ZORVEL_TRY_ASSIGN(in.adapter, r.opt_str("adapter"));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            ZORVEL_TRY_ASSIGN(in.lease_seconds, r.opt_i64("lease_seconds"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.req_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsLinuxFuseMountInput, InputError>
decode_linux_fuse_mount_input(const Json& value) {
    static constexpr std::array<FieldSpec, 3> k_fields = {
        {{"path", S}, {"mount", S}, {"limit", U}}};
    return decode<DesktopZorvelFsLinuxFuseMountInput>(
        value,
        "DesktopZorvelFsLinuxFuseMountInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsLinuxFuseMountInput> {
            DesktopZorvelFsLinuxFuseMountInput in;
            ZORVEL_TRY_ASSIGN(in.path, r.opt_str("path"));
            ZORVEL_TRY_ASSIGN(in.mount, r.opt_str("mount"));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            return in;
        });
}

std::expected<DesktopZorvelFsLinuxFuseMountStartInput, InputError>
decode_linux_fuse_mount_start_input(const Json& value) {
    static constexpr std::array<FieldSpec, 4> k_fields = {
        {{"path", S}, {"mount", S}, {"limit", U}, {"confirmed", B}}};
    return decode<DesktopZorvelFsLinuxFuseMountStartInput>(
        value,
        "DesktopZorvelFsLinuxFuseMountStartInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsLinuxFuseMountStartInput> {
            DesktopZorvelFsLinuxFuseMountStartInput in;
            ZORVEL_TRY_ASSIGN(in.path, r.opt_str("path"));
            ZORVEL_TRY_ASSIGN(in.mount, r.opt_str("mount"));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.req_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsLinuxFuseMountStopInput, InputError>
decode_linux_fuse_mount_stop_input(const Json& value) {
    static constexpr std::array<FieldSpec, 2> k_fields = {{{"mount_id", U}, {"confirmed", B}}};
    return decode<DesktopZorvelFsLinuxFuseMountStopInput>(
        value,
        "DesktopZorvelFsLinuxFuseMountStopInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsLinuxFuseMountStopInput> {
            DesktopZorvelFsLinuxFuseMountStopInput in;
            ZORVEL_TRY_ASSIGN(in.mount_id, r.req_u64("mount_id"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.req_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsLinuxFuseConsumeInput, InputError>
decode_linux_fuse_consume_input(const Json& value) {
    static constexpr std::array<FieldSpec, 5> k_fields = {
        {{"mount_id", U}, {"dry_run", B}, {"confirmed", B}, {"limit", U}, {"lease_seconds", I}}};
    return decode<DesktopZorvelFsLinuxFuseConsumeInput>(
        value,
        "DesktopZorvelFsLinuxFuseConsumeInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsLinuxFuseConsumeInput> {
            DesktopZorvelFsLinuxFuseConsumeInput in;
            ZORVEL_TRY_ASSIGN(in.mount_id, r.req_u64("mount_id"));
            ZORVEL_TRY_ASSIGN(in.dry_run, r.req_bool("dry_run"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.req_bool("confirmed"));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            ZORVEL_TRY_ASSIGN(in.lease_seconds, r.opt_i64("lease_seconds"));
            return in;
        });
}

std::expected<DesktopZorvelFsLinuxFuseReadHydrationInput, InputError>
decode_linux_fuse_read_hydration_input(const Json& value) {
    static constexpr std::array<FieldSpec, 18> k_fields = {{{"path", S},
                                                            {"mount", S},
                                                            {"scope", S},
                                                            {"inode", U},
                                                            {"provider", S},
                                                            {"bucket", S},
                                                            {"endpoint", S},
                                                            {"region", S},
                                                            {"access_key_env", S},
                                                            {"secret_key_env", S},
                                                            {"session_token_env", S},
                                                            {"force_path_style", B},
                                                            {"requested_by", S},
                                                            {"device_id", S},
                                                            {"session", S},
                                                            {"ttl_seconds", I},
                                                            {"dry_run", B},
                                                            {"download_concurrency", U}}};
    return decode<DesktopZorvelFsLinuxFuseReadHydrationInput>(
        value,
        "DesktopZorvelFsLinuxFuseReadHydrationInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsLinuxFuseReadHydrationInput> {
            DesktopZorvelFsLinuxFuseReadHydrationInput in;
            ZORVEL_TRY_ASSIGN(in.path, r.req_str("path"));
            ZORVEL_TRY_ASSIGN(in.mount, r.req_str("mount"));
            ZORVEL_TRY_ASSIGN(in.scope, r.opt_str("scope"));
            ZORVEL_TRY_ASSIGN(in.inode, r.opt_u64("inode"));
            ZORVEL_TRY_ASSIGN(in.provider, provider_options(r));
            return in;
        });
}

std::expected<DesktopZorvelFsLinuxFuseReadyReadHydrationInput, InputError>
decode_linux_fuse_ready_read_hydration_input(const Json& value) {
    static constexpr std::array<FieldSpec, 17> k_fields = {{{"mount", S},
                                                            {"scope", S},
                                                            {"provider", S},
                                                            {"bucket", S},
                                                            {"endpoint", S},
                                                            {"region", S},
                                                            {"access_key_env", S},
                                                            {"secret_key_env", S},
                                                            {"session_token_env", S},
                                                            {"force_path_style", B},
                                                            {"requested_by", S},
                                                            {"device_id", S},
                                                            {"session", S},
                                                            {"ttl_seconds", I},
                                                            {"dry_run", B},
                                                            {"download_concurrency", U},
                                                            {"limit", U}}};
    return decode<DesktopZorvelFsLinuxFuseReadyReadHydrationInput>(
        value,
        "DesktopZorvelFsLinuxFuseReadyReadHydrationInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsLinuxFuseReadyReadHydrationInput> {
            DesktopZorvelFsLinuxFuseReadyReadHydrationInput in;
            ZORVEL_TRY_ASSIGN(in.mount, r.req_str("mount"));
            ZORVEL_TRY_ASSIGN(in.scope, r.opt_str("scope"));
            ZORVEL_TRY_ASSIGN(in.provider, provider_options(r));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            return in;
        });
}

namespace {

zorvel::Result<DesktopZorvelFsMacosFileProviderPlanInput> macos_plan_fields(const RecordView& r) {
    DesktopZorvelFsMacosFileProviderPlanInput in;
    ZORVEL_TRY_ASSIGN(in.path, r.opt_str("path"));
    ZORVEL_TRY_ASSIGN(in.domain_identifier, r.opt_str("domain_identifier"));
    ZORVEL_TRY_ASSIGN(in.display_name, r.opt_str("display_name"));
    ZORVEL_TRY_ASSIGN(in.extension_bundle_identifier, r.opt_str("extension_bundle_identifier"));
    ZORVEL_TRY_ASSIGN(in.document_storage_path, r.opt_str("document_storage_path"));
    ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
    return in;
}

} // namespace

std::expected<DesktopZorvelFsMacosFileProviderPlanInput, InputError>
decode_macos_plan_input(const Json& value) {
    static constexpr std::array<FieldSpec, 6> k_fields = {{{"path", S},
                                                           {"domain_identifier", S},
                                                           {"display_name", S},
                                                           {"extension_bundle_identifier", S},
                                                           {"document_storage_path", S},
                                                           {"limit", U}}};
    return decode<DesktopZorvelFsMacosFileProviderPlanInput>(
        value, "DesktopZorvelFsMacosFileProviderPlanInput", k_fields, macos_plan_fields);
}

std::expected<DesktopZorvelFsMacosFileProviderRegisterInput, InputError>
decode_macos_register_input(const Json& value) {
    static constexpr std::array<FieldSpec, 9> k_fields = {{{"path", S},
                                                           {"domain_identifier", S},
                                                           {"display_name", S},
                                                           {"extension_bundle_identifier", S},
                                                           {"document_storage_path", S},
                                                           {"limit", U},
                                                           {"serve_id", U},
                                                           {"apply", B},
                                                           {"confirmed", B}}};
    return decode<DesktopZorvelFsMacosFileProviderRegisterInput>(
        value,
        "DesktopZorvelFsMacosFileProviderRegisterInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsMacosFileProviderRegisterInput> {
            DesktopZorvelFsMacosFileProviderRegisterInput in;
            ZORVEL_TRY_ASSIGN(in.plan, macos_plan_fields(r));
            ZORVEL_TRY_ASSIGN(in.serve_id, r.opt_u64("serve_id"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsMacosFileProviderUnregisterInput, InputError>
decode_macos_unregister_input(const Json& value) {
    static constexpr std::array<FieldSpec, 3> k_fields = {
        {{"domain_identifier", S}, {"apply", B}, {"confirmed", B}}};
    return decode<DesktopZorvelFsMacosFileProviderUnregisterInput>(
        value,
        "DesktopZorvelFsMacosFileProviderUnregisterInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsMacosFileProviderUnregisterInput> {
            DesktopZorvelFsMacosFileProviderUnregisterInput in;
            ZORVEL_TRY_ASSIGN(in.domain_identifier, r.req_str("domain_identifier"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsMacosFileProviderAvailabilityInput, InputError>
decode_macos_availability_input(const Json& value) {
    static constexpr std::array<FieldSpec, 4> k_fields = {
        {{"domain_identifier", S}, {"limit", U}, {"apply", B}, {"confirmed", B}}};
    return decode<DesktopZorvelFsMacosFileProviderAvailabilityInput>(
        value,
        "DesktopZorvelFsMacosFileProviderAvailabilityInput",
        k_fields,
        [](const RecordView& r)
            -> zorvel::Result<DesktopZorvelFsMacosFileProviderAvailabilityInput> {
            DesktopZorvelFsMacosFileProviderAvailabilityInput in;
            ZORVEL_TRY_ASSIGN(in.domain_identifier, r.opt_str("domain_identifier"));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsMacosFileProviderServeInput, InputError>
decode_macos_serve_input(const Json& value) {
    static constexpr std::array<FieldSpec, 10> k_fields = {{{"path", S},
                                                            {"domain_identifier", S},
                                                            {"provider", S},
                                                            {"provider_endpoint", S},
                                                            {"region", S},
                                                            {"access_key_env", S},
                                                            {"secret_key_env", S},
                                                            {"force_path_style", B},
                                                            {"apply", B},
                                                            {"confirmed", B}}};
    return decode<DesktopZorvelFsMacosFileProviderServeInput>(
        value,
        "DesktopZorvelFsMacosFileProviderServeInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsMacosFileProviderServeInput> {
            DesktopZorvelFsMacosFileProviderServeInput in;
            ZORVEL_TRY_ASSIGN(in.path, r.opt_str("path"));
            ZORVEL_TRY_ASSIGN(in.domain_identifier, r.opt_str("domain_identifier"));
            ZORVEL_TRY_ASSIGN(in.provider, r.opt_str("provider"));
            ZORVEL_TRY_ASSIGN(in.provider_endpoint, r.opt_str("provider_endpoint"));
            ZORVEL_TRY_ASSIGN(in.region, r.opt_str("region"));
            ZORVEL_TRY_ASSIGN(in.access_key_env, r.opt_str("access_key_env"));
            ZORVEL_TRY_ASSIGN(in.secret_key_env, r.opt_str("secret_key_env"));
            ZORVEL_TRY_ASSIGN(in.force_path_style, r.opt_bool("force_path_style"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsWindowsCloudRegisterInput, InputError>
decode_windows_register_input(const Json& value) {
    static constexpr std::array<FieldSpec, 17> k_fields = {
        {{"path", S},
         {"sync_root", S},
         {"sync_root_id", S},
         {"provider_name", S},
         {"display_name", S},
         {"provider_version", S},
         {"hydration_policy", S},
         {"population_policy", S},
         {"in_sync_policy", S},
         {"hardlink_policy", S},
         {"limit", U},
         {"apply", B},
         {"confirmed", B},
         {"create_sync_root_dir", B},
         {"update_existing", B},
         {"mark_in_sync_on_root", B},
         {"disable_on_demand_population_on_root", B}}};
    return decode<DesktopZorvelFsWindowsCloudRegisterInput>(
        value,
        "DesktopZorvelFsWindowsCloudRegisterInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsWindowsCloudRegisterInput> {
            DesktopZorvelFsWindowsCloudRegisterInput in;
            ZORVEL_TRY_ASSIGN(in.path, r.opt_str("path"));
            ZORVEL_TRY_ASSIGN(in.sync_root, r.req_str("sync_root"));
            ZORVEL_TRY_ASSIGN(in.sync_root_id, r.opt_str("sync_root_id"));
            ZORVEL_TRY_ASSIGN(in.provider_name, r.opt_str("provider_name"));
            ZORVEL_TRY_ASSIGN(in.display_name, r.opt_str("display_name"));
            ZORVEL_TRY_ASSIGN(in.provider_version, r.opt_str("provider_version"));
            ZORVEL_TRY_ASSIGN(in.hydration_policy, r.opt_str("hydration_policy"));
            ZORVEL_TRY_ASSIGN(in.population_policy, r.opt_str("population_policy"));
            ZORVEL_TRY_ASSIGN(in.in_sync_policy, r.opt_str("in_sync_policy"));
            ZORVEL_TRY_ASSIGN(in.hardlink_policy, r.opt_str("hardlink_policy"));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            ZORVEL_TRY_ASSIGN(in.create_sync_root_dir, r.opt_bool("create_sync_root_dir"));
            ZORVEL_TRY_ASSIGN(in.update_existing, r.opt_bool("update_existing"));
            ZORVEL_TRY_ASSIGN(in.mark_in_sync_on_root, r.opt_bool("mark_in_sync_on_root"));
            ZORVEL_TRY_ASSIGN(in.disable_on_demand_population_on_root,
                              r.opt_bool("disable_on_demand_population_on_root"));
            return in;
        });
}

std::expected<DesktopZorvelFsWindowsCloudUnregisterInput, InputError>
decode_windows_unregister_input(const Json& value) {
    static constexpr std::array<FieldSpec, 3> k_fields = {
        {{"sync_root", S}, {"apply", B}, {"confirmed", B}}};
    return decode<DesktopZorvelFsWindowsCloudUnregisterInput>(
        value,
        "DesktopZorvelFsWindowsCloudUnregisterInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsWindowsCloudUnregisterInput> {
            DesktopZorvelFsWindowsCloudUnregisterInput in;
            ZORVEL_TRY_ASSIGN(in.sync_root, r.req_str("sync_root"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            return in;
        });
}

std::expected<DesktopZorvelFsWindowsCloudInspectInput, InputError>
decode_windows_inspect_input(const Json& value) {
    static constexpr std::array<FieldSpec, 1> k_fields = {{{"sync_root", S}}};
    return decode<DesktopZorvelFsWindowsCloudInspectInput>(
        value,
        "DesktopZorvelFsWindowsCloudInspectInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsWindowsCloudInspectInput> {
            DesktopZorvelFsWindowsCloudInspectInput in;
            ZORVEL_TRY_ASSIGN(in.sync_root, r.req_str("sync_root"));
            return in;
        });
}

std::expected<DesktopZorvelFsWindowsCloudConnectInput, InputError>
decode_windows_connect_input(const Json& value) {
    static constexpr std::array<FieldSpec, 4> k_fields = {
        {{"sync_root", S}, {"source_root", S}, {"apply", B}, {"confirmed", B}}};
    return decode<DesktopZorvelFsWindowsCloudConnectInput>(
        value,
        "DesktopZorvelFsWindowsCloudConnectInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsWindowsCloudConnectInput> {
            DesktopZorvelFsWindowsCloudConnectInput in;
            ZORVEL_TRY_ASSIGN(in.sync_root, r.req_str("sync_root"));
            ZORVEL_TRY_ASSIGN(in.source_root, r.req_str("source_root"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            return in;
        });
}

namespace {

zorvel::Result<DesktopZorvelFsWindowsCloudWorkerInput> worker_fields(const RecordView& r) {
    DesktopZorvelFsWindowsCloudWorkerInput in;
    ZORVEL_TRY_ASSIGN(in.sync_root, r.req_str("sync_root"));
    ZORVEL_TRY_ASSIGN(in.worker, r.opt_str("worker"));
    ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
    ZORVEL_TRY_ASSIGN(in.lease_seconds, r.opt_i64("lease_seconds"));
    ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
    ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
    ZORVEL_TRY_ASSIGN(in.mark_in_sync, r.opt_bool("mark_in_sync"));
    ZORVEL_TRY_ASSIGN(in.disable_on_demand_population, r.opt_bool("disable_on_demand_population"));
    ZORVEL_TRY_ASSIGN(in.recurse, r.opt_bool("recurse"));
    ZORVEL_TRY_ASSIGN(in.stop_on_error, r.opt_bool("stop_on_error"));
    return in;
}

} // namespace

std::expected<DesktopZorvelFsWindowsCloudWorkerInput, InputError>
decode_windows_placeholders_input(const Json& value) {
    static constexpr std::array<FieldSpec, 9> k_fields = {{{"sync_root", S},
                                                           {"worker", S},
                                                           {"limit", U},
                                                           {"lease_seconds", I},
                                                           {"apply", B},
                                                           {"confirmed", B},
                                                           {"mark_in_sync", B},
                                                           {"disable_on_demand_population", B},
                                                           {"stop_on_error", B}}};
    return decode<DesktopZorvelFsWindowsCloudWorkerInput>(
        value, "DesktopZorvelFsWindowsCloudPlaceholdersInput", k_fields, worker_fields);
}

std::expected<DesktopZorvelFsWindowsCloudWorkerInput, InputError>
decode_windows_availability_input(const Json& value) {
    static constexpr std::array<FieldSpec, 8> k_fields = {{{"sync_root", S},
                                                           {"worker", S},
                                                           {"limit", U},
                                                           {"lease_seconds", I},
                                                           {"apply", B},
                                                           {"confirmed", B},
                                                           {"recurse", B},
                                                           {"stop_on_error", B}}};
    return decode<DesktopZorvelFsWindowsCloudWorkerInput>(
        value, "DesktopZorvelFsWindowsCloudAvailabilityInput", k_fields, worker_fields);
}

std::expected<DesktopZorvelFsWindowsCloudRepairInput, InputError>
decode_windows_repair_input(const Json& value) {
    static constexpr std::array<FieldSpec, 7> k_fields = {{{"sync_root", S},
                                                           {"limit", U},
                                                           {"retry_failed", B},
                                                           {"recover_claimed", B},
                                                           {"force_recover", B},
                                                           {"apply", B},
                                                           {"confirmed", B}}};
    return decode<DesktopZorvelFsWindowsCloudRepairInput>(
        value,
        "DesktopZorvelFsWindowsCloudRepairInput",
        k_fields,
        [](const RecordView& r) -> zorvel::Result<DesktopZorvelFsWindowsCloudRepairInput> {
            DesktopZorvelFsWindowsCloudRepairInput in;
            ZORVEL_TRY_ASSIGN(in.sync_root, r.req_str("sync_root"));
            ZORVEL_TRY_ASSIGN(in.limit, r.opt_u64("limit"));
            ZORVEL_TRY_ASSIGN(in.retry_failed, r.opt_bool("retry_failed"));
            ZORVEL_TRY_ASSIGN(in.recover_claimed, r.opt_bool("recover_claimed"));
            ZORVEL_TRY_ASSIGN(in.force_recover, r.opt_bool("force_recover"));
            ZORVEL_TRY_ASSIGN(in.apply, r.opt_bool("apply"));
            ZORVEL_TRY_ASSIGN(in.confirmed, r.opt_bool("confirmed"));
            return in;
        });
}

} // namespace larkspan::desktop::zorvelfs
