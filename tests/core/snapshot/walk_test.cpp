// Walks that meet a changing tree, deep trees and second checkouts of a project.
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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

// Builds `depth` nested folders of 200-byte names below `base` through descriptors, so
// the deepest path is longer than the system lets one call name.
void make_deep(const fs::path& base, int depth) {
    const std::string name(200, 'n');
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0600);
    ::close(file);
    ::close(fd);
}

void remove_deep(const fs::path& base, int depth) {
    const std::string name(200, 'n');
    std::vector<int> fds{::open(base.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < depth; ++i)
        fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ::unlinkat(fds.back(), "leaf.txt", 0);
    for (int i = depth; i > 0; --i) {
        ::close(fds[static_cast<std::size_t>(i)]);
        ::unlinkat(fds[static_cast<std::size_t>(i - 1)], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

TEST(SnapshotWalk, a_walk_error_names_the_entry_relative_to_the_root) {
    test::TempWorkspace ws;
    ws.write("deep/readme.md", "r");
    make_deep(ws.root() / "deep", 24);
    auto report = create_snapshot(ws.root(), {});
    remove_deep(ws.root() / "deep", 24);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message().find(ws.root().string()), std::string::npos)
        << report.error().message();
    EXPECT_NE(report.error().message().find("`deep/nnn"), std::string::npos)
        << report.error().message();
}

// A folder made by `git worktree add` is a second checkout of a project already walked;
// a submodule's `.git` file, which names `modules/`, does not make a worktree.
TEST(SnapshotWalk, leaves_linked_worktrees_out_and_walks_submodule_checkouts) {
    test::TempWorkspace ws;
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
