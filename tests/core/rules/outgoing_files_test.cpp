// One table of files, by name, by copy and by content, held to the one judgement of a file
// going out: explain, the snapshot's synced set, staging and the doctor all agree.
#include <zorvel/paths/paths.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace zorvel::rules {
namespace {

struct OutgoingFile {
    std::string name;
    std::string path;
    std::string content;
    bool blocked = false;
    // The doctor's reason for a file blocked by what it holds; empty for one blocked by name.
    std::string why{};
};

std::ostream& operator<<(std::ostream& out, const OutgoingFile& file) {
    return out << file.name;
}

const std::string k_pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                          "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                          "-----END OPENSSH PRIVATE KEY-----\n";
const std::string k_ghp = "ghp_16C7e42F292c6912E7710c838347Ae178B4a";

class OutgoingFiles : public testing::TestWithParam<OutgoingFile> {};

TEST_P(OutgoingFiles, are_judged_alike_by_every_caller) {
    const OutgoingFile& file = GetParam();
    test::TempWorkspace ws;
    ws.write(file.path, file.content);
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);

    const auto explained = rules->explain(file.path);
    ASSERT_TRUE(explained);
    EXPECT_EQ(explained->decision == RuleDecision::Blocked, file.blocked);
    if (!file.why.empty()) {
        ASSERT_EQ(explained->matches.size(), 1U);
        EXPECT_EQ(explained->matches[0].pattern, k_content_pattern);
        EXPECT_EQ(explained->matches[0].reason, file.why);
    }

    auto snapshot = snapshot::create_snapshot(ws.root(), {});
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    const bool listed = std::any_of(snapshot->entries.begin(),
                                    snapshot->entries.end(),
                                    [&](const auto& e) { return e.path == file.path; });
    EXPECT_EQ(listed, !file.blocked);

    const auto staged = paths::resolve_under_root(ws.root(), file.path, paths::PathUse::outgoing);
    EXPECT_EQ(staged.has_value(), !file.blocked);

