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
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o')) {
        base = digits[1] == 'x' ? 16 : 8;
        digits.remove_prefix(2);
    }
    if (!digits.empty()) {
        unsigned long long value = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        if (ec == std::errc() && end == digits.data() + digits.size())
            return (negative && value != 0 ? "-" : "") + std::to_string(value);
    }
    return scalar;
}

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
        if (!piece.empty())
            pieces.emplace_back(piece);
        start = end + 1;
    }
    return text::join(pieces, ", ");
}

std::optional<std::string> normalized_exact_requirement(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    std::string value = text::ascii_lower(trimmed);
    if (value.find_first_of(" ()*,<=>^|~") != std::string::npos)
        return std::nullopt;
    if (value.size() >= 2 && value[0] == 'v' && is_ascii_digit(value[1]))
        value.erase(0, 1);
    if (is_ascii_digit(value[0]))
        return value;
    if (value == "beta" || value == "nightly" || value == "stable" || value == "system"
        || detail::starts_with(value, "lts/"))
        return value;
    return std::nullopt;
}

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
    if (auto requires_python = detail::toml_string_at(document, {"project", "requires-python"}))
        result.push_back(version_requirement("python", *requires_python, source, "pyproject"));
    if (auto poetry =
            detail::toml_string_at(document, {"tool", "poetry", "dependencies", "python"}))
        push_unique_requirement(result, version_requirement("python", *poetry, source, "poetry"));
    return result;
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
    const auto flush = [&] {
        if (!tool.empty() && !versions.empty())
            result.push_back(version_requirement(tool, text::join(versions, ", "), source, "mise"));
        tool.clear();
        versions.clear();
    };
    for (const detail::TomlLeaf* leaf : detail::toml_leaves_under(document, {"tools"})) {
        if (leaf->path.size() < 2)
            continue;
        if (leaf->path[1] != tool)
            flush();
        tool = leaf->path[1];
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
    std::map<std::string, std::vector<const SetupVersionRequirement*>> groups;
    for (const SetupToolCheck& check : checks) {
        for (const SetupVersionRequirement& requirement : check.version_requirements) {
            if (normalized_exact_requirement(requirement.requirement))
                groups[requirement.tool].push_back(&requirement);
        }
    }
    std::vector<SetupVersionConflict> conflicts;
    for (const auto& [tool, requirements] : groups) {
        std::set<std::string> forms;
        std::set<std::string> sources;
        std::set<std::string> declarations;
        for (const SetupVersionRequirement* requirement : requirements) {
            forms.insert(*normalized_exact_requirement(requirement->requirement));
            sources.insert(requirement->source);
            declarations.insert(declaration_text(*requirement));
        }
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
        if (requirement.manager == manager)
            out.push_back(requirement);
    }
    return out;
}

namespace {

constexpr auto k_setup_version_requirement_fields =
    std::tuple{k_setup_version_requirement_facts,
               fields::disclosure_flags<SetupVersionRequirement>()};

static_assert(fields::covers<SetupVersionRequirement>(k_setup_version_requirement_fields));

} // namespace

json::OrderedJson to_json(const SetupVersionRequirement& requirement) {
    return fields::write(requirement, k_setup_version_requirement_fields);
}

} // namespace zorvel::setup
