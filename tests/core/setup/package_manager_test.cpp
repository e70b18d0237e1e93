#include <zorvel/setup/package_manager.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

using FileNames = std::vector<std::string>;

struct SpecCase {
    std::string name;
    std::string input;
    std::optional<PackageManagerSpec> expected;
};

class ParseSpec : public testing::TestWithParam<SpecCase> {};

TEST_P(ParseSpec, reads_manager_at_version) {
    EXPECT_EQ(parse_package_manager_spec(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    ParseSpec,
    testing::Values(
        SpecCase{"hash_suffix",
                 "pnpm@11.9.0+sha512.abc",
                 PackageManagerSpec{"pnpm", "11.9.0", "pnpm@11.9.0+sha512.abc"}},
        SpecCase{"spaces", "  yarn@ 4.2.2 ", PackageManagerSpec{"yarn", "4.2.2", "yarn@ 4.2.2"}},
        SpecCase{"second_at_stays", "pnpm@1@2", PackageManagerSpec{"pnpm", "1@2", "pnpm@1@2"}},
        SpecCase{"capitalised", "Yarn@4.2.2", std::nullopt},
        SpecCase{"no_at", "pnpm", std::nullopt},
        SpecCase{"empty_version", "pnpm@", std::nullopt},
        SpecCase{"empty_before_plus", "pnpm@+sha", std::nullopt},
        SpecCase{"empty_manager", "@1.0.0", std::nullopt},
        SpecCase{"other_manager", "deno@2.0.0", std::nullopt}),
    [](const auto& c) { return c.param.name; });

struct ConflictCase {
    std::string name;
    std::optional<std::string> package_json;
    FileNames files;
    std::vector<PackageManagerConflict> conflicts;
    std::optional<std::string> intent; // "manager source pinned requirement"
};

class Conflicts : public testing::TestWithParam<ConflictCase> {};

TEST_P(Conflicts, compare_lockfiles_with_the_declaration) {
    const auto& c = GetParam();
    zorvel::test::TempDir dir;
    if (c.package_json)
        dir.write("package.json", *c.package_json);
    EXPECT_EQ(package_manager_conflicts(dir.path(), c.files), c.conflicts);
    const auto intent =
        derive_package_manager_intent(package_json_package_manager_spec(dir.path()), c.files);
    std::optional<std::string> shown;
    if (intent)
        shown = intent->manager + " " + intent->source + " "
                + (intent->pinned ? "pinned" : "unpinned") + " "
                + intent->requirement.value_or("-");
    EXPECT_EQ(shown, c.intent);
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    Conflicts,
    testing::Values(
        ConflictCase{"bun_and_yarn_lockfiles_agree",
                     std::nullopt,
                     {"bun.lockb", "yarn.lock"},
                     {},
                     "bun bun.lockb unpinned -"},
        ConflictCase{"declared_bun_with_yarn_lockfile",
                     R"({"packageManager": "bun@1.3.0"})",
                     {"bun.lockb", "yarn.lock", "package.json"},
                     {PackageManagerConflict{"package.json",
                                             {"bun from bun.lockb",
                                              "bun packageManager bun@1.3.0 from package.json",
                                              "yarn from yarn.lock"}}},
                     "bun package.json packageManager pinned 1.3.0"},
        ConflictCase{"pnpm_and_npm_lockfiles",
                     std::nullopt,
                     {"pnpm-lock.yaml", "package-lock.json"},
                     {PackageManagerConflict{
                         ".", {"npm from package-lock.json", "pnpm from pnpm-lock.yaml"}}},
                     "pnpm pnpm-lock.yaml unpinned -"},
        ConflictCase{"declared_matches_lockfile",
                     R"({"packageManager": "pnpm@11.9.0"})",
                     {"pnpm-lock.yaml", "package.json"},
                     {},
                     "pnpm package.json packageManager pinned 11.9.0"},
        ConflictCase{"declaration_wins_the_intent",
                     R"({"packageManager": "yarn@4.2.2"})",
                     {"pnpm-lock.yaml", "package.json"},
                     {PackageManagerConflict{"package.json",
                                             {"pnpm from pnpm-lock.yaml",
                                              "yarn packageManager yarn@4.2.2 from package.json"}}},
                     "yarn package.json packageManager pinned 4.2.2"},
        ConflictCase{
            "non_string_declaration_is_none",
            R"({"packageManager": 7})",
            {"yarn.lock", "package-lock.json"},
            {PackageManagerConflict{".", {"npm from package-lock.json", "yarn from yarn.lock"}}},
            "yarn yarn.lock unpinned -"},
        ConflictCase{"cargo_only", std::nullopt, {"Cargo.lock"}, {}, std::nullopt}),
    [](const auto& c) { return c.param.name; });

TEST(PackageManagerRequiredBy, keeps_files_of_the_manager) {
    EXPECT_EQ(package_manager_required_by("go", {"go.mod", "package.json"}),
              (FileNames{"go.mod", "package.json"}));
    EXPECT_EQ(package_manager_required_by("npm", {"package-lock.json", "yarn.lock"}),
              (FileNames{"package-lock.json"}));
}

TEST(PackageManagerIntent, sets_flags_and_recommendation_by_manager) {
    const auto pnpm = setup_javascript_package_manager_intent(
        "pnpm", "package.json packageManager", true, "11.9.0");
    EXPECT_TRUE(pnpm.preferred_for_new_projects);
    EXPECT_FALSE(pnpm.compatibility_mode);
    EXPECT_EQ(pnpm.recommendation,
              "Pinned pnpm intent is present; use Corepack so every machine and agent resolves the "
              "declared pnpm "
              "release.");
    const auto yarn =
        setup_javascript_package_manager_intent("yarn", "yarn.lock", false, std::nullopt);
    EXPECT_FALSE(yarn.preferred_for_new_projects);
    EXPECT_TRUE(yarn.compatibility_mode);
    const auto other = setup_javascript_package_manager_intent("deno", "x", false, std::nullopt);
    EXPECT_EQ(other.recommendation,
              "JavaScript package manager intent is detected; keep it pinned so setup can replay "
              "consistently.");
    EXPECT_EQ(
        json::dump_compact(to_json(yarn)),
        R"({"manager":"yarn","source":"yarn.lock","pinned":false,"requirement":null,)"
        R"("preferred_for_new_projects":false,"compatibility_mode":true,"recommendation":"Yarn is supported )"
        R"(in compatibility mode; add package.json packageManager if this project intentionally stays on )"
        R"(Yarn.","file_contents_returned":false,"secret_values_returned":false})");
}

} // namespace
} // namespace zorvel::setup
