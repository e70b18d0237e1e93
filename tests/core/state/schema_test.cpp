#include "state_fixture.hpp"

#include <gtest/gtest.h>

namespace zorvel::state {
namespace {

struct ConstraintCase {
    std::string name;
    std::string sql; // run after the shared rows below
    bool accepted = false;
};

class SchemaConstraints : public test::StateTest,
                          public ::testing::WithParamInterface<ConstraintCase> {
protected:
    void SetUp() override {
        StateTest::SetUp();
        exec("INSERT INTO snapshots(snapshot_id, root, created_at, file_count, total_bytes, "
             "skipped_count, entries_of) VALUES('s1', '/ws', 1, 1, 1, 0, NULL), "
             "('s2', '/ws', 2, 1, 1, 0, NULL), ('s3', '/ws', 3, 1, 1, 0, 's2');"
             "INSERT INTO snapshot_entries VALUES('s1', 'a', 1, 'ab', 'sync', NULL, 1, NULL);"
             "INSERT INTO snapshot_skipped VALUES('s1', 'b', 'local', 'rule');"
             "INSERT INTO sync_plans(id, base_snapshot_id, target_snapshot_id, status, "
             "operation_count, created_at, updated_at) VALUES(1, 's1', 's1', 'planned', 1, 1, 1);"
             "INSERT INTO sync_operations(id, plan_id, operation, path, status, attempts, "
             "created_at, updated_at) VALUES(1, 1, 'upload', 'a', 'pending', 0, 1, 1);"
             "INSERT INTO staged_objects VALUES(1, 1, 'a', 'ab', 1, 'o', 0, 1, 1);"
             "INSERT INTO staged_object_parts(operation_id, part_number, offset, size, sha256, "
             "status, created_at, updated_at) VALUES(1, 1, 0, 1, 'ab', 'pending', 1, 1);"
             "INSERT INTO upload_sessions(operation_id, provider, bucket, object_key, upload_id, "
             "status, created_at) VALUES(1, 'p', 'b', 'k', 'u', 'active', 1);"
             "INSERT INTO sync_conflicts(plan_id, operation_id, path, kind, message, status, "
             "detected_at, last_seen_at) VALUES(1, 1, 'a', 'changed', 'm', 'active', 1, 1);"
             "INSERT INTO vfs_native_operations(operation_key, adapter, path, action, status, "
             "is_dir, source, created_at, updated_at) VALUES('k1', 'linux_fuse3', 'a', 'hydrate', "
             "'pending', 0, 'cloud', 1, 1);");
    }
};

TEST_P(SchemaConstraints, enforce_the_table_rules) {
    const auto result = local().db().exec(GetParam().sql);
    EXPECT_EQ(result.has_value(), GetParam().accepted)
        << (result ? std::string("accepted") : result.error().message());
}

const std::string k_native_op = "INSERT INTO vfs_native_operations(operation_key, adapter, path, "
                                "action, status, is_dir, source, availability_intent, created_at, "
                                "updated_at) VALUES(";

INSTANTIATE_TEST_SUITE_P(
    Rules,
    SchemaConstraints,
    ::testing::Values(
        ConstraintCase{"intent_kept",
                       "INSERT INTO vfs_availability_intents(path, intent, created_at, updated_at) "
                       "VALUES('a', 'kept', 1, 1)",
                       false},
        ConstraintCase{"intent_pinned",
                       "INSERT INTO vfs_availability_intents(path, intent, created_at, updated_at) "
                       "VALUES('a', 'pinned', 1, 1)",
                       true},
        ConstraintCase{"native_status_running",
                       k_native_op + "'k2', 'x', 'a', 'h', 'running', 0, 's', NULL, 1, 1)",
                       false},
        ConstraintCase{"native_intent_kept",
                       k_native_op + "'k2', 'x', 'a', 'h', 'pending', 0, 's', 'kept', 1, 1)",
                       false},
        ConstraintCase{"native_intent_null",
                       k_native_op + "'k2', 'x', 'a', 'h', 'pending', 0, 's', NULL, 1, 1)",
                       true},
        ConstraintCase{"native_duplicate_key",
                       k_native_op + "'k1', 'x', 'a', 'h', 'pending', 0, 's', NULL, 1, 1)",
                       false},
        ConstraintCase{"conflict_duplicate",
                       "INSERT INTO sync_conflicts(plan_id, operation_id, path, kind, message, "
                       "status, detected_at, last_seen_at) VALUES(1, 1, 'a', 'changed', 'm', "
                       "'active', 2, 2)",
                       false},
        ConstraintCase{
            "snapshot_named_by_plan", "DELETE FROM snapshots WHERE snapshot_id = 's1'", false},
        ConstraintCase{
            "snapshot_sharing_its_rows", "DELETE FROM snapshots WHERE snapshot_id = 's2'", false},
        ConstraintCase{"snapshot_sharing_another_s_rows",
                       "DELETE FROM snapshots WHERE snapshot_id = 's3'",
                       true},
        ConstraintCase{
            "part_without_object",
            "INSERT INTO staged_object_parts(operation_id, part_number, offset, size, "
            "sha256, status, created_at, updated_at) VALUES(9, 1, 0, 1, 'ab', 'pending', "
            "1, 1)",
            false}),
    [](const auto& c) { return c.param.name; });

class SchemaCascades : public SchemaConstraints {};

TEST_F(SchemaCascades, deleting_a_plan_removes_everything_below_it) {
    exec("DELETE FROM sync_plans WHERE id = 1");
    for (const auto* table : {"sync_operations",
                              "staged_objects",
                              "staged_object_parts",
                              "upload_sessions",
                              "sync_conflicts"})
        EXPECT_EQ(scalar(std::string("SELECT count(*) FROM ") + table), 0) << table;
    exec("DELETE FROM snapshots WHERE snapshot_id = 's1'");
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshot_entries"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshot_skipped"), 0);
}

} // namespace
} // namespace zorvel::state
