#include "vfs/manifest_index_file.hpp"
#include "vfs/manifest_index_memory.hpp"
#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>
#include <zorvel/vfs/virtual_paths.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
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

// A path `normalize_placeholder_path` gives back as it is: not empty, no control character
// or '\\', no empty, "." or ".." component (so no leading '/'). One pass, as every entry's
// path comes here.
bool already_normal(std::string_view path) {
    if (path.empty())
        return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::size_t length = i - start;
            if (length == 0 || (length <= 2 && path[start] == '.'
                                && (length == 1 || path[start + 1] == '.')))
                return false;
            start = i + 1;
            continue;
        }
        if (path[i] == '\\' || text::control_character_at(path, i) != 0)
            return false;
    }
    return true;
}

// `normalize_placeholder_path` without a copy for the usual path that needs no change;
// any other spelling goes through it, so every reader keys a file one way.
std::optional<std::string_view> plain_path(std::string_view path, std::string& scratch) {
    if (already_normal(path))
        return path;
    auto normal = normalize_placeholder_path(path);
    if (!normal)
        return std::nullopt;
    scratch = std::move(*normal);
    return std::string_view(scratch);
}

} // namespace

struct PlaceholderIndex::Builder::State {
    detail::LargeArray<char> text{};
    detail::LargeArray<Record> records{};
    std::vector<std::string> providers{};
    std::unordered_map<std::string, std::uint32_t> provider_ids{};
    std::string last_provider{};
    std::uint32_t last_provider_id = 0;
    bool have_last_provider = false;
    // Whether the paths came in strictly ascending byte order, as the writers list them.
    bool ascending = true;

    std::uint32_t keep(std::string_view part) {
        const auto at = static_cast<std::uint32_t>(text.size());
        text.append(part.data(), part.size());
        return at;
    }

    // Looked up by hash: a manifest may name as many providers as it has entries; the name
    // of the entry before is compared first, as most entries share it.
    std::uint32_t provider(std::string_view name) {
        if (have_last_provider && name == last_provider)
            return last_provider_id;
        const auto [it, added] =
            provider_ids.try_emplace(std::string(name), static_cast<std::uint32_t>(providers.size()));
        if (added)
            providers.emplace_back(name);
        last_provider = name;
        last_provider_id = it->second;
        have_last_provider = true;
        return it->second;
    }

    std::string_view path_of(const Record& r) const {
        return std::string_view(text.data() + r.path_at, r.path_size);
    }

    void add(const Record& r) {
        if (ascending && !records.empty() && !(path_of(records.back()) < path_of(r)))
            ascending = false;
        records.push_back(r);
    }
};

PlaceholderIndex::Builder::Builder()
    : state_(std::make_unique<State>()) {}

PlaceholderIndex::Builder::Builder(Builder&&) noexcept = default;
PlaceholderIndex::Builder& PlaceholderIndex::Builder::operator=(Builder&&) noexcept = default;
PlaceholderIndex::Builder::~Builder() = default;

void PlaceholderIndex::Builder::add_snapshot_entry(const SnapshotEntryView& entry) {
    State& s = *state_;
    std::string scratch;
    const auto path = plain_path(entry.path, scratch);
    if (!path)
        return;
    Record r;
    r.path_at = s.keep(*path);
    r.path_size = static_cast<std::uint32_t>(path->size());
    r.provider = s.provider("object_store");
    if (entry.size) {
        r.flags |= k_has_size;
        r.size = *entry.size;
    }
    if (const auto sha = digest_bytes(entry.sha256)) {
        r.flags |= k_has_sha256;
        r.sha256 = *sha;
    }
    s.add(r);
}

void PlaceholderIndex::Builder::add_object_entry(const ObjectEntryView& entry) {
    State& s = *state_;
    std::string scratch;
    const auto path = plain_path(entry.path, scratch);
    if (!path)
        return;
    Record r;
    r.flags = k_object | k_has_size;
    r.path_at = s.keep(*path);
    r.path_size = static_cast<std::uint32_t>(path->size());
    r.bucket_at = s.keep(entry.bucket);
    r.bucket_size = static_cast<std::uint32_t>(entry.bucket.size());
    r.key_at = s.keep(entry.object_key);
    r.key_size = static_cast<std::uint32_t>(entry.object_key.size());
    r.provider = s.provider(normalize_object_placeholder_provider(entry.provider));
    r.size = entry.size;
    if (const auto sha = digest_bytes(entry.sha256)) {
        r.flags |= k_has_sha256;
        r.sha256 = *sha;
    }
    s.add(r);
}

