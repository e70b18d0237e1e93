#include <zorvel/setup/pin.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;

struct ValidateCase {
    std::string name;
    std::string pin;
    std::string error; // empty: valid
};

class ValidatePin : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidatePin, applies_syntax_length_and_character_limits) {
    auto spec = validate_package_manager_pin(GetParam().pin);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(spec) << spec.error().message();
    } else {
        ASSERT_FALSE(spec);
        EXPECT_EQ(spec.error().message(), "invalid command: " + GetParam().error);
    }
}

const std::string k_shape =
    "package manager pin must look like pnpm@11.9.0, bun@1.3.0, yarn@4.2.2, or npm@10.9.0";
const std::string k_pin_chars = "package manager pin contains unsupported characters";
const std::string k_version_chars = "package manager version contains unsupported characters";

INSTANTIATE_TEST_SUITE_P(
    Setup,
    ValidatePin,
    testing::Values(ValidateCase{"spaces_around", "  pnpm@11.9.0 ", ""},
                    ValidateCase{"short_suffix", "pnpm@11.9.0+sha1.abc", ""},
                    ValidateCase{
                        "long_suffix", "pnpm@11.9.0+sha512." + std::string(128, 'a'), k_pin_chars},
                    ValidateCase{"space_inside", "pnpm@11.9.0 beta", k_pin_chars},
                    ValidateCase{"second_at", "pnpm@1@2", k_version_chars},
                    ValidateCase{"long_version", "npm@" + std::string(65, '1'), k_version_chars},
                    ValidateCase{"other_manager", "deno@2", k_shape},
                    ValidateCase{"capital", "Pnpm@1", k_shape}),
    [](const auto& c) { return c.param.name; });

struct GuardCase {
    std::string name;
    std::string package_json;
    std::vector<std::string> lockfiles;
    std::string pin;
    bool apply;
    bool force;
    std::optional<std::string> block_reason;
    bool already_pinned;
    std::optional<std::string> written; // the new package.json, when it changes
};

class PinGuards : public testing::TestWithParam<GuardCase> {};

