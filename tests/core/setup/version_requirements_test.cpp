#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/tool_names.hpp>
#include <zorvel/setup/version_requirements.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

using Reqs = std::vector<SetupVersionRequirement>;

SetupVersionRequirement req(std::string tool,
                            std::string requirement,
                            std::string source,
                            std::optional<std::string> manager) {
    return SetupVersionRequirement{.tool = std::move(tool),
                                   .requirement = std::move(requirement),
                                   .source = std::move(source),
                                   .manager = std::move(manager)};
}

TEST(CanonicalToolName, maps_aliases_and_keeps_unknown_names_trimmed) {
    EXPECT_EQ(canonical_tool_name("  NodeJS "), "node");
    EXPECT_EQ(canonical_tool_name("Python3"), "python");
    EXPECT_EQ(canonical_tool_name("RUSTUP"), "rust");
    EXPECT_EQ(canonical_tool_name("GoLang"), "go");
    EXPECT_EQ(canonical_tool_name(" Docker "), "Docker");
    EXPECT_EQ(canonical_tool_name("  "), "");
}

TEST(FirstMeaningfulLine, skips_blank_and_comment_lines) {
    EXPECT_EQ(first_meaningful_line("# pinned\n\n   18.19.0  \r\n"), "18.19.0");
    EXPECT_EQ(first_meaningful_line("  # note"), std::nullopt);
    EXPECT_EQ(first_meaningful_line(""), std::nullopt);
}

struct TextCase {
    std::string name;
    std::string input;
    std::optional<std::string> expected;
};

class Sanitize : public testing::TestWithParam<TextCase> {};

