/*
 * Checks the reports that prepare a project for an agent and hand a worktree session over, along
 * with the audit details drawn from them. Handoff cases build a session value by hand around a
 * temporary folder, while the prepare tests run against real Git repositories inside a temporary
 * workspace. The later tests put links, loops, files and folders where a contract or project is
 * expected, then ask several reports about the same place to see that they agree on what is
 * missing. Fixtures must finish laying out the disk before a report is asked for, since the
 * reports read it.
 */
#include <zorvel/env/overview.hpp>
#include <zorvel/readiness/agent.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/setup/overview.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zorvel::readiness {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct QuoteCase {
    // Becomes part of the generated test name, so it must be unique and hold just ASCII letters,
    // digits and underscores.
    std::string name;
    std::string value;
    std::string quoted;
};

class QuoteArg : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArg, writes_a_paste_safe_argument) {
    EXPECT_EQ(quote_arg(GetParam().value), GetParam().quoted);
}

// Letters, digits and `/`, `-`, `_`, `.` and `:` pass bare, while an empty value still needs
// quotes to remain an argument. Single quotes keep `$`, `"` and backquotes literal in a shell. A
// single quote cannot stand inside them, so `it's` closes the quotes, adds an escaped quote and
// opens them again: `'it'\''s'`.
INSTANTIATE_TEST_SUITE_P(
    Values,
    QuoteArg,
    testing::Values(QuoteCase{"empty", "", "''"},
                    QuoteCase{"plain", "apps/web-1_x.y:z", "apps/web-1_x.y:z"},
                    QuoteCase{"blank", "my app", "'my app'"},
                    QuoteCase{"non_ascii", "caf\xc3\xa9", "'caf\xc3\xa9'"},
                    QuoteCase{"dollar", "a$HOME", "'a$HOME'"},
                    QuoteCase{"double_quote", "a\"b", "'a\"b'"},
                    QuoteCase{"single_quote_and_backquote", "it's `x`", "'it'\\''s `x`'"}),
    [](const auto& c) { return c.param.name; });

StateWorktreeReadiness readiness(bool ready, Strings next) {
    StateWorktreeReadiness r;
    r.ready = ready;
    r.next_actions = std::move(next);
    return r;
}

struct HandoffCase {
    std::string name;
    std::string status;
    bool present = true;
    std::optional<StateWorktreeReadiness> readiness;
    bool ready = false;
    Strings next; // "{target}" and "{root}" stand for the quoted paths
};

class Handoff : public testing::TestWithParam<HandoffCase> {};

TEST_P(Handoff, judges_the_session_and_lists_next_actions) {
    const HandoffCase& c = GetParam();
    test::TempDir dir;
    // The blanks in both folder names force quoting, so each expected command can wrap these paths
    // in single quotes without calling `quote_arg` itself.
    const fs::path root = dir.path() / "my root";
    const fs::path target = root / ".zorvel" / "worktrees" / "app task";
    if (c.present)
        fs::create_directories(target);
    // The session is a plain value: `repo` names a folder that is not created, and the report
    // still has to be made.
    StateWorktreeSession session;
    session.id = 42;
    session.repo = (root / "app").string();
    session.task = "fix it";
    session.target = target.string();
    session.status = c.status;
    session.readiness = c.readiness;

    const auto report = agent_handoff_report(root, session);
    const std::string qt = "'" + target.string() + "'";
    const std::string qr = "'" + root.string() + "'";
    Strings expected;
    // `{cd}` and `{prepare}` each stand for a whole line. They are expanded here because the
    // temporary paths are not known when the cases are listed; other lines are compared as
    // written.
    for (std::string line : c.next) {
        if (line == "{cd}")
            line = "cd " + qt;
        if (line == "{prepare}")
            line = "zorvel agent prepare '" + session.repo + "' 'fix it' --root " + qr + " --fetch";
        expected.push_back(line);
    }
    EXPECT_EQ(report.ready, c.ready);
    // The match is exact and case-sensitive, so the status `Active` does not count as active.
    EXPECT_EQ(report.active, c.status == "active");
    EXPECT_EQ(report.target_exists, c.present);
    EXPECT_EQ(report.next_actions, expected);
    EXPECT_EQ(report.session, session);
    // The three commands are filled in for every case, including those whose session is not ready
    // or whose target is gone.
    EXPECT_EQ(report.commands.enter_worktree, "cd " + qt);
    EXPECT_EQ(report.commands.inspect_session, "zorvel worktree inspect --id 42 --root " + qr);
    EXPECT_EQ(report.commands.clean_session, "zorvel worktree clean " + qt + " --root " + qr);

    // The whole detail: the session and its verdict, never the repository or a command.
    const json::Json detail = {{"active", c.status == "active"},
                               {"file_contents_returned", false},
                               {"next_action_count", expected.size()},
                               {"readiness_known", c.readiness.has_value()},
                               {"ready", c.ready},
                               {"secret_values_returned", false},
                               {"session_id", 42},
                               {"status", c.status},
                               {"surface", "mcp"},
                               {"target", session.target},
                               {"target_exists", c.present},
                               {"task", "fix it"}};
    EXPECT_EQ(agent_handoff_audit_detail("mcp", report), detail);
}

