/*
 * Checks the freshness report against real git repositories built on disk, so the expected counts
 * come from actual commits, pushes and fetches. Most cases publish a repository to a bare remote,
 * shift one side of the pair, then compare the report's counts, stale flag and warnings with what
 * that shift must give. Warning lists are mostly compared whole, which pins their order and rules
 * out extras. The later cases cover folders that git cannot use as a work tree, where an error is
 * expected instead of a report, and the ahead/behind counter on its own.
 */
#include "git/facts_detail.hpp"
#include "git_fixtures.hpp"

#include <zorvel/git/freshness.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zorvel::git {
namespace {

using test::GitRepo;
using test_support::file_url;
using test_support::publish;

// A second clone that pushes `count` commits to main, leaving `repo` behind.
void advance_remote(const GitRepo& repo, const std::filesystem::path& bare, int count) {
    GitRepo other("other");
    other.git({"remote", "add", "origin", file_url(bare)});
    other.git({"fetch", "-q", "origin"});
    // Puts the new commits on top of the published history, so the plain push below is a
    // fast-forward; with a root commit of their own it would be rejected.
    other.git({"reset", "-q", "--hard", "origin/main"});
    for (int i = 0; i < count; ++i) {
        // A new file name per round (n0, n1, ...) gives each commit a change to record.
        other.write("n" + std::to_string(i), "x");
        other.commit_all("more");
    }
    // `HEAD:main` updates the remote's main whatever the local branch is called.
    other.git({"push", "-q", "origin", "HEAD:main"});
    (void)repo;
}

TEST(Freshness, fetch_reveals_commits_behind_and_marks_stale) {
    GitRepo repo;
    const auto bare = publish(repo);
    advance_remote(repo, bare, 2);

    // Must run before the fetching call: `repo` still holds the origin/main it had when it
    // published, so it counts 0 behind although the remote is already two commits further on.
    // After a fetch that older state is gone.
    const auto cached = check_repo_freshness(repo.path(), repo.path(), Fetch::no);
    ASSERT_TRUE(cached.has_value()) << cached.error().message();
    EXPECT_EQ(cached->fetch_status, FetchStatus::not_requested);
    EXPECT_EQ(cached->upstream, std::optional<std::string>("origin/main"));
    EXPECT_EQ(cached->default_behind, std::optional<std::uint32_t>(0));
    EXPECT_FALSE(cached->stale);
    EXPECT_TRUE(cached->warnings.empty());

    // The fetch moves origin/main two commits ahead while local main stays put, hence 2 behind, 0
    // ahead and stale.
    const auto fetched = check_repo_freshness(repo.path(), repo.path(), Fetch::yes);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->fetch_status, FetchStatus::fetched);
    EXPECT_EQ(fetched->upstream_behind, std::optional<std::uint32_t>(2));
    EXPECT_EQ(fetched->default_remote, std::optional<std::string>("origin/main"));
    EXPECT_EQ(fetched->default_behind, std::optional<std::uint32_t>(2));
    EXPECT_EQ(fetched->default_ahead, std::optional<std::uint32_t>(0));
    EXPECT_TRUE(fetched->stale);
    const auto json = json::OrderedJson(*fetched);
    EXPECT_EQ(json["fetch_status"], "fetched");
}

TEST(Freshness, unreachable_origin_keeps_cached_refs_with_the_fetch_warning_first) {
    GitRepo repo;
    publish(repo);
    // Committed but not pushed, so main is one ahead of the cached origin/main; that is the 1
    // expected below.
    repo.write("local.txt", "ahead");
    repo.commit_all("ahead");
    // Changes only the address. The remote-tracking ref survives, so the ahead count can still be
    // worked out once the fetch has failed.
    repo.git({"remote", "set-url", "origin", "file:///nonexistent/larkspan/remote.git"});
    const auto f = check_repo_freshness(repo.path(), repo.path(), Fetch::yes);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->fetch_status, FetchStatus::unavailable);
    ASSERT_FALSE(f->warnings.empty());
    EXPECT_EQ(f->warnings.front(), "git fetch failed; freshness may be based on cached refs");
    EXPECT_EQ(f->upstream_ahead, std::optional<std::uint32_t>(1));
    // Being ahead alone does not make a repository stale.
    EXPECT_FALSE(f->stale);
}

TEST(Freshness, remote_less_and_tracking_less_repositories_warn_as_they_should) {
    GitRepo lonely;
    lonely.write("a", "a");
    lonely.commit_all();
    // Written after the commit and never added: an untracked file is enough for the
    // uncommitted-changes warning.
    lonely.write("dirty", "d");
    const auto f = check_repo_freshness(lonely.path(), lonely.path(), Fetch::yes);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->fetch_status, FetchStatus::unavailable);
    // This branch has no upstream either, but the exact list shows that no separate warning is
    // given for that when origin itself is absent.
    EXPECT_EQ(f->warnings,
              (std::vector<std::string>{"origin remote is not configured",
                                        "repository has uncommitted changes"}));

    GitRepo repo("tracked");
    publish(repo);
    repo.create_branch("topic", true);
    // Git refuses to delete the branch that is checked out, so topic has to be current by now. The
    // origin/main ref remains, which is why the warning can say that origin has a copy.
    repo.git({"branch", "-q", "-D", "main"});
    const auto t = check_repo_freshness(repo.path(), repo.path(), Fetch::no);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->upstream, std::nullopt);
    EXPECT_EQ(
        t->warnings,
        (std::vector<std::string>{"current branch has no upstream tracking branch",
                                  "local default branch `main` is missing; origin has a copy"}));
}

