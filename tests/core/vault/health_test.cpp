/*
 * Checks how the doctor's counts are condensed into one status, two flags and a list of commands
 * to run next. The table cases fill in a report by hand and call the summary directly, while the
 * later fixture goes through a contract and a vault on disk. In both, a missing key gives
 * `missing` and clears `ready`; failing that, an orphan gives `attention` and leaves `ready` set.
 * `required` follows from whether a local key is declared, not from what the vault holds.
 */
#include "contract_fixture.hpp"

#include <zorvel/vault/health.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvel::env {
namespace {

// The cases below fill this by position, so a change in member order silently shifts the four
// counts or swaps the two flags.
struct HealthCase {
    std::string name;
    std::uint64_t declared, present, missing, orphans;
    std::string project;
    std::string status;
    bool required, ready;
    std::vector<std::string> next_actions;
};

class VaultHealth : public ::testing::TestWithParam<HealthCase> {};

TEST_P(VaultHealth, condenses_the_doctor_counts) {
    const HealthCase& c = GetParam();
    // Just the counts are set and `entries` stays empty, so the summary has to be worked out from
    // the counts.
    LocalVaultDoctorReport report;
    report.local_encrypted_count = c.declared;
    report.present_count = c.present;
    report.missing_count = c.missing;
    report.orphan_count = c.orphans;
    // The project is passed separately and is used for the command hints. The report's own project
    // is not set here.
    const auto summary = summarize_local_vault_health(report, c.project);
    EXPECT_EQ(summary.status, c.status);
    EXPECT_EQ(summary.required, c.required);
    EXPECT_EQ(summary.ready, c.ready);
    EXPECT_EQ(summary.next_actions, c.next_actions);
    EXPECT_EQ(summary.local_encrypted_count, c.declared);
    EXPECT_EQ(summary.present_count, c.present);
    EXPECT_EQ(summary.missing_count, c.missing);
    EXPECT_EQ(summary.orphan_count, c.orphans);
    // The three flags are joined with `||`, so a single true one fails the check.
    EXPECT_FALSE(summary.entries_returned || summary.file_contents_returned
                 || summary.secret_values_returned);
}

const std::string k_doctor = "zorvel vault doctor . --json";
const std::string k_setup = "zorvel env setup . --apply --passphrase-env ZORVEL_VAULT_PASSPHRASE";
// There is no `--apply` in this hint, so it proposes the preview. The preview's own report then
// proposes the apply.
const std::string k_repair = "zorvel vault repair . --prune-orphans --json";

// `orphan_only` declares nothing, so it is not required even though its status is `attention`.
// `missing_and_orphan` has 3 declared, 1 present and 2 missing: the status is `missing`, but the
// repair hint is still added after the doctor and setup ones. A project with a space is quoted for
// the shell in both of its hints.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    VaultHealth,
    ::testing::Values(
        HealthCase{"nothing_declared", 0, 0, 0, 0, ".", "not_required", false, true, {}},
        HealthCase{"all_present", 2, 2, 0, 0, ".", "ready", true, true, {}},
        HealthCase{"one_missing", 2, 1, 1, 0, ".", "missing", true, false, {k_doctor, k_setup}},
        HealthCase{"orphan_beside_present",
             2,
             2,
             0,
             1,
             ".",
             "attention",
             true,
             true,
             {k_doctor, k_repair}},
        HealthCase{"orphan_only", 0, 0, 0, 1, ".", "attention", false, true, {k_doctor, k_repair}},
        HealthCase{"missing_and_orphan",
             3,
             1,
             2,
             1,
             ".",
             "missing",
             true,
             false,
             {k_doctor, k_setup, k_repair}},
        HealthCase{"project_with_a_space",
             1,
             0,
             1,
             0,
             "my app",
             "missing",
             true,
             false,
             {"zorvel vault doctor 'my app' --json",
              "zorvel env setup 'my app' --apply --passphrase-env ZORVEL_VAULT_PASSPHRASE"}}),
    [](const auto& c) { return c.param.name; });

