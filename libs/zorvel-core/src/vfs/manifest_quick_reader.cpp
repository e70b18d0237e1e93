/*
 * Reads two kinds of manifest, one listing snapshot entries and one listing objects. Each reader
 * resets `head`, then gives read_document two callbacks: `top` fills `head` from top-level fields,
 * and `item` turns the fields of one list item into an entry and passes it to `each`. The small
 * converters before them decide which written forms count as a number, a flag, a null or text, and
 * a form they refuse makes the callback return false. Because `each` runs during the read, a
 * caller can already hold entries from a document that is declined in the end.
 */
#include "vfs/manifest_quick_yaml_detail.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace zorvel::vfs::detail {

namespace {

// Quotes turn the word into text: `~` is null, `"~"` is a one-character string. An unquoted empty
// value, which value_of returns for a bare `key:`, counts as null too.
bool is_null_word(const Scalar& s) {
    const std::string_view t = s.text();
    return !s.quoted && (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL");
}

std::optional<std::uint64_t> unsigned_digits(std::string_view t) {
    // A lone `0` passes but `007` does not, since YAML versions differ on whether a leading zero
    // means octal.
    if (t.empty() || (t.size() > 1 && t.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the product cannot wrap. With value 1844674407370955161, a
        // next digit of 5 gives exactly the 64-bit maximum and passes; a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::optional<std::uint64_t> unsigned_value(const Scalar& s) {
    // A quoted `"12"` is a string to YAML, so it does not count as a number.
    if (s.quoted)
        return std::nullopt;
    return unsigned_digits(s.text());
}

std::optional<std::int64_t> signed_value(const Scalar& s) {
    if (s.quoted)
        return std::nullopt;
    const std::string_view t = s.text();
    if (!t.starts_with('-')) {
        const auto value = unsigned_digits(t);
        if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    const auto magnitude = unsigned_digits(t.substr(1));
    // Refuses `-0`, and caps the magnitude at 9223372036854775807 so that the cast and the
    // negation below cannot overflow. The lowest int64 value, one further down, is declined with
    // the rest.
    if (!magnitude || *magnitude == 0
        || *magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return -static_cast<std::int64_t>(*magnitude);
}

bool set_u32(std::uint32_t& out, const Scalar& s) {
    const auto value = unsigned_value(s);
    // `out` is written only on success: 4294967296 is one too many for 32 bits and leaves the
    // field as it was.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(*value);
    return true;
}

bool set_u64(std::uint64_t& out, const Scalar& s) {
    const auto value = unsigned_value(s);
    if (value)
        out = *value;
    return value.has_value();
}

bool set_bool(bool& out, const Scalar& s) {
    // Just the two lower-case words pass; `True` or `yes` is declined rather than interpreted.
    if (s.quoted || (s.text() != "true" && s.text() != "false"))
        return false;
    out = s.text() == "true";
    return true;
}

// A text field reads null words and an empty value as the characters written.
void set_text(std::string& out, const Scalar& s) {
    out = s.text();
}

// The view borrows from `s`, from its `owned` copy when escapes were decoded, so it must not
// outlive the scalar.
void set_text(std::string_view& out, const Scalar& s) {
    out = s.text();
}

// Separates null from empty: `""` in quotes gives an empty text, a bare empty value gives nullopt.
// The view borrows from `s` as above.
std::optional<std::string_view> optional_text(const Scalar& s) {
    if (is_null_word(s))
        return std::nullopt;
    return s.text();
}

} // namespace

QuickRead quick_read_snapshot_manifest(ManifestInput& input,
                                       CloudSnapshotPlaceholderManifest& head,
                                       const std::function<void(const SnapshotEntryView&)>& each) {
    // Clears what an earlier read left, so a field absent from this document holds its default and
    // not a stale value.
    head = CloudSnapshotPlaceholderManifest{};
    // Keys of neither table are skipped with their value, as the full reader skips them.
    const TopField top = [&](std::string_view key, const Scalar& value) {
        if (key == "schema_version")
            return set_u32(head.schema_version, value);
        // Text accepts whatever scalar was written, so these branches fall through to the final
        // `true`; the typed ones return their converter's verdict.
        if (key == "workspace_id")
            set_text(head.workspace_id, value);
        else if (key == "snapshot_id")
            set_text(head.snapshot_id, value);
        else if (key == "object_count")
            return set_u64(head.object_count, value);
        else if (key == "file_contents_materialized")
            return set_bool(head.file_contents_materialized, value);
        else if (key == "secret_values_materialized")
            return set_bool(head.secret_values_materialized, value);
        return true;
    };
    const ItemFields item = [&](const Fields& fields) {
        SnapshotEntryView entry;
        bool has_path = false;
        for (const auto& [name, value] : fields) {
            if (name == "path") {
                set_text(entry.path, value);
                has_path = true;
            } else if (name == "size") {
                // `size: ~` leaves `entry.size` at its default, while a value that is neither null
                // nor a plain decimal number refuses the item.
                if (!is_null_word(value)) {
                    std::uint64_t size = 0;
                    if (!set_u64(size, value))
                        return false;
                    entry.size = size;
                }
            } else if (name == "sha256") {
                entry.sha256 = optional_text(value);
            }
        }
        // Tests that the key was there, not what it held: a bare `path:` gives an empty path and
        // passes.
        if (!has_path)
            return false;
        // Views in `entry` can point into `fields`, so `each` must copy what it wants to keep
        // after it returns.
        each(entry);
        return true;
    };
    // read_document needs this flag, but it is not consulted here: this function does not itself
    // refuse a snapshot for lacking `entries`.
    bool listed = false;
    return read_document(input, "entries", top, item, listed);
}

QuickRead quick_read_object_manifest(ManifestInput& input,
                                     CloudObjectPlaceholderManifest& head,
                                     const std::function<void(const ObjectEntryView&)>& each) {
    head = CloudObjectPlaceholderManifest{};
    // A name's position is its bit in `top_seen`. `manifests` must stay at position 3, which the
    // final check fills in by hand.
    static constexpr std::array<std::string_view, 6> k_top = {"schema_version",
                                                              "workspace_id",
                                                              "manifest_count",
                                                              "manifests",
                                                              "file_contents_materialized",
                                                              "secret_values_materialized"};
    // A name's position is both its `case` label and its bit in `seen`, so reordering this list
    // means changing the switch and the required mask with it.
    static constexpr std::array<std::string_view, 10> k_entry = {"path",
                                                                 "provider",
                                                                 "bucket",
                                                                 "object_key",
                                                                 "sha256",
                                                                 "size",
                                                                 "source_snapshot_id",
                                                                 "source_path",
                                                                 "updated_by_device",
                                                                 "updated_at"};
    // Every field but the two sources is required.
    constexpr unsigned k_entry_required = 0x3ffu & ~(1u << 6) & ~(1u << 7);
    unsigned top_seen = 0;
    const TopField top = [&](std::string_view key, const Scalar& value) {
        bool ok = true;
        if (key == "schema_version")
            ok = set_u32(head.schema_version, value);
        else if (key == "workspace_id")
            set_text(head.workspace_id, value);
        else if (key == "manifest_count")
            ok = set_u64(head.manifest_count, value);
        else if (key == "file_contents_materialized")
            ok = set_bool(head.file_contents_materialized, value);
        else if (key == "secret_values_materialized")
            ok = set_bool(head.secret_values_materialized, value);
        for (std::size_t i = 0; i < k_top.size(); ++i)
            if (k_top[i] == key)
                top_seen |= 1u << i;
        return ok;
    };
    const ItemFields item = [&](const Fields& fields) {
        ObjectEntryView entry;
        unsigned seen = 0;
        for (const auto& [name, value] : fields) {
            std::size_t index = k_entry.size();
            // `index` stays at 10, the list's size, when no name matches; the second condition
            // stops the search at the first match.
            for (std::size_t i = 0; i < k_entry.size() && index == k_entry.size(); ++i)
                if (k_entry[i] == name)
                    index = i;
            bool ok = true;
            switch (index) {
            case 0:
                set_text(entry.path, value);
                break;
            case 1:
                set_text(entry.provider, value);
                break;
            case 2:
                set_text(entry.bucket, value);
                break;
            case 3:
                set_text(entry.object_key, value);
                break;
            case 4:
                set_text(entry.sha256, value);
                break;
            case 5:
                // Unlike the snapshot reader, a null size is refused here, because set_u64 finds
                // no digits in it.
                ok = set_u64(entry.size, value);
                break;
            case 6:
                entry.source_snapshot_id = optional_text(value);
                break;
            case 7:
                entry.source_path = optional_text(value);
                break;
            case 8:
                set_text(entry.updated_by_device, value);
                break;
            case 9:
                // The one field that may be negative; a null or quoted value refuses the item.
                if (const auto at = signed_value(value))
                    entry.updated_at = *at;
                else
                    ok = false;
                break;
            // `continue` moves on to the next field, so index 10 never reaches the `seen` update.
            default:
                continue; // a key of neither table
            }
            if (!ok)
                return false;
            seen |= 1u << index;
        }
        // The mask is 0x3ff without bits 6 and 7, that is 0x33f. An item lacking only `bucket`,
        // bit 2, has `seen` at 0x3fb and is refused before `each` hears of it.
        if ((seen & k_entry_required) != k_entry_required)
            return false;
        each(entry);
        return true;
    };
    bool listed = false;
    auto read = read_document(input, "manifests", top, item, listed);
    // The sequence key is reported through `listed`, so its bit is set here. Without
    // `manifest_count` the other four keys give 0x33, then 0x3b, which is not 0x3f, and the read
    // is declined although `each` has already run for the items.
    if (read && !(listed && (top_seen | (1u << 3)) == 0x3fu))
        return QuickRead{.read = false, .line = read.line};
    return read;
}

QuickRead quick_read_snapshot_manifest(std::string_view text,
                                       CloudSnapshotPlaceholderManifest& head,
                                       const std::function<void(const SnapshotEntryView&)>& each) {
    // An lvalue ManifestInput selects the overload above, so this is no recursion. `input` lasts
    // until the read is over.
    ManifestInput input(text);
    return quick_read_snapshot_manifest(input, head, each);
}

QuickRead quick_read_object_manifest(std::string_view text,
                                     CloudObjectPlaceholderManifest& head,
                                     const std::function<void(const ObjectEntryView&)>& each) {
    ManifestInput input(text);
    return quick_read_object_manifest(input, head, each);
}

} // namespace zorvel::vfs::detail
