/*
 * Checks when a worktree session is refused, held back or created, and what is left on disk. Value
 * cases pin the sentence that names the unready areas. A fixture with a committed project then
 * runs creation as a preview, a blocked call and an executed one, and a derived fixture adds links
 * to try targets against the folder rules. An unmet requirement comes back as a report with flags,
 * while a forbidden target comes back as an error.
 */
#include <zorvel/readiness/worktree_session.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::readiness {
namespace {

namespace fs = std::filesystem;

struct BlockCase {
    std::string name;
    AgentPrepareChecks checks;
    std::string reason;
};

class BlockReason : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockReason, names_the_failed_areas_in_order) {
    AgentPrepareReport report;
    report.checks = GetParam().checks;
    EXPECT_EQ(worktree_readiness_block_reason(report), GetParam().reason);
}

// The second case sets just `setup_versions_ready` and still expects six areas, which relies on
// the other flags starting out as not ready. The versions flag differs: left unset, as in the
// first and third cases, it adds no entry.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    BlockReason,
    ::testing::Values(
        BlockCase{"setup_and_git",
                  {.setup_ready = false,
                   .setup_machine_ready = true,
                   .env_ready = true,
                   .rules_ready = true,
                   .git_ready = false},
                  "worktree readiness requirement failed: setup, git not ready"},
        BlockCase{"every_area",
                  {.setup_versions_ready = false},
                  "worktree readiness requirement failed: setup, setup tools, setup versions, "
                  "env, rules, git not ready"},
        BlockCase{"versions_not_checked_add_nothing",
                  {.setup_ready = true,
                   .setup_machine_ready = true,
                   .env_ready = false,
                   .rules_ready = true,
                   .git_ready = true},
                  "worktree readiness requirement failed: env not ready"}),
    [](const auto& c) { return c.param.name; });

// One project `app` with a commit and no env contract, so env readiness always fails.
class WorktreeSession : public ::testing::Test {
protected:
    // A worktree is checked out from a commit, so the repository needs one before any `create`
    // call. README.md is also the file later looked for in the new worktree.
    void SetUp() override {
        repo_.write("README.md", "app\n");
        repo_.commit_all();
    }

    // Takes the options by value, so forcing `fresh` off leaves the caller's copy alone. The task
    // `Fix Login` comes back as `Fix-Login` in both the branch and the task of the audit detail.
    Result<WorktreeSessionCreateReport> create(WorktreeSessionOptions options) {
        options.fresh = false;
        return create_worktree_session_report_with_options(
            ws_.root(), ws_.root() / "app", "Fix Login", options);
    }

    // Must stay declared ahead of `repo_`, whose initializer reads `ws_.root()`. Members are built
    // in declaration order and destroyed in reverse, so the repository object also goes before the
    // workspace.
    test::TempWorkspace ws_;
    test::GitRepo repo_{test::GitRepo::InDirectory{ws_.root() / "app"}};
};

