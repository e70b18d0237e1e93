// A quick reader for placeholder manifests in the plain block form their writers emit:
// one top-level mapping, its entries one flat mapping each, every value a one-line scalar.
// It answers only where it is sure to give what the full YAML reader gives; for anything
// else (comments, anchors, flow collections, unknown or repeated keys, control
// characters, numbers in other notations) it declines and the caller takes the full
// reader, whose answer or error then stands.
#pragma once

#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::vfs::detail {

[[nodiscard]] CloudSnapshotPlaceholderEntry owned_entry(const SnapshotEntryView& view);
[[nodiscard]] CloudObjectPlaceholderEntry owned_entry(const ObjectEntryView& view);
[[nodiscard]] SnapshotEntryView entry_view(const CloudSnapshotPlaceholderEntry& entry);
[[nodiscard]] ObjectEntryView entry_view(const CloudObjectPlaceholderEntry& entry);

// Fills `head` (its entry list left empty) and hands each entry to `each` in order;
// false when the text is not in the form this reader knows.
[[nodiscard]] bool
quick_read_snapshot_manifest(std::string_view text,
                             CloudSnapshotPlaceholderManifest& head,
                             const std::function<void(const SnapshotEntryView&)>& each);
[[nodiscard]] bool
quick_read_object_manifest(std::string_view text,
                           CloudObjectPlaceholderManifest& head,
                           const std::function<void(const ObjectEntryView&)>& each);

// The manifest's text as the loaders read it: absent when its metadata (links followed)
// cannot be read; `Io` when it is no regular file, too large or not UTF-8.
[[nodiscard]] Result<std::optional<std::string>>
read_placeholder_manifest_text(const std::filesystem::path& path);

// The parent of a '/'-separated placeholder path, empty and "." components counting for
// nothing; empty at the top.
[[nodiscard]] std::string placeholder_parent(std::string_view path);

} // namespace zorvel::vfs::detail
