#include "vfs/manifest_index_file.hpp"
#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/records/record_file.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zorvel::vfs {

namespace fs = std::filesystem;

namespace {

using detail::file_key;
using detail::FileKey;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct ManifestState {
    FileKey key{};
    std::uint64_t digest = 0; // of the bytes read; 0 when absent
};

struct CacheEntry {
    ManifestState snapshot{};
    ManifestState objects{};
    std::int64_t read_at_ns = 0;
    Result<std::shared_ptr<const PlaceholderIndex>> index =
        std::shared_ptr<const PlaceholderIndex>();
};

bool racy(const ManifestState& state, std::int64_t read_at_ns) {
    return !detail::settled_when_read(state.key, read_at_ns);
}

// Adds one manifest's entries to the index with `quick`, the quick reader of its kind, or
// with `full`, its full reader, and gives the digest of its bytes (0 when absent). A text
// the full reader may take is read whole; a larger one is read in pieces straight into the
// index, and only the plain form is taken.
template <class Manifest, class View, class Quick, class Full, class Entries>
Result<std::uint64_t> add_manifest(PlaceholderIndex::Builder& builder,
                                   const fs::path& path,
                                   Quick quick,
                                   Full full,
                                   Entries entries,
                                   void (PlaceholderIndex::Builder::*add)(const View&)) {
    if (records::record_presence(path, k_max_placeholder_manifest_bytes).presence
        == files::Presence::missing)
        return 0; // absent, as the loaders have it
    const auto mark = builder.mark();
    const auto each = [&](const View& entry) { (builder.*add)(entry); };
    ZORVEL_TRY_ASSIGN(auto file, records::open_record_file(path, k_max_placeholder_manifest_bytes));
    Manifest head;
    if (file.size() <= detail::k_full_reader_max_bytes) {
        ZORVEL_TRY_ASSIGN(auto text, detail::read_placeholder_manifest_text(path));
        if (!text)
            return 0;
        if (!quick(std::string_view(*text), head, each)) {
            builder.rollback(mark);
            ZORVEL_TRY_ASSIGN(const auto manifest, full(*text));
            for (const auto& entry : entries(manifest))
                (builder.*add)(detail::entry_view(entry));
        }
        return detail::manifest_digest(*text);
    }
    detail::ManifestInput input(
        [&file](char* out, std::size_t room) { return file.read_some(out, room); });
    const auto read = quick(input, head, each);
    input.drain();
    if (input.failure())
        return fail(*input.failure());
    if (!read)
        return fail(detail::unplain_manifest(file.size(), read.line));
    return input.digest();
}

Result<std::uint64_t> add_snapshot_manifest(PlaceholderIndex::Builder& builder,
                                            const fs::path& path) {
    return add_manifest<CloudSnapshotPlaceholderManifest, SnapshotEntryView>(
        builder,
        path,
        [](auto&& text, auto& head, const auto& each) {
            return detail::quick_read_snapshot_manifest(text, head, each);
        },
        [](const std::string& text) { return parse_cloud_snapshot_placeholder_manifest(text); },
        [](const CloudSnapshotPlaceholderManifest& m) -> const auto& { return m.entries; },
        &PlaceholderIndex::Builder::add_snapshot_entry);
}

Result<std::uint64_t> add_object_manifest(PlaceholderIndex::Builder& builder,
                                          const fs::path& path) {
    return add_manifest<CloudObjectPlaceholderManifest, ObjectEntryView>(
        builder,
        path,
        [](auto&& text, auto& head, const auto& each) {
            return detail::quick_read_object_manifest(text, head, each);
        },
        [](const std::string& text) { return parse_cloud_object_placeholder_manifest(text); },
        [](const CloudObjectPlaceholderManifest& m) -> const auto& { return m.manifests; },
        &PlaceholderIndex::Builder::add_object_entry);
}

std::mutex g_cache_mutex;

// Below this many manifest bytes the YAML is read about as fast as the side file.
constexpr std::int64_t k_side_file_min_bytes = 256 * 1024;

std::map<std::string, CacheEntry>& cache() {
    static std::map<std::string, CacheEntry> entries;
    return entries;
}

// Workspaces one process keeps an index of; a server has one.
constexpr std::size_t k_cached_roots = 4;

// The side file is written on its own thread, one at a time: the index it holds is already
// answering. The next write, `forget_placeholder_indexes` and the end of the process wait for
// the one under way.
class SideFileWriter {
public:
    SideFileWriter(const SideFileWriter&) = delete;
    SideFileWriter& operator=(const SideFileWriter&) = delete;

    static SideFileWriter& instance() {
        static SideFileWriter writer;
        return writer;
    }

    void start(fs::path root,
               std::shared_ptr<const PlaceholderIndex> index,
               detail::ManifestStamp snapshot,
               detail::ManifestStamp objects,
               std::int64_t read_at_ns) {
        std::lock_guard lock(mutex_);
        join();
        try {
            thread_ = std::thread(
                [root = std::move(root), index = std::move(index), snapshot, objects, read_at_ns] {
                    static_cast<void>(detail::store_placeholder_index_file(
                        root, *index, snapshot, objects, read_at_ns));
                });
        } catch (const std::system_error&) {
            // No thread to be had: it is only a cache, written the next time.
        }
    }

    void wait() {
        std::lock_guard lock(mutex_);
        join();
    }

