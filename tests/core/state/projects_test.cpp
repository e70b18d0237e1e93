#include "sqlite_cli.hpp"

#include <zorvel/state/index_doctor.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::state {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;

std::string sql(const TempWorkspace& ws, const std::string& query) {
    return test::sqlite3_cli(ws.state_db(), query).output;
}

TEST(ProjectIndex, merges_discovered_repositories_with_manifest_projects) {
    TempWorkspace ws;
    GitRepo api(GitRepo::InDirectory{ws.root() / "api"});
    GitRepo lib(GitRepo::InDirectory{ws.root() / "libs" / "core"});
    ws.write(
        ".zorvel/workspace.yaml",
        "schema_version: 1\nname: w\nroot: /w\nprojects:\n"
        "  - path: apps/web\n    remote: https://u:secret@example.com/web.git\n    branch: main\n"
        "  - path: ./api\n  - path: api\n    remote: git@h:ignored.git\n"
        "  - path: ../outside\n  - path: /abs/path\n  - path: ''\n");
    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state.has_value());
    const auto report = workspace::index_workspace(*state, ws.root());
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->project_count, 4U);

    const auto rows = list_projects(*state);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> paths;
    for (const auto& r : *rows)
        paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"./api", "api", "apps/web", "libs/core"}));
    const StateProject& web = (*rows)[2];
    EXPECT_EQ(web.remote, std::optional<std::string>("https://***@example.com/web.git"));
    EXPECT_EQ(web.branch, std::optional<std::string>("main"));
    EXPECT_EQ(web.default_branch, std::optional<std::string>("main"));
    EXPECT_EQ(web.dirty, false);
    EXPECT_EQ((*rows)[1].remote, std::nullopt); // the repository on disk wins over the entry
    EXPECT_EQ((*rows)[0].indexed_at, report->indexed_at);
    const auto json = json::dump_compact(json::OrderedJson((*rows)[1]));
    EXPECT_EQ(
        json,
        R"({"path":"api","remote":null,"branch":"main","default_branch":null,"dirty":false,"indexed_at":)"
            + std::to_string(report->indexed_at) + R"(,"status_reason":null})");

    EXPECT_EQ(sql(ws, "SELECT kind, subject, detail_json FROM events;"),
              "workspace_indexed|" + ws.root().string() + "|{\"project_count\":4}\n");
    EXPECT_EQ(sql(ws, "SELECT value FROM metadata WHERE key = 'last_indexed_at';"),
              std::to_string(report->indexed_at) + "\n");

    // A second run leaves exactly what is indexable now; a broken manifest changes nothing.
    fs::remove_all(ws.root() / "libs");
    ws.write(".zorvel/workspace.yaml", "schema_version: 1\nname: w\nroot: /w\nprojects: []\n");
    ASSERT_TRUE(workspace::index_workspace(*state, ws.root()).has_value());
    EXPECT_EQ(list_projects(*state)->size(), 1U);
    ws.write(".zorvel/workspace.yaml", "schema_version: [\n");
    EXPECT_EQ(workspace::index_workspace(*state, ws.root()).error().kind(), ErrorKind::Yaml);
    EXPECT_EQ(list_projects(*state)->size(), 1U);
    EXPECT_EQ(sql(ws, "SELECT count(*) FROM events;"), "2\n");
}

// A repository whose status did not run is kept unknown with the words of its kind, and
// rows of older databases (0 and 1 only) read as they always did.
TEST(ProjectIndex, keeps_an_unread_status_unknown_and_reads_old_rows) {
    TempWorkspace ws;
    GitRepo clean(GitRepo::InDirectory{ws.root() / "clean"});
    clean.write("a.txt", "a\n");
    clean.commit_all();
    GitRepo refused(GitRepo::InDirectory{ws.root() / "refused"});
    refused.write("a.txt", "a\n");
    refused.commit_all();
    refused.write("a.txt", "changed\n");
    {
        std::ofstream config(refused.path() / ".git" / "config", std::ios::app);
        config << "[filter \"x\"]\n\tsmudge = cat\n";
    }
    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(workspace::index_workspace(*state, ws.root()));
    ASSERT_TRUE(state->db()
                    .exec("INSERT INTO projects(path, dirty, indexed_at) VALUES"
                          "('old-clean', 0, 1), ('old-dirty', 1, 1), ('odd', -99, 1);")
                    .has_value());
    const auto rows = list_projects(*state);
    ASSERT_TRUE(rows.has_value());
    std::map<std::string, StateProject> by_path;
    for (const auto& row : *rows)
        by_path.emplace(row.path, row);
    EXPECT_EQ(by_path.at("clean").dirty, false);
    EXPECT_EQ(by_path.at("clean").status_reason, std::nullopt);
    EXPECT_EQ(by_path.at("refused").dirty, std::nullopt);
    EXPECT_EQ(by_path.at("refused").status_reason,
              std::optional<std::string>("the repository's own config names a program to run; "
                                         "Larkspan does not run git there"));
    EXPECT_EQ(by_path.at("old-clean").dirty, false);
    EXPECT_EQ(by_path.at("old-dirty").dirty, true);
    EXPECT_EQ(by_path.at("odd").dirty, std::nullopt);
    EXPECT_EQ(by_path.at("odd").status_reason, std::optional<std::string>("git status failed"));
    // An older reader takes the stored value for dirty, never for clean.
    EXPECT_EQ(sql(ws, "SELECT dirty FROM projects WHERE path = 'refused';"), "-1\n");
}

