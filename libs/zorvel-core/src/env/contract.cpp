/*
 * Reads, writes and describes the env contract kept at `.zorvel/env.yaml`. On the way in, text is
 * parsed into a YAML document and `read_contract` hands its parts to the variable, command and
 * source readers; the first failure is returned up the chain. On the way out,
 * `render_env_contract_yaml` builds the text that both save functions write atomically, while the
 * `to_json` overloads write the same data from field tables. The kind names, the kind shapes, the
 * cases of `build_source` and the alternatives of `EnvSource` share one index order, so a change
 * to one must be carried to the others.
 */
#include <zorvel/env/actions.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/unreadable_file.hpp>
#include <zorvel/support/yaml.hpp>

#include <array>

namespace zorvel::env {
namespace {

namespace rec = records;
using std::string_view_literals::operator""sv;

// The position of a name is its kind index: `external_vault` is 1 here, entry 1 in `kind_shapes`
// and case 1 in `build_source`. `source_kind` also indexes this array with the variant's own
// index, so reordering the names would mislabel sources when they are written.
constexpr std::array k_kinds{
    "unlinked"sv, "external_vault"sv, "zorvel_vault"sv, "local_encrypted"sv, "plain_default"sv};

// What a source of one kind must hold. The order of `fields` matters twice: it is the position of
// each value in the sequence form, and the order in which `build_source` takes the values.
struct KindShape {
    std::string_view tag;
    std::vector<std::string_view> fields;
    // Completes the "invalid length N, expected ..." error when the sequence form has the wrong
    // number of values.
    std::string_view length_expectation;
};

// The table is built once, on the first call, and callers get a reference that stays valid for the
// rest of the program. Its entries must stay in the order of `k_kinds`, since both are indexed by
// the number `read_kind` returns.
const std::array<KindShape, 5>& kind_shapes() {
    static const std::array<KindShape, 5> shapes{{
        {"unlinked", {}, "unit variant EnvSource::Unlinked"},
        {"external_vault",
         {"provider", "reference"},
         "struct variant EnvSource::ExternalVault with 2 elements"},
        {"zorvel_vault", {"key"}, "struct variant EnvSource::ZorvelVault with 1 element"},
        {"local_encrypted", {"key"}, "struct variant EnvSource::LocalEncrypted with 1 element"},
        {"plain_default", {"value_hint"}, "struct variant EnvSource::PlainDefault with 1 element"},
    }};
    return shapes;
}

// Local tags (`!foo`) are refused wherever a source or one of its fields is read.
bool has_local_tag(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    // An empty tag, `?` and `!` carry no type of their own, and standard tags share the
    // `tag:yaml.org,2002:` prefix, so these pass. Searching backwards from position 0 can match
    // just at the start, which makes `rfind` a prefix test: `tag:yaml.org,2002:str` gives 0 and is
    // accepted, `!foo` gives npos and is refused.
    return !tag.empty() && tag != "?" && tag != "!" && tag.rfind("tag:yaml.org,2002:", 0) != 0;
}

Result<std::string> read_source_field(const YAML::Node& node) {
    if (has_local_tag(node))
        return fail(rec::invalid_type(node, "a string"));
    return rec::read_string(node);
}

// `values` must hold exactly as many strings as the shape of `kind` has fields, in that order,
// because the elements are taken without a bounds check. Both paths in `read_source` establish
// this before calling.
EnvSource build_source(std::size_t kind, std::vector<std::string> values) {
    switch (kind) {
    case 1:
        return ExternalVault{std::move(values[0]), std::move(values[1])};
    case 2:
        return ZorvelVault{std::move(values[0])};
    case 3:
        return LocalEncrypted{std::move(values[0])};
    case 4:
        return PlainDefault{std::move(values[0])};
    default:
        return Unlinked{};
    }
}

// Turns a kind name into its index in `k_kinds`. The match is exact and case-sensitive, so
// `Unlinked` is refused with the list of accepted names.
Result<std::size_t> read_kind(const YAML::Node& node) {
    if (!node.IsScalar() || has_local_tag(node))
        return fail(rec::invalid_type(node, "variant identifier"));
    const std::string& tag = node.Scalar();
    for (std::size_t i = 0; i < k_kinds.size(); ++i) {
        if (k_kinds[i] == tag)
            return i;
    }
    return fail(rec::error_at(node,
                              "unknown variant `" + rec::shown_value(tag)
                                  + "`, expected one of `unlinked`, `external_vault`, "
                                    "`zorvel_vault`, `local_encrypted`, `plain_default`"));
}

// Accepts a source in two forms: a mapping such as `{kind: zorvel_vault, key: K}`, or a sequence
// such as `[zorvel_vault, K]` with the kind first and the values in shape order. Both end in
// `build_source` with a full set of values.
Result<EnvSource> read_source(const YAML::Node& node) {
    if (has_local_tag(node) || !(node.IsMap() || node.IsSequence()))
        return fail(rec::invalid_type(node, "internally tagged enum EnvSource"));

    if (node.IsSequence()) {
        if (node.size() == 0)
            return fail(rec::missing_field(node, "kind"));
        ZORVEL_TRY_ASSIGN(const std::size_t kind, read_kind(node[0]));
        const auto& shape = kind_shapes()[kind];
        // The first element is the kind, so it is not counted: `[external_vault, p, r]` has size 3
        // and gives 2, which matches `provider` and `reference`. `[unlinked]` gives 0 and is
        // valid.
        const std::size_t given = node.size() - 1;
        if (given != shape.fields.size())
            return fail(rec::error_at(node,
                                      "invalid length " + std::to_string(given) + ", expected "
                                          + std::string(shape.length_expectation)));
        std::vector<std::string> values;
        for (std::size_t i = 1; i < node.size(); ++i) {
            ZORVEL_TRY_ASSIGN(auto value, read_source_field(node[i]));
            values.push_back(std::move(value));
        }
        return build_source(kind, std::move(values));
    }

    std::optional<std::size_t> kind;
    // The mapping may name its fields before `kind`, as in `{key: K, kind: zorvel_vault}`. The
    // other entries are held back here until the kind is known, because the kind decides which of
    // them are fields.
    std::vector<std::pair<std::string, YAML::Node>> rest;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (!it->first.IsScalar())
            return fail(rec::invalid_type(it->first, "field identifier"));
        const std::string& key = it->first.Scalar();
        if (key == "kind") {
            if (kind)
                return fail(rec::duplicate_field(it->first, "kind"));
            ZORVEL_TRY_ASSIGN(kind, read_kind(it->second));
        } else {
            rest.emplace_back(key, it->second);
        }
    }
    if (!kind)
        return fail(rec::missing_field(node, "kind"));
    const auto& shape = kind_shapes()[*kind];
    // One slot per field of the shape. An empty slot means the field has not been seen, which
    // serves both the duplicate check and the missing-field check below.
    std::vector<std::optional<std::string>> values(shape.fields.size());
    for (const auto& [key, value] : rest) {
        // A key that matches no field of this kind falls through the loop and is ignored without
        // its value being read. For `unlinked`, whose shape is empty, that applies to everything
        // except `kind`.
        for (std::size_t f = 0; f < shape.fields.size(); ++f) {
            if (shape.fields[f] != key)
                continue;
            if (values[f])
                return fail(rec::duplicate_field(value, key));
            ZORVEL_TRY_ASSIGN(values[f], read_source_field(value));
        }
    }
    // Values are collected in shape order, not in document order, so `{kind: external_vault,
    // reference: r, provider: p}` still hands `build_source` p and then r.
    std::vector<std::string> taken;
    for (std::size_t f = 0; f < shape.fields.size(); ++f) {
        if (!values[f])
            return fail(rec::missing_field(node, shape.fields[f]));
        taken.push_back(std::move(*values[f]));
    }
    return build_source(*kind, std::move(taken));
}

std::vector<std::string> keys_of(const std::vector<rec::Field>& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields)
        out.push_back(f.first);
    return out;
}

