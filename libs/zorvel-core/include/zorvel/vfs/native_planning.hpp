// Pure planning of native placeholders: the placeholder files under a path become one
// adapter's placeholder operations (directories first), and those plus the active
// availability intents become validated drafts for the native operation queue.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/vfs_availability_intents.hpp>
#include <zorvel/state/vfs_native_operations.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/native_preflight.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::vfs {

inline constexpr std::uint64_t k_max_native_placeholder_limit = 25000;

struct NativePlaceholderOperation {
    std::string path{};
    bool is_dir = false;
    std::string action{};
    std::optional<std::string> hydration_trigger{};
    std::optional<std::string> source{};
    std::optional<std::string> provider{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    std::optional<std::string> bucket{};
    std::optional<std::string> object_key{};
    bool requires_download_lease = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct NativePlaceholderPlan {
    std::string root{};
    std::string path{};
    NativeAdapterKind adapter = NativeAdapterKind::LinuxFuse3;
    NativeAdapterCapabilities capabilities{};
    std::uint64_t candidate_file_count = 0;
    std::uint64_t planned_file_count = 0;
    std::uint64_t directory_operation_count = 0;
    std::uint64_t operation_count = 0;
    bool truncated = false;
    std::vector<NativePlaceholderOperation> operations{};
};

struct NativeAdapterOperationPlanOptions {
    NativeAdapterKind adapter = NativeAdapterKind::LinuxFuse3;
    std::uint64_t limit = 1000;
    std::optional<std::string> requested_by{};
    std::optional<std::string> device_id{};
    std::optional<std::string> session{};
};

struct NativeAdapterOperationPlan {
    std::string root{};
    std::string path{};
    NativeAdapterKind adapter = NativeAdapterKind::LinuxFuse3;
    std::uint64_t placeholder_operation_count = 0;
    std::uint64_t availability_operation_count = 0;
    std::uint64_t operation_count = 0;
    bool truncated = false;
    std::vector<state::StateVfsNativeOperationDraft> operations{};
};

// Why `path` may not be placed by `adapter`, or nothing when it may: the workspace's check of
// content arriving from outside (`paths::resolve_under_root` for `incoming`: no reserved
// name as any volume names it, no rule that keeps it local or blocked, no link), then each
// name as the adapter's volume must hold it (`paths::name_refusal`: a Windows plan takes no
// drive letter, stream, device name, short name or trailing dot).
[[nodiscard]] std::optional<std::string> native_path_refusal(const std::filesystem::path& root,
                                                             std::string_view path,
                                                             NativeAdapterKind adapter);

// The limit is kept within 1..25000. Placeholders `native_path_refusal` refuses are left
// out before the limit is applied.
[[nodiscard]] Result<NativePlaceholderPlan>
plan_native_placeholders(const std::filesystem::path& root,
                         std::string_view path,
                         std::uint64_t limit,
                         NativeAdapterKind adapter);

// `intents` are the active intents; cleared ones, those outside `path` and those
// `native_path_refusal` refuses are skipped.
[[nodiscard]] Result<NativeAdapterOperationPlan>
plan_native_adapter_operations(const std::filesystem::path& root,
                               std::string_view path,
                               const NativeAdapterOperationPlanOptions& options,
                               const std::vector<state::StateVfsAvailabilityIntent>& intents);

// True when the scope is ".", equals the candidate, or is a '/'-bounded prefix of it.
[[nodiscard]] bool path_in_scope(std::string_view candidate, std::string_view scope);

[[nodiscard]] json::OrderedJson to_json(const NativePlaceholderOperation& operation);
[[nodiscard]] json::OrderedJson to_json(const NativePlaceholderPlan& plan);
[[nodiscard]] json::OrderedJson to_json(const NativeAdapterOperationPlan& plan);

} // namespace zorvel::vfs
