/*
 * Checks that `clone_project` makes the kind of clone asked for, keeps a repository that is
 * already there, and refuses or cleans up in the other cases. Sources are published to a bare
 * repository and cloned by file URL, so no network is involved. Results are judged through git
 * config, the branch checked out, the error's kind or text, and what is left in the workspace
 * folder.
 */
#include "git_fixtures.hpp"

#include <zorvel/git/clone.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace zorvel::git {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;
using test_support::file_url;
using test_support::publish;

// A key that is not set makes `git config --get` fail, and that reads as an empty string here, the
// same as any other failure.
std::string config_value(const fs::path& repo, const std::string& key) {
    return git_output(zorvel::test::GitScopeFor(), repo, {"config", "--get", key}).value_or("");
}

TEST(CloneProject, blobless_clones_are_partial_and_full_ones_are_not) {
    GitRepo source;
    const auto url = file_url(publish(source));
    // Pushed before any clone, because the full clone below asks for this branch by name.
    source.create_branch("release");
    source.push("origin", "release");
    TempWorkspace ws;

    const auto blobless =
        clone_project(ws.root(), "apps/web", url, std::nullopt, CloneMode::blobless);
    ASSERT_TRUE(blobless.has_value()) << blobless.error().message();
    EXPECT_FALSE(blobless->already_present);
    EXPECT_EQ(blobless->target, (ws.root() / "apps/web").string());
    // Git records the filter of a partial clone under this key; an ordinary clone has no such key,
    // which reads as "" below.
    EXPECT_EQ(config_value(ws.root() / "apps/web", "remote.origin.partialclonefilter"),
              "blob:none");

    const auto full =
        clone_project(ws.root(), "full", url, std::string("release"), CloneMode::full);
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(config_value(ws.root() / "full", "remote.origin.partialclonefilter"), "");
    EXPECT_EQ(
        git_output(zorvel::test::GitScopeFor(), ws.root() / "full", {"branch", "--show-current"})
            .value_or(""),
        "release");
    const auto json = json::dump_compact(json::OrderedJson(*full));
    EXPECT_NE(json.find(R"("clone_mode":"full")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("branch":"release")"), std::string::npos) << json;

    // A repository already there wins, whatever remote is asked for.
    const auto again = clone_project(
        ws.root(), "apps/web", "file:///elsewhere", std::nullopt, CloneMode::blobless);
    // The URL asked for is not the one cloned before, so success shows that the existing
    // repository was accepted without comparing remotes.
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->already_present);
}

// Leftovers a clone cut short can leave: none of them is a repository to keep.
struct UnfinishedCase {
    // Becomes the test's suffix, where gtest takes only letters, digits and underscores.
    std::string name;
    // Runs before the checks and has to leave something named `.git` in `target`, which the test
    // looks for at the end.
    std::function<void(const fs::path& root, const fs::path& target)> setup;
};

class CloneUnfinished : public testing::TestWithParam<UnfinishedCase> {};

TEST_P(CloneUnfinished, is_not_present_and_is_never_cloned_over) {
    TempWorkspace ws;
    const fs::path target = ws.root() / "p";
    GetParam().setup(ws.root(), target);
    // Half-made is an answer, not an error: the call succeeds and says false.
    const auto present = repository_present(target);
    ASSERT_TRUE(present.has_value()) << present.error().message();
    EXPECT_FALSE(*present);
    const auto clone = clone_project(ws.root(), "p", "file:///x", std::nullopt, CloneMode::full);
    ASSERT_FALSE(clone.has_value());
    EXPECT_EQ(clone.error().message(),
              "invalid command: cannot hydrate `p` because target exists and is not empty");
    // The refusal must not delete what it found.
    EXPECT_TRUE(fs::exists(target / ".git"));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes,
    CloneUnfinished,
    testing::Values(UnfinishedCase{"initialised_without_commit",
                                   [](const fs::path&, const fs::path& target) {
                                       // Only the object goes at the end of the lambda; the folder
                                       // has to stay for the test.
                                       GitRepo repo(GitRepo::InDirectory{target});
                                   }},
                    UnfinishedCase{"empty_git_directory",
                                   [](const fs::path&, const fs::path& target) {
                                       fs::create_directories(target / ".git");
                                   }},
                    UnfinishedCase{"empty_git_file",
                                   [](const fs::path&, const fs::path& target) {
                                       fs::create_directories(target);
                                       std::ofstream(target / ".git") << "";
                                   }},
                    // The workspace's own repository must not answer for the project's.
                    UnfinishedCase{"inside_a_committed_workspace_repository",
                                   [](const fs::path& root, const fs::path& target) {
                                       // Git looks in parent folders when a `.git` directory is
                                       // not a repository, so from `target` it would reach this
                                       // one, which does have a commit.
                                       GitRepo outer(GitRepo::InDirectory{root});
                                       outer.write("top.txt", "x");
                                       outer.commit_all();
                                       fs::create_directories(target / ".git");
                                   }}),
    [](const auto& c) { return c.param.name; });

TEST(CloneProject, leaves_nothing_behind_when_the_clone_fails_and_clears_dead_leftovers) {
    GitRepo source;
    const auto url = file_url(publish(source));
    TempWorkspace ws;
    // An empty folder is a permitted target, so this clone gets as far as git; when git fails, the
    // folder must remain and still be empty.
    fs::create_directories(ws.root() / "empty");
    // A leftover of a process that no longer exists (no pid is this large).
    fs::create_directories(ws.root() / ".web.clone-999999999-0" / ".git");

    EXPECT_EQ(clone_project(
                  ws.root(), "empty", "file:///nonexistent/r.git", std::nullopt, CloneMode::full)
                  .error()
                  .kind(),
              ErrorKind::Git);
    EXPECT_TRUE(fs::is_empty(ws.root() / "empty"));

    const auto web = clone_project(ws.root(), "web", url, std::nullopt, CloneMode::full);
    ASSERT_TRUE(web.has_value()) << web.error().message();
    EXPECT_TRUE(*repository_present(ws.root() / "web"));
    // The whole root is listed, hidden names included, so both the dead leftover and any working
    // folder of the two clones would show up. The sort is needed because directory order is
    // unspecified.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ws.root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "web"}));
}

TEST(CloneProject, refuses_occupied_targets_and_reports_git_failures) {
    TempWorkspace ws;
    // One hidden file is enough to make a folder occupied. A plain file in the target's place is
    // another case, reported with kind `Io`.
    ws.write("busy/.hidden", "x");
    ws.write("plain", "file");
    fs::create_directories(ws.root() / "empty");

    EXPECT_EQ(clone_project(ws.root(), "busy", "file:///x", std::nullopt, CloneMode::full)
                  .error()
                  .message(),
              "invalid command: cannot hydrate `busy` because target exists and is not empty");
    EXPECT_EQ(clone_project(ws.root(), "plain", "file:///x", std::nullopt, CloneMode::full)
                  .error()
                  .kind(),
              ErrorKind::Io);
    // An existing empty folder passes the occupancy check, so the error is git's own.
    const auto missing = clone_project(
        ws.root(), "empty", "file:///nonexistent/r.git", std::nullopt, CloneMode::full);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Git);
    // After `--` a leading dash is a repository location, never an option.
    const auto dashed =
        clone_project(ws.root(), "dash", "--upload-pack=touch", std::nullopt, CloneMode::full);
    EXPECT_EQ(dashed.error().kind(), ErrorKind::Git);
    EXPECT_FALSE(fs::exists(ws.root() / "touch"));
}

} // namespace
} // namespace zorvel::git
