// Walks that meet a changing tree, deep trees and second checkouts of a project.
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvel::snapshot {
namespace {

namespace fs = std::filesystem;

bool has_entry(const SnapshotReport& report, std::string_view path) {
    return std::any_of(report.entries.begin(), report.entries.end(), [&](const auto& e) {
        return e.path == path;
    });
}

const SnapshotSkipped* skipped_row(const SnapshotReport& report, std::string_view path) {
    const auto it = std::find_if(report.skipped.begin(), report.skipped.end(), [&](const auto& s) {
        return s.path == path;
    });
    return it == report.skipped.end() ? nullptr : &*it;
}

// Files and folders evicted and put back while snapshots run: every snapshot completes,
// the steady files are all there, and whatever went missing mid-walk is left out with
// its reason.
TEST(SnapshotWalk, entries_that_vanish_mid_walk_are_left_out_and_the_snapshot_goes_on) {
    test::TempWorkspace ws;
    for (int i = 0; i < 50; ++i)
        ws.write("steady/f" + std::to_string(i) + ".txt", "steady");
    for (int i = 0; i < 200; ++i) {
        ws.write("churn/f" + std::to_string(i) + ".bin", std::string(64, 'c'));
        ws.write("churn/d" + std::to_string(i % 20) + "/g.txt", "g");
    }
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        const fs::path dir = ws.root() / "churn";
        for (int round = 0; !stop.load(); ++round) {
            for (int i = 0; i < 200 && !stop.load(); ++i) {
                std::error_code ec;
                const fs::path file = dir / ("f" + std::to_string(i) + ".bin");
                fs::remove(file, ec);
                const fs::path folder = dir / ("d" + std::to_string(i % 20));
                if (round % 2 == 1) {
                    // A folder that turns into a file, and back.
                    fs::remove_all(folder, ec);
                    std::ofstream(folder) << "now a file";
                } else {
                    fs::remove(folder, ec);
                    fs::create_directories(folder, ec);
                    std::ofstream(folder / "g.txt") << "g";
                }
                std::ofstream(file) << std::string(64, 'c');
            }
        }
    });
    for (int run = 0; run < 15; ++run) {
        auto report = create_snapshot(ws.root(), {});
        ASSERT_TRUE(report) << report.error().message();
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(has_entry(*report, "steady/f" + std::to_string(i) + ".txt"));
        for (const SnapshotSkipped& s : report->skipped) {
            if (!s.path.starts_with("churn/"))
                continue;
            EXPECT_TRUE(s.reason == k_vanished_entry_reason || s.reason == k_special_entry_reason)
                << s.path << ": " << s.reason;
        }
    }
    stop = true;
    churn.join();
}

struct DeepCase {
    std::string name;
    std::string folder; // the name of every level
    int depth;
};

std::ostream& operator<<(std::ostream& out, const DeepCase& c) {
    return out << c.name;
}

class DeepWalk : public testing::TestWithParam<DeepCase> {};

// A path longer than one call may name (git allows it) is walked as any other, and the
// user's own files beside it are all there.
TEST_P(DeepWalk, is_snapshotted_to_its_leaf) {
    const auto& c = GetParam();
    test::TempWorkspace ws;
    ws.write("readme.md", "r");
    ws.write("deep/notes.md", "n");
    const test::DeepTree tree(ws.root() / "deep", c.folder, c.depth, "leaf.txt");
    auto report = create_snapshot(ws.root(), {});
    ASSERT_TRUE(report) << report.error().message();
    const std::string leaf = "deep/" + tree.leaf_below_base();
    ASSERT_GT(leaf.size(), 4096U);
    EXPECT_EQ(report->file_count, 3U);
    EXPECT_TRUE(has_entry(*report, "readme.md"));
    EXPECT_TRUE(has_entry(*report, "deep/notes.md"));
    EXPECT_TRUE(has_entry(*report, leaf));
    EXPECT_TRUE(report->skipped.empty());
}

INSTANTIATE_TEST_SUITE_P(Trees,
                         DeepWalk,
                         testing::Values(DeepCase{"long_names", std::string(200, 'n'), 24},
                                         DeepCase{"many_levels", "d", 2300}),
                         [](const auto& c) { return c.param.name; });