TEST_F(WorktreeSession, previews_blocks_or_creates) {
    // A preview of an unready project reports the unmet requirement and its reason but does not
    // count as blocked, since a dry run has nothing to hold back.
    auto preview = create({.dry_run = true, .require_ready = true});
    ASSERT_TRUE(preview.has_value()) << preview.error().message();
    EXPECT_FALSE(preview->readiness_requirement_met);
    EXPECT_FALSE(preview->execution_blocked);
    EXPECT_NE(preview->block_reason->find("env"), std::string::npos);
    EXPECT_FALSE(fs::exists(preview->plan.target));

    // Being blocked is not an error: the call succeeds, and the refusal is read from
    // `execution_blocked`, with no session id handed out.
    auto blocked = create({.dry_run = false, .require_ready = true});
    ASSERT_TRUE(blocked.has_value());
    EXPECT_TRUE(blocked->execution_blocked);
    EXPECT_FALSE(blocked->executed);
    EXPECT_EQ(blocked->session_id, std::nullopt);
    // The whole detail: the plan, why it was blocked and the readiness counts beside it.
    const json::Json detail = {{"base", "main"},
                               {"block_reason", *blocked->block_reason},
                               {"branch", "Fix-Login"},
                               {"branch_collision", false},
                               {"branch_policy", "unique"},
                               {"created", false},
                               {"dry_run", false},
                               {"env_action_group_count", 1},
                               {"env_ready", false},
                               {"env_repair_action_count", 1},
                               {"env_vault_missing_count", 0},
                               {"env_vault_orphan_count", 0},
                               {"env_vault_ready", true},
                               {"env_vault_required", false},
                               {"env_vault_status", "not_required"},
                               {"execution_blocked", true},
                               {"file_contents_returned", false},
                               {"fresh", false},
                               {"git_ready", true},
                               {"next_action_count", blocked->readiness.next_actions.size()},
                               {"project", "app"},
                               {"readiness_required", true},
                               {"readiness_requirement_met", false},
                               {"ready", false},
                               {"rules_ready", true},
                               {"secret_values_returned", false},
                               {"session_id", nullptr},
                               {"setup_action_group_count", 1},
                               {"setup_machine_ready", false},
                               {"setup_next_action_count", 2},
                               {"setup_readiness_state", "missing"},
                               {"setup_ready", false},
                               {"setup_repair_action_count", 2},
                               {"setup_version_checked_count", 0},
                               {"setup_version_command_output_returned", false},
                               {"setup_version_mismatch_count", 0},
                               {"setup_version_verification_requested", false},
                               {"setup_versions_ready", nullptr},
                               {"surface", "mcp"},
                               {"target", blocked->plan.target},
                               {"task", "Fix-Login"}};
    // Exact equality, so a key added to or dropped from the detail fails here just like a changed
    // value. The target, the reason and the next action count are copied from the report, so for
    // those the check proves only that the two agree.
    EXPECT_EQ(worktree_session_create_audit_detail("mcp", *blocked), detail);
    EXPECT_FALSE(fs::exists(ws_.state_db()));

    // Without the requirement an unready project still gets its worktree.
    auto created = create({.dry_run = false, .require_ready = false});
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_TRUE(created->executed);
    ASSERT_TRUE(created->session_id.has_value());
    EXPECT_EQ(created->block_reason, std::nullopt);
    // The nested readiness report has a worktree part of its own, which stays unexecuted even
    // though the outer report says the worktree was made.
    EXPECT_FALSE(created->readiness.worktree.executed);
    EXPECT_TRUE(fs::exists(fs::path(created->plan.target) / "README.md"));
    auto local = state::LocalState::open(ws_.root());
    ASSERT_TRUE(local.has_value());
    auto session = readiness::get_worktree_session_by_id(*local, *created->session_id);
    // Two layers: the outer value says the lookup itself worked, the inner one that a session with
    // this id was found. The `&&` keeps the inner test from touching a failed result.
    ASSERT_TRUE(session.has_value() && session->has_value());
    EXPECT_EQ((*session)->status, "active");
    ASSERT_TRUE((*session)->readiness.has_value());
    EXPECT_FALSE((*session)->readiness->env_ready);
}

struct TargetCase {
    std::string name;
    std::string target; // `{root}` and `{outside}` stand for those folders
    ErrorKind kind;
};

// Beside the project: `out` links out of the root, `zlink` into the project's own
// `.zorvel/`, `dangling` to nothing, `inlink` to the folder `trees`.
class LinkedTargets : public WorktreeSession {
protected:
    // The base step comes first and commits the project. `app/.zorvel` is created empty and must
    // remain so, because the target test checks that nothing was written there through `zlink`.
    void SetUp() override {
        WorktreeSession::SetUp();
        fs::create_directories(ws_.root() / "app" / ".zorvel");
        fs::create_directories(ws_.root() / "trees");
        fs::create_directory_symlink(outside_.path(), ws_.root() / "out");
        fs::create_directory_symlink(ws_.root() / "app" / ".zorvel", ws_.root() / "zlink");
        fs::create_symlink(ws_.root() / "nothing", ws_.root() / "dangling");
        // A relative link target is resolved from the folder that holds the link, so `inlink`
        // leads to `trees` under the root.
        fs::create_directory_symlink("trees", ws_.root() / "inlink");
    }

