/*
 * Checks that writing the default rule files fills in the templates that are absent, leaves
 * present files alone unless overwriting is asked for, and leaves a symlink alone even then. Each
 * test works in its own temporary directory and compares the written and skipped name lists with
 * the bytes on disk.
 */
#include <zorvel/rules/default_rule_files.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvel::rules {
namespace {

using Names = std::vector<std::string>;

TEST(DefaultRuleFiles, writes_the_templates_and_keeps_existing_files_unless_overwriting) {
    const test::TempDir dir;
    dir.write(".zorvellocal", "mine\n");
    const auto first = write_default_rule_files(dir.path(), false);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->written, (Names{".zorvelignore", ".zorvelinclude"}));
    EXPECT_EQ(first->skipped, (Names{".zorvellocal"}));
    EXPECT_EQ(files::read_file(dir.path() / ".zorvellocal").value(), "mine\n");
    // The sizes are exact byte counts, so a change of even one character in a template has to be
    // matched here.
    EXPECT_EQ(default_rule_file_template(".zorvelignore").size(), 291u);
    EXPECT_EQ(default_rule_file_template(".zorvellocal").size(), 168u);
    EXPECT_EQ(default_rule_file_template(".zorvelinclude").size(), 160u);
    EXPECT_EQ(files::read_file(dir.path() / ".zorvelinclude").value(),
              default_rule_file_template(".zorvelinclude"));

    const auto second = write_default_rule_files(dir.path(), true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->written.size(), 3u);
    EXPECT_EQ(files::read_file(dir.path() / ".zorvellocal").value(),
              default_rule_file_template(".zorvellocal"));
}

TEST(DefaultRuleFiles, never_writes_through_a_symlink) {
    const test::TempDir dir;
    dir.write("outside/target", "kept\n");
    // The report must list just the link as skipped; overwriting through it would have replaced
    // the target's text.
    std::filesystem::create_symlink(dir.path() / "outside/target", dir.path() / ".zorvelignore");
    const auto report = write_default_rule_files(dir.path(), true);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->skipped, (Names{".zorvelignore"}));
    EXPECT_EQ(files::read_file(dir.path() / "outside/target").value(), "kept\n");
}

} // namespace
} // namespace zorvel::rules
