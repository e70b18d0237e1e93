/*
 * Reads tool version requirements out of project manifests and tool manager files, and finds tools
 * whose declarations disagree. Each parser takes file text and returns a list, empty when the text
 * does not parse or holds nothing usable. Entries are built through version_requirement, which
 * unifies the tool name and cleans the version text; setup_version_conflicts relies on that when
 * it groups by tool and compares exact versions. The manager label is more than display text,
 * since comparable_range picks its translation by it.
 */
#include "setup/text_detail.hpp"
#include "setup/toml_detail.hpp"

#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/tool_names.hpp>
#include <zorvel/setup/version_requirements.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/fields_cover.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/yaml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

namespace zorvel::setup {

namespace {

std::string_view strip_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c)
        text.remove_prefix(1);
    while (!text.empty() && text.back() == c)
        text.remove_suffix(1);
    return text;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// An absent key, a value that is not a string and a parent that is not an object all give none, so
// callers can pass a nested value without checking its kind. A number such as 18 is not converted.
std::optional<std::string> json_string(const json::Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The text of a YAML scalar as the declaration reads: strings unchanged, integers in
// decimal, booleans as "true"/"false"; null and other kinds give nothing.
std::optional<std::string> yaml_scalar_text(const YAML::Node& node) {
    if (!node.IsScalar())
        return std::nullopt;
    const std::string& scalar = node.Scalar();
    if (!yaml::is_plain_scalar(node))
        return scalar;
    if (scalar.empty() || scalar == "~" || scalar == "null" || scalar == "Null" || scalar == "NULL")
        return std::nullopt;
    if (scalar == "true" || scalar == "True" || scalar == "TRUE")
        return std::string("true");
    if (scalar == "false" || scalar == "False" || scalar == "FALSE")
        return std::string("false");
    std::string_view digits = scalar;
    bool negative = false;
    // The sign comes off first because from_chars takes none for an unsigned value. It is put back
    // only for a non-zero number, so `-0` gives 0 and `+18` gives 18.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    // `0x10` becomes 16 and `0o17` becomes 15. A bare `0x` has no digits to convert and is
    // returned as written.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o')) {
        base = digits[1] == 'x' ? 16 : 8;
        digits.remove_prefix(2);
    }
    if (!digits.empty()) {
        unsigned long long value = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        // The whole text has to be consumed. `22.10` stops at the dot and is returned as written
        // below, which keeps its trailing zero; as a number it would turn into 22.1. A value too
        // large for the type also stays as written.
        if (ec == std::errc() && end == digits.data() + digits.size())
            return (negative && value != 0 ? "-" : "") + std::to_string(value);
    }
    return scalar;
}

// Reads like `20.11 from package.json via volta`. setup_version_conflicts collects these lines in
// a set, so identical declarations show once.
std::string declaration_text(const SetupVersionRequirement& requirement) {
    std::string text = requirement.requirement + " from " + requirement.source;
    if (requirement.manager)
        text += " via " + *requirement.manager;
    return text;
}

void push_unique_requirement(std::vector<SetupVersionRequirement>& list,
                             SetupVersionRequirement requirement) {
    if (std::find(list.begin(), list.end(), requirement) == list.end())
        list.push_back(std::move(requirement));
}

} // namespace

// Parsers go through here so that `tool` holds the canonical name, which setup_version_conflicts
// groups by and requirements_for_tool compares with. `source` and `manager` are stored as given.
SetupVersionRequirement version_requirement(std::string_view tool,
                                            std::string_view requirement,
                                            std::string_view source,
                                            std::optional<std::string> manager) {
    return SetupVersionRequirement{
        .tool = canonical_tool_name(tool),
        .requirement = sanitize_version_requirement(requirement),
        .source = std::string(source),
        .manager = std::move(manager),
    };
}

std::string sanitize_version_requirement(std::string_view text) {
    std::string_view rest = text::trim(text);
    // Quotes are tried before brackets, so `["3.11", "3.12"]` loses just its brackets here. The
    // quotes around each version go piece by piece below, giving `3.11, 3.12`.
    for (char c : {'"', '\'', '[', ']'})
        rest = strip_char(rest, c);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(',', start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view piece = text::trim(rest.substr(start, end - start));
        piece = strip_char(strip_char(piece, '"'), '\'');
        // Empty pieces vanish, so a trailing comma leaves no mark, and text of nothing but quotes
        // or commas gives an empty string.
        if (!piece.empty())
            pieces.emplace_back(piece);
        start = end + 1;
    }
    return text::join(pieces, ", ");
}

