#include "support/process_detail.hpp"

#include <zorvel/readiness/health.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

namespace zorvel::readiness {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_empty_contract =
    "schema_version: 1\nvariables: []\ncommands: []\ngenerated_from: []\n";
constexpr const char* k_vault_contract = R"(schema_version: 1
variables:
  - name: TOKEN
    required: true
    secret: true
    source: {kind: local_encrypted, key: TOKEN}
commands: []
generated_from: []
)";

enum class Shape {
    Ready,
    Dirty,
    NoContract,
    Deleted,
    NoTools,
    NotGit,
    VaultMissing,
    FetchFails,
    // The repository's own config names a filter, it holds an edit and no lockfile.
    Refused,
    // An interactive rebase stopped to edit a commit.
    RebaseStop,
};

// A workspace with one project "app" in the given shape and a PATH directory of fake tools.
struct Fixture {
    test::TempWorkspace ws;
    test::TempDir bin;
    std::unique_ptr<test::GitRepo> repo;

    explicit Fixture(Shape shape) {
        if (shape != Shape::NoTools)
            for (const char* tool : {"node", "npm"}) {
                const auto p = bin.write(tool, "#!/bin/sh\nexit 0\n");
                fs::permissions(p, fs::perms::owner_all);
            }
        const fs::path dir = ws.root() / "app";
        if (shape == Shape::NotGit) {
            ws.write("app/x", "");
        } else {
            repo = std::make_unique<test::GitRepo>(test::GitRepo::InDirectory{dir});
        }
        auto write = [&](std::string_view rel, std::string_view text) {
            ws.write("app/" + std::string(rel), std::string(text));
        };
        write("package.json", "{\"name\":\"app\"}\n");
        if (shape != Shape::Refused)
            write("package-lock.json", "{}\n");
        write(".node-version", "20\n");
        if (shape != Shape::NoContract)
            write(".zorvel/env.yaml",
                  shape == Shape::VaultMissing ? k_vault_contract : k_empty_contract);
        if (repo) {
            repo->commit_all();
            if (shape == Shape::FetchFails) {
                const auto remote = repo->add_bare_remote();
                repo->push();
                fs::remove_all(remote);
            }
        }
        if (shape == Shape::Dirty || shape == Shape::Refused)
            write("package.json", "{\"name\":\"changed\"}\n");
        if (shape == Shape::Refused) {
            std::ofstream config(dir / ".git" / "config", std::ios::app);
            config << "[filter \"x\"]\n\tclean = cat\n";
        }
        if (shape == Shape::RebaseStop) {
            write("a.txt", "a\n");
            repo->commit_all("a");
            (void)repo->git_result(
                {"-c", "sequence.editor=sed -i 1s/^pick/edit/", "rebase", "-i", "HEAD~1"});
        }
        if (shape == Shape::Deleted)
            fs::remove_all(dir);
    }

    [[nodiscard]] Result<WorkspaceReadinessOverview> overview(bool fetch) const {
        return workspace_readiness_overview_with_path_entries(
            ws.root(), {{.path = "app"}}, fetch, {bin.path()});
    }
};

