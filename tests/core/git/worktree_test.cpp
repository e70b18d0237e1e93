#include "git/worktree_repair_detail.hpp"
#include "git_fixtures.hpp"

#include <zorvel/git/freshness.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/git/worktree.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::git {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;
using test_support::publish;

struct TaskCase {
    std::string name;
    std::string task;
    std::string branch;
};

class SanitizeTask : public testing::TestWithParam<TaskCase> {
protected:
    static void SetUpTestSuite() {
        repo_ = new GitRepo();
        repo_->write("a", "a");
        repo_->commit_all();
    }

    static void TearDownTestSuite() {
        delete repo_;
        repo_ = nullptr;
    }

    static GitRepo* repo_;
};

GitRepo* SanitizeTask::repo_ = nullptr;

TEST_P(SanitizeTask, gives_a_branch_git_accepts) {
    EXPECT_EQ(sanitize_branch_name(repo_->path(), GetParam().task), GetParam().branch);
}

INSTANTIATE_TEST_SUITE_P(
    Tasks,
    SanitizeTask,
    testing::Values(
        TaskCase{"punctuation", "Add login form!", "Add-login-form"},
        TaskCase{"dot_segments", "feature//x/./y/../z", "feature/x/y/z"},
        TaskCase{"non_ascii",
                 "\xc3\xbc"
                 "n"
                 "\xc3\xaf"
                 "code",
                 "n-code"},
        TaskCase{"nothing_left", "!!!", "zorvel-task"},
        TaskCase{"rejected_by_git", "a..b", "zorvel-task"},
        TaskCase{"leading_dashes", "--force", "force"},
        // A secret in a task never becomes part of a branch name.
        TaskCase{"token_word", "fix ghp_abcdefghijklmnopqrstuvwxyz0123456789 login", "fix-login"},
        TaskCase{"key_and_value", "rotate password=hunter2 now", "rotate-now"},
        TaskCase{"only_a_secret", "AKIAIOSFODNN7EXAMPLE", "zorvel-task"},
        // Words joined by separators are judged piece by piece by the same test, and a
        // random-looking value goes whatever key it follows.
        TaskCase{"joined_by_separators", "fix/api-key-is-AKIAIOSFODNN7EXAMPLE", "fix/api-key-is"},
        TaskCase{"joined_random_value",
                 "fix-APP_KEY-base64-3q2x7w0K5m9Zx8Yh1Lr4Pt6Vn2Bc0Df5Gh7Jk9Lm1No",
                 "fix-APP_KEY-base64"},
        TaskCase{"assigned_random_value",
                 "boot APP_KEY=base64:q7w0K5m9Zx8Yh1Lr4Pt6Vn2Bc0Df5Gh7Jk9Lm1No= again",
                 "boot-again"},
        TaskCase{"random_word", "set api key to Xk9mQ2vL7pR4zT8wB3nH", "set-api-key-to"},
        TaskCase{"token_inside_a_word",
                 "fix_login_sk_live_4eC39HqLyjWDarjtT1zdp7dc",
                 "fix_login_sk_live"},
        // What only looks technical stays.
        TaskCase{
            "versions_ids_and_names",
            "bump uuid 123e4567-e89b-12d3-a456-426614174000 to 4.17.21 in MainActivity2Fragment "
            "at 0123456789abcdef0123456789abcdef01234567",
            "bump-uuid-123e4567-e89b-12d3-a456-426614174000-to-4.17.21-in-"
            "MainActivity2Fragment-at-0123456789abcdef0123456789abcdef01234567"}),
    [](const auto& c) { return c.param.name; });

TEST(WorktreePlan, unique_policy_numbers_past_taken_branches) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    publish(web);
    web.create_branch("fix");
    web.create_branch("fix-2");
    const auto plan = plan_worktree_with_branch_policy(
        web.path(), "fix", std::nullopt, std::nullopt, false, WorktreeBranchPolicy::unique);
    EXPECT_EQ(plan.task, "fix");
    EXPECT_EQ(plan.branch, "fix-3");
    EXPECT_TRUE(plan.branch_collision);
    EXPECT_EQ(plan.base, "main");
    EXPECT_EQ(plan.target, (ws.root() / "web-fix-3").string());
    ASSERT_TRUE(create_worktree(ws.root(), plan).has_value());
    EXPECT_EQ(git_output(zorvel::test::GitScopeFor(),
                         ws.root() / "web-fix-3",
                         {"branch", "--show-current"})
                  .value_or(""),
              "fix-3");
    EXPECT_TRUE(fs::is_regular_file(ws.root() / "web-fix-3" / ".git"));
}

