// Every setup file detection notices is judged by its own format: a real valid file never
// reads broken, a broken one is named with the place its reader gives, in the headline too.
#include "setup/manifest_detail.hpp"

#include <zorvel/setup/report.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;

// Reads one of the valid sample files. gtest's fatal `ASSERT_` macros need a function returning
// void, so a missing file is recorded with `EXPECT_TRUE` and its name, and the caller carries on
// with empty text.
std::string real_file(const std::string& name) {
    const auto text =
        files::read_file(fs::path(LARKSPAN_TEST_DATA_DIR) / "setup_files" / "valid" / name);
    EXPECT_TRUE(text) << name;
    return text.value_or("");
}

// One project file and the verdict expected of it. A non-empty `real` wins over `text`, so rows
// that set it pass an empty `text`. `label` also becomes the test name, so labels must stay
// distinct once punctuation is replaced.
struct Case {
    std::string label;
    std::string file;
    std::string text;
    std::string real = {};      // a file under tests/data/setup_files/valid instead of `text`
    std::string broken_at = {}; // empty: the file reads; else what the sentence must hold
};

class SetupFile : public testing::TestWithParam<Case> {};

TEST_P(SetupFile, reads_or_is_named_with_where_it_broke) {
    const Case& c = GetParam();
    zorvel::test::TempDir project;
    project.write(c.file, c.real.empty() ? c.text : real_file(c.real));
    const SetupReport report = detect_setup_with_paths(project.path(), {});
    // For a file that reads, the state is only required not to be `fix`; what else it may be is
    // left open here.
    if (c.broken_at.empty()) {
        EXPECT_EQ(report.unreadable_files, std::vector<std::string>{}) << c.label;
        EXPECT_NE(report.readiness_state, "fix") << c.label;
        return;
    }
    // Fatal, because the next line takes entry 0, which an empty list does not have.
    ASSERT_EQ(report.unreadable_files.size(), 1u) << c.label;
    const std::string& sentence = report.unreadable_files[0];
    EXPECT_TRUE(sentence.starts_with("could not be read: `" + c.file + "`: ")) << sentence;
    EXPECT_NE(sentence.find(c.broken_at), std::string::npos) << sentence;
    EXPECT_EQ(report.readiness_headline,
              "Fix `" + c.file + "`: " + sentence.substr(sentence.find("`: ") + 3));
    EXPECT_EQ(report.readiness_state, "fix");
    EXPECT_FALSE(report.ready);
}

// Holds both comment styles and trailing commas at two depths, none of which strict JSON allows.
// The `//` inside `postCreateCommand` is string content, so a comment stripper that ignores quotes
// would cut the line and break the file.
const std::string k_devcontainer = R"({
  // The image every contributor builds in.
  "image": "mcr.microsoft.com/devcontainers/rust:1", /* pinned by tag */
  "features": {
    "ghcr.io/devcontainers/features/node:1": { "version": "20", },
  },
  "postCreateCommand": "echo // not a comment",
}
)";

