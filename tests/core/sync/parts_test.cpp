/*
 * Drives the parts of a staged upload through planning, claiming, completion, failure and retry,
 * checking both returned values and database rows. The fixture tests stage an operation, then plan
 * its parts, and a part must be claimed before it can be completed or failed. Progress lives in
 * the shared local database, so raw SQL moves leases and due times instead of waiting. Refused
 * transitions come back as errors, while an unknown operation or part is a success holding no
 * value.
 */
#include "sync_test_support.hpp"

#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/staging.hpp>

#include <gtest/gtest.h>

namespace zorvel::test {
namespace {

using namespace zorvel::sync;

constexpr std::uint64_t k_mib = 1024 * 1024;

class Parts : public SyncTest {
protected:
    // A claimed, staged operation of `size` bytes.
    std::int64_t staged(std::size_t size) {
        const auto plan = seed({upload_file(root(), "f.bin", std::string(size, 'z'))});
        const auto id = plan.operation_ids[0];
        // EXPECT is used because gtest's fatal ASSERT macros need a function returning void.
        EXPECT_TRUE(claim_sync_operation_by_id(local(), id, "w", 300).value());
        EXPECT_TRUE(stage_sync_operation_object(local(), root(), id, std::nullopt).value());
        return id;
    }

    StateStagedObjectPart claim(std::int64_t id, std::string_view worker = "p") {
        auto part = claim_next_staged_object_part(local(), id, worker, 300);
        EXPECT_TRUE(part && *part);
        // A failed claim yields a default part, so the test runs on without dereferencing an empty
        // result.
        return part && *part ? **part : StateStagedObjectPart{};
    }
};

TEST_F(Parts, an_unchanged_manifest_keeps_its_progress_and_a_new_size_starts_over) {
    const auto id = staged(12 * k_mib);
    // The requested 1 MiB is raised to 5 MiB, so 12 MiB splits into 5 + 5 + 2.
    const auto first = plan_staged_object_parts(local(), root(), id, 1 * k_mib);
    ASSERT_TRUE(first && *first) << first.error().message();
    EXPECT_EQ((*first)->part_size, 5 * k_mib);
    ASSERT_EQ((*first)->total_parts, 3u);
    EXPECT_EQ((*first)->parts[2].size, 2 * k_mib);
    claim(id);
    ASSERT_TRUE(
        complete_staged_object_part(local(), id, 1, std::nullopt, "e1", std::nullopt).value());

    // A size of 0 resolves to the same layout here, so the completed part survives and no second
    // planning event is recorded.
    const auto same = plan_staged_object_parts(local(), root(), id, 0);
    ASSERT_TRUE(same && *same);
    EXPECT_EQ((*same)->parts[0].status, "completed");
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'staged_object_parts_planned'"), 1);

    // 12 / 6 divides evenly into two parts with no empty tail. The changed layout discards part
    // 1's completion and its etag.
    const auto bigger = plan_staged_object_parts(local(), root(), id, 6 * k_mib);
    ASSERT_TRUE(bigger && *bigger);
    EXPECT_EQ((*bigger)->total_parts, 2u);
    EXPECT_EQ((*bigger)->parts[0].status, "pending");
    EXPECT_EQ((*bigger)->parts[0].etag, std::nullopt);
    EXPECT_EQ(plan_staged_object_parts(local(), root(), 999, 0).value(), std::nullopt);
}

// Dividing zero bytes by a part size would give no parts, yet one must exist to be claimed and
// completed.
TEST_F(Parts, an_empty_object_has_one_empty_part) {
    const auto id = staged(0);
    const auto planned = plan_staged_object_parts(local(), root(), id, 0);
    ASSERT_TRUE(planned && *planned);
    ASSERT_EQ((*planned)->parts.size(), 1u);
    EXPECT_EQ((*planned)->parts[0].size, 0u);
    EXPECT_EQ((*planned)->parts[0].part_number, 1u);
}

TEST_F(Parts, claims_take_the_lowest_due_part_and_recover_expired_ones) {
    const auto id = staged(12 * k_mib);
    ASSERT_TRUE(plan_staged_object_parts(local(), root(), id, 0));
    // A far-future due time makes part 1 ineligible, so the claim skips to part 2.
    exec("UPDATE staged_object_parts SET next_attempt_at = 99999999999 WHERE part_number = 1");
    EXPECT_EQ(claim(id).part_number, 2u);
    exec("UPDATE staged_object_parts SET lease_expires_at = 1 WHERE part_number = 2;"
         "UPDATE staged_object_parts SET next_attempt_at = NULL WHERE part_number = 1");
    // One call does two things: it leases part 1, now due again, and returns part 2, whose lease
    // ran out, to pending. Recovery keeps the attempt count at 1.
    const auto next = claim(id, "q");
    EXPECT_EQ(next.part_number, 1u);
    const auto recovered = get_staged_object_part_tx(local().db(), id, 2).value().value();
    EXPECT_EQ(recovered.status, "pending");
    EXPECT_EQ(recovered.last_error, "lease expired");
    EXPECT_EQ(recovered.attempts, 1u);
    EXPECT_EQ(claim(id).part_number, 2u);
    EXPECT_EQ(claim(id).part_number, 3u);
    EXPECT_EQ(claim_next_staged_object_part(local(), id, "p", 300).value(), std::nullopt);
}

TEST_F(Parts, completion_checks_state_worker_and_metadata) {
    const auto id = staged(10);
    ASSERT_TRUE(plan_staged_object_parts(local(), root(), id, 0));
    const auto pending =
        complete_staged_object_part(local(), id, 1, std::nullopt, "e", std::nullopt);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().text(),
              "staged object part " + std::to_string(id)
                  + ":1 is `pending`, expected `in_progress`");
    claim(id, "p");
    // The worker is compared only when one is passed; other calls give nullopt and skip the check.
    const auto other =
        complete_staged_object_part(local(), id, 1, std::string_view("q"), "e", std::nullopt);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(),
              "staged object part " + std::to_string(id) + ":1 is leased by another worker");
    // A blank etag is refused and the part stays leased, which lets the completion below succeed.
    EXPECT_FALSE(complete_staged_object_part(local(), id, 1, std::nullopt, "  ", std::nullopt));
    EXPECT_EQ(complete_staged_object_part(local(), id, 9, std::nullopt, "e", std::nullopt).value(),
              std::nullopt);
    // The etag is stored trimmed, and completing releases the worker.
    const auto done = complete_staged_object_part(
        local(), id, 1, std::string_view("p"), " e ", std::string_view("c"));
    ASSERT_TRUE(done && *done);
    EXPECT_EQ((*done)->etag, "e");
    EXPECT_EQ((*done)->checksum_sha256, "c");
    EXPECT_EQ((*done)->worker_id, std::nullopt);
}

