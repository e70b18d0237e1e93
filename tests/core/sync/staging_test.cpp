/*
 * Checks what staging copies into the object store, what it refuses, and which conflict it records
 * for a refusal. An operation has to be seeded and claimed before it can be staged, which the
 * fixture's claimed helper does in one go. Refusals tied to the file or its path leave a
 * sync_conflicts row that a later successful staging resolves. Further tests hold staging against
 * the workspace rules, the snapshot and a shared table of name spellings. The parameterized suite
 * at the end shows that the conflict kind follows the cause of a refusal and not words found in
 * the path.
 */
#include "sync_test_support.hpp"

#include <zorvel/rules/rules.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/staging.hpp>
#include <zorvel/test/name_spellings.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace zorvel::test {
namespace {

using namespace zorvel::sync;

class SyncStaging : public SyncTest {
protected:
    // Gives the operation a plan of its own and claims it for worker w, because staging accepts
    // only operations that are in progress. Tests can call it repeatedly and mix the returned ids.
    std::int64_t claimed(SeedOperation op) {
        const auto plan = seed({std::move(op)});
        const auto id = plan.operation_ids[0];
        EXPECT_TRUE(claim_sync_operation_by_id(local(), id, "w", 300).value());
        return id;
    }

    // Returns the text of the refusal. If staging went through, it records a failure and returns
    // an empty string, so there is no attempt to read an error that doesn't exist. Without a
    // worker name the lease holder isn't compared.
    std::string stage_error(std::int64_t id,
                            std::optional<std::string_view> worker = std::nullopt) {
        const auto staged = stage_sync_operation_object(local(), root(), id, worker);
        EXPECT_FALSE(staged);
        return staged ? "" : staged.error().text();
    }
};

TEST_F(SyncStaging, stages_verifies_and_keeps_the_first_staging_time) {
    const auto id = claimed(upload_file(root(), "docs/a.txt", "alpha"));
    // The lease belongs to w, so the spaces around the name must be trimmed before the two are
    // compared.
    const auto first = stage_sync_operation_object(local(), root(), id, std::string_view(" w "));
    ASSERT_TRUE(first && *first) << first.error().message();
    ASSERT_TRUE((*first)->staged);
    EXPECT_FALSE((*first)->staged->already_present);
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / (*first)->staged->object_path));
    // Moving both times back to 1 makes a change visible even when the two stagings fall within
    // the same second: staged_at has to stay 1 and verified_at has to move on.
    exec("UPDATE staged_objects SET staged_at = 1, verified_at = 1");
    const auto second = stage_sync_operation_object(local(), root(), id, std::nullopt);
    ASSERT_TRUE(second && *second);
    EXPECT_TRUE((*second)->staged->already_present);
    EXPECT_EQ((*second)->staged->staged_at, 1);
    EXPECT_GT((*second)->staged->verified_at, 1);
    // The second staging is logged too, although the object was already present.
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'sync_operation_object_staged'"), 2);
}