TEST_P(Sanitize, cleans_declared_text) {
    EXPECT_EQ(sanitize_version_requirement(GetParam().input), GetParam().expected.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    Sanitize,
    testing::Values(TextCase{"quoted_range", " \">=18.0.0\" ", ">=18.0.0"},
                    TextCase{"bracketed_list", "[\">=3.10\", \"<4\"]", ">=3.10, <4"},
                    TextCase{"single_quoted", "'20'", "20"},
                    TextCase{"empty_piece", "18,,20", "18, 20"},
                    TextCase{"bracketed_quoted", "[\"3.11\"]", "3.11"},
                    TextCase{"only_quotes", "\"'[]'\"", ""}),
    [](const auto& c) { return c.param.name; });

class ExactForm : public testing::TestWithParam<TextCase> {};

TEST_P(ExactForm, names_one_version_or_channel) {
    EXPECT_EQ(normalized_exact_requirement(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Setup,
                         ExactForm,
                         testing::Values(TextCase{"plain", "20.11.1", "20.11.1"},
                                         TextCase{"v_prefix", "v20.11.1", "20.11.1"},
                                         TextCase{"upper_v", "V20.11.1", "20.11.1"},
                                         TextCase{"x_range_kept", "18.x", "18.x"},
                                         TextCase{"prerelease", "1.2.3-beta.1", "1.2.3-beta.1"},
                                         TextCase{"lts_channel", "lts/Iron", "lts/iron"},
                                         TextCase{"lts_alone", "lts/", "lts/"},
                                         TextCase{"stable", "Stable", "stable"},
                                         TextCase{"nightly", "NIGHTLY", "nightly"},
                                         TextCase{"system", "system", "system"},
                                         TextCase{"latest", "latest", std::nullopt},
                                         TextCase{"lone_v", "v", std::nullopt},
                                         TextCase{"vnext", "vnext", std::nullopt},
                                         TextCase{"gte", ">=18", std::nullopt},
                                         TextCase{"caret", "^1.2", std::nullopt},
                                         TextCase{"tilde", "~1.2", std::nullopt},
                                         TextCase{"hyphen_range", "1.2 - 1.4", std::nullopt},
                                         TextCase{"alternative", "18 || 20", std::nullopt},
                                         TextCase{"wildcard", "3.11.*", std::nullopt},
                                         TextCase{"lts_star", "lts/*", std::nullopt},
                                         TextCase{"empty", "", std::nullopt}),
                         [](const auto& c) { return c.param.name; });

TEST(NumericForm, needs_a_leading_digit) {
    EXPECT_EQ(normalized_numeric_requirement("v20"), "20");
    EXPECT_EQ(normalized_numeric_requirement("18.x"), "18.x");
    EXPECT_EQ(normalized_numeric_requirement("stable"), std::nullopt);
    EXPECT_EQ(normalized_numeric_requirement("lts/iron"), std::nullopt);
}

struct ParserCase {
    std::string name;
    Reqs (*parse)(std::string_view, std::string_view);
    std::string source;
    std::string text;
    Reqs expected;
};

class Parsers : public testing::TestWithParam<ParserCase> {};

TEST_P(Parsers, read_declarations_in_file_order) {
    EXPECT_EQ(GetParam().parse(GetParam().text, GetParam().source), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    Parsers,
    testing::Values(
        ParserCase{"volta_skips_blank_and_non_strings",
                   parse_package_json_volta,
                   "package.json",
                   R"({"volta": {"pnpm": 8, "yarn": " ", "node": "20.11.1"}})",
                   {req("node", "20.11.1", "package.json", "volta")}},
        ParserCase{"volta_order_is_fixed",
                   parse_package_json_volta,
                   "package.json",
                   R"({"volta": {"pnpm": "8.15.0", "node": "20.11.1"}})",
                   {req("node", "20.11.1", "package.json", "volta"),
                    req("pnpm", "8.15.0", "package.json", "volta")}},
        ParserCase{"volta_not_json", parse_package_json_volta, "package.json", "{", {}},
        ParserCase{"dev_engines_object_named_nodejs",
                   parse_package_json_dev_engines_runtime,
                   "package.json",
                   R"({"devEngines": {"runtime": {"name": "nodejs", "version": "^20"}}})",
                   {req("node", "^20", "package.json", "devEngines.runtime")}},
        ParserCase{
            "dev_engines_duplicates_and_other_runtimes",
            parse_package_json_dev_engines_runtime,
            "package.json",
            R"({"devEngines": {"runtime": [{"name": "node", "version": "20"}, {"name": "Node", "version": "20"},
                      {"name": "bun", "version": "1"}]}})",
            {req("node", "20", "package.json", "devEngines.runtime")}},
        ParserCase{"pnpm_number",
                   parse_pnpm_workspace_node_version,
                   "pnpm-workspace.yaml",
                   "packages: [a]\nnodeVersion: 20\n",
                   {req("node", "20", "pnpm-workspace.yaml", "pnpm nodeVersion")}},
        ParserCase{"pnpm_boolean",
                   parse_pnpm_workspace_node_version,
                   "pnpm-workspace.yaml",
                   "nodeVersion: true\n",
                   {req("node", "true", "pnpm-workspace.yaml", "pnpm nodeVersion")}},
        ParserCase{"pnpm_quoted_string",
                   parse_pnpm_workspace_node_version,
                   "pnpm-workspace.yaml",
                   "nodeVersion: '20.11.1'\n",
                   {req("node", "20.11.1", "pnpm-workspace.yaml", "pnpm nodeVersion")}},
        ParserCase{"pnpm_sequence",
                   parse_pnpm_workspace_node_version,
                   "pnpm-workspace.yaml",
                   "nodeVersion: [20]\n",
                   {}},
        ParserCase{"pyproject_both_keys",
                   parse_pyproject_python_requirements,
                   "pyproject.toml",
                   "[project]\nrequires-python = \">=3.10\"\n[tool.poetry.dependencies]\npython = "
                   "\"^3.11\"\n",
                   {req("python", ">=3.10", "pyproject.toml", "pyproject"),
                    req("python", "^3.11", "pyproject.toml", "poetry")}},
        ParserCase{"pyproject_same_text_twice",
                   parse_pyproject_python_requirements,
                   "pyproject.toml",
                   "[project]\nrequires-python = \"3.12\"\n[tool.poetry.dependencies]\npython = "
                   "\"3.12\"\n",
                   {req("python", "3.12", "pyproject.toml", "pyproject"),
                    req("python", "3.12", "pyproject.toml", "poetry")}},
        ParserCase{"pyproject_not_toml",
                   parse_pyproject_python_requirements,
                   "pyproject.toml",
                   "[project\n",
                   {}},
        // Letters on which the packaged TOML library's white-space table is undefined: at a
        // token start they are a plain syntax error, inside strings and comments they read.
        ParserCase{"pyproject_starts_with_arabic_form",
                   parse_pyproject_python_requirements,
                   "pyproject.toml",
                   "\xef\xbb\x87[project]\nrequires-python = \">=3.10\"\n",
                   {}},
        ParserCase{"pyproject_ideographic_comma_after_value",
                   parse_pyproject_python_requirements,
                   "pyproject.toml",
                   "[project]\nrequires-python = \">=3.10\" \xe3\x80\x81\n",
                   {}},
        ParserCase{"pyproject_accented_names_and_comment",
                   parse_pyproject_python_requirements,
                   "pyproject.toml",
                   "[project]\nauthors = [{name = \"Jos\xc3\xa9 M\xc3\xbcller\"}]\n"
                   "# \xd0\x9f\xd1\x80\xd0\xb8\xef\xbb\x87\n"
                   "requires-python = \">=3.9\"\n",
                   {req("python", ">=3.9", "pyproject.toml", "pyproject")}},
        // Every text reads back as written, whatever letters it holds: the stand-ins the
        // library is read through never leak into a value.
        ParserCase{"pyproject_value_with_a_latin_letter",
                   parse_pyproject_python_requirements,
                   "pyproject.toml",
                   "[project]\nrequires-python = \">=3.11\xc3\xbc\"\n",
                   {req("python", ">=3.11\xc3\xbc", "pyproject.toml", "pyproject")}},
        ParserCase{
            "pyproject_value_with_a_kana_and_a_stand_in_letter",
            parse_pyproject_python_requirements,
            "pyproject.toml",
            "[project]\nrequires-python = \"\xe3\x81\x82\xd4\x80\xc3\xbc\\u0500\"\n",
            {req("python", "\xe3\x81\x82\xd4\x80\xc3\xbc\xd4\x80", "pyproject.toml", "pyproject")}},
        ParserCase{"pyproject_literal_and_multi_line_strings",
                   parse_pyproject_python_requirements,
                   "pyproject.toml",
                   "[project]\nrequires-python = '>=3.9 \xc3\xa9'\n[tool.poetry.dependencies]\n"
                   "python = \"\"\"^3.10\\\n   \xc3\xb1\"\"\"\n",
                   {req("python", ">=3.9 \xc3\xa9", "pyproject.toml", "pyproject"),
                    req("python", "^3.10\xc3\xb1", "pyproject.toml", "poetry")}},
        ParserCase{"mise_versions_lists_and_tables",
                   parse_mise_toml_requirements,
                   "mise.toml",
                   "[env]\nNODE_ENV = 'production'\n[tools]\nerlang = [\"27.1\", \"26.2\"]\n"
                   "node = \"24\"\npython = { version = \"3.12\", virtualenv = \".venv\" }\n",
                   {req("erlang", "27.1, 26.2", "mise.toml", "mise"),
                    req("node", "24", "mise.toml", "mise"),
                    req("python", "3.12", "mise.toml", "mise")}},
        ParserCase{"mise_dotted_tools_and_integers",
                   parse_mise_toml_requirements,
                   ".config/mise/config.toml",
                   "tools.node = 22\ntools.\"npm:prettier\" = \"3\"\n",
                   {req("node", "22", ".config/mise/config.toml", "mise"),
                    req("npm:prettier", "3", ".config/mise/config.toml", "mise")}},
        ParserCase{
            "mise_not_toml", parse_mise_toml_requirements, "mise.toml", "[tools\nnode=1\n", {}},
        ParserCase{"tool_versions_lines",
                   parse_tool_versions,
                   ".tool-versions",
                   "nodejs 20.11.1 # lts\r\n# comment\n\npython\npython 3.11.7   3.12.1\n",
                   {req("node", "20.11.1", ".tool-versions", "tool-versions"),
                    req("python", "3.11.7 3.12.1", ".tool-versions", "tool-versions")}}),
    [](const auto& c) { return c.param.name; });

