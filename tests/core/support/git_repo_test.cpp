/*
 * Drives the git test fixture through real repositories: one goes from a first commit through a
 * branch to a push into a bare remote, and another is initialised in a directory the caller picks.
 */
#include <zorvel/test/git_repo.hpp>

#include <gtest/gtest.h>

namespace zorvel::test {
namespace {

TEST(GitRepo, commits_reproducibly_branches_and_pushes) {
    const GitRepo repo;
    EXPECT_TRUE(std::filesystem::is_directory(repo.path() / ".git"));
    repo.write("src/a.txt", "hello\n");
    const auto first = repo.commit_all("first");
    EXPECT_EQ(first.size(), 40U);

    // A commit id hashes the tree, message, identities and dates, so the ids match only if none of
    // them depends on the repository's name or the clock.
    const GitRepo twin("twin");
    twin.write("src/a.txt", "hello\n");
    EXPECT_EQ(twin.commit_all("first"), first); // fixed author, committer and dates

    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae> %at"}),
              "Larkspan Test <test@larkspan.invalid> 1700000000\n");

    repo.create_branch("feature", /*checkout=*/true);
    repo.write("b.txt", "b");
    repo.commit_all("second");
    EXPECT_EQ(repo.git({"branch", "--show-current"}), "feature\n");

    const auto remote = repo.add_bare_remote();
    repo.push("origin", "feature");
    const auto remote_head = run_git(remote, repo.home(), {"rev-parse", "refs/heads/feature"});
    // The command output keeps its trailing newline while head() returns the bare id, hence the
    // added "\n".
    EXPECT_EQ(remote_head, repo.head() + "\n");

    // git_result hands a failure back as an exit code; git throws on the same command.
    const auto failed = repo.git_result({"rev-parse", "no-such-ref"});
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_THROW(repo.git({"rev-parse", "no-such-ref"}), std::runtime_error);
}

TEST(GitRepo, initialises_a_given_directory) {
    const TempWorkspace workspace;
    const GitRepo repo(GitRepo::InDirectory{workspace.root() / "projects" / "app"});
    EXPECT_EQ(repo.path(), workspace.root() / "projects" / "app");
    repo.write("README", "x");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? README\n");
}

} // namespace
} // namespace zorvel::test
