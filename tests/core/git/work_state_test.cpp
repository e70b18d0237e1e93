// A git command left in progress is read from the git directory's own files and reported
// as such, with what to do, never as a detached HEAD to update; nothing is fetched under it.
#include "git_fixtures.hpp"

#include <zorvel/git/freshness.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zorvel::git {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test_support::file_url;

// Two lines of history on `topic` and `main` that touch the same line of README.md.
void diverge(const GitRepo& repo) {
    repo.create_branch("topic", true);
    repo.write("README.md", "topic\n");
    repo.commit_all("topic");
    repo.checkout("main");
    repo.write("README.md", "main\n");
    repo.commit_all("main");
}

// Runs a command git is expected to stop in (a conflict, a chosen stop).
void stops(const GitRepo& repo, const std::vector<std::string>& args) {
    (void)repo.git_result(args);
}

// The same on `count` files, so more paths conflict than a step names.
void diverge_files(const GitRepo& repo, int count) {
    const auto each = [&](const std::string& text) {
        for (int i = 0; i < count; ++i)
            repo.write("f" + std::to_string(i) + ".txt", text);
    };
    each("base\n");
    repo.commit_all("base");
    repo.create_branch("topic", true);
    each("topic\n");
    repo.commit_all("topic");
    repo.checkout("main");
    each("main\n");
    repo.commit_all("main");
}

struct StateCase {
    std::string name;
    std::function<void(const GitRepo&)> start;
    std::string state;
    std::optional<std::string> branch;
    std::string next_step;
    // Left at a conflict stage; unknown for a bisect, which has none to read.
    std::optional<std::uint64_t> unmerged_count = 0;
    std::vector<std::string> unmerged_paths{};
};

// What every conflict puts before the command's own step: git refuses to go on first.
std::string resolve_first(const std::string& named, std::uint64_t count, const std::string& step) {
    return "resolve the " + std::to_string(count) + " unmerged path(s) (" + named
           + ") and `git add` each, then " + step;
}

class InProgress : public testing::TestWithParam<StateCase> {};

TEST_P(InProgress, is_reported_as_itself_and_offers_no_update) {
    const StateCase& c = GetParam();
    test::TempWorkspace ws;
    GitRepo repo(GitRepo::InDirectory{ws.root() / "web"});
    const auto bare = test_support::publish(repo);
    // origin moves on after the last fetch: a detached HEAD would read as behind it once
    // fetched, and a fetch would move `origin/main`.
    {
        GitRepo other("other");
        other.git({"remote", "add", "origin", file_url(bare)});
        other.git({"fetch", "-q", "origin"});
        other.git({"reset", "-q", "--hard", "origin/main"});
        other.write("more.txt", "x\n");
        other.commit_all("more");
        other.git({"push", "-q", "origin", "HEAD:main"});
    }
    c.start(repo);
    const std::string origin_before = repo.git({"rev-parse", "refs/remotes/origin/main"});

    const GitOperation expected{.state = c.state,
                                .branch = c.branch,
                                .next_step = c.next_step,
                                .unmerged_count = c.unmerged_count,
                                .unmerged_paths = c.unmerged_paths};
    EXPECT_EQ(repo_info(ws.root(), repo.path()).operation, expected);
    const auto f = check_repo_freshness(ws.root(), repo.path(), Fetch::yes);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(f->operation, expected);
    EXPECT_FALSE(is_known_fresh(*f));
    ASSERT_FALSE(f->warnings.empty());
    EXPECT_EQ(f->warnings.front(), operation_warning(expected));
    EXPECT_NE(std::find(f->warnings.begin(),
                        f->warnings.end(),
                        "not fetched: " + operation_warning(expected)),
              f->warnings.end());
    for (const auto& w : f->warnings)
        EXPECT_EQ(w.find("detached"), std::string::npos) << w;
    EXPECT_EQ(f->fetch_status, FetchStatus::unavailable);
    EXPECT_EQ(repo.git({"rev-parse", "refs/remotes/origin/main"}), origin_before);
}

const std::string k_rebase_step =
    "finish it with `git rebase --continue` or abort it with `git rebase --abort`";
const std::string k_merge_step =
    "finish it with `git merge --continue` or abort it with `git merge --abort`";

INSTANTIATE_TEST_SUITE_P(
    States,
    InProgress,
    testing::Values(
        StateCase{
            "interactive_rebase_stopped_to_edit",
            [](const GitRepo& r) {
                r.write("a.txt", "a\n");
                r.commit_all("a");
                r.write("b.txt", "b\n");
                r.commit_all("b");
                stops(r, {"-c", "sequence.editor=sed -i 1s/^pick/edit/", "rebase", "-i", "HEAD~2"});
            },
            "interactive_rebase",
            "main",
            k_rebase_step},
        // A plain rebase of another branch stopped on a conflict: git names it the same.
        StateCase{"rebase_of_topic_stopped_on_a_conflict",
                  [](const GitRepo& r) {
                      diverge(r);
                      r.checkout("topic");
                      stops(r, {"rebase", "main"});
                  },
                  "interactive_rebase",
                  "topic",
                  resolve_first("`README.md`", 1, k_rebase_step),
                  1,
                  {"README.md"}},
        StateCase{"merge_conflict",
                  [](const GitRepo& r) {
                      diverge(r);
                      stops(r, {"merge", "topic"});
                  },
                  "merge",
                  "main",
                  resolve_first("`README.md`", 1, k_merge_step),
                  1,
                  {"README.md"}},
        StateCase{"merge_conflict_on_more_paths_than_are_named",
                  [](const GitRepo& r) {
                      diverge_files(r, 7);
                      stops(r, {"merge", "topic"});
                  },
                  "merge",
                  "main",
                  resolve_first("`f0.txt`, `f1.txt`, `f2.txt`, `f3.txt`, `f4.txt` and 2 more",
                                7,
                                k_merge_step),
                  7,
                  {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt"}},
        StateCase{"cherry_pick_conflict",
                  [](const GitRepo& r) {
                      diverge(r);
                      stops(r, {"cherry-pick", "topic"});
                  },
                  "cherry_pick",
                  "main",
                  resolve_first("`README.md`",
                                1,
                                "finish it with `git cherry-pick --continue` or abort it with "
                                "`git cherry-pick --abort`"),
                  1,
                  {"README.md"}},
        StateCase{"revert_conflict",
                  [](const GitRepo& r) {
                      r.write("README.md", "one\n");
                      r.commit_all("one");
                      r.write("README.md", "two\n");
                      r.commit_all("two");
                      stops(r, {"revert", "--no-edit", "HEAD~1"});
                  },
                  "revert",
                  "main",
                  resolve_first("`README.md`",
                                1,
                                "finish it with `git revert --continue` or abort it with "
                                "`git revert --abort`"),
                  1,
                  {"README.md"}},
        StateCase{"bisect",
                  [](const GitRepo& r) {
                      r.write("a.txt", "a\n");
                      r.commit_all("a");
                      r.write("b.txt", "b\n");
                      r.commit_all("b");
                      r.git({"bisect", "start", "HEAD", "HEAD~2"});
                  },
                  "bisect",
                  "main",
                  "end it with `git bisect reset`",
                  std::nullopt},
        StateCase{"am_conflict",
                  [](const GitRepo& r) {
                      diverge(r);
                      const auto patch = r.git({"format-patch", "-1", "topic", "--stdout"});
                      r.write("../topic.patch", patch);
                      stops(r, {"am", "../topic.patch"});
                  },
                  "am",
                  "main",
                  "finish it with `git am --continue` or abort it with `git am --abort`"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::git
