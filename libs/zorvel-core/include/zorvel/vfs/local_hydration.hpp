// Hydrating the placeholders of a subtree from the local directory-backed object store,
// one file after another, each under its own single-use hydration lease.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/provider.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::vfs {

inline constexpr std::uint64_t k_local_hydration_limit_max = 1000;

struct LocalfsHydrationTreeOptions {
    std::optional<std::string> bucket{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> device_id{};
    std::optional<std::string> session{};
    std::int64_t ttl_seconds = 0;
    std::uint64_t limit = 0;
    bool dry_run = false;
};

struct LocalfsHydrationTreeEntry {
    std::string path{};
    std::string action{};
    VfsHydrationPlan plan{};
    std::string bucket{};
    std::string object_key{};
    std::optional<state::StateVfsHydrationLease> lease{};
    std::optional<objects::LocalfsHydrationRestore> restored{};
    std::optional<std::string> error{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const LocalfsHydrationTreeEntry&) const = default;
};

struct LocalfsHydrationTreeReport {
    std::string path{};
    bool dry_run = false;
    std::uint64_t limit = 0;
    std::uint64_t candidate_count = 0;
    std::uint64_t planned_count = 0;
    std::uint64_t restored_count = 0;
    std::uint64_t failed_count = 0;
    bool truncated = false;
    std::vector<LocalfsHydrationTreeEntry> entries{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const LocalfsHydrationTreeReport&) const = default;
};

// One restored file and its lease. `lease_error` is set when the file was written and
// verified but the lease could no longer be consumed; `lease` is then the lease as taken.
struct LocalfsHydrationOne {
    state::StateVfsHydrationLease lease;
    objects::LocalfsHydrationRestore restored;
    std::optional<std::string> lease_error{};
};

// Restores one plan from the local object store under an existing live lease and
// consumes it. A failed restore revokes the lease, so it cannot be reused later.
[[nodiscard]] Result<LocalfsHydrationOne>
restore_under_lease(state::LocalState& state,
                    const std::filesystem::path& root,
                    const VfsHydrationPlan& plan,
                    const state::StateVfsHydrationLease& lease,
                    std::string_view bucket,
                    std::string_view object_key);

// The plan of a placeholder whose file is already in place as its plan says (a regular
// file, reached without a link, of the plan's size and SHA-256): its hydration is done, and
// a call repeated after a lost reply or a kill answers so. Absent when `report` is of a
// skeleton, of a path no manifest names, or of a file that differs from its plan.
[[nodiscard]] Result<std::optional<VfsHydrationPlan>>
already_hydrated_plan(const std::filesystem::path& root, const VfsMaterializeReport& report);

// Plans found under `path` that lack a file, the first `limit` (1..1000) of them taken,
// each leased, restored, verified and its lease consumed; a dry run only reports.
// Fails as a whole only when the plans cannot be listed or the state cannot be opened.
[[nodiscard]] Result<LocalfsHydrationTreeReport>
hydrate_localfs_tree(const std::filesystem::path& root,
                     std::string_view path,
                     const LocalfsHydrationTreeOptions& options);

// The same through the caller's write handle of the state database, asked for only when
// something is to be hydrated (a request's own, so the call opens it once).
[[nodiscard]] Result<LocalfsHydrationTreeReport>
hydrate_localfs_tree(const std::filesystem::path& root,
                     std::string_view path,
                     const LocalfsHydrationTreeOptions& options,
                     const std::function<Result<state::LocalState*>()>& state_for_write);

[[nodiscard]] json::OrderedJson to_json(const LocalfsHydrationTreeEntry& entry);
[[nodiscard]] json::OrderedJson to_json(const LocalfsHydrationTreeReport& report);

} // namespace zorvel::vfs