void PlaceholderIndex::Builder::reserve(std::size_t entries, std::size_t bytes) {
    state_->records.reserve(state_->records.size() + entries);
    state_->text.reserve(state_->text.size() + bytes);
}

PlaceholderIndex::Builder::Mark PlaceholderIndex::Builder::mark() const {
    return Mark{.records = state_->records.size(), .text = state_->text.size()};
}

void PlaceholderIndex::Builder::rollback(Mark mark) {
    state_->records.resize(mark.records);
    state_->text.resize(mark.text);
}

std::size_t PlaceholderIndex::Builder::size() const {
    return state_->records.size();
}

std::size_t PlaceholderIndex::Builder::text_bytes() const {
    return state_->text.size();
}

namespace {

// A path's order key: the 24 bytes after the prefix all paths share, big-endian in three
// words, zero past its end. A path holds no NUL, so the zero padding of a short one orders it
// as the text would, and a last byte of zero says the whole path is in the key.
struct SortKey {
    std::array<std::uint64_t, 3> words{};
    std::uint32_t index = 0;
};

constexpr std::size_t k_key_bytes = 24;

// What a built index keeps alive.
struct Owned {
    detail::LargeArray<PlaceholderIndex::Record> records{};
    detail::LargeArray<char> text{};
};

std::uint64_t load_be(std::string_view p, std::size_t from) {
    std::uint64_t w = 0;
    if (from + 8 <= p.size()) {
        std::memcpy(&w, p.data() + from, sizeof w);
        return __builtin_bswap64(w);
    }
    for (std::size_t k = 0; k < 8; ++k)
        w = w << 8 | (from + k < p.size() ? static_cast<unsigned char>(p[from + k]) : 0u);
    return w;
}

unsigned key_byte(const SortKey& k, std::size_t d) {
    return static_cast<unsigned>(k.words[d / 8] >> (56 - 8 * (d % 8))) & 0xffu;
}

// Sorts the keys by path, and equal paths by the order they came in (the later replaces the
// earlier, as the plan map's insert does): a radix sort on the keys' bytes, in place, with
// the paths' own bytes read only past the key.
class PathSort {
public:
    PathSort(std::string_view text, std::span<const PlaceholderIndex::Record> records, std::size_t shared)
        : text_(text)
        , records_(records)
        , shared_(shared) {}

    [[nodiscard]] std::string_view tail(const SortKey& k) const {
        const auto& r = records_[k.index];
        const std::string_view path = text_.substr(r.path_at, r.path_size);
        return path.size() > shared_ + k_key_bytes ? path.substr(shared_ + k_key_bytes)
                                                    : std::string_view{};
    }

