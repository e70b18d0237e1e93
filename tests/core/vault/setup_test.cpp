#include "contract_fixture.hpp"

#include <zorvel/env/contract.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vault/local_vault.hpp>
#include <zorvel/vault/setup.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zorvel::env {
namespace {

namespace fs = std::filesystem;
using test::ContractVar;
using test::local_source;

constexpr vault::EncryptOptions k_fast{.work_factor = 4};
const std::string k_unlinked = "{kind: unlinked}";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> codes(const std::vector<EnvRepairAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions)
        out.push_back(a.code + ":" + a.target);
    return out;
}

class EnvSetup : public ::testing::Test {
protected:
    void contract(const std::vector<ContractVar>& vars) {
        root_.write(".zorvel/env.yaml", test::contract_yaml(vars));
        original_ = read_all(contract_file());
    }

    fs::path contract_file() const { return root_.path() / ".zorvel" / "env.yaml"; }

    fs::path vault_dir() const { return vault::vault_directory(root_.path()); }

    Result<EnvSetupReport> run(SetupMode mode,
                               const std::map<std::string, std::string>& values,
                               std::optional<std::string_view> passphrase) {
        return setup_local_env(root_.path(), mode, values, passphrase, k_fast);
    }

    test::TempDir root_;
    std::string original_;
};

// Names no test machine sets in its environment.
const std::string k_stored = "LARKSPAN_T_STORED";
const std::string k_link = "LARKSPAN_T_LINK";
const std::string k_plain = "LARKSPAN_T_PLAIN";

TEST_F(EnvSetup, nothing_to_do_writes_nothing) {
    contract({});
    const auto report = run(SetupMode::Apply, {}, "pw");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->planned_actions.empty());
    EXPECT_TRUE(report->applied_actions.empty());
    EXPECT_TRUE(report->blocked_actions.empty());
    EXPECT_EQ(report->local_values_read, 0u);
    EXPECT_EQ(report->before, report->after);
    EXPECT_FALSE(fs::exists(vault_dir()));
}

TEST_F(EnvSetup, plan_blocks_everything_and_reads_no_value) {
    contract({{k_stored, local_source(k_stored)},
              {k_link, k_unlinked},
              {k_plain, k_unlinked, false, true}});
    const auto report = run(SetupMode::Plan, {{k_stored, "v"}, {k_link, "v"}}, "pw");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_FALSE(report->apply);
    EXPECT_EQ(codes(report->planned_actions),
              (std::vector<std::string>{"set_local_encrypted:" + k_stored,
                                        "link_local_encrypted:" + k_link,
                                        "set_process_env:" + k_plain}));
    ASSERT_EQ(report->blocked_actions.size(), 3u);
    EXPECT_EQ(report->blocked_actions[0].reason,
              "planned only: applying the setup stores local encrypted values");
    EXPECT_EQ(report->blocked_actions[1].reason,
              "planned only: applying the setup stores local encrypted values");
    EXPECT_EQ(report->blocked_actions[2].reason,
              "set the non-secret value in the process environment or contract");
    EXPECT_EQ(report->local_values_read, 0u);
    EXPECT_FALSE(fs::exists(vault_dir()));
    EXPECT_EQ(read_all(contract_file()), original_);
    EXPECT_EQ(report->before_vault_health.status, "missing");
}

TEST_F(EnvSetup, apply_without_passphrase_or_value_says_what_is_missing) {
    contract({{k_stored, local_source(k_stored)}, {"DATABASE_URL", local_source("DATABASE_URL")}});
    const auto report = run(SetupMode::Apply, {{k_stored, "v"}}, std::nullopt);
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_EQ(report->blocked_actions.size(), 2u);
    EXPECT_EQ(report->blocked_actions[0].reason,
              "missing passphrase; set ZORVEL_VAULT_PASSPHRASE or pass --passphrase-env");
    EXPECT_EQ(report->blocked_actions[1].reason,
              "missing secret value; set ZORVEL_DATABASE_URL_VALUE or pass --value-env "
              "DATABASE_URL=<env-var>");
    EXPECT_FALSE(fs::exists(vault_dir()));
}

TEST_F(EnvSetup, apply_stores_values_and_leaves_an_unchanged_contract_alone) {
    // The second variable's key differs from its name: the file must carry the key.
    contract({{k_stored, local_source(k_stored)}, {"LARKSPAN_T_NAMED", local_source("T_KEY")}});
    const auto report =
        run(SetupMode::Apply, {{k_stored, "first value"}, {"LARKSPAN_T_NAMED", "second"}}, "pw");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->applied_actions.size(), 2u);
    EXPECT_TRUE(report->blocked_actions.empty());
    EXPECT_EQ(report->local_values_read, 2u);
    EXPECT_EQ(vault::decrypt_with_passphrase(read_all(vault_dir() / (k_stored + ".age")), "pw"),
              "first value");
    EXPECT_EQ(vault::decrypt_with_passphrase(read_all(vault_dir() / "T_KEY.age"), "pw"), "second");
    EXPECT_EQ(read_all(contract_file()), original_);
    EXPECT_EQ(report->after_vault_health.status, "ready");
    EXPECT_TRUE(report->after.repair_actions.empty());

    // Nothing secret in the report.
    json::OrderedJson out = *report;
    const std::string text = out.dump();
    EXPECT_EQ(text.find("first value"), std::string::npos);
    EXPECT_EQ(text.find("\"pw\""), std::string::npos);
    EXPECT_EQ(out["secret_values_returned"], false);
}