// Permission bits bind root only without its file-access capabilities: they are dropped
// from this thread's effective set for the scope (threads it starts inherit that).
class WithoutFileOverride {
public:
    WithoutFileOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct dropped[2];
        std::memcpy(dropped, saved_, sizeof saved_);
        dropped[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }

    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

    ~WithoutFileOverride() {
        if (active_)
            (void)::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// A folder without permission, a folder whose names can be listed but not reached, and a
// file that cannot be opened: each is left out with its reason, the rest is snapshotted.
TEST(SnapshotWalk, entries_that_cannot_be_read_are_left_out_and_the_walk_goes_on) {
    test::TempWorkspace ws;
    ws.write("a.txt", "a");
    ws.write("locked/secret.txt", "s");
    ws.write("listed/inner.txt", "i");
    ws.write("data/closed.bin", "c");
    ws.write("data/open.txt", "o");
    ws.write("z.txt", "z");
    const std::vector<std::pair<fs::path, fs::perms>> closed = {
        {ws.root() / "locked", fs::perms::none},
        {ws.root() / "listed", fs::perms::owner_read},
        {ws.root() / "data" / "closed.bin", fs::perms::none}};
    for (const auto& [path, perms] : closed)
        fs::permissions(path, perms);
    Result<SnapshotReport> report = fail(ZorvelError::io("not run"));
    {
        const WithoutFileOverride guard;
        report = create_snapshot(ws.root(), {});
    }
    for (const auto& [path, perms] : closed)
        fs::permissions(path, fs::perms::owner_all);
    ASSERT_TRUE(report) << report.error().message();
    std::vector<std::string> paths;
    for (const auto& e : report->entries)
        paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "data/open.txt", "z.txt"}));
    for (const char* path : {"locked", "listed/inner.txt", "data/closed.bin"}) {
        const SnapshotSkipped* row = skipped_row(*report, path);
        ASSERT_NE(row, nullptr) << path;
        EXPECT_EQ(row->reason, unreadable_reason(EACCES)) << path;
    }
    EXPECT_EQ(report->skipped_count, report->skipped.size());
}

// A folder made by `git worktree add` from a project the workspace holds is a second
// checkout of it; one made from a repository kept elsewhere is a project of its own, and a
// submodule's `.git` file, which names `modules/`, does not make a worktree.
TEST(SnapshotWalk, leaves_out_worktrees_of_its_own_projects_only) {
    test::TempWorkspace ws;
    test::TempDir elsewhere;
    test::GitRepo app(test::GitRepo::InDirectory{elsewhere.path() / "app"});
    app.write("main.go", "package main\n");
    app.commit_all();
    app.git({"worktree", "add", "-b", "task", (ws.root() / "app-task").string()});
    test::GitRepo repo(test::GitRepo::InDirectory{ws.root() / "proj"});
    repo.write("src/lib.rs", "pub fn f() {}\n");
    repo.commit_all();
    repo.git({"worktree", "add", "-b", "task", (ws.root() / "proj-task").string()});
    repo.git({"worktree", "add", "-b", "nested", (ws.root() / "proj" / "wt-inside").string()});
    // The shape of a submodule checkout, beside.
    ws.write("proj/.git/modules/vendor/HEAD", "ref: refs/heads/main\n");
    ws.write("proj/vendor/.git", "gitdir: ../.git/modules/vendor\n");
    ws.write("proj/vendor/lib.c", "int x;\n");

    auto report = create_snapshot(ws.root(), {});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(has_entry(*report, "proj/src/lib.rs"));
    EXPECT_TRUE(has_entry(*report, "proj/vendor/lib.c"));
    EXPECT_TRUE(has_entry(*report, "app-task/main.go"));
    EXPECT_EQ(skipped_row(*report, "app-task"), nullptr);
    for (const char* worktree : {"proj-task", "proj/wt-inside"}) {
        const SnapshotSkipped* row = skipped_row(*report, worktree);
        ASSERT_NE(row, nullptr) << worktree;
        EXPECT_EQ(row->reason, k_linked_worktree_reason);
        for (const auto& e : report->entries)
            EXPECT_FALSE(e.path.starts_with(std::string(worktree) + "/")) << e.path;
    }
}

} // namespace
} // namespace zorvel::snapshot
