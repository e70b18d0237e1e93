#include "scoped_path.hpp"

#include <zorvel/env/overview.hpp>
#include <zorvel/env/providers.hpp>

#include <gtest/gtest.h>

namespace zorvel::env {
namespace {

constexpr const char* k_contract = R"(schema_version: 1
project: api
variables:
  - name: TOKEN
    required: true
    secret: true
    source: {kind: local_encrypted, key: TOKEN}
  - name: DOPPLER_A
    required: false
    secret: true
    source: {kind: external_vault, provider: doppler, reference: a}
  - name: DOPPLER_B
    required: false
    secret: true
    source: {kind: external_vault, provider: doppler, reference: b}
  - name: UPPER
    required: false
    secret: true
    source: {kind: external_vault, provider: Doppler, reference: c}
  - name: KEYCHAIN
    required: false
    secret: true
    source: {kind: external_vault, provider: keychain, reference: k}
commands:
  - name: serve
    command: ./serve
    requires: [TOKEN]
generated_from: []
)";

TEST(WorkspaceEnvOverview, rows_for_missing_and_present_contracts) {
    test::TempDir ws;
    ws.write("api/.zorvel/env.yaml", k_contract);
    ws.write("api/.zorvel/vault-local/TOKEN.age", "x");
    ws.write("ok/.zorvel/env.yaml",
             "schema_version: 1\nvariables:\n  - name: S\n"
             "    required: false\n    secret: true\n"
             "    source: {kind: unlinked}\ncommands: []\n"
             "generated_from: []\n");
    std::filesystem::create_directories(ws.path() / "my web");
    const ScopedPath path{{"doppler"}};

    const auto overview = workspace_env_overview(ws.path(), {"api", "my web", "ok"});
    ASSERT_TRUE(overview.has_value()) << overview.error().message();
    EXPECT_EQ(overview->project_count, 3U);
    EXPECT_EQ(overview->ready_count, 1U);
    EXPECT_EQ(overview->attention_count, 2U);

    const auto& api = overview->projects[0];
    EXPECT_TRUE(api.contract_exists);
    // The keychain variable is unsupported, which blocks readiness.
    EXPECT_FALSE(api.ready);
    EXPECT_EQ(api.provider_unavailable_count, 1U);
    EXPECT_EQ(api.available_count, 4U);
    EXPECT_EQ(api.ready_command_count, 1U);

    const auto& ok = overview->projects[2];
    EXPECT_TRUE(ok.ready);
    EXPECT_EQ(ok.unlinked_secret_count, 1U);

    const auto& web = overview->projects[1];
    EXPECT_FALSE(web.contract_exists);
    EXPECT_FALSE(web.ready);
    EXPECT_EQ(web.next_actions, std::vector<std::string>{"zorvel env init 'my web'"});
    ASSERT_EQ(web.repair_actions.size(), 1U);
    EXPECT_EQ(web.repair_actions[0].action, "zorvel env init 'my web'");
    EXPECT_EQ(web.note,
              std::optional<std::string>("the env contract `.zorvel/env.yaml` is missing: run "
                                         "`zorvel env init` for this project"));
}

TEST(WorkspaceEnvOverview, next_action_single_quotes_a_project_that_would_run_a_command) {
    test::TempDir ws;
    std::filesystem::create_directories(ws.path() / "w$(id)");
    const auto overview = workspace_env_overview(ws.path(), {"w$(id)"});
    ASSERT_TRUE(overview.has_value()) << overview.error().message();
    EXPECT_EQ(overview->projects.at(0).next_actions,
              std::vector<std::string>{"zorvel env init 'w$(id)'"});
}

// A project name with a hidden character is named so it shows and still pastes as that one
// name, in the hint and in the repair action alike.
TEST(WorkspaceEnvOverview, next_action_shows_a_hidden_character_of_a_project_name) {
    test::TempDir ws;
    const std::string name = "invoice\u202Egnp.exe";
    std::filesystem::create_directories(ws.path() / name);
    const auto overview = workspace_env_overview(ws.path(), {name});
    ASSERT_TRUE(overview.has_value()) << overview.error().message();
    const auto& row = overview->projects.at(0);
    EXPECT_EQ(row.next_actions,
              std::vector<std::string>{"zorvel env init $'invoice\\u202egnp.exe'"});
    ASSERT_FALSE(row.repair_actions.empty());
    EXPECT_EQ(row.repair_actions[0].action, "zorvel env init $'invoice\\u202egnp.exe'");
}

TEST(WorkspaceEnvOverview, refuses_paths_that_leave_the_workspace) {
    test::TempDir ws;
    std::filesystem::create_directories(ws.path() / "app");
    // A path elsewhere on this machine is not quoted back.
    for (const auto& [bad, shown] : {std::pair{"../other", "../other"}, {"/abs", "[local path]"}}) {
        const auto result = workspace_env_overview(ws.path(), {"app", bad});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(),
                  std::string("invalid command: project path `") + shown
                      + "` must stay inside the workspace");
    }
    EXPECT_TRUE(workspace_env_overview(ws.path(), {"./app"}).has_value());
}