// Reads one entry of `variables`. `description` is the one field that may be left out; the other
// four are checked by `require_fields` once the loop is done.
Result<EnvVarSpec> read_variable(const YAML::Node& node) {
    static constexpr std::array known{
        "name"sv, "required"sv, "secret"sv, "source"sv, "description"sv};
    static constexpr std::array required{"name"sv, "required"sv, "secret"sv, "source"sv};
    ZORVEL_TRY_ASSIGN(const auto fields, rec::mapping_fields(node, known, "struct EnvVarSpec"));
    EnvVarSpec spec;
    for (const auto& [key, value] : fields) {
        if (key == "name") {
            ZORVEL_TRY_ASSIGN(spec.name, rec::read_text(value));
        } else if (key == "required") {
            ZORVEL_TRY_ASSIGN(spec.required, rec::read_bool(value));
        } else if (key == "secret") {
            ZORVEL_TRY_ASSIGN(spec.secret, rec::read_bool(value));
        } else if (key == "source") {
            // The final branch below takes whatever is not one of the four names above as
            // `description`, so a name added to `known` needs its own branch before it.
            ZORVEL_TRY_ASSIGN(spec.source, read_source(value));
        } else {
            ZORVEL_TRY_ASSIGN(spec.description, rec::read_optional_text(value));
        }
    }
    // Presence is judged from the keys, not from the values in `spec`, since a `false` that was
    // read cannot be told from a default. As this comes after the loop, a bad value is reported
    // ahead of a missing field.
    const auto seen = keys_of(fields);
    ZORVEL_TRY(rec::require_fields(node, required, seen));
    return spec;
}

