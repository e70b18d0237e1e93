#include <zorvel/env/overview.hpp>
#include <zorvel/setup/overview.hpp>
#include <zorvel/setup/pin.hpp>
#include <zorvel/support/unreadable_file.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace zorvel {
namespace {

TEST(UnreadableFile, names_the_file_and_screens_the_reason) {
    const ZorvelError plain = unreadable_file("web/package.json", "line 1\nends early");
    EXPECT_EQ(plain.kind(), ErrorKind::Io);
    EXPECT_EQ(plain.text(), "could not be read: `web/package.json`: line 1?ends early");

    // A reader's own kind stays; the quoted reason never carries a secret or a long quote.
    const ZorvelError yaml =
        unreadable_file("api/.zorvel/env.yaml",
                        ZorvelError::yaml("bad value ghp_abcdefghijklmnopqrstuvwxyz0123456789"));
    EXPECT_EQ(yaml.kind(), ErrorKind::Yaml);
    EXPECT_EQ(yaml.text().find("ghp_"), std::string::npos) << yaml.text();
    EXPECT_LT(unreadable_file("a.toml", std::string(5000, 'x')).text().size(), 200U);

    EXPECT_EQ(workspace_file_name(".", "pyproject.toml"), "pyproject.toml");
    EXPECT_EQ(workspace_file_name("", "pyproject.toml"), "pyproject.toml");
    EXPECT_EQ(workspace_file_name("apps/web/", "package.json"), "apps/web/package.json");
}

enum class Reader { setup_overview, env_overview, pin_preview };

struct BrokenFile {
    std::string name;
    Reader reader;
    std::string file; // inside the project `web`
    std::string text;
};

class BrokenFiles : public ::testing::TestWithParam<BrokenFile> {};

// Each broken file is named by its workspace path in what its reader answers, and a
// healthy project beside it reads as before.
TEST_P(BrokenFiles, are_named_by_their_reader_never_taken_for_absent) {
    const BrokenFile& c = GetParam();
    test::TempDir ws;
    ws.write("web/" + c.file, c.text);
    ws.write("api/package.json", R"({"name": "api", "packageManager": "pnpm@9.0.0"})");
    ws.write("api/.zorvel/env.yaml",
             "schema_version: 1\nvariables: []\ncommands: []\ngenerated_from: []\n");
    const std::string named = "could not be read: `web/" + c.file + "`: ";

    switch (c.reader) {
    case Reader::setup_overview: {
        const auto overview =
            setup::workspace_setup_overview_with_paths(ws.path(), {"web", "api"}, {});
        ASSERT_TRUE(overview.has_value()) << overview.error().message();
        const auto& web = overview->projects[0];
        ASSERT_EQ(web.unreadable_files.size(), 1U) << c.name;
        EXPECT_TRUE(web.unreadable_files[0].starts_with(named)) << web.unreadable_files[0];
        EXPECT_EQ("could not be read: " + web.readiness_headline.substr(4),
                  web.unreadable_files[0]);
        EXPECT_TRUE(web.readiness_headline.starts_with("Fix `web/" + c.file + "`: "));
        EXPECT_EQ(web.readiness_state, "fix");
        EXPECT_TRUE(std::any_of(web.issues.begin(), web.issues.end(), [](const auto& issue) {
            return issue.kind == "unreadable_file";
        }));
        if (c.file == "package.json") {
            ASSERT_TRUE(web.javascript_package_manager_intent.has_value());
            EXPECT_EQ(web.javascript_package_manager_intent->unreadable, web.unreadable_files[0]);
        }
        EXPECT_TRUE(overview->projects[1].unreadable_files.empty());
        ASSERT_TRUE(overview->projects[1].javascript_package_manager_intent.has_value());
        EXPECT_FALSE(overview->projects[1].javascript_package_manager_intent->unreadable);
        break;
    }
    case Reader::env_overview: {
        const auto overview = env::workspace_env_overview(ws.path(), {"web", "api"});
        ASSERT_TRUE(overview.has_value()) << overview.error().message();
        const auto& web = overview->projects[0];
        EXPECT_TRUE(web.contract_exists);
        EXPECT_EQ(web.unreadable, "web/" + c.file);
        ASSERT_TRUE(web.note.has_value());
        EXPECT_NE(web.note->find(named), std::string::npos) << *web.note;
        EXPECT_FALSE(overview->projects[1].unreadable);
        EXPECT_TRUE(overview->projects[1].ready);
        break;
    }
    case Reader::pin_preview: {
        const auto pin = setup::pin_package_manager_with_paths(
            ws.path() / "web", "pnpm@9.0.0", false, false, {}, "web");
        ASSERT_FALSE(pin.has_value());
        EXPECT_TRUE(pin.error().text().starts_with(named)) << pin.error().message();
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers,
    BrokenFiles,
    ::testing::Values(
        BrokenFile{
            "package_json_cut_short", Reader::setup_overview, "package.json", R"({"name": "web")"},
        BrokenFile{"package_json_a_list", Reader::setup_overview, "package.json", "[1, 2]"},
        BrokenFile{"pnpm_workspace_cut_short",
                   Reader::setup_overview,
                   "pnpm-workspace.yaml",
                   "packages: [a\n"},
        BrokenFile{
            "pnpm_workspace_a_list", Reader::setup_overview, "pnpm-workspace.yaml", "- a\n- b\n"},
        BrokenFile{"pyproject_cut_short",
                   Reader::setup_overview,
                   "pyproject.toml",
                   "[project\nname = \"web\"\n"},
        BrokenFile{"mise_bad_value", Reader::setup_overview, "mise.toml", "[tools]\nnode = \n"},
        BrokenFile{
            "env_contract_cut_short", Reader::env_overview, ".zorvel/env.yaml", "variables: [\n"},
        BrokenFile{"env_contract_a_list", Reader::env_overview, ".zorvel/env.yaml", "- 1\n- 2\n"},
        BrokenFile{
            "pin_of_a_cut_package_json", Reader::pin_preview, "package.json", R"({"name": )"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel
