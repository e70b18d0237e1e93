// A compact, sorted index of the hydration plans both placeholder manifests announce,
// read once per manifest version and shared by every query (stat, list, plans, the
// readiness counts). Between processes it is kept in a side file under the root's
// `.zorvel/state/`, used only when this user's tag beside it vouches for it as this machine
// wrote it, and checked against both manifests' identity (and the digest of one changed
// moments before it was read); a process that may not write (read-only and cloud-agent
// modes) uses it and never writes it.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::vfs {

// One manifest entry as a reader saw it, its texts views valid only while it is handled.
struct SnapshotEntryView {
    std::string_view path{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string_view> sha256{};
};

struct ObjectEntryView {
    std::string_view path{};
    std::string_view provider{};
    std::string_view bucket{};
    std::string_view object_key{};
    std::string_view sha256{};
    std::uint64_t size = 0;
    std::optional<std::string_view> source_snapshot_id{};
    std::optional<std::string_view> source_path{};
    std::string_view updated_by_device{};
    std::int64_t updated_at = 0;
};

class PlaceholderIndex {
public:
    // One plan in a few words: texts as spans of one shared buffer, the digest as bytes.
    struct Record {
        std::uint32_t path_at = 0;
        std::uint32_t path_size = 0;
        std::uint32_t bucket_at = 0;
        std::uint32_t bucket_size = 0;
        std::uint32_t key_at = 0;
        std::uint32_t key_size = 0;
        std::uint32_t provider = 0; // into providers_
        std::uint8_t flags = 0;
        std::array<std::uint8_t, 3> reserved{}; // zero: the side file holds records as they are
        std::uint64_t size = 0;
        std::array<std::uint8_t, 32> sha256{};
    };

    // The plans of both manifests (object entries replacing snapshot entries of the same
    // path, a later entry an earlier one), as `cloud_snapshot_placeholder_hydration_plans`
    // gives them.
    [[nodiscard]] static PlaceholderIndex
    from_manifests(const std::optional<CloudSnapshotPlaceholderManifest>& snapshot,
                   const std::optional<CloudObjectPlaceholderManifest>& objects);

    [[nodiscard]] std::size_t size() const { return parts_.records.size(); }

    [[nodiscard]] bool empty() const { return parts_.records.empty(); }

    [[nodiscard]] std::string_view path_at(std::size_t i) const;
    [[nodiscard]] std::optional<std::uint64_t> size_at(std::size_t i) const;
    [[nodiscard]] VfsHydrationPlan plan_at(std::size_t i) const;
    // The first position whose path is not below `text` byte-wise.
    [[nodiscard]] std::size_t lower_bound(std::string_view text) const;
    [[nodiscard]] std::optional<std::size_t> find(std::string_view path) const;

    [[nodiscard]] bool contains(std::string_view path) const { return find(path).has_value(); }

    // How many paths start with `prefix`.
    [[nodiscard]] std::size_t count_with_prefix(std::string_view prefix) const;

    // `skeleton_dirs_for_placeholders(paths).size()`, counted once.
    [[nodiscard]] std::uint64_t skeleton_dir_count() const { return parts_.skeleton_dir_count; }

    // Bytes held, for the memory bound.
    [[nodiscard]] std::size_t held_bytes() const;

    // Incremental building, used by the readers.
    class Builder;

    // The index's parts as the side file lays them out; `storage` keeps them alive.
    struct Parts {
        std::shared_ptr<const void> storage{};
        std::string_view text{};
        std::span<const Record> records{};
        std::vector<std::string> providers{};
        std::uint64_t skeleton_dir_count = 0;
    };

    [[nodiscard]] static PlaceholderIndex from_parts(Parts parts);

    [[nodiscard]] std::string_view text() const { return parts_.text; }

    [[nodiscard]] std::span<const Record> records() const { return parts_.records; }

    [[nodiscard]] const std::vector<std::string>& providers() const { return parts_.providers; }

private:
    [[nodiscard]] static std::uint64_t count_skeleton_dirs(const PlaceholderIndex& index);

    Parts parts_{};
};

class PlaceholderIndex::Builder {
public:
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder();

    // Room for about `entries` more entries whose texts take about `bytes`.
    void reserve(std::size_t entries, std::size_t bytes);
    void add_snapshot_entry(const SnapshotEntryView& entry);
    void add_object_entry(const ObjectEntryView& entry);

    // How far the building got, to go back to.
    struct Mark {
        std::size_t records = 0;
        std::size_t text = 0;
    };

    [[nodiscard]] Mark mark() const;
    void rollback(Mark mark); // drops the entries added since `mark`
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t text_bytes() const;
    [[nodiscard]] PlaceholderIndex finish() &&;

private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace detail {
inline std::atomic<bool> g_placeholder_index_file_writes{true};
} // namespace detail

// Whether this process may write the side file (true unless the program says otherwise).
// Inline, as the program sets it at start: no page of the index's code is touched for it.
inline void set_placeholder_index_file_writes(bool allowed) {
    detail::g_placeholder_index_file_writes.store(allowed);
}

// Drops the indexes this process holds, so the next query starts as a new process would
// (tests and benches); waits for a side file still being written.
void forget_placeholder_indexes();

// Waits until the side file the last rebuild is writing is in place (tests and benches).
void wait_for_placeholder_index_file();

// The index of `root`'s manifests, rebuilt when either file changes (its device, inode,
// size, modification and change times, and for a file changed within the last moments
// its digest). A rebuild reads each manifest in pieces into the index and answers at once;
// the side file follows on another thread. Fails with the first manifest's `Io` or `Yaml`
// error, as the plan map does.
[[nodiscard]] Result<std::shared_ptr<const PlaceholderIndex>>
placeholder_index(const std::filesystem::path& root);

// `placeholder_count_for_project` over the index: the paths equal to `project` or below it.
[[nodiscard]] std::uint64_t placeholder_count_under(const PlaceholderIndex& index,
                                                    std::string_view project);

} // namespace zorvel::vfs