    ~SideFileWriter() { join(); }

private:
    SideFileWriter() = default;

    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    std::mutex mutex_;
    std::thread thread_;
};

// A new index from both manifests as they are now; the digests are taken as they are read.
Result<std::shared_ptr<const PlaceholderIndex>>
build_index(const fs::path& root, ManifestState& snapshot, ManifestState& objects) {
    PlaceholderIndex::Builder builder;
    snapshot.key = file_key(cloud_snapshot_placeholder_manifest_path(root));
    objects.key = file_key(cloud_object_placeholder_manifest_path(root));
    // Errors of the first manifest come first, as the plan map gives them.
    ZORVEL_TRY_ASSIGN(
        snapshot.digest,
        add_snapshot_manifest(builder, cloud_snapshot_placeholder_manifest_path(root)));
    ZORVEL_TRY_ASSIGN(objects.digest,
                      add_object_manifest(builder, cloud_object_placeholder_manifest_path(root)));
    return std::make_shared<const PlaceholderIndex>(std::move(builder).finish());
}

// The digest of the manifest at `path` while it is still the file `key` names; 0 for an
// absent one.
std::optional<std::uint64_t> current_digest(const fs::path& path, const FileKey& key) {
    if (!key.present)
        return 0;
    return detail::manifest_file_digest(path, key);
}

} // namespace

Result<std::shared_ptr<const PlaceholderIndex>> placeholder_index(const fs::path& root) {
    const fs::path snapshot_path = cloud_snapshot_placeholder_manifest_path(root);
    const fs::path objects_path = cloud_object_placeholder_manifest_path(root);
    const std::string cache_key = root.lexically_normal().string();
    const FileKey snapshot_key = file_key(snapshot_path);
    const FileKey objects_key = file_key(objects_path);
    std::optional<CacheEntry> previous;
    {
        std::lock_guard lock(g_cache_mutex);
        if (const auto it = cache().find(cache_key); it != cache().end()) {
            const CacheEntry& entry = it->second;
            if (entry.snapshot.key == snapshot_key && entry.objects.key == objects_key) {
                if (!racy(entry.snapshot, entry.read_at_ns)
                    && !racy(entry.objects, entry.read_at_ns))
                    return entry.index;
                previous = entry;
            }
        }
    }
    // A new process finds the index its predecessors kept, when both manifests are still
    // the files and the bytes it was built from.
    if (!previous && (snapshot_key.present || objects_key.present)) {
        const std::int64_t loaded_at = now_ns();
        if (auto stored = detail::load_placeholder_index_file(root, snapshot_key, objects_key)) {
            auto index = std::make_shared<const PlaceholderIndex>(std::move(stored->index));
            // A file whose manifests were compared by their bytes, and have settled since, is
            // kept again with the time of that comparison, so the next process trusts their
            // identity.
            if (const auto compared = stored->bytes_compared_at;
                compared && detail::g_placeholder_index_file_writes.load()
                && detail::settled_when_read(snapshot_key, *compared)
                && detail::settled_when_read(objects_key, *compared))
                SideFileWriter::instance().start(
                    root, index, stored->snapshot, stored->objects, *compared);
            CacheEntry entry{.snapshot = {.key = snapshot_key},
                             .objects = {.key = objects_key},
                             .read_at_ns = loaded_at,
                             .index = index};
            if (!racy(entry.snapshot, loaded_at) && !racy(entry.objects, loaded_at)) {
                std::lock_guard lock(g_cache_mutex);
                auto& entries = cache();
                if (!entries.contains(cache_key) && entries.size() >= k_cached_roots)
                    entries.erase(entries.begin());
                entries.insert_or_assign(cache_key, std::move(entry));
            }
            return std::shared_ptr<const PlaceholderIndex>(std::move(index));
        }
    }
    const std::int64_t read_at = now_ns();
    CacheEntry fresh{.read_at_ns = read_at};
    bool rebuilt = false;
    if (previous) {
        // The same identity, read while racy: the bytes decide.
        const auto snapshot_digest = current_digest(snapshot_path, snapshot_key);
        const auto objects_digest = current_digest(objects_path, objects_key);
        if (snapshot_digest && objects_digest && *snapshot_digest == previous->snapshot.digest
            && *objects_digest == previous->objects.digest) {
            fresh.snapshot = {.key = snapshot_key, .digest = *snapshot_digest};
            fresh.objects = {.key = objects_key, .digest = *objects_digest};
            fresh.index = previous->index; // same bytes: the index stands
        } else {
            fresh.index = build_index(root, fresh.snapshot, fresh.objects);
            rebuilt = true;
        }
    } else {
        fresh.index = build_index(root, fresh.snapshot, fresh.objects);
        rebuilt = true;
    }
    // Cached only when the files did not change while they were read.
    const bool steady = file_key(snapshot_path) == fresh.snapshot.key
                        && file_key(objects_path) == fresh.objects.key;
    auto result = fresh.index;
    const auto bytes = [](const ManifestState& state) {
        return state.key.present ? state.key.size : 0;
    };
    if (steady && rebuilt && result && *result && detail::g_placeholder_index_file_writes.load()
        && bytes(fresh.snapshot) + bytes(fresh.objects) >= k_side_file_min_bytes)
        SideFileWriter::instance().start(
            root,
            *result,
            detail::ManifestStamp{.key = fresh.snapshot.key, .digest = fresh.snapshot.digest},
            detail::ManifestStamp{.key = fresh.objects.key, .digest = fresh.objects.digest},
            fresh.read_at_ns);
    if (steady) {
        std::lock_guard lock(g_cache_mutex);
        auto& entries = cache();
        if (!entries.contains(cache_key) && entries.size() >= k_cached_roots)
            entries.erase(entries.begin());
        entries.insert_or_assign(cache_key, std::move(fresh));
    }
    return result;
}

void forget_placeholder_indexes() {
    SideFileWriter::instance().wait();
    std::lock_guard lock(g_cache_mutex);
    cache().clear();
}

void wait_for_placeholder_index_file() {
    SideFileWriter::instance().wait();
}

} // namespace zorvel::vfs
