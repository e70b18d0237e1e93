/*
 * Checks how sync rows are read back into records, how records become JSON, and that opening a
 * workspace puts back two missing indexes. The record tests seed a plan, overwrite columns with
 * raw SQL and then read through the library's own functions. The JSON test needs no database,
 * since it starts from a default record. The index test opens one workspace twice, because the
 * repair is tied to opening.
 */
#include "sync_test_support.hpp"

#include <zorvel/state/schema.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/staging.hpp>

#include <gtest/gtest.h>

namespace zorvel::test {
namespace {

using namespace zorvel::sync;

class SyncRecords : public SyncTest {};

TEST_F(SyncRecords, negative_counts_read_as_zero_and_every_key_is_written) {
    const auto plan = seed({SeedOperation{.path = "a", .size = -1}});
    const auto id = plan.operation_ids[0];
    // Neither update needs a WHERE clause: the database holds one plan with one operation.
    exec("UPDATE sync_operations SET attempts = -3; UPDATE sync_plans SET operation_count = -1");
    const auto read = get_sync_plan(local(), plan.plan_id);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->plan.operation_count, 0u);
    const auto& op = (*read)->operations[0];
    EXPECT_EQ(op.attempts, 0u);
    EXPECT_EQ(op.size, std::uint64_t{0});
    const auto json = json::to_sorted(to_json(op));
    // An unset optional is written as null, never left out.
    for (const char* key :
         {"sha256", "last_error", "worker_id", "lease_expires_at", "next_attempt_at"}) {
        // Presence is asserted first, so a key that was left out is told apart from one that holds
        // null.
        ASSERT_TRUE(json.contains(key)) << key;
        EXPECT_EQ(json[key], nullptr) << key;
    }

    // The flag for an object already present is stored as 2 here and must read as true, so it
    // isn't compared with 1. The part number -7 must come back as 0, like the counts above.
    exec("INSERT INTO staged_objects VALUES(" + std::to_string(id) + ", "
         + std::to_string(plan.plan_id)
         + ", 'a', 'x', 1, 'o', 2, 1, 1);"
           "INSERT INTO staged_object_parts(operation_id, part_number, \"offset\", size, sha256, "
           "status, created_at, updated_at) VALUES("
         + std::to_string(id) + ", -7, 0, 0, 'x', 'pending', 1, 1)");
    const auto staged = get_staged_object_for_operation(local().db(), id);
    ASSERT_TRUE(staged && *staged);
    EXPECT_TRUE((*staged)->already_present);
    const auto parts = staged_object_parts_for_operation(local().db(), id);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->at(0).part_number, 0u);
}

TEST_F(SyncRecords, a_row_of_the_wrong_type_fails_the_read) {
    const auto plan = seed({SeedOperation{.path = "a"}});
    // The update itself has to succeed, so the error can only come from the read, which must fail
    // as a whole instead of giving a plan with a made-up time.
    exec("UPDATE sync_operations SET created_at = 'not a time'");
    const auto read = get_sync_plan(local(), plan.plan_id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::Sqlite);
}

TEST(SyncRecordJson, conflict_keys_come_out_in_byte_order) {
    // Comparing the full text pins the key order and also shows that zero and empty fields are
    // written out.
    const auto json = json::dump_compact(json::to_sorted(to_json(StateSyncConflict{})));
    EXPECT_EQ(
        json,
        "{\"detected_at\":0,\"id\":0,\"kind\":\"\",\"last_seen_at\":0,\"message\":\"\","
        "\"operation_id\":0,\"path\":\"\",\"plan_id\":0,\"resolved_at\":null,\"status\":\"\"}");
}

} // namespace
} // namespace zorvel::test

namespace zorvel::test {
namespace {

TEST(SyncPlanIndex, a_current_database_without_it_gets_it_when_opened) {
    TempWorkspace ws;
    {
        // The inner block ends the first state before the second open, which then has only the
        // database on disk to go by.
        auto state = state::LocalState::open(ws.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->db().exec("DROP INDEX idx_sync_operations_plan; DROP INDEX "
                                     "idx_upload_sessions_operation"));
    }
    auto state = state::LocalState::open(ws.root());
    ASSERT_TRUE(state);
    EXPECT_EQ(query_int(*state,
                        "SELECT count(*) FROM sqlite_master WHERE name IN "
                        "('idx_sync_operations_plan', 'idx_upload_sessions_operation')"),
              2);
    // The database was already at the current version when the indexes were dropped, so their
    // return can't depend on a version upgrade step.
    EXPECT_EQ(query_int(*state, "PRAGMA user_version"), state::schema::k_user_version);
}

} // namespace
} // namespace zorvel::test