TEST_F(Parts, failures_back_off_and_retries_clear_the_upload) {
    const auto id = staged(10);
    ASSERT_TRUE(plan_staged_object_parts(local(), root(), id, 0));
    claim(id);
    // A blank message is replaced by a default. After one attempt the part is due 30 seconds
    // later, so an immediate claim finds nothing.
    const auto failed = fail_staged_object_part(local(), id, 1, "  ");
    ASSERT_TRUE(failed && *failed);
    EXPECT_EQ((*failed)->last_error, "sync operation failed");
    EXPECT_EQ(*(*failed)->next_attempt_at - (*failed)->updated_at, 30);
    EXPECT_EQ(claim_next_staged_object_part(local(), id, "p", 300).value(), std::nullopt);
    EXPECT_FALSE(fail_staged_object_part(local(), id, 1, "again"));
    // Retrying makes the part pending without resetting its attempts; a second retry is refused
    // because it is already pending.
    const auto retried = retry_staged_object_part(local(), id, 1);
    ASSERT_TRUE(retried && *retried);
    EXPECT_EQ((*retried)->status, "pending");
    EXPECT_EQ((*retried)->attempts, 1u);
    EXPECT_FALSE(retry_staged_object_part(local(), id, 1));
    // 4294967297 is 2^32 + 1, which would become part 1 if narrowed to 32 bits and give an error
    // instead of no value.
    EXPECT_EQ(retry_staged_object_part(local(), id, 4294967297ULL).value(), std::nullopt);
}

TEST(PartRetryDelay, doubles_from_thirty_seconds_to_half_an_hour) {
    // From attempt 1 the delay is 30 * 2^(n - 1): attempt 6 gives 960, and attempt 7 would give
    // 1920 but is capped at 1800. Zero attempts counts as one.
    const std::vector<std::pair<std::uint64_t, std::int64_t>> table = {
        {0, 30}, {1, 30}, {2, 60}, {3, 120}, {4, 240}, {5, 480}, {6, 960}, {7, 1800}, {50, 1800}};
    for (const auto& [attempts, delay] : table)
        EXPECT_EQ(staged_part_retry_delay(attempts), delay) << attempts;
}

} // namespace
} // namespace zorvel::test
