/*
 * Converts manifest entries between views, which borrow their text, and owned entries, which hold
 * their own strings. The two directions mirror each other field by field, so a field added to an
 * entry has to be carried in both. Optional text stays absent when absent, and is not turned into
 * an empty string.
 */
#include "vfs/manifest_reader_detail.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::vfs::detail {

// Copies the text, so the result may outlive the buffer the view points into.
CloudSnapshotPlaceholderEntry owned_entry(const SnapshotEntryView& v) {
    return CloudSnapshotPlaceholderEntry{.path = std::string(v.path),
                                         .size = v.size,
                                         .sha256 = v.sha256 ? std::optional<std::string>(*v.sha256)
                                                            : std::nullopt};
}

CloudObjectPlaceholderEntry owned_entry(const ObjectEntryView& v) {
    // Tests before dereferencing, and builds the string explicitly because a string_view does not
    // convert to one implicitly.
    const auto text = [](const std::optional<std::string_view>& t) {
        return t ? std::optional<std::string>(*t) : std::nullopt;
    };
    return CloudObjectPlaceholderEntry{.path = std::string(v.path),
                                       .provider = std::string(v.provider),
                                       .bucket = std::string(v.bucket),
                                       .object_key = std::string(v.object_key),
                                       .sha256 = std::string(v.sha256),
                                       .size = v.size,
                                       .source_snapshot_id = text(v.source_snapshot_id),
                                       .source_path = text(v.source_path),
                                       .updated_by_device = std::string(v.updated_by_device),
                                       .updated_at = v.updated_at};
}

// The view points into the strings of e, so it holds only while e lives and those strings are
// unchanged.
SnapshotEntryView entry_view(const CloudSnapshotPlaceholderEntry& e) {
    return SnapshotEntryView{.path = e.path,
                             .size = e.size,
                             .sha256 = e.sha256 ? std::optional<std::string_view>(*e.sha256)
                                                : std::nullopt};
}

ObjectEntryView entry_view(const CloudObjectPlaceholderEntry& e) {
    // Takes the optional by reference: with a by-value parameter the returned view would point
    // into a copy that is gone on return.
    const auto text = [](const std::optional<std::string>& t) {
        return t ? std::optional<std::string_view>(*t) : std::nullopt;
    };
    return ObjectEntryView{.path = e.path,
                           .provider = e.provider,
                           .bucket = e.bucket,
                           .object_key = e.object_key,
                           .sha256 = e.sha256,
                           .size = e.size,
                           .source_snapshot_id = text(e.source_snapshot_id),
                           .source_path = text(e.source_path),
                           .updated_by_device = e.updated_by_device,
                           .updated_at = e.updated_at};
}

} // namespace zorvel::vfs::detail
