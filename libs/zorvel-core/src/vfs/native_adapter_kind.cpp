#include <zorvel/support/text.hpp>
#include <zorvel/vfs/native_adapter_kind.hpp>

#include <array>
#include <string>
#include <utility>

namespace zorvel::vfs {

namespace {

constexpr std::array<std::pair<std::string_view, NativeAdapterKind>, 13> k_aliases = {{
    {"linux_fuse3", NativeAdapterKind::LinuxFuse3},
    {"linux", NativeAdapterKind::LinuxFuse3},
    {"fuse", NativeAdapterKind::LinuxFuse3},
    {"fuse3", NativeAdapterKind::LinuxFuse3},
    {"macos_file_provider", NativeAdapterKind::MacosFileProvider},
    {"macos", NativeAdapterKind::MacosFileProvider},
    {"darwin", NativeAdapterKind::MacosFileProvider},
    {"file_provider", NativeAdapterKind::MacosFileProvider},
    {"windows_cloud_files", NativeAdapterKind::WindowsCloudFiles},
    {"windows", NativeAdapterKind::WindowsCloudFiles},
    {"win", NativeAdapterKind::WindowsCloudFiles},
    {"cloud_files", NativeAdapterKind::WindowsCloudFiles},
    {"cfapi", NativeAdapterKind::WindowsCloudFiles},
}};

} // namespace

NativeAdapterKind current_native_adapter() {
    return NativeAdapterKind::LinuxFuse3;
}

std::string_view native_adapter_label(NativeAdapterKind kind) {
    switch (kind) {
    case NativeAdapterKind::LinuxFuse3:
        return "linux_fuse3";
    case NativeAdapterKind::MacosFileProvider:
        return "macos_file_provider";
    case NativeAdapterKind::WindowsCloudFiles:
        return "windows_cloud_files";
    }
    return "linux_fuse3";
}

Result<NativeAdapterKind>
NativeAdapterKindParser::parse_or_current(std::optional<std::string_view> label) {
    if (!label)
        return current_native_adapter();
    std::string key = text::ascii_lower(text::trim(*label));
    if (key == "auto")
        return current_native_adapter();
    for (auto& c : key)
        if (c == '-' || c == ' ' || c == '\t')
            c = '_';
    for (const auto& [alias, kind] : k_aliases)
        if (alias == key)
            return kind;
    return fail(ZorvelError::invalid_command(
        "native adapter must be auto, linux_fuse3, macos_file_provider, or windows_cloud_files"));
}

} // namespace zorvel::vfs
