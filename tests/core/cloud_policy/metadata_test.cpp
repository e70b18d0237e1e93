/*
 * Covers reading the cloud policy record and the small rule helpers built around it. Parsing tests
 * feed YAML text straight to the parser, with most of the broken inputs made by editing the
 * fixture's valid text, and loading tests go through a workspace on disk. The remaining tests pin
 * which files a policy may target and how rule text is split, normalized and compared, which
 * decides what counts as a missing rule.
 */
#include "policy_fixture.hpp"

#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zorvel::cloud_policy {
namespace {

using testing::policy_yaml;

// Unlisted keys are placed at the top level, in a file entry and in a revision, since each level
// must skip them. The counts are taken as written: 9 is accepted although only two rules are
// listed.
TEST(CloudPolicyMetadata, reads_every_field_and_ignores_unlisted_keys) {
    const std::string text = "schema_version: 2\n"
                             "extra_top: {a: 1}\n"
                             "workspace_id: ws-1\n"
                             "policy_version: null\n"
                             "rule_count: 9\n"
                             "zorvellocal_synced: false\n"
                             "files:\n"
                             "  - file: .zorvelignore\n"
                             "    note: ignored\n"
                             "    synced_rules: [' a ', b]\n"
                             "policy_revisions:\n"
                             "  - revision_id: r1\n"
                             "    rule_count: 2\n"
                             "    updated_by_device: d\n"
                             "    accepted_at: -5\n"
                             "    extra: x\n"
                             "file_contents_materialized: false\n"
                             "secret_values_materialized: false\n";
    auto m = parse_cloud_policy_metadata(text);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->schema_version, 2U);
    EXPECT_EQ(m->workspace_id, "ws-1");
    EXPECT_FALSE(m->policy_version);
    // An optional field that is left out reads the same as one set to null, as policy_version is
    // here.
    EXPECT_FALSE(m->revision_id);
    EXPECT_EQ(m->rule_count, 9U);
    ASSERT_EQ(m->files.size(), 1U);
    // Parsing keeps the spaces around a rule; trimming is left to the rule helpers.
    EXPECT_EQ(m->files[0].synced_rules, (std::vector<std::string>{" a ", "b"}));
    ASSERT_EQ(m->policy_revisions.size(), 1U);
    EXPECT_EQ(m->policy_revisions[0].accepted_at, -5);
    EXPECT_FALSE(m->policy_revisions[0].policy_version);

    // The revision list may be left out altogether, unlike required fields such as
    // zorvellocal_synced.
    auto without_revisions = parse_cloud_policy_metadata(
        "schema_version: 1\nworkspace_id: w\nrule_count: 0\nzorvellocal_synced: true\nfiles: []\n"
        "file_contents_materialized: false\nsecret_values_materialized: false\n");
    ASSERT_TRUE(without_revisions) << without_revisions.error().message();
    EXPECT_TRUE(without_revisions->policy_revisions.empty());
}

struct ErrorCase {
    std::string name;
    std::string text;
    // Only a part of the message is matched, so the rest of the wording is free to change.
    std::string message_part;
};

class CloudPolicyMetadataErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CloudPolicyMetadataErrors, fails_with_the_yaml_kind) {
    const ErrorCase& c = GetParam();
    auto m = parse_cloud_policy_metadata(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind(), ErrorKind::Yaml);
    EXPECT_NE(m.error().message().find(c.message_part), std::string::npos) << m.error().message();
}

// Removes the first occurrence only. The line must be present, because erase throws
// std::out_of_range when find returns npos. For "rule_count: 3\n" the first match is the top-level
// field, which comes before the revision's own count in the fixture text.
std::string without(const std::string& text, const std::string& line) {
    std::string out = text;
    out.erase(out.find(line), line.size());
    return out;
}

