#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/provider.hpp>

#include <gtest/gtest.h>

namespace zorvel::vfs {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> paths_of(const std::vector<VfsEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.path);
    return out;
}

class Provider : public ::testing::Test {
protected:
    void SetUp() override {
        ws.write(".zorvel/cloud-snapshot.yaml",
                 "entries:\n  - {path: b.txt, size: 12}\n  - {path: docs/a.md}\n  - {path: "
                 "real.txt, size: 99}\n"
                 "  - {path: ./dotted.txt}\n  - {path: x, size: 1}\n  - {path: x/y}\n");
        ws.write("real.txt", "four");
    }

    zorvel::test::TempWorkspace ws;
    RealDirectoryProvider provider{ws.root()};
};

TEST_F(Provider, list_merges_disk_and_placeholders) {
    const auto listed = provider.list(".");
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(
        paths_of(*listed),
        (std::vector<std::string>{".zorvel", "b.txt", "docs", "dotted.txt", "real.txt", "x"}));
    const auto& e = *listed;
    EXPECT_TRUE(e[0].is_dir);
    EXPECT_EQ(e[0].state, HydrationState::hydrated);
    EXPECT_EQ(e[1].state, HydrationState::skeleton);
    EXPECT_EQ(e[1].size, 12U);
    EXPECT_TRUE(e[2].is_dir);
    EXPECT_EQ(e[2].size, std::nullopt);
    EXPECT_EQ(e[4].state, HydrationState::hydrated); // on disk wins, with its own length
    EXPECT_EQ(e[4].size, 4U);
    EXPECT_FALSE(e[5].is_dir); // the exact key decides: x is a file
    // A trailing slash and "./" name the same directories, never a child called ".".
    const auto docs = provider.list("docs/");
    ASSERT_TRUE(docs) << docs.error().message();
    EXPECT_EQ(paths_of(*docs), std::vector<std::string>{"docs/a.md"});
    const auto dot = provider.list("./");
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->size(), listed->size());
}

TEST_F(Provider, stat_and_path_refusals) {
    const auto docs = provider.stat("docs");
    ASSERT_TRUE(docs && *docs);
    EXPECT_TRUE((*docs)->is_dir);
    EXPECT_EQ((*docs)->state, HydrationState::skeleton);
    const auto root = provider.stat(".");
    ASSERT_TRUE(root && *root);
    EXPECT_EQ((*root)->path, ".");
    const auto unknown = provider.stat("nope");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
    for (const std::string bad : {"..", "a/../b", "/etc"}) {
        const auto refused = provider.stat(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind(), ErrorKind::PathOutsideRoot);
    }
    const auto inside = provider.stat((ws.root() / "missing.txt").string());
    EXPECT_TRUE(inside);
    EXPECT_FALSE(provider.list("missing"));
    EXPECT_FALSE(provider.list("b.txt")); // announced as a file, not a directory
}

TEST_F(Provider, materialize_reports_the_plan_of_a_skeleton_file_only) {
    const auto report = provider.materialize("b.txt");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->before, HydrationState::skeleton);
    EXPECT_EQ(report->after, HydrationState::skeleton);
    ASSERT_TRUE(report->hydration_plan);
    EXPECT_EQ(report->hydration_plan->size, 12U);
    const auto dotted = provider.materialize("./b.txt");
    ASSERT_TRUE(dotted);
    EXPECT_TRUE(dotted->entry);
    EXPECT_FALSE(dotted->hydration_plan);
    const auto none = provider.materialize("nothing");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->before, HydrationState::virtual_);
    EXPECT_FALSE(none->entry);
}

TEST_F(Provider, plans_under_leave_out_files_on_disk) {
    const auto all = provider.hydration_plans_under(".");
    ASSERT_TRUE(all) << all.error().message();
    std::vector<std::string> paths;
    for (const auto& p : *all)
        paths.push_back(p.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"./dotted.txt", "b.txt", "docs/a.md", "x", "x/y"}));
    const auto one = provider.hydration_plans_under("b.txt");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1U);
    const auto docs = provider.hydration_plans_under("docs/");
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->size(), 1U);
}

TEST_F(Provider, a_broken_manifest_fails_listing_but_not_stat_of_a_real_file) {
    ws.write(".zorvel/cloud-snapshot.yaml", "entries: [\n");
    EXPECT_FALSE(provider.list("."));
    const auto real = provider.stat("real.txt");
    ASSERT_TRUE(real && *real);
    EXPECT_EQ((*real)->state, HydrationState::hydrated);
}

TEST(ProviderLinks, list_shows_a_link_as_itself_and_stat_follows_it) {
    zorvel::test::TempWorkspace ws;
    ws.write("dir/f", "x");
    fs::create_directory_symlink(ws.root() / "dir", ws.root() / "link");
    const RealDirectoryProvider provider(ws.root());
    const auto listed = provider.list(".");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_FALSE((*listed)[1].is_dir);
    const auto stat = provider.stat("link");
    ASSERT_TRUE(stat && *stat);
    EXPECT_TRUE((*stat)->is_dir);
}

} // namespace
} // namespace zorvel::vfs
