/*
 * Drives the repair that appends missing cloud policy rules to the local rule files. Each
 * workspace test writes a policy, runs the repair in preview or apply mode, and compares the
 * report with the bytes left on disk. Entries are handled one by one in policy order, so a write
 * made for one entry affects later ones and stays in place if a later one fails. Running the
 * repair again must leave the files as they are.
 */
#include "policy_fixture.hpp"

#include <zorvel/cloud_policy/repair.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zorvel::cloud_policy {
namespace {

using testing::k_policy_path;
using testing::policy_yaml;
using Texts = std::vector<std::string>;

// Binary mode keeps line endings as stored, so exact comparisons hold. A file that cannot be
// opened gives an empty string, which is why tests check absence with exists instead.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The header takes a line of its own above the appended rules.
const std::string k_header = std::string(k_repair_header) + "\n";

TEST(MergePolicyRules, appends_the_header_and_trimmed_rules) {
    struct Case {
        std::string current;
        std::string expected;
    };

    // A line break is added only when the current text lacks one at its end: "x" gains one,
    // "x\r\n" is kept as it is, and empty text gets no blank first line.
    for (const Case& c : {Case{"", k_header + "a\nb\n"},
                          Case{"x", "x\n" + k_header + "a\nb\n"},
                          Case{"x\r\n", "x\r\n" + k_header + "a\nb\n"}}) {
        EXPECT_EQ(merge_policy_rules(c.current, {" a ", "b"}), c.expected);
    }
}

// Apply mode is used on purpose: even then a missing policy is a success with nothing checked and
// no rule file created.
TEST(CloudPolicyRepair, without_a_policy_file_changes_nothing) {
    test::TempWorkspace ws;
    auto report = repair_cloud_policy(ws.root(), RepairMode::Apply);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_FALSE(report->manifest_exists);
    EXPECT_EQ(report->files_checked, 0U);
    EXPECT_TRUE(report->files_planned.empty());
    EXPECT_FALSE(report->overview_after.manifest_exists);
    EXPECT_FALSE(std::filesystem::exists(ws.root() / ".zorvelignore"));
}

TEST(CloudPolicyRepair, previews_then_appends_the_missing_rules) {
    test::TempWorkspace ws;
    // The include file is listed twice, once with no rules and once with one, to show that entries
    // are judged separately. It therefore appears in both the skipped and the planned list.
    ws.write_settings("cloud-policy.yaml",
                      policy_yaml({{".zorvelignore", {"*.bak", " cache/ "}},
                                   {".zorvelinclude", {}},
                                   {".zorvelinclude", {"keep/"}}}));
    // No newline at the end, so the merge has to add one before its header.
    ws.write(".zorvelignore", "own/");

    auto preview = repair_cloud_policy(ws.root(), RepairMode::DryRun);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_TRUE(preview->dry_run);
    EXPECT_EQ(preview->files_checked, 3U);
    EXPECT_EQ(preview->files_planned, (Texts{".zorvelignore", ".zorvelinclude"}));
    EXPECT_TRUE(preview->files_merged.empty());
    EXPECT_EQ(preview->files_skipped, (Texts{".zorvelinclude:in_sync"}));
    // Two rules for the ignore file and one for the include file. The preview counts them but
    // appends none.
    EXPECT_EQ(preview->missing_rule_count, 3U);
    EXPECT_EQ(preview->rules_appended, 0U);
    // The closing overview describes the files as they are on disk, so a preview still reports
    // drift.
    EXPECT_TRUE(preview->overview_after.drifted);
    EXPECT_EQ(read(ws.root() / ".zorvelignore"), "own/");
    EXPECT_FALSE(std::filesystem::exists(ws.root() / ".zorvelinclude"));

    auto applied = repair_cloud_policy(ws.root(), RepairMode::Apply);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->files_merged, (Texts{".zorvelignore", ".zorvelinclude"}));
    EXPECT_EQ(applied->rules_appended, 3U);
    EXPECT_FALSE(applied->overview_after.drifted);
    EXPECT_EQ(applied->overview_after.files[0].status, "in_sync");
    EXPECT_EQ(read(ws.root() / ".zorvelignore"), "own/\n" + k_header + "*.bak\ncache/\n");
    EXPECT_EQ(read(ws.root() / ".zorvelinclude"), k_header + "keep/\n");

