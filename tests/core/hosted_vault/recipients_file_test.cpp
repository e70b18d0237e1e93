/*
 * Checks the file of recipient approvals: which texts load, what exactly a save writes, and how
 * both treat links and unreachable folders. Load tests write a YAML text into a temporary
 * workspace and compare the error or the typed result; save tests compare the bytes and the mode
 * on disk, then load the file again. Validation applies in both directions, so a value that would
 * be refused on loading is not written either. The last tests also cover the policy file, because
 * both files live in the same local folder.
 */
#include "fingerprints.hpp"

#include <zorvel/hosted_vault/policy.hpp>
#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>

namespace zorvel::hosted_vault_recipients {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Follows links, so for a link this is the target's mode. The mask drops the file type and keeps
// the permission and special bits: a regular file with st_mode 0100600 gives 0600. If stat fails,
// the test is marked as failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};

    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Both flags are required fields. They stand last, in the order a save writes them, so the same
// text serves as input and as expected output.
const std::string k_flags = "file_contents_returned: false\nsecret_values_returned: false\n";

// One approval without a reason. Project and key go in as raw YAML, so a caller brings its own
// quotes where spaces matter. The text ends at the indentation of the item's fields, so another
// field can be appended to the same approval.
std::string entry(std::string_view project, std::string_view key) {
    return "  - workspace_id: ws\n    project: " + std::string(project)
           + "\n    key: " + std::string(key) + "\n    recipient_fingerprints:\n      - " + fp(1)
           + "\n    approved_at: 10\n    approved_by: alice\n";
}

struct LoadCase {
    std::string name;
    std::string text;
    ErrorKind kind = ErrorKind::InvalidCommand;
    std::string message; // a substring of the error
};

// The workspace is a member, so each case gets a new one and no file is left over from the case
// before.
class ApprovalsLoad : public ::testing::TestWithParam<LoadCase> {
protected:
    test::TempWorkspace workspace;
};

TEST_P(ApprovalsLoad, refuses_a_file_that_breaks_a_rule) {
    workspace.write_settings("hosted-vault-recipient-approvals.yaml", GetParam().text);
    const auto loaded = load_hosted_vault_recipient_approvals(workspace.root());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), GetParam().kind);
    EXPECT_THAT(loaded.error().text(), HasSubstr(GetParam().message));
}

// Stored approvals are compared after normalising: the second project in
// same_triple_after_normalising is a quoted " apps\web", which loses its space and has its
// backslash turned, so both entries mean ws, apps/web, K. The key "1K" fails because it begins
// with a digit. In approval_not_a_mapping the message includes the "at" after the struct name,
// since the name alone is also the beginning of HostedVaultRecipientApprovals and would not tell
// an entry from the whole file.
INSTANTIATE_TEST_SUITE_P(
    Files,
    ApprovalsLoad,
    ::testing::Values(
        LoadCase{"schema_2",
                 "schema_version: 2\napprovals: []\n" + k_flags,
                 ErrorKind::InvalidCommand,
                 "hosted vault recipient approvals schema_version must be 1"},
        LoadCase{"file_contents_flag",
                 "schema_version: 1\nfile_contents_returned: true\nsecret_values_returned: false\n",
                 ErrorKind::InvalidCommand,
                 "hosted vault recipient approvals must not contain disclosure flags set to true"},
        LoadCase{"secret_values_flag",
                 "schema_version: 1\nfile_contents_returned: false\nsecret_values_returned: true\n",
                 ErrorKind::InvalidCommand,
                 "hosted vault recipient approvals must not contain disclosure flags set to true"},
        LoadCase{"same_triple_after_normalising",
                 "schema_version: 1\napprovals:\n" + entry("apps/web", "K")
                     + entry("' apps\\web'", "K") + k_flags,
                 ErrorKind::InvalidCommand,
                 "hosted vault recipient approvals must not contain duplicate "
                 "workspace/project/key entries"},
        LoadCase{"invalid_stored_key",
                 "schema_version: 1\napprovals:\n" + entry("a", "1K") + k_flags,
                 ErrorKind::InvalidCommand,
                 "hosted vault recipient approval key must be an env-style vault key"},
        LoadCase{"missing_flag",
                 "schema_version: 1\nfile_contents_returned: false\n",
                 ErrorKind::Yaml,
                 "missing field `secret_values_returned`"},
        LoadCase{"missing_approved_by",
                 "schema_version: 1\napprovals:\n  - workspace_id: ws\n    project: a\n    key: K\n"
                 "    recipient_fingerprints: ["
                     + fp(1) + "]\n    approved_at: 1\n" + k_flags,
                 ErrorKind::Yaml,
                 "missing field `approved_by`"},
        LoadCase{"duplicate_key",
                 "schema_version: 1\nschema_version: 1\n" + k_flags,
                 ErrorKind::Yaml,
                 "duplicate field `schema_version`"},
        LoadCase{"top_level_list",
                 "- 1\n",
                 ErrorKind::Yaml,
                 "expected struct HostedVaultRecipientApprovals"},
        LoadCase{"approval_not_a_mapping",
                 "schema_version: 1\napprovals:\n  - 3\n" + k_flags,
                 ErrorKind::Yaml,
                 "expected struct HostedVaultRecipientApproval at"}),
    [](const auto& param_info) { return param_info.param.name; });

