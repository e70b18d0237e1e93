#include "vfs/manifest_index_detail.hpp"
#include "vfs/manifest_index_memory.hpp"

#include <zorvel/support/text.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace zorvel::vfs {

namespace {

using detail::for_blocks;
using detail::k_has_sha256;
using detail::k_has_size;
using detail::k_object;
using detail::workers_for;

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
            if (length == 0
                || (length <= 2 && path[start] == '.' && (length == 1 || path[start + 1] == '.')))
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
        const auto [it, added] = provider_ids.try_emplace(
            std::string(name), static_cast<std::uint32_t>(providers.size()));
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
    PathSort(std::string_view text,
             std::span<const PlaceholderIndex::Record> records,
             std::size_t shared)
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
        std::sort(
            keys, keys + n, [](const SortKey& a, const SortKey& b) { return a.index < b.index; });
    }

    std::string_view text_;
    std::span<const PlaceholderIndex::Record> records_;
    std::size_t shared_;
};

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
    Parts parts{
        .text = text, .records = owned->records.span(), .providers = std::move(s.providers)};
    parts.storage = std::move(owned);
    PlaceholderIndex out = from_parts(std::move(parts));
    out.parts_.skeleton_dir_count = count_skeleton_dirs(out);
    return out;
}

} // namespace zorvel::vfs