TEST(WorktreePlan, fail_policy_refuses_a_collision_before_git_runs) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    publish(web);
    web.create_branch("fix");
    const auto plan = plan_worktree_with_branch_policy(
        web.path(), "fix", std::nullopt, std::nullopt, false, WorktreeBranchPolicy::fail);
    EXPECT_EQ(plan.branch, "fix");
    EXPECT_TRUE(plan.branch_collision);
    EXPECT_EQ(create_worktree(ws.root(), plan).error().message(),
              "invalid command: branch `fix` already exists; use branch policy `unique` or choose "
              "another task");
    EXPECT_FALSE(fs::exists(ws.root() / "web-fix"));
}

TEST(WorktreePlan, base_on_origin_only_starts_from_origin_and_targets_stay_inside_the_root) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    publish(web);
    web.create_branch("release", true);
    web.write("r", "r");
    const auto release = web.commit_all("release");
    web.push("origin", "release");
    web.checkout("main");
    web.git({"branch", "-q", "-D", "release"});

    const auto plan = plan_worktree_with_branch_policy(web.path(),
                                                       "task",
                                                       std::string("release"),
                                                       std::nullopt,
                                                       false,
                                                       WorktreeBranchPolicy::unique);
    ASSERT_TRUE(create_worktree(ws.root(), plan).has_value());
    EXPECT_EQ(git_output(zorvel::test::GitScopeFor(), fs::path(plan.target), {"rev-parse", "HEAD"})
                  .value_or(""),
              release);

    test::TempDir outside;
    const auto escaping = plan_worktree_with_branch_policy(web.path(),
                                                           "other",
                                                           std::nullopt,
                                                           outside.path() / "wt",
                                                           false,
                                                           WorktreeBranchPolicy::unique);
    EXPECT_EQ(create_worktree(ws.root(), escaping).error().kind(), ErrorKind::PathOutsideRoot);
    EXPECT_FALSE(fs::exists(outside.path() / "wt"));
}

// A server started on a link to the root plans targets under the link; they are the root's.
TEST(WorktreePlan, a_target_under_a_link_to_the_root_is_the_roots_own) {
    TempWorkspace ws;
    test::TempDir elsewhere;
    const auto linked = elsewhere.path() / "ws";
    fs::create_directory_symlink(ws.root(), linked);
    const auto root = fs::canonical(ws.root());
    const auto resolved = validate_worktree_target(root, linked / "trees" / "fix");
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    EXPECT_EQ(*resolved, root / "trees" / "fix");
    EXPECT_EQ(validate_worktree_target(root, elsewhere.path() / "fix").error().kind(),
              ErrorKind::PathOutsideRoot);
    EXPECT_FALSE(fs::exists(ws.root() / "trees"));
}

struct RetryCase {
    std::string name;
    WorktreeBranchPolicy policy;
    bool given_target;
};

class WorktreeRetry : public testing::TestWithParam<RetryCase> {};

// The same plan carried out again (a retry after a lost reply, with the first plan or a
// fresh one) adopts the worktree the first attempt made: no second branch, no error.
TEST_P(WorktreeRetry, adopts_what_the_first_attempt_made) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    publish(web);
    const auto target = GetParam().given_target
                            ? std::optional<fs::path>(ws.root() / "trees" / "fix")
                            : std::nullopt;
    const auto plan = [&] {
        return plan_worktree_with_branch_policy(
            web.path(), "fix it", std::nullopt, target, false, GetParam().policy);
    };
    const auto first = plan();
    const auto made = create_worktree(ws.root(), first);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_FALSE(made->adopted);
    const auto again = plan();
    EXPECT_EQ(again.branch, first.branch);
    EXPECT_EQ(again.target, first.target);
    for (const auto& p : {again, first}) {
        const auto retried = create_worktree(ws.root(), p);
        ASSERT_TRUE(retried) << retried.error().message();
        EXPECT_TRUE(retried->adopted);
        EXPECT_EQ(retried->branch, "fix-it");
        EXPECT_EQ(retried->target, first.target);
    }
    EXPECT_EQ(web.git({"branch", "--list", "fix-it*", "--format=%(refname:short)"}), "fix-it\n");
}

