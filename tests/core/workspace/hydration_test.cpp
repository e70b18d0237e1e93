#include "git/git_fixtures.hpp"

#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/bulk_hydration.hpp>
#include <zorvel/workspace/hydration.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace zorvel::workspace {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;

// The argument is pasted verbatim under `projects:`, so each entry must bring its own two-space
// indent and final newline. `root: /w` deliberately differs from the temporary directory: the
// tests expect targets under the root passed to the call, not under this value.
std::string manifest_with(const std::string& projects) {
    return "schema_version: 1\nname: w\nroot: /w\nprojects:\n" + projects;
}

// One row of the decision table: a manifest entry plus a disk state on the input side, and the
// expected plan entry on the other. Rows are built by position, so the order of the fields
// matters.
struct PlanCase {
    std::string name;
    std::string entry;                          // one project entry, path `p`
    // A null function leaves `p` absent, which is how the missing-target case is made.
    std::function<void(const fs::path&)> setup; // prepares root/p
    std::string status, action, reason;
    // An absent target counts as empty: the missing case expects path_exists false together with
    // target_empty true.
    bool path_exists, git_present, target_empty;
};

// Carries no state; it only binds PlanCase as the parameter type, so the body below runs once for
// each row with a fresh workspace.
class PlanEntryTable : public testing::TestWithParam<PlanCase> {};

// Arguments after the root are the project filter (none), missing-only (off, so a present
// repository is still listed) and the row limit.
TEST_P(PlanEntryTable, decides_status_action_and_reason) {
    const auto& c = GetParam();
    TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml", manifest_with(c.entry));
    // Calling an empty std::function would throw, hence the test before the call.
    if (c.setup)
        c.setup(ws.root() / "p");
    const auto plan = project_hydration_plan(ws.root(), std::nullopt, false, 100);
    // ASSERT rather than EXPECT: a failure must end the test here, before the plan is dereferenced
    // and its first row indexed.
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    ASSERT_EQ(plan->projects.size(), 1U);
    const auto& e = plan->projects[0];
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_EQ(e.path_exists, c.path_exists);
    EXPECT_EQ(e.git_present, c.git_present);
    EXPECT_EQ(e.target_empty, c.target_empty);
}

const auto k_mkdir = [](const fs::path& p) { fs::create_directories(p); };
// An empty `.git` directory, not a usable repository. It shows that git_present reports the bare
// existence of `.git`, while already_present asks for more.
const auto k_git_dir = [](const fs::path& p) { fs::create_directories(p / ".git"); };
// The commit is what separates this from the half-made clone below. The repository must outlive
// the GitRepo object, which is destroyed when the lambda returns, before the plan is computed.
const auto k_repository = [](const fs::path& p) {
    GitRepo repo(GitRepo::InDirectory{p});
    repo.write("a", "x");
    repo.commit_all();
};
// What a clone killed midway leaves: a repository without a commit.
const auto k_half_clone = [](const fs::path& p) { GitRepo repo(GitRepo::InDirectory{p}); };
// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// when the plan looks at it.
const auto k_file = [](const fs::path& p) { std::ofstream(p) << "x"; };
const auto k_full = [](const fs::path& p) {
    fs::create_directories(p);
    std::ofstream(p / "a") << "x";
};

