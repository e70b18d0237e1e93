// The input records the ZorvelFS panel sends with its commands, and their readers (an
// object by key or an array of the values in declaration order).
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace larkspan::desktop::zorvelfs {

// An empty optional means no value was given, which stays distinct from a given empty text or
// `false`. Field order is part of the contract here and in the records below: in the array form
// `["x", true]` is adapter "x" with inactive ones included, so moving a field changes what each
// position means to the sender.
struct DesktopZorvelFsNativeOpsInput {
    std::optional<std::string> adapter;
    std::optional<bool> include_inactive;
};

// `apply` and `confirmed` are separate three-way values (absent, false, true), so a request to
// apply that lacks a confirmation can be told apart from one that was explicitly not confirmed.
struct DesktopZorvelFsNativeStageInput {
    std::optional<std::string> path;
    std::optional<std::string> adapter;
    std::optional<std::uint64_t> limit;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
};

struct DesktopZorvelFsNativeRecoverInput {
    std::optional<std::string> adapter;
    std::optional<bool> force;
    // Starts false, so a record on which nobody set it reads as unconfirmed. Unlike the optional
    // `confirmed` of the stage input, an omission and an explicit false look the same once they
    // are stored here.
    bool confirmed = false;
};

struct DesktopZorvelFsNativeWorkerRunInput {
    std::optional<std::string> adapter;
    std::optional<std::uint64_t> limit;
    // Signed, unlike `limit`: zero and negative values fit the type, so a positive duration cannot
    // be assumed from the type alone.
    std::optional<std::int64_t> lease_seconds;
    bool confirmed = false;
};

// Carries no confirmation field, unlike the start input below. The two share their first three
// fields in the same order, so array positions 0 to 2 mean the same in both.
struct DesktopZorvelFsLinuxFuseMountInput {
    std::optional<std::string> path;
    std::optional<std::string> mount;
    std::optional<std::uint64_t> limit;
};

struct DesktopZorvelFsLinuxFuseMountStartInput {
    std::optional<std::string> path;
    std::optional<std::string> mount;
    std::optional<std::uint64_t> limit;
    bool confirmed = false;
};

struct DesktopZorvelFsLinuxFuseMountStopInput {
    // Zero is also the value of a record that was never filled in, so the number alone does not
    // tell an unset id from a given 0.
    std::uint64_t mount_id = 0;
    bool confirmed = false;
};

// `dry_run` and `confirmed` are independent, and a default record has both false: neither a dry
// run nor a confirmed one. As an array, `[7, true, false, 10, 60]` reads as mount 7, a dry run,
// unconfirmed, limit 10 and a lease of 60 seconds.
struct DesktopZorvelFsLinuxFuseConsumeInput {
    std::uint64_t mount_id = 0;
    bool dry_run = false;
    bool confirmed = false;
    std::optional<std::uint64_t> limit;
    std::optional<std::int64_t> lease_seconds;
};

// Where the daemon finds the object-store provider: names, never credential values.
struct ProviderOptions {
    std::optional<std::string> provider;
    std::optional<std::string> bucket;
    std::optional<std::string> endpoint;
    std::optional<std::string> region;
    std::optional<std::string> access_key_env;
    std::optional<std::string> secret_key_env;
    std::optional<std::string> session_token_env;
    std::optional<bool> force_path_style;
    std::optional<std::string> requested_by;
    std::optional<std::string> device_id;
    std::optional<std::string> session;
    std::optional<std::int64_t> ttl_seconds;
    // Optional here but a plain bool in the consume input, so a request that says nothing about a
    // dry run can still be recognised as such.
    std::optional<bool> dry_run;
    std::optional<std::uint64_t> download_concurrency;
};

// `path` and `mount` are plain strings, so the record cannot express their absence except as empty
// text, while `scope` and `inode` can be truly absent.
struct DesktopZorvelFsLinuxFuseReadHydrationInput {
    std::string path;
    std::string mount;
    std::optional<std::string> scope;
    std::optional<std::uint64_t> inode;
    // Held by value, so the member itself exists even when no option was given; test its
    // individual fields, not the member, to learn what was sent.
    ProviderOptions provider;
};

// Names no single path or inode, unlike the read hydration input above, and has a `limit` instead
// to bound how much one request covers.
struct DesktopZorvelFsLinuxFuseReadyReadHydrationInput {
    std::string mount;
    std::optional<std::string> scope;
    ProviderOptions provider;
    std::optional<std::uint64_t> limit;
};

struct DesktopZorvelFsMacosFileProviderPlanInput {
    std::optional<std::string> path;
    std::optional<std::string> domain_identifier;
    std::optional<std::string> display_name;
    std::optional<std::string> extension_bundle_identifier;
    std::optional<std::string> document_storage_path;
    std::optional<std::uint64_t> limit;
};

struct DesktopZorvelFsMacosFileProviderRegisterInput {
    // The plan record is embedded whole, so a field added to the plan input also becomes part of
    // registration. Its reader and the registration reader have to stay in step.
    DesktopZorvelFsMacosFileProviderPlanInput plan;
    std::optional<std::uint64_t> serve_id;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
};

struct DesktopZorvelFsMacosFileProviderUnregisterInput {
    // Plain text, whereas the plan, availability and serve inputs leave the domain optional: a
    // request to unregister has to say which domain it means.
    std::string domain_identifier;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
};

struct DesktopZorvelFsMacosFileProviderAvailabilityInput {
    std::optional<std::string> domain_identifier;
    std::optional<std::uint64_t> limit;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
};

// Keeps its own flat subset of the provider settings rather than a `ProviderOptions`, so a change
// there does not reach this record. The endpoint also goes by another name, `provider_endpoint`
// here and `endpoint` there.
struct DesktopZorvelFsMacosFileProviderServeInput {
    std::optional<std::string> path;
    std::optional<std::string> domain_identifier;
    std::optional<std::string> provider;
    std::optional<std::string> provider_endpoint;
    std::optional<std::string> region;
    std::optional<std::string> access_key_env;
    std::optional<std::string> secret_key_env;
    std::optional<bool> force_path_style;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
};

struct DesktopZorvelFsWindowsCloudRegisterInput {
    std::optional<std::string> path;
    std::string sync_root;
    std::optional<std::string> sync_root_id;
    std::optional<std::string> provider_name;
    std::optional<std::string> display_name;
    std::optional<std::string> provider_version;
    // This and the three policies after it are held as text, so the type accepts any spelling;
    // absent means that the sender chose no policy.
    std::optional<std::string> hydration_policy;
    std::optional<std::string> population_policy;
    std::optional<std::string> in_sync_policy;
    std::optional<std::string> hardlink_policy;
    std::optional<std::uint64_t> limit;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
    std::optional<bool> create_sync_root_dir;
    std::optional<bool> update_existing;
    std::optional<bool> mark_in_sync_on_root;
    std::optional<bool> disable_on_demand_population_on_root;
};

struct DesktopZorvelFsWindowsCloudUnregisterInput {
    std::string sync_root;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
};

struct DesktopZorvelFsWindowsCloudInspectInput {
    std::string sync_root;
};

// Both roots are plain strings side by side, so the type cannot catch a swap. In the array form
// the sync root comes first and the source root second.
struct DesktopZorvelFsWindowsCloudConnectInput {
    std::string sync_root;
    std::string source_root;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
};

// The placeholder and availability workers share one shape; each uses its own flags.
struct DesktopZorvelFsWindowsCloudWorkerInput {
    std::string sync_root;
    std::optional<std::string> worker;
    std::optional<std::uint64_t> limit;
    std::optional<std::int64_t> lease_seconds;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
    std::optional<bool> mark_in_sync;                 // placeholders
    std::optional<bool> disable_on_demand_population; // placeholders
    std::optional<bool> recurse;                      // availability
    std::optional<bool> stop_on_error;
};

// The three recovery flags are independent optionals, so combinations such as `force_recover`
// without `recover_claimed` can be represented and reach whoever uses the record.
struct DesktopZorvelFsWindowsCloudRepairInput {
    std::string sync_root;
    std::optional<std::uint64_t> limit;
    std::optional<bool> retry_failed;
    std::optional<bool> recover_claimed;
    std::optional<bool> force_recover;
    std::optional<bool> apply;
    std::optional<bool> confirmed;
};

using InputError = std::string;

// Like the readers below, returns either a complete record or an error text, so the result must be
// tested before the record is used. The record owns its strings and does not depend on `value`
// outliving it.
[[nodiscard]] std::expected<DesktopZorvelFsNativeOpsInput, InputError>
decode_native_ops_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsNativeStageInput, InputError>
decode_native_stage_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsNativeRecoverInput, InputError>
decode_native_recover_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsNativeWorkerRunInput, InputError>
decode_native_worker_run_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsLinuxFuseMountInput, InputError>
decode_linux_fuse_mount_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsLinuxFuseMountStartInput, InputError>
decode_linux_fuse_mount_start_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsLinuxFuseMountStopInput, InputError>
decode_linux_fuse_mount_stop_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsLinuxFuseConsumeInput, InputError>
decode_linux_fuse_consume_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsLinuxFuseReadHydrationInput, InputError>
decode_linux_fuse_read_hydration_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsLinuxFuseReadyReadHydrationInput, InputError>
decode_linux_fuse_ready_read_hydration_input(const zorvel::json::Json& value);

[[nodiscard]] std::expected<DesktopZorvelFsMacosFileProviderPlanInput, InputError>
decode_macos_plan_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsMacosFileProviderRegisterInput, InputError>
decode_macos_register_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsMacosFileProviderUnregisterInput, InputError>
decode_macos_unregister_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsMacosFileProviderAvailabilityInput, InputError>
decode_macos_availability_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsMacosFileProviderServeInput, InputError>
decode_macos_serve_input(const zorvel::json::Json& value);

[[nodiscard]] std::expected<DesktopZorvelFsWindowsCloudRegisterInput, InputError>
decode_windows_register_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsWindowsCloudUnregisterInput, InputError>
decode_windows_unregister_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsWindowsCloudInspectInput, InputError>
decode_windows_inspect_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsWindowsCloudConnectInput, InputError>
decode_windows_connect_input(const zorvel::json::Json& value);
// Returns the same type as the availability reader below, so the compiler cannot tell the two
// results apart; the caller has to keep track of which worker a record was read for.
[[nodiscard]] std::expected<DesktopZorvelFsWindowsCloudWorkerInput, InputError>
decode_windows_placeholders_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsWindowsCloudWorkerInput, InputError>
decode_windows_availability_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopZorvelFsWindowsCloudRepairInput, InputError>
decode_windows_repair_input(const zorvel::json::Json& value);

} // namespace larkspan::desktop::zorvelfs