class ApprovalsFile : public ::testing::Test {
protected:
    test::TempWorkspace workspace;

    fs::path file() const { return hosted_vault_recipient_approvals_path(workspace.root()); }
};

// A missing file is not an error and equals a default-constructed value. Saving that value creates
// the folders and writes an explicit empty list, with a mode that lets only the owner read and
// write.
TEST_F(ApprovalsFile, absent_file_loads_empty_and_an_empty_save_writes_an_empty_list) {
    EXPECT_EQ(file(),
              workspace.root() / ".zorvel" / "local" / "hosted-vault-recipient-approvals.yaml");
    EXPECT_EQ(load_hosted_vault_recipient_approvals(workspace.root()).value(),
              HostedVaultRecipientApprovals{});
    ASSERT_TRUE(save_hosted_vault_recipient_approvals(workspace.root(), {}).has_value());
    EXPECT_EQ(*files::read_file(file()), "schema_version: 1\napprovals: []\n" + k_flags);
    EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(ApprovalsFile, a_missing_list_reads_as_empty_and_unknown_keys_are_ignored) {
    workspace.write_settings("hosted-vault-recipient-approvals.yaml",
                             "schema_version: 1\n" + k_flags);
    EXPECT_THAT(load_hosted_vault_recipient_approvals(workspace.root()).value().approvals,
                IsEmpty());
    // Replaces the file written above. The doubled backslash is one character in the YAML, and
    // `note` lands inside the approval because entry ends at that indentation.
    workspace.write_settings("hosted-vault-recipient-approvals.yaml",
                             "schema_version: 1\nextra: 1\napprovals:\n" + entry("apps\\web", "K")
                                 + "    note: x\n" + k_flags);
    const auto loaded = load_hosted_vault_recipient_approvals(workspace.root());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    ASSERT_EQ(loaded->approvals.size(), 1u);
    // Stored texts stay as written; they only have to normalise.
    EXPECT_EQ(loaded->approvals[0].project, "apps\\web");
    EXPECT_EQ(loaded->approvals[0].reason, std::nullopt);
}

// Pins the output byte for byte. Texts that YAML could read as something else are quoted: the
// approver "null" would come back as no value, and "yes: really" as a mapping. An absent reason is
// still written, as a bare null.
TEST_F(ApprovalsFile, save_writes_the_keys_in_order_with_a_null_reason_and_reads_back) {
    HostedVaultRecipientApprovals approvals;
    approvals.approvals.push_back({.workspace_id = "ws",
                                   .project = ".",
                                   .key = "API_KEY",
                                   .recipient_fingerprints = {fp(0xa1), fp(0xb2)},
                                   .approved_at = -5,
                                   .approved_by = "null"});
    // Passing an element of the vector to its own push_back is allowed, even when the storage has
    // to grow. The copy needs another key at once, because two entries with the same workspace,
    // project and key are refused.
    approvals.approvals.push_back(approvals.approvals.front());
    approvals.approvals.back().key = "OTHER";
    approvals.approvals.back().reason = "yes: really";
    // An older file with a wider mode is put in place first, so the save has to replace its
    // content and also tighten 0644 to 0600.
    workspace.write_settings("hosted-vault-recipient-approvals.yaml", "old");
    fs::permissions(file(), fs::perms(0644));

    ASSERT_TRUE(save_hosted_vault_recipient_approvals(workspace.root(), approvals).has_value());
    EXPECT_EQ(mode_of(file()), 0600u);
    const std::string first = "  - workspace_id: ws\n    project: .\n    key: API_KEY\n"
                              "    recipient_fingerprints:\n      - \""
                              + fp(0xa1) + "\"\n      - \"" + fp(0xb2)
                              + "\"\n    approved_at: -5\n    approved_by: \"null\"\n";
    // The second entry differs from the first only in its key and reason, so its text is made by
    // replacing the 7 characters of API_KEY.
    EXPECT_EQ(*files::read_file(file()),
              "schema_version: 1\napprovals:\n" + first + "    reason: null\n"
                  + std::string(first).replace(first.find("API_KEY"), 7, "OTHER")
                  + "    reason: \"yes: really\"\n" + k_flags);
    EXPECT_EQ(load_hosted_vault_recipient_approvals(workspace.root()).value(), approvals);
}

// Validation comes before any change on disk: not even the .zorvel folder may exist afterwards.
TEST_F(ApprovalsFile, an_invalid_save_writes_nothing) {
    HostedVaultRecipientApprovals approvals;
    approvals.secret_values_returned = true;
    const auto saved = save_hosted_vault_recipient_approvals(workspace.root(), approvals);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(),
              "hosted vault recipient approvals must not contain disclosure flags set to true");
    EXPECT_FALSE(fs::exists(workspace.root() / ".zorvel"));
}