// Reads one entry of `commands`. The `known` list doubles as the required list, so `requires` must
// be present even when the command needs no variables.
Result<EnvCommand> read_command(const rec::YamlDocument& doc, const YAML::Node& node) {
    static constexpr std::array known{"name"sv, "command"sv, "requires"sv};
    ZORVEL_TRY_ASSIGN(const auto fields, rec::mapping_fields(node, known, "struct EnvCommand"));
    EnvCommand command;
    for (const auto& [key, value] : fields) {
        if (key == "name") {
            ZORVEL_TRY_ASSIGN(command.name, rec::read_text(value));
        } else if (key == "command") {
            ZORVEL_TRY_ASSIGN(command.command, rec::read_text(value));
        } else {
            ZORVEL_TRY_ASSIGN(command.requires_, rec::read_text_list(doc, value));
        }
    }
    const auto seen = keys_of(fields);
    ZORVEL_TRY(rec::require_fields(node, known, seen));
    return command;
}

// Builds the contract from the document root, one top-level key at a time. `project` is the one
// key that may be absent. `doc` is passed along with the nodes because the list readers take it as
// well.
Result<EnvContract> read_contract(const rec::YamlDocument& doc) {
    static constexpr std::array known{
        "schema_version"sv, "project"sv, "variables"sv, "commands"sv, "generated_from"sv};
    static constexpr std::array required{
        "schema_version"sv, "variables"sv, "commands"sv, "generated_from"sv};
    const YAML::Node& root = doc.root;
    ZORVEL_TRY_ASSIGN(const auto fields, rec::mapping_fields(root, known, "struct EnvContract"));
    EnvContract contract;
    for (const auto& [key, value] : fields) {
        if (key == "schema_version") {
            // The number is stored as read; no version is accepted or refused at this point.
            ZORVEL_TRY_ASSIGN(contract.schema_version, rec::read_u32(value));
        } else if (key == "project") {
            ZORVEL_TRY_ASSIGN(contract.project, rec::read_optional_text(value));
        } else if (key == "variables") {
            ZORVEL_TRY_ASSIGN(const auto items, rec::read_sequence(doc, value));
            for (const auto& item : items) {
                // One bad variable fails the whole contract, so callers do not receive a partly
                // filled list.
                ZORVEL_TRY_ASSIGN(auto spec, read_variable(item));
                contract.variables.push_back(std::move(spec));
            }
        } else if (key == "commands") {
            ZORVEL_TRY_ASSIGN(const auto items, rec::read_sequence(doc, value));
            for (const auto& item : items) {
                ZORVEL_TRY_ASSIGN(auto command, read_command(doc, item));
                contract.commands.push_back(std::move(command));
            }
        } else {
            ZORVEL_TRY_ASSIGN(contract.generated_from, rec::read_text_list(doc, value));
        }
    }
    const auto seen = keys_of(fields);
    ZORVEL_TRY(rec::require_fields(root, required, seen));
    return contract;
}

// An empty list is written in flow style as `[]`, which keeps the key's value a sequence that
// `read_text_list` can be given on the next load.
void emit_text_list(YAML::Emitter& out, const std::vector<std::string>& items) {
    if (items.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
    }
    out << YAML::BeginSeq;
    for (const auto& item : items)
        yaml::emit_string(out, item);
    out << YAML::EndSeq;
}