SetupToolCheck check_with(Reqs requirements) {
    SetupToolCheck check;
    check.name = "node";
    check.version_requirements = std::move(requirements);
    return check;
}

TEST(VersionConflicts, compare_exact_forms_only) {
    const auto conflicts =
        setup_version_conflicts({check_with({req("node", "20.11.1", ".nvmrc", std::nullopt)}),
                                 check_with({req("node", "18.17.0", "package.json", "volta"),
                                             req("node", ">=18", "package.json", "x")})});
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].tool, "node");
    EXPECT_EQ(conflicts[0].sources, (std::vector<std::string>{".nvmrc", "package.json"}));
    EXPECT_EQ(
        conflicts[0].declarations,
        (std::vector<std::string>{"18.17.0 from package.json via volta", "20.11.1 from .nvmrc"}));

    EXPECT_TRUE(
        setup_version_conflicts({check_with({req("node", "v20.11.1", ".node-version", std::nullopt),
                                             req("node", "20.11.1", ".nvmrc", std::nullopt)})})
            .empty());
    EXPECT_EQ(setup_version_conflicts(
                  {check_with({req("node", "lts/iron", ".nvmrc", std::nullopt),
                               req("node", "20.11.1", ".node-version", std::nullopt)})})
                  .size(),
              1u);
}

} // namespace
} // namespace zorvel::setup