// The target is a valid approvals file, so both calls fail because of the link itself. Had the
// permission change followed it, the file outside would now have mode 0600, which the last line
// rules out.
TEST_F(ApprovalsFile, a_symlink_at_the_path_is_refused_and_not_followed) {
    const auto outside = workspace.write("elsewhere.yaml", "schema_version: 1\n" + k_flags);
    fs::create_directories(file().parent_path());
    fs::create_symlink(outside, file());
    const auto loaded = load_hosted_vault_recipient_approvals(workspace.root());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
    const auto restricted = restrict_local_manifest_permissions(file());
    ASSERT_FALSE(restricted.has_value());
    EXPECT_EQ(restricted.error().kind(), ErrorKind::Io);
    EXPECT_NE(mode_of(outside), 0600u);
}

// A file of the hosted vault that cannot be reached names itself and what the system said.
struct NamedFailureCase {
    std::string name;
    std::function<void(const test::TempWorkspace& ws)> make;
    // Takes the workspace root and makes the call that has to fail, so cases for other functions
    // can share the test body.
    std::function<Result<void>(const fs::path& root)> call;
    std::string file; // from the root
    std::string reason;
};

class HostedVaultFileFailure : public ::testing::TestWithParam<NamedFailureCase> {};

// The .zorvel folder is made first, so that a case can put something other than a folder at
// .zorvel/local. The whole message is compared, with the path in the form display_path gives it.
TEST_P(HostedVaultFileFailure, names_the_file_and_the_reason) {
    const test::TempWorkspace workspace;
    fs::create_directories(workspace.root() / ".zorvel");
    GetParam().make(workspace);
    const auto failed = GetParam().call(workspace.root());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_EQ(failed.error().text(),
              "`" + display_path(workspace.root() / GetParam().file) + "`: " + GetParam().reason);
}

// The numbers are Linux error codes. With a regular file at .zorvel/local, looking up a name below
// it gives 20. In the second case the link's target is relative to the folder holding the link, so
// "local" points to itself and the lookup gives 40.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    HostedVaultFileFailure,
    ::testing::Values(NamedFailureCase{"a_file_in_the_folders_place",
                                       [](const test::TempWorkspace& ws) {
                                           ws.write(".zorvel/local", "a file");
                                       },
                                       [](const fs::path& root) {
                                           return restrict_local_manifest_permissions(
                                               hosted_vault_recipient_approvals_path(root));
                                       },
                                       ".zorvel/local/hosted-vault-recipient-approvals.yaml",
                                       "Not a directory (os error 20)"},
                      NamedFailureCase{"a_link_looping_on_the_way",
                                       [](const test::TempWorkspace& ws) {
                                           fs::create_symlink("local",
                                                              ws.root() / ".zorvel" / "local");
                                       },
                                       [](const fs::path& root) {
                                           return restrict_local_manifest_permissions(
                                               hosted_vault_recipient_approvals_path(root));
                                       },
                                       ".zorvel/local/hosted-vault-recipient-approvals.yaml",
                                       "Too many levels of symbolic links (os error 40)"}),
    [](const auto& c) { return c.param.name; });

// A file where `.zorvel/local` should be hides whatever the person saved there: neither the
// policy nor the approvals may then read as "none", or a pull the policy denies goes through.
TEST(HostedVaultFiles, a_file_in_the_local_folders_place_reads_as_unreadable_not_as_none) {
    // The standard library's exists() answers false both for a missing name and for a path that
    // runs through a regular file. A loader that relied on it would take this folder for one with
    // nothing saved, so both loads have to report Io instead.
    const test::TempWorkspace workspace;
    workspace.write(".zorvel/local", "a file");
    const auto policy = hosted_vault::load_hosted_vault_policy(workspace.root());
    ASSERT_FALSE(policy.has_value());
    EXPECT_EQ(policy.error().kind(), ErrorKind::Io);
    EXPECT_THAT(policy.error().text(), ::testing::HasSubstr("hosted-vault-policy.yaml"));
    const auto approvals = load_hosted_vault_recipient_approvals(workspace.root());
    ASSERT_FALSE(approvals.has_value());
    EXPECT_EQ(approvals.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace zorvel::hosted_vault_recipients
