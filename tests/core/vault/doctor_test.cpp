/*
 * Runs the local vault doctor and the orphan repair on a temporary project and compares their
 * reports with what is on disk. A test writes a contract, drops placeholder files into the vault
 * directory and then calls the doctor or the repair on the project root. Nothing is encrypted
 * here: the files hold a single "x", so the results rest on file names and file types. Steps
 * within a test build on each other, since the repair changes the directory that later calls read.
 */
#include "contract_fixture.hpp"

#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vault/health.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvel::env {
namespace {

namespace fs = std::filesystem;
using test::ContractVar;
using test::local_source;

class VaultDoctor : public ::testing::Test {
protected:
    void contract(const std::vector<ContractVar>& vars,
                  const std::optional<std::string>& project = std::nullopt) {
        // This creates `.zorvel` but not `vault-local`, which lets tests check that a call did not
        // create the vault directory.
        root_.write(".zorvel/env.yaml", test::contract_yaml(vars, project));
    }

    // Takes the whole file name, extension included, so tests can also plant names that no valid
    // key would produce.
    void vault_file(const std::string& name) { root_.write(".zorvel/vault-local/" + name, "x"); }

    fs::path vault_dir() const { return vault::vault_directory(root_.path()); }

    test::TempDir root_;
};

TEST_F(VaultDoctor, an_empty_project_needs_nothing_and_creates_nothing) {
    // The two trailing flags are `secret` and `required`, in that order. A plain default names no
    // local key, so the vault is not needed.
    contract({{"PORT", "{kind: plain_default, value_hint: \"3000\"}", false, false}});
    const auto report = doctor_local_vault(root_.path());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->path, display_path(root_.path()));
    EXPECT_TRUE(report->entries.empty());
    EXPECT_TRUE(report->next_actions.empty());
    // The counts are unsigned, so a zero sum means that all three are zero.
    EXPECT_EQ(report->local_encrypted_count + report->present_count + report->orphan_count, 0u);
    EXPECT_FALSE(fs::exists(vault_dir()));
    const auto summary = summarize_local_vault_health(*report, ".");
    EXPECT_EQ(summary.status, "not_required");
    EXPECT_TRUE(summary.ready);
}

TEST_F(VaultDoctor, compares_declared_keys_with_files) {
    // Two variables share one key, and one declaration is repeated exactly. That makes four
    // declarations over two distinct keys, which separates counting per variable from counting per
    // key.
    contract({{"FIRST", local_source("SHARED")},
              {"SECOND", local_source("SHARED")},
              {"gone-var", local_source("GONE")},
              {"gone-var", local_source("GONE")}},
             "web app");
    vault_file("SHARED.age");
    vault_file("ORPHAN.age");
    vault_file("Another.age");
    const auto report = doctor_local_vault(root_.path());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->project, "web app");
    // Declared entries come first in contract order, so SHARED stands before GONE. Orphans follow
    // sorted by key, although ORPHAN.age was written before Another.age.
    const std::vector<LocalVaultDoctorEntry> expected{{"SHARED", "FIRST", "present"},
                                                      {"SHARED", "SECOND", "present"},
                                                      {"GONE", "gone-var", "missing"},
                                                      {"GONE", "gone-var", "missing"},
                                                      {"Another", std::nullopt, "orphaned"},
                                                      {"ORPHAN", std::nullopt, "orphaned"}};
    EXPECT_EQ(report->entries, expected);
    // Counts are per declaration, not per file: SHARED.age alone accounts for both present
    // entries, and the absent GONE.age for both missing ones. 2 present + 2 missing = 4 declared.
    EXPECT_EQ(report->local_encrypted_count, 4u);
    EXPECT_EQ(report->present_count, 2u);
    EXPECT_EQ(report->missing_count, 2u);
    EXPECT_EQ(report->orphan_count, 2u);
    // Duplicates merge; the project suffix is quoted.
    EXPECT_EQ(report->next_actions,
              std::vector<std::string>{
                  "zorvel vault set GONE --value-env ZORVEL_GONE_VAR_VALUE --passphrase-env "
                  "ZORVEL_VAULT_PASSPHRASE --path 'web app'"});
    // There are orphans too, but a missing key outranks them in the status.
    EXPECT_EQ(summarize_local_vault_health(*report, *report->project).status, "missing");

    json::OrderedJson out = *report;
    // Index 4 is the first orphan, after the four declared entries. Its absent variable is written
    // as null, not left out.
    EXPECT_EQ(out["entries"][4].dump(), R"({"key":"Another","variable":null,"status":"orphaned"})");
    EXPECT_EQ(out["file_contents_returned"], false);
}