    [[nodiscard]] int compare_paths(const SortKey& a, const SortKey& b) const {
        if (a.words != b.words)
            return a.words < b.words ? -1 : 1;
        if ((a.words[2] & 0xffu) == 0)
            return 0;
        const int c = tail(a).compare(tail(b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }

    [[nodiscard]] bool before(const SortKey& a, const SortKey& b) const {
        const int c = compare_paths(a, b);
        return c < 0 || (c == 0 && a.index < b.index);
    }

    void sort(SortKey* keys, std::size_t n, std::size_t depth) {
        for (;;) {
            if (n < 2)
                return;
            if (n < 48 || depth == k_key_bytes) {
                std::sort(keys, keys + n, [this](const SortKey& a, const SortKey& b) {
                    return before(a, b);
                });
                return;
            }
            std::array<std::size_t, 256> count{};
            for (std::size_t i = 0; i < n; ++i)
                ++count[key_byte(keys[i], depth)];
            // One bucket holds them all: the next byte decides.
            if (count[key_byte(keys[0], depth)] == n) {
                if (key_byte(keys[0], depth) == 0) {
                    sort_by_index(keys, n); // the paths ended: equal
                    return;
                }
                ++depth;
                continue;
            }
            std::array<std::size_t, 256> next{};
            std::array<std::size_t, 256> end{};
            std::size_t at = 0;
            for (unsigned b = 0; b < 256; ++b) {
                next[b] = at;
                at += count[b];
                end[b] = at;
            }
            for (unsigned b = 0; b < 256; ++b) {
                while (next[b] < end[b]) {
                    SortKey moving = keys[next[b]];
                    unsigned c = key_byte(moving, depth);
                    while (c != b) {
                        std::swap(moving, keys[next[c]++]);
                        c = key_byte(moving, depth);
                    }
                    keys[next[b]++] = moving;
                }
            }
            sort_by_index(keys, count[0]);
            std::size_t from = count[0];
            for (unsigned b = 1; b < 256; ++b) {
                sort(keys + from, count[b], depth + 1);
                from += count[b];
            }
            return;
        }
    }

    // `sort` with the buckets of the first byte that tells the keys apart sorted on up to
    // `workers` threads: each bucket is its own range of keys, so the threads never meet.
    void sort_on(SortKey* keys, std::size_t n, std::size_t workers) {
        std::size_t depth = 0;
        std::array<std::size_t, 256> count{};
        for (;;) {
            if (n < 2)
                return;
            if (workers < 2 || n < 48 || depth == k_key_bytes) {
                sort(keys, n, depth);
                return;
            }
            count.fill(0);
            for (std::size_t i = 0; i < n; ++i)
                ++count[key_byte(keys[i], depth)];
            if (count[key_byte(keys[0], depth)] != n)
                break;
            if (key_byte(keys[0], depth) == 0) {
                sort_by_index(keys, n);
                return;
            }
            ++depth;
        }
        std::array<std::size_t, 256> next{};
        std::array<std::size_t, 257> start{};
        for (unsigned b = 0; b < 256; ++b) {
            next[b] = start[b];
            start[b + 1] = start[b] + count[b];
        }
        for (unsigned b = 0; b < 256; ++b) {
            while (next[b] < start[b + 1]) {
                SortKey moving = keys[next[b]];
                unsigned c = key_byte(moving, depth);
                while (c != b) {
                    std::swap(moving, keys[next[c]++]);
                    c = key_byte(moving, depth);
                }
                keys[next[b]++] = moving;
            }
        }
        parallel::for_each_index(256, workers, [&](std::size_t b) {
            if (b == 0)
                sort_by_index(keys, count[0]); // the paths ended here: equal
            else
                sort(keys + start[b], count[b], depth + 1);
        });
    }

private:
    static void sort_by_index(SortKey* keys, std::size_t n) {
        std::sort(keys, keys + n, [](const SortKey& a, const SortKey& b) {
            return a.index < b.index;
        });
    }

    std::string_view text_;
    std::span<const PlaceholderIndex::Record> records_;
    std::size_t shared_;
};

// Below this many entries one thread does the whole of a step.
constexpr std::size_t k_parallel_min_entries = 1 << 16;

std::size_t workers_for(std::size_t entries) {
    return entries < k_parallel_min_entries ? 1 : std::min<std::size_t>(parallel::cpu_count(), 8);
}

// Calls `job(from, to)` over [0, n) in about equal blocks on `workers` threads.
template <class Job>
void for_blocks(std::size_t n, std::size_t workers, const Job& job) {
    const std::size_t blocks = workers < 2 ? 1 : workers * 4;
    const std::size_t per = (n + blocks - 1) / blocks;
    parallel::for_each_index(blocks, workers, [&](std::size_t b) {
        const std::size_t from = std::min(n, b * per);
        const std::size_t to = std::min(n, from + per);
        if (from < to)
            job(from, to);
    });
}

} // namespace

PlaceholderIndex PlaceholderIndex::Builder::finish() && {
    auto owned = std::make_shared<Owned>();
    State& s = *state_;
    owned->text = std::move(s.text);
    owned->text.shrink_to_fit();
    const std::string_view text(owned->text.data(), owned->text.size());
    if (s.ascending) {
        // The paths came sorted and each once: the records stand as they are.
        owned->records = std::move(s.records);
    } else {
        const detail::LargeArray<Record> added = std::move(s.records);
        const std::size_t n = added.size();
        const auto path = [&](std::size_t i) {
            return text.substr(added[i].path_at, added[i].path_size);
        };
        const std::size_t workers = workers_for(n);
        // The prefix every path shares: each block's with the first path, the shortest.
        std::atomic<std::size_t> shared_all{path(0).size()};
        for_blocks(n, workers, [&](std::size_t from, std::size_t to) {
            const auto first = path(0);
            std::size_t shared = shared_all.load();
            for (std::size_t i = from; i < to && shared > 0; ++i) {
                const auto p = path(i);
                std::size_t k = 0;
                const std::size_t most = std::min(shared, p.size());
                while (k < most && p[k] == first[k])
                    ++k;
                shared = k;
            }
            for (std::size_t seen = shared_all.load();
                 shared < seen && !shared_all.compare_exchange_weak(seen, shared);) {
            }
        });
        const std::size_t shared = shared_all.load();
        detail::LargeArray<std::uint32_t> order;
        std::size_t kept = 0;
        {
            detail::LargeArray<SortKey> keys(n);
            for_blocks(n, workers, [&](std::size_t from, std::size_t to) {
                for (std::size_t i = from; i < to; ++i) {
                    const auto p = path(i);
                    keys[i].words = {
                        load_be(p, shared), load_be(p, shared + 8), load_be(p, shared + 16)};
                    keys[i].index = static_cast<std::uint32_t>(i);
                }
            });
            PathSort sorter(text, added.span(), shared);
            sorter.sort_on(keys.data(), n, workers);
            // Of equal paths only the last one stays.
            order.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                if (i + 1 == n || sorter.compare_paths(keys[i], keys[i + 1]) != 0)
                    order[kept++] = keys[i].index;
        }
        owned->records.resize(kept);
        Record* out = owned->records.data();
        for_blocks(kept, workers, [&](std::size_t from, std::size_t to) {
            constexpr std::size_t k_ahead = 16;
            for (std::size_t i = from; i < to; ++i) {
                if (i + k_ahead < to) {
                    const char* ahead = reinterpret_cast<const char*>(&added[order[i + k_ahead]]);
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead + sizeof(Record) - 1);
                }
                out[i] = added[order[i]];
            }
        });
    }
    Parts parts{.text = text, .records = owned->records.span(), .providers = std::move(s.providers)};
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

// The general rule, exactly as `skeleton_dirs_for_placeholders` applies it.
std::uint64_t general_skeleton_dir_count(const PlaceholderIndex& index) {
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

} // namespace

std::uint64_t PlaceholderIndex::count_skeleton_dirs(const PlaceholderIndex& index) {
    // Sorted plain paths: the paths below one folder are one run, so a folder is new
    // exactly where the path before does not lie below it. Each block starts from the path
    // before it, so blocks count apart and add up.
    std::atomic<std::uint64_t> count{0};
    std::atomic<bool> plain{true};
    for_blocks(index.size(), workers_for(index.size()), [&](std::size_t from, std::size_t to) {
        std::uint64_t here = 0;
        std::string_view previous = from > 0 ? index.path_at(from - 1) : std::string_view{};
        constexpr std::size_t k_ahead = 8;
        for (std::size_t i = from; i < to; ++i) {
            if (i + k_ahead < to)
                __builtin_prefetch(index.parts_.text.data()
                                   + index.parts_.records[i + k_ahead].path_at);
            const std::string_view path = index.path_at(i);
            if (!plain_components(path)) {
                plain = false;
                return;
            }
            for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
                 slash = path.rfind('/', slash - 1)) {
                const std::string_view dir = path.substr(0, slash + 1); // with its '/'
                if (previous.starts_with(dir))
                    break; // it and every folder above it were counted already
                ++here;
            }
            previous = path;
        }
        count += here;
    });
    return plain ? count.load() : general_skeleton_dir_count(index);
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
    return state.key.present
           && (read_at_ns - state.key.mtime_ns < k_racy_window_ns
               || read_at_ns - state.key.ctime_ns < k_racy_window_ns);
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
    detail::ManifestInput input([&file](char* out, std::size_t room) {
        return file.read_some(out, room);
    });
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
               detail::ManifestStamp objects) {
        std::lock_guard lock(mutex_);
        join();
        try {
            thread_ = std::thread([root = std::move(root),
                                   index = std::move(index),
                                   snapshot,
                                   objects] {
                static_cast<void>(
                    detail::store_placeholder_index_file(root, *index, snapshot, objects));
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
    ZORVEL_TRY_ASSIGN(snapshot.digest,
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
            detail::ManifestStamp{.key = fresh.objects.key, .digest = fresh.objects.digest});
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
