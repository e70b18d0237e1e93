/*
 * Renders a snapshot manifest as YAML text and stores it under a workspace root. The write
 * function builds the manifest from the caller's entries, has it rendered, and hands the finished
 * text to an atomic file write. A dry run returns its report before any of that and leaves the
 * disk alone.
 */
#include <zorvel/support/files.hpp>
#include <zorvel/support/yaml.hpp>
#include <zorvel/vfs/placeholder_manifest_writer.hpp>

namespace zorvel::vfs {

Result<std::string>
render_cloud_snapshot_placeholder_manifest(const CloudSnapshotPlaceholderManifest& manifest) {
    YAML::Emitter out;
    out.SetNullFormat(YAML::LowerNull);
    out << YAML::BeginMap;
    out << YAML::Key << "schema_version" << YAML::Value << manifest.schema_version;
    out << YAML::Key << "workspace_id" << YAML::Value;
    yaml::emit_string(out, manifest.workspace_id);
    out << YAML::Key << "snapshot_id" << YAML::Value;
    yaml::emit_string(out, manifest.snapshot_id);
    out << YAML::Key << "object_count" << YAML::Value << manifest.object_count;
    out << YAML::Key << "entries" << YAML::Value;
    // An empty list is spelled in flow form, so the key is followed by `[]`.
    if (manifest.entries.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
        out << YAML::BeginSeq;
        for (const auto& entry : manifest.entries) {
            out << YAML::BeginMap << YAML::Key << "path" << YAML::Value;
            yaml::emit_string(out, entry.path);
            out << YAML::Key << "size" << YAML::Value;
            // An unknown size or hash keeps its key and gets `null`, which the parser in
            // placeholder_manifests.cpp turns back into an absent value.
            if (entry.size)
                out << *entry.size;
            else
                out << YAML::Null;
            out << YAML::Key << "sha256" << YAML::Value;
            if (entry.sha256)
                yaml::emit_string(out, *entry.sha256);
            else
                out << YAML::Null;
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::Key << "file_contents_materialized" << YAML::Value
        << manifest.file_contents_materialized;
    out << YAML::Key << "secret_values_materialized" << YAML::Value
        << manifest.secret_values_materialized;
    out << YAML::EndMap;
    ZORVEL_TRY_ASSIGN(std::string text, yaml::emitted(out));
    text.push_back('\n');
    return text;
}

Result<CloudSnapshotPlaceholderWriteReport>
write_cloud_snapshot_placeholder_manifest(const std::filesystem::path& root,
                                          std::string workspace_id,
                                          std::string snapshot_id,
                                          std::vector<CloudSnapshotPlaceholderEntry> entries,
                                          bool dry_run) {
    const auto path = cloud_snapshot_placeholder_manifest_path(root);
    // The count is taken here, while `entries` still holds its items; they are moved away further
    // down.
    CloudSnapshotPlaceholderWriteReport report{
        .status = dry_run ? "planned" : "written",
        .path = path.string(),
        .entries = entries.size(),
    };
    if (dry_run)
        return report;
    // Initializers run in the order written, so `object_count` reads the size before the next line
    // but one moves the vector out. The two `materialized` flags keep the defaults of their type.
    CloudSnapshotPlaceholderManifest manifest{
        .schema_version = 1,
        .workspace_id = std::move(workspace_id),
        .snapshot_id = std::move(snapshot_id),
        .object_count = entries.size(),
        .entries = std::move(entries),
    };
    // The folder has to exist before the file can be written into it.
    ZORVEL_TRY(files::create_directories_without_links(root, ".zorvel"));
    ZORVEL_TRY_ASSIGN(const std::string text, render_cloud_snapshot_placeholder_manifest(manifest));
    ZORVEL_TRY(files::write_file_atomic(path, text));
    return report;
}

} // namespace zorvel::vfs