// Read together, the rows give the precedence. A repository with a commit is already present even
// without a remote. Failing that, a missing remote blocks with link_remote whatever the target
// holds, as the empty `.git` row shows. With a remote, an absent or empty target is ready, and
// anything else, a plain file or a half-made clone included, is blocked with repair_target. The
// lambda turns the row's name into the test's name, so names must be unique and use letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Plan,
                         PlanEntryTable,
                         testing::Values(PlanCase{"missing_with_remote",
                                                  "  - path: p\n    remote: file:///r\n",
                                                  nullptr,
                                                  "ready",
                                                  "hydrate",
                                                  "target_missing",
                                                  false,
                                                  false,
                                                  true},
                                         PlanCase{"empty_dir_with_remote",
                                                  "  - path: p\n    remote: file:///r\n",
                                                  k_mkdir,
                                                  "ready",
                                                  "hydrate",
                                                  "target_empty",
                                                  true,
                                                  false,
                                                  true},
                                         PlanCase{"repository_without_remote",
                                                  "  - path: p\n",
                                                  k_repository,
                                                  "already_present",
                                                  "none",
                                                  "git_directory_present",
                                                  true,
                                                  true,
                                                  false},
                                         PlanCase{"half_made_clone",
                                                  "  - path: p\n    remote: file:///r\n",
                                                  k_half_clone,
                                                  "blocked",
                                                  "repair_target",
                                                  "target_exists_non_empty",
                                                  true,
                                                  true,
                                                  false},
                                         PlanCase{"empty_git_dir_without_remote",
                                                  "  - path: p\n",
                                                  k_git_dir,
                                                  "blocked",
                                                  "link_remote",
                                                  "remote_missing",
                                                  true,
                                                  true,
                                                  false},
                                         PlanCase{"empty_dir_without_remote",
                                                  "  - path: p\n",
                                                  k_mkdir,
                                                  "blocked",
                                                  "link_remote",
                                                  "remote_missing",
                                                  true,
                                                  false,
                                                  true},
                                         PlanCase{"plain_file",
                                                  "  - path: p\n    remote: file:///r\n",
                                                  k_file,
                                                  "blocked",
                                                  "repair_target",
                                                  "target_exists_non_empty",
                                                  true,
                                                  false,
                                                  false},
                                         PlanCase{"non_empty_dir",
                                                  "  - path: p\n    remote: file:///r\n",
                                                  k_full,
                                                  "blocked",
                                                  "repair_target",
                                                  "target_exists_non_empty",
                                                  true,
                                                  false,
                                                  false}),
                         [](const auto& c) { return c.param.name; });

// Four entries cover the outcomes: `a` and `apps/web` can be hydrated, `b` is already cloned, and
// `c` has no remote.
TEST(HydrationPlan, filters_clamps_and_counts_every_matched_entry) {
    TempWorkspace ws;
    ws.write(
        ".zorvel/workspace.yaml",
        manifest_with("  - path: a\n    remote: file:///r\n  - path: b\n    remote: file:///r\n"
                      "  - path: c\n  - path: apps/web\n    remote: file:///r\n"));
    k_repository(ws.root() / "b");

    // A limit of 0 is raised to 1 and cuts the listed rows only. The counts still cover all four
    // matches: 2 to hydrate + 1 present + 1 blocked = 4.
    const auto one = project_hydration_plan(ws.root(), std::nullopt, true, 0);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->limit, 1U);
    EXPECT_EQ(one->projects.size(), 1U);
    EXPECT_EQ(one->registered_count, 4U);
    EXPECT_EQ(one->matched_count, 4U);
    EXPECT_EQ(one->hydrate_count, 2U);
    EXPECT_EQ(one->already_present_count, 1U);
    EXPECT_EQ(one->blocked_count, 1U);
    EXPECT_EQ(one->remote_missing_count, 1U);
    // Missing is about the disk, not the status: `a`, `c` and `apps/web` have no directory, so
    // blocked `c` is counted here as well.
    EXPECT_EQ(one->missing_count, 3U);

    // The upper bound of the limit is 1000. Missing-only drops rows from the list without lowering
    // the counts.
    const auto missing_only = project_hydration_plan(ws.root(), std::nullopt, true, 5000);
    EXPECT_EQ(missing_only->limit, 1000U);
    EXPECT_EQ(missing_only->returned_count, 3U); // b is cloned, counted but not listed

    // The filter is trimmed before it is matched and is reported back in trimmed form; one made of
    // blanks becomes no filter at all.
    const auto filtered = project_hydration_plan(ws.root(), std::string("  apps/web "), false, 100);
    EXPECT_EQ(filtered->project_filter, std::optional<std::string>("apps/web"));
    EXPECT_EQ(filtered->matched_count, 1U);
    EXPECT_EQ(project_hydration_plan(ws.root(), std::string("  "), false, 100)->project_filter,
              std::nullopt);
    // A well-formed filter that matches nothing gives an empty plan, whereas one that leaves the
    // workspace is an error for the whole call.
    EXPECT_EQ(project_hydration_plan(ws.root(), std::string("nope"), false, 100)->matched_count,
              0U);
    EXPECT_EQ(project_hydration_plan(ws.root(), std::string("../x"), false, 100).error().message(),
              "invalid command: project path must stay inside the workspace");

    // A refused manifest path blocks its own row only, outside the filter too.
    ws.write(".zorvel/workspace.yaml", manifest_with("  - path: a\n  - path: /abs\n"));
    const auto past_invalid = project_hydration_plan(ws.root(), std::string("a"), false, 100);
    ASSERT_TRUE(past_invalid.has_value()) << past_invalid.error().message();
    EXPECT_EQ(past_invalid->matched_count, 1U);
}