    const RuleDoctorReport report = rules->doctor();
    const auto issue = std::find_if(report.issues.begin(), report.issues.end(), [&](const auto& i) {
        return i.path == file.path && i.severity == "high";
    });
    ASSERT_EQ(issue != report.issues.end(), file.blocked);
    if (file.blocked) {
        EXPECT_EQ(issue->code, file.why.empty() ? "blocked_secret_path" : "blocked_secret_content");
        if (!file.why.empty()) {
            EXPECT_TRUE(issue->message.ends_with(": " + file.why)) << issue->message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    OutgoingFiles,
    testing::Values(
        // Credential kinds by name.
        OutgoingFile{"terraform_state", "infra/terraform.tfstate", "{}\n", true},
        OutgoingFile{"terraform_state_backup", "terraform.tfstate.backup", "{}\n", true},
        OutgoingFile{"terraform_working_state", ".terraform/terraform.tfstate", "{}\n", true},
        OutgoingFile{"tfvars", "envs/prod.tfvars", "region = \"eu\"\n", true},
        OutgoingFile{"auto_tfvars", "prod.auto.tfvars", "region = \"eu\"\n", true},
        OutgoingFile{"gradle_local_properties", "android/local.properties", "sdk.dir=/x\n", true},
        OutgoingFile{"wrangler_dev_vars", ".dev.vars", "A=b\n", true},
        OutgoingFile{"kubeconfig", "ops/kubeconfig", "apiVersion: v1\n", true},
        OutgoingFile{"databricks", ".databrickscfg", "[DEFAULT]\n", true},
        OutgoingFile{"pip_conf", "pip.conf", "[global]\n", true},
        OutgoingFile{"nuget_config", "NuGet.Config", "<configuration/>\n", true},
        OutgoingFile{"git_credentials_xdg", ".config/git/credentials", "x\n", true},
        OutgoingFile{"google_token_json", "token.json", "{}\n", true},
        OutgoingFile{"google_token_pickle", "token.pickle", "x", true},
        OutgoingFile{"keepass", "vault.kdbx", "x", true},
        OutgoingFile{"wireguard", "wg0.conf", "[Interface]\n", true},
        OutgoingFile{"openvpn", "client.ovpn", "client\n", true},
        OutgoingFile{"sbt", ".sbt/.credentials", "realm=x\n", true},
        OutgoingFile{"ivy", ".ivy2/.credentials", "realm=x\n", true},
        OutgoingFile{"sentry", ".sentryclirc", "[auth]\n", true},
        OutgoingFile{"authinfo", ".authinfo", "machine x\n", true},
        OutgoingFile{"s3fs", ".passwd-s3fs", "a:b\n", true},
        OutgoingFile{"hub", ".config/hub", "github.com:\n", true},
        OutgoingFile{"yarnrc", ".yarnrc", "registry x\n", true},
        OutgoingFile{"pnpm_rc", ".config/pnpm/rc", "x=y\n", true},
        // Copies of blocked files.
        OutgoingFile{"env_tilde", ".env~", "A=b\n", true},
        OutgoingFile{"env_emacs_autosave", "#.env#", "A=b\n", true},
        OutgoingFile{"env_mac_copy", ".env copy", "A=b\n", true},
        OutgoingFile{"env_windows_copy", ".env - Copy", "A=b\n", true},
        OutgoingFile{"env_numbered_copy", ".env (1)", "A=b\n", true},
        OutgoingFile{"key_tilde", "id_rsa~", "x\n", true},
        OutgoingFile{"key_bak", "id_rsa.bak", "x\n", true},
        OutgoingFile{"key_copy", "id_ed25519 copy", "x\n", true},
        OutgoingFile{"key_copy_of_a_copy", "id_ed25519 copy 2.orig", "x\n", true},
        OutgoingFile{"git_credentials_tilde", ".git-credentials~", "x\n", true},
        OutgoingFile{"npmrc_tilde", ".npmrc~", "x\n", true},
        OutgoingFile{"netrc_tilde", ".netrc~", "x\n", true},
        OutgoingFile{"aws_credentials_tilde", ".aws/credentials~", "x\n", true},
        OutgoingFile{"pem_old", "certs/server.pem.old", "x\n", true},
        // Copies as file managers name them, in any language.
        OutgoingFile{"env_gnome_copy", ".env (copy)", "A=b\n", true},
        OutgoingFile{"env_gnome_another_copy", ".env (another copy)", "A=b\n", true},
        OutgoingFile{"env_gnome_third_copy", ".env (3rd copy)", "A=b\n", true},
        OutgoingFile{"env_german_copy", ".env (Kopie)", "A=b\n", true},
        OutgoingFile{"env_windows_numbered_copy", ".env - Copy (2)", "A=b\n", true},
        OutgoingFile{"env_windows_german_copy", ".env - Kopie", "A=b\n", true},
        OutgoingFile{"env_mac_spanish_copy", ".env copia 2", "A=b\n", true},
        OutgoingFile{"npmrc_copy", ".npmrc (copy)", "x\n", true},
        OutgoingFile{"rails_master_key_copy", "config/master.key (copy)", "x\n", true},
        OutgoingFile{"kube_config_copy", ".kube/config (copy)", "x\n", true},
        OutgoingFile{"secrets_yaml_copy_before_extension", "deploy/secrets (copy).yaml", "x\n", true},
        OutgoingFile{"ansible_vault_password", ".vault_pass", "x\n", true},
        OutgoingFile{"ansible_vault_password_copy", ".vault_pass (copy)", "x\n", true},
        // Credentials by content, whatever the name.
        OutgoingFile{"private_key", "keys/deploy", k_pem, true, "content holds a private key"},
        OutgoingFile{"token_in_yaml",
                     "config/settings.yml",
                     "github:\n  value: " + k_ghp + "\n",
                     true,
                     "content holds a token"},
        OutgoingFile{"random_value",
                     "app/config.ini",
                     "[db]\nsigning = Zx8Kp3Lm9Qw2Rt7Yv4Bn6Hj1Gf5Ds0Ae\n",
                     true,
                     "content holds a random-looking value assigned to a key"},
        OutgoingFile{"terraform_state_by_content",
                     "infra/state.json",
                     "{\"version\": 4, \"terraform_version\": \"1.6.0\", \"lineage\": \"x\"}\n",
                     true,
                     "content is a Terraform state"},
        // Controls that go out.
        OutgoingFile{"source", "src/main.go", "package main\n\nfunc main() {}\n", false},
        OutgoingFile{"env_tpl", ".env.tpl", "API_KEY=\nDATABASE_URL=\n", false},
        OutgoingFile{"env_tmpl", "web/.env.tmpl", "API_KEY=changeme\n", false},
        OutgoingFile{"env_schema", ".env.schema", "API_KEY=string\n", false},
        OutgoingFile{"package_lock",
                     "package-lock.json",
                     "{\"packages\": {\"node_modules/a\": {\"version\": \"1.2.3\", \"integrity\": "
                     "\"sha512-9NET910DNaIPngYnLLPeg+Ogzqsi9uM4mSboU5y6p8S5DzMTVEsJZrawi+BoDNUVBa"
                     "2DhJqQYUFvMMSbYSmY0YQ==\"}}}\n",
                     false},
        OutgoingFile{"go_sum",
                     "go.sum",
                     "golang.org/x/text v0.3.7 h1:olpwvP2KacW1ZWvsR7uQhoyTYvKAupfQrRGBFM352Gk=\n",
                     false},
        OutgoingFile{"cargo_lock",
                     "Cargo.lock",
                     "[[package]]\nname = \"a\"\nversion = \"0.1.0\"\nchecksum = "
                     "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"\n",
                     false},
        OutgoingFile{"prose_naming_a_password",
                     "docs/setup.md",
                     "Set `password: hunter2` and `token: abc` in your own config.\n",
                     false},
        OutgoingFile{
            "fixture_without_secrets",
            "tests/fixtures/user.json",
            "{\"id\": \"123e4567-e89b-12d3-a456-426614174000\", \"colour\": \"#1a2B3c\"}\n",
            false},
        OutgoingFile{"copy_of_an_ordinary_file", "config.yml.bak", "a: 1\n", false},
        OutgoingFile{"copy_of_an_ordinary_file_by_marker", "report (copy).md", "# Report\n", false},
        // A safety folder blocks its data, not the code that handles secrets.
        OutgoingFile{"secrets_folder_data", "deploy/secrets/prod.yaml", "db: x\n", true},
        OutgoingFile{"go_source_in_secrets", "internal/secrets/store.go", "package secrets\n", false},
        OutgoingFile{"rust_source_in_secrets", "src/secrets/mod.rs", "pub mod vault;\n", false},
        OutgoingFile{"source_in_secrets_holding_a_key",
                     "internal/secrets/fixture.go",
                     "const key = `" + k_pem + "`\n",
                     true,
                     "content holds a private key"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::rules
