#include "vfs/manifest_index_detail.hpp"
#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/support/digest.hpp>
#include <zorvel/vfs/manifest_index.hpp>

#include <atomic>
#include <string>
#include <unordered_set>
#include <utility>

namespace zorvel::vfs {

namespace {

using detail::for_blocks;
using detail::k_has_sha256;
using detail::k_has_size;
using detail::k_object;
using detail::workers_for;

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

} // namespace zorvel::vfs