// One project's contract that cannot be read is that project's row; the others report.
TEST(WorkspaceEnvOverview, keeps_reporting_past_one_bad_contract) {
    struct Case {
        std::string name;
        std::string file; // written under bad/, relative
        std::string text;
        std::string note_part;
    };

    const std::vector<Case> cases{
        {"directory_in_its_place", ".zorvel/env.yaml/inner", "", "env contract could not be read"},
        {"syntax_error",
         ".zorvel/env.yaml",
         "variables: [\n",
         "could not be read: `bad/.zorvel/env.yaml`: "},
        {"wrong_type", ".zorvel/env.yaml", "schema_version: one\n", "env contract could not"},
        {"vault_is_a_file", ".zorvel/vault-local", "x", "local vault could not be read"},
        {"vault_is_a_dangling_link", "", "", "local vault could not be read"},
    };
    for (const auto& c : cases) {
        test::TempDir ws;
        ws.write("ok/.zorvel/env.yaml",
                 "schema_version: 1\nvariables: []\ncommands: []\ngenerated_from: []\n");
        if (c.name.starts_with("vault_"))
            ws.write("bad/.zorvel/env.yaml",
                     "schema_version: 1\nvariables: []\ncommands: []\ngenerated_from: []\n");
        if (c.file.empty())
            std::filesystem::create_directory_symlink(ws.path() / "gone",
                                                      ws.path() / "bad/.zorvel/vault-local");
        else
            ws.write("bad/" + c.file, c.text);
        const auto overview = workspace_env_overview(ws.path(), {"bad", "ok", "none"});
        ASSERT_TRUE(overview.has_value()) << c.name << ": " << overview.error().message();
        ASSERT_EQ(overview->project_count, 3U) << c.name;
        const auto& bad = overview->projects[0];
        EXPECT_TRUE(bad.contract_exists) << c.name;
        EXPECT_FALSE(bad.ready) << c.name;
        ASSERT_TRUE(bad.note.has_value()) << c.name;
        EXPECT_NE(bad.note->find(c.note_part), std::string::npos) << c.name << ": " << *bad.note;
        EXPECT_TRUE(overview->projects[1].ready) << c.name;
        EXPECT_FALSE(overview->projects[2].contract_exists) << c.name;
        EXPECT_EQ(overview->ready_count, 1U) << c.name;
        EXPECT_EQ(overview->attention_count, 2U) << c.name;
    }
}

TEST(EnvProviderProbe, groups_by_exact_provider_name) {
    test::TempDir ws;
    ws.write("api/.zorvel/env.yaml", k_contract);
    const ScopedPath path{{"bw"}};
    const auto report = probe_env_providers(ws.path() / "api");
    ASSERT_TRUE(report.has_value()) << report.error().message();
    ASSERT_EQ(report->provider_count, 3U);
    EXPECT_EQ(report->providers[0].provider, "Doppler");
    EXPECT_EQ(report->providers[1].provider, "doppler");
    EXPECT_EQ(report->providers[1].variables, (std::vector<std::string>{"DOPPLER_A", "DOPPLER_B"}));
    EXPECT_EQ(report->providers[1].status, "unavailable");
    EXPECT_EQ(report->providers[1].next_actions,
              std::vector<std::string>{"install or unlock `doppler` provider CLI for DOPPLER_A, "
                                       "DOPPLER_B (expected command: doppler)"});
    const auto& keychain = report->providers[2];
    EXPECT_EQ(keychain.status, "unsupported");
    EXPECT_FALSE(keychain.probe_supported);
    EXPECT_EQ(keychain.available_command, std::nullopt);
    EXPECT_EQ(report->unavailable_count, 3U);
    EXPECT_EQ(report->variable_count, 4U);
    EXPECT_FALSE(probe_env_providers(ws.path() / "missing").has_value());

    const ScopedPath both{{"bws", "bw"}};
    EXPECT_EQ(provider_cli_candidates("Bitwarden"), (std::vector<std::string>{"bws", "bw"}));
    EXPECT_TRUE(provider_cli_candidates(" doppler").empty());
    EXPECT_EQ(provider_capabilities("bitwarden_secrets").write_back_policy.mode, "unsupported");
}

} // namespace
} // namespace zorvel::env
