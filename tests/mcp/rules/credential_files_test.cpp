// A workspace holding the credential files of each ecosystem beside source and document
// files whose names hold "secret" or "credential": the former are blocked and named, the
// latter synced and never named, in explain_rules, both doctors and a snapshot.
#include "mcp_session.hpp"

#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// One file in the workspace and what is expected of it. The path is relative to the workspace root
// and must be unique, since the results are stored by path; the name becomes the gtest suffix, so
// it must be unique too.
struct FileCase {
    std::string name;
    std::string path;
    // Decides all the expectations at once: the rule decision, the issue code in both doctors and
    // the presence in the snapshot.
    bool credential = false;
};

std::ostream& operator<<(std::ostream& out, const FileCase& c) {
    return out << c.name;
}

// The one table behind both the files written to disk and the generated tests, so a new row is
// covered by adding it here. It is built on first use, which makes it ready whenever gtest asks
// for the parameters. Some rows are pairs that differ little: php/auth.json is a credential file
// and locales/en/auth.json is not, .env is one and .env.example is not.
const std::vector<FileCase>& files() {
    static const std::vector<FileCase> table = {
        {"composer_auth", "php/auth.json", true},
        {"yarnrc", ".yarnrc.yml", true},
        {"netrc", ".netrc", true},
        {"pgpass", ".pgpass", true},
        {"pypirc", ".pypirc", true},
        {"docker_config", ".docker/config.json", true},
        {"vault_token", ".vault-token", true},
        {"ansible_vault_password", ".vault_pass", true},
        {"mise_local", "mise.local.toml", true},
        {"git_credentials", ".git-credentials", true},
        {"cargo_credentials", ".cargo/credentials.toml", true},
        {"gem_credentials", ".gem/credentials", true},
        {"terraformrc", ".terraformrc", true},
        {"terraform_credentials", ".terraform.d/credentials.tfrc.json", true},
        {"kube_config", ".kube/config", true},
        {"aws_credentials", ".aws/credentials", true},
        {"azure_tokens", ".azure/msal_token_cache.json", true},
        {"gcloud_adc", ".config/gcloud/application_default_credentials.json", true},
        {"p12", "certs/client.p12", true},
        {"pfx", "certs/client.pfx", true},
        {"jks", "android/release.jks", true},
        {"keystore", "android/debug.keystore", true},
        {"npmrc", ".npmrc", true},
        {"env", ".env", true},
        {"env_production", "api/.env.production", true},
        // Files of the class that no list named.
        {"maven_settings", ".m2/settings.xml", true},
        {"gh_hosts", ".config/gh/hosts.yml", true},
        {"streamlit_secrets", "app/.streamlit/secrets.toml", true},
        {"bundler_config", ".bundle/config", true},
        {"ecdsa_key", "keys/id_ecdsa", true},
        {"direnv", ".envrc", true},
        {"named_env", "docker/prod.env", true},
        {"dashed_env", ".env-staging", true},
        // Source and document files, and templates.
        {"tool_page", "pages/common/impacket-secretsdump.md", false},
        {"credentials_source", "crates/uv-auth/src/credentials.rs", false},
        {"secret_prompt", "cli/prompt_secret.ts", false},
        {"migration", "db/migrate/20240101_add_secret_to_users.rb", false},
        {"credentials_doc", "docs/credentials.md", false},
        {"secret_manager", "src/secret_manager.py", false},
        {"translation", "locales/en/auth.json", false},
        {"example", ".env.example", false},
        {"dash_example", "web/.env-example", false},
        {"dist", ".env.dist", false},
        {"defaults", ".env.defaults", false},
        {"composer_manifest", "php/composer.json", false},
    };
    return table;
}

