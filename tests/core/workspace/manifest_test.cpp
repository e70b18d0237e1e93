#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <gtest/gtest.h>

namespace zorvel::workspace {
namespace {

struct MalformedCase {
    std::string name;
    std::string text;
    std::string message; // the exact message before the position suffix
};

class MalformedManifest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedManifest, is_refused_with_the_exact_message) {
    const auto& c = GetParam();
    const auto result = parse_workspace(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Yaml);
    const std::string full = "YAML error: " + c.message;
    EXPECT_EQ(result.error().message().substr(0, full.size()), full) << result.error().message();
    // Anything after the message is only the position.
    const std::string rest = result.error().message().substr(full.size());
    EXPECT_TRUE(rest.empty() || rest.starts_with(" at line ")) << rest;
}

const std::string k_head = "schema_version: 1\nname: w\nroot: /w\n";

INSTANTIATE_TEST_SUITE_P(
    Reader,
    MalformedManifest,
    testing::Values(
        MalformedCase{"empty_file", "", "missing field `schema_version`"},
        MalformedCase{"lone_comma", ",", "expected a single document, found more than one"},
        MalformedCase{"top_level_sequence",
                      "- a\n",
                      "invalid type: sequence, expected struct WorkspaceManifest"},
        MalformedCase{
            "missing_name", "schema_version: 1\nroot: /w\nprojects: []\n", "missing field `name`"},
        MalformedCase{"missing_projects", k_head, "missing field `projects`"},
        MalformedCase{
            "duplicate_key", k_head + "name: again\nprojects: []\n", "duplicate field `name`"},
        MalformedCase{"negative_version",
                      "schema_version: -1\nname: w\nroot: /w\nprojects: []\n",
                      "invalid value: integer `-1`, expected u32"},
        MalformedCase{"null_projects",
                      k_head + "projects: null\n",
                      "invalid type: unit value, expected a sequence"},
        MalformedCase{"projects_mapping",
                      k_head + "projects: {a: 1}\n",
                      "invalid type: map, expected a sequence"},
        MalformedCase{"empty_project_item", k_head + "projects:\n  -\n", "missing field `path`"},
        MalformedCase{"scalar_project_item",
                      k_head + "projects:\n  - app\n",
                      "invalid type: string \"app\", expected struct ProjectManifest"},
        MalformedCase{"path_sequence",
                      k_head + "projects:\n  - path: [a]\n",
                      "invalid type: sequence, expected a string"},
        MalformedCase{"clone_mode_capital",
                      k_head + "projects:\n  - path: a\n    clone_mode: Full\n",
                      "unknown variant `Full`, expected `full` or `blobless`"},
        MalformedCase{"dirty_not_bool",
                      k_head + "projects:\n  - path: a\n    dirty: maybe\n",
                      "invalid type: string \"maybe\", expected a boolean"},
        MalformedCase{"two_documents",
                      k_head + "projects: []\n---\na: 1\n",
                      "expected a single document, found more than one"}),
    [](const auto& c) { return c.param.name; });

TEST(Manifest, reads_lenient_values_and_writes_every_key_in_order) {
    const auto manifest = parse_workspace(
        "schema_version: 2\nname: 123\nroot: true\nextra: {deep: [1]}\nprojects:\n"
        "  - path: apps/web\n    remote: 'null'\n    unknown: x\n"
        "  - path:\n    remote: ~\n    branch:\n    clone_mode: full\n    dirty: true\n"
        "  - path: null\n");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    EXPECT_EQ(manifest->schema_version, 2U);
    EXPECT_EQ(manifest->name, "123");
    EXPECT_EQ(manifest->root, "true");
    ASSERT_EQ(manifest->projects.size(), 3U);
    EXPECT_EQ(manifest->projects[0].remote, std::optional<std::string>("null"));
    EXPECT_EQ(manifest->projects[0].clone_mode, std::nullopt);
    EXPECT_EQ(manifest->projects[0].effective_clone_mode(), CloneMode::blobless);
    EXPECT_EQ(manifest->projects[1].path, "");
    EXPECT_EQ(manifest->projects[1].remote, std::nullopt);
    EXPECT_EQ(manifest->projects[1].clone_mode, CloneMode::full);
    EXPECT_EQ(manifest->projects[1].dirty, true);
    EXPECT_EQ(manifest->projects[2].path, "null");

    test::TempWorkspace ws;
    ASSERT_TRUE(save_workspace(ws.root(), *manifest).has_value());
    const auto reread = load_workspace(ws.root());
    ASSERT_TRUE(reread.has_value()) << reread.error().message();
    EXPECT_EQ(*reread, *manifest);
    const auto text = render_workspace_yaml(*manifest);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("extra"), std::string::npos);
    EXPECT_EQ(text->find("unknown"), std::string::npos);
    EXPECT_LT(text->find("schema_version"), text->find("name:"));
    EXPECT_NE(text->find("branch: null\n    dirty: null\n    clone_mode: null"), std::string::npos)
        << *text;
}

TEST(Manifest, empty_project_list_reads_and_writes) {
    const auto manifest = parse_workspace(k_head + "projects:\n");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    EXPECT_TRUE(manifest->projects.empty());
    const auto text = render_workspace_yaml(*manifest);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("projects: []"), std::string::npos) << *text;
}

TEST(Manifest, missing_or_non_utf8_file_is_an_io_error) {
    test::TempWorkspace ws;
    EXPECT_EQ(load_workspace(ws.root()).error().kind(), ErrorKind::Io);
    ws.write(".zorvel/workspace.yaml", "name: \xff\n");
    EXPECT_EQ(load_workspace(ws.root()).error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace zorvel::workspace
