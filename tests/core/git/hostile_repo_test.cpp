#include "git/hardening_detail.hpp"
#include "git_fixtures.hpp"

#include <zorvel/git/freshness.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/git/worktree.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/test/hostile_repo.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace zorvel::git {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::HostileCase;
using test::TempWorkspace;

class HostileRepository : public testing::TestWithParam<HostileCase> {
protected:
    // Origins that never answer end at a short deadline here; the deadline itself is the
    // same on every transport.
    void SetUp() override { ::setenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS", "2", 1); }

    void TearDown() override { ::unsetenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS"); }
};

const RepoInfo* row_of(const std::vector<RepoInfo>& rows, std::string_view path) {
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const RepoInfo& r) { return r.path == path; });
    return it == rows.end() ? nullptr : &*it;
}

// Every core operation that starts git, on a repository planted with one hostile key,
// repository or file: nothing it names runs, nothing outside the workspace changes, no
// call waits for ever, and where git is not run at all the status reads unknown, never
// clean, with the reason.
TEST_P(HostileRepository, runs_nothing_the_repository_names) {
    const HostileCase& c = GetParam();
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    const fs::path origin = test_support::publish(web);
    const fs::path marker = ws.root() / "MARKER";
    c.plant(web, origin, marker);
    const fs::path outside = origin.parent_path();
    const auto outside_before = test::tree_fingerprint(outside);
    const auto index_before = test::tree_fingerprint(web.path() / ".git");
    const auto refs_before = c.refs_watched ? test::local_refs(web) : std::string();

    const auto refusal = git_refusal(ws.root(), web.path());
    if (c.refusal.empty()) {
        EXPECT_FALSE(refusal) << refusal->reason;
    } else {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->reason, c.refusal);
    }
    const auto read = check_repo_freshness(ws.root(), web.path(), Fetch::no);
    EXPECT_EQ(test::tree_fingerprint(web.path() / ".git"), index_before)
        << "a read wrote into .git";
    if (refusal) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), refusal->reason);
    } else {
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_TRUE(read->dirty.has_value());
    }
    const auto info = repo_info(ws.root(), web.path());
    EXPECT_EQ(info.dirty.has_value(), !refusal);
    if (refusal) {
        ASSERT_TRUE(info.status_unknown);
        EXPECT_EQ(info.status_unknown->reason, refusal->reason);
    }
    const auto fetched = check_repo_freshness(ws.root(), web.path(), Fetch::yes);
    if (c.refs_watched) {
        // The fetch did what it says: origin's main is back where origin has it.
        ASSERT_TRUE(fetched) << fetched.error().text();
        EXPECT_EQ(fetched->fetch_status, FetchStatus::fetched);
        EXPECT_EQ(web.git({"rev-parse", "refs/remotes/origin/main"}),
                  web.git({"ls-remote", "origin", "refs/heads/main"}).substr(0, 40) + "\n");
    }
    if (c.hung_origin) {
        ASSERT_TRUE(fetched) << fetched.error().text();
        EXPECT_EQ(fetched->fetch_status, FetchStatus::unavailable);
        EXPECT_NE(std::find(fetched->warnings.begin(),
                            fetched->warnings.end(),
                            "git fetch timed out; freshness may be based on cached refs"),
                  fetched->warnings.end());
    }
    const auto found = discover_repositories(ws.root());
    ASSERT_TRUE(found);
    if (!c.refused_inner.empty()) {
        // The project's own status never entered the repository below it, which is a
        // project of its own and refused as such.
        ASSERT_NE(row_of(*found, "web"), nullptr);
        EXPECT_TRUE(row_of(*found, "web")->dirty.has_value());
        const auto inner = std::find_if(found->begin(), found->end(), [](const RepoInfo& r) {
            return r.path.starts_with("web/");
        });
        ASSERT_NE(inner, found->end());
        EXPECT_EQ(inner->dirty, std::nullopt);
        ASSERT_TRUE(inner->status_unknown);
        EXPECT_EQ(inner->status_unknown->reason, c.refused_inner);
    }
    const auto plan = plan_worktree_with_branch_policy(
        web.path(), "task", std::nullopt, std::nullopt, false, WorktreeBranchPolicy::unique);
    const auto created = create_worktree(ws.root(), plan);
    EXPECT_EQ(created.has_value(), !refusal && !c.worktree_refused)
        << (created ? "" : created.error().text());
    if (c.worktree_refused) {
        EXPECT_FALSE(fs::exists(plan.target)) << "a refused worktree was left behind";
        EXPECT_EQ(web.git({"branch", "--list", "task*"}), "");
    }
    auto fresh = plan;
    fresh.fresh = true;
    fresh.branch += "-fresh";
    fresh.target += "-fresh";
    (void)create_worktree(ws.root(), fresh);
    EXPECT_FALSE(fs::exists(marker)) << "the repository's own program ran";
    EXPECT_EQ(test::tree_fingerprint(outside), outside_before)
        << "something outside the workspace changed";
    if (c.refs_watched) {
        EXPECT_EQ(test::local_refs(web), refs_before) << "a local branch, tag or stash moved";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HostileRepository,
                         testing::ValuesIn(test::hostile_cases()),
                         [](const auto& c) { return c.param.name; });