TEST(ProjectIndex, safe_path_rule) {
    EXPECT_TRUE(maintenance::state_project_path_is_safe("./api"));
    EXPECT_TRUE(maintenance::state_project_path_is_safe("a/b"));
    EXPECT_FALSE(maintenance::state_project_path_is_safe(""));
    EXPECT_FALSE(maintenance::state_project_path_is_safe("/abs"));
    EXPECT_FALSE(maintenance::state_project_path_is_safe("a/../../b"));
}

TEST(IndexDoctor, reports_each_status_and_repairs_after_a_dry_run) {
    TempWorkspace ws;
    const std::string root = ws.root().string();
    EXPECT_EQ(maintenance::state_index_doctor(ws.root())->next_actions,
              std::vector<std::string>{"zorvel index " + root});
    const auto no_state = maintenance::repair_state_index(ws.root(), true, false, "mcp");
    ASSERT_TRUE(no_state.has_value());
    EXPECT_FALSE(no_state->applied);
    EXPECT_EQ(no_state->next_actions, std::vector<std::string>{"zorvel index " + root});
    EXPECT_FALSE(fs::exists(ws.state_db()));

    GitRepo ok(GitRepo::InDirectory{ws.root() / "ok"});
    fs::create_directories(ws.root() / "plain");
    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(state->db()
                    .exec("INSERT INTO projects(path, dirty, indexed_at) VALUES"
                          "('ok', 0, 1), ('gone', 0, 1), ('plain', 0, 1), ('../up', 0, 1);")
                    .has_value());

    const auto doctor = maintenance::state_index_doctor(ws.root());
    ASSERT_TRUE(doctor.has_value());
    EXPECT_EQ(doctor->ok_count, 1U);
    EXPECT_EQ(doctor->missing_path_count, 1U);
    EXPECT_EQ(doctor->missing_git_metadata_count, 1U);
    EXPECT_EQ(doctor->invalid_path_count, 1U);
    EXPECT_EQ(doctor->issue_count, 3U);
    const auto& up = doctor->projects[0]; // "../up" sorts first
    EXPECT_EQ(up.status, "invalid_path");
    EXPECT_EQ(up.path, "<invalid>");
    const auto& gone = doctor->projects[1];
    EXPECT_EQ(
        gone.next_actions,
        std::vector<std::string>{"restore or hydrate `gone` and run `zorvel index " + root + "`"});
    EXPECT_TRUE(doctor->projects[3].path_exists);
    EXPECT_EQ(doctor->projects[3].status, "missing_git_metadata");

    const auto without_prune = maintenance::repair_state_index(ws.root(), false, false, "mcp");
    EXPECT_EQ(without_prune->next_actions,
              std::vector<std::string>{"zorvel state repair " + root + " --prune-missing"});

    const auto dry = maintenance::repair_state_index(ws.root(), true, true, "mcp");
    ASSERT_TRUE(dry.has_value());
    EXPECT_EQ(dry->prune_candidate_count, 3U);
    EXPECT_EQ(dry->retained_count, 1U);
    EXPECT_FALSE(dry->applied);
    EXPECT_EQ(dry->next_actions,
              std::vector<std::string>{"zorvel state repair " + root + " --prune-missing --apply"});
    EXPECT_EQ(sql(ws, "SELECT count(*) FROM events;"), "0\n");

    const auto applied = maintenance::repair_state_index(ws.root(), true, false, "mcp");
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    EXPECT_TRUE(applied->applied);
    EXPECT_EQ(applied->pruned_count, 3U);
    EXPECT_TRUE(applied->candidates[0].pruned);
    ASSERT_TRUE(applied->doctor_after.has_value());
    EXPECT_EQ(applied->doctor_after->issue_count, 0U);
    EXPECT_EQ(applied->next_actions, std::vector<std::string>{"zorvel index " + root});
    const std::string event = sql(ws, "SELECT kind, subject, detail_json FROM events;");
    EXPECT_TRUE(event.starts_with("state_index_repaired|.|{")) << event;
    EXPECT_NE(event.find("\"pruned_count\":3"), std::string::npos);
    EXPECT_EQ(event.find("gone"), std::string::npos);

    const auto healthy = maintenance::repair_state_index(ws.root(), true, false, "mcp");
    EXPECT_EQ(healthy->next_actions, std::vector<std::string>{"no stale index entries to prune"});
}

