#include "fingerprints.hpp"

#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <sys/stat.h>

namespace zorvel::hosted_vault_recipients {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecipientApprovals : public ::testing::Test {
protected:
    test::TempWorkspace workspace;

    fs::path file() const { return hosted_vault_recipient_approvals_path(workspace.root()); }

    Result<HostedVaultRecipientApprovalReport>
    approve(std::string_view workspace_id,
            std::string_view project,
            std::string_view key,
            const std::vector<std::string>& fingerprints,
            const std::optional<std::string>& reason = std::nullopt) const {
        return approve_hosted_vault_recipient_set(
            workspace.root(), workspace_id, project, key, fingerprints, " alice ", reason);
    }

    HostedVaultRecipientApprovalCheck check(std::string_view workspace_id,
                                            std::string_view project,
                                            std::string_view key,
                                            const std::vector<std::string>& fingerprints) const {
        auto checked = check_hosted_vault_recipient_approval(
            workspace.root(), workspace_id, project, key, fingerprints);
        EXPECT_TRUE(checked.has_value()) << checked.error().text();
        return checked.value_or(HostedVaultRecipientApprovalCheck{});
    }
};

TEST_F(RecipientApprovals,
       without_a_file_every_current_recipient_is_unapproved_and_nothing_is_written) {
    const auto checked = check(" ws ", "apps\\web", "API_KEY", {fp(2), " " + fp(1)});
    EXPECT_EQ(checked.path, file().string());
    EXPECT_EQ(checked.workspace_id, "ws");
    EXPECT_EQ(checked.project, "apps/web");
    EXPECT_THAT(checked.recipient_fingerprints, ElementsAre(fp(1), fp(2)));
    EXPECT_EQ(checked.recipient_count, 2u);
    EXPECT_THAT(checked.unapproved_recipient_fingerprints, ElementsAre(fp(1), fp(2)));
    EXPECT_THAT(checked.stale_approved_recipient_fingerprints, IsEmpty());
    EXPECT_FALSE(checked.approval_exists);
    EXPECT_FALSE(checked.approved);
    EXPECT_FALSE(checked.recipient_set_matches_approval);
    EXPECT_EQ(checked.approved_at, std::nullopt);
    EXPECT_EQ(checked.approved_by, std::nullopt);
    EXPECT_TRUE(checked.recipient_fingerprints_returned);
    EXPECT_FALSE(checked.file_contents_returned || checked.secret_values_returned);
    EXPECT_FALSE(fs::exists(workspace.root() / ".zorvel"));
}

TEST_F(RecipientApprovals, approving_stores_a_sorted_owner_only_file_that_the_check_matches) {
    const auto before = clock::unix_timestamp();
    ASSERT_TRUE(approve("ws", "b", "KEY", {fp(1)}).has_value());
    const auto report = approve("ws", " a ", "KEY", {fp(3), fp(2)}, "  new laptop ");
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->path, file().string());
    EXPECT_EQ(report->project, "a");
    EXPECT_THAT(report->recipient_fingerprints, ElementsAre(fp(2), fp(3)));
    EXPECT_EQ(report->recipient_count, 2u);
    EXPECT_GE(report->approved_at, before);
    EXPECT_LE(report->approved_at, clock::unix_timestamp());
    EXPECT_EQ(report->approved_by, "alice");
    EXPECT_EQ(report->reason, "new laptop");
    EXPECT_TRUE(report->written);
    EXPECT_FALSE(report->replaced_existing);
    EXPECT_TRUE(report->recipient_fingerprints_returned);
    EXPECT_FALSE(report->file_contents_returned || report->secret_values_returned);

    struct stat st {};

    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const auto stored = load_hosted_vault_recipient_approvals(workspace.root()).value();
    ASSERT_EQ(stored.approvals.size(), 2u);
    EXPECT_EQ(stored.approvals[0].project, "a");
    EXPECT_EQ(stored.approvals[1].project, "b");
    EXPECT_EQ(stored.approvals[1].reason, std::nullopt);

    const auto checked = check("ws", "a", "KEY", {fp(3), fp(2)});
    EXPECT_TRUE(checked.approval_exists);
    EXPECT_TRUE(checked.approved);
    EXPECT_TRUE(checked.recipient_set_matches_approval);
    EXPECT_EQ(checked.approved_at, report->approved_at);
    EXPECT_EQ(checked.approved_by, "alice");
    EXPECT_EQ(checked.reason, "new laptop");
}

