// The one place the TOML library is used: the two Python declarations of pyproject.toml.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::setup::detail {

struct TomlStrings {
    bool parsed = false;
    std::optional<std::string> requires_python; // project.requires-python
    std::optional<std::string> poetry_python;   // tool.poetry.dependencies.python
};

[[nodiscard]] TomlStrings pyproject_python_strings(std::string_view text);

} // namespace zorvel::setup::detail
