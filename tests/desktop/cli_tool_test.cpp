#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/shell/cli_tool.hpp>

namespace larkspan::desktop::cli_tool {
namespace {

namespace fs = std::filesystem;

class CliTool : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("resources/zorvel", "#!/bin/sh\n");
        dir.write("resources/larkspan-mcp", "#!/bin/sh\n");
        fs::create_directories(dir.path() / "system-bin");
        environment = {.resource_dir = dir.path() / "resources",
                       .home = dir.path() / "home",
                       .path_value = "/usr/bin",
                       .system_bin = dir.path() / "system-bin"};
    }

    zorvel::test::TempDir dir;
    CliInstallEnvironment environment;
};

TEST_F(CliTool, links_both_tools_into_the_writable_system_directory) {
    const auto report = install_cli_tool(environment);
    ASSERT_TRUE(report) << report.error();
    const fs::path bin = dir.path() / "system-bin";
    EXPECT_EQ(report->install_dir, bin.string());
    EXPECT_EQ(report->installed_path, (bin / "zorvel").string());
    EXPECT_EQ(report->installed_tools, (std::vector<std::string>{"zorvel", "larkspan-mcp"}));
    EXPECT_EQ(fs::read_symlink(bin / "larkspan-mcp"), dir.path() / "resources/larkspan-mcp");
    EXPECT_FALSE(fs::exists(bin / ".larkspan-write-probe"));
    EXPECT_FALSE(report->on_path);
    EXPECT_EQ(report->path_hint, "export PATH=\"" + bin.string() + ":$PATH\"");
    EXPECT_FALSE(report->replaced_existing);
    EXPECT_TRUE(install_cli_tool(environment)->replaced_existing);
}

TEST_F(CliTool, falls_back_to_the_home_bin_and_sees_it_on_path) {
    environment.system_bin = dir.path() / "missing";
    environment.path_value = "/usr/bin:" + (dir.path() / "home/.local/bin/").string();
    const auto report = install_cli_tool(environment);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->install_dir, (dir.path() / "home/.local/bin").string());
    EXPECT_TRUE(report->on_path);
    EXPECT_EQ(report->path_hint, std::nullopt);
    EXPECT_EQ(to_json(*report).dump().find("\"installed_path\""), 1u);
}

TEST_F(CliTool, reports_missing_tools_unknown_paths_and_system_errors) {
    fs::remove(dir.path() / "resources/larkspan-mcp");
    EXPECT_EQ(install_cli_tool(environment).error(),
              "the bundled `larkspan-mcp` is missing from this build");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "system-bin/zorvel"));

    dir.write("resources/larkspan-mcp", "");
    fs::create_directories(dir.path() / "system-bin/larkspan-mcp");
    EXPECT_EQ(install_cli_tool(environment).error(),
              "`" + (dir.path() / "system-bin/larkspan-mcp").string()
                  + "` already exists and is not a link to Larkspan's command-line tools; it "
                    "was left in place");

    environment.home.reset();
    EXPECT_EQ(install_cli_tool(environment).error(), "unknown path");
}

// Anything at a link path but an earlier link to the bundled tools is the user's own.
TEST_F(CliTool, leaves_a_users_own_file_or_foreign_link_in_place_and_says_why) {
    const fs::path bin = dir.path() / "system-bin";
    dir.write("system-bin/zorvel", "my own zorvel\n");
    auto refused = install_cli_tool(environment);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "`" + (bin / "zorvel").string()
                  + "` already exists and is not a link to Larkspan's command-line tools; it "
                    "was left in place");
    EXPECT_EQ(*zorvel::files::read_file(bin / "zorvel"), "my own zorvel\n");
    EXPECT_FALSE(fs::exists(bin / "larkspan-mcp"));

    fs::remove(bin / "zorvel");
    dir.write("elsewhere/zorvel", "");
    fs::create_symlink(dir.path() / "elsewhere/zorvel", bin / "zorvel");
    ASSERT_FALSE(install_cli_tool(environment));
    EXPECT_EQ(fs::read_symlink(bin / "zorvel"), dir.path() / "elsewhere/zorvel");

    // A relative link to the bundled tool, even one of the other tool, is replaced.
    fs::remove(bin / "zorvel");
    fs::create_symlink("../resources/larkspan-mcp", bin / "zorvel");
    const auto report = install_cli_tool(environment);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->replaced_existing);
    EXPECT_EQ(fs::read_symlink(bin / "zorvel"), dir.path() / "resources/zorvel");
}

} // namespace
} // namespace larkspan::desktop::cli_tool
