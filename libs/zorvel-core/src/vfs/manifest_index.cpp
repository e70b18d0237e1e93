#include "vfs/manifest_index_file.hpp"
#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>
#include <zorvel/vfs/virtual_paths.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>

namespace zorvel::vfs {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t k_has_size = 1;
constexpr std::uint8_t k_has_sha256 = 2;
constexpr std::uint8_t k_object = 4;

// Each byte's value as a hex digit, or -1.
constexpr std::array<std::int8_t, 256> k_nibbles = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int c = 0; c < 10; ++c)
        table['0' + c] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) {
        table['a' + c] = static_cast<std::int8_t>(10 + c);
        table['A' + c] = static_cast<std::int8_t>(10 + c);
    }
    return table;
}();

// `normalize_placeholder_sha256` straight to bytes.
std::optional<std::array<std::uint8_t, 32>> digest_bytes(std::optional<std::string_view> text) {
    if (!text || text->size() != 64)
        return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = k_nibbles[static_cast<unsigned char>((*text)[2 * i])];
        const int low = k_nibbles[static_cast<unsigned char>((*text)[2 * i + 1])];
        if ((high | low) < 0)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

// `normalize_placeholder_path` without a copy for the usual path that needs no change;
// any other spelling goes through it, so every reader keys a file one way.
std::optional<std::string_view> plain_path(std::string_view path, std::string& scratch) {
    if (!is_clean_virtual_path(path)) {
        auto normal = normalize_placeholder_path(path);
        if (!normal)
            return std::nullopt;
        scratch = std::move(*normal);
        return std::string_view(scratch);
    }
    if (path.front() == '/' || paths::has_control_character(path))
        return std::nullopt;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..")
            return std::nullopt;
        start = end + 1;
    }
    return path;
}

} // namespace

std::uint32_t PlaceholderIndex::Builder::keep(std::string_view text) {
    const auto at = static_cast<std::uint32_t>(text_.size());
    text_.append(text);
    return at;
}

// Looked up by hash: a manifest may name as many providers as it has entries.
std::uint32_t PlaceholderIndex::Builder::provider(std::string_view name) {
    const auto [it, added] =
        provider_ids_.try_emplace(std::string(name), static_cast<std::uint32_t>(providers_.size()));
    if (added)
        providers_.emplace_back(name);
    return it->second;
}

void PlaceholderIndex::Builder::add_snapshot_entry(const SnapshotEntryView& entry) {
    std::string scratch;
    const auto path = plain_path(entry.path, scratch);
    if (!path)
        return;
    Record r;
    r.path_at = keep(*path);
    r.path_size = static_cast<std::uint32_t>(path->size());
    r.provider = provider("object_store");
    if (entry.size) {
        r.flags |= k_has_size;
        r.size = *entry.size;
    }
    if (const auto sha = digest_bytes(entry.sha256)) {
        r.flags |= k_has_sha256;
        r.sha256 = *sha;
    }
    records_.push_back(r);
}

void PlaceholderIndex::Builder::add_object_entry(const ObjectEntryView& entry) {
    std::string scratch;
    const auto path = plain_path(entry.path, scratch);
    if (!path)
        return;
    Record r;
    r.flags = k_object | k_has_size;
    r.path_at = keep(*path);
    r.path_size = static_cast<std::uint32_t>(path->size());
    r.bucket_at = keep(entry.bucket);
    r.bucket_size = static_cast<std::uint32_t>(entry.bucket.size());
    r.key_at = keep(entry.object_key);
    r.key_size = static_cast<std::uint32_t>(entry.object_key.size());
    r.provider = provider(normalize_object_placeholder_provider(entry.provider));
    r.size = entry.size;
    if (const auto sha = digest_bytes(entry.sha256)) {
        r.flags |= k_has_sha256;
        r.sha256 = *sha;
    }
    records_.push_back(r);
}

void PlaceholderIndex::Builder::reserve(std::size_t entries, std::size_t bytes) {
    records_.reserve(records_.size() + entries);
    text_.reserve(text_.size() + bytes);
}