class CredentialFiles : public testing::TestWithParam<FileCase> {
protected:
    // Runs once for the whole suite: it fills one workspace, asks the tools about it and keeps the
    // answers in static members, so the cases only look up their path and need no server of their
    // own.
    static void SetUpTestSuite() {
        workspace_ = std::make_unique<zorvel::test::TempWorkspace>();
        workspace_->write(".zorvel/workspace.yaml",
                          "schema_version: 1\nname: demo\nroot: /demo\nprojects: []\n");
        // All files have the same harmless content, so a different verdict can only come from the
        // path.
        for (const auto& file : files())
            workspace_->write(file.path, "x\n");
        test::McpSession session(workspace_->root(), {"--read-only"});
        // Reduces a list of issues to a map from path to code. Issues without a path are passed
        // over, and if a path has several, the last one's code is kept.
        const auto issues_by_path = [](const Json& issues) {
            std::map<std::string, std::string> out;
            for (const auto& issue : issues)
                if (issue["path"].is_string())
                    out[issue["path"].get<std::string>()] = issue["code"].get<std::string>();
            return out;
        };
        auto doctor = session.call_tool("get_rules_doctor");
        auto workspace_doctor = session.call_tool("get_workspace_doctor");
        // With persist false the snapshot is only reported, which lets it run in the read-only
        // session.
        auto snapshot = session.call_tool("create_snapshot", Json{{"persist", false}});
        ASSERT_TRUE(doctor && workspace_doctor && snapshot);
        for (const auto* result : {&*doctor, &*workspace_doctor, &*snapshot})
            ASSERT_EQ((*result)["isError"], false) << test::result_text(*result);
        // The two doctors hold their rule issues in different places, under doctor in one and
        // under rules in the other, but both are expected to name the same files.
        rule_issues_ = issues_by_path((*doctor)["structuredContent"]["doctor"]["issues"]);
        workspace_issues_ =
            issues_by_path((*workspace_doctor)["structuredContent"]["rules"]["issues"]);
        for (const auto& entry : (*snapshot)["structuredContent"]["entries"])
            snapshot_paths_.insert(entry["path"].get<std::string>());
        // explain_rules answers for one path at a time, so it is called once for each file, in the
        // session already open.
        for (const auto& file : files()) {
            auto explained = session.call_tool("explain_rules", Json{{"path", file.path}});
            ASSERT_TRUE(explained);
            decisions_[file.path] = (*explained)["structuredContent"]["decision"];
        }
    }

    // Deletes the temporary workspace when the last case is done; a static pointer would otherwise
    // hold it until the program ends.
    static void TearDownTestSuite() { workspace_.reset(); }

    static std::unique_ptr<zorvel::test::TempWorkspace> workspace_;
    static std::map<std::string, std::string> rule_issues_;
    static std::map<std::string, std::string> workspace_issues_;
    static std::set<std::string> snapshot_paths_;
    static std::map<std::string, std::string> decisions_;
};

// Static members that are not inline need these definitions outside the class, or the program does
// not link.
std::unique_ptr<zorvel::test::TempWorkspace> CredentialFiles::workspace_;
std::map<std::string, std::string> CredentialFiles::rule_issues_;
std::map<std::string, std::string> CredentialFiles::workspace_issues_;
std::set<std::string> CredentialFiles::snapshot_paths_;
std::map<std::string, std::string> CredentialFiles::decisions_;

// Traced for two rows: php/auth.json must be blocked, carry blocked_secret_path in both doctors
// and appear 0 times in the snapshot; locales/en/auth.json must be synced, have no issue and
// appear once.
TEST_P(CredentialFiles, are_blocked_and_named_while_source_files_sync_unnamed) {
    const auto& c = GetParam();
    EXPECT_EQ(decisions_[c.path], c.credential ? "blocked" : "synced");
    const std::string named = c.credential ? "blocked_secret_path" : "";
    // A path without an issue reads as an empty string, so a source file must be free of any issue
    // by that path, not only of the secret one.
    EXPECT_EQ(rule_issues_.count(c.path) ? rule_issues_[c.path] : "", named);
    EXPECT_EQ(workspace_issues_.count(c.path) ? workspace_issues_[c.path] : "", named);
    EXPECT_EQ(snapshot_paths_.count(c.path), c.credential ? 0U : 1U);
}

INSTANTIATE_TEST_SUITE_P(Workspace, CredentialFiles, testing::ValuesIn(files()), [](const auto& c) {
    return c.param.name;
});

} // namespace
} // namespace larkspan::mcp