// `.git` is missing only when nothing is there: one that cannot be read, or a gitfile that
// leads nowhere, is said with why and never pruned as a stale entry.
struct GitCase {
    std::string name;
    std::function<void(const fs::path& project, const fs::path& outside)> make;
    std::string status;
    std::string because; // a part of the issue, "" for none
    bool needs_non_root = false;
};

class IndexDoctorGit : public testing::TestWithParam<GitCase> {};

TEST_P(IndexDoctorGit, calls_git_metadata_missing_only_when_nothing_is_there) {
    const auto& c = GetParam();
    if (c.needs_non_root && ::geteuid() == 0)
        GTEST_SKIP() << "a folder that cannot be opened stops no one running as root";
    TempWorkspace ws;
    test::TempDir outside;
    const fs::path project = ws.root() / "app";
    fs::create_directories(project);
    c.make(project, outside.path());
    {
        auto state = LocalState::open(ws.root());
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(state->db()
                        .exec("INSERT INTO projects(path, dirty, indexed_at) VALUES ('app', 0, 1);")
                        .has_value());
    }
    const auto doctor = maintenance::state_index_doctor(ws.root());
    const auto repair = maintenance::repair_state_index(ws.root(), true, true, "mcp");
    std::error_code ec;
    fs::permissions(project / ".git", fs::perms::owner_all, fs::perm_options::add, ec);
    ASSERT_TRUE(doctor.has_value()) << doctor.error().message();
    ASSERT_EQ(doctor->projects.size(), 1U);
    const auto& row = doctor->projects[0];
    EXPECT_EQ(row.status, c.status) << row.issue.value_or("");
    if (c.because.empty()) {
        EXPECT_EQ(row.issue, std::nullopt);
    } else {
        ASSERT_TRUE(row.issue.has_value());
        EXPECT_NE(row.issue->find(c.because), std::string::npos) << *row.issue;
    }
    EXPECT_EQ(doctor->missing_git_metadata_count, c.status == "missing_git_metadata" ? 1U : 0U);
    EXPECT_EQ(doctor->issue_count, c.status == "ok" ? 0U : 1U);
    ASSERT_TRUE(repair.has_value());
    // Only what is known to be missing is offered for pruning.
    EXPECT_EQ(repair->prune_candidate_count, c.status == "missing_git_metadata" ? 1U : 0U);
}

