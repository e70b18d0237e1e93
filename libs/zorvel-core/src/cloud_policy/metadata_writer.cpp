/*
 * Turns cloud policy metadata into YAML text and stores it under the root together with its
 * vouching. Rendering works in memory and saving passes the finished text on in one piece, so a
 * rendering error leaves the existing file untouched. The keys written here must match those that
 * parse_cloud_policy_metadata looks up, because a required key that is renamed on one side only
 * makes the file unreadable.
 */
#include <zorvel/cloud_policy/metadata_writer.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/yaml.hpp>

namespace zorvel::cloud_policy {

namespace {

// No value is written as null, not left out, and read_optional_string turns that null back into
// nullopt.
void emit_optional(YAML::Emitter& out, const std::optional<std::string>& value) {
    if (value)
        yaml::emit_string(out, *value);
    else
        out << YAML::Null;
}

// An empty list is written inline as `[]`, so it reads back as a sequence, which read_string_list
// insists on; a null would be refused.
void emit_strings(YAML::Emitter& out, const std::vector<std::string>& values) {
    if (values.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
    }
    out << YAML::BeginSeq;
    for (const auto& value : values)
        yaml::emit_string(out, value);
    out << YAML::EndSeq;
}

} // namespace

Result<std::string> render_cloud_policy_metadata(const CloudPolicyMetadata& metadata) {
    YAML::Emitter out;
    // Makes nulls appear as the word `null`; yaml-cpp writes `~` by default.
    out.SetNullFormat(YAML::LowerNull);
    out << YAML::BeginMap;
    out << YAML::Key << "schema_version" << YAML::Value << metadata.schema_version;
    out << YAML::Key << "workspace_id" << YAML::Value;
    yaml::emit_string(out, metadata.workspace_id);
    out << YAML::Key << "policy_version" << YAML::Value;
    emit_optional(out, metadata.policy_version);
    out << YAML::Key << "revision_id" << YAML::Value;
    emit_optional(out, metadata.revision_id);
    out << YAML::Key << "rule_count" << YAML::Value << metadata.rule_count;
    out << YAML::Key << "zorvellocal_synced" << YAML::Value << metadata.zorvellocal_synced;
    out << YAML::Key << "files" << YAML::Value;
    if (metadata.files.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
        out << YAML::BeginSeq;
        for (const auto& file : metadata.files) {
            out << YAML::BeginMap << YAML::Key << "file" << YAML::Value;
            yaml::emit_string(out, file.file);
            out << YAML::Key << "synced_rules" << YAML::Value;
            emit_strings(out, file.synced_rules);
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    // Written even when empty, although the reader also accepts a file without this key.
    out << YAML::Key << "policy_revisions" << YAML::Value;
    if (metadata.policy_revisions.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
        out << YAML::BeginSeq;
        for (const auto& revision : metadata.policy_revisions) {
            out << YAML::BeginMap << YAML::Key << "revision_id" << YAML::Value;
            yaml::emit_string(out, revision.revision_id);
            out << YAML::Key << "policy_version" << YAML::Value;
            emit_optional(out, revision.policy_version);
            out << YAML::Key << "rule_count" << YAML::Value << revision.rule_count;
            out << YAML::Key << "updated_by_device" << YAML::Value;
            yaml::emit_string(out, revision.updated_by_device);
            out << YAML::Key << "accepted_at" << YAML::Value << revision.accepted_at;
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::Key << "file_contents_materialized" << YAML::Value
        << metadata.file_contents_materialized;
    out << YAML::Key << "secret_values_materialized" << YAML::Value
        << metadata.secret_values_materialized;
    out << YAML::EndMap;
    // Errors of the emitter surface here, after all the members have been sent to it.
    ZORVEL_TRY_ASSIGN(std::string text, yaml::emitted(out));
    text.push_back('\n');
    return text;
}

// The directory is made before rendering, so a failed render can leave it behind empty. Text is
// vouched for under the same file name that load_cloud_policy_metadata checks, and the final
// newline is part of that text.
Result<std::filesystem::path> save_cloud_policy_metadata(const std::filesystem::path& root,
                                                         const CloudPolicyMetadata& metadata) {
    const auto path = cloud_policy_metadata_path(root);
    ZORVEL_TRY(files::create_directories_without_links(root, ".zorvel/local"));
    ZORVEL_TRY_ASSIGN(const std::string text, render_cloud_policy_metadata(metadata));
    ZORVEL_TRY(state::write_vouched_settings(root, path.filename().string(), text));
    return path;
}

} // namespace zorvel::cloud_policy
