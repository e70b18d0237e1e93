// The rule doctor told what the index knows: a worktree of a project the workspace holds is
// not walked a second time, and a finding git tracks says so, at `info` when its content
// holds no secret.
#include <zorvel/rules/rules.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zorvel::workspace {
namespace {

const std::string k_pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                          "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                          "-----END OPENSSH PRIVATE KEY-----\n";

std::map<std::string, rules::RuleDoctorIssue> secret_findings(const rules::RuleDoctorReport& r) {
    std::map<std::string, rules::RuleDoctorIssue> out;
    for (const auto& issue : r.issues)
        if (issue.code.find("secret") != std::string::npos)
            out.emplace(issue.path.value_or(""), issue);
    return out;
}

rules::RuleDoctorReport doctor_of(const std::filesystem::path& root, bool told) {
    auto loaded = rules::ZorvelRules::load(root);
    EXPECT_TRUE(loaded) << loaded.error().message();
    return told ? loaded->doctor(rules_doctor_facts(root)) : loaded->doctor();
}

struct Fixture {
    const char* path; // under the workspace
    std::string content;
    bool tracked;
    const char* severity;
    const char* said; // what the message ends with
};

TEST(RulesDoctorFacts, a_tracked_fixture_without_a_secret_is_only_info_and_says_so) {
    test::TempWorkspace ws;
    test::GitRepo repo(test::GitRepo::InDirectory{ws.root() / "proj"});
    repo.write("src/main.rs", "fn main() {}\n");
    const std::vector<Fixture> table{
        {"proj/tests/fixtures/id_rsa",
         "a stand-in key for the parser tests\n",
         true,
         "info",
         "; git tracks it and its content holds no secret"},
        {"proj/testdata/.npmrc",
         "registry=https://registry.npmjs.org/\n",
         true,
         "info",
         "; git tracks it and its content holds no secret"},
        {"proj/tests/fixtures/server_key", k_pem, true, "high", "; git tracks it"},
        {"proj/deploy/id_ed25519", "plain words only\n", false, "high", "sync and agents"},
        {"loose/.netrc", "machine example.com\n", false, "high", "sync and agents"},
        {"proj/tests/fixtures/.env.local",
         "API_URL=http://localhost:8080\n",
         true,
         "info",
         "; git tracks it and its content holds no secret"},
    };
    for (const auto& row : table)
        ws.write(row.path, row.content);
    repo.git({"add", "-f", "src", "tests", "testdata"});
    repo.git({"commit", "-q", "-m", "fixtures"});

    const auto told = secret_findings(doctor_of(ws.root(), true));
    const auto untold = secret_findings(doctor_of(ws.root(), false));
    for (const auto& row : table) {
        const auto found = told.find(row.path);
        ASSERT_NE(found, told.end()) << row.path;
        EXPECT_EQ(found->second.severity, row.severity) << row.path;
        EXPECT_TRUE(found->second.message.ends_with(row.said)) << found->second.message;
        // Told nothing, every finding reads as before.
        ASSERT_TRUE(untold.contains(row.path)) << row.path;
        EXPECT_EQ(untold.at(row.path).severity, "high") << row.path;
        EXPECT_EQ(untold.at(row.path).message.find("git tracks"), std::string::npos);
        if (!row.tracked) {
            EXPECT_EQ(found->second, untold.at(row.path)) << row.path;
        }
    }
    // A tracked env fixture needs no local rule: git hands it out whatever the rules say.
    const auto report = doctor_of(ws.root(), true);
    const auto local_rule = std::find_if(report.issues.begin(), report.issues.end(), [](auto& i) {
        return i.code == "local_env_missing_local_rule"
               && i.path == "proj/tests/fixtures/.env.local";
    });
    ASSERT_NE(local_rule, report.issues.end());
    EXPECT_EQ(local_rule->severity, "info");
    EXPECT_FALSE(local_rule->blocking);
    EXPECT_FALSE(report.has_blocking_issues());
}

// The snapshot and the index leave out a worktree of a project the workspace holds; so does
// the doctor. One of a repository kept elsewhere is a project of its own, and walked.
TEST(RulesDoctorFacts, a_worktree_of_a_project_here_is_not_walked_twice) {
    test::TempWorkspace ws;
    test::TempDir elsewhere;
    test::GitRepo app(test::GitRepo::InDirectory{elsewhere.path() / "app"});
    app.write("main.go", "package main\n");
    app.commit_all();
    app.git({"worktree", "add", "-b", "task", (ws.root() / "app-task").string()});
    test::GitRepo repo(test::GitRepo::InDirectory{ws.root() / "proj"});
    repo.write("src/lib.rs", "pub fn f() {}\n");
    repo.commit_all();
    repo.git({"worktree", "add", "-b", "task", (ws.root() / "proj-task").string()});
    for (const char* env : {"proj/.env", "proj-task/.env", "app-task/.env"})
        ws.write(env, "API_KEY=changeme\n");

    const auto told = secret_findings(doctor_of(ws.root(), true));
    EXPECT_TRUE(told.contains("proj/.env"));
    EXPECT_TRUE(told.contains("app-task/.env"));
    EXPECT_FALSE(told.contains("proj-task/.env"));
    EXPECT_TRUE(secret_findings(doctor_of(ws.root(), false)).contains("proj-task/.env"));

    // A doctor asked about the worktree itself still walks it.
    auto loaded = rules::ZorvelRules::load(ws.root());
    ASSERT_TRUE(loaded);
    const auto scoped = loaded->doctor_for_walk_root(
        ws.root() / "proj-task", rules::k_doctor_walk_bound, rules_doctor_facts(ws.root()));
    EXPECT_TRUE(secret_findings(scoped).contains("proj-task/.env"));

    // The local-env fix walks the same tree: no rule for the file the doctor left out.
    for (const char* env : {"proj/.env.local", "proj-task/.env.local", "app-task/.env.local"})
        ws.write(env, "");
    const auto facts = rules_doctor_facts(ws.root());
    auto fix = loaded->local_env_rules_fix_for(
        ws.root(), rules::LocalEnvEntries::FullPaths, rules::FixMode::DryRun, facts);
    ASSERT_TRUE(fix) << fix.error().message();
    const auto& added = fix->local_env_rules_added;
    EXPECT_EQ(added, (std::vector<std::string>{"app-task/.env.local", "proj/.env.local"}));
    auto scoped_fix = loaded->local_env_rules_fix_for(
        ws.root() / "proj-task", rules::LocalEnvEntries::FullPaths, rules::FixMode::DryRun, facts);
    ASSERT_TRUE(scoped_fix);
    EXPECT_EQ(scoped_fix->local_env_rules_added, std::vector<std::string>{"proj-task/.env.local"});
}

} // namespace
} // namespace zorvel::workspace
