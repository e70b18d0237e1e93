#include <zorvel/rules/rules.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/status.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace zorvel::workspace {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;

const std::string k_status_head = "schema_version: 1\nname: w\nroot: /w\n";
const std::string k_remote_action =
    "replace the remote with an SSH remote or configure credentials outside the synced manifest";

struct Finding {
    std::string code;
    std::optional<std::string> project;
    std::uint64_t index = 0;
};

struct DoctorCase {
    std::string name;
    std::optional<std::string> manifest; // none: no manifest file
    std::uint64_t project_count = 0;
    std::vector<Finding> findings{};
    std::uint64_t unsafe = 0, invalid = 0, duplicate = 0;
};

class ManifestDoctorTable : public testing::TestWithParam<DoctorCase> {};

TEST_P(ManifestDoctorTable, reports_each_entry_without_echoing_remotes) {
    const auto& c = GetParam();
    TempWorkspace ws;
    if (c.manifest)
        ws.write(".zorvel/workspace.yaml", k_status_head + *c.manifest);
    const auto report = workspace_manifest_doctor(ws.root());
    ASSERT_TRUE(report.has_value()) << report.error().message();

    EXPECT_EQ(report->manifest_exists, c.manifest.has_value());
    EXPECT_EQ(report->project_path_returned, c.manifest.has_value());
    EXPECT_EQ(report->project_count, c.project_count);
    EXPECT_EQ(report->unsafe_remote_count, c.unsafe);
    EXPECT_EQ(report->invalid_path_count, c.invalid);
    EXPECT_EQ(report->duplicate_path_count, c.duplicate);
    EXPECT_EQ(report->issue_count, c.unsafe + c.invalid + c.duplicate);
    ASSERT_EQ(report->issues.size(), c.findings.size());
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
        const auto& issue = report->issues[i];
        EXPECT_EQ(issue.code, c.findings[i].code) << i;
        EXPECT_EQ(issue.project, c.findings[i].project) << i;
        EXPECT_EQ(issue.project_index, c.findings[i].index) << i;
        EXPECT_EQ(issue.project_path_returned, issue.project.has_value()) << i;
        EXPECT_FALSE(issue.remote_returned || issue.file_contents_returned
                     || issue.secret_values_returned);
        if (issue.code.starts_with("project_remote") || issue.code == "empty_project_remote") {
            EXPECT_EQ(issue.next_action, k_remote_action) << i;
        }
    }
    std::vector<std::string> next_actions;
    if (!c.manifest)
        next_actions = {"zorvel init " + display_path(ws.root())};
    else if (!c.findings.empty())
        next_actions = {"review .zorvel/workspace.yaml locally; do not paste remotes into chat "
                        "or tickets"};
    EXPECT_EQ(report->next_actions, next_actions);
    EXPECT_FALSE(report->remote_returned || report->file_contents_returned
                 || report->secret_values_returned);

    json::OrderedJson out = *report;
    const auto text = out.dump();
    for (const char* secret : {"hunter2", "ghp_abcdef", "sekret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(
    Manifests,
    ManifestDoctorTable,
    testing::Values(
        DoctorCase{.name = "missing_file", .manifest = std::nullopt},
        DoctorCase{.name = "no_projects", .manifest = "projects: []\n"},
        DoctorCase{.name = "clean_entries",
                   .manifest = "projects:\n  - path: a\n    remote: git@host:o/a.git\n"
                               "  - path: b\n",
                   .project_count = 2},
        DoctorCase{
            .name = "three_same_paths",
            .manifest = "projects:\n  - path: a\n  - path: a\n  - path: a\n",
            .project_count = 3,
            .findings = {{"duplicate_project_path", "a", 1}, {"duplicate_project_path", "a", 2}},
            .duplicate = 2},
        DoctorCase{.name = "escaping_path_with_credentials",
                   .manifest = "projects:\n  - path: ../out\n"
                               "    remote: https://me:hunter2@host/o/r.git\n",
                   .project_count = 1,
                   .findings = {{"invalid_project_path", std::nullopt, 0},
                                {"project_remote_embedded_credentials", std::nullopt, 0}},
                   .unsafe = 1,
                   .invalid = 1},
        DoctorCase{.name = "repeated_invalid_paths_are_not_duplicates",
                   .manifest = "projects:\n  - path: /abs\n  - path: /abs\n  - path: .git/x\n",
                   .project_count = 3,
                   .findings = {{"invalid_project_path", std::nullopt, 0},
                                {"invalid_project_path", std::nullopt, 1},
                                {"invalid_project_path", std::nullopt, 2}},
                   .invalid = 3},
        DoctorCase{.name = "bad_remotes",
                   .manifest = "projects:\n  - path: a\n    remote: '   '\n"
                               "  - path: b\n    remote: https://host/ghp_abcdef/r.git\n"
                               "  - path: c\n    remote: https://host/r.git?token=sekret\n"
                               "  - path: d\n    remote: 'git@host:o/d e.git'\n",
                   .project_count = 4,
                   .findings = {{"empty_project_remote", "a", 0},
                                {"project_remote_secret_material", "b", 1},
                                {"project_remote_query_fragment", "c", 2},
                                {"project_remote_whitespace", "d", 3}},
                   .unsafe = 4},
        DoctorCase{.name = "duplicate_with_bad_remote",
                   .manifest = "projects:\n  - path: a\n"
                               "  - path: a\n    remote: https://u@host/r.git\n",
                   .project_count = 2,
                   .findings = {{"duplicate_project_path", "a", 1},
                                {"project_remote_embedded_credentials", "a", 1}},
                   .unsafe = 1,
                   .duplicate = 1}),
    [](const auto& c) { return c.param.name; });

TEST(ManifestDoctor, fails_on_a_manifest_it_cannot_load) {
    TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml", k_status_head + "projects: null\n");
    const auto report = workspace_manifest_doctor(ws.root());
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), ErrorKind::Yaml);
    const auto status = workspace_status(ws.root());
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind(), ErrorKind::Yaml);
}