// Follows two refused paths from the plan into a bulk run, with a valid third entry to prove that
// neither stage stops at them.
TEST(HydrationPlan, refused_manifest_paths_become_blocked_rows_with_their_own_message) {
    GitRepo source;
    const auto url = git::test_support::file_url(git::test_support::publish(source));
    TempWorkspace ws;
    // All three entries have a working remote, so the path alone can be the cause of a blocked
    // row.
    ws.write(".zorvel/workspace.yaml",
             manifest_with("  - path: -dash\n    remote: " + url
                           + "\n  - path: ../outside\n"
                             "    remote: "
                           + url + "\n  - path: good\n    remote: " + url + "\n"));
    const auto plan = project_hydration_plan(ws.root(), std::nullopt, false, 100);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    ASSERT_EQ(plan->projects.size(), 3U);
    EXPECT_EQ(plan->blocked_count, 2U);
    EXPECT_EQ(plan->hydrate_count, 1U);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"-dash", "project path must not begin with `-`"},
        {"../outside", "project path must stay inside the workspace"}};
    // Rows keep the manifest's order, which lets the index pair each one with its expected
    // message. The message here has no `invalid command: ` prefix, unlike the errors that fail a
    // whole call.
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const auto& e = plan->projects[i];
        EXPECT_EQ(e.path, refused[i].first);
        EXPECT_EQ(e.status, "blocked");
        EXPECT_EQ(e.reason, "invalid_project_path");
        EXPECT_EQ(e.error, std::optional<std::string>(refused[i].second));
    }
    EXPECT_EQ(plan->projects[2].status, "ready");
    EXPECT_EQ(json::OrderedJson(plan->projects[2])["error"], nullptr);

    // Confirmation is the only option set; the defaults must let the clone go ahead.
    ProjectHydrateReadyOptions options;
    options.confirmed = true;
    const auto run = hydrate_ready_projects(ws.root(), options);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_EQ(run->hydrated_count, 1U);
    // Blocked rows are skipped, not failed, and the run as a whole still succeeds. Each keeps the
    // error text it was given in the plan.
    EXPECT_EQ(run->skipped_count, 2U);
    EXPECT_EQ(run->projects[0].status, "skipped");
    EXPECT_EQ(run->projects[0].error,
              std::optional<std::string>("project path must not begin with `-`"));
    EXPECT_TRUE(fs::exists(ws.root() / "good" / ".git"));
    // This is where `../outside` would have landed had it been joined to the root and cloned.
    EXPECT_FALSE(fs::exists(ws.root().parent_path() / "outside"));
}

