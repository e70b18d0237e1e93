/*
 * Reads the local cloud policy metadata file into typed structs and compares its synced rules with
 * the rule files in the root. Loading goes from raw text through the vouch check to the YAML
 * parse, where Fields looks up keys and the small read functions check the kind of each value; the
 * first problem found ends the parse with an error. The rule helpers at the end share no state:
 * one side is normalized, the other is read from file content, and missing_synced_rules compares
 * the two lists.
 */
#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/yaml.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <system_error>

namespace zorvel::cloud_policy {
namespace {

ZorvelError yaml_error(std::string text) {
    return ZorvelError::yaml(std::move(text));
}

// How a value that has the wrong kind is named in "invalid type" texts.
std::string describe(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull())
        return "unit value";
    if (node.IsSequence())
        return "sequence";
    if (node.IsMap())
        return "map";
    return "string \"" + records::shown_value(node.Scalar()) + "\"";
}

// The expected kind is put into the message as given: a list where text is wanted reads `invalid
// type: sequence, expected a string`.
ZorvelError invalid_type(const YAML::Node& node, std::string_view expected) {
    return yaml_error("invalid type: " + describe(node) + ", expected " + std::string(expected));
}

// Treats an absent key and an explicit null alike. Where the difference matters, Fields::required
// has already refused the absent key.
bool is_null(const YAML::Node& node) {
    return !node.IsDefined() || node.IsNull();
}

// Any non-null scalar is taken as its text, so an unquoted 12 reads as the string `12`.
Result<std::string> read_string(const YAML::Node& node) {
    if (!node.IsScalar() || is_null(node))
        return fail(invalid_type(node, "a string"));
    return node.Scalar();
}

// Null or absent gives nullopt, but a list or map is still an error and is not treated as no
// value.
Result<std::optional<std::string>> read_optional_string(const YAML::Node& node) {
    if (is_null(node))
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(std::string value, read_string(node));
    return std::optional<std::string>(std::move(value));
}

// Parses a whole decimal scalar into T, which also sets the allowed range. One leading `+` is
// removed by hand because std::from_chars does not accept it, so `+5` reads as 5. For an unsigned
// T a minus sign is not accepted either, so `-1` is an invalid type for u64.
template <class T>
Result<T> read_integer(const YAML::Node& node, std::string_view type_name) {
    if (!node.IsScalar() || is_null(node) || !yaml::is_plain_scalar(node))
        return fail(invalid_type(node, type_name));
    std::string_view s = node.Scalar();
    if (s.starts_with('+'))
        s.remove_prefix(1);
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Malformed text is ruled out before the range is looked at. `12x` stops at the `x` and is an
    // invalid type, while 4294967296 read as u32 is consumed to its end and falls through to the
    // range error below.
    if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size())
        return fail(invalid_type(node, type_name));
    if (ec == std::errc::result_out_of_range)
        return fail(yaml_error("invalid value: integer `" + records::shown_value(node.Scalar())
                               + "`, expected " + std::string(type_name)));
    return value;
}

// Only these six spellings count as booleans; `yes`, `on` or `1` end in the error, as does a
// scalar that is not plain.
Result<bool> read_bool(const YAML::Node& node) {
    if (node.IsScalar() && !is_null(node) && yaml::is_plain_scalar(node)) {
        const std::string& s = node.Scalar();
        if (s == "true" || s == "True" || s == "TRUE")
            return true;
        if (s == "false" || s == "False" || s == "FALSE")
            return false;
    }
    return fail(invalid_type(node, "a boolean"));
}

// One bad item fails the whole list, so a caller never gets a shortened one. Order and duplicates
// are kept as written; normalized_policy_rules deals with them later.
Result<std::vector<std::string>> read_string_list(const YAML::Node& node) {
    if (!node.IsSequence())
        return fail(invalid_type(node, "a sequence"));
    std::vector<std::string> out;
    for (const YAML::Node& item : node) {
        ZORVEL_TRY_ASSIGN(std::string value, read_string(item));
        out.push_back(std::move(value));
    }
    return out;
}

// Walks a mapping once, refusing repeated listed keys; unlisted keys are ignored.
class Fields {
public:
    // Only a reference to the map is kept, so the node passed in must outlive this object. The
    // listed keys are copied as views, which suits the string literals used by the callers.
    Fields(const YAML::Node& map, std::initializer_list<std::string_view> listed)
        : map_(map)
        , listed_(listed) {}

    // Has to run before any lookup: get returns the first match, so without this check a second
    // `revision_id` would be dropped silently. Keys that are not scalars cannot match a listed
    // name and are skipped.
    Result<void> check_duplicates() {
        std::set<std::string> seen;
        for (const auto& entry : map_) {
            if (!entry.first.IsScalar())
                continue;
            const std::string key = entry.first.Scalar();
            if (std::find(listed_.begin(), listed_.end(), key) == listed_.end())
                continue;
            if (!seen.insert(key).second)
                return fail(yaml_error("duplicate field `" + records::shown_value(key) + "`"));
        }
        return {};
    }

