// A quick reader for placeholder manifests in the plain block or flow form their writers emit:
// one top-level mapping, its entries one flat mapping each, every value a one-line scalar,
// with comments, blank lines, a document marker, a byte-order mark and CRLF line ends as YAML
// reads them. It answers only where it is sure to give what the full YAML reader gives; for
// anything else (anchors, nested or multi-line values, repeated keys, control characters,
// numbers in other notations, text YAML does not read as a key) it declines and the caller
// takes the full reader, whose answer or error then stands. It reads a text held in memory
// or a file in pieces, so a large manifest is never held whole.
#pragma once

#include "vfs/manifest_index_file.hpp"

#include <zorvel/error.hpp>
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

// A manifest's bytes as the quick reader takes them: a text held whole, or a source read in
// pieces into a window the reader slides along (the bytes it is past are dropped). A source's
// bytes are checked as UTF-8 and digested (`ManifestDigest`) as they arrive.
class ManifestInput {
public:
    // Puts up to `room` bytes at `out`: how many, 0 at the end.
    using Source = std::function<Result<std::size_t>(char* out, std::size_t room)>;

    explicit ManifestInput(std::string_view text);
    explicit ManifestInput(Source source);

    // The bytes held, from the window's start; `pos` is the reader's place in them.
    [[nodiscard]] std::string_view held() const { return held_; }

    std::size_t pos = 0;

    // Holds at least `want` bytes from `pos` on (fewer only at the end of the text), dropping
    // those before it: every view of the held bytes taken before is void.
    void ensure(std::size_t want);

    // Whether every byte of the text is held.
    [[nodiscard]] bool at_end() const { return at_end_; }

    // Where `pos` is in the whole text.
    [[nodiscard]] std::uint64_t offset() const { return base_ + pos; }

    // Reads what is left without keeping it, for the digest and the checks.
    void drain();

    // The source's failure, or text that is not UTF-8: the text read no further.
    [[nodiscard]] const std::optional<ZorvelError>& failure() const { return failure_; }

    // Where the first byte the quick reader never takes stands in the whole text, once it is
    // held: a control character other than a tab or a CRLF's, DEL, a C1 control, a line or
    // paragraph separator, a byte-order mark past the first byte, U+FFFE or U+FFFF.
    [[nodiscard]] std::optional<std::uint64_t> odd_byte() const { return odd_; }

    // The digest of every byte of a source, once it is drained or read to its end.
    [[nodiscard]] std::uint64_t digest() const;

private:
    void read_more(std::size_t want);
    void check(bool final);

    std::string_view held_{};
    Source source_{};
    std::string buffer_{};
    std::size_t filled_ = 0;
    std::size_t checked_ = 0; // held bytes checked: whole UTF-8 sequences, no CR held back
    std::uint64_t base_ = 0;
    bool at_end_ = true;
    std::optional<ZorvelError> failure_{};
    std::optional<std::uint64_t> odd_{};
    ManifestDigest digest_{};
};

// How far the quick reader got: the whole text, or the line (from 1) where it left the form
// this reader knows.
struct QuickRead {
    bool read = false;
    std::uint64_t line = 0;

    explicit operator bool() const { return read; }
};

// Fills `head` (its entry list left empty) and hands each entry to `each` in order; the views
// it hands over hold only during the call.
[[nodiscard]] QuickRead
quick_read_snapshot_manifest(ManifestInput& input,
                             CloudSnapshotPlaceholderManifest& head,
                             const std::function<void(const SnapshotEntryView&)>& each);
[[nodiscard]] QuickRead
quick_read_object_manifest(ManifestInput& input,
                           CloudObjectPlaceholderManifest& head,
                           const std::function<void(const ObjectEntryView&)>& each);
[[nodiscard]] QuickRead
quick_read_snapshot_manifest(std::string_view text,
                             CloudSnapshotPlaceholderManifest& head,
                             const std::function<void(const SnapshotEntryView&)>& each);
[[nodiscard]] QuickRead
quick_read_object_manifest(std::string_view text,
                           CloudObjectPlaceholderManifest& head,
                           const std::function<void(const ObjectEntryView&)>& each);

// The full reader takes a text of at most this many bytes (its tree costs about a hundred
// bytes a byte of text); past it only the quick reader's forms are read.
inline constexpr std::uint64_t k_full_reader_max_bytes = 2 * 1024 * 1024;

// The refusal of a manifest of `bytes` bytes past the full reader's bound that the quick
// reader declined at `line`.
[[nodiscard]] ZorvelError unplain_manifest(std::uint64_t bytes, std::uint64_t line);

// The manifest's text as the loaders read it: absent when its metadata (links followed)
// cannot be read; `Io` when it is no regular file, too large or not UTF-8.
[[nodiscard]] Result<std::optional<std::string>>
read_placeholder_manifest_text(const std::filesystem::path& path);

// The parent of a '/'-separated placeholder path, empty and "." components counting for
// nothing; empty at the top.
[[nodiscard]] std::string placeholder_parent(std::string_view path);

} // namespace zorvel::vfs::detail