    // Replaces the first occurrence of each placeholder. With a root of `/tmp/w`, `{root}/zlink/t`
    // becomes `/tmp/w/zlink/t`, while `../x` has no placeholder and passes through unchanged.
    std::string expand(std::string text) const {
        for (const auto& [key, value] : {std::pair<std::string, fs::path>{"{root}", ws_.root()},
                                         {"{outside}", outside_.path()}})
            if (const auto at = text.find(key); at != std::string::npos)
                text.replace(at, key.size(), value.string());
        return text;
    }

    // Separate from the workspace and empty at the start, so anything found in it came through
    // `out` or an absolute target.
    test::TempDir outside_;
};

// `LinkedTargets` already derives from `::testing::Test`, so the parameter comes from the
// interface alone; `TestWithParam` would bring in a second `Test` base.
class WorktreeTarget : public LinkedTargets, public ::testing::WithParamInterface<TargetCase> {};

// A target never lies inside `.zorvel/`, inside a `.git/` directory, outside the root or
// through a link out of it, whether previewed or executed.
TEST_P(WorktreeTarget, is_refused_before_anything_is_created) {
    const auto& c = GetParam();
    // Both modes must give the same kind of error, so a preview cannot promise a target that
    // execution would then refuse.
    for (const bool dry_run : {true, false}) {
        WorktreeSessionOptions options{.dry_run = dry_run};
        options.target = expand(c.target);
        auto report = create(options);
        ASSERT_FALSE(report.has_value()) << c.target;
        EXPECT_EQ(report.error().kind(), c.kind) << report.error().message();
    }
    // Followed through any link on the way: nothing appeared where the target leads.
    EXPECT_FALSE(fs::exists(expand(c.target)));
    EXPECT_TRUE(fs::is_empty(outside_.path()));
    EXPECT_TRUE(fs::is_empty(ws_.root() / "app" / ".zorvel"));
    EXPECT_FALSE(fs::exists(ws_.state_db()));
}

// `{root}/out/t`, `{root}/zlink/t` and `{root}/dangling` lie under the root as text and are
// refused for where their links lead. `../x` must count as outside the root, though seen from
// `app` it would be `{root}/x`. The line feed case is otherwise an ordinary path under the root.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    WorktreeTarget,
    ::testing::Values(
        TargetCase{"workspace_internals", "{root}/.zorvel/worktrees/t", ErrorKind::InvalidCommand},
        TargetCase{"repository_internals", "{root}/app/.git/t", ErrorKind::InvalidCommand},
        TargetCase{"project_zorvel_through_link", "{root}/zlink/t", ErrorKind::InvalidCommand},
        TargetCase{"outside_root", "{root}/../elsewhere-t", ErrorKind::PathOutsideRoot},
        TargetCase{"parent_relative", "../x", ErrorKind::PathOutsideRoot},
        TargetCase{"absolute_outside", "{outside}/t", ErrorKind::PathOutsideRoot},
        TargetCase{"link_out", "{root}/out/t", ErrorKind::PathOutsideRoot},
        TargetCase{"line_feed", "{root}/t\nx", ErrorKind::InvalidCommand},
        TargetCase{"dangling_link", "{root}/dangling", ErrorKind::InvalidCommand}),
    [](const auto& c) { return c.param.name; });

// A link inside the root is followed: the worktree lands where it leads.
TEST_F(LinkedTargets, through_a_link_inside_the_root_is_created) {
    WorktreeSessionOptions options{.dry_run = false};
    options.target = ws_.root() / "inlink" / "fix";
    auto created = create(options);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_TRUE(created->executed);
    // Looked up under `trees`, not through `inlink`, so the check holds only if the worktree
    // landed where the link leads.
    EXPECT_TRUE(fs::exists(ws_.root() / "trees" / "fix" / "README.md"));
}

} // namespace
} // namespace zorvel::readiness