INSTANTIATE_TEST_SUITE_P(
    Policies,
    WorktreeRetry,
    testing::Values(RetryCase{"unique_beside_the_repository", WorktreeBranchPolicy::unique, false},
                    RetryCase{"unique_given_target", WorktreeBranchPolicy::unique, true},
                    RetryCase{"fail_given_target", WorktreeBranchPolicy::fail, true}),
    [](const auto& c) { return c.param.name; });

// What git would refuse is said in our words before a branch is made; what git refuses
// anyway leaves no branch behind, and its words name no machine path.
TEST(WorktreeCreation, a_refused_worktree_leaves_no_branch_and_names_no_machine_path) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    publish(web);
    ws.write("web-fix/keep.txt", "x\n");
    ws.write("taken.txt", "x\n");

    struct Attempt {
        std::optional<fs::path> target;
        std::optional<std::string> base;
        std::string branch;
        std::string message;
    };

    const std::vector<Attempt> attempts{
        {std::nullopt,
         std::nullopt,
         "fix",
         "invalid command: worktree target `web-fix` already exists and is not an empty "
         "folder; choose another target or remove it"},
        {ws.root() / "taken.txt",
         std::nullopt,
         "other",
         "invalid command: worktree target `taken.txt` already exists and is not an empty "
         "folder; choose another target or remove it"},
        {std::nullopt,
         std::string("no-such-base"),
         "third",
         "git command failed: could not create the worktree `web-third` on branch `third`: "
         "base `no-such-base` names no commit"},
    };
    for (const auto& a : attempts) {
        const auto plan = plan_worktree_with_branch_policy(
            web.path(), a.branch, a.base, a.target, false, WorktreeBranchPolicy::unique);
        const auto made = create_worktree(ws.root(), plan);
        ASSERT_FALSE(made) << a.branch;
        EXPECT_EQ(made.error().message(), a.message);
        EXPECT_EQ(made.error().message().find(ws.root().string()), std::string::npos);
        EXPECT_FALSE(branch_exists(web.path(), a.branch)) << a.branch;
    }
}

TEST(WorktreePlan, unreadable_repository_plans_plainly) {
    test::TempDir dir;
    const auto plan = plan_worktree_with_branch_policy(dir.path() / "gone",
                                                       "Fix it",
                                                       std::nullopt,
                                                       std::nullopt,
                                                       true,
                                                       WorktreeBranchPolicy::unique);
    EXPECT_EQ(plan.branch, "Fix-it");
    EXPECT_FALSE(plan.branch_collision);
    EXPECT_EQ(plan.base, "main");
    EXPECT_EQ(plan.target, (dir.path() / "gone-Fix-it").string());
    EXPECT_TRUE(plan.fresh);
}

// What a kill of `git worktree add` (or of the server around it) leaves, made by hand from
// a finished worktree as git itself leaves it.
struct KillCase {
    std::string name;
    void (*leave)(const GitRepo& repo, const fs::path& target, const fs::path& registration);
    bool breaks_fetch = false;
    bool keeps_work = false;
};

void write_text(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::trunc) << text;
}