// With no branch checked out there is no "current branch" to speak of: HEAD itself is
// compared with origin's default branch, and behind it the repository is stale. Both the
// fast form and the one-command-per-fact form say so.
TEST(Freshness, a_detached_head_is_judged_against_origin) {
    struct Case {
        std::string checkout;
        bool stale;
    };

    GitRepo repo;
    publish(repo);
    repo.write("second", "2");
    repo.commit_all("second");
    repo.push();
    const std::string detached_warning =
        "HEAD is detached: no branch is checked out, so there is no upstream to compare";
    // After the push origin/main holds both commits: `HEAD~1` is the first, one behind and stale,
    // while `main` is the tip, level with origin. `--detach` keeps even the second case off the
    // branch.
    for (const Case& c : {Case{"HEAD~1", true}, Case{"main", false}}) {
        repo.git({"checkout", "-q", "--detach", c.checkout});
        for (const bool by_commands : {false, true}) {
            const auto f =
                by_commands ? detail::check_repo_freshness_by_commands(
                    zorvel::test::GitScopeFor(repo.path()), repo.path(), repo.path(), Fetch::no)
                            : check_repo_freshness(repo.path(), repo.path(), Fetch::no);
            ASSERT_TRUE(f.has_value()) << f.error().message();
            EXPECT_EQ(f->branch, std::nullopt);
            EXPECT_EQ(f->stale, c.stale) << c.checkout;
            std::vector<std::string> expected{detached_warning};
            if (c.stale)
                expected.emplace_back("detached HEAD is 1 commit behind origin/main");
            EXPECT_EQ(f->warnings, expected) << c.checkout << " by_commands=" << by_commands;
        }
    }
}

struct NotAWorkTree {
    // Becomes the suffix of the generated test name, so it must be unique and use only letters,
    // digits and underscores.
    std::string name;
    std::string project; // "" is the root itself
    // The `.git` the folder holds: "" none, "dir" an empty folder, "link" a dangling link, else
    // a file of that text.
    std::string dot_git;
    // The whole expected error text, not a fragment of it.
    std::string said;
};

class FreshnessOfNoWorkTree : public ::testing::TestWithParam<NotAWorkTree> {};

// git's own words ("fatal: not a git repository (or any of ...)") name machine paths and vary
// with its version; the answer is the system's, naming the folder from inside the workspace.
TEST_P(FreshnessOfNoWorkTree, is_refused_in_the_systems_words_naming_the_folder_inside) {
    const auto& c = GetParam();
    test::TempDir root;
    // Joining an empty project would leave a trailing separator on the root path, so the root is
    // used as it is.
    const auto folder = c.project.empty() ? root.path() : root.path() / c.project;
    std::filesystem::create_directories(folder);
    if (c.dot_git == "dir")
        std::filesystem::create_directories(folder / ".git");
    else if (c.dot_git == "link")
        std::filesystem::create_symlink("nowhere", folder / ".git");
    else if (!c.dot_git.empty())
        root.write((c.project.empty() ? "" : c.project + "/") + ".git", c.dot_git);
    // The refusal must be the same whether or not a fetch was asked for.
    for (const Fetch fetch : {Fetch::no, Fetch::yes}) {
        const auto f = check_repo_freshness(root.path(), folder, fetch);
        ASSERT_FALSE(f.has_value());
        EXPECT_EQ(f.error().kind(), ErrorKind::InvalidCommand);
        EXPECT_EQ(f.error().text(), c.said);
        EXPECT_EQ(f.error().message().find(root.path().string()), std::string::npos);
    }
}

// Endings for the expected texts: this one when `.git` is absent, the next when it exists but
// leads nowhere. The rows put a std::string in front because two character pointers cannot be
// added.
constexpr const char* k_no_dot_git =
    " is not a git repository: it holds no `.git`; name a repository's folder";
constexpr const char* k_unreadable =
    " is not a git work tree git can read: its `.git` leads to no repository";

// The root itself is reported as `.`, and in the last row the escape byte 0x1b comes out as `?`
// while the printable `[31m` after it stays.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    FreshnessOfNoWorkTree,
    ::testing::Values(
        NotAWorkTree{"the_root", "", "", std::string("project `.`") + k_no_dot_git},
        NotAWorkTree{"a_folder", "web/app", "", std::string("project `web/app`") + k_no_dot_git},
        NotAWorkTree{"a_dangling_link", "app", "link", std::string("project `app`") + k_unreadable},
        NotAWorkTree{"a_file_that_is_no_pointer",
                     "app",
                     "hello\n",
                     std::string("project `app`") + k_unreadable},
        NotAWorkTree{
            "an_empty_git_folder", "app", "dir", std::string("project `app`") + k_unreadable},
        NotAWorkTree{"a_control_character_in_the_name",
                     "a\x1b[31mb",
                     "",
                     std::string("project `a?[31mb`") + k_no_dot_git}),
    [](const auto& c) { return c.param.name; });

// The pair is commits only in the first name, then commits only in the second: one unpushed commit
// gives {1, 0}. A name that does not resolve is a Git error, not a pair of zeros.
TEST(RevCounts, parses_both_counts_of_a_real_range) {
    GitRepo repo;
    publish(repo);
    repo.write("x", "x");
    repo.commit_all();
    const auto counts = rev_counts(repo.path(), "HEAD", "origin/main");
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(*counts, (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
    EXPECT_EQ(rev_counts(repo.path(), "HEAD", "nope").error().kind(), ErrorKind::Git);
}

} // namespace
} // namespace zorvel::git
