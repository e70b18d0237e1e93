#include <zorvel/support/fields.hpp>
#include <zorvel/support/fields_cover.hpp>
#include <zorvel/vfs/native_preflight.hpp>

#include <cstdlib>
#include <system_error>

namespace zorvel::vfs {

namespace {

std::string_view platform_of(NativeAdapterKind kind) {
    switch (kind) {
    case NativeAdapterKind::LinuxFuse3:
        return "linux";
    case NativeAdapterKind::MacosFileProvider:
        return "macos";
    case NativeAdapterKind::WindowsCloudFiles:
        return "windows";
    }
    return "linux";
}

constexpr std::string_view k_current_platform = "linux";
constexpr std::string_view k_no_implementation =
    "native adapter implementation is not present in this build yet";

} // namespace

std::optional<std::string> NativeHostSeams::current_path_env() {
    const char* value = std::getenv("PATH");
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::vector<std::string> planned_fuse3_mount_options() {
    return {"fsname=larkspan", "subtype=larkspan", "ro", "default_permissions"};
}

NativeAdapterCapabilities native_adapter_capabilities(NativeAdapterKind kind) {
    NativeAdapterCapabilities out{.adapter = kind, .platform = std::string(platform_of(kind))};
    switch (kind) {
    case NativeAdapterKind::LinuxFuse3:
        out.placeholder_model = "virtual_mount";
        out.requires_mount = true;
        out.notes = {
            "FUSE3 exposes placeholder paths from the daemon mount and uses open/read callbacks "
            "to trigger hydration.",
            "Pin and evict are Larkspan metadata operations until a Linux desktop shell maps "
            "them to user actions."};
        break;
    case NativeAdapterKind::MacosFileProvider:
        out.placeholder_model = "file_provider_placeholders";
        out.requires_sync_root_registration = true;
        out.requires_extension_bundle = true;
        out.notes = {
            "macOS File Provider should create placeholders for remote items and let the system "
            "request content on demand.",
            "The extension boundary must call back into the shared Larkspan hydration lease and "
            "provider workers."};
        break;
    case NativeAdapterKind::WindowsCloudFiles:
        out.placeholder_model = "cloud_files_sync_root";
        out.requires_sync_root_registration = true;
        out.notes = {
            "Windows Cloud Files should register a sync root, create placeholders, and service "
            "fetch-data callbacks through Larkspan hydration workers.",
            "Explorer pin/free-space verbs map to Larkspan pin and evict operations without "
            "exposing provider credentials."};
        break;
    }
    return out;
}

bool command_exists_on_path(const std::optional<std::string>& path_env, std::string_view name) {
    if (!path_env)
        return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = path_env->find(':', start);
        const std::string dir =
            path_env->substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::error_code ec;
        const auto candidate =
            dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
        if (std::filesystem::is_regular_file(candidate, ec))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

NativeAdapterPreflight preflight_native_adapter(NativeAdapterKind kind,
                                                const NativeHostSeams& seams) {
    NativeAdapterPreflight out{.adapter = kind,
                               .adapter_platform = std::string(platform_of(kind)),
                               .current_platform = std::string(k_current_platform),
                               .current_platform_adapter = current_native_adapter(),
                               .os_supported = kind == current_native_adapter()};
    switch (kind) {
    case NativeAdapterKind::LinuxFuse3:
        out.required_components = {"Linux kernel FUSE support",
                                   "FUSE3 userspace library and mount permissions",
                                   "Larkspan daemon hydration worker"};
        break;
    case NativeAdapterKind::MacosFileProvider:
        out.required_components = {"macOS File Provider extension bundle",
                                   "File Provider domain registration",
                                   "Larkspan daemon hydration worker"};
        break;
    case NativeAdapterKind::WindowsCloudFiles:
        out.required_components = {"Windows Cloud Files platform (CldApi.dll / cldflt.sys)",
                                   "Cloud Files sync root registration",
                                   "Larkspan daemon hydration worker"};
        break;
    }
    if (kind != NativeAdapterKind::LinuxFuse3) {
        out.blockers = {std::string(native_adapter_label(kind)) + " adapter targets "
                            + out.adapter_platform + " but this machine reports "
                            + out.current_platform,
                        std::string(k_no_implementation)};
        out.platform_probe_status = "not_current_platform";
        if (kind == NativeAdapterKind::MacosFileProvider) {
            out.warnings = {
                "macOS File Provider platform checks can only run on macOS hosts.",
                "File Provider extension entitlement, bundle, and domain registration are not "
                "probed yet."};
            out.next_actions = {
                "add the macOS File Provider extension bridge behind this preflight"};
        } else {
            out.next_actions = {
                "add Windows Cloud Files sync-root registration and placeholder callbacks behind "
                "this preflight"};
        }
        return out;
    }
    LinuxFuse3PlatformInfo info;
    std::error_code ec;
    (void)std::filesystem::status(seams.dev_fuse, ec);
    info.dev_fuse_exists = !ec;
    info.fusermount3_found = command_exists_on_path(seams.path_env, "fusermount3");
    info.fusermount_found = command_exists_on_path(seams.path_env, "fusermount");
    info.mount_fuse3_found = command_exists_on_path(seams.path_env, "mount.fuse3");
    info.planned_mount_options = planned_fuse3_mount_options();
    const bool helper = info.fusermount3_found || info.fusermount_found || info.mount_fuse3_found;
    if (!info.dev_fuse_exists)
        out.blockers.emplace_back("Linux FUSE device `/dev/fuse` was not found");
    if (!helper)
        out.blockers.emplace_back("No FUSE mount helper was found on PATH (`fusermount3`, "
                                  "`fusermount`, or `mount.fuse3`)");
    out.blockers.emplace_back(k_no_implementation);
    if (!info.fusermount3_found && info.fusermount_found)
        out.warnings.emplace_back("`fusermount` was found but `fusermount3` was not; verify the "
                                  "host provides FUSE3 semantics");
    const bool passed = info.dev_fuse_exists && helper;
    out.platform_probe_attempted = true;
    out.platform_probe_passed = passed;
    out.platform_probe_status = passed ? "available" : "missing_components";
    out.linux_fuse3_platform = std::move(info);
    out.next_actions = {
        "add libfuse3-based Linux mount registration and VFS callbacks behind this preflight"};
    return out;
}

namespace {

constexpr auto k_native_adapter_capabilities_fields = std::tuple{
    fields::field("adapter", &NativeAdapterCapabilities::adapter, native_adapter_label),
    fields::field("platform", &NativeAdapterCapabilities::platform),
    fields::field("placeholder_model", &NativeAdapterCapabilities::placeholder_model),
    fields::field("requires_mount", &NativeAdapterCapabilities::requires_mount),
    fields::field("requires_sync_root_registration",
                  &NativeAdapterCapabilities::requires_sync_root_registration),
    fields::field("requires_extension_bundle",
                  &NativeAdapterCapabilities::requires_extension_bundle),
    fields::field("supports_native_placeholders",
                  &NativeAdapterCapabilities::supports_native_placeholders),
    fields::field("supports_on_demand_hydration",
                  &NativeAdapterCapabilities::supports_on_demand_hydration),
    fields::field("supports_pin", &NativeAdapterCapabilities::supports_pin),
    fields::field("supports_evict", &NativeAdapterCapabilities::supports_evict),
    fields::field("supports_watch_events", &NativeAdapterCapabilities::supports_watch_events),
    fields::nothing_returned(),
    fields::field("notes", &NativeAdapterCapabilities::notes)};

constexpr auto k_linux_fuse3_platform_info_fields = std::tuple{
    fields::field("dev_fuse_exists", &LinuxFuse3PlatformInfo::dev_fuse_exists),
    fields::field("fusermount3_found", &LinuxFuse3PlatformInfo::fusermount3_found),
    fields::field("fusermount_found", &LinuxFuse3PlatformInfo::fusermount_found),
    fields::field("mount_fuse3_found", &LinuxFuse3PlatformInfo::mount_fuse3_found),
    fields::field("fuse_library_linked", &LinuxFuse3PlatformInfo::fuse_library_linked),
    fields::field("planned_mount_options", &LinuxFuse3PlatformInfo::planned_mount_options)};

// The platform adapter, probe result and FUSE facts appear only once known.
constexpr auto k_native_adapter_preflight_fields = std::tuple{
    k_native_adapter_preflight_adapter,
    fields::field("current_platform", &NativeAdapterPreflight::current_platform),
    k_native_adapter_preflight_readiness,
    k_native_adapter_preflight_findings,
    fields::field_or_absent("current_platform_adapter",
                            &NativeAdapterPreflight::current_platform_adapter,
                            [](const std::optional<NativeAdapterKind>& kind) {
                                return kind ? std::optional(native_adapter_label(*kind))
                                            : std::nullopt;
                            }),
    fields::field_or_absent("platform_probe_passed",
                            &NativeAdapterPreflight::platform_probe_passed),
    fields::nested_or_absent("linux_fuse3_platform",
                             &NativeAdapterPreflight::linux_fuse3_platform,
                             k_linux_fuse3_platform_info_fields)};

// A preflight writes both disclosure flags false, whatever its members say.
static_assert(fields::covers<NativeAdapterPreflight>(
    k_native_adapter_preflight_fields,
    fields::leaves_out(&NativeAdapterPreflight::file_contents_returned,
                       &NativeAdapterPreflight::secret_values_returned)));

} // namespace

json::OrderedJson to_json(const NativeAdapterCapabilities& c) {
    return fields::write(c, k_native_adapter_capabilities_fields);
}

json::OrderedJson to_json(const NativeAdapterPreflight& p) {
    return fields::write(p, k_native_adapter_preflight_fields);
}

} // namespace zorvel::vfs