void put(const fs::path& path, std::string_view text) {
    std::ofstream(path) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Places,
    IndexDoctorGit,
    testing::Values(GitCase{"nothing_there",
                            [](const fs::path&, const fs::path&) {},
                            "missing_git_metadata",
                            "is missing"},
                    GitCase{"a_folder",
                            [](const fs::path& p, const fs::path&) {
                                fs::create_directory(p / ".git");
                            },
                            "ok",
                            ""},
                    GitCase{"a_gitfile_to_a_folder",
                            [](const fs::path& p, const fs::path& o) {
                                fs::create_directory(o / "gitdir");
                                put(p / ".git", "gitdir: " + (o / "gitdir").string() + "\n");
                            },
                            "ok",
                            ""},
                    GitCase{"a_gitfile_to_nowhere",
                            [](const fs::path& p, const fs::path& o) {
                                put(p / ".git", "gitdir: " + (o / "gone").string() + "\n");
                            },
                            "unreadable_git_metadata",
                            "no folder that can be read"},
                    GitCase{"a_file_that_is_no_gitfile",
                            [](const fs::path& p, const fs::path&) { put(p / ".git", "hello\n"); },
                            "unreadable_git_metadata",
                            "neither a folder nor a gitfile"},
                    GitCase{"a_fifo",
                            [](const fs::path& p, const fs::path&) {
                                ASSERT_EQ(::mkfifo((p / ".git").c_str(), 0600), 0);
                            },
                            "unreadable_git_metadata",
                            "could not be read"},
                    GitCase{"a_link_to_nowhere",
                            [](const fs::path& p, const fs::path& o) {
                                fs::create_symlink(o / "gone", p / ".git");
                            },
                            "unreadable_git_metadata",
                            "leads nowhere"},
                    GitCase{"a_folder_that_cannot_be_opened",
                            [](const fs::path& p, const fs::path&) {
                                fs::create_directory(p / ".git");
                                fs::permissions(p / ".git", fs::perms::none);
                            },
                            "unreadable_git_metadata",
                            "Permission denied",
                            true}),
    [](const auto& c) { return c.param.name; });

// Names as they are on disk: a backslash is an ordinary byte, and a name that is not
// UTF-8 is refused rather than stored in a lossy form, so no two folders share a row and
// no row names a folder that is not there.
struct NameCase {
    std::string name;
    std::vector<std::string> folders; // repositories, relative to the root, '/'-separated
    std::vector<std::string> indexed; // the rows, in index order
};

class IndexNames : public testing::TestWithParam<NameCase> {};

TEST_P(IndexNames, are_recorded_as_on_disk_and_never_pruned_as_missing) {
    TempWorkspace ws;
    std::vector<std::unique_ptr<GitRepo>> repos;
    for (const auto& folder : GetParam().folders)
        repos.push_back(std::make_unique<GitRepo>(GitRepo::InDirectory{ws.root() / folder}));
    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(workspace::index_workspace(*state, ws.root()).has_value());

    const std::vector<std::string>& expected = GetParam().indexed;
    const auto rows = list_projects(*state);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> paths;
    for (const auto& row : *rows)
        paths.push_back(row.path);
    EXPECT_EQ(paths, expected);

    const auto doctor = maintenance::state_index_doctor(ws.root());
    ASSERT_TRUE(doctor.has_value());
    EXPECT_EQ(doctor->ok_count, expected.size());
    const auto repair = maintenance::repair_state_index(ws.root(), true, false, "mcp");
    ASSERT_TRUE(repair.has_value());
    EXPECT_EQ(repair->pruned_count, 0U);
    EXPECT_EQ(list_projects(*state)->size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    IndexNames,
    testing::Values(NameCase{"backslash_beside_a_real_folder", {"a\\b", "a/b"}, {"a/b", "a\\b"}},
                    NameCase{"not_utf8_beside_a_healthy_one", {"caf\xff", "ok"}, {"ok"}},
                    NameCase{"two_names_one_lossy_form", {"x\xfe", "x\xff"}, {}}),
    [](const auto& c) { return c.param.name; });

// A repair of many rows works in short changes like the prunes: every stale row goes, and
// one event records them all.
TEST(IndexDoctor, a_repair_of_thousands_of_rows_prunes_them_all_in_short_changes) {
    TempWorkspace ws;
    {
        auto state = LocalState::open(ws.root());
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(state->db().exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
            "INSERT INTO projects(path, dirty, indexed_at) SELECT 'gone/' || i, 0, 1 FROM n"));
    }
    const auto applied = maintenance::repair_state_index(ws.root(), true, false, "mcp");
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    EXPECT_EQ(applied->pruned_count, 2500U);
    EXPECT_EQ(sql(ws, "SELECT count(*) FROM projects;"), "0\n");
    EXPECT_EQ(sql(ws,
                  "SELECT count(*) FROM events WHERE kind = 'state_index_repaired' AND "
                  "json_extract(detail_json, '$.pruned_count') = 2500;"),
              "1\n");
}