// What a creator killed inside one of its git steps leaves: git's lock of what that step was
// changing, and our record of it, written by a process that is gone.
void leave_lock_of_a_killed_step(const fs::path& repo_git_dir,
                                 const std::string& lock,
                                 std::string_view content) {
    const pid_t child = fork();
    if (child == 0) {
        detail::CreatorRecord record(repo_git_dir);
        const bool written = record.add(lock).has_value();
        std::ofstream(repo_git_dir / lock) << content;
        _exit(written ? 0 : 1); // no destructor runs: the record stays, as after a kill
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

const KillCase k_kills[] = {
    {"zero_head_and_initializing_lock",
     [](const GitRepo&, const fs::path& target, const fs::path& registration) {
         write_text(registration / "HEAD", std::string(40, '0') + "\n");
         write_text(registration / "locked", "initializing");
         fs::remove(registration / "index");
         for (const auto& entry : fs::directory_iterator(target))
             if (entry.path().filename() != ".git")
                 fs::remove_all(entry.path());
     },
     true},
    {"partial_checkout",
     [](const GitRepo&, const fs::path& target, const fs::path& registration) {
         write_text(registration / "locked", "initializing");
         fs::remove(registration / "index");
         fs::remove_all(target / "src");
     }},
    {"folder_deleted",
     [](const GitRepo&, const fs::path& target, const fs::path&) { fs::remove_all(target); }},
    {"folder_deleted_after_work_on_its_branch",
     [](const GitRepo& repo, const fs::path& target, const fs::path&) {
         write_text(target / "work.txt", "work\n");
         test::run_git(target, repo.home(), {"add", "work.txt"});
         test::run_git(target, repo.home(), {"commit", "-q", "-m", "work"});
         fs::remove_all(target);
     },
     false,
     true},
    {"only_its_branch_made",
     [](const GitRepo& repo, const fs::path& target, const fs::path&) {
         repo.git({"worktree", "remove", "--force", "--", target.string()});
     }},
    {"inside_the_branchs_update",
     [](const GitRepo& repo, const fs::path& target, const fs::path&) {
         repo.git({"worktree", "remove", "--force", "--", target.string()});
         const auto head = repo.git({"rev-parse", "HEAD"});
         repo.git({"branch", "-D", "--", "fix-it"});
         leave_lock_of_a_killed_step(repo.path() / ".git", "refs/heads/fix-it.lock", head);
     }},
    {"while_its_upstream_was_set",
     [](const GitRepo& repo, const fs::path& target, const fs::path&) {
         repo.git({"worktree", "remove", "--force", "--", target.string()});
         leave_lock_of_a_killed_step(repo.path() / ".git", "config.lock", "[core]\n");
     }},
};

class KilledCreation : public testing::TestWithParam<std::tuple<KillCase, RetryCase>> {};

// A retry after a kill takes down what the dead creator left and makes the worktree
// again: complete, on the task's own branch, never adopted; the repository fetches again.
TEST_P(KilledCreation, a_retry_makes_the_worktree_again) {
    const auto& [kill, policy] = GetParam();
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    const auto bare = publish(web);
    const auto target =
        policy.given_target ? std::optional<fs::path>(ws.root() / "trees" / "fix") : std::nullopt;
    const auto plan = [&] {
        return plan_worktree_with_branch_policy(
            web.path(), "fix it", std::nullopt, target, false, policy.policy);
    };
    const auto first = plan();
    ASSERT_TRUE(create_worktree(ws.root(), first).has_value());
    const fs::path made(first.target);
    const auto git_dir = test::run_git(made, web.home(), {"rev-parse", "--absolute-git-dir"});
    kill.leave(web, made, fs::path(git_dir.substr(0, git_dir.find('\n'))));

    // Someone else publishes, so a fetch has objects to check.
    GitRepo other;
    other.git({"remote", "add", "origin", test_support::file_url(bare)});
    other.git({"fetch", "-q", "origin"});
    other.git({"checkout", "-q", "-b", "side", "origin/main"});
    other.write("side.txt", "side\n");
    other.commit_all("side");
    other.git({"push", "-q", "origin", "side"});
    EXPECT_EQ(web.git_result({"fetch", "-q", "origin"}).exit_code != 0, kill.breaks_fetch);

    const auto retried = create_worktree(ws.root(), plan());
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_FALSE(retried->adopted);
    EXPECT_EQ(retried->branch, "fix-it");
    EXPECT_EQ(retried->target, first.target);
    EXPECT_EQ(test::run_git(made, web.home(), {"branch", "--show-current"}), "fix-it\n");
    EXPECT_EQ(test::run_git(made, web.home(), {"status", "--porcelain"}), "");
    EXPECT_TRUE(fs::is_regular_file(made / "src" / "main.cpp"));
    EXPECT_EQ(fs::exists(made / "work.txt"), kill.keeps_work);
    EXPECT_EQ(web.git({"worktree", "list", "--porcelain"}).find("locked"), std::string::npos);
    EXPECT_EQ(web.git({"branch", "--list", "fix-it*", "--format=%(refname:short)"}), "fix-it\n");
    EXPECT_EQ(web.git_result({"fetch", "-q", "origin"}).exit_code, 0);
    const auto again = create_worktree(ws.root(), plan());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->adopted);
}

INSTANTIATE_TEST_SUITE_P(
    Kills,
    KilledCreation,
    testing::Combine(testing::ValuesIn(k_kills),
                     testing::Values(
                         RetryCase{
                             "unique_beside_the_repository", WorktreeBranchPolicy::unique, false},
                         RetryCase{"fail_given_target", WorktreeBranchPolicy::fail, true})),
    [](const auto& c) { return std::get<0>(c.param).name + "_" + std::get<1>(c.param).name; });

// A lock that no creator of ours left (a git the person ran, killed) is never removed: a
// unique name is then the next free one, and where the name is fixed git's whole reason
// comes back, cut nowhere, so its advice reaches whoever reads it.
TEST(KilledCreation, a_lock_left_by_another_git_is_kept_and_said) {
    for (const auto policy : {WorktreeBranchPolicy::unique, WorktreeBranchPolicy::fail}) {
        TempWorkspace ws;
        GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
        publish(web);
        const auto lock = web.path() / ".git" / "refs" / "heads" / "fix-it.lock";
        std::ofstream(lock) << web.git({"rev-parse", "HEAD"});
        const auto plan = plan_worktree_with_branch_policy(
            web.path(), "fix it", std::nullopt, std::nullopt, false, policy);
        const auto made = create_worktree(ws.root(), plan);
        EXPECT_TRUE(fs::exists(lock));
        if (policy == WorktreeBranchPolicy::unique) {
            ASSERT_TRUE(made) << made.error().message();
            EXPECT_EQ(made->branch, "fix-it-2");
            continue;
        }
        ASSERT_FALSE(made);
        const auto said = made.error().message();
        EXPECT_NE(said.find("File exists."), std::string::npos) << said;
        EXPECT_EQ(said.find("…"), std::string::npos) << said;
    }
}

// A step that fails is the answer, never dropped: a config git cannot write (a lock another
// git left) leaves no branch without its upstream behind.
TEST(WorktreeCreation, a_branch_that_cannot_follow_origin_is_not_left_behind) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    publish(web);
    std::ofstream(web.path() / ".git" / "config.lock") << "[core]\n";
    const auto plan = plan_worktree_with_branch_policy(
        web.path(), "fix it", std::nullopt, std::nullopt, false, WorktreeBranchPolicy::unique);
    const auto made = create_worktree(ws.root(), plan);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message().find("could not make it follow `origin/main`"),
              std::string::npos)
        << made.error().message();
    EXPECT_NE(made.error().message().find("could not lock config file"), std::string::npos)
        << made.error().message();
    fs::remove(web.path() / ".git" / "config.lock");
    const auto retried = create_worktree(ws.root(), plan);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(web.git({"rev-parse", "--abbrev-ref", retried->branch + "@{upstream}"}),
              "origin/main\n");
}

