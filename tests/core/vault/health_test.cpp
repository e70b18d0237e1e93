#include <zorvel/vault/health.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvel::env {
namespace {

struct Case {
    std::string name;
    std::uint64_t declared, present, missing, orphans;
    std::string project;
    std::string status;
    bool required, ready;
    std::vector<std::string> next_actions;
};

class VaultHealth : public ::testing::TestWithParam<Case> {};

TEST_P(VaultHealth, condenses_the_doctor_counts) {
    const Case& c = GetParam();
    LocalVaultDoctorReport report;
    report.local_encrypted_count = c.declared;
    report.present_count = c.present;
    report.missing_count = c.missing;
    report.orphan_count = c.orphans;
    const auto summary = summarize_local_vault_health(report, c.project);
    EXPECT_EQ(summary.status, c.status);
    EXPECT_EQ(summary.required, c.required);
    EXPECT_EQ(summary.ready, c.ready);
    EXPECT_EQ(summary.next_actions, c.next_actions);
    EXPECT_EQ(summary.local_encrypted_count, c.declared);
    EXPECT_EQ(summary.present_count, c.present);
    EXPECT_EQ(summary.missing_count, c.missing);
    EXPECT_EQ(summary.orphan_count, c.orphans);
    EXPECT_FALSE(summary.entries_returned || summary.file_contents_returned
                 || summary.secret_values_returned);
}

const std::string k_doctor = "zorvel vault doctor . --json";
const std::string k_setup = "zorvel env setup . --apply --passphrase-env ZORVEL_VAULT_PASSPHRASE";
const std::string k_repair = "zorvel vault repair . --prune-orphans --json";

INSTANTIATE_TEST_SUITE_P(
    Cases,
    VaultHealth,
    ::testing::Values(
        Case{"nothing_declared", 0, 0, 0, 0, ".", "not_required", false, true, {}},
        Case{"all_present", 2, 2, 0, 0, ".", "ready", true, true, {}},
        Case{"one_missing", 2, 1, 1, 0, ".", "missing", true, false, {k_doctor, k_setup}},
        Case{"orphan_beside_present",
             2,
             2,
             0,
             1,
             ".",
             "attention",
             true,
             true,
             {k_doctor, k_repair}},
        Case{"orphan_only", 0, 0, 0, 1, ".", "attention", false, true, {k_doctor, k_repair}},
        Case{"missing_and_orphan",
             3,
             1,
             2,
             1,
             ".",
             "missing",
             true,
             false,
             {k_doctor, k_setup, k_repair}},
        Case{"project_with_a_space",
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

TEST(VaultHealth, default_summary_is_not_required_and_ready) {
    const auto summary = LocalVaultHealthSummary::default_summary();
    EXPECT_EQ(summary.status, "not_required");
    EXPECT_FALSE(summary.required);
    EXPECT_TRUE(summary.ready);
    json::OrderedJson out = summary;
    EXPECT_EQ(json::dump_compact(out),
              "{\"required\":false,\"ready\":true,\"status\":\"not_required\","
              "\"local_encrypted_count\":0,\"present_count\":0,\"missing_count\":0,"
              "\"orphan_count\":0,\"next_actions\":[],\"entries_returned\":false,"
              "\"file_contents_returned\":false,\"secret_values_returned\":false}");
}

} // namespace
} // namespace zorvel::env