// Hints are pasted into a shell: a root with blanks, quotes or `$` must stay one argument.
TEST(IndexDoctor, quotes_the_root_in_every_command_hint) {
    test::TempDir parent;
    const fs::path root = parent.path() / "it's $(w) s";
    fs::create_directories(root);
    const std::string quoted = "'" + parent.path().string() + "/it'\\''s $(w) s'";

    EXPECT_EQ(maintenance::state_index_doctor(root)->next_actions,
              std::vector<std::string>{"zorvel index " + quoted});
    auto state = LocalState::open(root);
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(state->db()
                    .exec("INSERT INTO projects(path, dirty, indexed_at) VALUES ('gone', 0, 1);")
                    .has_value());
    const auto doctor = maintenance::state_index_doctor(root);
    EXPECT_EQ(doctor->projects[0].next_actions,
              std::vector<std::string>{"restore or hydrate `gone` and run `zorvel index " + quoted
                                       + "`"});
    EXPECT_EQ(maintenance::repair_state_index(root, false, false, "mcp")->next_actions,
              std::vector<std::string>{"zorvel state repair " + quoted + " --prune-missing"});
    EXPECT_EQ(
        maintenance::repair_state_index(root, true, true, "mcp")->next_actions,
        std::vector<std::string>{"zorvel state repair " + quoted + " --prune-missing --apply"});
    EXPECT_EQ(maintenance::repair_state_index(root, true, false, "mcp")->next_actions,
              std::vector<std::string>{"zorvel index " + quoted});
}

// A folder restored while the repair waits for the write lock is healthy again by the
// time the rows are deleted: the repair checks each candidate again inside its
// transaction.
TEST(IndexDoctor, repair_keeps_a_row_that_became_healthy_before_its_transaction) {
    TempWorkspace ws;
    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(state->db()
                    .exec("INSERT INTO projects(path, dirty, indexed_at) VALUES ('back', 0, 1);")
                    .has_value());
    // The doctor runs before the lock is free; the wait is widened until it has.
    for (int wait_ms = 200; wait_ms <= 3200; wait_ms *= 2) {
        fs::remove_all(ws.root() / "back");
        auto blocker = LocalState::open(ws.root());
        ASSERT_TRUE(blocker.has_value());
        ASSERT_TRUE(blocker->db().exec("BEGIN IMMEDIATE").has_value());
        Result<StateIndexRepairReport> repair = fail(ZorvelError::io("not run"));
        std::thread worker(
            [&] { repair = maintenance::repair_state_index(ws.root(), true, false, "mcp"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        GitRepo restored(GitRepo::InDirectory{ws.root() / "back"});
        ASSERT_TRUE(blocker->db().exec("COMMIT").has_value());
        worker.join();
        ASSERT_TRUE(repair.has_value()) << repair.error().message();
        if (repair->prune_candidate_count == 0)
            continue; // the doctor already saw the folder back
        EXPECT_TRUE(repair->applied);
        EXPECT_EQ(repair->pruned_count, 0U);
        EXPECT_FALSE(repair->candidates[0].pruned);
        EXPECT_EQ(list_projects(*state)->size(), 1U);
        return;
    }
    FAIL() << "the repair never ran its doctor before the folder came back";
}

} // namespace
} // namespace zorvel::state

namespace zorvel::state {
namespace {

// Worktrees made for tasks (at the top and deeper down) of a project the workspace holds
// are views of it, never projects of their own; a worktree of a repository kept outside
// the workspace is one, and so is a folder whose `.git` file names a git directory without
// `commondir` (a submodule's).
TEST(ProjectIndex, leaves_out_worktrees_of_indexed_projects_only) {
    TempWorkspace ws;
    test::TempDir elsewhere;
    GitRepo app(GitRepo::InDirectory{elsewhere.path() / "app"});
    app.write("a.txt", "a\n");
    app.commit_all();
    app.git({"worktree", "add", "-q", "-b", "task", (ws.root() / "app-task").string()});
    GitRepo web(GitRepo::InDirectory{ws.root() / "web"});
    web.write("a.txt", "a\n");
    web.commit_all();
    web.git({"worktree", "add", "-q", "-b", "task", (ws.root() / "web-task").string()});
    web.git({"worktree", "add", "-q", "-b", "deep", (ws.root() / "tasks" / "web-deep").string()});
    GitRepo lib(GitRepo::InDirectory{ws.root() / "lib"});
    fs::rename(ws.root() / "lib" / ".git", ws.root() / ".lib-git");
    ws.write("lib/.git", "gitdir: ../.lib-git\n");

    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(workspace::index_workspace(*state, ws.root()).has_value());
    const auto rows = list_projects(*state);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> paths;
    for (const auto& row : *rows)
        paths.push_back(row.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"app-task", "lib", "web"}));
}

} // namespace
} // namespace zorvel::state