TEST_P(PinGuards, write_only_when_safe_or_forced) {
    const GuardCase& c = GetParam();
    zorvel::test::TempDir project;
    project.write("package.json", c.package_json);
    for (const auto& lockfile : c.lockfiles)
        project.write(lockfile, "x");
    auto report = pin_package_manager_with_paths(project.path(), c.pin, c.apply, c.force, {});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->block_reason, c.block_reason);
    EXPECT_EQ(report->blocked, c.block_reason.has_value());
    EXPECT_EQ(report->already_pinned, c.already_pinned);
    EXPECT_EQ(report->changed, c.written.has_value());
    EXPECT_EQ(*files::read_file(project.path() / "package.json"),
              c.written.value_or(c.package_json));
    if (report->changed)
        EXPECT_NE(report->after, report->before);
    else
        EXPECT_EQ(report->after, report->before);
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    PinGuards,
    testing::Values(
        GuardCase{"already_pinned",
                  R"({"packageManager": "pnpm@11.9.0"})",
                  {},
                  "pnpm@11.9.0",
                  true,
                  true,
                  std::nullopt,
                  true,
                  std::nullopt},
        GuardCase{
            "replacing_needs_force",
            R"({"packageManager": "yarn@4.2.2"})",
            {},
            "pnpm@11.9.0",
            true,
            false,
            "package.json already pins yarn; pass `force: true` to replace it with pnpm@11.9.0",
            false,
            std::nullopt},
        GuardCase{"forced_replace_keeps_the_rest",
                  "{\"name\":\"x\",  \"packageManager\" :  \"yarn@4.2.2\" ,\"version\":\"1\"}\n",
                  {"yarn.lock"},
                  " pnpm@11.9.0 ",
                  true,
                  true,
                  std::nullopt,
                  false,
                  "{\"name\":\"x\",  \"packageManager\" :  \"pnpm@11.9.0\" ,\"version\":\"1\"}\n"},
        GuardCase{
            "unsupported_field",
            R"({"packageManager": null})",
            {},
            "pnpm@11.9.0",
            true,
            false,
            "package.json already has an unsupported packageManager field; pass `force: true` "
            "after reviewing it",
            false,
            std::nullopt},
        GuardCase{"forced_over_a_number",
                  R"({"packageManager": 7, "name": "x"})",
                  {},
                  "pnpm@11.9.0",
                  true,
                  true,
                  std::nullopt,
                  false,
                  R"({"packageManager": "pnpm@11.9.0", "name": "x"})"},
        GuardCase{"lockfile_of_another_manager",
                  "{}",
                  {"yarn.lock"},
                  "pnpm@11.9.0",
                  true,
                  false,
                  "yarn.lock implies yarn; pass `force: true` only if you are intentionally "
                  "migrating to pnpm",
                  false,
                  std::nullopt},
        GuardCase{"first_lockfile_decides_pass",
                  "{\n  \"name\": \"x\"\n}\n",
                  {"bun.lockb", "yarn.lock"},
                  "bun@1.3.0",
                  true,
                  false,
                  std::nullopt,
                  false,
                  "{\n  \"name\": \"x\",\n  \"packageManager\": \"bun@1.3.0\"\n}\n"},
        GuardCase{"first_lockfile_decides_block",
                  "{}",
                  {"bun.lockb", "yarn.lock"},
                  "yarn@4.2.2",
                  true,
                  false,
                  "bun.lockb implies bun; pass `force: true` only if you are intentionally "
                  "migrating to yarn",
                  false,
                  std::nullopt},
        GuardCase{"conflicting_lockfiles",
                  "{}",
                  {"pnpm-lock.yaml", "package-lock.json"},
                  "pnpm@11.9.0",
                  true,
                  false,
                  "conflicting JavaScript package manager metadata exists; resolve it or pass "
                  "`force: true` after review",
                  false,
                  std::nullopt},
        GuardCase{"preview_writes_nothing",
                  "{}\n",
                  {},
                  "npm@10.9.0",
                  false,
                  false,
                  std::nullopt,
                  false,
                  std::nullopt},
        GuardCase{"empty_object",
                  "{}\n",
                  {},
                  "npm@10.9.0",
                  true,
                  false,
                  std::nullopt,
                  false,
                  "{\n  \"packageManager\": \"npm@10.9.0\"\n}\n"},
        GuardCase{"one_line_object",
                  R"({"name":"x"})",
                  {},
                  "npm@10.9.0",
                  true,
                  false,
                  std::nullopt,
                  false,
                  R"({"name":"x", "packageManager":"npm@10.9.0"})"},
        GuardCase{"crlf_single_member",
                  "{\r\n  \"name\": \"x\"\r\n}\r\n",
                  {},
                  "npm@10.9.0",
                  true,
                  false,
                  std::nullopt,
                  false,
                  "{\r\n  \"name\": \"x\",\r\n  \"packageManager\": \"npm@10.9.0\"\r\n}\r\n"},
        GuardCase{"byte_order_mark_kept",
                  "\xEF\xBB\xBF{\n  \"name\": \"x\"\n}\n",
                  {},
                  "npm@10.9.0",
                  true,
                  false,
                  std::nullopt,
                  false,
                  "\xEF\xBB\xBF{\n  \"name\": \"x\",\n  \"packageManager\": \"npm@10.9.0\"\n}\n"},
        GuardCase{"byte_order_mark_empty_object",
                  "\xEF\xBB\xBF{}",
                  {},
                  "npm@10.9.0",
                  true,
                  false,
                  std::nullopt,
                  false,
                  "\xEF\xBB\xBF{\n  \"packageManager\": \"npm@10.9.0\"\n}"},
        GuardCase{
            "key_order_and_bytes_kept",
            "{\n    \"version\": \"1.0.0\",\n    \"name\": \"w\xC3\xA9"
            "b\",\n    \"exports\": {\"import\": "
            "\"./a.mjs\", \"require\": \"./a.cjs\"},\n    \"n\": 1.50\n}\n",
            {"pnpm-lock.yaml"},
            "pnpm@11.9.0",
            true,
            false,
            std::nullopt,
            false,
            "{\n    \"version\": \"1.0.0\",\n    \"name\": \"w\xC3\xA9"
            "b\",\n    \"exports\": {\"import\": "
            "\"./a.mjs\", \"require\": \"./a.cjs\"},\n    \"n\": 1.50,\n    \"packageManager\": "
            "\"pnpm@11.9.0\"\n}\n"}),
    [](const auto& c) { return c.param.name; });