const std::string k_gone = "worktree target is not present on this machine";
const std::string k_stale = "create a new worktree before handing this session to an agent";

// A ready session offers just the `cd` line and drops its stored actions. An inactive status or an
// absent target overrides a stored ready verdict; when both apply, the stale line comes before the
// gone line. With no stored readiness the answer is the prepare command, and with a negative one
// the stored actions are copied in order, duplicates included.
INSTANTIATE_TEST_SUITE_P(
    Sessions,
    Handoff,
    testing::Values(
        HandoffCase{"ready", "active", true, readiness(true, {"ignored"}), true, {"{cd}"}},
        HandoffCase{"target_removed", "active", false, readiness(true, {}), false, {k_gone}},
        HandoffCase{"cleaned", "cleaned", true, readiness(true, {}), false, {k_stale}},
        HandoffCase{
            "cleaned_and_gone", "Active", false, readiness(true, {}), false, {k_stale, k_gone}},
        HandoffCase{"no_readiness", "active", true, std::nullopt, false, {"{prepare}"}},
        HandoffCase{"not_ready_copies_duplicates",
                    "active",
                    true,
                    readiness(false, {"a", "b", "a"}),
                    false,
                    {"a", "b", "a"}}),
    [](const auto& c) { return c.param.name; });

class PrepareReport : public testing::Test {
protected:
    // The second file is written after the commit, which leaves the repository dirty for the tests
    // that use this fixture.
    void SetUp() override {
        app_.write("README.md", "app\n");
        app_.commit_all();
        app_.write("notes.txt", "uncommitted\n");
    }

    // `ws_` must stay declared before `app_`: members are initialised in declaration order, and
    // the repository is placed under `ws_.root()`. Destruction runs the other way, so the
    // workspace outlives the repository object.
    test::TempWorkspace ws_;
    test::GitRepo app_{test::GitRepo::InDirectory{ws_.root() / "app"}};
};