// The instantiated cases above run under the suite name `Cases/VaultHealth`, so this plain test
// does not share a suite with their fixture.
TEST(VaultHealth, default_summary_is_not_required_and_ready) {
    const auto summary = LocalVaultHealthSummary::default_summary();
    EXPECT_EQ(summary.status, "not_required");
    EXPECT_FALSE(summary.required);
    EXPECT_TRUE(summary.ready);
    json::OrderedJson out = summary;
    // Comparing the whole string pins the field names and their order as well as the values.
    EXPECT_EQ(json::dump_compact(out),
              "{\"required\":false,\"ready\":true,\"status\":\"not_required\","
              "\"local_encrypted_count\":0,\"present_count\":0,\"missing_count\":0,"
              "\"orphan_count\":0,\"next_actions\":[],\"entries_returned\":false,"
              "\"file_contents_returned\":false,\"secret_values_returned\":false}");
}

class ProjectVaultHealth : public ::testing::Test {
protected:
    // Stores through the real vault, which creates the directory on first use. A failed ASSERT
    // leaves just this helper and the calling test carries on, so its later checks fail too.
    void store(const std::string& key) {
        auto vault = vault::LocalVault::open(dir_.path());
        ASSERT_TRUE(vault) << vault.error().message();
        // The low work factor keeps passphrase key derivation quick in tests.
        ASSERT_TRUE(vault->put(key, "v", "pw", {.work_factor = 4}));
    }

    test::TempDir dir_;
};

TEST_F(ProjectVaultHealth, summarises_the_doctor_of_the_project_directory) {
    using test::local_source;
    // No local key and no vault: nothing required.
    dir_.write(".zorvel/env.yaml", test::contract_yaml({{"PORT", "{kind: unlinked}", false}}));
    // The result is reused for all three stages, and each stage starts from the files that the one
    // before it left.
    auto health = local_vault_health(dir_.path());
    ASSERT_TRUE(health) << health.error().message();
    EXPECT_EQ(health->status, "not_required");
    EXPECT_FALSE(health->required);
    EXPECT_TRUE(health->ready);
    EXPECT_TRUE(health->next_actions.empty());

    // One of two stored: missing, hints named after the contract's project.
    dir_.write(".zorvel/env.yaml",
               test::contract_yaml({{"A", local_source("A")}, {"B", local_source("B")}}, "web"));
    // Storing A and not B gives 2 declared, 1 present and 1 missing.
    store("A");
    health = local_vault_health(dir_.path());
    ASSERT_TRUE(health) << health.error().message();
    EXPECT_EQ(health->status, "missing");
    EXPECT_FALSE(health->ready);
    EXPECT_EQ(health->missing_count, 1u);
    EXPECT_EQ(health->next_actions,
              (std::vector<std::string>{
                  "zorvel vault doctor web --json",
                  "zorvel env setup web --apply --passphrase-env ZORVEL_VAULT_PASSPHRASE"}));

    // Both stored plus one no variable names: attention, still ready; "." without a project.
    dir_.write(".zorvel/env.yaml",
               test::contract_yaml({{"A", local_source("A")}, {"B", local_source("B")}}));
    // A.age is still there from the previous stage, so adding B completes the declared keys and
    // OLD becomes the one orphan.
    store("B");
    store("OLD");
    health = local_vault_health(dir_.path());
    ASSERT_TRUE(health) << health.error().message();
    EXPECT_EQ(health->status, "attention");
    EXPECT_TRUE(health->ready);
    EXPECT_EQ(health->orphan_count, 1u);
    EXPECT_EQ(health->next_actions, (std::vector<std::string>{k_doctor, k_repair}));
}

TEST_F(ProjectVaultHealth, fails_with_the_doctor_errors) {
    // The directory is still empty, so the doctor fails to read a contract and its Io error comes
    // through unchanged.
    auto health = local_vault_health(dir_.path());
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error().kind(), ErrorKind::Io);

    dir_.write(".zorvel/env.yaml", test::contract_yaml({{"A", test::local_source("A")}}));
    // With a contract in place the failure moves on to the vault path, and the kind changes from
    // Io to Vault.
    dir_.write(".zorvel/vault-local", "not a directory");
    health = local_vault_health(dir_.path());
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error().kind(), ErrorKind::Vault);
    // A part of the message is enough, because the full text may carry the temporary path.
    EXPECT_NE(health.error().message().find("is not a directory"), std::string::npos);
}

} // namespace
} // namespace zorvel::env