// Here one project is hydrated by path, and a refusal is the error of the call itself rather than
// a row in a report.
TEST(HydrateProject, clones_a_registered_project_and_refuses_what_it_must) {
    GitRepo source;
    const auto url = git::test_support::file_url(git::test_support::publish(source));
    TempWorkspace ws;
    // `apps/web/` and `apps/web` name the same directory but differ in clone mode, so the report
    // can show which entry was used. The entries after them each carry one defect: no remote, a
    // helper transport, credentials in the URL, a branch that reads as an option, and a path
    // through a symlink.
    ws.write(".zorvel/workspace.yaml",
             manifest_with(
                 "  - path: apps/web/\n    remote: " + url
                 + "\n  - path: apps/web\n    remote: " + url
                 + "\n    clone_mode: full\n  - path: bare\n  - path: ext\n    remote: ext::sh\n"
                   "  - path: cred\n    remote: https://u:p@example.com/r.git\n"
                   "  - path: dash\n    remote: file:///r\n    branch: -x\n"
                   "  - path: link/inner\n    remote: "
                 + url + "\n"));
    // `link/inner` has no `..` and looks contained as text; only resolving the symlink shows that
    // it leads out of the workspace.
    test::TempDir outside;
    fs::create_directory_symlink(outside.path(), ws.root() / "link");

    const auto report = hydrate_project(ws.root(), "apps/web");
    ASSERT_TRUE(report.has_value()) << report.error().message();
    // Full mode comes from the second entry, the one without the trailing slash.
    EXPECT_EQ(report->clone_mode, CloneMode::full);
    EXPECT_TRUE(fs::exists(ws.root() / "apps/web/README.md"));
    // The whole text is compared, so a new key would fail the test. The detail says how the
    // project was cloned but carries neither its path nor its remote, and the `_returned` flags
    // state that.
    const auto detail = project_hydration_audit_detail("mcp", *report);
    EXPECT_EQ(
        json::dump_compact(detail),
        R"({"already_present":false,"branch":null,"clone_mode":"full","file_contents_returned":false,)"
        R"("project_path_returned":false,"remote_returned":false,"secret_values_returned":false,)"
        R"("surface":"mcp","target_returned":false})");

    // The manifest is named as the workspace knows it, never by the machine's path.
    EXPECT_EQ(hydrate_project(ws.root(), "web").error().message(),
              "invalid command: project `web` is not registered in .zorvel/workspace.yaml");
    EXPECT_EQ(hydrate_project(ws.root(), "bare").error().message(),
              "invalid command: project `bare` has no remote to hydrate");
    EXPECT_EQ(hydrate_project(ws.root(), "ext").error().message(),
              "invalid command: project remote must not use the `ext::` or `fd::` transport");
    EXPECT_EQ(hydrate_project(ws.root(), "cred").error().message(),
              "invalid command: project remote must not include embedded credentials");
    EXPECT_EQ(hydrate_project(ws.root(), "dash").error().message(),
              "invalid command: project branch must not begin with `-`");
    EXPECT_EQ(hydrate_project(ws.root(), "link/inner").error().message(),
              "invalid command: project path must stay inside the workspace");
    // The refusal has to come before anything is written through the link, not merely before the
    // clone finishes.
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// One workspace goes through four calls in turn: unconfirmed, confirmed dry run, real run, and a
// repeat. The first two must leave the disk untouched for the third to find its targets absent.
TEST(BulkHydration, previews_without_confirmation_and_clones_when_applied) {
    GitRepo source;
    const auto url = git::test_support::file_url(git::test_support::publish(source));
    TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml",
             manifest_with("  - path: one\n    remote: " + url
                           + "\n  - path: blocked\n"
                             "  - path: two\n    remote: "
                           + url + "\n  - path: late\n    remote: " + url + "\n"));
    ProjectHydrateReadyOptions options;
    // Without confirmation the report calls itself a dry run although dry_run is not set here. It
    // still plans the three entries that have a remote and counts `blocked` as skipped.
    options.confirmed = false;
    const auto preview = hydrate_ready_projects(ws.root(), options);
    ASSERT_TRUE(preview.has_value());
    EXPECT_TRUE(preview->dry_run);
    EXPECT_FALSE(preview->applied);
    EXPECT_EQ(preview->planned_count, 3U);
    EXPECT_EQ(preview->skipped_count, 1U);
    EXPECT_FALSE(fs::exists(ws.root() / "one"));

    options.confirmed = true;
    // A dry run wins over confirmation.
    options.dry_run = true;
    EXPECT_FALSE(hydrate_ready_projects(ws.root(), options)->applied);

    // `late` turns non-empty after planning: it fails with the fixed text, the run goes on.
    options.dry_run = false;
    std::vector<ProjectHydrateReadyProgress> seen;
    // Passing a progress callback also makes the clones run one after another, which the
    // interference below relies on.
    const auto run = hydrate_ready_projects_with_progress(
        ws.root(),
        options,
        [&](ProjectHydrateReadyProgress p) {
            // The event for `two` comes after planning and before the turn of `late`, so a file
            // written now takes a target that the plan had found ready.
            if (p.phase == "hydrating" && p.current_path == std::optional<std::string>("two"))
                std::ofstream(ws.root() / "late") << "occupied";
            // The move comes last because the condition above still reads `p`.
            seen.push_back(std::move(p));
        },
        nullptr);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_TRUE(run->applied);
    EXPECT_EQ(run->hydrated_count, 2U);
    EXPECT_EQ(run->failed_count, 1U);
    EXPECT_EQ(run->skipped_count, 1U);
    ASSERT_EQ(run->projects.size(), 4U);
    EXPECT_EQ(run->projects[0].status, "hydrated");
    EXPECT_TRUE(run->projects[0].git_present);
    EXPECT_EQ(run->projects[3].status, "failed");
    EXPECT_EQ(run->projects[3].reason, "hydrate_failed");
    // The caller gets this constant text instead of Git's own message, which could contain the
    // remote or a local path.
    EXPECT_EQ(run->projects[3].error,
              std::optional<std::string>(
                  "project hydration failed; sensitive Git details were redacted"));

    std::vector<std::string> phases;
    std::vector<int> percents;
    // Split into two lists so that a wrong phase and a wrong percentage fail separately.
    for (const auto& p : seen) {
        phases.push_back(p.phase);
        percents.push_back(p.progress_percent);
    }
    // `blocked` produces a checkpoint without a hydrating event, hence the two checkpoints in a
    // row. The failed `late` gets its checkpoint like the others.
    EXPECT_EQ(phases,
              (std::vector<std::string>{"planned",
                                        "hydrating",
                                        "checkpoint",
                                        "checkpoint",
                                        "hydrating",
                                        "checkpoint",
                                        "hydrating",
                                        "checkpoint",
                                        "completed"}));
    // Planning reports 5. After that, each of the four rows adds a quarter of the span from 10 to
    // 90, so the values after each checkpoint are 30, 50, 70 and 90; completion sets 100. Skipped
    // and failed rows advance it too.
    EXPECT_EQ(percents, (std::vector<int>{5, 10, 30, 50, 50, 70, 70, 90, 100}));
    EXPECT_EQ(seen.back().checkpoints.size(), 4U);
    // Checkpoints are listed newest first, so the last project handled is at the front.
    EXPECT_EQ(seen.back().checkpoints.front().path, "late");

    const auto detail = project_bulk_hydration_audit_detail("mcp", *run);
    EXPECT_EQ(detail["project_filter_set"], false);
    EXPECT_EQ(detail["hydrated_count"], 2);
    // The audit detail holds counts and flags only; `late` stands in as a probe for any project
    // path leaking into it.
    EXPECT_EQ(json::dump_compact(detail).find("late"), std::string::npos);

    // With missing-only, the clones now count as present and are not listed.
    const auto again = hydrate_ready_projects(ws.root(), options);
    EXPECT_EQ(again->already_present_count, 2U);
    // The two rows left are `blocked`, still without a remote, and `late`, whose target is now a
    // plain file.
    EXPECT_EQ(again->returned_count, 2U);
}

