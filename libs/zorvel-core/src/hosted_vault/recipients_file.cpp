// Reading, validating and writing the recipient approvals file.
#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/yaml.hpp>

#include <array>
#include <set>
#include <system_error>
#include <tuple>

namespace zorvel::hosted_vault_recipients {
namespace {

namespace fs = std::filesystem;
namespace rec = records;
using std::string_view_literals::operator""sv;

// Read and write for the owner only, the same mode that `restrict_local_manifest_permissions` sets
// after the write.
constexpr unsigned k_file_mode = 0600;

// The last name is read by the closing `else` in `parse_approvals`, and `reason` likewise in
// `read_approval`. A new field needs a branch of its own there, or it would overwrite that last
// one.
constexpr std::array k_file_fields{
    "schema_version"sv, "approvals"sv, "file_contents_returned"sv, "secret_values_returned"sv};
// `approvals` may be left out, which reads as an empty list; the version and both flags must be
// written out.
constexpr std::array k_file_required{
    "schema_version"sv, "file_contents_returned"sv, "secret_values_returned"sv};
constexpr std::array k_approval_fields{"workspace_id"sv,
                                       "project"sv,
                                       "key"sv,
                                       "recipient_fingerprints"sv,
                                       "approved_at"sv,
                                       "approved_by"sv,
                                       "reason"sv};
// Every field but `reason`.
constexpr std::array k_approval_required{"workspace_id"sv,
                                         "project"sv,
                                         "key"sv,
                                         "recipient_fingerprints"sv,
                                         "approved_at"sv,
                                         "approved_by"sv};

ZorvelError invalid_file(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// Checks field names and value types only, and keeps the text as it stands in the file. Whether
// the labels, paths and fingerprints are acceptable is decided later by `validate_manifest`.
Result<HostedVaultRecipientApproval> read_approval(const rec::YamlDocument& doc,
                                                   const YAML::Node& node) {
    ZORVEL_TRY_ASSIGN(
        const auto fields,
        rec::mapping_fields(node, k_approval_fields, "struct HostedVaultRecipientApproval"));
    HostedVaultRecipientApproval a;
    // Needed for the required-field check: a missing text field would otherwise look the same as
    // an empty one.
    std::vector<std::string> seen;
    for (const auto& [key, value] : fields) {
        seen.push_back(key);
        if (key == "workspace_id") {
            ZORVEL_TRY_ASSIGN(a.workspace_id, rec::read_text(value));
        } else if (key == "project") {
            ZORVEL_TRY_ASSIGN(a.project, rec::read_text(value));
        } else if (key == "key") {
            ZORVEL_TRY_ASSIGN(a.key, rec::read_text(value));
        } else if (key == "recipient_fingerprints") {
            ZORVEL_TRY_ASSIGN(a.recipient_fingerprints, rec::read_text_list(doc, value));
        } else if (key == "approved_at") {
            ZORVEL_TRY_ASSIGN(a.approved_at, rec::read_i64(value));
        } else if (key == "approved_by") {
            ZORVEL_TRY_ASSIGN(a.approved_by, rec::read_text(value));
        } else {
            ZORVEL_TRY_ASSIGN(a.reason, rec::read_optional_text(value));
        }
    }
    ZORVEL_TRY(rec::require_fields(node, k_approval_required, seen));
    return a;
}

// Does no validation of the content, so callers follow or precede it with `validate_manifest`.
// Loading uses it on the stored file, and saving uses it to read back the text it is about to
// write.
Result<HostedVaultRecipientApprovals> parse_approvals(std::string text) {
    ZORVEL_TRY_ASSIGN(const auto doc, rec::parse_document(std::move(text)));
    ZORVEL_TRY_ASSIGN(
        const auto fields,
        rec::mapping_fields(doc.root, k_file_fields, "struct HostedVaultRecipientApprovals"));
    HostedVaultRecipientApprovals out;
    std::vector<std::string> seen;
    for (const auto& [key, value] : fields) {
        seen.push_back(key);
        if (key == "schema_version") {
            ZORVEL_TRY_ASSIGN(out.schema_version, rec::read_u32(value));
        } else if (key == "approvals") {
            ZORVEL_TRY_ASSIGN(const auto items, rec::read_sequence(doc, value));
            for (const auto& item : items) {
                ZORVEL_TRY_ASSIGN(auto approval, read_approval(doc, item));
                out.approvals.push_back(std::move(approval));
            }
        } else if (key == "file_contents_returned") {
            ZORVEL_TRY_ASSIGN(out.file_contents_returned, rec::read_bool(value));
        } else {
            ZORVEL_TRY_ASSIGN(out.secret_values_returned, rec::read_bool(value));
        }
    }
    ZORVEL_TRY(rec::require_fields(doc.root, k_file_required, seen));
    return out;
}

// Values go through `yaml::emit_string`, as the fingerprints do, so all free text is written in
// one way. The keys are fixed names and need no such care.
void emit_text(YAML::Emitter& out, std::string_view key, std::string_view value) {
    out << YAML::Key << std::string(key) << YAML::Value;
    yaml::emit_string(out, value);
}

// The same approvals must give the same text each time, because saving compares two renderings.
// Anything that varies between calls, such as a time of writing, would make every save fail.
Result<std::string> render_approvals(const HostedVaultRecipientApprovals& file) {
    YAML::Emitter out;
    // Writes a missing reason as `null` where the emitter would otherwise put `~`.
    out.SetNullFormat(YAML::LowerNull);
    out << YAML::BeginMap;
    out << YAML::Key << "schema_version" << YAML::Value << file.schema_version;
    out << YAML::Key << "approvals" << YAML::Value;
    if (file.approvals.empty()) {
        // YAML's block style cannot express a list without items, so the empty list is written in
        // flow style as `[]`.
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
        out << YAML::BeginSeq;
        for (const auto& a : file.approvals) {
            out << YAML::BeginMap;
            emit_text(out, "workspace_id", a.workspace_id);
            emit_text(out, "project", a.project);
            emit_text(out, "key", a.key);
            out << YAML::Key << "recipient_fingerprints" << YAML::Value << YAML::BeginSeq;
            for (const auto& fingerprint : a.recipient_fingerprints)
                yaml::emit_string(out, fingerprint);
            out << YAML::EndSeq;
            out << YAML::Key << "approved_at" << YAML::Value << a.approved_at;
            emit_text(out, "approved_by", a.approved_by);
            // An empty reason reads back as none, so it is written as none.
            if (a.reason && !a.reason->empty())
                emit_text(out, "reason", *a.reason);
            else
                out << YAML::Key << "reason" << YAML::Value << YAML::Null;
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::Key << "file_contents_returned" << YAML::Value << file.file_contents_returned;
    out << YAML::Key << "secret_values_returned" << YAML::Value << file.secret_values_returned;
    out << YAML::EndMap;
    // The emitter reports bad nesting or values through its state and not at each call, so errors
    // surface only here.
    ZORVEL_TRY_ASSIGN(auto text, yaml::emitted(out));
    return text + "\n";
}

} // namespace

// Reading, writing and the reports share this path, and its last part is the name the text is
// vouched under.
fs::path hosted_vault_recipient_approvals_path(const fs::path& root) {
    return root / ".zorvel" / "local" / "hosted-vault-recipient-approvals.yaml";
}

// Runs after every parse of the stored file and before every save. It changes nothing: the
// normalisers are called for their errors, and only the triple's results are used, to find
// duplicates.
Result<void> validate_manifest(const HostedVaultRecipientApprovals& file) {
    if (file.schema_version != 1)
        return fail(invalid_file("hosted vault recipient approvals schema_version must be 1"));
    // The flags are required in the file, yet false is the only value accepted.
    if (file.file_contents_returned || file.secret_values_returned)
        return fail(invalid_file(
            "hosted vault recipient approvals must not contain disclosure flags set to true"));
    // Holds normalised triples, so two entries that are spelled differently but normalise alike
    // count as duplicates. Comparing the raw text would let both through, and a lookup would see
    // only the first.
    std::set<std::tuple<std::string, std::string, std::string>> triples;
    for (const auto& a : file.approvals) {
        ZORVEL_TRY_ASSIGN(auto workspace_id, normalize_label("workspace_id", a.workspace_id));
        ZORVEL_TRY_ASSIGN(auto project, normalize_project_path(a.project));
        ZORVEL_TRY_ASSIGN(auto key, normalize_vault_key(a.key));
        if (!triples.emplace(std::move(workspace_id), std::move(project), std::move(key)).second)
            return fail(invalid_file("hosted vault recipient approvals must not contain duplicate "
                                     "workspace/project/key entries"));
        ZORVEL_TRY(normalize_recipient_fingerprints(a.recipient_fingerprints));
        ZORVEL_TRY(normalize_label("approved_by", a.approved_by));
        ZORVEL_TRY(normalize_optional_metadata("reason", a.reason));
    }
    return {};
}

// An absent file and one not vouched for both give an empty list, so nothing counts as approved. A
// file that is vouched for but does not parse or validate is an error, not an empty list.
Result<HostedVaultRecipientApprovals> load_hosted_vault_recipient_approvals(const fs::path& root) {
    const fs::path path = hosted_vault_recipient_approvals_path(root);
    // Only the file itself is read: a symlink, FIFO or directory there is refused, and only
    // absence reads as no approvals.
    ZORVEL_TRY_ASSIGN(auto present, records::read_record_if_present(path));
    // A first approval starts from this default value and saves it with one entry added, so its
    // defaults have to pass `validate_manifest`.
    if (!present)
        return HostedVaultRecipientApprovals{};
    std::string text = std::move(*present);
    // Approvals that came with the folder approve nothing.
    ZORVEL_TRY_ASSIGN(const bool vouched,
                      state::check_settings_vouched(root, path.filename().string(), text));
    if (!vouched)
        return HostedVaultRecipientApprovals{};
    // Comes after the vouch check, so a malformed file that came with the folder is ignored
    // instead of failing the load. The vouch needs the text as read, hence the move only here.
    ZORVEL_TRY_ASSIGN(auto approvals, parse_approvals(std::move(text)));
    ZORVEL_TRY(validate_manifest(approvals));
    return approvals;
}

// Validates, renders and reads the text back before it touches the disk, so a failure in those
// steps leaves any existing file as it was.
Result<void> save_hosted_vault_recipient_approvals(const fs::path& root,
                                                   const HostedVaultRecipientApprovals& approvals) {
    ZORVEL_TRY(validate_manifest(approvals));
    ZORVEL_TRY_ASSIGN(const auto text, render_approvals(approvals));
    // A file that does not read back as written would make every later load fail.
    const auto reread = parse_approvals(text);
    // The empty result only fills the place when the text did not parse, as there is nothing to
    // render then; the condition below tests `reread` first and never looks at it.
    const auto rerendered = reread ? render_approvals(*reread) : Result<std::string>{};
    // Comparing the rendered texts covers every field written, so a value that changes on its way
    // through the reader is caught even when it still parses.
    if (!reread || !rerendered || *rerendered != text)
        return fail(
            ZorvelError::yaml("hosted vault recipient approvals do not read back as written"));
    // The folder must exist before the file can be written. The content's privacy rests on the
    // file's own mode, not on the folder's.
    ZORVEL_TRY(files::create_directories_without_links(root, fs::path(".zorvel") / "local", 0777));
    const fs::path path = hosted_vault_recipient_approvals_path(root);
    // The new file is created 0600, so the content is never readable by others even briefly.
    ZORVEL_TRY(state::write_vouched_settings(root, path.filename().string(), text, k_file_mode));
    // Runs after the write, so an error from here does not mean that the file was left unwritten.
    return restrict_local_manifest_permissions(path);
}

// Leaves the file readable and writable by its owner alone, whatever its mode was. A path that
// does not exist is an error.
Result<void> restrict_local_manifest_permissions(const fs::path& path) {
    std::error_code ec;
    // Looks at the entry itself. `fs::status` would follow a link and report its target's type, so
    // the test below could never see one.
    const auto status = fs::symlink_status(path, ec);
    if (ec)
        return fail(ZorvelError::io(path, ec));
    // Changing the mode through a link would change some other file.
    if (status.type() == fs::file_type::symlink)
        return fail(ZorvelError::io("refusing to change the permissions of `" + display_path(path)
                                    + "`: it is a symbolic link"));
    // `replace` sets exactly these bits and clears all others, group and other access included.
    // The call follows links, which is why the link test has to come first.
    fs::permissions(
        path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec)
        return fail(ZorvelError::io(path, ec));
    return {};
}

} // namespace zorvel::hosted_vault_recipients
