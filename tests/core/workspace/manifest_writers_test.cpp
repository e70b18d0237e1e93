#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/manifest_writers.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvel::workspace {
namespace {

std::vector<std::string> paths_of(const WorkspaceManifest& m) {
    std::vector<std::string> out;
    for (const auto& p : m.projects)
        out.push_back(p.path);
    return out;
}

TEST(InitWorkspace, writes_a_fresh_manifest_once_and_then_loads_it) {
    test::TempDir dir;
    const auto root = dir.path() / "acme";
    std::filesystem::create_directories(root);
    auto first = init_workspace(root);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->schema_version, 1u);
    EXPECT_EQ(first->name, "acme");
    EXPECT_EQ(first->root, display_path(root));
    EXPECT_TRUE(first->projects.empty());
    auto again = init_workspace(root);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(init_workspace(root / "..")->name, "main");
}

TEST(UpsertProject, sorts_by_bytes_replaces_by_exact_path_and_clears_dirty) {
    test::TempDir dir;
    const auto root = dir.path();
    ASSERT_TRUE(upsert_project(root, "b", "git@h:o/b.git", std::nullopt, CloneMode::blobless));
    ASSERT_TRUE(upsert_project(root, "a", "git@h:o/a.git", "main", CloneMode::full));
    auto m = upsert_project(root, "B", std::nullopt, std::nullopt, CloneMode::blobless);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(paths_of(*m), (std::vector<std::string>{"B", "a", "b"}));
    auto loaded = load_workspace(root);
    ASSERT_TRUE(loaded);
    loaded->projects[1].dirty = true;
    ASSERT_TRUE(save_workspace(root, *loaded));
    m = upsert_project(root, "a", std::nullopt, std::nullopt, CloneMode::blobless);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->projects[1].remote, std::nullopt);
    EXPECT_EQ(m->projects[1].branch, std::nullopt);
    EXPECT_EQ(m->projects[1].dirty, std::nullopt);
    EXPECT_EQ(m->projects[1].clone_mode, CloneMode::blobless);
    m = upsert_project(root, "./a", std::nullopt, std::nullopt, CloneMode::blobless);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->projects.size(), 4u);
    EXPECT_EQ(*load_workspace(root), *m);
}

TEST(UpsertProject, refuses_bad_paths_and_remotes_before_touching_disk) {
    test::TempDir dir;
    for (const char* path : {"", "/abs", "a/../../b"})
        EXPECT_FALSE(upsert_project(dir.path(), path, std::nullopt, std::nullopt, CloneMode::full));
    EXPECT_FALSE(
        upsert_project(dir.path(), "a", "https://u:p@h/o.git", std::nullopt, CloneMode::full));
    EXPECT_FALSE(std::filesystem::exists(workspace_manifest_path(dir.path())));
    dir.write(".zorvel/workspace.yaml", "not: [valid");
    const auto broken =
        upsert_project(dir.path(), "a", std::nullopt, std::nullopt, CloneMode::full);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Yaml);
}

} // namespace
} // namespace zorvel::workspace