    [[nodiscard]] YAML::Node get(std::string_view key) const {
        for (const auto& entry : map_) {
            if (entry.first.IsScalar() && entry.first.Scalar() == key)
                return entry.second;
        }
        // Undefined, not a default node, because a default YAML::Node is null and would make an
        // absent key look like an explicit null.
        return YAML::Node(YAML::NodeType::Undefined);
    }

    // Only absence is refused here. A key present with null passes and then fails in the typed
    // reader, as `invalid type: unit value`.
    Result<YAML::Node> required(std::string_view key) const {
        YAML::Node node = get(key);
        if (!node.IsDefined())
            return fail(yaml_error("missing field `" + std::string(key) + "`"));
        return node;
    }

private:
    const YAML::Node& map_;
    std::vector<std::string_view> listed_;
};

// The same steps are used for each struct: check that it is a map, refuse duplicates, then look up
// and convert member by member. Both members are required, but `synced_rules` may be an empty
// list.
Result<CloudPolicyFileMetadata> read_file_entry(const YAML::Node& node) {
    if (!node.IsMap())
        return fail(invalid_type(node, "struct CloudPolicyFileMetadata"));
    Fields f(node, {"file", "synced_rules"});
    ZORVEL_TRY(f.check_duplicates());
    CloudPolicyFileMetadata out;
    ZORVEL_TRY_ASSIGN(YAML::Node file, f.required("file"));
    ZORVEL_TRY_ASSIGN(out.file, read_string(file));
    ZORVEL_TRY_ASSIGN(YAML::Node rules, f.required("synced_rules"));
    ZORVEL_TRY_ASSIGN(out.synced_rules, read_string_list(rules));
    return out;
}

Result<CloudPolicyRevisionMetadata> read_revision(const YAML::Node& node) {
    if (!node.IsMap())
        return fail(invalid_type(node, "struct CloudPolicyRevisionMetadata"));
    Fields f(node,
             {"revision_id", "policy_version", "rule_count", "updated_by_device", "accepted_at"});
    ZORVEL_TRY(f.check_duplicates());
    CloudPolicyRevisionMetadata out;
    ZORVEL_TRY_ASSIGN(YAML::Node revision_id, f.required("revision_id"));
    ZORVEL_TRY_ASSIGN(out.revision_id, read_string(revision_id));
    // The one optional member of a revision, hence get and not required: absent and null both
    // leave it without a value.
    ZORVEL_TRY_ASSIGN(out.policy_version, read_optional_string(f.get("policy_version")));
    ZORVEL_TRY_ASSIGN(YAML::Node rule_count, f.required("rule_count"));
    ZORVEL_TRY_ASSIGN(out.rule_count, read_integer<std::uint64_t>(rule_count, "u64"));
    ZORVEL_TRY_ASSIGN(YAML::Node device, f.required("updated_by_device"));
    ZORVEL_TRY_ASSIGN(out.updated_by_device, read_string(device));
    ZORVEL_TRY_ASSIGN(YAML::Node accepted_at, f.required("accepted_at"));
    ZORVEL_TRY_ASSIGN(out.accepted_at, read_integer<std::int64_t>(accepted_at, "i64"));
    return out;
}

} // namespace

// Loading, saving, status and repair all take the location from here. The file name also serves as
// the name under which the text is vouched for, so renaming it affects that check as well.
fs::path cloud_policy_metadata_path(const fs::path& root) {
    return root / ".zorvel" / "local" / "cloud-policy.yaml";
}