// A registration is the repository's own text: one naming a folder outside the workspace
// is never a reason to delete that folder, whatever its lock says.
TEST(KilledCreation, a_folder_outside_the_workspace_is_left_alone) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    publish(web);
    test::TempDir outside;
    const auto elsewhere = outside.path() / "tree";
    web.git({"worktree", "add", "-q", "-b", "elsewhere", "--", elsewhere.string()});
    std::ofstream(web.path() / ".git" / "worktrees" / "tree" / "locked") << "initializing";
    const auto plan = plan_worktree_with_branch_policy(
        web.path(), "fix", std::nullopt, std::nullopt, false, WorktreeBranchPolicy::unique);
    const auto made = create_worktree(ws.root(), plan);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "README.md"));
    EXPECT_TRUE(fs::exists(web.path() / ".git" / "worktrees" / "tree"));
}

// A fetch first takes down a registration a killed creator left, which else fails it.
TEST(KilledCreation, a_fetch_repairs_the_repository_first) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    const auto bare = publish(web);
    const auto plan = plan_worktree_with_branch_policy(
        web.path(), "fix", std::nullopt, std::nullopt, false, WorktreeBranchPolicy::unique);
    ASSERT_TRUE(create_worktree(ws.root(), plan).has_value());
    k_kills[0].leave(web, fs::path(plan.target), web.path() / ".git" / "worktrees" / "web-fix");
    GitRepo other;
    other.git({"remote", "add", "origin", test_support::file_url(bare)});
    other.git({"fetch", "-q", "origin"});
    other.git({"checkout", "-q", "-b", "side", "origin/main"});
    other.write("side.txt", "side\n");
    other.commit_all("side");
    other.git({"push", "-q", "origin", "side"});

    const auto fresh = check_repo_freshness(ws.root(), web.path(), Fetch::yes);
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(fresh->fetch_status, FetchStatus::fetched);
    EXPECT_FALSE(fs::exists(web.path() / ".git" / "worktrees" / "web-fix"));
}

} // namespace
} // namespace zorvel::git
