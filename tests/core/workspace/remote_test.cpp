#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/remote.hpp>

#include <gtest/gtest.h>

namespace zorvel::workspace {
namespace {

struct RemoteCase {
    std::string name;
    std::string remote;
    std::string code; // empty: no issue
};

class RemoteIssueTable : public testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteIssueTable, classifies_the_remote) {
    const auto& c = GetParam();
    const auto issue = project_remote_issue(c.remote);
    if (c.code.empty()) {
        EXPECT_FALSE(issue.has_value()) << issue->code;
        EXPECT_TRUE(validate_project_remote(c.remote).has_value());
    } else {
        ASSERT_TRUE(issue.has_value());
        EXPECT_EQ(issue->code, c.code);
        const auto error = validate_project_remote(c.remote).error();
        EXPECT_EQ(error.message(), "invalid command: " + std::string(issue->message));
        EXPECT_EQ(error.message().find(c.remote),
                  c.remote.size() < 6 ? error.message().find(c.remote) : std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks,
    RemoteIssueTable,
    testing::Values(
        RemoteCase{"spaces_only", "   ", "empty_project_remote"},
        RemoteCase{"inner_tab", "git@host:a\tb.git", "project_remote_whitespace"},
        RemoteCase{"no_break_space", "https://h/a\xc2\xa0.git", "project_remote_whitespace"},
        RemoteCase{"padded_clean", "  https://github.com/o/r.git  ", ""},
        RemoteCase{
            "https_user", "https://user@github.com/o/r.git", "project_remote_embedded_credentials"},
        RemoteCase{"https_upper_password",
                   "HTTPS://u:p@github.com/o/r.git",
                   "project_remote_embedded_credentials"},
        RemoteCase{"ssh_user", "ssh://git@github.com/o/r.git", ""},
        RemoteCase{"ssh_password",
                   "ssh://git:pw@github.com/o/r.git",
                   "project_remote_embedded_credentials"},
        RemoteCase{"at_in_path", "https://github.com/o/r@v1.git", ""},
        RemoteCase{"fragment", "https://github.com/o/r.git#main", "project_remote_query_fragment"},
        RemoteCase{"scp_hash", "git@github.com:o/r#x.git", ""},
        RemoteCase{"aws_key_upper", "https://h/AKIAABCDEF/r.git", "project_remote_secret_material"},
        RemoteCase{
            "pem_before_credentials", "https://u:-----BEGIN@h/r", "project_remote_secret_material"},
        RemoteCase{"option_like", "--upload-pack=touch /tmp/x", "project_remote_whitespace"},
        RemoteCase{"option_like_plain", "-oProxyCommand=x", "project_remote_option_like"},
        RemoteCase{"ext_transport", "ext::sh -c x", "project_remote_whitespace"},
        RemoteCase{"ext_transport_plain", "ext::sh%20-c", "project_remote_unsafe_transport"},
        RemoteCase{"fd_transport", "fd::3", "project_remote_unsafe_transport"},
        RemoteCase{"file_url", "file:///srv/git/r.git", ""}),
    [](const auto& c) { return c.param.name; });

struct ShownCase {
    std::string name;
    std::string remote;
    std::string shown;
};

class ShownRemoteTable : public testing::TestWithParam<ShownCase> {};

// What a person approving a hydration reads as the place it fetches from.
TEST_P(ShownRemoteTable, shows_where_it_fetches_from_and_never_a_credential) {
    const auto& c = GetParam();
    const std::string shown = shown_remote(c.remote);
    EXPECT_EQ(shown, c.shown);
    for (const char* secret : {"tok3nValue", "ghp_", "hunter2"})
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(
    Remotes,
    ShownRemoteTable,
    testing::Values(
        ShownCase{"https", "https://github.com/o/r.git", "https://github.com/o/r.git"},
        ShownCase{"scp_form", "git@github.com:o/r.git", "git@github.com:o/r.git"},
        ShownCase{"ssh_user", "ssh://git@github.com/o/r.git", "ssh://git@github.com/o/r.git"},
        ShownCase{"https_user_and_token",
                  "https://me:tok3nValue@github.com/o/r.git",
                  "https://***@github.com/o/r.git"},
        ShownCase{
            "ssh_password", "ssh://git:hunter2@github.com/o/r.git", "ssh://***@github.com/o/r.git"},
        ShownCase{"token_in_the_path",
                  "https://github.com/ghp_abcdefghijklmnopqrstuvwxyz0123456789/r.git",
                  "[withheld]"},
        ShownCase{"token_as_the_user",
                  "https://ghp_abcdefghijklmnopqrstuvwxyz0123456789@github.com/o/r.git",
                  "[withheld]"},
        ShownCase{"option_like", "-oProxyCommand=x", "[withheld]"},
        ShownCase{"local_path", "/srv/git/r.git", "[local path]"},
        ShownCase{"file_url", "file:///srv/git/r.git", "[local path]"},
        // A person must never read a cut remote as the whole one.
        ShownCase{"longer_than_a_message_shows",
                  "https://git.example.com/" + std::string(70, 'a') + "/r.git",
                  "https://git.example.com/" + std::string(56, 'a') + "…"},
        ShownCase{"reordering_character",
                  "https://git.example.com/o/\xe2\x80\xae"
                  "elif.git",
                  "https://git.example.com/o/⟨U+202E⟩elif.git"}),
    [](const auto& c) { return c.param.name; });

struct PathCase {
    std::string name;
    std::string path;
    std::string message; // empty: accepted
};

class ProjectPathTable : public testing::TestWithParam<PathCase> {};

TEST_P(ProjectPathTable, checks_the_path) {
    const auto& c = GetParam();
    const auto result = validate_project_path(c.path);
    if (c.message.empty())
        EXPECT_TRUE(result.has_value()) << result.error().message();
    else
        EXPECT_EQ(result.error().message(), "invalid command: " + c.message);
}

const std::string k_relative = "project path must be a non-empty relative path";
const std::string k_inside = "project path must stay inside the workspace";

INSTANTIATE_TEST_SUITE_P(
    Checks,
    ProjectPathTable,
    testing::Values(PathCase{"dot_slash", "./app", ""},
                    PathCase{"nested", "apps/web", ""},
                    PathCase{"empty", "", k_relative},
                    PathCase{"absolute", "/abs", k_relative},
                    PathCase{"leading_dash", "-app", "project path must not begin with `-`"},
                    PathCase{"parent_between", "a/../b", k_inside},
                    PathCase{"parent_alone", "..", k_inside},
                    PathCase{"git_component", "app/.git/hooks", k_inside},
                    PathCase{"zorvel_component", ".zorvel/state", k_inside}),
    [](const auto& c) { return c.param.name; });

TEST(SetProjectRemote, changes_the_first_entry_only_and_returns_no_remote) {
    test::TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml",
             "schema_version: 1\nname: w\nroot: /w\nprojects:\n"
             "  - path: app\n    branch: dev\n"
             "  - path: app\n    remote: https://u:p@h/r.git\n");
    const auto report = set_project_remote(ws.root(), "app", "git@github.com:o/app.git");
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_FALSE(report->had_remote_before);
    EXPECT_FALSE(report->unsafe_remote_before);
    EXPECT_EQ(report->branch, std::optional<std::string>("dev"));
    EXPECT_EQ(report->clone_mode, CloneMode::blobless);
    const auto json = json::dump_compact(json::OrderedJson(*report));
    EXPECT_EQ(json.find("github"), std::string::npos);
    const auto manifest = load_workspace(ws.root());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->projects[0].remote, std::optional<std::string>("git@github.com:o/app.git"));
    EXPECT_EQ(manifest->projects[0].clone_mode, std::nullopt);
    EXPECT_EQ(manifest->projects[1].remote, std::optional<std::string>("https://u:p@h/r.git"));

    const auto second = set_project_remote(ws.root(), "app", "git@github.com:o/app2.git");
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->had_remote_before);
}

TEST(SetProjectRemote, stores_the_trimmed_remote) {
    test::TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml",
             "schema_version: 1\nname: w\nroot: /w\nprojects:\n  - path: app\n");
    for (const char* remote : {"git@github.com:o/app.git\n", " \tgit@github.com:o/app.git\r\n"}) {
        ASSERT_TRUE(set_project_remote(ws.root(), "app", remote).has_value()) << remote;
        const auto manifest = load_workspace(ws.root());
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->projects[0].remote,
                  std::optional<std::string>("git@github.com:o/app.git"));
    }
}

TEST(SetProjectRemote, checks_before_reading_and_names_unregistered_projects) {
    test::TempWorkspace ws;
    EXPECT_EQ(set_project_remote(ws.root(), "../x", "git@h:r").error().message(),
              "invalid command: " + k_inside);
    EXPECT_EQ(set_project_remote(ws.root(), "app", "https://u@h/r").error().message(),
              "invalid command: project remote must not include embedded credentials");
    EXPECT_EQ(set_project_remote(ws.root(), "app", "git@h:r").error().kind(), ErrorKind::Io);
    ws.write(".zorvel/workspace.yaml", "schema_version: 1\nname: w\nroot: /w\nprojects: []\n");
    EXPECT_EQ(set_project_remote(ws.root(), "app", "git@h:r").error().message(),
              "invalid command: project `app` is not registered in .zorvel/workspace.yaml");
    // A token given as the project is never quoted back.
    EXPECT_EQ(set_project_remote(ws.root(), "ghp_abc123", "git@h:r").error().message(),
              "invalid command: project `[redacted]` is not registered in .zorvel/workspace.yaml");
}

} // namespace
} // namespace zorvel::workspace