TEST_F(SyncStaging, refuses_operations_that_cannot_be_staged) {
    // This one is seeded but not claimed, so it is still pending.
    const auto plan = seed({SeedOperation{.path = "a"}});
    EXPECT_EQ(stage_error(plan.operation_ids[0]),
              "sync operation #" + std::to_string(plan.operation_ids[0])
                  + " is `pending`, expected `in_progress`");
    const auto bare = claimed(SeedOperation{.path = "b"});
    EXPECT_EQ(stage_error(bare),
              "sync operation #" + std::to_string(bare) + " is missing sha256 metadata");
    // The same operation gave the sha256 error when no worker was named, so the lease is checked
    // before the metadata.
    EXPECT_EQ(stage_error(bare, "other"),
              "sync operation #" + std::to_string(bare) + " is leased by another worker");
    // The rename has no sha256 either, yet the error names the kind, so the kind is checked before
    // the metadata.
    const auto rename = claimed(SeedOperation{.kind = "rename", .path = "c"});
    EXPECT_EQ(stage_error(rename),
              "sync operation #" + std::to_string(rename)
                  + " has unsupported object operation `rename`");
    // A delete isn't an error: the call succeeds and carries a reason in place of a staged object.
    const auto removal = claimed(SeedOperation{.kind = "delete", .path = "d"});
    const auto skipped = stage_sync_operation_object(local(), root(), removal, std::nullopt);
    ASSERT_TRUE(skipped && *skipped);
    EXPECT_EQ((*skipped)->skipped_reason, "delete operations do not stage object bytes");
    // An unknown id is a success without a value, which callers must keep apart from a refusal.
    EXPECT_EQ(stage_sync_operation_object(local(), root(), 4242, std::nullopt).value(),
              std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM staged_objects"), 0);
}

// A plan that names a link (to a secret file, to a repository's config, or through a
// linked folder) stages nothing: the link is a conflict, never its target's bytes.
TEST_F(SyncStaging, a_link_anywhere_on_the_path_stages_nothing) {
    // All targets hold the same five bytes that the operations describe, so following a link would
    // match size and hash. Only the link itself can cause the refusal.
    ws_.write(".env", "alpha");
    ws_.write("repo/.git/config", "alpha");
    ws_.write("real/a.txt", "alpha");
    std::filesystem::create_symlink(root() / ".env", root() / "env.txt");
    std::filesystem::create_symlink(root() / "repo/.git/config", root() / "config.txt");
    std::filesystem::create_symlink(root() / "real", root() / "via");
    for (const std::string path : {"env.txt", "config.txt", "via/a.txt"}) {
        const auto id = claimed(SeedOperation{.path = path,
                                              .size = 5,
                                              .sha256 = sha256_hex("alpha")});
        EXPECT_NE(stage_error(id).find("which is a symbolic link"), std::string::npos) << path;
    }
    EXPECT_EQ(count("SELECT count(*) FROM staged_objects"), 0);
    // The folder for hashed objects must not even have been created, so the refusal comes before
    // any write to the store.
    EXPECT_FALSE(std::filesystem::exists(root() / ".zorvel/objects/sha256"));
}

TEST_F(SyncStaging, failures_become_conflicts_that_a_later_success_resolves) {
    auto op = upload_file(root(), "a.txt", "alpha");
    const auto id = claimed(op);
    // The plan was seeded while the file existed, so removing it now leaves an operation whose
    // source is gone.
    std::filesystem::remove(root() / "a.txt");
    EXPECT_FALSE(stage_sync_operation_object(local(), root(), id, std::nullopt));
    // Set back to 1 so that the second failure can be seen to refresh the time.
    exec("UPDATE sync_conflicts SET last_seen_at = 1");
    EXPECT_FALSE(stage_sync_operation_object(local(), root(), id, std::nullopt));
    auto conflicts = list_sync_conflicts(local(), std::nullopt, false, 10);
    ASSERT_TRUE(conflicts);
    // Two failures of the same kind on one operation share a single row.
    ASSERT_EQ(conflicts->size(), 1u);
    EXPECT_EQ(conflicts->at(0).kind, "missing_local_file");
    EXPECT_GT(conflicts->at(0).last_seen_at, 1);
    EXPECT_TRUE(conflicts->at(0).message.starts_with("I/O error: "));

    // A different cause adds a second row under another kind; the missing file conflict stays open
    // until staging succeeds.
    ws_.write("a.txt", "changed");
    EXPECT_NE(stage_error(id).find("changed since the snapshot"), std::string::npos);
    ws_.write("a.txt", "alpha");
    // One success closes every open conflict of the operation, here the missing file and the
    // changed one.
    ASSERT_TRUE(stage_sync_operation_object(local(), root(), id, std::nullopt));
    EXPECT_EQ(list_sync_conflicts(local(), std::nullopt, false, 10)->size(), 0u);
    const auto all = list_sync_conflicts(local(), std::nullopt, true, 10);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(all->at(0).status, "resolved");
    // Events count occurrences, not rows: three failures gave three detected events for two
    // conflicts, and the success gave one resolved event for each conflict.
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'sync_conflict_detected'"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'sync_conflict_resolved'"), 2);
    // A limit of 0 means no rows, not an unlimited list.
    EXPECT_EQ(list_sync_conflicts(local(), std::nullopt, true, 0)->size(), 0u);
}

// One table, three readers of the rules: what explain calls kept, the snapshot holds and
// staging accepts; what it keeps out, neither takes, with a conflict of a clear kind.
struct RuleAgreementCase {
    std::string path;
    std::string decision;
    std::string conflict{}; // the staging conflict when the path is kept out
};