TEST_F(RecipientApprovals, approving_a_triple_again_replaces_its_entry) {
    ASSERT_TRUE(approve("ws", "a", "KEY", {fp(1)}, "first").has_value());
    const auto again = approve("ws", "a", "KEY", {fp(2)});
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_TRUE(again->replaced_existing);
    const auto stored = load_hosted_vault_recipient_approvals(workspace.root()).value();
    ASSERT_EQ(stored.approvals.size(), 1u);
    EXPECT_THAT(stored.approvals[0].recipient_fingerprints, ElementsAre(fp(2)));
    EXPECT_EQ(stored.approvals[0].approved_at, again->approved_at);
    EXPECT_EQ(stored.approvals[0].reason, std::nullopt);
}

TEST_F(RecipientApprovals, a_changed_set_reports_new_and_stale_recipients) {
    ASSERT_TRUE(approve("ws", "a", "KEY", {fp(1), fp(2), fp(4)}).has_value());
    const auto checked = check("ws", "a", "KEY", {fp(5), fp(2), fp(3)});
    EXPECT_TRUE(checked.approval_exists);
    EXPECT_FALSE(checked.approved);
    EXPECT_FALSE(checked.recipient_set_matches_approval);
    EXPECT_THAT(checked.unapproved_recipient_fingerprints, ElementsAre(fp(3), fp(5)));
    EXPECT_THAT(checked.stale_approved_recipient_fingerprints, ElementsAre(fp(1), fp(4)));
    EXPECT_EQ(checked.approved_by, "alice");
    // A subset is not a match either.
    EXPECT_FALSE(check("ws", "a", "KEY", {fp(1), fp(2)}).approved);
    // Another key of the same project has no approval.
    EXPECT_FALSE(check("ws", "a", "OTHER", {fp(1)}).approval_exists);
}

TEST_F(RecipientApprovals, a_hand_written_upper_case_set_compares_as_normalised) {
    workspace.write_settings("hosted-vault-recipient-approvals.yaml",
                             "schema_version: 1\napprovals:\n  - workspace_id: ws\n    project: a\n"
                             "    key: KEY\n    recipient_fingerprints: ['  "
                                 + upper(fp(0xabc))
                                 + "']\n    approved_at: 7\n"
                                   "    approved_by: bob\nfile_contents_returned: false\n"
                                   "secret_values_returned: false\n");
    const auto checked = check("ws", "a", "KEY", {fp(0xabc)});
    EXPECT_TRUE(checked.approved);
    EXPECT_THAT(checked.stale_approved_recipient_fingerprints, IsEmpty());
}

TEST_F(RecipientApprovals, failed_approvals_leave_the_file_as_it_was) {
    // A hand-written project with backslashes is not found by the exact lookup, so the
    // approval adds a second entry for the same triple and the save refuses it.
    const std::string hand_written =
        "schema_version: 1\napprovals:\n  - workspace_id: ws\n    project: apps\\web\n"
        "    key: KEY\n    recipient_fingerprints: ["
        + fp(1)
        + "]\n    approved_at: 7\n    approved_by: bob\n"
          "file_contents_returned: false\nsecret_values_returned: false\n";
    workspace.write_settings("hosted-vault-recipient-approvals.yaml", hand_written);
    const auto duplicate = approve("ws", "apps/web", "KEY", {fp(2)});
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().text(),
              "hosted vault recipient approvals must not contain duplicate workspace/project/key "
              "entries");

    const auto bad_input = approve("ws", "apps/web", "KEY", {fp(2)}, "password=hunter2");
    ASSERT_FALSE(bad_input.has_value());
    EXPECT_EQ(bad_input.error().text(),
              "hosted vault recipient approval reason appears to contain secret material");
    EXPECT_EQ(bad_input.error().text().find("hunter2"), std::string::npos);

    // The first failing input decides, in argument order.
    EXPECT_EQ(approve_hosted_vault_recipient_set(workspace.root(), "ws", "/abs", "1", {}, "", {})
                  .error()
                  .text(),
              "hosted vault recipient approval project must stay inside the workspace");
    EXPECT_EQ(*files::read_file(file()), hand_written);

    workspace.write_settings("hosted-vault-recipient-approvals.yaml", "schema_version: 2\n");
    EXPECT_EQ(approve("ws", "a", "KEY", {fp(1)}).error().kind(), ErrorKind::Yaml);
    EXPECT_EQ(check_hosted_vault_recipient_approval(workspace.root(), "ws", "a", "KEY", {fp(1)})
                  .error()
                  .kind(),
              ErrorKind::Yaml);
    EXPECT_EQ(*files::read_file(file()), "schema_version: 2\n");
}

} // namespace
} // namespace zorvel::hosted_vault_recipients
