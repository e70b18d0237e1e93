/*
 * Reads, checks, writes and removes the sync provider settings kept in a YAML file under a root
 * folder, and renders them as JSON for results. Reading runs from file to vouch check to parser to
 * validation; writing validates, renders, parses its own text back and then stores it as vouched.
 * Both directions share one parser and one validation, so a config that was written should also be
 * accepted when read. Credentials appear here as names of environment variables, and a config that
 * declares stored secret values is refused.
 */
#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/yaml.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>

#include <array>
#include <system_error>

namespace zorvel::sync_config {
namespace {

namespace fs = std::filesystem;
namespace rec = records;
using std::string_view_literals::operator""sv;

// The keys the reader knows. A new setting needs an entry here, a branch in read_config, a line in
// the renderer and a row in the JSON field table further down.
constexpr std::array k_fields{"schema_version"sv,
                              "provider"sv,
                              "bucket"sv,
                              "key_prefix"sv,
                              "endpoint"sv,
                              "region"sv,
                              "access_key_env"sv,
                              "secret_key_env"sv,
                              "session_token_env"sv,
                              "force_path_style"sv,
                              "part_size_mib"sv,
                              "transfer_concurrency"sv,
                              "workspace_id"sv,
                              "interval_seconds"sv,
                              "debounce_seconds"sv,
                              "keep_backups"sv,
                              "secret_values_stored"sv};
// Presence is the one thing tested with this list; a key that is there but blank is left to
// validate_sync_provider_config. Keys outside it may be left out, and the struct's own defaults
// then stand.
constexpr std::array k_required{"schema_version"sv,
                                "provider"sv,
                                "bucket"sv,
                                "access_key_env"sv,
                                "secret_key_env"sv,
                                "secret_values_stored"sv};

ZorvelError invalid(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// Folds the forms of "no value" into one answer, so that a key written with nothing after it
// behaves like a key left out. The scalar test comes before scalar_kind, which is thus asked about
// scalars alone.
bool is_absent(const rec::YamlDocument& doc, const YAML::Node& node) {
    return node.IsNull() || rec::is_empty_value(doc, node)
           || (node.IsScalar() && rec::scalar_kind(node) == rec::ScalarKind::Null);
}

// An absent value is a success with an empty optional, while a value that is present but no
// unsigned number is an error. Callers choose what empty means: a default for the part size, unset
// for the intervals.
Result<std::optional<std::uint64_t>> read_optional_u64(const rec::YamlDocument& doc,
                                                       const YAML::Node& node) {
    if (is_absent(doc, node))
        return std::optional<std::uint64_t>{};
    ZORVEL_TRY_ASSIGN(const auto value, rec::read_u64(node));
    return std::optional<std::uint64_t>{value};
}

// Goes through the mapping once and stops at the first value that does not read. It judges shape
// and type only; versions, blank texts and variable names are the business of
// validate_sync_provider_config.
Result<SyncProviderConfig> read_config(const rec::YamlDocument& doc) {
    ZORVEL_TRY_ASSIGN(const auto fields,
                      rec::mapping_fields(doc.root, k_fields, "struct SyncProviderConfig"));
    SyncProviderConfig c;
    std::vector<std::string> seen;
    for (const auto& [key, value] : fields) {
        seen.push_back(key);
        if (key == "schema_version") {
            ZORVEL_TRY_ASSIGN(c.schema_version, rec::read_u32(value));
        } else if (key == "provider") {
            ZORVEL_TRY_ASSIGN(c.provider, rec::read_text(value));
        } else if (key == "bucket") {
            ZORVEL_TRY_ASSIGN(c.bucket, rec::read_text(value));
        } else if (key == "key_prefix") {
            ZORVEL_TRY_ASSIGN(c.key_prefix, rec::read_optional_text(value));
        } else if (key == "endpoint") {
            ZORVEL_TRY_ASSIGN(c.endpoint, rec::read_optional_text(value));
        } else if (key == "region") {
            ZORVEL_TRY_ASSIGN(c.region, rec::read_optional_text(value));
        } else if (key == "access_key_env") {
            ZORVEL_TRY_ASSIGN(c.access_key_env, rec::read_text(value));
        } else if (key == "secret_key_env") {
            ZORVEL_TRY_ASSIGN(c.secret_key_env, rec::read_text(value));
        } else if (key == "session_token_env") {
            ZORVEL_TRY_ASSIGN(c.session_token_env, rec::read_optional_text(value));
        } else if (key == "force_path_style") {
            // An absent value skips the assignment and so keeps the struct's default.
            if (!is_absent(doc, value)) {
                ZORVEL_TRY_ASSIGN(c.force_path_style, rec::read_bool(value));
            }
        } else if (key == "part_size_mib") {
            ZORVEL_TRY_ASSIGN(const auto v, read_optional_u64(doc, value));
            // The default fills in for an empty value only: `part_size_mib:` with nothing after it
            // gives 8, while an explicit 0 stays 0.
            c.part_size_mib = v.value_or(8);
        } else if (key == "transfer_concurrency") {
            ZORVEL_TRY_ASSIGN(const auto v, read_optional_u64(doc, value));
            c.transfer_concurrency = v.value_or(1);
        } else if (key == "workspace_id") {
            ZORVEL_TRY_ASSIGN(c.workspace_id, rec::read_optional_text(value));
        } else if (key == "interval_seconds") {
            // No default is put in here. The setting stays unset, and emit_number later leaves it
            // out of the file again.
            ZORVEL_TRY_ASSIGN(c.interval_seconds, read_optional_u64(doc, value));
        } else if (key == "debounce_seconds") {
            ZORVEL_TRY_ASSIGN(c.debounce_seconds, read_optional_u64(doc, value));
        } else if (key == "keep_backups") {
            ZORVEL_TRY_ASSIGN(c.keep_backups, read_optional_u64(doc, value));
        } else {
            // Takes secret_values_stored without naming it, which holds only while each other
            // entry of k_fields has its own branch above. A key added to the list alone would end
            // up here and overwrite this flag.
            ZORVEL_TRY_ASSIGN(c.secret_values_stored, rec::read_bool(value));
        }
    }
    // Has to follow the loop, as `seen` is complete only then. Without it a missing bucket would
    // pass as the struct's initial value.
    ZORVEL_TRY(rec::require_fields(doc.root, k_required, seen));
    return c;
}

// For messages and results only. The conversion may lose bytes that are not UTF-8, so file
// operations keep working on the fs::path itself.
std::string display(const fs::path& path) {
    return text::lossy_utf8(path.string());
}

void emit_text(YAML::Emitter& out, std::string_view key, std::string_view value) {
    out << YAML::Key << std::string(key) << YAML::Value;
    yaml::emit_string(out, value);
}

// An unset option writes no key at all. Plain strings are passed as an explicit string_view
// because a std::string converts equally well to either overload, and the call would be ambiguous.
void emit_text(YAML::Emitter& out, std::string_view key, const std::optional<std::string>& value) {
    if (value)
        emit_text(out, key, std::string_view(*value));
}

// Tests whether a number is set, not whether it is non-zero, so a 0 is written and survives the
// round trip.
void emit_number(YAML::Emitter& out,
                 std::string_view key,
                 const std::optional<std::uint64_t>& value) {
    if (value)
        out << YAML::Key << std::string(key) << YAML::Value << *value;
}

} // namespace

// write_sync_provider_config spells the same `.zorvel/local` folder when it creates it, so the two
// must change together.
fs::path sync_provider_config_path(const fs::path& root) {
    return root / ".zorvel" / "local" / "sync-provider.yaml";
}

// Runs on both reading and writing, and the first check that fails decides the message. Blank
// names are caught before the name pattern is tested, which gives an empty setting its own clearer
// error.
Result<void> validate_sync_provider_config(const SyncProviderConfig& c) {
    if (c.schema_version != 1)
        return fail(invalid("sync provider config schema_version "
                            + std::to_string(c.schema_version) + " is not supported (expected 1)"));
    if (text::is_blank(c.bucket))
        return fail(invalid("sync provider config bucket must not be empty"));
    if (text::is_blank(c.provider))
        return fail(invalid("sync provider config provider must not be empty"));
    if (text::is_blank(c.access_key_env))
        return fail(invalid("sync provider config access_key_env must not be empty"));
    if (text::is_blank(c.secret_key_env))
        return fail(invalid("sync provider config secret_key_env must not be empty"));
    // The key is required in the file, yet false is its one accepted value: it works as a
    // declaration, not as a switch.
    if (c.secret_values_stored)
        return fail(invalid("sync provider config must never store secret values"));
    // The message gives the key but leaves out the value, so a credential pasted in place of a
    // name is not repeated in the error. The list holds pointers, which avoids copying the
    // strings.
    for (const auto& [key, value] : {std::pair{"access_key_env"sv, &c.access_key_env},
                                     std::pair{"secret_key_env"sv, &c.secret_key_env}}) {
        if (!text::is_env_name(*value))
            return fail(invalid("sync provider config " + std::string(key)
                                + " must be an environment variable NAME (letters, digits, "
                                  "underscores), never a credential value"));
    }
    // A person names the variables here, but never one of the system's own, and the
    // credentials they hold go only over https or to loopback.
    const std::string session_token_env = c.session_token_env.value_or("");
    // One entry points to the local copy made above, since the optional may hold nothing to point
    // to; that copy must live until the loop ends.
    for (const auto& [key, value] : {std::pair{"access_key_env"sv, &c.access_key_env},
                                     std::pair{"secret_key_env"sv, &c.secret_key_env},
                                     std::pair{"session_token_env"sv, &session_token_env}}) {
        // The session token's name is not otherwise tested; only a name is judged.
        if (!text::is_env_name(*value))
            continue;
        if (auto allowed = object_providers::check_credential_variable_name(key, *value); !allowed)
            return fail(invalid("sync provider config " + allowed.error().text()));
    }
    // A blank endpoint is treated like one not given, so neither goes through the endpoint check.
    if (c.endpoint && !text::is_blank(*c.endpoint)) {
        if (auto allowed = object_providers::check_credential_endpoint("endpoint", *c.endpoint);
            !allowed)
            return fail(invalid("sync provider config " + allowed.error().text()));
    }
    return {};
}

// Turns text into a config without touching the disk, the vouching or the validation. A caller
// with text from outside must validate the result, as read_sync_provider_config does; the writer
// uses it to test its own output.
Result<SyncProviderConfig> parse_sync_provider_config(std::string text) {
    auto doc = rec::parse_document(std::move(text));
    if (!doc)
        return fail(std::move(doc).error());
    auto config = read_config(*doc);
    if (!config)
        return fail(std::move(config).error());
    return config;
}

// Has three outcomes: an error, an empty optional when the file is missing or not vouched for, or
// a config that has parsed and passed validation. Callers must therefore test both the result and
// the optional inside it.
Result<std::optional<SyncProviderConfig>> read_sync_provider_config(const fs::path& root) {
    const fs::path path = sync_provider_config_path(root);
    // Anything but a regular file (a symlink, a FIFO, a folder) is refused with why.
    ZORVEL_TRY_ASSIGN(auto read, records::read_record_if_present(path));
    if (!read)
        return std::optional<SyncProviderConfig>{};
    // The vouch check and the parser both work on this one copy. Reading the file a second time
    // could let its content change between the two.
    std::string text = std::move(*read);
    // Settings that came with the folder name no credential of the person's.
    ZORVEL_TRY_ASSIGN(const bool vouched,
                      state::check_settings_vouched(root, path.filename().string(), text));
    if (!vouched)
        return std::optional<SyncProviderConfig>{};
    auto parsed = parse_sync_provider_config(std::move(text));
    if (!parsed) {
        const auto& error = parsed.error();
        // The underlying cause is preferred because the message built here already has its own
        // heading; the full error text serves when no cause is recorded.
        const std::string cause = error.cause().value_or(error.text());
        return fail(
            invalid("sync provider config `" + display(path) + "` could not be parsed: " + cause));
    }
    // Text that parses can still carry an unsupported version or a refused variable name, so no
    // config leaves here before this check.
    ZORVEL_TRY(validate_sync_provider_config(*parsed));
    return std::optional<SyncProviderConfig>{std::move(*parsed)};
}

// Writes the keys in the order of k_fields. The reader goes by key, so that order shapes the
// file's layout and not its meaning. Unset options are omitted, while plain members are written
// even when they equal a default.
Result<std::string> render_sync_provider_config_yaml(const SyncProviderConfig& c) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "schema_version" << YAML::Value << c.schema_version;
    emit_text(out, "provider", std::string_view(c.provider));
    emit_text(out, "bucket", std::string_view(c.bucket));
    emit_text(out, "key_prefix", c.key_prefix);
    emit_text(out, "endpoint", c.endpoint);
    emit_text(out, "region", c.region);
    emit_text(out, "access_key_env", std::string_view(c.access_key_env));
    emit_text(out, "secret_key_env", std::string_view(c.secret_key_env));
    emit_text(out, "session_token_env", c.session_token_env);
    out << YAML::Key << "force_path_style" << YAML::Value << c.force_path_style;
    out << YAML::Key << "part_size_mib" << YAML::Value << c.part_size_mib;
    out << YAML::Key << "transfer_concurrency" << YAML::Value << c.transfer_concurrency;
    emit_text(out, "workspace_id", c.workspace_id);
    emit_number(out, "interval_seconds", c.interval_seconds);
    emit_number(out, "debounce_seconds", c.debounce_seconds);
    emit_number(out, "keep_backups", c.keep_backups);
    out << YAML::Key << "secret_values_stored" << YAML::Value << c.secret_values_stored;
    out << YAML::EndMap;
    // The yaml-cpp emitter records an error in its state instead of throwing, so the text is
    // fetched through a call that can fail.
    ZORVEL_TRY_ASSIGN(auto text, yaml::emitted(out));
    return text + "\n";
}

// The disk is not touched until the config has passed validation and its text has been read back
// to an equal value. A refused config thus leaves the previous file as it was.
Result<SyncProviderConfigWriteReport> write_sync_provider_config(const fs::path& root,
                                                                 const SyncProviderConfig& c) {
    ZORVEL_TRY(validate_sync_provider_config(c));
    ZORVEL_TRY_ASSIGN(const auto text, render_sync_provider_config_yaml(c));
    // A writer whose output does not read back would leave a file every read refuses.
    auto reread = parse_sync_provider_config(text);
    // Parsing alone is not enough: a text that reads back with one setting changed is refused as
    // well.
    if (!reread || !(*reread == c))
        return fail(ZorvelError::yaml("sync provider config does not read back as written"));
    ZORVEL_TRY(files::create_directories_without_links(root, fs::path(".zorvel") / "local", 0777));
    const fs::path path = sync_provider_config_path(root);
    // The write goes through the state module because read_sync_provider_config treats settings
    // that are not vouched for as no config. A plain file write would seem to succeed and then be
    // ignored.
    ZORVEL_TRY(state::write_vouched_settings(root, path.filename().string(), text));
    return SyncProviderConfigWriteReport{
        .path = display(path), .provider = c.provider, .bucket = c.bucket, .written = true};
}

// Returns true after a removal and false when there was no regular file to remove; only a failed
// removal is an error.
Result<bool> clear_sync_provider_config(const fs::path& root) {
    const fs::path path = sync_provider_config_path(root);
    std::error_code ec;
    // Links are not followed, so a symlink or folder at this path is left in place and gives
    // false. A status that cannot be read gives false too.
    if (!fs::is_regular_file(fs::symlink_status(path, ec)))
        return false;
    // If the file vanishes after the check, remove reports no error and the result is still true.
    fs::remove(path, ec);
    if (ec)
        return fail(ZorvelError::io(path, ec));
    return true;
}

namespace {

// A setting not given is left out rather than written as null.
constexpr auto k_sync_provider_config_fields =
    std::tuple{fields::field("schema_version", &SyncProviderConfig::schema_version),
               fields::field("provider", &SyncProviderConfig::provider),
               fields::field("bucket", &SyncProviderConfig::bucket),
               fields::field_or_absent("key_prefix", &SyncProviderConfig::key_prefix),
               fields::field_or_absent("endpoint", &SyncProviderConfig::endpoint),
               fields::field_or_absent("region", &SyncProviderConfig::region),
               fields::field("access_key_env", &SyncProviderConfig::access_key_env),
               fields::field("secret_key_env", &SyncProviderConfig::secret_key_env),
               fields::field_or_absent("session_token_env", &SyncProviderConfig::session_token_env),
               fields::field("force_path_style", &SyncProviderConfig::force_path_style),
               fields::field("part_size_mib", &SyncProviderConfig::part_size_mib),
               fields::field("transfer_concurrency", &SyncProviderConfig::transfer_concurrency),
               fields::field_or_absent("workspace_id", &SyncProviderConfig::workspace_id),
               fields::field_or_absent("interval_seconds", &SyncProviderConfig::interval_seconds),
               fields::field_or_absent("debounce_seconds", &SyncProviderConfig::debounce_seconds),
               fields::field_or_absent("keep_backups", &SyncProviderConfig::keep_backups),
               fields::field("secret_values_stored", &SyncProviderConfig::secret_values_stored)};

} // namespace

// Names and optional members come from the table above, whose keys match those of the YAML file.
json::OrderedJson to_json(const SyncProviderConfig& c) {
    return fields::write(c, k_sync_provider_config_fields);
}

namespace {

// Gives the field table members to point at; it is filled for one call and then dropped.
struct ConfigResult {
    std::optional<SyncProviderConfig> config{};
    std::string path;
};

// The config goes through the same table as in to_json, so its JSON has the same shape alone or
// inside this result.
constexpr auto k_config_result_fields =
    std::tuple{fields::nested("config", &ConfigResult::config, k_sync_provider_config_fields),
               fields::field("path", &ConfigResult::path),
               fields::nothing_returned()};

} // namespace

// The path is a separate argument because it is reported even when there is no config to show.
json::OrderedJson sync_provider_config_result_json(const std::optional<SyncProviderConfig>& config,
                                                   const fs::path& path) {
    return fields::write(ConfigResult{.config = config, .path = display(path)},
                         k_config_result_fields);
}

} // namespace zorvel::sync_config