// An absent value is written as an explicit null, so the key stays in the file; `project` and
// `description` are then read back through `read_optional_text`.
void emit_optional(YAML::Emitter& out, const std::optional<std::string>& value) {
    if (value)
        yaml::emit_string(out, *value);
    else
        out << YAML::Null;
}

// Writes the mapping form that `read_source` accepts, with `kind` first. The field names must
// equal those in `kind_shapes`: a misspelt one would be ignored on reading and then reported as
// missing.
void emit_source(YAML::Emitter& out, const EnvSource& source) {
    out << YAML::BeginMap << YAML::Key << "kind" << YAML::Value << std::string(source_kind(source));
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            auto field = [&](const char* key, const std::string& value) {
                out << YAML::Key << key << YAML::Value;
                yaml::emit_string(out, value);
            };
            // `Unlinked` matches none of these branches and is written with its kind alone. A new
            // alternative would do the same without a compile error, so it needs a branch here if
            // it has fields.
            if constexpr (std::is_same_v<T, ExternalVault>) {
                field("provider", s.provider);
                field("reference", s.reference);
            } else if constexpr (std::is_same_v<T,
                                                ZorvelVault> || std::is_same_v<T, LocalEncrypted>) {
                field("key", s.key);
            } else if constexpr (std::is_same_v<T, PlainDefault>) {
                field("value_hint", s.value_hint);
            }
        },
        source);
    out << YAML::EndMap;
}

} // namespace

// Relies on the alternatives of `EnvSource` being declared in the order of `k_kinds`.
std::string_view source_kind(const EnvSource& source) {
    return k_kinds[source.index()];
}

Result<EnvContract> EnvContract::parse(std::string text) {
    ZORVEL_TRY_ASSIGN(const auto doc, rec::parse_document(std::move(text)));
    return read_contract(doc);
}

// Loads a contract from disk and puts a readable file name into its errors. `shown` replaces the
// name derived from the path when it is not empty; it has no effect on which file is read.
Result<EnvContract> EnvContract::load(const std::filesystem::path& path, std::string_view shown) {
    // Every reader of a contract answers its absence in the same words as
    // `get_env_contract`, not with the operating system's "(os error 2)".
    if (records::record_presence(path).presence == files::Presence::missing)
        return fail(ZorvelError::io("no env contract: `.zorvel/env.yaml` does not exist. Run "
                                    "`zorvel env init` first."));
    // With no `shown`, `/work/app/.zorvel/env.yaml` is named `.zorvel/env.yaml`, while
    // `/tmp/other.yaml` becomes `other.yaml`. The directory is kept just when it is `.zorvel`, so
    // errors leave out the rest of the path.
    const std::string name = !shown.empty() ? std::string(shown)
                             : path.parent_path().filename() == ".zorvel"
                                 ? display_path(path.parent_path().filename() / path.filename())
                                 : display_path(path.filename());
    auto text = records::read_record_file(path);
    if (!text)
        return fail(unreadable_file(name, text.error()));
    // Syntax and content errors are wrapped in the same way as read errors, so both name the file.
    auto contract = parse(std::move(*text));
    if (!contract)
        return fail(unreadable_file(name, contract.error()));
    return contract;
}

std::filesystem::path contract_path(const std::filesystem::path& project_dir) {
    return project_dir / ".zorvel" / "env.yaml";
}

files::PathPresence contract_presence(const std::filesystem::path& project_dir) {
    return records::record_presence(contract_path(project_dir));
}

// True for an absent file and nothing else: a link or an unreadable file is a different state and
// gives false, which lets callers show the real error instead of advice to run init.
bool contract_missing(const std::filesystem::path& project_dir) {
    return contract_presence(project_dir).presence == files::Presence::missing;
}

// Gives an empty string when there is no error, which covers both a contract that was read and one
// that is absent.
std::string ProjectContract::note() const {
    return error ? "the env contract " + error->text() : std::string();
}