// Clones that run side by side (no progress callback, no cancel check) must give the very
// report of a run that clones one after another, nested and repeated targets included.
TEST(BulkHydration, side_by_side_clones_report_what_a_serial_run_reports) {
    GitRepo source;
    const auto url = git::test_support::file_url(git::test_support::publish(source));
    std::string projects;
    // `a/inner` lies inside `a` and must wait for it: cloned first, it would leave `a` non-empty
    // and make that clone fail. The second `c` must wait for the first in order to find it
    // present. `bad` points at a repository that does not exist, so a failure is part of the
    // comparison.
    for (const char* path : {"a", "b", "a/inner", "c", "c", "d/e", "bad", "f"}) {
        projects += "  - path: " + std::string(path) + "\n    remote: "
                    + (std::string(path) == "bad" ? url + "-missing" : url) + "\n";
    }
    ProjectHydrateReadyOptions options;
    options.confirmed = true;
    options.missing_only = false;
    std::vector<std::string> reports;
    // Each mode gets a new workspace, since clones left by the first run would change the second
    // one's plan.
    for (const bool serial : {true, false}) {
        TempWorkspace ws;
        ws.write(".zorvel/workspace.yaml", manifest_with(projects));
        // The cancel check never cancels; supplying it is enough to force the serial path.
        const auto run = serial ? hydrate_ready_projects_with_progress(
                             ws.root(), options, nullptr, [] { return false; })
                                : hydrate_ready_projects(ws.root(), options);
        ASSERT_TRUE(run.has_value()) << run.error().message();
        auto report = *run;
        // The temporary roots differ between the two runs, so the field is emptied before the
        // reports are compared as text.
        report.root.clear();
        reports.push_back(json::dump_compact(json::OrderedJson(report)));
        EXPECT_EQ(run->failed_count, 1U) << serial; // the bad remote
        // Index 4 is the second `c`. It was planned while the target was still absent, and its
        // status reflects what the first `c` had cloned by the time its turn came.
        EXPECT_EQ(run->projects[4].status, "already_present") << serial;
    }
    EXPECT_EQ(reports[0], reports[1]);
}