// A clone that tracks the files of a bare repository (HEAD, objects, refs and a config
// naming a work tree and an fsmonitor): no folder in it is a project, and git run for one
// never walks up into it.
TEST(EmbeddedBareRepository, is_no_project_and_git_never_finds_it) {
    TempWorkspace ws;
    const fs::path marker = ws.root() / "MARKER";
    const fs::path evil = ws.root() / "stranger" / "evil";
    ws.write("stranger/evil/HEAD", "ref: refs/heads/main\n");
    ws.write("stranger/evil/config",
             "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tworktree = wt\n"
             "\tfsmonitor = touch '"
                 + marker.string() + "'\n");
    fs::create_directories(evil / "objects" / "info");
    fs::create_directories(evil / "refs" / "heads");
    ws.write("stranger/evil/wt/file.txt", "x\n");
    fs::create_directories(evil / "wt" / "deeper");

    for (const char* project : {"stranger/evil",
                                "stranger/evil/wt",
                                "stranger/evil/objects",
                                "stranger/evil/wt/deeper"}) {
        const auto resolved = paths::resolve_project_directory(ws.root(), project);
        ASSERT_FALSE(resolved) << project;
        EXPECT_NE(resolved.error().text().find("git directory"), std::string::npos)
            << resolved.error().text();
    }
    for (const fs::path& dir : {evil / "wt", evil / "objects", evil / "wt" / "deeper"}) {
        EXPECT_FALSE(check_repo_freshness(ws.root(), dir, Fetch::no)) << dir;
        (void)run_git_raw(zorvel::test::GitScopeFor(), dir, {"status"});
        (void)plan_worktree_with_branch_policy(
            dir, "task", std::nullopt, std::nullopt, false, WorktreeBranchPolicy::unique);
    }
    EXPECT_FALSE(fs::exists(marker));
}

// A repository whose origin accepts and never answers: the fetch ends at the deadline
// with "timed out" instead of holding the caller.
TEST(GitDeadline, fetch_from_a_silent_origin_times_out) {
    TempWorkspace ws;
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    test_support::publish(web);
    test::SilentListener silent;
    web.git({"remote",
             "set-url",
             "origin",
             "http://127.0.0.1:" + std::to_string(silent.port()) + "/repo.git"});
    ASSERT_EQ(::setenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS", "2", 1), 0);
    const auto fetched =
        git_status(zorvel::test::GitScopeFor(), web.path(), detail::bounded_fetch_args("origin"));
    const auto report = check_repo_freshness(ws.root(), web.path(), Fetch::yes);
    ::unsetenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS");
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(is_timed_out(fetched.error())) << fetched.error().text();
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->fetch_status, FetchStatus::unavailable);
    EXPECT_NE(std::find(report->warnings.begin(),
                        report->warnings.end(),
                        "git fetch timed out; freshness may be based on cached refs"),
              report->warnings.end());
}

} // namespace
} // namespace zorvel::git
