/*
 * Checks how sync_readiness turns a stored plan, together with its staged object, part, session
 * and conflict rows, into a state, blockers and next actions for an operation. Most tests go
 * through judge_one, which seeds a plan of one operation, runs SQL written for it and hands back
 * the first report entry. The SQL carries the marker $OP because the operation id is known only
 * after seeding. The last test seeds plans directly and looks at the totals and at plans that are
 * empty or unknown.
 */
#include "sync_test_support.hpp"

#include <zorvel/sync/readiness.hpp>

#include <gtest/gtest.h>

namespace zorvel::test {
namespace {

using namespace zorvel::sync;

class SyncReadiness : public SyncTest {
protected:
    // May be called several times in one test: each call seeds a further plan and overwrites id_,
    // so op_text() names the operation judged last. A missing or empty report gives a default
    // entry, so the caller's checks fail without reading a value that isn't there.
    StateSyncOperationReadiness judge_one(const std::string& setup_sql,
                                          SeedOperation op = SeedOperation{.path = "a"}) {
        const auto plan = seed({std::move(op)});
        id_ = plan.operation_ids[0];
        const auto ids = std::to_string(id_) + ", " + std::to_string(plan.plan_id);
        auto sql = setup_sql;
        // Searching from the start each time still ends, because the inserted id never contains
        // $OP.
        for (std::size_t at; (at = sql.find("$OP")) != std::string::npos;)
            sql.replace(at, 3, std::to_string(id_));
        if (!sql.empty())
            exec(sql);
        auto report = sync_readiness(local(), plan.plan_id);
        EXPECT_TRUE(report && *report);
        return report && *report && !(*report)->operations.empty() ? (*report)->operations[0]
                                                                   : StateSyncOperationReadiness{};
    }

    std::string op_text() const { return std::to_string(id_); }

    std::int64_t id_ = 0;
};

// The values are positional and must follow the table's column order. The second one is the plan
// id, fixed at 1, which fits the first plan seeded in a fresh workspace.
const std::string k_staged =
    "INSERT INTO staged_objects VALUES($OP, 1, 'a', 'x', 1, 'o', 0, 1, 1);";

// Rows differ only in number and status; even a failed part carries an ETag, so the status alone
// has to make the difference.
std::string part(int number, const std::string& status) {
    return "INSERT INTO staged_object_parts(operation_id, part_number, \"offset\", size, sha256, "
           "status, "
           "etag, created_at, updated_at) VALUES($OP, "
           + std::to_string(number) + ", 0, 1, 'x', '" + status + "', 'e', 1, 1);";
}

// The caller picks the row id, which lets a test decide which session is the newest.
std::string session(int id, const std::string& status) {
    return "INSERT INTO upload_sessions VALUES(" + std::to_string(id)
           + ", $OP, 's3', 'b', 'k', 'u', '" + status + "', 1, NULL, NULL);";
}

TEST_F(SyncReadiness, nothing_staged_blocks_only_on_staging) {
    const auto entry = judge_one("");
    EXPECT_EQ(entry.state, "blocked");
    EXPECT_EQ(entry.blockers, std::vector<std::string>{"object bytes are not staged"});
    EXPECT_EQ(entry.next_actions, std::vector<std::string>{"zorvel sync stage " + op_text()});
}

TEST_F(SyncReadiness, a_failed_part_blocks_the_upload_completion) {
    // The object is staged and a session is active, so the failed part 3 is all that can block and
    // must be the sole entry.
    const auto entry = judge_one(k_staged + part(1, "completed") + part(2, "completed")
                                 + part(3, "failed") + session(4, "active"));
    EXPECT_EQ(entry.blockers, std::vector<std::string>{"1 staged object part(s) failed"});
    EXPECT_EQ(entry.next_actions,
              std::vector<std::string>{"zorvel sync part-retry " + op_text() + " <part-number>"});
}

TEST_F(SyncReadiness, all_parts_done_names_the_newest_active_session_and_completion) {
    // The sessions differ only in id and status, so the newest active one has to be found by id: 9
    // wins over 7, and 5 is already completed.
    const auto entry = judge_one(k_staged + part(1, "completed") + session(5, "completed")
                                 + session(7, "active") + session(9, "active"));
    EXPECT_EQ(entry.state, "ready");
    EXPECT_EQ(entry.next_actions,
              (std::vector<std::string>{"zorvel sync upload-complete 9",
                                        "zorvel sync complete " + op_text()}));
    EXPECT_EQ(entry.upload_sessions.front().id, 9);
}

TEST_F(SyncReadiness, only_an_aborted_session_asks_for_a_new_one) {
    // An aborted session counts as neither active nor completed, so a finished part doesn't make
    // the operation ready.
    const auto entry = judge_one(k_staged + part(1, "completed") + session(3, "aborted"));
    EXPECT_EQ(entry.blockers,
              std::vector<std::string>{"no active or completed upload session exists"});
}

TEST_F(SyncReadiness, conflicts_come_first_and_deletes_ignore_them) {
    // The two rows differ in kind and in last_seen_at, 1 and 2, so k2 is expected at the front as
    // the one seen last.
    const std::string conflicts =
        "INSERT INTO sync_conflicts(plan_id, operation_id, path, kind, message, status, "
        "detected_at, last_seen_at) VALUES(1, $OP, 'a', 'k1', 'm', 'active', 1, 1), "
        "(1, $OP, 'a', 'k2', 'm', 'active', 1, 2);";
    const auto entry = judge_one(conflicts);
    EXPECT_EQ(
        entry.blockers,
        (std::vector<std::string>{"2 active sync conflict(s)", "object bytes are not staged"}));
    EXPECT_EQ(entry.next_actions.front(), "zorvel sync conflict-list --plan-id 1");
    EXPECT_EQ(entry.conflicts.front().kind, "k2");

    const auto removal = judge_one(conflicts, SeedOperation{.kind = "delete", .path = "d"});
    EXPECT_EQ(removal.state, "ready");
    EXPECT_EQ(removal.next_actions,
              std::vector<std::string>{"confirm provider delete, then zorvel sync complete "
                                       + op_text()});
    // A delete skips the staging and conflict checks, but its own failed status still blocks it.
    const auto failed =
        judge_one("", SeedOperation{.kind = "delete", .path = "d", .status = "failed"});
    EXPECT_EQ(failed.blockers, std::vector<std::string>{"operation status is `failed`"});
}

TEST_F(SyncReadiness, counts_and_missing_plans) {
    // One operation for each outcome: a is complete although nothing was staged for it, b is
    // blocked for lack of staged bytes, and the delete of c is ready because it needs none.
    const auto plan = seed({SeedOperation{.path = "a", .status = "completed"},
                            SeedOperation{.path = "b"},
                            SeedOperation{.kind = "delete", .path = "c"}});
    const auto report = sync_readiness(local(), plan.plan_id);
    ASSERT_TRUE(report && *report);
    EXPECT_EQ((*report)->complete_count, 1u);
    EXPECT_EQ((*report)->blocked_count, 1u);
    EXPECT_EQ((*report)->ready_count, 1u);
    // An unknown plan is a successful call with no report, while a plan without operations gives a
    // report with an empty list.
    EXPECT_EQ(sync_readiness(local(), 404).value(), std::nullopt);
    const auto empty = seed({});
    EXPECT_TRUE(sync_readiness(local(), empty.plan_id).value()->operations.empty());
}

} // namespace
} // namespace zorvel::test
