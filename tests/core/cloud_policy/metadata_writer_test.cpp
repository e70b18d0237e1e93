/*
 * Saves cloud policy records and checks them through the matching loader. Since the second save
 * goes to the same folder, it also shows that the new record takes the place of the old one. The
 * last test makes sure that a save does not follow a linked settings folder out of the workspace.
 */
#include <zorvel/cloud_policy/metadata_writer.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvel::cloud_policy {
namespace {

TEST(CloudPolicyMetadataWriter, writes_a_record_that_reads_back_equal_and_replaces_the_old_one) {
    const test::TempDir dir;
    CloudPolicyMetadata metadata;
    metadata.schema_version = 1;
    // The colon followed by a space, and the leading # in a rule below, would change meaning in
    // unquoted YAML, so reading back equal proves they are escaped.
    metadata.workspace_id = "ws: 1";
    metadata.rule_count = 2;
    metadata.files = {{".zorvelignore", {"node_modules/", "#not a comment here"}},
                      {".zorvelinclude", {}}};
    metadata.policy_revisions = {{"rev_1", std::nullopt, 2, "dev", -5}};
    const auto written = save_cloud_policy_metadata(dir.path(), metadata);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, dir.path() / ".zorvel/local/cloud-policy.yaml");
    EXPECT_EQ(load_cloud_policy_metadata(dir.path()).value(), metadata);

    metadata.files.clear();
    metadata.policy_revisions.clear();
    ASSERT_TRUE(save_cloud_policy_metadata(dir.path(), metadata));
    const auto text = files::read_file(*written).value();
    // With the revisions cleared, this null can only come from the record's own unset
    // policy_version.
    EXPECT_NE(text.find("policy_version: null"), std::string::npos) << text;
    EXPECT_NE(text.find("policy_revisions: []"), std::string::npos) << text;
    EXPECT_EQ(load_cloud_policy_metadata(dir.path()).value(), metadata);
}

TEST(CloudPolicyMetadataWriter, refuses_a_symlinked_zorvel_folder) {
    const test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / ".zorvel");
    CloudPolicyMetadata metadata;
    metadata.schema_version = 1;
    EXPECT_FALSE(save_cloud_policy_metadata(dir.path(), metadata));
    // The save must fail before anything is created behind the link.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}

} // namespace
} // namespace zorvel::cloud_policy