Result<CloudPolicyMetadata> parse_cloud_policy_metadata(std::string_view text) {
    if (!text::is_valid_utf8(text))
        return fail(ZorvelError::io("stream did not contain valid UTF-8"));
    ZORVEL_TRY_ASSIGN(YAML::Node doc, yaml::parse(text));
    // Blank input gets its own message. Text that is not blank but still yields null, such as a
    // lone `~`, goes on to the map check and is reported as an invalid type.
    if (is_null(doc) && text::is_blank(text))
        return fail(yaml_error("EOF while parsing a value"));
    if (!doc.IsMap())
        return fail(invalid_type(doc, "struct CloudPolicyMetadata"));
    Fields f(doc,
             {"schema_version",
              "workspace_id",
              "policy_version",
              "revision_id",
              "rule_count",
              "zorvellocal_synced",
              "files",
              "policy_revisions",
              "file_contents_materialized",
              "secret_values_materialized"});
    ZORVEL_TRY(f.check_duplicates());
    CloudPolicyMetadata out;
    // Members are read in a fixed order, so a file with several problems reports the first one in
    // this order, not the first in the text.
    ZORVEL_TRY_ASSIGN(YAML::Node schema_version, f.required("schema_version"));
    ZORVEL_TRY_ASSIGN(out.schema_version, read_integer<std::uint32_t>(schema_version, "u32"));
    ZORVEL_TRY_ASSIGN(YAML::Node workspace_id, f.required("workspace_id"));
    ZORVEL_TRY_ASSIGN(out.workspace_id, read_string(workspace_id));
    ZORVEL_TRY_ASSIGN(out.policy_version, read_optional_string(f.get("policy_version")));
    ZORVEL_TRY_ASSIGN(out.revision_id, read_optional_string(f.get("revision_id")));
    ZORVEL_TRY_ASSIGN(YAML::Node rule_count, f.required("rule_count"));
    ZORVEL_TRY_ASSIGN(out.rule_count, read_integer<std::uint64_t>(rule_count, "u64"));
    ZORVEL_TRY_ASSIGN(YAML::Node zorvellocal_synced, f.required("zorvellocal_synced"));
    ZORVEL_TRY_ASSIGN(out.zorvellocal_synced, read_bool(zorvellocal_synced));
    ZORVEL_TRY_ASSIGN(YAML::Node files, f.required("files"));
    if (!files.IsSequence())
        return fail(invalid_type(files, "a sequence"));
    for (const YAML::Node& entry : files) {
        ZORVEL_TRY_ASSIGN(CloudPolicyFileMetadata file, read_file_entry(entry));
        out.files.push_back(std::move(file));
    }
    // May be left out, which gives an empty list. An explicit null counts as defined and is
    // refused because it is not a sequence.
    if (YAML::Node revisions = f.get("policy_revisions"); revisions.IsDefined()) {
        if (!revisions.IsSequence())
            return fail(invalid_type(revisions, "a sequence"));
        for (const YAML::Node& entry : revisions) {
            ZORVEL_TRY_ASSIGN(CloudPolicyRevisionMetadata revision, read_revision(entry));
            out.policy_revisions.push_back(std::move(revision));
        }
    }
    ZORVEL_TRY_ASSIGN(YAML::Node contents, f.required("file_contents_materialized"));
    ZORVEL_TRY_ASSIGN(out.file_contents_materialized, read_bool(contents));
    ZORVEL_TRY_ASSIGN(YAML::Node secrets, f.required("secret_values_materialized"));
    ZORVEL_TRY_ASSIGN(out.secret_values_materialized, read_bool(secrets));
    return out;
}

// Gives nullopt both when there is no file and when its content is not vouched for, so callers
// handle the two the same way. A vouched file that does not parse is an error.
Result<std::optional<CloudPolicyMetadata>> load_cloud_policy_metadata(const fs::path& root) {
    const fs::path path = cloud_policy_metadata_path(root);
    ZORVEL_TRY_ASSIGN(auto read, records::read_record_if_present(path));
    if (!read)
        return std::optional<CloudPolicyMetadata>{};
    const std::string content = std::move(*read);
    // The check and the parse work on the same string, read once, so the bytes parsed are the
    // bytes checked. Keep the parse after the check, or unvouched text would reach the parser.
    ZORVEL_TRY_ASSIGN(const bool vouched,
                      state::check_settings_vouched(root, path.filename().string(), content));
    if (!vouched)
        return std::optional<CloudPolicyMetadata>{};
    ZORVEL_TRY_ASSIGN(CloudPolicyMetadata metadata, parse_cloud_policy_metadata(content));
    return std::optional<CloudPolicyMetadata>(std::move(metadata));
}

// The name comes from the metadata, so it is matched exactly against the two rule files before it
// becomes part of a path; even `./.zorvelignore` is refused.
Result<fs::path> policy_file_path(const fs::path& root, std::string_view name) {
    if (name != ".zorvelignore" && name != ".zorvelinclude")
        return fail(ZorvelError::invalid_command(
            "cloud policy metadata can only target .zorvelignore or .zorvelinclude, got `"
            + std::string(name) + "`"));
    return root / std::string(name);
}

// Returns the trimmed lines that are neither blank nor comments, in file order and with duplicates
// kept. The lines `a`, `# note`, an empty one and ` b` give `a` and `b`.
std::vector<std::string> policy_rules_from_content(std::string_view content) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos)
            end = content.size();
        const std::string_view line = text::trim(content.substr(start, end - start));
        if (!line.empty() && !line.starts_with('#'))
            out.emplace_back(line);
        // If the last line has no newline, `end` is the content size, so this step moves past it
        // and ends the loop.
        start = end + 1;
    }
    return out;
}

// Keeps the first of each trimmed rule in its original order: ` a`, `a` and an empty string give
// just `a`. The views in `seen` point into `synced_rules`, which outlives the set.
std::vector<std::string> normalized_policy_rules(const std::vector<std::string>& synced_rules) {
    std::vector<std::string> out;
    std::set<std::string_view> seen;
    for (const std::string& rule : synced_rules) {
        const std::string_view trimmed = text::trim(rule);
        if (trimmed.empty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        out.emplace_back(trimmed);
    }
    return out;
}

// Compares exact text, so both lists must be trimmed beforehand. It looks one way only: rules
// found just in the local file are not reported. Repeats in `synced_rules` would come back
// repeated, which is why callers normalize that list first.
std::vector<std::string> missing_synced_rules(const std::vector<std::string>& synced_rules,
                                              const std::vector<std::string>& existing_rules) {
    const std::set<std::string> existing(existing_rules.begin(), existing_rules.end());
    std::vector<std::string> out;
    for (const std::string& rule : synced_rules) {
        if (!existing.contains(rule))
            out.push_back(rule);
    }
    return out;
}

} // namespace zorvel::cloud_policy
