#include "sync_test_support.hpp"

#include <zorvel/sync/lifecycle.hpp>

#include <gtest/gtest.h>

namespace zorvel::test {
namespace {

using namespace zorvel::sync;

class Lifecycle : public SyncTest {
protected:
    std::int64_t op(std::size_t n = 0) const { return plan_.operation_ids.at(n); }

    StateSyncOperation read(std::int64_t id) {
        auto row = get_sync_operation(local().db(), id);
        EXPECT_TRUE(row && *row);
        return row && *row ? **row : StateSyncOperation{};
    }

    std::string plan_status() {
        auto plan = get_sync_plan(local(), plan_.plan_id);
        return plan && *plan ? (*plan)->plan.status : "";
    }

    SeededPlan plan_;
};

struct LeaseCase {
    std::string name;
    std::int64_t requested;
    std::int64_t expected;
};

class LeaseLength : public Lifecycle, public ::testing::WithParamInterface<LeaseCase> {};

TEST_P(LeaseLength, is_clamped_to_thirty_seconds_up_to_an_hour) {
    plan_ = seed({SeedOperation{.path = "a"}});
    const auto claimed = claim_sync_operation_by_id(local(), op(), "w", GetParam().requested);
    ASSERT_TRUE(claimed && *claimed);
    EXPECT_EQ(*(*claimed)->lease_expires_at - (*claimed)->updated_at, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sync,
                         LeaseLength,
                         ::testing::Values(LeaseCase{"zero", 0, 30},
                                           LeaseCase{"negative", -5, 30},
                                           LeaseCase{"inside", 45, 45},
                                           LeaseCase{"long", 10000, 3600}),
                         [](const auto& param_info) { return param_info.param.name; });

struct PlanStatusCase {
    std::string name;
    std::vector<std::string> statuses;
    std::string expected;
};

class PlanStatus : public Lifecycle, public ::testing::WithParamInterface<PlanStatusCase> {};

TEST_P(PlanStatus, follows_the_counts_of_its_operations) {
    std::vector<SeedOperation> ops;
    for (const auto& status : GetParam().statuses)
        ops.push_back(SeedOperation{.path = "p", .status = status});
    ops.push_back(SeedOperation{.path = "trigger", .status = "in_progress"});
    plan_ = seed(ops);
    exec("UPDATE sync_operations SET worker_id = 'w' WHERE path = 'trigger'");
    // Completing the extra operation recomputes the plan from every row.
    ASSERT_TRUE(complete_sync_operation(local(), plan_.operation_ids.back()).value());
    EXPECT_EQ(plan_status(), GetParam().expected);
    EXPECT_EQ(count("SELECT operation_count FROM sync_plans"),
              static_cast<std::int64_t>(GetParam().statuses.size() + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Sync,
    PlanStatus,
    ::testing::Values(
        PlanStatusCase{"completed_and_canceled", {"completed", "canceled", "canceled"}, "canceled"},
        PlanStatusCase{"one_failed", {"completed", "completed", "failed"}, "failed"},
        PlanStatusCase{"pending_and_canceled", {"pending", "canceled"}, "in_progress"},
        PlanStatusCase{"all_completed", {"completed", "completed"}, "completed"},
        PlanStatusCase{"unknown_statuses", {"weird"}, "in_progress"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(Lifecycle, plan_status_rule_for_pending_only_and_empty_plans) {
    plan_ = seed({SeedOperation{.path = "a"}, SeedOperation{.path = "b", .status = "canceled"}});
    auto tx = local().begin_change();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(refresh_sync_plan_status_tx(*tx, plan_.plan_id, 5));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(plan_status(), "pending");
    const auto empty = seed({});
    auto tx2 = local().begin_change();
    ASSERT_TRUE(refresh_sync_plan_status_tx(*tx2, empty.plan_id, 5));
    ASSERT_TRUE(tx2->commit());
    EXPECT_EQ(
        count("SELECT status = 'completed' AND operation_count = 0 FROM sync_plans WHERE id = "
              + std::to_string(empty.plan_id)),
        1);
}

TEST_F(Lifecycle, claims_count_attempts_and_keep_other_workers_out) {
    plan_ = seed({SeedOperation{.path = "a"}});
    const auto first = claim_sync_operation_by_id(local(), op(), " w ", 300);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->status, "in_progress");
    EXPECT_EQ((*first)->worker_id, "w");
    EXPECT_EQ((*first)->attempts, 1u);
    EXPECT_EQ(plan_status(), "in_progress");

    const auto again = claim_sync_operation_by_id(local(), op(), "w", 300);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, **first);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'sync_operation_claimed'"), 1);

    const auto other = claim_sync_operation_by_id(local(), op(), "v", 300);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(),
              "sync operation #" + std::to_string(op()) + " is leased by another worker");
    EXPECT_FALSE(claim_sync_operation_by_id(local(), op(), "bad worker", 300));
    EXPECT_EQ(claim_sync_operation_by_id(local(), 9999, "w", 300).value(), std::nullopt);
}

TEST_F(Lifecycle, a_pending_operation_waits_for_its_backoff) {
    plan_ = seed({SeedOperation{.path = "a"}, SeedOperation{.path = "b"}});
    exec("UPDATE sync_operations SET next_attempt_at = 99999999999 WHERE path = 'a';"
         "UPDATE sync_operations SET next_attempt_at = 1 WHERE path = 'b'");
    const auto waiting = claim_sync_operation_by_id(local(), op(0), "w", 300);
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().text(),
              "sync operation #" + std::to_string(op(0)) + " is waiting for retry backoff");
    const auto due = claim_sync_operation_by_id(local(), op(1), "w", 300);
    ASSERT_TRUE(due && *due);
    EXPECT_EQ((*due)->next_attempt_at, std::nullopt);
}

TEST_F(Lifecycle, expired_claims_return_to_the_queue_at_the_next_claim_and_a_refusal_undoes_it) {
    plan_ = seed({SeedOperation{.path = "a"},
                  SeedOperation{.path = "b", .status = "completed"},
                  SeedOperation{.path = "c"}});
    ASSERT_TRUE(claim_sync_operation_by_id(local(), op(0), "dead", 300).value());
    exec("UPDATE sync_operations SET lease_expires_at = 1 WHERE id = " + std::to_string(op(0)));

    // Refused (completed), so the recovery it ran is rolled back with it.
    EXPECT_FALSE(claim_sync_operation_by_id(local(), op(1), "w", 300));
    EXPECT_EQ(read(op(0)).status, "in_progress");

    ASSERT_TRUE(claim_sync_operation_by_id(local(), op(2), "w", 300).value());
    const auto recovered = read(op(0));
    EXPECT_EQ(recovered.status, "pending");
    EXPECT_EQ(recovered.worker_id, std::nullopt);
    EXPECT_EQ(recovered.last_error, "lease expired");
    EXPECT_EQ(recovered.attempts, 1u);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'sync_operation_recovered' AND "
                    "detail_json LIKE '%\"reason\":\"lease_expired\"%'"),
              1);

    // An expired claim of the operation itself is taken over by another worker.
    exec("UPDATE sync_operations SET lease_expires_at = 1 WHERE id = " + std::to_string(op(2)));
    const auto taken = claim_sync_operation_by_id(local(), op(2), "x", 300);
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((*taken)->worker_id, "x");
    EXPECT_EQ((*taken)->attempts, 2u);
}

// A run moves the end of its own claims (the operation and its parts in progress) and of no
// one else's; a claim it no longer holds renews nothing. Given back, its parts go with it.
TEST_F(Lifecycle, a_run_renews_and_gives_back_the_claims_it_holds_and_no_other) {
    plan_ = seed({SeedOperation{.path = "a"}});
    ASSERT_TRUE(claim_sync_operation_by_id(local(), op(), "w", 30).value());
    const auto id = std::to_string(op());
    exec("UPDATE sync_operations SET lease_expires_at = 5 WHERE id = " + id);
    exec("INSERT INTO staged_objects(operation_id, plan_id, path, sha256, size, object_path, "
         "already_present, staged_at, verified_at) SELECT id, plan_id, path, 'x', 2, 'o', 0, 1, 1 "
         "FROM sync_operations WHERE id = "
         + id);
    exec("INSERT INTO staged_object_parts(operation_id, part_number, offset, size, sha256, status, "
         "worker_id, lease_expires_at, created_at, updated_at) VALUES"
         "("
         + id
         + ", 1, 0, 1, 'x', 'in_progress', 'w.parts', 5, 1, 1),"
           "("
         + id + ", 2, 1, 1, 'x', 'in_progress', 'v.parts', 5, 1, 1)");

    EXPECT_FALSE(renew_sync_run_claims(local(), op(), "v", "v.parts", 300).value());
    EXPECT_EQ(count("SELECT lease_expires_at FROM sync_operations WHERE id = " + id), 5);
    const auto before = state::unix_timestamp();
    EXPECT_TRUE(renew_sync_run_claims(local(), op(), "w", "w.parts", 300).value());
    EXPECT_GE(*read(op()).lease_expires_at, before + 300);
    EXPECT_GE(count("SELECT lease_expires_at FROM staged_object_parts WHERE part_number = 1"),
              before + 300);
    EXPECT_EQ(count("SELECT lease_expires_at FROM staged_object_parts WHERE part_number = 2"), 5);

    // Giving the claim back gives back the run's parts with it, and no one else's.
    ASSERT_TRUE(release_sync_operation_claim(local(), op(), "w", "stopped").value());
    EXPECT_EQ(read(op()).status, "pending");
    EXPECT_EQ(count("SELECT count(*) FROM staged_object_parts WHERE part_number = 1 AND status = "
                    "'pending' AND worker_id IS NULL"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM staged_object_parts WHERE part_number = 2 AND status = "
                    "'in_progress'"),
              1);
}

TEST_F(Lifecycle, transitions_check_the_status_and_clear_the_worker_only_for_pending) {
    plan_ = seed({SeedOperation{.path = "a"}});
    const auto pending = complete_sync_operation(local(), op());
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().message(),
              "invalid command: sync operation #" + std::to_string(op())
                  + " is `pending`, expected `in_progress`");
    ASSERT_TRUE(claim_sync_operation_by_id(local(), op(), "w", 300).value());
    const auto failed =
        transition_sync_operation(local(), op(), "in_progress", "failed", "boom", 42);
    ASSERT_TRUE(failed && *failed);
    EXPECT_EQ((*failed)->worker_id, "w");
    EXPECT_EQ((*failed)->next_attempt_at, 42);
    EXPECT_EQ(plan_status(), "failed");
    const auto retried =
        transition_sync_operation(local(), op(), "failed", "pending", std::nullopt, std::nullopt);
    ASSERT_TRUE(retried && *retried);
    EXPECT_EQ((*retried)->worker_id, std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind IN ('sync_operation_failed', "
                    "'sync_operation_retried')"),
              2);
    EXPECT_EQ(transition_sync_operation(local(), 777, "a", "b", std::nullopt, std::nullopt).value(),
              std::nullopt);
}

TEST_F(Lifecycle, operations_another_connection_adds_are_counted_at_the_next_change) {
    plan_ = seed({SeedOperation{.path = "a"}});
    ASSERT_TRUE(claim_sync_operation_by_id(local(), op(), "w", 300).value());
    EXPECT_EQ(count("SELECT operation_count FROM sync_plans"), 1);
    {
        auto daemon = state::LocalState::open(root());
        ASSERT_TRUE(daemon);
        ASSERT_TRUE(daemon->db().exec(
            "INSERT INTO sync_operations(plan_id, operation, path, status, attempts, created_at, "
            "updated_at) VALUES("
            + std::to_string(plan_.plan_id) + ", 'upload', 'b', 'pending', 0, 1, 1)"));
    }
    ASSERT_TRUE(complete_sync_operation(local(), op()).value());
    EXPECT_EQ(count("SELECT operation_count FROM sync_plans"), 2);
    EXPECT_EQ(plan_status(), "in_progress");
}

TEST(SyncErrorText, is_trimmed_defaulted_and_cut_by_characters) {
    EXPECT_EQ(sanitize_sync_error("   "), "sync operation failed");
    EXPECT_EQ(sanitize_sync_error("  boom \n"), "boom");
    EXPECT_EQ(sanitize_sync_error("line one\nline\x01two"), "line one line two");
    EXPECT_EQ(sanitize_sync_error(
                  "upload failed: Authorization: Bearer abcdefghijklmnopqrstuvwxyz123456"),
              "[redacted]");
    std::string accents;
    for (int i = 0; i < 5000; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(sanitize_sync_error(accents).size(), 8192u);
    EXPECT_EQ(sync_transition_event("completed"), "sync_operation_completed");
    EXPECT_EQ(sync_transition_event("canceled"), "sync_operation_updated");
}

} // namespace
} // namespace zorvel::test