INSTANTIATE_TEST_SUITE_P(
    Formats,
    SetupFile,
    testing::Values(
        Case{"real Cargo.toml", "Cargo.toml", "", "Cargo.toml"},
        Case{"real package-lock.json", "package-lock.json", "", "package-lock.json"},
        Case{"real .nvmrc", ".nvmrc", "", ".nvmrc"},
        Case{"real composer.json", "composer.json", "", "composer.json"},
        Case{"Cargo.toml without =",
             "Cargo.toml",
             "[package]\nname = \"x\"\nversion \"0.1.0\"\n",
             "",
             "line 3, column 9"},
        Case{"Cargo.lock cut short", "Cargo.lock", "version = 3\n[[package]\n", "", "line 2"},
        Case{"package-lock.json cut short",
             "package-lock.json",
             "{\n  \"name\": \"x\",\n  \"lockfileVersion\": 3,\n",
             "",
             "line 4, column 1"},
        Case{"package-lock.json as an array", "package-lock.json", "[]", "", "JSON object"},
        Case{"package-lock.json empty", "package-lock.json", "", "", "line 1, column 1"},
        Case{"package-lock.json with a repeated key",
             "package-lock.json",
             "{\"name\": \"a\", \"name\": \"b\"}",
             "",
             "duplicate field `name`"},
        Case{"package-lock.json not UTF-8",
             "package-lock.json",
             "{\"name\": \"\xff\"}",
             "",
             "line 1, column 11"},
        Case{"Cargo.toml not UTF-8", "Cargo.toml", "[package]\nname = \"\xff\"\n", "", "byte 19"},
        Case{".nvmrc with two versions", ".nvmrc", "20\n# lts\n18\n", "", "line 3"},
        Case{".nvmrc with settings and a comment",
             ".nvmrc",
             "# the version CI runs\nlts/iron # current\nnpm=10\n"},
        Case{".nvmrc empty", ".nvmrc", "\n# nothing\n", "", "names no version"},
        Case{".nvmrc with two words", ".nvmrc", "node 20\n", "", "line 1"},
        Case{".node-version empty", ".node-version", "", "", "names no version"},
        Case{"devcontainer.json with comments and trailing commas",
             ".devcontainer/devcontainer.json",
             k_devcontainer},
        Case{"devcontainer.json broken",
             ".devcontainer/devcontainer.json",
             "{\n  // x\n  \"image\" \"rust\"\n}\n",
             "",
             "line 3, column 16"},
        Case{
            "bun.lock with trailing commas",
            "bun.lock",
            "{\n  \"lockfileVersion\": 1,\n  \"workspaces\": {\n    \"\": { \"name\": \"x\", },\n  "
            "},\n}\n"},
        Case{"pnpm-lock.yaml", "pnpm-lock.yaml", "lockfileVersion: '9.0'\n"},
        Case{"pnpm-lock.yaml broken",
             "pnpm-lock.yaml",
             "lockfileVersion: '9.0'\nimporters:\n  .: [\n",
             "",
             "line"},
        Case{"compose.yml as a list", "compose.yml", "- web\n", "", "YAML mapping"},
        Case{"yarn.lock classic, its own format",
             "yarn.lock",
             "\"a@^1\", \"a@^1.1\":\n  version \"1.1.0\"\n"},
        Case{"Dockerfile is not judged", "Dockerfile", "{{{ not json"}),
    [](const testing::TestParamInfo<Case>& param) {
        // Test names may hold only letters, digits and underscores, so "real .nvmrc" becomes
        // "real__nvmrc". The cast matters because `std::isalnum` is undefined for a negative
        // `char`.
        std::string name;
        for (const char ch : param.param.label)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A lockfile of a megabyte is checked, and a broken one found past the first 64 KiB.
TEST(SetupFileSize, a_large_lockfile_is_checked_whole) {
    // Three header lines and 15000 entries of about 76 bytes each make a little over 1.1 MB. Each
    // entry ends in a comma, so the `end` member added below is what keeps the JSON valid.
    std::string lock = "{\n  \"lockfileVersion\": 3,\n  \"packages\": {\n";
    for (int i = 0; i < 15000; ++i)
        lock += "    \"node_modules/p" + std::to_string(i)
                + "\": { \"version\": \"1.0.0\", \"integrity\": \"sha512-x\" },\n";
    zorvel::test::TempDir project;
    project.write("package-lock.json", lock + "    \"end\": {}\n  }\n}\n");
    EXPECT_EQ(detect_setup_with_paths(project.path(), {}).unreadable_files,
              std::vector<std::string>{});
    project.write("package-lock.json", lock + "    \"end\": {}\n  }\n");
    const SetupReport broken = detect_setup_with_paths(project.path(), {});
    ASSERT_EQ(broken.unreadable_files.size(), 1u);
    EXPECT_NE(broken.unreadable_files[0].find("line 15006, column 1"), std::string::npos)
        << broken.unreadable_files[0];
}

// A YAML lockfile past what the reader holds at once is not checked, never broken.
TEST(SetupFileSize, a_yaml_lockfile_past_the_reader_is_not_checked) {
    // Well-formed YAML of about 1.3 MB, so size is the one reason it can be passed over.
    std::string lock = "lockfileVersion: '9.0'\npackages:\n";
    for (int i = 0; i < 110000; ++i)
        lock += "  p" + std::to_string(i) + ": 1\n";
    zorvel::test::TempDir project;
    project.write("pnpm-lock.yaml", lock);
    const SetupReport report = detect_setup_with_paths(project.path(), {});
    EXPECT_EQ(report.unreadable_files, std::vector<std::string>{});
    // Being skipped has to show: the file gets a note in `not_checked`, and the state may not be
    // `ready` while a file went unjudged.
    EXPECT_TRUE(std::any_of(
        report.not_checked.begin(),
        report.not_checked.end(),
        [](const std::string& note) { return note.starts_with("`pnpm-lock.yaml`: too large"); }))
        << report.not_checked.size();
    EXPECT_NE(report.readiness_state, "ready");
}

// A project's folder names the file, and a package.json larger than the pin readers take
// is said to be.
TEST(SetupFileSize, a_pin_file_past_its_bound_is_named) {
    // The JSON is valid, so its 70 KiB string is what makes it unreadable here. The file lies at
    // the project root, and the `web/` in its reported name comes from the third argument alone.
    zorvel::test::TempDir project;
    project.write("package.json",
                  "{\"name\": \"x\", \"d\": \"" + std::string(70 * 1024, 'a') + "\"}");
    const SetupReport report = detect_setup_with_paths(project.path(), {}, "web");
    ASSERT_EQ(report.unreadable_files.size(), 1u);
    EXPECT_TRUE(report.unreadable_files[0].starts_with("could not be read: `web/package.json`: "))
        << report.unreadable_files[0];
}

// Both files are cut short. The headline gives the reason for `Cargo.toml` and folds the other
// into a count, so two broken files read as "1 more". The column is left open.
TEST(SetupFileHeadline, names_the_first_broken_file_and_counts_the_rest) {
    zorvel::test::TempDir project;
    project.write("Cargo.toml", "[package\n");
    project.write("package-lock.json", "{");
    const SetupReport report = detect_setup_with_paths(project.path(), {});
    ASSERT_EQ(report.unreadable_files.size(), 2u);
    EXPECT_TRUE(report.readiness_headline.starts_with("Fix `Cargo.toml`: line 1, column "))
        << report.readiness_headline;
    EXPECT_TRUE(report.readiness_headline.ends_with(" (and 1 more file that does not parse)"))
        << report.readiness_headline;
}

// The pin of an `.nvmrc` is the version nvm reads: its comment and settings are no part of it.
TEST(Nvmrc, pins_the_version_nvm_reads) {
    // Pins are gathered from every tool check and compared as a whole list, so a second pin made
    // from `npm=10`, or a repeated one, would fail as well.
    zorvel::test::TempDir project;
    project.write(".nvmrc", "# the version CI runs\nlts/iron # current\nnpm=10\n");
    const SetupReport report = detect_setup_with_paths(project.path(), {});
    std::vector<std::string> pins;
    for (const auto& check : report.tool_checks)
        for (const auto& requirement : check.version_requirements)
            pins.push_back(requirement.tool + " " + requirement.requirement);
    EXPECT_EQ(pins, std::vector<std::string>{"node lts/iron"});
}

TEST(Jsonc, keeps_every_place) {
    const std::string text = "{\"a\": \"//x\", /* c */ \"b\": [1,],\n// d\n}";
    const std::string plain = detail::jsonc_as_json(text);
    EXPECT_EQ(plain.size(), text.size());
    EXPECT_EQ(plain, "{\"a\": \"//x\",         \"b\": [1 ] \n    \n}");
}

} // namespace
} // namespace zorvel::setup
