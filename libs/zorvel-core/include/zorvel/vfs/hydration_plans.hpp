// Hydration plans: one per placeholder file of the two manifests, keyed by its normalised
// workspace path, saying where its content comes from and what digest and size it must
// have; and the hydration states of the virtual workspace tree.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/state/vfs_hydration_leases.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zorvel::vfs {

// The plan's record lives with the leases the state database makes from it.
using VfsHydrationPlan = state::VfsHydrationPlan;

enum class HydrationState {
    virtual_,
    skeleton,
    hydrated,
    warm,
    active,
    dirty,
    conflicted,
    evicted,
    // A Git LFS pointer: the file it stands for is not here.
    pointer
};

// Ordered by byte-wise comparison of the path texts.
using VfsHydrationPlanMap = std::map<std::string, VfsHydrationPlan, std::less<>>;

struct CloudSnapshotPlaceholderSummary {
    std::string manifest_path{};
    bool manifest_exists = false;
    std::uint64_t placeholder_count = 0;
    std::uint64_t skeleton_dir_count = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const CloudSnapshotPlaceholderSummary&) const = default;
};

[[nodiscard]] std::string_view hydration_state_name(HydrationState state);

// The plans of both manifests, object entries replacing snapshot entries of the same
// path; fails with the first manifest's `Io` or `Yaml` error.
[[nodiscard]] Result<VfsHydrationPlanMap>
cloud_snapshot_placeholder_hydration_plans(const std::filesystem::path& root);

// The keys of the plan map.
[[nodiscard]] Result<std::set<std::string>>
cloud_snapshot_placeholder_paths(const std::filesystem::path& root);

[[nodiscard]] Result<CloudSnapshotPlaceholderSummary>
cloud_snapshot_placeholder_summary(const std::filesystem::path& root);

// The summary for placeholder paths already read, so a caller that needs both reads the
// manifests once.
[[nodiscard]] CloudSnapshotPlaceholderSummary
cloud_snapshot_placeholder_summary_for(const std::filesystem::path& root,
                                       const std::set<std::string>& paths);
class PlaceholderIndex;
[[nodiscard]] CloudSnapshotPlaceholderSummary
cloud_snapshot_placeholder_summary_for(const std::filesystem::path& root,
                                       const PlaceholderIndex& index);

// Every parent directory of the paths ('/'-separated), the root excluded.
[[nodiscard]] std::set<std::string>
skeleton_dirs_for_placeholders(const std::set<std::string>& paths);

// Backslashes become '/'; empty, absolute and climbing paths are refused (nothing).
[[nodiscard]] std::optional<std::string> normalize_placeholder_path(std::string_view path);

// Why content for the placeholder `path` may never be written under `root` (a `.git` or root
// `.zorvel/` component, a path the rules keep local-only or blocked, a link on the way), as
// hydration reports it; nothing when it may. Listing and stat show no placeholder it refuses.
[[nodiscard]] std::optional<std::string>
placeholder_hydration_refusal(const std::filesystem::path& root, std::string_view path);
// The same under a root resolved once, for a listing that judges many placeholders.
[[nodiscard]] std::optional<std::string>
placeholder_hydration_refusal(const paths::RootResolver& root, std::string_view path);

// 64 hexadecimal digits, lower-cased; anything else is dropped.
[[nodiscard]] std::optional<std::string>
normalize_placeholder_sha256(const std::optional<std::string>& sha256);

// The provider name when it is made of letters, digits, '.', '_', '-'; else "object_store".
[[nodiscard]] std::string normalize_object_placeholder_provider(std::string_view provider);

[[nodiscard]] json::OrderedJson to_json(const VfsHydrationPlan& plan);

} // namespace zorvel::vfs