// Gives one spelling for a single pinned version, and none for a range, a list or an unknown word.
// The result serves as a comparison key: `V20.1` and `20.1` both give `20.1`.
std::optional<std::string> normalized_exact_requirement(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    std::string value = text::ascii_lower(trimmed);
    if (value.find_first_of(" ()*,<=>^|~") != std::string::npos)
        return std::nullopt;
    if (value.size() >= 2 && value[0] == 'v' && is_ascii_digit(value[1]))
        value.erase(0, 1);
    // Only the first character is tested, so a suffix stays part of the form: `3.13-dev` is
    // returned whole.
    if (is_ascii_digit(value[0]))
        return value;
    if (value == "beta" || value == "nightly" || value == "stable" || value == "system"
        || detail::starts_with(value, "lts/"))
        return value;
    return std::nullopt;
}

// Leaves out channel words such as `stable` and `lts/iron`, which normalized_exact_requirement
// accepts. An accepted form has at least one character, so front() has something to read.
std::optional<std::string> normalized_numeric_requirement(std::string_view text) {
    auto exact = normalized_exact_requirement(text);
    if (exact && is_ascii_digit(exact->front()))
        return exact;
    return std::nullopt;
}

std::vector<SetupVersionRequirement> parse_package_json_volta(std::string_view text,
                                                              std::string_view source) {
    std::vector<SetupVersionRequirement> result;
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        return result;
    const auto volta = parsed->find("volta");
    if (volta == parsed->end() || !volta->is_object())
        return result;
    // The fixed list sets the order of the result, whatever order the file uses, and leaves other
    // keys under `volta` unread.
    for (const char* tool : {"node", "npm", "yarn", "pnpm"}) {
        auto value = json_string(*volta, tool);
        if (value && !text::is_blank(*value))
            result.push_back(version_requirement(tool, *value, source, "volta"));
    }
    return result;
}

std::vector<SetupVersionRequirement> parse_package_json_engines(std::string_view text,
                                                                std::string_view source) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        return {};
    const auto engines = parsed->find("engines");
    if (engines == parsed->end() || !engines->is_object())
        return {};
    // A range such as `>=18` is kept as text here; it takes no part in conflicts, where exact
    // versions alone count.
    auto value = json_string(*engines, "node");
    if (!value || text::is_blank(*value))
        return {};
    return {version_requirement("node", *value, source, "engines")};
}

std::vector<SetupVersionRequirement>
parse_package_json_dev_engines_runtime(std::string_view text, std::string_view source) {
    std::vector<SetupVersionRequirement> result;
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        return result;
    const auto dev_engines = parsed->find("devEngines");
    if (dev_engines == parsed->end() || !dev_engines->is_object())
        return result;
    const auto runtime = dev_engines->find("runtime");
    if (runtime == dev_engines->end())
        return result;
    // `runtime` may be one object or an array of them; both become a list of pointers so that one
    // loop serves. The pointers refer into `parsed`, which has to outlive the loop.
    std::vector<const json::Json*> elements;
    if (runtime->is_array()) {
        for (const auto& element : *runtime)
            elements.push_back(&element);
    } else {
        elements.push_back(&*runtime);
    }
    for (const json::Json* element : elements) {
        auto name = json_string(*element, "name");
        auto version = json_string(*element, "version");
        if (!name || canonical_tool_name(*name) != "node" || !version || text::is_blank(*version))
            continue;
        push_unique_requirement(
            result, version_requirement("node", *version, source, "devEngines.runtime"));
    }
    return result;
}

std::vector<SetupVersionRequirement> parse_pnpm_workspace_node_version(std::string_view text,
                                                                       std::string_view source) {
    auto parsed = yaml::parse(text);
    if (!parsed || !parsed->IsMap())
        return {};
    const YAML::Node value = (*parsed)["nodeVersion"];
    if (!value.IsDefined())
        return {};
    // An unquoted `nodeVersion: 22` is an integer in YAML terms, so yaml_scalar_text turns it back
    // into text.
    auto scalar = yaml_scalar_text(value);
    if (!scalar || text::is_blank(*scalar))
        return {};
    return {version_requirement("node", *scalar, source, "pnpm nodeVersion")};
}