std::size_t PlaceholderIndex::Builder::mark() const {
    return records_.size();
}

void PlaceholderIndex::Builder::rollback(std::size_t mark) {
    records_.resize(mark);
}

PlaceholderIndex PlaceholderIndex::Builder::finish() && {
    const std::vector<Record> added = std::exchange(records_, {});
    const std::string text = std::exchange(text_, {});
    const auto path = [&](std::uint32_t i) {
        return std::string_view(text).substr(added[i].path_at, added[i].path_size);
    };
    // Keys are sorted rather than records: each holds the sixteen bytes that follow the
    // prefix all paths share, so most comparisons never reach the text. A path holds no
    // NUL, so the zero padding of a short one orders it as the text would.
    std::size_t shared = added.empty() ? 0 : path(0).size();
    for (std::uint32_t i = 1; i < added.size() && shared > 0; ++i) {
        const auto p = path(i);
        const auto first = path(0);
        std::size_t k = 0;
        while (k < shared && k < p.size() && p[k] == first[k])
            ++k;
        shared = k;
    }

    struct Key {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::uint32_t index = 0;
    };

    const auto word = [](std::string_view p, std::size_t from) {
        std::uint64_t w = 0;
        for (std::size_t k = 0; k < 8; ++k)
            w = w << 8 | (from + k < p.size() ? static_cast<unsigned char>(p[from + k]) : 0u);
        return w;
    };
    std::vector<Key> order(added.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        const auto p = path(i);
        order[i] = Key{.high = word(p, shared), .low = word(p, shared + 8), .index = i};
    }
    // Among equal paths the later entry comes last and replaces the earlier ones, as the
    // plan map's insert does.
    const auto before = [&](const Key& a, const Key& b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        const int cmp = path(a.index).compare(path(b.index));
        return cmp < 0 || (cmp == 0 && a.index < b.index);
    };
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::sort(order.begin(), order.end(), before);
    // Only the records kept, and the texts they still reference, in order.
    struct Owned {
        std::vector<Record> records;
        std::string text;
    };

    auto owned = std::make_shared<Owned>();
    auto& records = owned->records;
    records.reserve(order.size());
    std::string compact;
    compact.reserve(text.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && path(order[i].index) == path(order[i + 1].index))
            continue;
        Record r = added[order[i].index];
        const auto move_span = [&](std::uint32_t& at, std::uint32_t size) {
            const auto from = at;
            at = static_cast<std::uint32_t>(compact.size());
            compact.append(text, from, size);
        };
        move_span(r.path_at, r.path_size);
        if (r.flags & k_object) {
            move_span(r.bucket_at, r.bucket_size);
            move_span(r.key_at, r.key_size);
        }
        records.push_back(r);
    }
    records.shrink_to_fit();
    compact.shrink_to_fit();
    owned->text = std::move(compact);
    Parts parts{.text = owned->text, .records = owned->records, .providers = std::move(providers_)};
    parts.storage = std::move(owned);
    PlaceholderIndex out = from_parts(std::move(parts));
    out.parts_.skeleton_dir_count = count_skeleton_dirs(out);
    return out;
}

namespace {

// A path whose parents are its own prefixes: no empty or "." component anywhere.
bool plain_components(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == ".")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::uint64_t PlaceholderIndex::count_skeleton_dirs(const PlaceholderIndex& index) {
    bool plain = true;
    for (std::size_t i = 0; i < index.size() && plain; ++i)
        plain = plain_components(index.path_at(i));
    if (!plain) {
        // The general rule, exactly as `skeleton_dirs_for_placeholders` applies it.
        std::unordered_set<std::string> dirs;
        for (std::size_t i = 0; i < index.size(); ++i) {
            std::string parent = detail::placeholder_parent(index.path_at(i));
            while (!parent.empty()) {
                std::string next = detail::placeholder_parent(parent);
                if (!dirs.insert(std::move(parent)).second)
                    break; // its own parents are in already
                parent = std::move(next);
            }
        }
        return dirs.size();
    }
    // Sorted plain paths: the paths below one folder are one run, so a folder is new
    // exactly where the path before does not lie below it.
    std::uint64_t count = 0;
    std::string_view previous;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::string_view path = index.path_at(i);
        for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            const std::string_view dir = path.substr(0, slash + 1); // with its '/'
            if (previous.starts_with(dir))
                break; // it and every folder above it were counted already
            ++count;
        }
        previous = path;
    }
    return count;
}