TEST_F(PrepareReport, a_dirty_project_without_contract_is_not_ready) {
    const auto report =
        prepare_agent_report_with_options(ws_.root(), app_.path(), "Fix It", false, false);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->project, "app");
    // The task is reported in the form the worktree plan gives it: `Fix It` becomes `Fix-It`, as
    // the detail below shows.
    EXPECT_EQ(report->task, report->worktree.plan.task);
    EXPECT_FALSE(report->ready);
    EXPECT_FALSE(report->checks.git_ready);
    EXPECT_FALSE(report->checks.env_ready);
    EXPECT_FALSE(report->env.exists);
    EXPECT_EQ(report->env_repair_actions.size(), 1U);
    const auto& next = report->next_actions;
    // Matches a whole line, so a hint with extra words around the text would not count.
    const auto has = [&](const std::string& line) {
        return std::find(next.begin(), next.end(), line) != next.end();
    };
    EXPECT_TRUE(has("zorvel env init app"));
    EXPECT_TRUE(has("commit, stash, or clean local Git changes"));
    // Without version verification the report leaves no state database behind; the caching test
    // below shows the opposite case.
    EXPECT_FALSE(fs::exists(ws_.state_db()));

    // The whole detail: counts and verdicts, the one path being the planned worktree's.
    const json::Json detail = {{"env_action_group_count", 1},
                               {"env_contract_exists", false},
                               {"env_invalid_count", 0},
                               {"env_missing_count", 0},
                               {"env_provider_unavailable_count", 0},
                               {"env_ready", false},
                               {"env_repair_action_count", 1},
                               {"env_variable_count", 0},
                               {"env_vault_missing_count", 0},
                               {"env_vault_orphan_count", 0},
                               {"env_vault_ready", true},
                               {"env_vault_required", false},
                               {"env_vault_status", "not_required"},
                               {"fetch_status", "not_requested"},
                               {"file_contents_returned", false},
                               {"git_dirty", true},
                               {"git_ready", false},
                               {"git_stale", false},
                               {"next_action_count", next.size()},
                               {"project", "app"},
                               {"ready", false},
                               {"rules_blocking_issue_count", 0},
                               {"rules_issue_count", 0},
                               {"rules_ready", true},
                               {"secret_values_returned", false},
                               {"setup_action_group_count", 1},
                               {"setup_machine_ready", false},
                               {"setup_next_action_count", 2},
                               {"setup_readiness_state", "missing"},
                               {"setup_ready", false},
                               {"setup_repair_action_count", 2},
                               {"setup_tool_unavailable_count", 0},
                               {"setup_version_checked_count", 0},
                               {"setup_version_command_output_returned", false},
                               {"setup_version_mismatch_count", 0},
                               {"setup_version_verification_requested", false},
                               {"setup_versions_ready", nullptr},
                               {"surface", "cli"},
                               {"task", "Fix-It"},
                               {"worktree_executed", false},
                               {"worktree_target", report->worktree.plan.target}};
    // The comparison is exact, so adding, renaming or dropping a key in the detail fails here.
    // `setup_versions_ready` is null because no verification was requested, which differs from the
    // false given when one was requested and found nothing to check. The env counts are zero and
    // the vault is ready, yet `env_ready` is false because the contract does not exist.
    EXPECT_EQ(agent_prepare_audit_detail("cli", *report), detail);
}

// The root's own label is empty: its hints name it `.`, never leave the argument out.
TEST(PrepareReportAtRoot, hints_name_the_root_as_a_dot) {
    test::TempWorkspace ws;
    test::GitRepo root_repo{test::GitRepo::InDirectory{ws.root()}};
    root_repo.write("README.md", "root\n");
    root_repo.commit_all();
    ws.write(".env.local", "");
    const auto report = prepare_agent_report_with_options(ws.root(), ws.root(), "t", false, false);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    const auto& next = report->next_actions;
    EXPECT_NE(std::find(next.begin(), next.end(), "zorvel env init ."), next.end())
        << testing::PrintToString(next);
    // An empty argument joined into a command leaves a trace: two blanks in the middle or one at
    // the end. Looking for both catches a lost `.` in any hint, not just in the one checked above.
    for (const auto& line : next) {
        EXPECT_EQ(line.find("  "), std::string::npos) << line;
        EXPECT_FALSE(line.ends_with(' ')) << line;
    }
    const bool scoped = std::any_of(next.begin(), next.end(), [](const std::string& line) {
        // The blank after the dot matters: it rules out a longer scope that merely starts with a
        // dot, and requires more of the command to follow.
        return line.find("--scope . ") != std::string::npos;
    });
    EXPECT_TRUE(scoped) << testing::PrintToString(next);
}

