/*
 * Reads and writes the workspace manifest, `.zorvel/workspace.yaml`, as typed values.
 * load_workspace fetches the text and parse_workspace turns it into a WorkspaceManifest through
 * read_manifest and read_project, which pass on the first error they meet. render_workspace_yaml
 * goes the other way, and save_workspace joins both directions by parsing its own output before it
 * touches the disk. Failures travel as Result values, except in trusted_remotes, which gives an
 * empty list instead.
 */
#include <zorvel/paths/paths.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/yaml.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <array>

namespace zorvel::workspace {
namespace {

namespace rec = records;
using std::string_view_literals::operator""sv;

// Lists the keys that were written, whatever their values, so a required field counts as present
// even when its value is null or empty.
std::vector<std::string> keys_of(const std::vector<rec::Field>& fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const auto& f : fields)
        out.push_back(f.first);
    return out;
}

// Empty, `~` and the null words read as absent.
bool is_absent(const rec::YamlDocument& doc, const YAML::Node& node) {
    return node.IsNull() || rec::is_empty_value(doc, node)
           || (node.IsScalar() && rec::scalar_kind(node) == rec::ScalarKind::Null);
}

// Names match in exact case: `Full` is an error, while `~` or an empty value leaves the mode
// unset.
Result<std::optional<CloneMode>> read_clone_mode(const rec::YamlDocument& doc,
                                                 const YAML::Node& node) {
    if (is_absent(doc, node))
        return std::optional<CloneMode>{};
    if (!node.IsScalar())
        return fail(rec::invalid_type(node, "enum CloneMode"));
    const std::string& value = node.Scalar();
    if (value == "full")
        return std::optional<CloneMode>{CloneMode::full};
    if (value == "blobless")
        return std::optional<CloneMode>{CloneMode::blobless};
    return fail(rec::error_at(
        node, "unknown variant `" + rec::shown_value(value) + "`, expected `full` or `blobless`"));
}

Result<std::optional<bool>> read_optional_bool(const rec::YamlDocument& doc,
                                               const YAML::Node& node) {
    if (is_absent(doc, node))
        return std::optional<bool>{};
    ZORVEL_TRY_ASSIGN(const bool value, rec::read_bool(node));
    return std::optional<bool>{value};
}

// The source text of a plain null token (`~`, `null`, `Null`, `NULL`) at the node's mark.
std::string null_token_text(const rec::YamlDocument& doc, const YAML::Node& node) {
    const auto mark = node.Mark();
    std::size_t pos = 0;
    for (int line = 0; line < mark.line && pos != std::string::npos; ++line) {
        pos = doc.text.find('\n', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    // With no usable position the lower-case word stands in for the token.
    if (pos == std::string::npos || mark.column < 0)
        return "null";
    pos += static_cast<std::size_t>(mark.column);
    if (pos < doc.text.size() && doc.text[pos] == '~')
        return "~";
    // Only the two capitalised spellings are returned as found; any other text at this place gives
    // `null`.
    const std::string word = doc.text.substr(pos, 4);
    return word == "Null" || word == "NULL" ? word : "null";
}

// A required string field: any scalar's text, a plain null token as its own text; an
// empty value is the empty string.
Result<std::string> read_required_text(const rec::YamlDocument& doc, const YAML::Node& node) {
    // This test must come first. An empty value is also a null node, so in the other order a bare
    // `name:` would go to the token lookup and read as `null` instead of an empty string.
    if (rec::is_empty_value(doc, node))
        return std::string();
    if (node.IsNull())
        return null_token_text(doc, node);
    return rec::read_text(node);
}

Result<ProjectManifest> read_project(const rec::YamlDocument& doc, const YAML::Node& node) {
    static constexpr std::array known{"path"sv, "remote"sv, "branch"sv, "dirty"sv, "clone_mode"sv};
    static constexpr std::array required{"path"sv};
    ZORVEL_TRY_ASSIGN(const auto fields,
                      rec::mapping_fields(node, known, "struct ProjectManifest"));
    ProjectManifest project;
    // The final branch takes whatever key is left, which is `clone_mode` as long as mapping_fields
    // yields only names from `known`. A new field therefore needs a name in `known` and a branch
    // of its own above that one.
    for (const auto& [key, value] : fields) {
        if (key == "path") {
            ZORVEL_TRY_ASSIGN(project.path, read_required_text(doc, value));
        } else if (key == "remote") {
            ZORVEL_TRY_ASSIGN(project.remote, rec::read_optional_text(value));
        } else if (key == "branch") {
            ZORVEL_TRY_ASSIGN(project.branch, rec::read_optional_text(value));
        } else if (key == "dirty") {
            ZORVEL_TRY_ASSIGN(project.dirty, read_optional_bool(doc, value));
        } else {
            ZORVEL_TRY_ASSIGN(project.clone_mode, read_clone_mode(doc, value));
        }
    }
    // Runs after the loop, so a badly typed field is reported ahead of a missing `path`. The other
    // four fields may be left out and stay unset.
    ZORVEL_TRY(rec::require_fields(node, required, keys_of(fields)));
    return project;
}

Result<WorkspaceManifest> read_manifest(const rec::YamlDocument& doc) {
    static constexpr std::array known{"schema_version"sv, "name"sv, "root"sv, "projects"sv};
    const YAML::Node& root = doc.root;
    ZORVEL_TRY_ASSIGN(const auto fields,
                      rec::mapping_fields(root, known, "struct WorkspaceManifest"));
    WorkspaceManifest manifest;
    // Here too the last branch takes the remaining key, `projects`. The first entry that fails
    // ends the whole read, so a caller gets either a full manifest or an error, not a partial
    // list.
    for (const auto& [key, value] : fields) {
        if (key == "schema_version") {
            ZORVEL_TRY_ASSIGN(manifest.schema_version, rec::read_u32(value));
        } else if (key == "name") {
            ZORVEL_TRY_ASSIGN(manifest.name, read_required_text(doc, value));
        } else if (key == "root") {
            ZORVEL_TRY_ASSIGN(manifest.root, read_required_text(doc, value));
        } else {
            ZORVEL_TRY_ASSIGN(const auto items, rec::read_sequence(doc, value));
            for (const auto& item : items) {
                ZORVEL_TRY_ASSIGN(auto project, read_project(doc, item));
                manifest.projects.push_back(std::move(project));
            }
        }
    }
    // `known` doubles as the required list: all four top-level keys must be written, `projects`
    // included even when there are none.
    ZORVEL_TRY(rec::require_fields(root, known, keys_of(fields)));
    return manifest;
}

// An absent value is written as null rather than by leaving out its key, so each project entry
// shows the same five keys.
void emit_optional(YAML::Emitter& out, const std::optional<std::string>& value) {
    if (value)
        yaml::emit_string(out, *value);
    else
        out << YAML::Null;
}

} // namespace

std::filesystem::path workspace_manifest_path(const std::filesystem::path& root) {
    return root / ".zorvel" / "workspace.yaml";
}

Result<WorkspaceManifest> parse_workspace(std::string text) {
    ZORVEL_TRY_ASSIGN(const auto doc, rec::parse_document(std::move(text)));
    return read_manifest(doc);
}

Result<WorkspaceManifest> load_workspace(const std::filesystem::path& root) {
    const auto path = workspace_manifest_path(root);
    // Reading is tried first and presence is asked only after a failure. The advice to register a
    // project is therefore given only when nothing is there, and a link or an unreadable file
    // keeps the error that explains it.
    auto text = records::read_record_file(path);
    if (!text) {
        // No manifest yet is a state of the workspace, said as the workspace names it.
        if (records::record_presence(path).presence == files::Presence::missing)
            return fail(ZorvelError::io(
                "the workspace has no manifest `.zorvel/workspace.yaml` yet; register a "
                "project first"));
        return fail(text.error());
    }
    return parse_workspace(std::move(*text));
}

std::vector<git::TrustedRemote> trusted_remotes(const std::filesystem::path& root) {
    std::vector<git::TrustedRemote> out;
    // A manifest that is missing or does not parse gives an empty list, which a caller cannot tell
    // from a manifest without remotes. Projects that have no remote are left out.
    if (const auto manifest = load_workspace(root))
        for (const auto& project : manifest->projects)
            if (project.remote)
                out.push_back({.project = project.path, .url = *project.remote});
    return out;
}

Result<std::string> render_workspace_yaml(const WorkspaceManifest& manifest) {
    YAML::Emitter out;
    // Writes nulls as `null`; the emitter's default would be `~`.
    out.SetNullFormat(YAML::LowerNull);
    out << YAML::BeginMap;
    out << YAML::Key << "schema_version" << YAML::Value << manifest.schema_version;
    out << YAML::Key << "name" << YAML::Value;
    yaml::emit_string(out, manifest.name);
    out << YAML::Key << "root" << YAML::Value;
    yaml::emit_string(out, manifest.root);
    out << YAML::Key << "projects" << YAML::Value;
    if (manifest.projects.empty()) {
        // Flow style puts the empty list on the same line, as `projects: []`.
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
        out << YAML::BeginSeq;
        for (const auto& p : manifest.projects) {
            out << YAML::BeginMap << YAML::Key << "path" << YAML::Value;
            yaml::emit_string(out, p.path);
            out << YAML::Key << "remote" << YAML::Value;
            emit_optional(out, p.remote);
            out << YAML::Key << "branch" << YAML::Value;
            emit_optional(out, p.branch);
            out << YAML::Key << "dirty" << YAML::Value;
            if (p.dirty)
                out << *p.dirty;
            else
                out << YAML::Null;
            out << YAML::Key << "clone_mode" << YAML::Value;
            if (p.clone_mode)
                out << std::string(clone_mode_name(*p.clone_mode));
            else
                out << YAML::Null;
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::EndMap;
    ZORVEL_TRY_ASSIGN(auto text, yaml::emitted(out));
    return text + "\n";
}

// The order protects the file on disk: the text is rendered, parsed again and compared with the
// input before anything is created or written, so a failure in those steps leaves the old manifest
// as it was.
Result<void> save_workspace(const std::filesystem::path& root, const WorkspaceManifest& manifest) {
    ZORVEL_TRY_ASSIGN(auto text, render_workspace_yaml(manifest));
    // A writer that cannot read its own output back would corrupt the manifest.
    auto reread = parse_workspace(text);
    if (!reread)
        return fail(ZorvelError::yaml("manifest does not read back: " + reread.error().text()));
    // Catches output that parses well but means something else, such as a string that comes back
    // as a different one.
    if (!(*reread == manifest))
        return fail(ZorvelError::yaml("manifest does not read back as written"));
    const auto path = workspace_manifest_path(root);
    // Only under a root that exists, and never through a linked `.zorvel` or at a link.
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec))
        return fail(ZorvelError::workspace_not_found(root));
    // The folder has to exist before the file can be written into it, and the full path is checked
    // after that, right before the write.
    ZORVEL_TRY(files::create_directories_without_links(root, ".zorvel"));
    ZORVEL_TRY(paths::refuse_linked_record_path(path));
    return files::write_file_atomic(path, text);
}

} // namespace zorvel::workspace