// Sorts the outcome into absent, failed or present. Absence is not an error here: the result is a
// default `ProjectContract`, unlike `EnvContract::load`, which fails for a missing file.
ProjectContract read_project_contract(const std::filesystem::path& project_dir,
                                      std::string_view shown) {
    const auto presence = contract_presence(project_dir);
    if (presence.presence == files::Presence::missing)
        return {};
    // A link or an unreadable file fails the reader too, in its words and naming the file.
    auto contract = EnvContract::load(contract_path(project_dir), shown);
    if (!contract) {
        // The link state found earlier is kept; each other failure becomes `unreadable`. That
        // includes a file that exists but holds invalid YAML, so the state alone does not tell
        // why, and `error` has to be consulted.
        const auto state = presence.presence == files::Presence::link ? files::Presence::link
                                                                      : files::Presence::unreadable;
        return {.state = state, .contract = std::nullopt, .error = contract.error()};
    }
    return {
        .state = files::Presence::present, .contract = std::move(*contract), .error = std::nullopt};
}

namespace {

// `project` is a view into the caller's string, so an instance must not outlive it.
// `missing_contract_answer` writes it out before returning.
struct MissingContract {
    std::string_view project;
    std::string path;
};

// `variables` is computed as an empty list, so the answer has that key even though there is no
// contract to take it from.
constexpr auto k_missing_contract_fields =
    std::tuple{fields::constant("exists", false),
               fields::field("project", &MissingContract::project),
               fields::field("path", &MissingContract::path),
               fields::computed("variables",
                                [](const MissingContract&) { return std::vector<std::string>{}; }),
               fields::constant("note", std::string_view("Run `zorvel env init` first."))};

} // namespace

json::OrderedJson missing_contract_answer(std::string_view project,
                                          const std::filesystem::path& project_dir) {
    const MissingContract answer{.project = project,
                                 .path = display_path(contract_path(project_dir))};
    return fields::write(answer, k_missing_contract_fields);
}

// Looks at the disk again rather than at `error`. When the file is absent the given error is
// dropped for a fixed sentence; otherwise its message is kept. Both end with the same hint, where
// the project path is quoted for use as an argument.
std::string contract_failure_text(const std::filesystem::path& project_dir,
                                  const ZorvelError& error) {
    const std::string hint = text::concat(
        "run `zorvel env init ", quote_action_arg(display_path(project_dir)), "` first");
    if (contract_missing(project_dir))
        return text::concat("no env contract: `.zorvel/env.yaml` does not exist; ", hint);
    return text::concat(error.message(), "; ", hint);
}

