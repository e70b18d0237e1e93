// What each native adapter can do and whether this host could run it. Probes only look:
// the FUSE device's metadata and the search path; nothing is executed, opened or mounted.
#pragma once

#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/native_adapter_kind.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::vfs {

struct NativeAdapterCapabilities {
    NativeAdapterKind adapter = NativeAdapterKind::LinuxFuse3;
    std::string platform{};
    std::string placeholder_model{};
    bool requires_mount = false;
    bool requires_sync_root_registration = false;
    bool requires_extension_bundle = false;
    bool supports_native_placeholders = true;
    bool supports_on_demand_hydration = true;
    bool supports_pin = true;
    bool supports_evict = true;
    bool supports_watch_events = true;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    std::vector<std::string> notes{};
};

struct LinuxFuse3PlatformInfo {
    bool dev_fuse_exists = false;
    bool fusermount3_found = false;
    bool fusermount_found = false;
    bool mount_fuse3_found = false;
    bool fuse_library_linked = false; // no FUSE library is linked into this build
    std::vector<std::string> planned_mount_options{};
};

struct NativeAdapterPreflight {
    NativeAdapterKind adapter = NativeAdapterKind::LinuxFuse3;
    std::string adapter_platform{};
    std::string current_platform{};
    std::optional<NativeAdapterKind> current_platform_adapter{};
    bool os_supported = false;
    bool adapter_implementation_present = false;
    bool ready_for_native_registration = false;
    bool platform_probe_attempted = false;
    std::optional<bool> platform_probe_passed{};
    std::string platform_probe_status{};
    std::optional<LinuxFuse3PlatformInfo> linux_fuse3_platform{};
    std::vector<std::string> required_components{};
    std::vector<std::string> blockers{};
    std::vector<std::string> warnings{};
    std::vector<std::string> next_actions{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The runs of a preflight's fields that every writer (the core's, the desktop's rows) writes
// in this order; each writer puts its own fields between them.
inline constexpr auto k_native_adapter_preflight_adapter =
    std::tuple{fields::field("adapter", &NativeAdapterPreflight::adapter, native_adapter_label),
               fields::field("adapter_platform", &NativeAdapterPreflight::adapter_platform)};

inline constexpr auto k_native_adapter_preflight_readiness = std::tuple{
    fields::field("os_supported", &NativeAdapterPreflight::os_supported),
    fields::field("adapter_implementation_present",
                  &NativeAdapterPreflight::adapter_implementation_present),
    fields::field("ready_for_native_registration",
                  &NativeAdapterPreflight::ready_for_native_registration),
    fields::field("platform_probe_attempted", &NativeAdapterPreflight::platform_probe_attempted)};

inline constexpr auto k_native_adapter_preflight_findings = std::tuple{
    fields::field("platform_probe_status", &NativeAdapterPreflight::platform_probe_status),
    fields::field("required_components", &NativeAdapterPreflight::required_components),
    fields::field("blockers", &NativeAdapterPreflight::blockers),
    fields::field("warnings", &NativeAdapterPreflight::warnings),
    fields::field("next_actions", &NativeAdapterPreflight::next_actions),
    fields::nothing_returned()};

// Where the probes look; tests point them elsewhere.
struct NativeHostSeams {
    // The search path; absent means "not set". By default the process's PATH.
    std::optional<std::string> path_env = current_path_env();
    std::filesystem::path dev_fuse = "/dev/fuse";

    [[nodiscard]] static std::optional<std::string> current_path_env();
};

// The FUSE mount option labels the Linux mount would use.
[[nodiscard]] std::vector<std::string> planned_fuse3_mount_options();

[[nodiscard]] NativeAdapterCapabilities native_adapter_capabilities(NativeAdapterKind kind);

// A regular file (links followed) named `name` in a directory of `path_env` (':'-separated);
// execute permission is not looked at.
[[nodiscard]] bool command_exists_on_path(const std::optional<std::string>& path_env,
                                          std::string_view name);

[[nodiscard]] NativeAdapterPreflight preflight_native_adapter(NativeAdapterKind kind,
                                                              const NativeHostSeams& seams = {});

[[nodiscard]] json::OrderedJson to_json(const NativeAdapterCapabilities& capabilities);
[[nodiscard]] json::OrderedJson to_json(const NativeAdapterPreflight& preflight);

} // namespace zorvel::vfs