// Replacement fields are added at the end of the text, which works because the fixture ends at top
// level with a newline. The old line has to be removed first, or the case would fail as a
// duplicate field instead of for its own reason.
INSTANTIATE_TEST_SUITE_P(
    Table,
    CloudPolicyMetadataErrors,
    ::testing::Values(
        ErrorCase{"empty", "", "YAML error: "},
        ErrorCase{"missing_field",
                  without(policy_yaml({}), "zorvellocal_synced: true\n"),
                  "missing field `zorvellocal_synced`"},
        ErrorCase{
            "duplicate_field", policy_yaml({}) + "rule_count: 4\n", "duplicate field `rule_count`"},
        ErrorCase{"not_a_mapping", "- a\n- b\n", "expected struct CloudPolicyMetadata"},
        ErrorCase{"entry_not_a_mapping",
                  without(policy_yaml({}), "files: []\n") + "files: [x]\n",
                  "expected struct CloudPolicyFileMetadata"},
        ErrorCase{"quoted_number",
                  without(policy_yaml({}), "rule_count: 3\n") + "rule_count: \"3\"\n",
                  "invalid type"},
        ErrorCase{"negative_count",
                  without(policy_yaml({}), "rule_count: 3\n") + "rule_count: -3\n",
                  "invalid type"},
        ErrorCase{"second_document", policy_yaml({}) + "---\na: 1\n", "YAML error: "}),
    [](const auto& c) { return c.param.name; });

// A missing file is a success holding an empty optional, so callers must check both the result and
// the value inside it.
TEST(CloudPolicyMetadata, load_tells_absent_from_unreadable) {
    test::TempWorkspace ws;
    auto absent = load_cloud_policy_metadata(ws.root());
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    // These bytes are not valid UTF-8, and that is reported as a read error, not as a YAML error.
    ws.write_settings("cloud-policy.yaml", "\xFF\xFE");
    auto bad = load_cloud_policy_metadata(ws.root());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Io);

    test::TempWorkspace dir;
    // Something exists at the path but is not a readable file, so it must not be taken for an
    // absent policy.
    std::filesystem::create_directories(dir.root() / testing::k_policy_path);
    auto directory = load_cloud_policy_metadata(dir.root());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
}

TEST(PolicyFilePath, accepts_only_the_two_shared_rule_files) {
    EXPECT_TRUE(policy_file_path("/w", ".zorvelignore"));
    EXPECT_TRUE(policy_file_path("/w", ".zorvelinclude"));
    // Names must match exactly: another rule file, other letter case, a leading space and a folder
    // prefix are all refused.
    for (const std::string name :
         {".zorvellocal", ".ZorvelIgnore", " .zorvelignore", "sub/.zorvelignore"}) {
        auto p = policy_file_path("/w", name);
        ASSERT_FALSE(p) << name;
        EXPECT_EQ(p.error().message(),
                  "invalid command: cloud policy metadata can only target .zorvelignore or "
                  ".zorvelinclude, got `"
                      + name + "`");
    }
}

TEST(PolicyRules, text_model_of_rules) {
    // Reading a rule file drops the carriage return, the comment and the blank line and trims the
    // rest, but keeps the repeated b.
    EXPECT_EQ(policy_rules_from_content("a\r\n# c\n\n  b  \nb\n"),
              (std::vector<std::string>{"a", "b", "b"}));
    // Normalizing trims, drops blanks and keeps the first of equal rules. It does not treat "#x"
    // as a comment.
    EXPECT_EQ(normalized_policy_rules({" a", "a ", "", "  ", "#x", "b", "a"}),
              (std::vector<std::string>{"a", "#x", "b"}));
    // Rules are compared as exact text, so the space inside "local: x" makes it a different rule.
    // "#x" stays missing even though the file has that line, because reading the file drops it as
    // a comment.
    EXPECT_EQ(missing_synced_rules({"local:x", "local: x", "#x"},
                                   policy_rules_from_content("local:x\n#x\n")),
              (std::vector<std::string>{"local: x", "#x"}));
}

} // namespace
} // namespace zorvel::cloud_policy