std::vector<SetupVersionRequirement> parse_pyproject_python_requirements(std::string_view text,
                                                                         std::string_view source) {
    std::vector<SetupVersionRequirement> result;
    const detail::TomlDocument document = detail::parse_toml_document(text);
    if (!document.parsed)
        return result;
    // The two tables are read independently and a file may set both. Both entries carry the same
    // source, so the manager label tells them apart in the declarations of a conflict.
    if (auto requires_python = detail::toml_string_at(document, {"project", "requires-python"}))
        result.push_back(version_requirement("python", *requires_python, source, "pyproject"));
    if (auto poetry =
            detail::toml_string_at(document, {"tool", "poetry", "dependencies", "python"}))
        push_unique_requirement(result, version_requirement("python", *poetry, source, "poetry"));
    return result;
}

namespace {

// The string literal at `at` (after blanks), or the text of the module attribute named
// there (`@elixir_requirement`) as the file sets it (`@elixir_requirement "~> 1.7"`).
std::optional<std::string> mix_string_at(std::string_view text, std::size_t at, bool follow) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at < text.size() && text[at] == '"') {
        const std::size_t end = text.find('"', at + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(text.substr(at + 1, end - at - 1));
    }
    if (!follow || at >= text.size() || text[at] != '@')
        return std::nullopt;
    std::size_t end = at + 1;
    while (end < text.size()
           && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    if (end == at + 1)
        return std::nullopt;
    // The name keeps its `@`. Lines are compared from their first non-blank character, so the line
    // `elixir: @elixir_requirement` that uses the attribute is not taken for the one that sets it.
    const std::string_view name = text.substr(at, end - at);
    for (std::string_view line : detail::split_lines(text)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            continue;
        line.remove_prefix(start);
        // A blank has to follow, or `@elixir` would match the line that sets
        // `@elixir_requirement`. Passing false for `follow` allows one step: an attribute set to
        // another attribute, or to itself, gives none instead of recursing.
        if (line.starts_with(name) && line.size() > name.size()
            && (line[name.size()] == ' ' || line[name.size()] == '\t'))
            return mix_string_at(line, name.size(), false);
    }
    return std::nullopt;
}

// The Elixir requirement a mix.exs sets with its first `elixir:` keyword.
std::optional<std::string> mix_elixir_requirement(std::string_view text) {
    constexpr std::string_view key = "elixir:";
    for (std::size_t at = text.find(key); at != std::string_view::npos;
         at = text.find(key, at + 1)) {
        // Without this test the search would stop inside `min_elixir:` or `:elixir:`. The first
        // whole keyword decides, even when no string can be read after it.
        const bool word_start = at == 0
                                || !(std::isalnum(static_cast<unsigned char>(text[at - 1]))
                                     || text[at - 1] == '_' || text[at - 1] == ':');
        if (word_start)
            return mix_string_at(text, at + key.size(), true);
    }
    return std::nullopt;
}

// Composer's constraint forms as the comparator reads them: `|` and `||` alike, `~8.1`
// (every 8.x from 8.1) as `~=8.1`, `8.1.*` as the release prefix `8.1`, `*` as any.
std::string composer_range_text(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t bar = text.find('|', at);
        if (bar == std::string_view::npos)
            bar = text.size();
        std::string_view alternative = text.substr(at, bar - at);
        std::string clauses;
        for (std::string_view clause : detail::split_whitespace(alternative)) {
            std::string piece(clause);
            // The comparator's own `~8.1` ends before 8.2, while Composer's goes up to 9, hence
            // `~=8.1`. A lone `~8` becomes `^8`, which also ends before 9, because `~=` needs two
            // components.
            if (piece == "*")
                piece = ">=0";
            else if (piece.size() > 2 && piece.ends_with(".*"))
                piece.resize(piece.size() - 2);
            else if (piece.size() > 1 && piece[0] == '~' && piece[1] != '=' && piece[1] != '>')
                piece = (piece.find('.') == std::string::npos ? "^" : "~=") + piece.substr(1);
            clauses += (clauses.empty() ? "" : " ") + piece;
        }
        // An alternative without clauses is dropped, since an empty one would make the comparator
        // reject the whole range.
        if (!clauses.empty())
            out += (out.empty() ? "" : " || ") + clauses;
        at = bar + 1;
        // Skips the second bar of `||`, so `^7.4|^8.0` and `^7.4 || ^8.0` both come out as `^7.4
        // || ^8.0`.
        while (at < text.size() && text[at] == '|')
            ++at;
        if (bar == text.size())
            break;
    }
    return out;
}

