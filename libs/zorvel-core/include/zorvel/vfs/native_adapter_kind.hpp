// The three native file-system adapters and how callers name them. Only the labels live
// here: nothing mounts, registers or calls a native API.
#pragma once

#include <zorvel/error.hpp>

#include <optional>
#include <string_view>

namespace zorvel::vfs {

enum class NativeAdapterKind {
    LinuxFuse3,
    MacosFileProvider,
    WindowsCloudFiles,
};

struct NativeAdapterKindParser {
    // Trimmed; absent or "auto" (any case) is this platform's adapter; otherwise lower-cased,
    // '-' and blanks turned into '_', and looked up among the known aliases.
    [[nodiscard]] static Result<NativeAdapterKind>
    parse_or_current(std::optional<std::string_view> label);
};

// `linux_fuse3` on Linux (the only host this program is built for).
[[nodiscard]] NativeAdapterKind current_native_adapter();

// "linux_fuse3", "macos_file_provider" or "windows_cloud_files".
[[nodiscard]] std::string_view native_adapter_label(NativeAdapterKind kind);

} // namespace zorvel::vfs