TEST_F(VaultDoctor, fails_without_a_contract_or_with_a_bad_vault_path) {
    // Nothing has been written yet, so reading the contract fails before the vault path matters.
    const auto no_contract = doctor_local_vault(root_.path());
    ASSERT_FALSE(no_contract);
    EXPECT_EQ(no_contract.error().kind(), ErrorKind::Io);

    contract({});
    root_.write(".zorvel/vault-local", "file");
    const auto not_dir = doctor_local_vault(root_.path());
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().kind(), ErrorKind::Vault);

    // The plain file has to go first, because a symlink cannot be created over an existing path.
    fs::remove(vault_dir());
    test::TempDir elsewhere;
    // The link leads to a real directory with a plausible vault file, so following it would give a
    // report with an orphan instead of an error.
    elsewhere.write("SECRET.age", "x");
    fs::create_directory_symlink(elsewhere.path(), vault_dir());
    const auto linked = doctor_local_vault(root_.path());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind(), ErrorKind::Vault);
}

// Three calls run over the same vault: a preview, an apply, and a second apply that has nothing
// left to do.
TEST_F(VaultDoctor, repair_previews_then_removes_only_orphans) {
    contract({{"KEEP", local_source("KEEP")}});
    vault_file("KEEP.age");
    // OLD_B is written before OLD_A so that the sorted order in the report differs from the order
    // of creation.
    vault_file("OLD_B.age");
    vault_file("OLD_A.age");

    const auto preview = repair_local_vault_orphans(root_.path(), OrphanRepair::DryRun);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_TRUE(preview->dry_run);
    EXPECT_EQ(preview->orphaned_keys, (std::vector<std::string>{"OLD_A", "OLD_B"}));
    EXPECT_EQ(preview->orphan_count, 2u);
    EXPECT_EQ(preview->removed_count, 0u);
    // The one retained file is KEEP.age. The two orphans are still on disk after a dry run, yet
    // they are not counted as retained.
    EXPECT_EQ(preview->retained_count, 1u);
    EXPECT_EQ(preview->next_actions,
              std::vector<std::string>{"zorvel vault repair . --prune-orphans --apply --json"});
    EXPECT_TRUE(fs::exists(vault_dir() / "OLD_A.age"));

    const auto applied = repair_local_vault_orphans(root_.path(), OrphanRepair::Apply);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(applied->dry_run);
    EXPECT_EQ(applied->removed_count, 2u);
    // After a preview the proposed step is the apply; after a real removal it is another doctor
    // run.
    EXPECT_EQ(applied->next_actions, std::vector<std::string>{"zorvel vault doctor . --json"});
    EXPECT_FALSE(fs::exists(vault_dir() / "OLD_A.age"));
    EXPECT_FALSE(fs::exists(vault_dir() / "OLD_B.age"));
    EXPECT_TRUE(fs::exists(vault_dir() / "KEEP.age"));

    // Repeating the apply succeeds with zero orphans and proposes no further step.
    const auto again = repair_local_vault_orphans(root_.path(), OrphanRepair::Apply);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->orphan_count, 0u);
    EXPECT_TRUE(again->next_actions.empty());
}

