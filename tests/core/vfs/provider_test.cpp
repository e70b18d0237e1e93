#include <zorvel/test/name_spellings.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/local_hydration.hpp>
#include <zorvel/vfs/provider.hpp>
#include <zorvel/vfs/virtual_paths.hpp>

#include <gtest/gtest.h>

#include <algorithm>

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
    ASSERT_TRUE(dotted->hydration_plan);
    EXPECT_EQ(dotted->hydration_plan->path, "b.txt");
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
    EXPECT_EQ(paths, (std::vector<std::string>{"b.txt", "docs/a.md", "dotted.txt", "x", "x/y"}));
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

bool lists(const RealDirectoryProvider& provider, const std::string& path) {
    const auto slash = path.rfind('/');
    const auto listed = provider.list(slash == std::string::npos ? "." : path.substr(0, slash));
    if (!listed)
        return false;
    const auto names = paths_of(*listed);
    return std::find(names.begin(), names.end(), path) != names.end();
}

// However an entry spells its path, every reader names it one way: listed, found by stat,
// materialized with its plan, and hydrated as one file.
TEST(ProviderSpellings, every_reader_names_an_entry_one_way) {
    struct Case {
        std::string entry;
        std::string clean;
    };

    const std::vector<Case> cases = {{"./c.txt", "c.txt"},
                                     {"g//h.txt", "g/h.txt"},
                                     {"a/./b.txt", "a/b.txt"},
                                     {"k\\l.txt", "k/l.txt"},
                                     {".//m/./n//o.txt", "m/n/o.txt"},
                                     {"p/q.txt/", "p/q.txt"}};
    zorvel::test::TempWorkspace ws;
    std::string manifest = "entries:\n";
    for (std::size_t i = 0; i < cases.size(); ++i)
        manifest += "  - path: '" + cases[i].entry + "'\n    size: " + std::to_string(i + 1) + "\n";
    // Still refused, whatever the spelling: nothing of these is shown or planned.
    for (const std::string refused : {"a/../up.txt", "./../out.txt", "/abs.txt", "./", "."})
        manifest += "  - path: '" + refused + "'\n";
    ws.write(".zorvel/cloud-snapshot.yaml", manifest);
    const RealDirectoryProvider provider(ws.root());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.entry);
        EXPECT_TRUE(lists(provider, c.clean));
        const auto stat = provider.stat(c.clean);
        ASSERT_TRUE(stat && *stat);
        EXPECT_EQ((*stat)->state, HydrationState::skeleton);
        EXPECT_EQ((*stat)->size, i + 1);
        const auto report = provider.materialize(c.clean);
        ASSERT_TRUE(report && report->hydration_plan);
        EXPECT_EQ(report->hydration_plan->path, c.clean);
        const auto one = hydrate_localfs_tree(ws.root(), c.clean, {.limit = 5, .dry_run = true});
        ASSERT_TRUE(one);
        ASSERT_EQ(one->candidate_count, 1U);
        EXPECT_EQ(one->entries[0].path, c.clean);
    }
    const auto all = provider.hydration_plans_under(".");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), cases.size());
    EXPECT_FALSE(lists(provider, "up.txt"));
    EXPECT_FALSE(lists(provider, "abs.txt"));
}

// What hydration refuses is never shown as a placeholder, and hydration gives the reason
// the one shared check gives.
TEST(ProviderReserved, what_hydration_refuses_is_never_listed) {
    zorvel::test::TempWorkspace ws;
    ws.write("linked/real.txt", "r");
    fs::create_directory_symlink(ws.root() / "linked", ws.root() / "lnk");
    const std::vector<std::string> refused = {".git/config",
                                              "p/.git/hooks/pre-commit",
                                              ".env",
                                              "p/.env",
                                              "p/.zorvel/vault-local/key",
                                              "lnk/f.txt"};
    std::string manifest = "entries:\n  - path: p/ok.txt\n";
    for (const auto& path : refused)
        manifest += "  - path: " + path + "\n";
    ws.write(".zorvel/cloud-snapshot.yaml", manifest);
    const RealDirectoryProvider provider(ws.root());
    EXPECT_TRUE(lists(provider, "p/ok.txt"));
    EXPECT_FALSE(lists(provider, ".git"));
    EXPECT_FALSE(lists(provider, "p/.git"));
    EXPECT_FALSE(lists(provider, "p/.zorvel"));
    const auto report = hydrate_localfs_tree(ws.root(), ".", {.limit = 50, .dry_run = true});
    ASSERT_TRUE(report);
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(lists(provider, path));
        const auto reason = placeholder_hydration_refusal(ws.root(), path);
        ASSERT_TRUE(reason);
        const auto stat = provider.stat(path);
        EXPECT_FALSE(stat && *stat);
        const auto entry = std::find_if(report->entries.begin(),
                                        report->entries.end(),
                                        [&](const auto& e) { return e.path == path; });
        ASSERT_NE(entry, report->entries.end());
        EXPECT_EQ(entry->action, "failed");
        EXPECT_EQ(entry->error, reason);
    }
}

// A manifest naming every spelling of the shared table: what any volume we plan for reads as
// a reserved entry or a secret file is neither listed nor hydrated; the rest is, Windows-only
// refusals included (the Windows plans refuse those).
TEST(ProviderReserved, every_spelling_a_volume_reads_as_reserved_is_neither_listed_nor_hydrated) {
    using test::RefusedBy;
    zorvel::test::TempWorkspace ws;
    std::string manifest = "entries:\n";
    for (const auto& spelling : test::k_name_spellings)
        manifest += "  - path: '" + std::string(spelling.path) + "'\n";
    ws.write(".zorvel/cloud-snapshot.yaml", manifest);
    const RealDirectoryProvider provider(ws.root());
    const auto report = hydrate_localfs_tree(ws.root(), ".", {.limit = 500, .dry_run = true});
    ASSERT_TRUE(report) << report.error().message();
    for (const auto& spelling : test::k_name_spellings) {
        SCOPED_TRACE(spelling.name);
        const auto path = clean_virtual_path(spelling.path);
        const bool refused = spelling.refused_by == RefusedBy::everyone;
        EXPECT_EQ(lists(provider, path), !refused);
        const auto stat = provider.stat(path);
        EXPECT_EQ(stat && *stat, !refused);
        const auto entry = std::find_if(report->entries.begin(),
                                        report->entries.end(),
                                        [&](const auto& e) { return e.path == path; });
        ASSERT_NE(entry, report->entries.end());
        EXPECT_EQ(entry->action, refused ? "failed" : "would_hydrate");
    }
}

} // namespace
} // namespace zorvel::vfs