// A link in the manifest's place is there: refused with why, never an invitation to init.
TEST(ManifestDoctor, refuses_a_dangling_link_rather_than_calling_it_no_manifest) {
    TempWorkspace ws;
    fs::create_directories(ws.root() / ".zorvel");
    fs::create_symlink(ws.root() / "nowhere.yaml", ws.root() / ".zorvel" / "workspace.yaml");
    const auto report = workspace_manifest_doctor(ws.root());
    ASSERT_FALSE(report.has_value());
    EXPECT_NE(report.error().text().find("symbolic link"), std::string::npos)
        << report.error().text();
}

TEST(ManifestDoctor, quotes_the_root_in_the_init_action) {
    TempWorkspace ws;
    const fs::path root = ws.root() / "my ws $(id)";
    fs::create_directories(root);
    const auto report = workspace_manifest_doctor(root);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->next_actions,
              std::vector<std::string>{"zorvel init '" + root.string() + "'"});
}

TEST(WorkspaceStatus, lists_the_repositories_on_disk_beside_the_doctors) {
    TempWorkspace ws;
    // The manifest names one project that is cloned and one that is not.
    ws.write(".zorvel/workspace.yaml",
             k_status_head + "projects:\n  - path: app\n  - path: absent\n    remote: git@host:o/x.git\n");
    GitRepo app(GitRepo::InDirectory{ws.root() / "app"});
    app.write("README.md", "app\n");
    app.commit_all();
    app.git({"remote", "add", "origin", "https://me:hunter2@host/o/app.git"});
    GitRepo other(GitRepo::InDirectory{ws.root() / "libs" / "other"});
    other.write("x.txt", "x\n");
    ws.write("app/.env", "TOKEN=sekret\n");

    const auto status = workspace_status(ws.root());
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(status->root, display_path(ws.root()));
    ASSERT_EQ(status->projects.size(), 2u);
    EXPECT_EQ(status->projects[0].path, "app");
    EXPECT_EQ(status->projects[0].remote, std::optional<std::string>("https://***@host/o/app.git"));
    EXPECT_EQ(status->projects[1].path, "libs/other");
    EXPECT_EQ(status->projects[1].dirty, true);
    EXPECT_TRUE(status->manifest.manifest_exists);
    EXPECT_EQ(status->manifest.project_count, 2u);
    EXPECT_EQ(status->manifest.issue_count, 0u);
    EXPECT_EQ(status->setup.root, setup::detect_setup(ws.root()).root);
    EXPECT_EQ(status->rules.root, rules::ZorvelRules::load(ws.root())->doctor().root);

    json::OrderedJson out = *status;
    std::vector<std::string> keys;
    for (const auto& [key, value] : out.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "projects", "setup", "rules", "manifest"}));
    const auto text = out.dump();
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("sekret"), std::string::npos);
}

TEST(WorkspaceStatus, works_without_a_manifest_or_repositories) {
    TempWorkspace ws;
    const auto status = workspace_status(ws.root());
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(status->projects.empty());
    EXPECT_FALSE(status->manifest.manifest_exists);
}

} // namespace
} // namespace zorvel::workspace
