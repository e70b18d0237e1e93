// The virtual file system provider: the workspace as one tree in which real files and
// placeholders announced by the manifests stand side by side. Metadata only: nothing is
// read from a file, created, changed or downloaded.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/hydration_plans.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::vfs {

class PlaceholderIndex;

struct VfsEntry {
    std::string path{};
    bool is_dir = false;
    HydrationState state = HydrationState::virtual_;
    std::optional<std::uint64_t> size{};
    bool operator==(const VfsEntry&) const = default;
};

struct VfsMaterializeReport {
    std::string path{};
    std::string provider{};
    HydrationState before = HydrationState::virtual_;
    HydrationState after = HydrationState::virtual_;
    std::optional<VfsEntry> entry{};
    std::optional<VfsHydrationPlan> hydration_plan{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const VfsMaterializeReport&) const = default;
};

struct VfsProviderCapabilities {
    std::string provider{};
    std::string mode{};
    bool can_stat = false;
    bool can_list = false;
    bool can_materialize = false;
    bool materialize_changes_files = false;
    bool materialize_downloads_content = false;
    bool supports_cloud_snapshot_placeholders = false;
    bool supports_native_placeholders = false;
    bool supports_pin = false;
    bool supports_evict = false;
    bool supports_dehydrate = false;
    bool supports_watch_events = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    std::vector<std::string> notes{};
    bool operator==(const VfsProviderCapabilities&) const = default;
};

// Paths are workspace-relative texts or absolute paths inside the root.
class VfsProvider {
public:
    virtual ~VfsProvider() = default;
    [[nodiscard]] virtual VfsProviderCapabilities capabilities() const = 0;
    // Nothing when the path is neither on disk nor announced.
    [[nodiscard]] virtual Result<std::optional<VfsEntry>> stat(std::string_view path) const = 0;
    // The children of a directory sorted by path; real entries win over placeholders.
    [[nodiscard]] virtual Result<std::vector<VfsEntry>> list(std::string_view path) const = 0;
    [[nodiscard]] virtual Result<VfsMaterializeReport> materialize(std::string_view path) const = 0;
};

// A folder's listing as far as the request's time reached: `cut` says why it stopped
// short (the entries are those read before it, sorted); absent for the whole folder.
struct VfsListing {
    std::vector<VfsEntry> entries;
    std::optional<std::string> cut{};
};

class RealDirectoryProvider final : public VfsProvider {
public:
    explicit RealDirectoryProvider(std::filesystem::path root)
        : root_(std::move(root)) {}

    [[nodiscard]] VfsProviderCapabilities capabilities() const override;
    [[nodiscard]] Result<std::optional<VfsEntry>> stat(std::string_view path) const override;
    [[nodiscard]] Result<std::vector<VfsEntry>> list(std::string_view path) const override;
    [[nodiscard]] Result<VfsMaterializeReport> materialize(std::string_view path) const override;

    // `list`, except that a listing the request's time budget cut short is given as far as
    // it got, with the cut said, where `list` refuses it.
    [[nodiscard]] Result<VfsListing> list_as_far_as_time_allows(std::string_view path) const;

    // The plans of the placeholder files at or under `path` that are absent on disk,
    // sorted by path. The manifests are read once for the whole call.
    [[nodiscard]] Result<std::vector<VfsHydrationPlan>>
    hydration_plans_under(std::string_view path) const;

    // `PathOutsideRoot` for a path that leaves the root.
    [[nodiscard]] Result<std::filesystem::path> absolute(std::string_view path) const;
    // Workspace-relative text with '/' separators; "." for the root. "." and empty
    // components (a trailing '/') name the directory they stand in.
    [[nodiscard]] std::string relative_for_absolute(const std::filesystem::path& path) const;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

private:
    // `plans` is read on first need and kept for the rest of the caller's operation.
    [[nodiscard]] Result<std::optional<VfsEntry>>
    stat_with(std::string_view path, std::shared_ptr<const PlaceholderIndex>& plans) const;

    std::filesystem::path root_;
};

[[nodiscard]] json::OrderedJson to_json(const VfsEntry& entry);
[[nodiscard]] json::OrderedJson to_json(const std::vector<VfsEntry>& entries);
[[nodiscard]] json::OrderedJson to_json(const VfsMaterializeReport& report);
[[nodiscard]] json::OrderedJson to_json(const VfsProviderCapabilities& capabilities);

} // namespace zorvel::vfs