bool has(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

struct OverviewCase {
    const char* name;
    Shape shape;
    bool fetch;
    const char* state;
    const char* headline;
    const char* blocker;     // must be listed; "" for none at all
    const char* next_action; // must be listed; "" when none is checked
};

class ReadinessVerdict : public testing::TestWithParam<OverviewCase> {};

TEST_P(ReadinessVerdict, state_blockers_and_next_actions) {
    const OverviewCase& c = GetParam();
    const Fixture fx(c.shape);
    const auto overview = fx.overview(c.fetch);
    ASSERT_TRUE(overview) << overview.error().message();
    ASSERT_EQ(overview->projects.size(), 1U);
    const auto& row = overview->projects[0];
    EXPECT_EQ(row.readiness.state, c.state);
    EXPECT_EQ(row.readiness.headline, c.headline);
    EXPECT_EQ(row.ready, std::string_view(c.state) == "ready");
    EXPECT_EQ(row.readiness.reasons, row.blockers);
    EXPECT_EQ(row.blocker_count, row.blockers.size());
    if (std::string_view(c.blocker).empty()) {
        EXPECT_TRUE(row.blockers.empty());
    } else {
        EXPECT_TRUE(has(row.blockers, c.blocker)) << testing::PrintToString(row.blockers);
    }
    if (!std::string_view(c.next_action).empty()) {
        EXPECT_TRUE(has(row.next_actions, c.next_action))
            << testing::PrintToString(row.next_actions);
    }
    EXPECT_EQ(row.readiness.primary_action.has_value(), !row.next_actions.empty());
    if (!row.next_actions.empty()) {
        EXPECT_EQ(*row.readiness.primary_action, row.next_actions.front());
    }
    EXPECT_EQ(overview->readiness_state_counts.at(c.state), 1U);
    EXPECT_EQ(overview->ready_count + overview->attention_count, 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Projects,
    ReadinessVerdict,
    testing::Values(
        OverviewCase{"ready", Shape::Ready, false, "ready", "project is ready on this machine", "", ""},
        OverviewCase{"dirty",
             Shape::Dirty,
             false,
             "blocked",
             "local Git changes need a human decision",
             "Git working tree has uncommitted changes",
             "commit, stash, or clean local Git changes"},
        OverviewCase{"no_contract",
             Shape::NoContract,
             false,
             "missing",
             "env contract is missing",
             "env contract is missing",
             "zorvel env init app"},
        OverviewCase{"deleted",
             Shape::Deleted,
             false,
             "missing",
             "indexed project path is missing",
             "indexed project path is missing",
             ""},
        OverviewCase{"not_git",
             Shape::NotGit,
             false,
             "fix",
             "Git readiness could not be checked",
             "git freshness could not be checked",
             ""},
        OverviewCase{"vault_missing",
             Shape::VaultMissing,
             false,
             "fix",
             "local encrypted vault needs attention",
             "local encrypted vault values are missing",
             ""},
        OverviewCase{"fetch_unavailable",
             Shape::FetchFails,
             true,
             "fix",
             "Git freshness needs attention",
             "Git freshness is not proven",
             "zorvel git freshness app --fetch"},
        OverviewCase{"fetch_not_asked",
             Shape::FetchFails,
             false,
             "ready",
             "project is ready on this machine",
             "",
             ""},
        OverviewCase{"refused",
             Shape::Refused,
             false,
             "blocked",
             "Git status is unknown",
             "the repository's own config names a program to run: `filter.x.clean`; Larkspan "
             "does not run it",
             "review the program the repository's own config names; Larkspan runs no git there "
             "while it stays"},
        OverviewCase{"rebase_stop",
             Shape::RebaseStop,
             true,
             "blocked",
             "a Git command is in progress",
             "an interactive rebase is in progress on branch `main`: finish it with `git rebase "
             "--continue` or abort it with `git rebase --abort`",
             "finish it with `git rebase --continue` or abort it with `git rebase --abort`"}),
    [](const auto& c) { return std::string(c.param.name); });

// What git could not tell, or a command in progress, is the row's first word and action:
// no setup advice before it, no fetch offered, and the status unknown rather than clean.
TEST(ReadinessOverview, an_unread_or_busy_repository_leads_and_offers_no_fetch) {
    for (const Shape shape : {Shape::Refused, Shape::RebaseStop}) {
        const Fixture fx(shape);
        const auto overview = fx.overview(true);
        ASSERT_TRUE(overview) << overview.error().message();
        const auto& row = overview->projects[0];
        ASSERT_FALSE(row.next_actions.empty());
        EXPECT_EQ(row.blockers.front(), row.readiness.reason);
        EXPECT_EQ(row.readiness.primary_action, row.next_actions.front());
        for (const auto& action : row.next_actions)
            EXPECT_EQ(action.find("zorvel git freshness"), std::string::npos) << action;
        EXPECT_FALSE(row.git_ready);
        if (shape == Shape::Refused) {
            EXPECT_EQ(row.git_dirty, std::nullopt);
            EXPECT_EQ(row.git_status_reason, row.readiness.reason);
        } else {
            ASSERT_TRUE(row.git_operation);
            EXPECT_EQ(row.git_operation->state, "interactive_rebase");
        }
    }
}

// A request's git reads (the discovery of its repositories, each row's status) run in the
// sandboxes its record keeps, and answer as they do in sandboxes of their own.
TEST(ReadinessOverview, a_requests_git_reads_share_its_sandboxes_and_answer_the_same) {
    const auto hosts_kept = [](const process::SandboxRecord& record) {
        auto& pool = process::detail::sandbox_hosts_of(record);
        const std::lock_guard lock(pool.mutex);
        return pool.hosts.size();
    };
    const bool shared = process::sandbox_status().state == process::SandboxState::on;
    for (const Shape shape : {Shape::Ready, Shape::Dirty, Shape::Refused}) {
        const Fixture fx(shape);
        // What the setup checks ask git for, tracked: both are answered in the request too.
        fx.ws.write("app/ios/Package.swift", "// swift-tools-version:5.9\n");
        fx.ws.write("app/models/.gitattributes", "*.onnx filter=lfs diff=lfs merge=lfs -text\n");
        fx.repo->git({"add", "--", "ios", "models"});
        const process::SandboxRecord request;
        auto alone = state::LocalState::open_read_only(fx.ws.root());
        const auto apart = workspace_readiness_overview_with_path_entries(
            fx.ws.root(), {{.path = "app"}}, false, {fx.bin.path()}, handed_state(alone));
        auto opened = state::LocalState::open_read_only(fx.ws.root());
        const auto together = workspace_readiness_overview_with_path_entries(
            fx.ws.root(), {{.path = "app"}}, false, {fx.bin.path()}, handed_state(opened), request);
        ASSERT_TRUE(apart && together);
        ASSERT_EQ(together->projects.size(), 1U);
        EXPECT_EQ(to_json(together->projects[0]).dump(), to_json(apart->projects[0]).dump());
        if (shape != Shape::Refused) {
            const auto& row = together->projects[0];
            EXPECT_TRUE(
                std::any_of(row.not_checked.begin(),
                            row.not_checked.end(),
                            [](const auto& s) { return s.starts_with("`ios/Package.swift`"); }))
                << testing::PrintToString(row.not_checked);
            EXPECT_TRUE(std::any_of(row.setup_tool_checks.begin(),
                                    row.setup_tool_checks.end(),
                                    [](const auto& check) { return check.name == "git_lfs"; }));
        }
        if (shared && shape != Shape::Refused) {
            EXPECT_GT(hosts_kept(request), 0U);
        }
        const process::SandboxRecord discovery;
        const auto found_apart = workspace::indexable_workspace_projects(fx.ws.root());
        const auto found = workspace::indexable_workspace_projects(fx.ws.root(), discovery);
        ASSERT_TRUE(found && found_apart);
        ASSERT_EQ(found->size(), found_apart->size());
        for (std::size_t i = 0; i < found->size(); ++i) {
            EXPECT_EQ((*found)[i].dirty, (*found_apart)[i].dirty) << (*found)[i].path;
        }
        if (shared && shape != Shape::Refused) {
            EXPECT_GT(hosts_kept(discovery), 0U);
        }
    }
}

// Each thing no check was made for is named on its row; a checked, ready row names none.
TEST(ReadinessOverview, each_thing_not_checked_is_listed_on_its_row) {
    const Fixture ready(Shape::Ready);
    const auto checked = ready.overview(false);
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_TRUE(checked->projects[0].ready);
    EXPECT_EQ(checked->projects[0].not_checked, std::vector<std::string>{});

    const Fixture ruby(Shape::Ready);
    ruby.ws.write("app/Gemfile", "source 'https://rubygems.org'\nruby '3.3.0'\n");
    ruby.repo->commit_all("gemfile");
    const auto unread = ruby.overview(false);
    ASSERT_TRUE(unread) << unread.error().message();
    const auto& row = unread->projects[0];
    EXPECT_FALSE(row.ready);
    EXPECT_TRUE(std::any_of(row.not_checked.begin(), row.not_checked.end(), [](const auto& s) {
        return s.find("Gemfile") != std::string::npos;
    })) << testing::PrintToString(row.not_checked);

    const Fixture refused(Shape::Refused);
    const auto unknown = refused.overview(false);
    ASSERT_TRUE(unknown) << unknown.error().message();
    const auto& git_row = unknown->projects[0];
    ASSERT_TRUE(git_row.git_status_reason);
    EXPECT_TRUE(has(git_row.not_checked, *git_row.git_status_reason))
        << testing::PrintToString(git_row.not_checked);
}

TEST(ReadinessOverview, missing_tools_and_deleted_path_details) {
    const Fixture no_tools(Shape::NoTools);
    const auto tools = no_tools.overview(false);
    ASSERT_TRUE(tools) << tools.error().message();
    const auto& row = tools->projects[0];
    EXPECT_FALSE(row.setup_machine_ready);
    EXPECT_TRUE(has(row.blockers, "local setup tools are missing"));
    EXPECT_NE(row.readiness.state, "ready");
    // The setup hints merged twice (not ready, not machine ready) are listed once.
    auto sorted = row.next_actions;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());

    const Fixture deleted(Shape::Deleted);
    const auto gone = deleted.overview(false);
    ASSERT_TRUE(gone);
    const auto& g = gone->projects[0];
    EXPECT_FALSE(g.path_exists);
    EXPECT_EQ(g.git_error, "indexed project path is missing");
    EXPECT_EQ(g.blockers.front(), "indexed project path is missing");
    const std::string root = deleted.ws.root().string();
    EXPECT_EQ(g.next_actions.front(),
              "restore or hydrate `app` and run `zorvel index " + root + "`");
}

TEST(ReadinessOverview, no_projects_still_reports_device_and_policy) {
    const test::TempWorkspace ws;
    const auto overview = workspace_readiness_overview_with_path_entries(ws.root(), {}, false, {});
    ASSERT_TRUE(overview) << overview.error().message();
    EXPECT_EQ(overview->project_count, 0U);
    EXPECT_EQ(overview->attention_count, 0U);
    EXPECT_TRUE(overview->readiness_state_counts.empty());
    const auto json = to_json(*overview);
    EXPECT_TRUE(json["readiness_state_counts"].is_object());
    EXPECT_TRUE(json["device"].is_object());
    EXPECT_TRUE(json["cloud_policy"].is_object());
    EXPECT_FALSE(json["secret_values_returned"].get<bool>());
    EXPECT_FALSE(overview->device.ready);
}

TEST(ReadinessOverview, placeholder_counts_come_from_both_manifests) {
    const test::TempWorkspace ws;
    ws.write("app/README", "x\n");
    ws.write(".zorvel/cloud-snapshot.yaml",
             "entries:\n  - path: app/src/a.ts\n  - path: app/b.ts\n  - path: other/c\n");
    const auto overview =
        workspace_readiness_overview_with_path_entries(ws.root(), {{.path = "app"}}, false, {});
    ASSERT_TRUE(overview) << overview.error().message();
    EXPECT_TRUE(overview->placeholder_manifest_exists);
    EXPECT_EQ(overview->placeholder_entry_count, 3U);
    EXPECT_EQ(overview->placeholder_skeleton_dir_count, 3U); // app, app/src, other
    EXPECT_EQ(overview->projects[0].placeholder_entry_count, 2U);

    ws.write(".zorvel/cloud-objects.yaml", "schema_version: 1\n");
    EXPECT_FALSE(
        workspace_readiness_overview_with_path_entries(ws.root(), {{.path = "app"}}, false, {}));
}

TEST(ReadinessOverview, shell_active_project_names_are_quoted_in_hints) {
    const test::TempWorkspace ws;
    ws.write("we$ird/README", "x\n");
    const auto overview =
        workspace_readiness_overview_with_path_entries(ws.root(), {{.path = "we$ird"}}, false, {});
    ASSERT_TRUE(overview) << overview.error().message();
    const auto& next = overview->projects[0].next_actions;
    EXPECT_TRUE(has(next, "zorvel env init 'we$ird'")) << testing::PrintToString(next);
    EXPECT_TRUE(has(next, "zorvel setup check 'we$ird'"));

    // A blank is shell syntax too: the name stays one argument.
    ws.write("my app/README", "x\n");
    const auto spaced =
        workspace_readiness_overview_with_path_entries(ws.root(), {{.path = "my app"}}, false, {});
    ASSERT_TRUE(spaced) << spaced.error().message();
    EXPECT_TRUE(has(spaced->projects[0].next_actions, "zorvel setup check 'my app'"))
        << testing::PrintToString(spaced->projects[0].next_actions);
}

// One broken project gets a blocked row naming the cause; the others are still reported.
TEST(ReadinessOverview, broken_projects_get_blocked_rows) {
    const test::TempWorkspace ws;
    const test::TempDir elsewhere;
    ws.write("app/README", "x\n");
    ws.write("linked/.zorvel/env.yaml", k_vault_contract);
    fs::create_directory_symlink(elsewhere.path(), ws.root() / "linked/.zorvel/vault-local");
    const auto overview = workspace_readiness_overview_with_path_entries(
        ws.root(), {{.path = "../x"}, {.path = "app"}, {.path = "linked"}}, false, {});
    ASSERT_TRUE(overview) << overview.error().message();
    ASSERT_EQ(overview->projects.size(), 3U);
    for (const auto index : {0U, 2U}) {
        const auto& row = overview->projects[index];
        EXPECT_EQ(row.readiness.state, "blocked") << row.project;
        EXPECT_FALSE(row.ready);
        ASSERT_EQ(row.blockers.size(), 1U);
        EXPECT_TRUE(row.blockers[0].starts_with("project readiness could not be checked: "))
            << row.blockers[0];
    }
    EXPECT_NE(overview->projects[2].blockers[0].find("symbolic link"), std::string::npos)
        << overview->projects[2].blockers[0];
    // The headline's why goes with it, named below the root, never by the root itself.
    for (const auto index : {0U, 2U}) {
        const auto& verdict = overview->projects[index].readiness;
        ASSERT_TRUE(verdict.reason.has_value()) << overview->projects[index].project;
        EXPECT_EQ(overview->projects[index].blockers[0],
                  "project readiness could not be checked: " + *verdict.reason);
        EXPECT_EQ(verdict.reason->find(ws.root().string()), std::string::npos) << *verdict.reason;
        EXPECT_EQ(to_json(overview->projects[index])["readiness"]["reason"], *verdict.reason);
    }
    EXPECT_NE(overview->projects[2].readiness.reason->find("linked/.zorvel"), std::string::npos)
        << *overview->projects[2].readiness.reason;
    EXPECT_EQ(overview->projects[1].readiness.reason, std::nullopt);
    EXPECT_TRUE(to_json(overview->projects[1])["readiness"]["reason"].is_null());
    EXPECT_EQ(overview->projects[1].readiness.headline != "project readiness could not be checked",
              true);
    EXPECT_EQ(overview->readiness_state_counts.at("blocked"), 2U);
    EXPECT_EQ(overview->attention_count, 3U);
}

struct CountCase {
    const char* project;
    std::uint64_t expected;
};

class PlaceholderCount : public testing::TestWithParam<CountCase> {};

TEST_P(PlaceholderCount, counts_paths_at_or_below_project) {
    const std::vector<std::string> paths{"app", "app/a.txt", "app/sub/b", "apple/x", "other/y"};
    EXPECT_EQ(placeholder_count_for_project(paths, GetParam().project), GetParam().expected);
    vfs::CloudSnapshotPlaceholderManifest manifest;
    for (const auto& path : paths)
        manifest.entries.push_back({.path = path});
    const auto index = vfs::PlaceholderIndex::from_manifests(manifest, std::nullopt);
    EXPECT_EQ(vfs::placeholder_count_under(index, GetParam().project), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names,
                         PlaceholderCount,
                         testing::Values(CountCase{".", 5},
                                         CountCase{"app", 3},
                                         CountCase{"app/", 2},
                                         CountCase{"app//", 2},
                                         CountCase{"none", 0}));

TEST(ReadinessHelpers, headline_fallback_and_extend_unique) {
    EXPECT_EQ(setup_headline_or("   ", "fallback"), "fallback");
    EXPECT_EQ(setup_headline_or("", "fallback"), "fallback");
    EXPECT_EQ(setup_headline_or(" kept ", "fallback"), " kept ");
    std::vector<std::string> target{"a", "b"};
    extend_unique(target, {"b", "c", "A", "c"});
    EXPECT_EQ(target, (std::vector<std::string>{"a", "b", "c", "A"}));
}

TEST(ReadinessHelpers, verdict_order_prefers_earlier_lines) {
    ReadinessFacts facts{.ready = false,
                         .path_exists = true,
                         .setup_ready = false,
                         .setup_machine_ready = false,
                         .env_contract_exists = false,
                         .env_ready = false,
                         .vault_ready = false,
                         .git_dirty = false,
                         .git_ready = false,
                         .git_error = true,
                         .setup_readiness_state = "fix",
                         .setup_readiness_headline = " "};
    auto v = readiness_status_summary(facts, {"b1"}, {});
    EXPECT_EQ(v.state, "fix");
    EXPECT_EQ(v.headline, "setup metadata is incomplete");
    EXPECT_EQ(v.primary_action, std::nullopt);
    facts.setup_ready = true;
    facts.env_contract_exists = true;
    facts.setup_readiness_state = "missing";
    v = readiness_status_summary(facts, {}, {"x"});
    EXPECT_EQ(v.state, "missing");
    EXPECT_EQ(v.headline, "local setup tools need attention");
    facts.setup_machine_ready = true;
    facts.vault_ready = true;
    facts.env_ready = true;
    facts.git_error_reason = "not a git repository";
    v = readiness_status_summary(facts, {}, {});
    EXPECT_EQ(v.headline, "Git readiness could not be checked");
    EXPECT_EQ(v.reason, "not a git repository");
    facts.git_error = false;
    facts.git_ready = true;
    v = readiness_status_summary(facts, {}, {});
    EXPECT_EQ(v.headline, "readiness needs attention");
    EXPECT_EQ(v.reason, std::nullopt); // a cause goes only with the headline it explains
}

// A freshness check that fails names its cause beside the headline; the blocker stays the
// fixed text.
TEST(ReadinessOverview, a_failed_git_check_says_why) {
    const Fixture fx(Shape::NotGit);
    const auto overview = fx.overview(false);
    ASSERT_TRUE(overview) << overview.error().message();
    const auto& row = overview->projects[0];
    ASSERT_EQ(row.readiness.headline, "Git readiness could not be checked");
    ASSERT_TRUE(row.readiness.reason.has_value());
    EXPECT_FALSE(row.readiness.reason->empty());
    EXPECT_EQ(row.readiness.reason->find(fx.ws.root().string()), std::string::npos)
        << *row.readiness.reason;
    EXPECT_EQ(row.git_error, "git freshness could not be checked");
}

struct ReasonCase {
    const char* name;
    ZorvelError error; // "{root}" stands for the workspace root
    std::string shown;
};

ZorvelError with_root(const ZorvelError& e, const std::string& root) {
    auto fill = [&](std::string t) {
        for (auto at = t.find("{root}"); at != std::string::npos; at = t.find("{root}"))
            t.replace(at, 6, root);
        return t;
    };
    switch (e.kind()) {
    case ErrorKind::Io:
        return ZorvelError::io(fill(e.text()));
    case ErrorKind::Yaml:
        return ZorvelError::yaml(fill(e.text()));
    case ErrorKind::Git:
        return ZorvelError::git(fill(e.text()));
    case ErrorKind::PathOutsideRoot:
        return ZorvelError::path_outside_root(fill(e.path().string()), fill(e.root().string()));
    default:
        return ZorvelError::invalid_command(fill(e.text()));
    }
}

class ShownReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(ShownReason, is_plain_screened_and_workspace_relative) {
    const test::TempWorkspace ws;
    const auto& c = GetParam();
    EXPECT_EQ(shown_reason(ws.root(), with_root(c.error, ws.root().string())), c.shown);
    // The root as the file system names it is made relative the same way.
    std::error_code ec;
    const auto canonical = fs::canonical(ws.root(), ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(shown_reason(ws.root(), with_root(c.error, canonical.string())), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Errors,
    ShownReason,
    testing::Values(
        ReasonCase{"file_under_root",
                   ZorvelError::io("failed to open `{root}/api/.zorvel/env.yaml`: denied"),
                   "I/O error: failed to open `api/.zorvel/env.yaml`: denied"},
        ReasonCase{"quoted_name_with_a_blank",
                   ZorvelError::yaml("`{root}/my app/.zorvel/env.yaml`: bad indent"),
                   "YAML error: `my app/.zorvel/env.yaml`: bad indent"},
        ReasonCase{"an_apostrophe_opens_no_quote",
                   ZorvelError::io("couldn't read /home/ann/x, it's {root}/gone"),
                   "I/O error: couldn't read [local path], it's gone"},
        ReasonCase{"a_quoted_command_is_screened_word_by_word",
                   ZorvelError::io("ran `cd /home/ann && make` in {root}/web"),
                   "I/O error: ran `cd [local path] && make` in web"},
        ReasonCase{"bare_path_before_a_colon",
                   ZorvelError::io("{root}/web/x: gone"),
                   "I/O error: web/x: gone"},
        ReasonCase{"outside_paths",
                   ZorvelError::io("read /home/ann/.ssh/config and ~/notes and C:\\Users\\ann"),
                   "I/O error: read [local path] and [local path] and [local path]"},
        ReasonCase{"outside_the_root",
                   ZorvelError::path_outside_root("{root}/../x", "{root}"),
                   "path ../x is outside workspace root ."},
        ReasonCase{"own_refusal_drops_its_lead",
                   ZorvelError::invalid_command("`{root}/app/.zorvel/vault-local` is a link"),
                   "`app/.zorvel/vault-local` is a link"},
        ReasonCase{"secret_looking",
                   ZorvelError::git("fatal: https://ann:hunter2secret@example.com/r.git"),
                   "[redacted]"},
        ReasonCase{"controls_and_length",
                   ZorvelError::git("a\x1b[31mb " + std::string(100, 'x')),
                   "git command failed: a?[31mb " + std::string(52, 'x') + "…"}),
    [](const auto& c) { return std::string(c.param.name); });

// A linked worktree of an indexed project (the one an agent works in) reads as that
// project, saying so, never as no project at all.
TEST(ProjectHealth, a_linked_worktree_reads_as_its_project) {
    const Fixture fx(Shape::Ready);
    fx.repo->git({"worktree", "add", "-q", "-b", "task", (fx.ws.root() / "app-task").string()});
    const std::vector<state::StateProject> projects{{.path = "app"}};
    const auto health =
        workspace_project_health_overview(fx.ws.root(), projects, false, "app-task");
    ASSERT_TRUE(health) << health.error().message();
    ASSERT_EQ(health->projects.size(), 1U);
    EXPECT_EQ(health->projects[0].project, "app");
    EXPECT_EQ(health->project_count, 1U);
    EXPECT_EQ(health->project_note,
              std::optional<std::string>(
                  "the path is a worktree of project `app`: its health is that project's"));
    EXPECT_EQ(to_json(*health)["project_note"], *health->project_note);
}

// Health rows over the same fixture.
TEST(ProjectHealth, filter_forms) {
    const Fixture fx(Shape::Ready);
    const std::vector<state::StateProject> projects{{.path = "app"}, {.path = "gone"}};
    const auto all = workspace_project_health_overview(fx.ws.root(), projects, false, std::nullopt);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->project_filter, std::nullopt);
    ASSERT_EQ(all->projects.size(), 2U);
    EXPECT_EQ(all->projects[0].project, "app");
    EXPECT_TRUE(all->projects[0].ready);
    const auto& gone = all->projects[1];
    EXPECT_EQ(gone.readiness_state, "missing");
    EXPECT_EQ(gone.readiness_headline, "indexed project path is missing");
    EXPECT_TRUE(gone.primary_action.has_value());
    EXPECT_GT(gone.blocker_count, 0U);

    const auto one = workspace_project_health_overview(fx.ws.root(), projects, false, "./app/");
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(one->project_filter, "app");
    ASSERT_EQ(one->projects.size(), 1U);
    EXPECT_EQ(one->ready_count, 1U);

    const auto none = workspace_project_health_overview(fx.ws.root(), projects, false, "nowhere");
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(none->project_filter, "nowhere");
    EXPECT_TRUE(none->projects.empty());
    EXPECT_EQ(none->project_count, 0U);
    EXPECT_TRUE(none->readiness_state_counts.empty());

    // A filter is a project argument: what leads out of the root or into its internals is
    // refused, and nothing is created on the way.
    test::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), fx.ws.root() / "out");
    for (const auto& [filter, kind] : std::vector<std::pair<std::string, ErrorKind>>{
             {"../elsewhere", ErrorKind::PathOutsideRoot},
             {"out", ErrorKind::PathOutsideRoot},
             {"out/app", ErrorKind::PathOutsideRoot},
             {elsewhere.path().string(), ErrorKind::PathOutsideRoot},
             {"app\nx", ErrorKind::InvalidCommand},
             {"app/.git", ErrorKind::InvalidCommand}}) {
        const auto refused =
            workspace_project_health_overview(fx.ws.root(), projects, false, filter);
        ASSERT_FALSE(refused) << filter;
        EXPECT_EQ(refused.error().kind(), kind) << refused.error().message();
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_FALSE(fs::exists(fx.ws.state_db()));
}

} // namespace
} // namespace zorvel::readiness