void add_go_mod_requirements(std::vector<SetupVersionRequirement>& out, std::string_view text) {
    for (std::string_view line : detail::split_lines(text)) {
        if (const auto slash = line.find("//"); slash != std::string_view::npos)
            line = line.substr(0, slash);
        const auto tokens = detail::split_whitespace(line);
        if (tokens.size() != 2)
            continue;
        std::string_view version = tokens[1];
        // `toolchain go1.22.3` carries its version behind a `go` prefix. `toolchain default` lacks
        // it, falls to the second test and is skipped there.
        if (tokens[0] == "toolchain" && version.starts_with("go"))
            version.remove_prefix(2);
        else if (tokens[0] != "go")
            continue;
        // Either line names the least Go that builds the module; a newer one builds it too.
        out.push_back(version_requirement(
            "go", ">=" + std::string(version), "go.mod", std::string(tokens[0]) + " directive"));
    }
}

} // namespace

std::string comparable_range(const SetupVersionRequirement& requirement) {
    // This label must stay equal to the one parse_manifest_tool_requirements sets for
    // composer.json. If they differed, `~8.1` would reach the comparator untranslated and end
    // before 8.2 rather than 9.
    if (requirement.manager == "composer require")
        return composer_range_text(requirement.requirement);
    return requirement.requirement;
}

std::vector<SetupVersionRequirement> parse_manifest_tool_requirements(std::string_view file,
                                                                      std::string_view text) {
    // The reader is picked by the bare file name, compared exactly; a name with a folder in front
    // matches none and gives an empty list. The same name becomes the source of the entries.
    std::vector<SetupVersionRequirement> out;
    if (file == "mix.exs") {
        if (auto requirement = mix_elixir_requirement(text);
            requirement && !text::is_blank(*requirement))
            out.push_back(version_requirement("elixir", *requirement, file, "mix.exs"));
    } else if (file == "composer.json") {
        const auto parsed = json::parse(text);
        if (parsed && parsed->is_object())
            if (const auto require = parsed->find("require"); require != parsed->end())
                if (auto php = json_string(*require, "php"); php && !text::is_blank(*php))
                    out.push_back(version_requirement("php", *php, file, "composer require"));
    } else if (file == "pubspec.yaml") {
        const auto parsed = yaml::parse(text);
        if (parsed && parsed->IsMap()) {
            const YAML::Node environment = (*parsed)["environment"];
            if (environment.IsDefined() && environment.IsMap()) {
                // The Dart SDK, and the Flutter SDK when the package is a Flutter one.
                for (const auto& [key, tool] :
                     {std::pair{"sdk", "dart"}, std::pair{"flutter", "flutter"}}) {
                    const YAML::Node pin_node = environment[key];
                    if (!pin_node.IsDefined())
                        continue;
                    if (auto pin = yaml_scalar_text(pin_node); pin && !text::is_blank(*pin))
                        out.push_back(version_requirement(tool, *pin, file, "pubspec environment"));
                }
            }
        }
    } else if (file == "go.mod") {
        add_go_mod_requirements(out, text);
    }
    return out;
}

std::vector<SetupVersionRequirement> parse_mise_toml_requirements(std::string_view text,
                                                                  std::string_view source) {
    std::vector<SetupVersionRequirement> result;
    const detail::TomlDocument document = detail::parse_toml_document(text);
    if (!document.parsed)
        return result;
    // `[tools]` maps a tool to a version, a list of versions (the first is the one on
    // PATH) or a table of options whose `version` is the version.
    std::string tool;
    std::vector<std::string> versions;
    // Closes one tool: its collected versions become a single requirement, so `["3.12", "3.11"]`
    // gives `3.12, 3.11`. The comma keeps such a list from counting as an exact version later. A
    // tool without a usable version adds nothing.
    const auto flush = [&] {
        if (!tool.empty() && !versions.empty())
            result.push_back(version_requirement(tool, text::join(versions, ", "), source, "mise"));
        tool.clear();
        versions.clear();
    };
    for (const detail::TomlLeaf* leaf : detail::toml_leaves_under(document, {"tools"})) {
        if (leaf->path.size() < 2)
            continue;
        // A change of name closes the previous tool, so the leaves of one tool have to come one
        // after another; split up, they would give several entries. The last tool has no successor
        // and needs the flush after the loop.
        if (leaf->path[1] != tool)
            flush();
        tool = leaf->path[1];
        // Three shapes count: `tools.node` itself, `tools.node.version`, and an all-digit last
        // part for a list item. Other options in a table are ignored.
        const bool version =
            leaf->path.size() == 2 || (leaf->path.size() == 3 && leaf->path[2] == "version")
            || (leaf->path.size() == 3
                && leaf->path[2].find_first_not_of("0123456789") == std::string::npos);
        if (version && !text::is_blank(leaf->text))
            versions.push_back(leaf->text);
    }
    flush();
    return result;
}

