/*
 * Loads the snapshot and object placeholder manifests from YAML under `.zorvel` into owned
 * structures. Each load function reads the text, tries a quick reader, and turns to the matching
 * parse function only when that reader gives up and the text is small enough for the full one. The
 * parse functions share one size and node check, then convert the mapping field by field with
 * common helpers for text, nulls and numbers. A manifest that is not there gives an empty
 * optional; a failure on the way comes back as an error.
 */
#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/records/record_file.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/yaml.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace zorvel::vfs {

namespace fs = std::filesystem;
using records::Field;
using records::YamlDocument;

namespace {

// Without aliases every node takes at least a byte of text, so a cap of one node per
// byte still keeps a small text from standing for an enormous tree.
std::size_t node_cap(std::string_view text) {
    // The shared limit is a floor and the text length only raises it. With a floor of 1000, say,
    // 500 bytes of text would get 1000 nodes and 5000 bytes would get 5016.
    return std::max<std::size_t>(yaml::k_max_nodes, text.size() + 16);
}

// The plain block and flow forms the writers emit never reach the full reader, whatever
// their size.
Result<YamlDocument> parse_manifest_text(std::string text) {
    // The size is judged before parsing, so an oversized text costs no parse. No line is known at
    // this point, and passing 0 leaves the line out of the message.
    if (text.size() > detail::k_full_reader_max_bytes)
        return fail(detail::unplain_manifest(text.size(), 0));
    // Only the refusal of several documents is reworded; other parse errors are returned as they
    // came.
    auto doc = records::parse_document(text, node_cap(text));
    if (!doc && doc.error().code() == RefusalCode::several_documents)
        return fail(ZorvelError::yaml(
            "deserializing from YAML containing more than one document is not supported"));
    return doc;
}

// A text field takes a null word or an empty value as the characters written; yaml-cpp
// hands those over as null nodes, so the word is read back from the source text.
Result<std::string> text_field(const YamlDocument& doc, const YAML::Node& node) {
    // Anything yaml-cpp did not turn into a null needs no look at the source text.
    if (!node.IsNull())
        return records::read_text(node);
    // `key:` with nothing after it is empty text, and there is no word to recover.
    if (records::is_empty_value(doc, node))
        return std::string{};
    const auto mark = node.Mark();
    std::size_t pos = 0;
    for (int line = 0; line < mark.line && pos != std::string::npos; ++line) {
        pos = doc.text.find('\n', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    // The text has fewer lines than the mark claims, so there is no word to read.
    if (pos == std::string::npos)
        return std::string{};
    // The offset is held to the text length because `substr` throws when it starts past the end.
    const std::string_view rest = std::string_view(doc.text).substr(
        std::min(doc.text.size(), pos + static_cast<std::size_t>(mark.column)));
    // The node is already known to be null, so matching the start of the remaining text is enough.
    // None of the four words begins another, so their order does not matter. A null written in
    // some other way falls through to empty text.
    for (std::string_view word : {"~", "null", "Null", "NULL"})
        if (rest.starts_with(word))
            return std::string(word);
    return std::string{};
}

// Absent for a plain empty value or null word; a quoted empty text stays present.
Result<std::optional<std::string>> optional_text_field(const YAML::Node& node) {
    if (node.IsNull())
        return std::optional<std::string>{};
    // A sequence or mapping is refused here, before `Scalar()` is asked for text that such a node
    // does not have.
    if (!node.IsScalar())
        return fail(records::invalid_type(node, "a string"));
    // Only unquoted scalars are compared with the null words. A bare `null` is absent, while
    // `"null"` in quotes is the four-letter text.
    if (yaml::is_plain_scalar(node)) {
        const std::string& s = node.Scalar();
        if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL")
            return std::optional<std::string>{};
    }
    return std::optional<std::string>{node.Scalar()};
}

// Keeps the keys in their order and drops the nodes, which is the shape `require_fields` takes for
// the names that were present.
std::vector<std::string> names_of(const std::vector<Field>& fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const auto& field : fields)
        out.push_back(field.first);
    return out;
}

// `size` and `sha256` of a snapshot entry: any null form means absent.
Result<std::optional<std::uint64_t>> optional_u64(const YAML::Node& node) {
    // Null is settled before the number reader is called, so absence and a written zero stay
    // apart: `size: null` gives no value, `size: 0` gives a present 0.
    if (records::scalar_kind(node) == records::ScalarKind::Null)
        return std::optional<std::uint64_t>{};
    ZORVEL_TRY_ASSIGN(auto value, records::read_u64(node));
    return std::optional<std::uint64_t>{value};
}

// Reads one item of `entries`. Only `path` is required; `size` and `sha256` stay absent when their
// keys are missing, just as when they are null. The document is passed along because `text_field`
// may have to go back to the source text.
Result<CloudSnapshotPlaceholderEntry> snapshot_entry(const YamlDocument& doc,
                                                     const YAML::Node& node) {
    static constexpr std::array<std::string_view, 3> k_known = {"path", "size", "sha256"};
    // A null item gets past this check and is left to `mapping_fields`; lists and plain scalars
    // are refused here.
    if (!node.IsNull() && !node.IsMap())
        return fail(records::invalid_type(node, "struct CloudSnapshotPlaceholderEntry"));
    ZORVEL_TRY_ASSIGN(
        const auto fields,
        records::mapping_fields(node, k_known, "struct CloudSnapshotPlaceholderEntry"));
    CloudSnapshotPlaceholderEntry entry;
    // Presence is tracked apart from the value, because `path` may be given as empty text and that
    // still counts as given.
    bool has_path = false;
    for (const auto& [name, value] : fields) {
        if (name == "path") {
            ZORVEL_TRY_ASSIGN(entry.path, text_field(doc, value));
            has_path = true;
        } else if (name == "size") {
            ZORVEL_TRY_ASSIGN(entry.size, optional_u64(value));
        } else {
            // This branch takes whatever name is left, so it holds only while `k_known` lists
            // nothing else. A name added there needs its own branch above, or its value would end
            // up in `sha256`.
            ZORVEL_TRY_ASSIGN(entry.sha256, optional_text_field(value));
        }
    }
    if (!has_path)
        return fail(records::missing_field(node, "path"));
    return entry;
}

// Reads one item of `manifests`. Unlike in a snapshot entry, `sha256` and `size` are mandatory
// here and have no absent form: a bare `null` as `sha256` is kept as the text "null", and `size`
// goes straight to the number reader.
Result<CloudObjectPlaceholderEntry> object_entry(const YamlDocument& doc, const YAML::Node& node) {
    static constexpr std::array<std::string_view, 10> k_known = {"path",
                                                                 "provider",
                                                                 "bucket",
                                                                 "object_key",
                                                                 "sha256",
                                                                 "size",
                                                                 "source_snapshot_id",
                                                                 "source_path",
                                                                 "updated_by_device",
                                                                 "updated_at"};
    // The known names without `source_snapshot_id` and `source_path`, the two that may be left
    // out. A new mandatory field has to be added to both lists.
    static constexpr std::array<std::string_view, 8> k_required = {"path",
                                                                   "provider",
                                                                   "bucket",
                                                                   "object_key",
                                                                   "sha256",
                                                                   "size",
                                                                   "updated_by_device",
                                                                   "updated_at"};
    if (!node.IsNull() && !node.IsMap())
        return fail(records::invalid_type(node, "struct CloudObjectPlaceholderEntry"));
    ZORVEL_TRY_ASSIGN(const auto fields,
                      records::mapping_fields(node, k_known, "struct CloudObjectPlaceholderEntry"));
    CloudObjectPlaceholderEntry entry;
    for (const auto& [name, value] : fields) {
        if (name == "path") {
            ZORVEL_TRY_ASSIGN(entry.path, text_field(doc, value));
        } else if (name == "provider") {
            ZORVEL_TRY_ASSIGN(entry.provider, text_field(doc, value));
        } else if (name == "bucket") {
            ZORVEL_TRY_ASSIGN(entry.bucket, text_field(doc, value));
        } else if (name == "object_key") {
            ZORVEL_TRY_ASSIGN(entry.object_key, text_field(doc, value));
        } else if (name == "sha256") {
            ZORVEL_TRY_ASSIGN(entry.sha256, text_field(doc, value));
        } else if (name == "size") {
            ZORVEL_TRY_ASSIGN(entry.size, records::read_u64(value));
        } else if (name == "source_snapshot_id") {
            ZORVEL_TRY_ASSIGN(entry.source_snapshot_id, optional_text_field(value));
        } else if (name == "source_path") {
            ZORVEL_TRY_ASSIGN(entry.source_path, optional_text_field(value));
        } else if (name == "updated_by_device") {
            ZORVEL_TRY_ASSIGN(entry.updated_by_device, text_field(doc, value));
        } else {
            // The leftover branch stands for `updated_at`, so a new known name needs a branch
            // before it.
            ZORVEL_TRY_ASSIGN(entry.updated_at, records::read_i64(value));
        }
    }
    // Presence is checked after the values were read, so a bad value in one field is reported
    // ahead of another field that is missing.
    ZORVEL_TRY(records::require_fields(node, k_required, names_of(fields)));
    return entry;
}

} // namespace

namespace detail {

ZorvelError unplain_manifest(std::uint64_t bytes, std::uint64_t line) {
    const std::string where = line > 0 ? " from line " + std::to_string(line) + " on" : "";
    return ZorvelError::yaml("placeholder manifest of " + std::to_string(bytes)
                             + " bytes is not in the plain block or flow form" + where
                             + " (anchors, nested or multi-line values, other notations); in "
                               "another form it may hold at most "
                             + std::to_string(k_full_reader_max_bytes) + " bytes");
}

// Both load functions read through here, so the same byte limit is handed down for either
// manifest.
Result<std::optional<std::string>> read_placeholder_manifest_text(const fs::path& path) {
    // Absent only when nothing is there; anything else there is read or refused with why.
    return records::read_record_if_present(path, k_max_placeholder_manifest_bytes);
}

} // namespace detail

// The writer and the loader both take the path from here, which keeps them on the same file. The
// writer creates `.zorvel` by its own literal, so a change of folder has to be made in both
// places.
fs::path cloud_snapshot_placeholder_manifest_path(const fs::path& root) {
    return root / ".zorvel" / "cloud-snapshot.yaml";
}

fs::path cloud_object_placeholder_manifest_path(const fs::path& root) {
    return root / ".zorvel" / "cloud-objects.yaml";
}

// Reads leniently: there is no check for missing fields, and one that is not in the text keeps the
// default of the manifest type. The object manifest below does demand its fields.
Result<CloudSnapshotPlaceholderManifest>
parse_cloud_snapshot_placeholder_manifest(std::string text) {
    static constexpr std::array<std::string_view, 7> k_known = {"schema_version",
                                                                "workspace_id",
                                                                "snapshot_id",
                                                                "object_count",
                                                                "entries",
                                                                "file_contents_materialized",
                                                                "secret_values_materialized"};
    ZORVEL_TRY_ASSIGN(const auto doc, parse_manifest_text(std::move(text)));
    // A reference into `doc`, which has to stay alive until the last field is read; `text_field`
    // also reads `doc.text`.
    const YAML::Node& root = doc.root;
    ZORVEL_TRY_ASSIGN(
        const auto fields,
        records::mapping_fields(root, k_known, "struct CloudSnapshotPlaceholderManifest"));
    CloudSnapshotPlaceholderManifest out;
    for (const auto& [name, value] : fields) {
        if (name == "schema_version") {
            ZORVEL_TRY_ASSIGN(out.schema_version, records::read_u32(value));
        } else if (name == "workspace_id") {
            ZORVEL_TRY_ASSIGN(out.workspace_id, text_field(doc, value));
        } else if (name == "snapshot_id") {
            ZORVEL_TRY_ASSIGN(out.snapshot_id, text_field(doc, value));
        } else if (name == "object_count") {
            // The count is stored as the text states it, independently of how many entries are
            // read.
            ZORVEL_TRY_ASSIGN(out.object_count, records::read_u64(value));
        } else if (name == "entries") {
            // The first entry that cannot be read ends the whole parse with its error, so a partly
            // filled list is never returned.
            ZORVEL_TRY_ASSIGN(const auto items, records::read_sequence(doc, value));
            out.entries.reserve(items.size());
            for (const auto& item : items) {
                ZORVEL_TRY_ASSIGN(auto entry, snapshot_entry(doc, item));
                out.entries.push_back(std::move(entry));
            }
        } else if (name == "file_contents_materialized") {
            ZORVEL_TRY_ASSIGN(out.file_contents_materialized, records::read_bool(value));
        } else {
            ZORVEL_TRY_ASSIGN(out.secret_values_materialized, records::read_bool(value));
        }
    }
    return out;
}

// Same steps as the snapshot parser, but strict: one list serves both as the known names and as
// the required ones, so a name added to it becomes mandatory at once.
Result<CloudObjectPlaceholderManifest> parse_cloud_object_placeholder_manifest(std::string text) {
    static constexpr std::array<std::string_view, 6> k_fields = {"schema_version",
                                                                 "workspace_id",
                                                                 "manifest_count",
                                                                 "manifests",
                                                                 "file_contents_materialized",
                                                                 "secret_values_materialized"};
    ZORVEL_TRY_ASSIGN(const auto doc, parse_manifest_text(std::move(text)));
    const YAML::Node& root = doc.root;
    // An empty document reads as an empty mapping; `~` or `null` is no mapping at all.
    if (root.IsNull() && !records::is_empty_value(doc, root))
        return fail(records::invalid_type(root, "struct CloudObjectPlaceholderManifest"));
    ZORVEL_TRY_ASSIGN(
        const auto fields,
        records::mapping_fields(root, k_fields, "struct CloudObjectPlaceholderManifest"));
    CloudObjectPlaceholderManifest out;
    for (const auto& [name, value] : fields) {
        if (name == "schema_version") {
            ZORVEL_TRY_ASSIGN(out.schema_version, records::read_u32(value));
        } else if (name == "workspace_id") {
            ZORVEL_TRY_ASSIGN(out.workspace_id, text_field(doc, value));
        } else if (name == "manifest_count") {
            ZORVEL_TRY_ASSIGN(out.manifest_count, records::read_u64(value));
        } else if (name == "manifests") {
            // As with snapshot entries, one unreadable item fails the whole manifest.
            ZORVEL_TRY_ASSIGN(const auto items, records::read_sequence(doc, value));
            out.manifests.reserve(items.size());
            for (const auto& item : items) {
                ZORVEL_TRY_ASSIGN(auto entry, object_entry(doc, item));
                out.manifests.push_back(std::move(entry));
            }
        } else if (name == "file_contents_materialized") {
            ZORVEL_TRY_ASSIGN(out.file_contents_materialized, records::read_bool(value));
        } else {
            ZORVEL_TRY_ASSIGN(out.secret_values_materialized, records::read_bool(value));
        }
    }
    // An empty document gets this far as a mapping without fields, so its missing names are dealt
    // with here and not by the type check above.
    ZORVEL_TRY(records::require_fields(root, k_fields, names_of(fields)));
    return out;
}

// The quick reader answers for the plain form the writers emit; anything else goes to
// the full reader, whose result or error stands.
Result<std::optional<CloudSnapshotPlaceholderManifest>>
load_cloud_snapshot_placeholder_manifest(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(
        auto text,
        detail::read_placeholder_manifest_text(cloud_snapshot_placeholder_manifest_path(root)));
    if (!text)
        return std::optional<CloudSnapshotPlaceholderManifest>{};
    // `quick` and `entries` are scratch space until the quick reader has succeeded. If it stops
    // halfway they are dropped, and the full parser starts again from the text with a manifest of
    // its own.
    CloudSnapshotPlaceholderManifest quick;
    std::vector<CloudSnapshotPlaceholderEntry> entries;
    // The callback is handed a view of each entry as it is read, and `owned_entry` turns it into
    // an entry the list can keep.
    const auto read =
        detail::quick_read_snapshot_manifest(*text, quick, [&](const SnapshotEntryView& e) {
            entries.push_back(detail::owned_entry(e));
        });
    if (read) {
        quick.entries = std::move(entries);
        return std::optional<CloudSnapshotPlaceholderManifest>{std::move(quick)};
    }
    // `parse_manifest_text` applies the same limit, but only here is the line known at which the
    // quick reader stopped, so the error can name it.
    if (text->size() > detail::k_full_reader_max_bytes)
        return fail(detail::unplain_manifest(text->size(), read.line));
    // The text is given away only now, after its last use by the quick reader and the size check.
    ZORVEL_TRY_ASSIGN(auto manifest, parse_cloud_snapshot_placeholder_manifest(std::move(*text)));
    return std::optional<CloudSnapshotPlaceholderManifest>{std::move(manifest)};
}

// Follows the snapshot loader step by step with the object reader, parser and path. A change to
// the order of quick reader, size limit and full parser belongs in both.
Result<std::optional<CloudObjectPlaceholderManifest>>
load_cloud_object_placeholder_manifest(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(
        auto text,
        detail::read_placeholder_manifest_text(cloud_object_placeholder_manifest_path(root)));
    if (!text)
        return std::optional<CloudObjectPlaceholderManifest>{};
    CloudObjectPlaceholderManifest quick;
    std::vector<CloudObjectPlaceholderEntry> entries;
    const auto read =
        detail::quick_read_object_manifest(*text, quick, [&](const ObjectEntryView& e) {
            entries.push_back(detail::owned_entry(e));
        });
    // Entries join the manifest only after a complete quick read, so a broken-off one cannot leave
    // a short list behind.
    if (read) {
        quick.manifests = std::move(entries);
        return std::optional<CloudObjectPlaceholderManifest>{std::move(quick)};
    }
    if (text->size() > detail::k_full_reader_max_bytes)
        return fail(detail::unplain_manifest(text->size(), read.line));
    ZORVEL_TRY_ASSIGN(auto manifest, parse_cloud_object_placeholder_manifest(std::move(*text)));
    return std::optional<CloudObjectPlaceholderManifest>{std::move(manifest)};
}

} // namespace zorvel::vfs