// Writes the keys that `read_contract` knows, so the result can be loaded again. Strings go
// through `yaml::emit_string`, while numbers and booleans are streamed directly.
Result<std::string> render_env_contract_yaml(const EnvContract& contract) {
    YAML::Emitter out;
    // Makes absent optional values appear as `null` instead of yaml-cpp's default `~`.
    out.SetNullFormat(YAML::LowerNull);
    out << YAML::BeginMap;
    out << YAML::Key << "schema_version" << YAML::Value << contract.schema_version;
    out << YAML::Key << "project" << YAML::Value;
    emit_optional(out, contract.project);
    out << YAML::Key << "variables" << YAML::Value;
    if (contract.variables.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
        out << YAML::BeginSeq;
        for (const auto& v : contract.variables) {
            out << YAML::BeginMap << YAML::Key << "name" << YAML::Value;
            yaml::emit_string(out, v.name);
            out << YAML::Key << "required" << YAML::Value << v.required;
            out << YAML::Key << "secret" << YAML::Value << v.secret;
            out << YAML::Key << "source" << YAML::Value;
            emit_source(out, v.source);
            out << YAML::Key << "description" << YAML::Value;
            emit_optional(out, v.description);
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::Key << "commands" << YAML::Value;
    if (contract.commands.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
        out << YAML::BeginSeq;
        for (const auto& c : contract.commands) {
            out << YAML::BeginMap << YAML::Key << "name" << YAML::Value;
            yaml::emit_string(out, c.name);
            out << YAML::Key << "command" << YAML::Value;
            yaml::emit_string(out, c.command);
            out << YAML::Key << "requires" << YAML::Value;
            emit_text_list(out, c.requires_);
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
    out << YAML::Key << "generated_from" << YAML::Value;
    emit_text_list(out, contract.generated_from);
    out << YAML::EndMap;
    // Emitter failures surface here rather than at each write above, so the text must be taken
    // through this call.
    ZORVEL_TRY_ASSIGN(auto text, yaml::emitted(out));
    return text + "\n";
}

// Saves to the project's own contract path. Rendering comes first, so a contract that cannot be
// rendered leaves the disk untouched, with no directories created.
Result<void> save_env_contract(const std::filesystem::path& project_dir,
                               const EnvContract& contract) {
    ZORVEL_TRY_ASSIGN(const auto text, render_env_contract_yaml(contract));
    const auto path = contract_path(project_dir);
    std::error_code ec;
    // The project directory itself may be created with its parents and may be reached through
    // links; the stricter helper below covers just `.zorvel`.
    std::filesystem::create_directories(project_dir, ec);
    if (ec)
        return fail(ZorvelError::io(project_dir, ec));
    // `.zorvel` linked elsewhere would put the contract outside the project.
    ZORVEL_TRY(files::create_directories_without_links(project_dir, ".zorvel"));
    return files::write_file_atomic(path, text);
}

// Saves to a path of the caller's choice. Unlike `save_env_contract`, it creates parent
// directories with the ordinary call, which follows links.
Result<void> EnvContract::save(const std::filesystem::path& path) const {
    ZORVEL_TRY_ASSIGN(const auto text, render_env_contract_yaml(*this));
    // A bare name such as `env.yaml` has an empty parent path, and asking for an empty directory
    // to be created would fail, so the step is skipped.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return fail(ZorvelError::io(path.parent_path(), ec));
    }
    return files::write_file_atomic(path, text);
}

namespace {

// Each kind of source's own members, written after its kind.
constexpr auto source_fields(const Unlinked&) {
    // An empty tuple adds nothing, so an unlinked source is written as its kind alone.
    return std::tuple{};
}

constexpr auto source_fields(const ExternalVault&) {
    return std::tuple{fields::field("provider", &ExternalVault::provider),
                      fields::field("reference", &ExternalVault::reference)};
}

constexpr auto source_fields(const ZorvelVault&) {
    return std::tuple{fields::field("key", &ZorvelVault::key)};
}

constexpr auto source_fields(const LocalEncrypted&) {
    return std::tuple{fields::field("key", &LocalEncrypted::key)};
}

constexpr auto source_fields(const PlainDefault&) {
    return std::tuple{fields::field("value_hint", &PlainDefault::value_hint)};
}

} // namespace

json::OrderedJson to_json(const EnvSource& source) {
    return std::visit(
        [&](const auto& s) {
            // The overload of `source_fields` is picked by the type held in the variant, so a new
            // alternative without an overload does not compile. The captured `source` is still
            // needed for the kind, because `s` is the bare alternative and carries no index.
            return fields::write(
                s, std::tuple{fields::constant("kind", source_kind(source)), source_fields(s)});
        },
        source);
}

namespace {

// These names repeat the YAML keys read by `read_variable`, in the order the renderer writes them;
// renaming one here changes the JSON but not the file format.
constexpr auto k_env_var_spec_fields =
    std::tuple{fields::field("name", &EnvVarSpec::name),
               fields::field("required", &EnvVarSpec::required),
               fields::field("secret", &EnvVarSpec::secret),
               fields::field("source", &EnvVarSpec::source),
               fields::field("description", &EnvVarSpec::description)};

constexpr auto k_env_command_fields = std::tuple{fields::field("name", &EnvCommand::name),
                                                 fields::field("command", &EnvCommand::command),
                                                 fields::field("requires", &EnvCommand::requires_)};

// Covers the same five top-level keys as the YAML, `generated_from` included.
constexpr auto k_env_contract_fields =
    std::tuple{fields::field("schema_version", &EnvContract::schema_version),
               fields::field("project", &EnvContract::project),
               fields::field("variables", &EnvContract::variables),
               fields::field("commands", &EnvContract::commands),
               fields::field("generated_from", &EnvContract::generated_from)};

} // namespace

json::OrderedJson to_json(const EnvVarSpec& spec) {
    return fields::write(spec, k_env_var_spec_fields);
}

json::OrderedJson to_json(const EnvCommand& command) {
    return fields::write(command, k_env_command_fields);
}

json::OrderedJson to_json(const EnvContract& contract) {
    return fields::write(contract, k_env_contract_fields);
}

} // namespace zorvel::env
