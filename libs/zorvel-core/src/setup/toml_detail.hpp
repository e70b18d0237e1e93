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
    std::string error;                          // why the text did not parse
};

[[nodiscard]] TomlStrings pyproject_python_strings(std::string_view text);

// True for the code points on which the packaged TOML library's white-space test reaches
// an unreachable point (undefined behaviour) instead of answering "not white space".
[[nodiscard]] bool toml_whitespace_test_misreads(char32_t c);

} // namespace zorvel::setup::detail
