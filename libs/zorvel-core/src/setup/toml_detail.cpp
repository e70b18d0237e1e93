#include "setup/toml_detail.hpp"

// Header-only and without exceptions, so a parse failure is a value here.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace zorvel::setup::detail {

namespace {

std::optional<std::string> string_at(const toml::node_view<const toml::node> view) {
    if (const auto* value = view.as_string())
        return value->get();
    return std::nullopt;
}

} // namespace

TomlStrings pyproject_python_strings(std::string_view text) {
    TomlStrings out;
    toml::parse_result result = toml::parse(text);
    if (!result)
        return out;
    const toml::table& table = result.table();
    out.parsed = true;
    out.requires_python = string_at(table["project"]["requires-python"]);
    out.poetry_python = string_at(table["tool"]["poetry"]["dependencies"]["python"]);
    return out;
}

} // namespace zorvel::setup::detail
