// The plan of a read-only FUSE3 mount of the placeholder files: the inode tree it would
// serve, what a read of each file would need, and readiness from the host preflight.
// Nothing is mounted and no device is opened.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/native_planning.hpp>
#include <zorvel/vfs/native_preflight.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::vfs {

// Directories and files share this one record, told apart by `is_dir`; the optional fields let a
// node leave out what it has no value for.
struct LinuxFuse3VirtualNode {
    // FUSE numbers the root 1, so the default 0 is no usable node number and has to be filled in
    // before the node is served.
    std::uint64_t inode = 0;
    std::optional<std::uint64_t> parent_inode{};
    std::string name{};
    std::string path{};
    bool is_dir = false;
    std::optional<std::string> source{};
    std::optional<std::string> provider{};
    // An absent size means unknown, which differs from 0, the size of an empty file.
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    std::optional<std::string> bucket{};
    std::optional<std::string> object_key{};
    std::optional<std::string> hydration_trigger{};
    bool requires_download_lease = false;
};

struct LinuxFuse3ProviderHydrationRequest {
    std::uint64_t inode = 0;
    std::string path{};
    std::string provider{};
    std::optional<std::string> bucket{};
    std::optional<std::string> object_key{};
    std::optional<std::string> sha256{};
    std::optional<std::uint64_t> size{};
    std::string hydration_trigger{};
    // Kept apart from `ready_for_background_job`; both start false, so a request that is only
    // partly filled in asks for nothing.
    bool should_request_hydration_lease = false;
    bool ready_for_background_job = false;
    std::vector<std::string> missing_metadata{};
    std::vector<std::string> cli_arguments{};
};

struct LinuxFuse3ReadHydrationPlan {
    VfsHydrationPlan hydration_plan{};
    // Optional beside the mandatory `hydration_plan`, so test it before use.
    std::optional<LinuxFuse3ProviderHydrationRequest> provider_request{};
    std::string path{};
    std::string hydration_trigger{};
    std::uint64_t inode = 0;
    bool requires_download_lease = false;
};

// The lookup maps refer to nodes by number, not by pointer, so copying or moving a tree leaves
// them valid. The public methods that work on an existing tree are const; a changed node set means
// building a new tree.
class LinuxFuse3VirtualTree {
public:
    [[nodiscard]] static Result<LinuxFuse3VirtualTree>
    from_placeholder_plan(const NativePlaceholderPlan& plan);
    // A tree as another planner reported its nodes (the daemon's mount plan): inodes,
    // parents and counts are taken as they come, nothing is re-planned.
    [[nodiscard]] static LinuxFuse3VirtualTree from_nodes(std::vector<LinuxFuse3VirtualNode> nodes);

    [[nodiscard]] Result<LinuxFuse3ReadHydrationPlan>
    read_hydration_plan(std::uint64_t inode) const;
    // Returned by value, unlike `nodes()`: a caller that needs both the list and its length should
    // keep one result.
    [[nodiscard]] std::vector<LinuxFuse3ProviderHydrationRequest>
    provider_hydration_requests() const;

    // The reference lives only as long as the tree, so don't take it from a temporary.
    [[nodiscard]] const std::vector<LinuxFuse3VirtualNode>& nodes() const { return nodes_; }

    [[nodiscard]] std::uint64_t directory_count() const { return directory_count_; }

    // Derived, not stored: 5 nodes of which 2 are directories give 3 files. The subtraction is
    // unsigned, so `directory_count_` must never exceed the number of nodes or the result wraps
    // round.
    [[nodiscard]] std::uint64_t file_count() const { return nodes_.size() - directory_count_; }

    [[nodiscard]] std::optional<std::uint64_t> lookup(std::uint64_t parent,
                                                      std::string_view name) const;
    [[nodiscard]] const std::vector<std::uint64_t>& children(std::uint64_t parent) const;

private:
    std::vector<LinuxFuse3VirtualNode> nodes_;
    std::map<std::string, std::uint64_t, std::less<>> by_path_;
    // Ordered by parent first and name second, so the entries of one directory lie next to each
    // other.
    std::map<std::pair<std::uint64_t, std::string>, std::uint64_t, std::less<>> by_parent_name_;
    std::map<std::uint64_t, std::vector<std::uint64_t>> children_;
    std::uint64_t directory_count_ = 0;
};

struct LinuxFuse3MountPlan {
    std::string root{};
    std::string mount_point{};
    std::string path{};
    NativeAdapterPreflight preflight{};
    std::uint64_t provider_hydration_request_count = 0;
    std::uint64_t ready_provider_hydration_request_count = 0;
    // Starts false, so a default plan never reads as mountable.
    bool ready_to_mount = false;
    LinuxFuse3VirtualTree virtual_tree{};
};

// The path as the virtual file system spells it (`clean_virtual_path`): relative, no "..",
// not the root.
[[nodiscard]] Result<std::string> normalize_linux_fuse3_virtual_path(std::string_view path);
[[nodiscard]] Result<void> validate_linux_fuse3_child_name(std::string_view name);

// Success means that a plan was made, not that the host can mount it; check `ready_to_mount` as
// well.
[[nodiscard]] Result<LinuxFuse3MountPlan>
plan_linux_fuse3_mount(const std::filesystem::path& root,
                       const std::filesystem::path& mount_point,
                       std::string_view path,
                       std::uint64_t limit,
                       const NativeHostSeams& seams = {});

[[nodiscard]] json::OrderedJson to_json(const LinuxFuse3VirtualTree& tree);
[[nodiscard]] json::OrderedJson to_json(const LinuxFuse3ProviderHydrationRequest& request);
[[nodiscard]] json::OrderedJson to_json(const LinuxFuse3MountPlan& plan);

} // namespace zorvel::vfs