TEST_F(EnvSetup, apply_relinks_a_variable_and_rewrites_the_contract) {
    contract({{k_link, k_unlinked}});
    const auto report = run(SetupMode::Apply, {{k_link, "linked value"}}, "pw");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(codes(report->applied_actions),
              std::vector<std::string>{"link_local_encrypted:" + k_link});
    const auto reread = EnvContract::load(contract_file());
    ASSERT_TRUE(reread);
    ASSERT_EQ(reread->variables.size(), 1u);
    EXPECT_EQ(reread->variables[0].source, EnvSource(LocalEncrypted{k_link}));
    EXPECT_EQ(vault::decrypt_with_passphrase(read_all(vault_dir() / (k_link + ".age")), "pw"),
              "linked value");
    EXPECT_TRUE(report->after.repair_actions.empty());
    EXPECT_EQ(report->after_vault_health.status, "ready");
    EXPECT_EQ(report->before_vault_health.status, "not_required");
}

TEST_F(EnvSetup, a_bad_key_stops_the_run_before_any_value_is_stored) {
    contract({{"LARKSPAN_T_GOOD", k_unlinked}, {"bad-name", k_unlinked}});
    const auto report =
        run(SetupMode::Apply, {{"LARKSPAN_T_GOOD", "v1"}, {"bad-name", "v2"}}, "pw");
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), "invalid vault key `bad-name`; use an env-style name");
    EXPECT_FALSE(fs::exists(vault_dir()));
    EXPECT_EQ(read_all(contract_file()), original_);
}

TEST_F(EnvSetup, a_bad_target_file_stops_the_run_before_any_value_is_stored) {
    contract({{"LARKSPAN_T_FIRST", k_unlinked}, {"LARKSPAN_T_SECOND", k_unlinked}});
    fs::create_directories(vault_dir() / "LARKSPAN_T_SECOND.age");
    const auto report =
        run(SetupMode::Apply, {{"LARKSPAN_T_FIRST", "v1"}, {"LARKSPAN_T_SECOND", "v2"}}, "pw");
    ASSERT_FALSE(report);
    EXPECT_NE(report.error().text().find("is not a regular file"), std::string::npos)
        << report.error().text();
    EXPECT_FALSE(fs::exists(vault_dir() / "LARKSPAN_T_FIRST.age"));
    EXPECT_EQ(read_all(contract_file()), original_);
}

TEST_F(EnvSetup, keeps_the_vault_private_and_the_contract_mode) {
    contract({{k_link, k_unlinked}});
    fs::create_directories(vault_dir());
    fs::permissions(vault_dir(), fs::perms(0755));
    fs::permissions(contract_file(), fs::perms(0600));
    const auto report = run(SetupMode::Apply, {{k_link, "v"}}, "pw");
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(fs::status(vault_dir()).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(vault_dir() / (k_link + ".age")).permissions(), fs::perms(0600));
    EXPECT_NE(read_all(contract_file()), original_);
    EXPECT_EQ(fs::status(contract_file()).permissions(), fs::perms(0600));
}

TEST_F(EnvSetup, a_linked_zorvel_folder_is_never_written_through) {
    test::TempDir outside;
    contract({{k_link, k_unlinked}});
    fs::rename(root_.path() / ".zorvel", outside.path() / "moved");
    fs::create_directory_symlink(outside.path() / "moved", root_.path() / ".zorvel");
    const auto report = run(SetupMode::Apply, {{k_link, "v"}}, "pw");
    ASSERT_FALSE(report);
    EXPECT_NE(report.error().text().find("is a symbolic link"), std::string::npos)
        << report.error().text();
    EXPECT_FALSE(fs::exists(outside.path() / "moved" / "vault-local"));
    EXPECT_EQ(read_all(outside.path() / "moved" / "env.yaml"), original_);
    // The contract writer refuses the same link.
    EXPECT_FALSE(save_env_contract(root_.path(), EnvContract{}));
    EXPECT_EQ(read_all(outside.path() / "moved" / "env.yaml"), original_);
}

TEST_F(EnvSetup, fails_without_a_contract) {
    const auto report = run(SetupMode::Plan, {}, std::nullopt);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace zorvel::env