TEST_F(SyncStaging, explain_snapshot_and_staging_agree_on_every_path) {
    // Paths that are blocked, local only or ignored all get the same staging conflict: staging
    // cares whether a path is kept, not which decision left it out. Rows without a conflict are
    // the kept ones.
    const std::vector<RuleAgreementCase> table = {
        {"src/main.c", "synced"},
        {"app/.env.example", "synced"},
        {"secrets/prod.env.example", "blocked", "excluded_by_rules"},
        {"secrets/token.txt", "blocked", "excluded_by_rules"},
        {"web/.env", "blocked", "excluded_by_rules"},
        {"proj/.zorvel/vault-local/API_KEY.age", "local_only", "excluded_by_rules"},
        {"web/node_modules/x/index.js", "ignored", "excluded_by_rules"},
    };
    std::vector<std::pair<std::string, std::int64_t>> operations;
    for (const auto& row : table)
        operations.emplace_back(row.path, claimed(upload_file(root(), row.path, row.path)));
    // Reserved folders are never staged either, whatever a plan names.
    ws_.write(".git/config", "[remote]");
    // Kept apart from the table because its conflict is of another kind, reserved_path.
    const auto git = claimed(upload_file(root(), ".git/config", "[remote]"));

    const auto rules = rules::ZorvelRules::load(root());
    ASSERT_TRUE(rules);
    const auto snapshot = snapshot::create_snapshot(root());
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        const auto explained = rules->explain(row.path);
        ASSERT_TRUE(explained);
        EXPECT_EQ(rules::rule_decision_name(explained->decision), row.decision) << row.path;
        const bool kept = row.conflict.empty();
        const bool in_snapshot =
            std::any_of(snapshot->entries.begin(),
                        snapshot->entries.end(),
                        [&](const snapshot::SnapshotEntry& e) { return e.path == row.path; });
        EXPECT_EQ(in_snapshot, kept) << row.path;
        // operations[i] belongs to table[i]. Staging must succeed exactly for the rows that the
        // snapshot holds.
        const auto staged = stage_sync_operation_object(local(), root(), operations[i].second, {});
        EXPECT_EQ(staged.has_value(), kept) << row.path;
    }
    EXPECT_FALSE(stage_sync_operation_object(local(), root(), git, {}));
    const auto conflicts = list_sync_conflicts(local(), std::nullopt, false, 100);
    ASSERT_TRUE(conflicts);
    for (const auto& row : table) {
        const auto it = std::find_if(conflicts->begin(), conflicts->end(), [&](const auto& c) {
            return c.path == row.path;
        });
        // A path without a conflict reads as an empty string and so equals the empty field of a
        // kept row, which lets one comparison cover both outcomes.
        EXPECT_EQ(it == conflicts->end() ? std::string() : it->kind, row.conflict) << row.path;
    }
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE path = '.git/config' AND kind = "
                    "'reserved_path'"),
              1);
    // The two are src/main.c and app/.env.example; the refused paths and .git/config left no row.
    EXPECT_EQ(count("SELECT count(*) FROM staged_objects"), 2);
}

// Every spelling of the shared table that some volume reads as a reserved entry or a secret
// file stays out of the object store with a conflict; the ordinary names are staged.
TEST_F(SyncStaging, no_spelling_of_a_reserved_or_secret_name_is_staged) {
    // Only spellings that everyone or nobody refuses are taken, since those have one expected
    // outcome on any system; entries with other values are passed over.
    std::vector<std::pair<test::NameSpelling, std::int64_t>> operations;
    for (const auto& spelling : test::k_name_spellings)
        if (spelling.refused_by == test::RefusedBy::everyone
            || spelling.refused_by == test::RefusedBy::nobody)
            operations.emplace_back(spelling,
                                    claimed(upload_file(root(), spelling.path, spelling.name)));
    for (const auto& [spelling, id] : operations) {
        const bool ordinary = spelling.refused_by == test::RefusedBy::nobody;
        const auto staged = stage_sync_operation_object(local(), root(), id, {});
        EXPECT_EQ(staged.has_value(), ordinary)
            << spelling << ": " << (staged ? "staged" : staged.error().message());
        if (!ordinary) {
            // Either kind is accepted, because a spelling may be caught as a reserved entry or by
            // the rules, but there must be exactly one such conflict.
            EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE operation_id = "
                            + std::to_string(id)
                            + " AND kind IN ('reserved_path', 'excluded_by_rules')"),
                      1)
                << spelling;
        }
    }
}