    // The whole detail: file names and counts, never a rule's text.
    const json::Json detail = {
        {"applied", true},
        {"dry_run", false},
        {"file_contents_returned", false},
        {"files_checked", 3},
        {"files_merged", {".zorvelignore", ".zorvelinclude"}},
        {"files_planned", {".zorvelignore", ".zorvelinclude"}},
        {"files_skipped", {".zorvelinclude:in_sync"}},
        {"manifest_exists", true},
        {"manifest_path", (ws.root() / ".zorvel/local/cloud-policy.yaml").string()},
        {"missing_rule_count", 3},
        {"policy_version", "v7"},
        {"revision_count", 1},
        {"revision_id", "rev-9"},
        {"rules_appended", 3},
        {"secret_values_returned", false},
        {"surface", "mcp"},
        {"workspace_id", "ws-123"}};
    // The whole object is compared, so adding any key to the audit detail breaks this test.
    EXPECT_EQ(cloud_policy_repair_audit_detail("mcp", *applied), detail);

    auto again = repair_cloud_policy(ws.root(), RepairMode::Apply);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->files_skipped.size(), 3U);
    // The flag follows the mode, not the outcome: it is true although this run had nothing to
    // append.
    EXPECT_EQ(cloud_policy_repair_audit_detail("mcp", *again)["applied"], true);
}

TEST(CloudPolicyRepair, a_second_entry_for_the_same_file_sees_the_first_ones_write) {
    test::TempWorkspace ws;
    ws.write_settings("cloud-policy.yaml",
                      policy_yaml({{".zorvelignore", {"a/"}}, {".zorvelignore", {"a/"}}}));
    auto preview = repair_cloud_policy(ws.root(), RepairMode::DryRun);
    ASSERT_TRUE(preview);
    // Nothing is written between entries in a preview, so the same rule is counted once for each.
    // In the apply run below, the second entry already finds it in the file.
    EXPECT_EQ(preview->missing_rule_count, 2U);
    auto applied = repair_cloud_policy(ws.root(), RepairMode::Apply);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->files_merged, (Texts{".zorvelignore"}));
    EXPECT_EQ(applied->files_skipped, (Texts{".zorvelignore:in_sync"}));
}

// There is no check of all targets up front and no rollback, so callers must expect changed files
// after an error.
TEST(CloudPolicyRepair, an_invalid_later_entry_fails_after_earlier_writes) {
    test::TempWorkspace ws;
    ws.write_settings("cloud-policy.yaml",
                      policy_yaml({{".zorvelignore", {"a/"}}, {"../x", {"b"}}}));
    auto applied = repair_cloud_policy(ws.root(), RepairMode::Apply);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), ErrorKind::InvalidCommand);
    EXPECT_EQ(read(ws.root() / ".zorvelignore"), k_header + "a/\n");
}

TEST(CloudPolicyRepair, skips_hosted_rules_that_would_break_the_rule_files) {
    test::TempWorkspace ws;
    ws.write_settings(
        "cloud-policy.yaml",
        policy_yaml({{".zorvelignore", {"ok/", "a\nblock:*", "broken[", "#note", " # x"}}}));
    // Of the five missing rules only "ok/" is written. Written raw, the second would split into
    // two lines and make "block:*" a rule of its own. The last is trimmed to "# x" before it is
    // judged, so it counts as a comment too.
    auto applied = repair_cloud_policy(ws.root(), RepairMode::Apply);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->missing_rule_count, 5U);
    EXPECT_EQ(applied->rules_appended, 1U);
    ASSERT_EQ(applied->rules_skipped.size(), 4U);
    EXPECT_EQ(applied->rules_skipped[0].reason, "line_break");
    EXPECT_EQ(applied->rules_skipped[1].reason, "invalid_pattern");
    EXPECT_EQ(applied->rules_skipped[2].reason, "comment");
    EXPECT_EQ(applied->rules_skipped[3].reason, "comment");
    EXPECT_EQ(read(ws.root() / ".zorvelignore"), k_header + "ok/\n");
    // The rule files still load.
    EXPECT_TRUE(rules::ZorvelRules::load(ws.root()));

    // A comment-like rule can never be present: a second repair writes nothing.
    auto again = repair_cloud_policy(ws.root(), RepairMode::Apply);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rules_appended, 0U);
    EXPECT_TRUE(again->files_merged.empty());
    // When each missing rule is skipped, the header is not added again either.
    EXPECT_EQ(read(ws.root() / ".zorvelignore"), k_header + "ok/\n");
}

} // namespace
} // namespace zorvel::cloud_policy