PlaceholderIndex
PlaceholderIndex::from_manifests(const std::optional<CloudSnapshotPlaceholderManifest>& snapshot,
                                 const std::optional<CloudObjectPlaceholderManifest>& objects) {
    Builder builder;
    if (snapshot)
        for (const auto& entry : snapshot->entries)
            builder.add_snapshot_entry(detail::entry_view(entry));
    if (objects)
        for (const auto& entry : objects->manifests)
            builder.add_object_entry(detail::entry_view(entry));
    return std::move(builder).finish();
}

PlaceholderIndex PlaceholderIndex::from_parts(Parts parts) {
    PlaceholderIndex out;
    out.parts_ = std::move(parts);
    return out;
}

std::string_view PlaceholderIndex::path_at(std::size_t i) const {
    const Record& r = parts_.records[i];
    return parts_.text.substr(r.path_at, r.path_size);
}

std::optional<std::uint64_t> PlaceholderIndex::size_at(std::size_t i) const {
    const Record& r = parts_.records[i];
    return (r.flags & k_has_size) ? std::optional(r.size) : std::nullopt;
}

VfsHydrationPlan PlaceholderIndex::plan_at(std::size_t i) const {
    const Record& r = parts_.records[i];
    const std::string_view text = parts_.text;
    VfsHydrationPlan plan{.path = std::string(path_at(i)),
                          .source =
                              (r.flags & k_object) ? "cloud_object_manifest" : "cloud_snapshot",
                          .provider = parts_.providers[r.provider],
                          .size = size_at(i)};
    if (r.flags & k_has_sha256)
        plan.sha256 = hex_encode(std::span<const std::uint8_t>(r.sha256));
    if (r.flags & k_object) {
        plan.bucket = std::string(text.substr(r.bucket_at, r.bucket_size));
        plan.object_key = std::string(text.substr(r.key_at, r.key_size));
    }
    return plan;
}

std::size_t PlaceholderIndex::lower_bound(std::string_view text) const {
    std::size_t low = 0;
    std::size_t high = size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (path_at(mid) < text)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

std::optional<std::size_t> PlaceholderIndex::find(std::string_view path) const {
    const std::size_t at = lower_bound(path);
    if (at < size() && path_at(at) == path)
        return at;
    return std::nullopt;
}

std::size_t PlaceholderIndex::count_with_prefix(std::string_view prefix) const {
    const std::size_t first = lower_bound(prefix);
    std::size_t low = first;
    std::size_t high = size();
    // The paths with the prefix form one run; find where it ends.
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (path_at(mid).starts_with(prefix))
            low = mid + 1;
        else
            high = mid;
    }
    return low - first;
}

std::size_t PlaceholderIndex::held_bytes() const {
    std::size_t bytes = sizeof(*this) + parts_.text.size() + parts_.records.size() * sizeof(Record);
    for (const auto& p : parts_.providers)
        bytes += sizeof(p) + p.capacity();
    return bytes;
}

std::uint64_t placeholder_count_under(const PlaceholderIndex& index, std::string_view project) {
    if (project == ".")
        return index.size();
    std::string prefix(project);
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    prefix.push_back('/');
    // `project` itself may carry the slashes stripped from the prefix; it is counted as
    // given, and never twice.
    const bool exact = index.contains(project) && !std::string_view(project).starts_with(prefix);
    return index.count_with_prefix(prefix) + (exact ? 1 : 0);
}