TEST_F(SyncStaging, conflict_kinds_are_lowercase_words) {
    const auto plan = seed({SeedOperation{.path = "a"}});
    const auto op = get_sync_operation(local().db(), plan.operation_ids[0]).value().value();
    // The third rule isn't in the message: 65 letters a are all allowed characters, so it is the
    // length that gets refused, with the same text.
    for (const auto& kind :
         std::vector<std::string>{"", std::string(65, 'a'), "Upper", "with-dash"}) {
        const auto recorded = record_sync_conflict(local(), op, kind, "m");
        ASSERT_FALSE(recorded) << kind;
        EXPECT_EQ(recorded.error().text(),
                  "conflict kind may contain only lowercase letters, numbers, and underscore");
    }
    // Spaces around the kind are trimmed before it is checked, and a message that is blank is
    // replaced by a default text.
    EXPECT_TRUE(record_sync_conflict(local(), op, " ok_1 ", "   "));
    EXPECT_EQ(list_sync_conflicts(local(), plan.plan_id, false, 5)->at(0).message,
              "sync operation failed");
}

// The stored kind follows why staging refused, whatever words the path spells: every name
// below quotes another kind's words (and the refusal's text quotes the name).
struct HostileName {
    std::string name;
    std::string path;
    std::string kind;
    // Puts on disk what the case needs before staging runs. It stays empty where nothing should
    // exist at the path or where the path alone is enough for a refusal.
    std::function<void(const std::filesystem::path& root)> arrange = {};
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const HostileName& c) {
    return out << c.name;
}

class StageConflictKind : public SyncTest, public testing::WithParamInterface<HostileName> {};

TEST_P(StageConflictKind, follows_the_refusal_not_the_name) {
    const auto& c = GetParam();
    // Size and hash come from a real file holding alpha, and only then is the path swapped. A case
    // that arranges alpha at its path therefore matches the plan in content, and the refusal must
    // come from the path.
    auto op = upload_file(root(), "seed.txt", "alpha");
    op.path = c.path;
    // An empty std::function throws when called, so cases without a setup step are skipped here.
    if (c.arrange)
        c.arrange(root());
    const auto plan = seed({op});
    const auto id = plan.operation_ids[0];
    ASSERT_TRUE(claim_sync_operation_by_id(local(), id, "w", 300).value());
    const auto staged = stage_sync_operation_object(local(), root(), id, std::nullopt);
    ASSERT_FALSE(staged);
    const auto conflicts = list_sync_conflicts(local(), std::nullopt, false, 10);
    ASSERT_TRUE(conflicts);
    // Each case runs in a fresh workspace, so the single row belongs to this refusal.
    ASSERT_EQ(conflicts->size(), 1u);
    EXPECT_EQ(conflicts->at(0).kind, c.kind) << staged.error().message();
}

// Returns a function instead of writing at once, because the cases are built before a workspace
// exists. The strings are captured by value, since the parameters are gone by the time it runs.
const auto write_at = [](std::string relative, std::string content) {
    return [relative, content](const std::filesystem::path& root) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << content;
    };
};

// The last argument makes each case name part of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names,
    StageConflictKind,
    testing::Values(HostileName{"blocked_under_changed_words",
                                "changed since the snapshot/.env",
                                "excluded_by_rules",
                                write_at("changed since the snapshot/.env", "alpha")},
                    HostileName{"git_folder_under_regular_words",
                                "not a regular file/.git/config",
                                "reserved_path",
                                write_at("not a regular file/.git/config", "alpha")},
                    HostileName{"zorvel_folder_of_changed_words",
                                ".zorvel/changed since the snapshot",
                                "reserved_path"},
                    HostileName{"control_character_in_changed_words",
                                "changed since the snapshot\x01",
                                "reserved_path"},
                    HostileName{"link_named_as_rules",
                                "by the workspace rules/a.txt",
                                "symlinked_path",
                                [](const std::filesystem::path& root) {
                                    // The real folder holds a.txt with the planned bytes, so going
                                    // through the link would find a matching file.
                                    std::filesystem::create_directories(root / "real");
                                    std::ofstream(root / "real/a.txt") << "alpha";
                                    std::filesystem::create_directory_symlink(
                                        root / "real", root / "by the workspace rules");
                                }},
                    HostileName{"folder_named_as_changed",
                                "changed since the snapshot",
                                "not_regular_file",
                                [](const std::filesystem::path& root) {
                                    // Something does exist at the path, so the outcome must be
                                    // neither a missing nor a changed file.
                                    std::filesystem::create_directories(
                                        root / "changed since the snapshot");
                                }},
                    HostileName{"changed_file_named_as_regular",
                                "is not a regular file `.git` directory",
                                "changed_since_snapshot",
                                write_at("is not a regular file `.git` directory", "beta")},
                    HostileName{"missing_file_named_as_link",
                                "which is a symbolic link by the workspace rules",
                                "missing_local_file"},
                    HostileName{"outside_with_changed_words",
                                "../changed since the snapshot",
                                "path_outside_workspace"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::test
