// The few-children facts against the one-command-per-fact reference on repositories in
// every state the reports distinguish.
#include "git/facts_detail.hpp"
#include "git_fixtures.hpp"

#include <zorvel/git/freshness.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zorvel::git {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;
using test_support::publish;

// Repositories that between them hold every fact in each of its states.
struct FixtureWorkspace {
    TempWorkspace ws;
    std::vector<std::unique_ptr<GitRepo>> repos;

    GitRepo& add(const std::string& relative) {
        repos.push_back(std::make_unique<GitRepo>(GitRepo::InDirectory{ws.root() / relative}));
        return *repos.back();
    }

    FixtureWorkspace() {
        GitRepo& clean = add("clean");
        publish(clean);

        // Nested in `clean` and never committed to: unborn branch, no remote, no default.
        add("clean/vendor/unborn");

        GitRepo& detached = add("detached");
        detached.write("a.txt", "a\n");
        detached.commit_all("one");
        detached.git({"checkout", "-q", "--detach", "HEAD"});
        detached.write("untracked.txt", "x\n");

        // One commit ahead of and one behind its upstream, a staged rename whose new name
        // looks like a status header, and origin/HEAD naming another branch.
        GitRepo& diverged = add("diverged");
        publish(diverged);
        diverged.write("b.txt", "b\n");
        diverged.commit_all("two");
        diverged.push();
        diverged.create_branch("develop");
        diverged.push("origin", "develop");
        diverged.git({"remote", "set-head", "origin", "develop"});
        diverged.git({"reset", "-q", "--hard", "HEAD~1"});
        diverged.write("c.txt", "c\n");
        diverged.commit_all("three");
        diverged.git({"mv", "README.md", "# branch.head renamed"});

        // A branch without upstream, origin's default present only remotely.
        GitRepo& no_upstream = add("no-upstream");
        publish(no_upstream);
        no_upstream.create_branch("feature", true);
        no_upstream.git({"branch", "-D", "main"});

        // An upstream that is configured but gone, and a default found only as master.
        GitRepo& gone = add("gone");
        gone.write("a.txt", "a\n");
        gone.commit_all("one");
        gone.git({"branch", "-m", "master"});
        const auto bare = gone.add_bare_remote();
        gone.git({"remote", "set-url", "origin", test_support::file_url(bare)});
        gone.push("origin", "master");
        gone.create_branch("topic", true);
        gone.push("origin", "topic");
        gone.git({"update-ref", "-d", "refs/remotes/origin/topic"});

        clean.git({"worktree", "add", "-q", "-b", "side", (ws.root() / "linked").string()});

        // A branch whose name is the text git prints for a detached HEAD.
        GitRepo& odd = add("odd-branch");
        odd.write("a.txt", "a\n");
        odd.commit_all("one");
        odd.create_branch("(detached)", true);

        // A `.git` that is a link counts when it leads to something, not when it dangles.
        fs::create_directories(ws.root() / "via-link");
        fs::create_directory_symlink(ws.root() / "clean" / ".git", ws.root() / "via-link" / ".git");
        fs::create_directories(ws.root() / "dangling");
        fs::create_symlink(ws.root() / "nowhere", ws.root() / "dangling" / ".git");
    }
};

TEST(RepositoryFacts, discovery_and_freshness_equal_the_one_command_per_fact_reports) {
    const FixtureWorkspace fixture;
    const fs::path& root = fixture.ws.root();
    const auto found = discover_repositories(root);
    ASSERT_TRUE(found.has_value());
    std::vector<RepoInfo> reference;
    for (const char* path : {"clean",
                             "clean/vendor/unborn",
                             "detached",
                             "diverged",
                             "gone",
                             "linked",
                             "no-upstream",
                             "odd-branch",
                             "via-link"})
        reference.push_back(detail::repo_info_by_commands(root, root / path));
    EXPECT_EQ(*found, reference);

    for (const auto& info : reference) {
        for (const Fetch fetch : {Fetch::no, Fetch::yes}) {
            const fs::path dir = root / info.path;
            const auto expected = detail::check_repo_freshness_by_commands(root, dir, fetch);
            const auto actual = check_repo_freshness(root, dir, fetch);
            ASSERT_TRUE(expected.has_value()) << info.path;
            ASSERT_TRUE(actual.has_value()) << info.path;
            EXPECT_EQ(json::dump_compact(json::OrderedJson(*actual)),
                      json::dump_compact(json::OrderedJson(*expected)))
                << info.path;
        }
    }
    // The states the fixture is meant to hold are really there.
    const auto diverged = check_repo_freshness(root, root / "diverged", Fetch::no);
    EXPECT_EQ(diverged->upstream_ahead, std::optional<std::uint32_t>(1));
    EXPECT_EQ(diverged->upstream_behind, std::optional<std::uint32_t>(1));
    EXPECT_EQ(diverged->default_branch, std::optional<std::string>("develop"));
    EXPECT_TRUE(diverged->dirty);
    EXPECT_EQ((*found)[2].branch, std::nullopt);
    EXPECT_EQ((*found)[4].default_branch, std::optional<std::string>("master"));
    EXPECT_EQ((*found)[7].branch, std::optional<std::string>("(detached)"));
}

TEST(RepositoryFacts, places_that_are_no_work_tree_fail_or_fall_back_like_the_reference) {
    TempWorkspace ws;
    GitRepo repo(GitRepo::InDirectory{ws.root() / "repo"});
    publish(repo);
    for (const fs::path& dir : {ws.root(), ws.root() / "repo" / ".git", ws.root() / "missing"}) {
        const auto expected = detail::check_repo_freshness_by_commands(ws.root(), dir, Fetch::no);
        const auto actual = check_repo_freshness(ws.root(), dir, Fetch::no);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << dir;
        if (actual)
            EXPECT_EQ(*actual, *expected) << dir;
        else
            EXPECT_EQ(actual.error().message(), expected.error().message()) << dir;
        EXPECT_EQ(repo_info(ws.root(), dir), detail::repo_info_by_commands(ws.root(), dir)) << dir;
    }
}

} // namespace
} // namespace zorvel::git