TEST_F(VaultDoctor, repair_without_a_vault_creates_nothing) {
    contract({{"KEY", local_source("KEY")}});
    // Even in apply mode the repair must not create the vault directory. A declared key without a
    // file is missing, not orphaned, so the count stays zero.
    const auto applied = repair_local_vault_orphans(root_.path(), OrphanRepair::Apply);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->orphan_count, 0u);
    EXPECT_TRUE(applied->next_actions.empty());
    EXPECT_FALSE(fs::exists(vault_dir()));
}

TEST_F(VaultDoctor, files_whose_name_breaks_the_key_rule_are_reported_apart_and_kept) {
    contract({});
    vault_file("A_FIRST.age");
    // Without `.age` these names give the keys `bad-name` and `x.y`, whose hyphen and dot break
    // the key rule. They are listed by full file name and stay out of the orphan count, which is 1
    // for A_FIRST.
    vault_file("bad-name.age");
    vault_file("x.y.age");
    const auto report = doctor_local_vault(root_.path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->orphan_count, 1u);
    EXPECT_EQ(report->invalid_key_files, (std::vector<std::string>{"bad-name.age", "x.y.age"}));
    json::OrderedJson written = *report;
    EXPECT_EQ(written["invalid_key_files"].size(), 2u);
    const auto preview = repair_local_vault_orphans(root_.path(), OrphanRepair::DryRun);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->orphaned_keys, (std::vector<std::string>{"A_FIRST"}));
    // The proposed apply works, every time.
    for (int run = 0; run < 2; ++run) {
        const auto applied = repair_local_vault_orphans(root_.path(), OrphanRepair::Apply);
        ASSERT_TRUE(applied) << applied.error().text();
        // The first run removes A_FIRST, so the second finds no orphan and removes 0. The badly
        // named files make neither run fail.
        EXPECT_EQ(applied->removed_count, run == 0 ? 1u : 0u);
    }
    EXPECT_FALSE(fs::exists(vault_dir() / "A_FIRST.age"));
    EXPECT_TRUE(fs::exists(vault_dir() / "bad-name.age"));
    EXPECT_TRUE(fs::exists(vault_dir() / "x.y.age"));
}

TEST_F(VaultDoctor, entries_that_are_not_files_are_reported_apart_and_the_repair_goes_on) {
    // The variable is KEPT but its key is LINKED, so the doctor looks for LINKED.age.
    contract({{"KEPT", local_source("LINKED")}});
    vault_file("OLD.age");
    fs::create_directories(vault_dir() / "FOLDER.age" / "inside");
    // The link points at the very orphan that the repair deletes, so it is left dangling
    // afterwards.
    fs::create_symlink(vault_dir() / "OLD.age", vault_dir() / "LINKED.age");
    const auto report = doctor_local_vault(root_.path());
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->non_file_entries, (std::vector<std::string>{"FOLDER.age", "LINKED.age"}));
    // A link named like the declared key does not make that key present.
    EXPECT_EQ(report->missing_count, 1u);
    EXPECT_EQ(report->orphan_count, 1u);
    const auto applied = repair_local_vault_orphans(root_.path(), OrphanRepair::Apply);
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(applied->orphaned_keys, (std::vector<std::string>{"OLD"}));
    EXPECT_EQ(applied->removed_count, 1u);
    EXPECT_EQ(applied->non_file_entries, report->non_file_entries);
    json::OrderedJson written = *applied;
    EXPECT_EQ(written["non_file_entries"].size(), 2u);
    EXPECT_FALSE(fs::exists(vault_dir() / "OLD.age"));
    EXPECT_TRUE(fs::is_directory(vault_dir() / "FOLDER.age" / "inside"));
    // `is_symlink` looks at the link itself. `exists` would follow it to the deleted OLD.age and
    // return false although the link is still there.
    EXPECT_TRUE(fs::is_symlink(vault_dir() / "LINKED.age"));
}

} // namespace
} // namespace zorvel::env