namespace {

using detail::file_key;
using detail::FileKey;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A file changed this close to the moment it was read may change again within the same
// clock tick, unseen by its times: its digest is compared before the index is trusted.
constexpr std::int64_t k_racy_window_ns = 2'000'000'000;

struct ManifestState {
    FileKey key{};
    std::string digest{}; // of the text read; empty when absent
};

struct CacheEntry {
    ManifestState snapshot{};
    ManifestState objects{};
    std::int64_t read_at_ns = 0;
    Result<std::shared_ptr<const PlaceholderIndex>> index =
        std::shared_ptr<const PlaceholderIndex>();
};

bool racy(const ManifestState& state, std::int64_t read_at_ns) {
    return state.key.present
           && (read_at_ns - state.key.mtime_ns < k_racy_window_ns
               || read_at_ns - state.key.ctime_ns < k_racy_window_ns);
}

// The digest is taken only of a file changed within the racy window: only such a file is
// ever compared by its bytes.
std::string racy_digest(const std::optional<std::string>& text,
                        const ManifestState& state,
                        std::int64_t read_at_ns) {
    return text && racy(state, read_at_ns) ? sha256_hex(*text) : std::string();
}

// About how many entries a manifest lists: its sequence items, one "- " each.
std::size_t item_lines(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto start = text.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        if (text.compare(start, 2, "- ") == 0)
            ++count;
        const auto nl = text.find('\n', start);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return count;
}

// Adds both manifests' entries; the full reader takes its own copy of a text the quick
// road declines, so the texts stay as they are for a digest taken meanwhile.
Result<void> add_entries(PlaceholderIndex::Builder& builder,
                         const std::optional<std::string>& snapshot_text,
                         const std::optional<std::string>& objects_text) {
    for (const auto* text : {&snapshot_text, &objects_text})
        if (*text)
            builder.reserve(item_lines(**text), (*text)->size() / 3);
    if (snapshot_text) {
        CloudSnapshotPlaceholderManifest head;
        const std::size_t mark = builder.mark();
        if (!detail::quick_read_snapshot_manifest(
                *snapshot_text, head, [&](const SnapshotEntryView& e) {
                    builder.add_snapshot_entry(e);
                })) {
            builder.rollback(mark);
            ZORVEL_TRY_ASSIGN(const auto manifest,
                              parse_cloud_snapshot_placeholder_manifest(*snapshot_text));
            for (const auto& entry : manifest.entries)
                builder.add_snapshot_entry(detail::entry_view(entry));
        }
    }
    if (objects_text) {
        CloudObjectPlaceholderManifest head;
        const std::size_t mark = builder.mark();
        if (!detail::quick_read_object_manifest(*objects_text, head, [&](const ObjectEntryView& e) {
                builder.add_object_entry(e);
            })) {
            builder.rollback(mark);
            ZORVEL_TRY_ASSIGN(const auto manifest,
                              parse_cloud_object_placeholder_manifest(*objects_text));
            for (const auto& entry : manifest.manifests)
                builder.add_object_entry(detail::entry_view(entry));
        }
    }
    return {};
}

Result<std::shared_ptr<const PlaceholderIndex>> finished(PlaceholderIndex::Builder builder,
                                                         const Result<void>& added) {
    if (!added)
        return fail(added.error());
    return std::make_shared<const PlaceholderIndex>(std::move(builder).finish());
}

std::mutex g_cache_mutex;
std::atomic<bool> g_file_writes{true};

// Below this many manifest bytes the YAML is read about as fast as the side file.
constexpr std::int64_t k_side_file_min_bytes = 256 * 1024;

std::map<std::string, CacheEntry>& cache() {
    static std::map<std::string, CacheEntry> entries;
    return entries;
}

// Workspaces one process keeps an index of; a server has one.
constexpr std::size_t k_cached_roots = 4;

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
    if (snapshot_key.present || objects_key.present) {
        const std::int64_t loaded_at = now_ns();
        if (auto stored = detail::load_placeholder_index_file(root, snapshot_key, objects_key)) {
            auto index = std::make_shared<const PlaceholderIndex>(std::move(*stored));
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
    // Errors of the first manifest come first, as the plan map gives them.
    ManifestState snapshot_state;
    ManifestState objects_state;
    snapshot_state.key = file_key(snapshot_path);
    auto snapshot_text = detail::read_placeholder_manifest_text(snapshot_path);
    Result<std::optional<std::string>> objects_text = std::optional<std::string>{};
    if (snapshot_text) {
        objects_state.key = file_key(objects_path);
        objects_text = detail::read_placeholder_manifest_text(objects_path);
    }
    CacheEntry fresh{.read_at_ns = read_at};
    std::optional<std::pair<detail::ManifestStamp, detail::ManifestStamp>> side_file;
    if (!snapshot_text) {
        fresh.index = fail(snapshot_text.error());
    } else if (!objects_text) {
        fresh.index = fail(objects_text.error());
    } else if (previous && previous->snapshot.key == snapshot_state.key
               && previous->objects.key == objects_state.key) {
        // The same identity, read while racy: the bytes decide.
        snapshot_state.digest = racy_digest(*snapshot_text, snapshot_state, read_at);
        objects_state.digest = racy_digest(*objects_text, objects_state, read_at);
        if (previous->snapshot.digest == snapshot_state.digest
            && previous->objects.digest == objects_state.digest) {
            fresh.index = previous->index; // same bytes: the index stands
        } else {
            PlaceholderIndex::Builder builder;
            const auto added = add_entries(builder, *snapshot_text, *objects_text);
            fresh.index = finished(std::move(builder), added);
        }
    } else {
        // A new index: a racy file's digest, kept for the next call's comparison, is taken
        // beside the reading.
        const bool digest = racy(snapshot_state, read_at) || racy(objects_state, read_at);
        std::future<std::pair<std::string, std::string>> digests;
        if (digest)
            digests = std::async(std::launch::async, [&] {
                return std::pair{racy_digest(*snapshot_text, snapshot_state, read_at),
                                 racy_digest(*objects_text, objects_state, read_at)};
            });
        PlaceholderIndex::Builder builder;
        const auto added = add_entries(builder, *snapshot_text, *objects_text);
        if (digest)
            std::tie(snapshot_state.digest, objects_state.digest) = digests.get();
        const auto bytes = [](const std::optional<std::string>& text) {
            return text ? static_cast<std::int64_t>(text->size()) : 0;
        };
        if (added && g_file_writes.load()
            && bytes(*snapshot_text) + bytes(*objects_text) >= k_side_file_min_bytes) {
            const auto digest_of = [](const std::optional<std::string>& text) {
                return text ? detail::manifest_digest(*text) : 0;
            };
            side_file = std::pair{detail::ManifestStamp{.key = snapshot_state.key,
                                                        .digest = digest_of(*snapshot_text)},
                                  detail::ManifestStamp{.key = objects_state.key,
                                                        .digest = digest_of(*objects_text)}};
        }
        // The texts go before the index is laid out, which keeps the peak low.
        snapshot_text->reset();
        objects_text->reset();
        fresh.index = finished(std::move(builder), added);
    }
    fresh.snapshot = snapshot_state;
    fresh.objects = objects_state;
    // Cached only when the files did not change while they were read.
    const bool steady = file_key(snapshot_path) == snapshot_state.key
                        && (!snapshot_text || file_key(objects_path) == objects_state.key);
    auto result = fresh.index;
    if (steady && side_file && result && *result)
        static_cast<void>(detail::store_placeholder_index_file(
            root, **result, side_file->first, side_file->second));
    if (steady) {
        std::lock_guard lock(g_cache_mutex);
        auto& entries = cache();
        if (!entries.contains(cache_key) && entries.size() >= k_cached_roots)
            entries.erase(entries.begin());
        entries.insert_or_assign(cache_key, std::move(fresh));
    }
    return result;
}

void set_placeholder_index_file_writes(bool allowed) {
    g_file_writes.store(allowed);
}

void forget_placeholder_indexes() {
    std::lock_guard lock(g_cache_mutex);
    cache().clear();
}

} // namespace zorvel::vfs