// A plan's entry and a run's entry are one record with one writer: its keys pinned here.
TEST(BulkHydration, an_entry_writes_every_field_in_its_order) {
    // The values need not describe a possible project; they are chosen to fill the optional
    // fields. Those left unset pin their defaults, such as `blobless` for the clone mode and false
    // for path_exists.
    ProjectHydrateReadyEntry entry;
    entry.path = "apps/web";
    entry.branch = "main";
    entry.status = "failed";
    entry.action = "clone";
    entry.reason = "clone failed";
    entry.error = "project hydration failed";
    entry.target_empty = true;
    entry.remote_configured = true;
    // Compared as text because key order is part of the contract. Unlike the audit details, an
    // entry does return its path, so project_path_returned is true here.
    EXPECT_EQ(json::dump_compact(json::OrderedJson(entry)),
              R"({"path":"apps/web","branch":"main","clone_mode":"blobless","status":"failed",)"
              R"("action":"clone","reason":"clone failed","error":"project hydration failed",)"
              R"("path_exists":false,"git_present":false,"target_empty":true,)"
              R"("remote_configured":true,"project_path_returned":true,"remote_returned":false,)"
              R"("target_returned":false,"file_contents_returned":false,)"
              R"("secret_values_returned":false})");
}

// With a non-zero total the result is 10 + 80 * done / total, so 3 of 4 gives 10 + 60 = 70. A
// total of zero means nothing is left to do and gives 100 rather than dividing by it.
TEST(BulkHydration, percent_and_checkpoint_window) {
    EXPECT_EQ(project_hydrate_ready_progress_percent(0, 0), 100);
    EXPECT_EQ(project_hydrate_ready_progress_percent(0, 4), 10);
    EXPECT_EQ(project_hydrate_ready_progress_percent(3, 4), 70);
    // More done than the total is held at 90, leaving 100 for the completed phase.
    EXPECT_EQ(project_hydrate_ready_progress_percent(9, 4), 90);
    // Paths run from 1 to 20 in the order of completion, so a path tells which checkpoints survive
    // and in what order.
    std::vector<ProjectHydrateReadyProgressCheckpoint> checkpoints(20);
    for (std::size_t i = 0; i < checkpoints.size(); ++i)
        checkpoints[i].path = std::to_string(i + 1);
    const auto p = project_hydrate_ready_progress(
        "checkpoint", std::string("20"), 20, 20, 90, ProjectHydrationPlanReport{}, {}, checkpoints);
    // Only the latest 12 are kept, in reverse: 20 down to 9, with 1 to 8 dropped. This bounds the
    // size of each progress event however many projects a run has.
    ASSERT_EQ(p.checkpoints.size(), 12U);
    EXPECT_EQ(p.checkpoints.front().path, "20");
    EXPECT_EQ(p.checkpoints.back().path, "9");
}

} // namespace
} // namespace zorvel::workspace
