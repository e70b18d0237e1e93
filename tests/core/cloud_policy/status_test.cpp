/*
 * Checks the read-only comparison between the recorded cloud policy and the local rule files. Each
 * test sets up a workspace, asks for the report, and follows the result from single file entries
 * up to the overview totals and the suggested next actions. Drift depends only on rules that are
 * missing locally, so extra local rules do not matter. An invalid target or an unreadable rule
 * file fails the whole report instead of marking one entry.
 */
#include "policy_fixture.hpp"

#include <zorvel/cloud_policy/status.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::cloud_policy {
namespace {

using testing::k_policy_path;
using testing::policy_yaml;

// The only action given when no rule is missing, so tests compare the whole list with it.
const std::string k_in_sync = "Cloud policy is in sync with local Zorvel Rules.";

TEST(CloudPolicyStatus, without_a_policy_file_points_to_cloud_apply) {
    test::TempWorkspace ws;
    auto report = cloud_policy_status(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_FALSE(report->overview.manifest_exists);
    EXPECT_EQ(report->overview.manifest_path, (ws.root() / k_policy_path).string());
    EXPECT_FALSE(report->overview.workspace_id);
    EXPECT_FALSE(report->overview.drifted);
    EXPECT_TRUE(report->files.empty());
    EXPECT_EQ(report->next_actions,
              (std::vector<std::string>{
                  "Run `zorvel cloud apply` to materialize cloud policy metadata locally."}));
    const json::OrderedJson j = *report;
    // Unknown values are written as null, so the key is still there for readers of the JSON.
    EXPECT_TRUE(j["overview"]["workspace_id"].is_null());
}

TEST(CloudPolicyStatus, reports_missing_drifted_and_in_sync_targets) {
    test::TempWorkspace ws;
    ws.write_settings("cloud-policy.yaml",
                      policy_yaml({{".zorvelignore", {"*.bak", " dist/ ", "*.bak", "cache/"}},
                                   {".zorvelinclude", {"keep/", "docs/"}}},
                                  "42"));
    // The existing count is three: the comment is dropped, the carriage return is stripped, and
    // the repeated own/ is counted twice, because local duplicates are kept.
    ws.write(".zorvelignore", "# mine\n*.bak\r\nown/\nown/\n");
    auto report = cloud_policy_status(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    const CloudPolicyOverview& o = report->overview;
    EXPECT_TRUE(o.manifest_exists);
    EXPECT_EQ(o.workspace_id, "ws-123");
    EXPECT_EQ(o.policy_version, "v7");
    EXPECT_EQ(o.rule_count, 42U); // as recorded, never recomputed
    EXPECT_EQ(o.revision_count, 1U);
    EXPECT_TRUE(o.zorvellocal_synced);
    ASSERT_EQ(report->files.size(), 2U);

    const CloudPolicyFileStatus& ignore = report->files[0];
    EXPECT_EQ(ignore.status, "drifted");
    EXPECT_EQ(ignore.synced_rule_count, 3U);
    EXPECT_EQ(ignore.existing_rule_count, 3U);
    EXPECT_EQ(ignore.missing_rules, (std::vector<std::string>{"dist/", "cache/"}));

    const CloudPolicyFileStatus& include = report->files[1];
    // The include file was never written, which gives it a status of its own instead of "drifted",
    // and both of its rules count as missing.
    EXPECT_EQ(include.status, "missing");
    EXPECT_EQ(include.existing_rule_count, 0U);
    EXPECT_EQ(include.missing_rule_count, 2U);

    // The sum over the entries: two for the ignore file and two for the include file.
    EXPECT_EQ(o.missing_rule_count, 4U);
    EXPECT_TRUE(o.drifted);
    EXPECT_EQ(o.files[0].missing_rule_count, 2U);
    EXPECT_EQ(report->next_actions.size(), 2U);
    EXPECT_EQ(report->next_actions[1],
              "Run `zorvel policy repair --apply` to append missing synced rules safely.");
}

TEST(CloudPolicyStatus, a_policy_that_lacks_nothing_is_in_sync) {
    test::TempWorkspace ws;
    ws.write_settings("cloud-policy.yaml",
                      policy_yaml({{".zorvelinclude", {}}, {".zorvelignore", {"a/"}}}));
    ws.write(".zorvelignore", "a/\nmore/\n");
    auto report = cloud_policy_status(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->files[0].status, "missing");
    EXPECT_EQ(report->files[1].status, "in_sync");
    EXPECT_EQ(report->files[1].existing_rule_count, 2U);
    EXPECT_FALSE(report->overview.drifted);
    EXPECT_EQ(report->next_actions, (std::vector<std::string>{k_in_sync}));

    test::TempWorkspace empty_files;
    // A policy that lists no files differs from having no policy: the manifest exists and the
    // action is the in-sync message, not the advice to run cloud apply.
    empty_files.write_settings("cloud-policy.yaml", policy_yaml({}));
    auto empty = cloud_policy_status(empty_files.root());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->overview.manifest_exists);
    EXPECT_EQ(empty->next_actions, (std::vector<std::string>{k_in_sync}));
}

TEST(CloudPolicyStatus, fails_whole_on_an_invalid_target_or_unreadable_file) {
    test::TempWorkspace ws;
    ws.write_settings("cloud-policy.yaml",
                      policy_yaml({{".zorvelignore", {"a"}}, {".zorvellocal", {"b"}}}));
    auto invalid = cloud_policy_status(ws.root());
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), ErrorKind::InvalidCommand);

    test::TempWorkspace unreadable;
    unreadable.write_settings("cloud-policy.yaml", policy_yaml({{".zorvelignore", {"a"}}}));
    // The byte 0xFF cannot occur in UTF-8, so the file exists but cannot be read as text.
    unreadable.write(".zorvelignore", "\xFF");
    // Calls the overview directly to show that it reads the rule files too and passes their errors
    // on.
    auto io = cloud_policy_overview(unreadable.root());
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace zorvel::cloud_policy