std::vector<SetupVersionRequirement> parse_tool_versions(std::string_view text,
                                                         std::string_view source) {
    std::vector<SetupVersionRequirement> result;
    for (std::string_view line : detail::split_lines(text)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string_view::npos)
            line = line.substr(0, hash);
        const auto tokens = detail::split_whitespace(line);
        if (tokens.size() < 2)
            continue;
        // Several versions on a line stay together: `python 3.12.1 3.11.9` gives one entry,
        // `3.12.1 3.11.9`, and the blank in it keeps it from counting as exact.
        std::string requirement;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            if (i > 1)
                requirement += ' ';
            requirement += tokens[i];
        }
        result.push_back(version_requirement(tokens[0], requirement, source, "tool-versions"));
    }
    return result;
}

std::vector<SetupVersionConflict>
setup_version_conflicts(const std::vector<SetupToolCheck>& checks) {
    // The groups hold pointers into `checks`, so the loops below must go over references; a copied
    // element would leave them dangling. The map lists conflicts in order of tool name.
    std::map<std::string, std::vector<const SetupVersionRequirement*>> groups;
    for (const SetupToolCheck& check : checks) {
        for (const SetupVersionRequirement& requirement : check.version_requirements) {
            // Ranges are left out: `>=18` and `20` can both hold, and the comparison below looks
            // at spelling alone.
            if (normalized_exact_requirement(requirement.requirement))
                groups[requirement.tool].push_back(&requirement);
        }
    }
    std::vector<SetupVersionConflict> conflicts;
    for (const auto& [tool, requirements] : groups) {
        // Sets remove repeats and sort the output, so it does not depend on the order of the
        // checks.
        std::set<std::string> forms;
        std::set<std::string> sources;
        std::set<std::string> declarations;
        for (const SetupVersionRequirement* requirement : requirements) {
            forms.insert(*normalized_exact_requirement(requirement->requirement));
            sources.insert(requirement->source);
            declarations.insert(declaration_text(*requirement));
        }
        // Forms are compared as text: `v20` and `20` are one form, while `20` and `20.11` are two
        // and make a conflict.
        if (forms.size() < 2)
            continue;
        conflicts.push_back(SetupVersionConflict{
            .tool = tool,
            .sources = {sources.begin(), sources.end()},
            .declarations = {declarations.begin(), declarations.end()},
        });
    }
    return conflicts;
}

std::vector<SetupVersionRequirement>
requirements_for_tool(const std::vector<SetupVersionRequirement>& requirements,
                      std::string_view tool) {
    std::vector<SetupVersionRequirement> out;
    for (const auto& requirement : requirements) {
        // The name is compared as given, so an alias has to go through canonical_tool_name before
        // the call.
        if (requirement.tool == tool)
            out.push_back(requirement);
    }
    return out;
}

std::vector<SetupVersionRequirement>
requirements_with_manager(const std::vector<SetupVersionRequirement>& requirements,
                          std::string_view manager) {
    std::vector<SetupVersionRequirement> out;
    for (const auto& requirement : requirements) {
        // An entry without a manager is unequal to any text, even an empty one, and is left out.
        if (requirement.manager == manager)
            out.push_back(requirement);
    }
    return out;
}

namespace {

constexpr auto k_setup_version_requirement_fields =
    std::tuple{k_setup_version_requirement_facts,
               fields::disclosure_flags<SetupVersionRequirement>()};

// Stops the build when the field table does not cover the struct, so a member added later cannot
// go missing from the JSON unnoticed.
static_assert(fields::covers<SetupVersionRequirement>(k_setup_version_requirement_fields));

} // namespace

json::OrderedJson to_json(const SetupVersionRequirement& requirement) {
    return fields::write(requirement, k_setup_version_requirement_fields);
}

} // namespace zorvel::setup