TEST(PinPackageManager, refuses_what_it_cannot_rewrite_safely) {
    zorvel::test::TempDir project;
    auto missing = pin_package_manager_with_paths(project.path(), "pnpm@11.9.0", true, false, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "invalid command: package.json is required before pinning packageManager");

    project.write("package.json", R"({"name": "a", "name": "b"})");
    auto duplicate = pin_package_manager_with_paths(project.path(), "pnpm@11.9.0", true, true, {});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind(), ErrorKind::InvalidCommand);
    EXPECT_NE(duplicate.error().message().find("duplicate field `name`"), std::string::npos);

    project.write("package.json", "[1]");
    auto array = pin_package_manager_with_paths(project.path(), "pnpm@11.9.0", false, false, {});
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().message(),
              "invalid command: package.json must be a JSON object before pinning packageManager");

    project.write("package.json", "{");
    auto broken = pin_package_manager_with_paths(project.path(), "pnpm@11.9.0", true, false, {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Json);
    // A broken file whose quoted token spells the words of a repeated key is still broken.
    project.write("package.json", "{\"a\": \"duplicate field");
    auto spelled = pin_package_manager_with_paths(project.path(), "pnpm@11.9.0", true, false, {});
    ASSERT_FALSE(spelled);
    EXPECT_EQ(spelled.error().kind(), ErrorKind::Json) << spelled.error().message();

    auto invalid = pin_package_manager_with_paths(project.path(), "deno@2", true, false, {});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "invalid command: " + k_shape);

    // Neither a FIFO (which would block) nor a link out of the project is read.
    const std::string k_unreadable = "invalid command: package.json must be a regular UTF-8 "
                                     "file inside the project of at most 64 KiB";
    zorvel::test::TempDir outside;
    const fs::path secret = outside.write("secret.json", "not json: s3cr3t");
    fs::remove(project.path() / "package.json");
    fs::create_symlink(secret, project.path() / "package.json");
    auto linked = pin_package_manager_with_paths(project.path(), "pnpm@11.9.0", false, false, {});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), k_unreadable);
    fs::remove(project.path() / "package.json");
    ASSERT_EQ(::mkfifo((project.path() / "package.json").c_str(), 0600), 0);
    auto fifo = pin_package_manager_with_paths(project.path(), "pnpm@11.9.0", false, false, {});
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), k_unreadable);
}

TEST(PinPackageManager, keeps_the_file_mode_and_reports_the_pin) {
    zorvel::test::TempDir project;
    const fs::path file = project.write("package.json", R"({"packageManager": "yarn@4.2.2"})");
    ::chmod(file.c_str(), 0600);
    auto report =
        pin_package_manager_with_paths(project.path(), "pnpm@11.9.0+sha1.ab", true, true, {});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->package_manager, "pnpm");
    EXPECT_EQ(report->version, "11.9.0");
    EXPECT_EQ(report->package_manager_value, "pnpm@11.9.0+sha1.ab");
    EXPECT_EQ(report->existing_manager, "yarn");
    EXPECT_EQ(report->existing_requirement, "4.2.2");
    EXPECT_TRUE(report->package_manager_field_present);
    EXPECT_EQ(report->after.javascript_package_manager_intent->manager, "pnpm");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto keys = to_json(*report);
    EXPECT_EQ(keys.begin().key(), "path");
    EXPECT_TRUE(keys["block_reason"].is_null());
}

} // namespace
} // namespace zorvel::setup
