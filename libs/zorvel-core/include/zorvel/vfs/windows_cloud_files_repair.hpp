// Review and, only when confirmed, repair of the Windows Cloud Files part of the native
// operation queue: expired claims go back to pending and failed rows are retried. It never
// touches the sync root's files; the native inspection only exists on Windows builds.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/native_preflight.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::vfs {

inline constexpr std::uint64_t k_max_windows_repair_limit = 10000;

struct WindowsCloudFilesRepairOptions {
    std::uint64_t limit = 100;
    bool retry_failed = false;
    bool recover_claimed = false;
    bool force_recover = false;
    bool apply = false;
    bool confirm = false;
};

struct WindowsCloudFilesRepairAction {
    std::string kind{};
    std::string label{};
    std::uint64_t operation_count = 0;
    std::vector<std::int64_t> operation_ids{};
    std::string cli{};
    std::string daemon_path{};
};

struct WindowsCloudFilesRepairReport {
    std::string root{};
    std::string sync_root_path{};
    WindowsCloudFilesRepairOptions options{};
    std::uint64_t effective_limit = 1;
    NativeAdapterPreflight preflight{};
    bool sync_root_exists = false;
    bool sync_root_is_dir = false;
    bool inspect_available = false;
    bool inspect_attempted = false;
    std::uint64_t operation_count = 0, pending_count = 0, claimed_count = 0,
                  expired_claimed_count = 0, active_claimed_count = 0, failed_count = 0,
                  retryable_failed_count = 0, refused_path_count = 0, completed_count = 0,
                  canceled_count = 0, placeholder_pending_count = 0, availability_pending_count = 0,
                  planned_recover_count = 0, planned_retry_count = 0, recovered_count = 0,
                  retried_count = 0;
    std::vector<WindowsCloudFilesRepairAction> actions{};
    std::vector<std::string> next_actions{};
};

// The path's UTF-8 bytes with everything outside RFC 3986's unreserved set percent-encoded.
[[nodiscard]] std::string windows_cloud_files_repair_query_value(const std::filesystem::path& path);

// `state` present only when applying; the rows are the adapter's queue, finished included.
[[nodiscard]] Result<WindowsCloudFilesRepairReport>
windows_cloud_files_repair_report(const std::filesystem::path& root,
                                  const std::filesystem::path& sync_root,
                                  const std::vector<state::StateVfsNativeOperation>& rows,
                                  const WindowsCloudFilesRepairOptions& options,
                                  state::LocalState* state);

[[nodiscard]] Result<WindowsCloudFilesRepairReport>
apply_windows_cloud_files_repair(const std::filesystem::path& root,
                                 const std::filesystem::path& sync_root,
                                 state::LocalState& state,
                                 const WindowsCloudFilesRepairOptions& options);

[[nodiscard]] json::OrderedJson to_json(const WindowsCloudFilesRepairReport& report);

} // namespace zorvel::vfs