// The roles are swapped: the project folder serves as the root and the workspace that contains it
// is passed as the project, so the path lies above the root.
TEST_F(PrepareReport, refuses_a_project_outside_the_root) {
    const auto report =
        prepare_agent_report_with_options(app_.path(), ws_.root(), "task", false, false);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), ErrorKind::PathOutsideRoot);
}

TEST_F(PrepareReport, version_verification_is_cached_in_the_state_database) {
    // The last argument requests version verification. The first call finds nothing cached and
    // leaves the database in place; the second repeats the same arguments and must be answered
    // from the cache.
    const auto first =
        prepare_agent_report_with_options(ws_.root(), app_.path(), "task", false, true);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(first->setup_version_verification.has_value());
    EXPECT_FALSE(first->setup_version_verification->cache_hit);
    EXPECT_EQ(first->checks.setup_versions_ready,
              setup_version_verification_ready(*first->setup_version_verification));
    EXPECT_TRUE(fs::exists(ws_.state_db()));

    const auto second =
        prepare_agent_report_with_options(ws_.root(), app_.path(), "task", false, true);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->setup_version_verification->cache_hit);
    EXPECT_EQ(agent_prepare_audit_detail("mcp", *second)["setup_version_verification_requested"],
              true);
}

// A project with no version pin has nothing verified: unknown, never ready.
TEST_F(PrepareReport, versions_that_nothing_checked_are_not_ready) {
    const auto report =
        prepare_agent_report_with_options(ws_.root(), app_.path(), "task", false, true);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    ASSERT_TRUE(report->setup_version_verification.has_value());
    // The app repository holds no version pin, so the list of checks is empty. An empty list must
    // give false, where a plain "no check failed" test would pass it.
    EXPECT_TRUE(report->setup_version_verification->checks.empty());
    EXPECT_EQ(report->checks.setup_versions_ready, false);
    EXPECT_FALSE(report->ready);
    const auto& next = report->next_actions;
    EXPECT_NE(std::find(next.begin(),
                        next.end(),
                        "setup versions: no version pin was checked for this project"),
              next.end())
        << testing::PrintToString(next);
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller goes on. It creates no folders, so the parent has to exist first.
void put(const fs::path& path, std::string_view text) {
    std::ofstream(path) << text;
}

// The smallest contract these tests use: a schema version and three empty lists. The adjacent
// literals join into one text.
constexpr std::string_view k_valid_contract = "schema_version: 1\nvariables: []\ncommands: []\n"
                                              "generated_from: []\n";

struct PresenceCase {
    std::string name;
    // Lays out the project before anything reads it. `outside` is a separate temporary folder for
    // link targets.
    std::function<void(const fs::path& project, const fs::path& outside)> make;
    // The expected spelling from `files::presence_name`: `missing`, `present`, `link` or
    // `unreadable`.
    std::string state;
};

class ContractPresence : public testing::TestWithParam<PresenceCase> {
protected:
    void SetUp() override {
        app_.write("README.md", "app\n");
        app_.commit_all();
        // Runs after the commit, so whatever the case creates stays uncommitted and the commit is
        // the same for every case.
        GetParam().make(app_.path(), outside_.path());
    }

    // Looks for a fragment within a line, so callers can test for a hint without spelling out its
    // path argument.
    bool in(const Strings& lines, std::string_view text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    test::TempWorkspace ws_;
    test::TempDir outside_;
    test::GitRepo app_{test::GitRepo::InDirectory{ws_.root() / "app"}};
};

// Only a contract that is not there is invited to be made: a link is refused and an
// unreadable one named, in every answer that speaks of the contract.
TEST_P(ContractPresence, only_what_is_not_there_is_called_missing) {
    const bool missing = GetParam().state == "missing";
    // The first argument locates the contract on disk; the second is the label that notes must
    // quote. The label is relative to the workspace, so the note can be checked without the
    // temporary path.
    const auto read = env::read_project_contract(app_.path(), "app/.zorvel/env.yaml");
    EXPECT_EQ(files::presence_name(read.state), GetParam().state);
    EXPECT_EQ(read.contract.has_value(), GetParam().state == "present");
    if (!missing && !read.contract) {
        EXPECT_NE(read.note().find("`app/.zorvel/env.yaml`"), std::string::npos) << read.note();
    }

    const auto prepared =
        prepare_agent_report_with_options(ws_.root(), app_.path(), "task", false, false);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
    EXPECT_EQ(files::presence_name(prepared->env.state), GetParam().state);
    // Existence and readiness part ways here: a link or an unreadable contract exists but is not
    // ready, and just `present` gives both.
    EXPECT_EQ(prepared->env.exists, !missing);
    EXPECT_EQ(in(prepared->next_actions, "zorvel env init"), missing)
        << testing::PrintToString(prepared->next_actions);
    EXPECT_EQ(prepared->checks.env_ready, GetParam().state == "present");

    // The same folder is now put to the env overview and then to the workspace overview. Both must
    // draw the line between missing and present-but-refused where the prepare report does, or a
    // user would be told to create a contract over something already there.
    const auto env_overview = env::workspace_env_overview(ws_.root(), {"app"});
    ASSERT_TRUE(env_overview.has_value()) << env_overview.error().message();
    const auto& row = env_overview->projects.front();
    EXPECT_EQ(row.contract_exists, !missing);
    EXPECT_EQ(in(row.next_actions, "zorvel env init"), missing);

    const auto overview =
        workspace_readiness_overview_with_path_entries(ws_.root(), {{.path = "app"}}, false, {});
    ASSERT_TRUE(overview.has_value()) << overview.error().message();
    const auto& project = overview->projects.front();
    EXPECT_EQ(in(project.blockers, "env contract is missing"), missing)
        << testing::PrintToString(project.blockers);
    EXPECT_EQ(in(project.next_actions, "zorvel env init"), missing);
    // A contract there and unread is named among what was not checked.
    EXPECT_EQ(in(project.not_checked, "env.yaml"), !missing && GetParam().state != "present")
        << testing::PrintToString(project.not_checked);
}

// The cases split on what occupies the path, not on whether a contract could be reached through
// it. Both `missing` cases have nothing at the contract's name, whether or not the `.zorvel`
// folder is there.
INSTANTIATE_TEST_SUITE_P(
    States,
    ContractPresence,
    testing::Values(
        PresenceCase{"nothing_there", [](const fs::path&, const fs::path&) {}, "missing"},
        PresenceCase{
            "empty_zorvel_folder",
            [](const fs::path& p, const fs::path&) { fs::create_directories(p / ".zorvel"); },
            "missing"},
        PresenceCase{"a_valid_contract",
                     [](const fs::path& p, const fs::path&) {
                         fs::create_directories(p / ".zorvel");
                         put(p / ".zorvel/env.yaml", k_valid_contract);
                     },
                     "present"},
        PresenceCase{"a_dangling_link",
                     [](const fs::path& p, const fs::path& o) {
                         fs::create_directories(p / ".zorvel");
                         // `gone.yaml` is never created. A check that follows links, as
                         // `fs::exists` does, would call this missing, so the link itself has to
                         // be noticed.
                         fs::create_symlink(o / "gone.yaml", p / ".zorvel/env.yaml");
                     },
                     "link"},
        PresenceCase{"a_link_to_a_valid_contract",
                     [](const fs::path& p, const fs::path& o) {
                         // The target would parse as a valid contract, which shows that the link
                         // is refused for being a link and not for its content.
                         put(o / "env.yaml", k_valid_contract);
                         fs::create_directories(p / ".zorvel");
                         fs::create_symlink(o / "env.yaml", p / ".zorvel/env.yaml");
                     },
                     "link"},
        PresenceCase{"a_link_that_loops",
                     [](const fs::path& p, const fs::path&) {
                         fs::create_directories(p / ".zorvel");
                         // A relative target resolves from the link's own folder, so this link
                         // points to itself and following it cannot end.
                         fs::create_symlink("env.yaml", p / ".zorvel/env.yaml");
                     },
                     "link"},
        PresenceCase{"the_zorvel_folder_linked_elsewhere",
                     [](const fs::path& p, const fs::path& o) {
                         put(o / "env.yaml", k_valid_contract);
                         // Here `env.yaml` is a regular file and the link sits one level up, so
                         // looking at the last path component alone would miss it. `.zorvel` is
                         // not created first because the link takes that name.
                         fs::create_directory_symlink(o, p / ".zorvel");
                     },
                     "link"},
        PresenceCase{"the_zorvel_name_taken_by_a_file",
                     [](const fs::path& p, const fs::path&) { put(p / ".zorvel", "x\n"); },
                     "unreadable"},
        PresenceCase{"a_folder_in_its_place",
                     [](const fs::path& p, const fs::path&) {
                         // Creates `env.yaml` itself as a folder, so the name is taken but there
                         // is no text to read.
                         fs::create_directories(p / ".zorvel/env.yaml");
                     },
                     "unreadable"},
        PresenceCase{"a_contract_that_does_not_parse",
                     [](const fs::path& p, const fs::path&) {
                         fs::create_directories(p / ".zorvel");
                         // The list is opened and not closed, so the file can be read but is not
                         // valid YAML.
                         put(p / ".zorvel/env.yaml", "variables: [\n");
                     },
                     "unreadable"}),
    [](const auto& c) { return c.param.name; });

// A project folder that is there and cannot be read is not a missing one an index would prune.
TEST(ProjectFolderPresence, a_folder_that_cannot_be_opened_is_never_missing) {
    test::TempWorkspace ws;
    // A link to its own name: the entry is there, but it cannot be resolved to a folder.
    fs::create_symlink("loop", ws.root() / "loop");
    ws.write("file", "not a folder\n");
    // `gone` is listed but not created, which makes it the one row of the three that may be
    // offered for pruning.
    const auto overview = workspace_readiness_overview_with_path_entries(
        ws.root(), {{.path = "loop"}, {.path = "file"}, {.path = "gone"}}, false, {});
    ASSERT_TRUE(overview.has_value()) << overview.error().message();
    ASSERT_EQ(overview->projects.size(), 3U);
    for (const auto& row : overview->projects) {
        const bool gone = row.project == "gone";
        EXPECT_EQ(row.path_exists, !gone) << row.project;
        const bool prune =
            std::any_of(row.next_actions.begin(), row.next_actions.end(), [](const auto& l) {
                return l.find("--prune-missing") != std::string::npos;
            });
        EXPECT_EQ(prune, gone) << row.project << testing::PrintToString(row.next_actions);
        const bool init =
            std::any_of(row.next_actions.begin(), row.next_actions.end(), [](const auto& l) {
                return l.find("zorvel env init") != std::string::npos;
            });
        // An init hint is ruled out for the two entries that exist; for `gone` the check accepts
        // either answer.
        EXPECT_FALSE(init && !gone) << row.project << testing::PrintToString(row.next_actions);
    }
    // The setup overview has to make the same distinction. The rows are read by position, so they
    // must come back in the order the paths were given.
    const auto setup =
        setup::workspace_setup_overview_with_paths(ws.root(), {"loop", "file", "gone"}, {});
    ASSERT_TRUE(setup.has_value()) << setup.error().message();
    EXPECT_EQ(setup->projects[0].readiness_state, "not_checked");
    EXPECT_EQ(setup->projects[1].readiness_state, "not_checked");
    EXPECT_EQ(setup->projects[2].readiness_state, "missing");
    EXPECT_FALSE(setup->projects[0].ready);
}

} // namespace
} // namespace zorvel::readiness
