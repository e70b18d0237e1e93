#include "state_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::state {
namespace {

using test::StateTest;

StateVfsNativeOperationDraft draft(std::string path,
                                   std::string action = "create_file_placeholder",
                                   std::string adapter = "linux_fuse3") {
    return StateVfsNativeOperationDraft{.adapter = std::move(adapter),
                                        .path = std::move(path),
                                        .action = std::move(action),
                                        .source = "placeholder_plan",
                                        .requested_by = "mcp"};
}

class NativeQueue : public StateTest {
protected:
    std::vector<StateVfsNativeOperation>
    stage(const std::vector<StateVfsNativeOperationDraft>& drafts) {
        auto rows = local().stage_vfs_native_operations(drafts);
        EXPECT_TRUE(rows.has_value()) << rows.error().message();
        return rows.value_or(std::vector<StateVfsNativeOperation>{});
    }

    StateVfsNativeOperation row(std::int64_t id) {
        auto found = local().get_vfs_native_operation(id);
        EXPECT_TRUE(found.has_value() && found->has_value());
        return found.value_or(std::nullopt).value_or(StateVfsNativeOperation{});
    }

    std::int64_t events(const std::string& kind) {
        return scalar("SELECT COUNT(*) FROM events WHERE kind = '" + kind + "'");
    }

    std::string refusal(const Result<std::optional<StateVfsNativeOperation>>& result) {
        EXPECT_FALSE(result.has_value());
        return result ? std::string() : result.error().message();
    }
};

TEST_F(NativeQueue, staging_is_keyed_idempotent_and_keeps_work_under_way) {
    auto first = stage({draft("docs\\a.md"),
                        draft("docs\\a.md"),
                        draft("./docs/a.md"),
                        draft("docs", "mark_pinned"),
                        draft("docs", "mark_evictable")});
    ASSERT_EQ(first.size(), 4U);
    EXPECT_EQ(first[0].path, "docs/a.md");
    EXPECT_EQ(first[0].operation_key, "linux_fuse3:docs/a.md:create_file_placeholder:placeholder");
    EXPECT_EQ(first[1].path, "docs/a.md");
    EXPECT_EQ(first[1].operation_key,
              "linux_fuse3:./docs/a.md:create_file_placeholder:placeholder");
    EXPECT_EQ(first[0].status, "pending");
    EXPECT_EQ(scalar("SELECT json_extract(detail_json, '$.operation_count') FROM events "
                     "WHERE kind = 'vfs_native_operations_staged'"),
              5);

    // Claimed keeps its worker; failed comes back pending and due; completed stays finished.
    ASSERT_TRUE(local().claim_vfs_native_operation_by_id(first[0].id, "w1", 60)->has_value());
    ASSERT_TRUE(local().claim_vfs_native_operation_by_id(first[1].id, "w1", 60)->has_value());
    ASSERT_TRUE(local().fail_vfs_native_operation(first[1].id, "boom", std::nullopt)->has_value());
    ASSERT_TRUE(local().claim_vfs_native_operation_by_id(first[2].id, "w1", 60)->has_value());
    ASSERT_TRUE(local().complete_vfs_native_operation(first[2].id, "w1")->has_value());

    auto changed = draft("docs\\a.md");
    changed.provider = " local ";
    changed.sha256 = std::string(64, 'A');
    auto again = stage({changed, draft("./docs/a.md"), draft("docs", "mark_pinned")});
    ASSERT_EQ(again.size(), 3U);
    EXPECT_EQ(again[0].id, first[0].id);
    EXPECT_EQ(again[0].status, "claimed");
    EXPECT_EQ(again[0].worker_id, "w1");
    EXPECT_TRUE(again[0].lease_expires_at.has_value());
    EXPECT_EQ(again[0].provider, " local ");
    EXPECT_EQ(again[0].sha256, std::string(64, 'A'));
    EXPECT_EQ(again[1].status, "pending");
    EXPECT_EQ(again[1].last_error, std::nullopt);
    EXPECT_EQ(again[1].next_attempt_at, std::nullopt);
    EXPECT_EQ(again[1].attempts, 1U);
    EXPECT_EQ(again[2].status, "completed");
    EXPECT_TRUE(again[2].finished_at.has_value());
    EXPECT_EQ(again[2].worker_id, std::nullopt);
    EXPECT_EQ(events("vfs_native_operations_staged"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vfs_native_operations"), 4);
}

struct DraftRefusal {
    std::string name;
    StateVfsNativeOperationDraft draft;
    std::string message;
};

class NativeDraftRefusal : public NativeQueue,
                           public ::testing::WithParamInterface<DraftRefusal> {};

TEST_P(NativeDraftRefusal, refuses_and_stages_nothing_of_the_call) {
    // The valid draft before the refused one is not kept: staging is all or nothing.
    auto result = local().stage_vfs_native_operations({draft("ok.md"), GetParam().draft});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "invalid command: " + GetParam().message);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vfs_native_operations"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM events"), 0);
}

StateVfsNativeOperationDraft with(std::function<void(StateVfsNativeOperationDraft&)> edit) {
    auto d = draft("x.md");
    edit(d);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Drafts,
    NativeDraftRefusal,
    ::testing::Values(
        DraftRefusal{"adapter",
                     draft("a", "create_file_placeholder", "ntfs"),
                     "unsupported ZorvelFS native adapter `ntfs`"},
        DraftRefusal{"action",
                     draft("a", "delete"),
                     "unsupported ZorvelFS native operation action `delete`"},
        // Refused names are quoted through the shown-text screen: no control characters,
        // no secret-looking text.
        DraftRefusal{"action_control_characters",
                     draft("a", "del\nete"),
                     "unsupported ZorvelFS native operation action `del?ete`"},
        DraftRefusal{"source_secret_looking",
                     with([](auto& d) { d.source = "ghp_0123456789abcdefghijklmnopqrstuvwxyzAB"; }),
                     "unsupported ZorvelFS native operation source `[redacted]`"},
        DraftRefusal{"path", draft("../a"), "ZorvelFS path must not contain parent traversal"},
        DraftRefusal{"source",
                     with([](auto& d) { d.source = "manual"; }),
                     "unsupported ZorvelFS native operation source `manual`"},
        DraftRefusal{"intent",
                     with([](auto& d) { d.availability_intent = "Pinned"; }),
                     "ZorvelFS native availability intent must be pinned or evictable"},
        DraftRefusal{"label_length",
                     with([](auto& d) { d.provider = "  "; }),
                     "ZorvelFS native operation provider must be 1-128 characters"},
        DraftRefusal{"label_chars",
                     with([](auto& d) { d.hydration_trigger = "on open"; }),
                     "ZorvelFS native operation hydration_trigger contains unsupported characters"},
        DraftRefusal{"digest",
                     with([](auto& d) { d.sha256 = std::string(63, 'a'); }),
                     "ZorvelFS native operation sha256 must be a 64-character hex digest"},
        DraftRefusal{"size",
                     with([](auto& d) { d.size = 9223372036854775808ULL; }),
                     "ZorvelFS native operation size is too large for local SQLite state"}),
    [](const auto& c) { return c.param.name; });

TEST_F(NativeQueue, stages_twenty_five_thousand_drafts_in_one_call_and_reads_all_back) {
    std::vector<StateVfsNativeOperationDraft> drafts;
    for (int i = 0; i < 25000; ++i)
        drafts.push_back(draft("tree/" + std::to_string(i) + ".bin"));
    auto rows = stage(drafts);
    ASSERT_EQ(rows.size(), 25000U);
    for (std::size_t i = 1; i < rows.size(); ++i)
        ASSERT_LT(rows[i - 1].id, rows[i].id);
    EXPECT_EQ(events("vfs_native_operations_staged"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vfs_native_operations"), 25000);
}

struct LeaseCase {
    std::int64_t requested = 0;
    std::int64_t granted = 0;
};

class NativeLease : public NativeQueue, public ::testing::WithParamInterface<LeaseCase> {};

TEST_P(NativeLease, is_clamped_to_thirty_seconds_through_an_hour) {
    const auto rows = stage({draft("a")});
    auto claimed =
        local().claim_next_vfs_native_operation_for_worker(std::nullopt, "w", GetParam().requested);
    ASSERT_TRUE(claimed.has_value() && claimed->has_value());
    EXPECT_EQ(*(*claimed)->lease_expires_at - (*claimed)->updated_at, GetParam().granted);
}

INSTANTIATE_TEST_SUITE_P(Leases,
                         NativeLease,
                         ::testing::Values(LeaseCase{0, 30},
                                           LeaseCase{-5, 30},
                                           LeaseCase{31, 31},
                                           LeaseCase{7200, 3600}));

TEST_F(NativeQueue, claims_follow_id_order_backoff_and_adapter_filter) {
    const auto rows = stage(
        {draft("a"), draft("b", "create_file_placeholder", "windows_cloud_files"), draft("c")});
    exec("UPDATE vfs_native_operations SET next_attempt_at = 4000000000 WHERE path = 'a'");
    EXPECT_EQ(refusal(local().claim_vfs_native_operation_by_id(rows[0].id, "w", 60)),
              "invalid command: native operation #" + std::to_string(rows[0].id)
                  + " is waiting for retry backoff");
    auto next = local().claim_next_vfs_native_operation_for_worker(std::nullopt, " w ", 60);
    ASSERT_TRUE(next.has_value() && next->has_value());
    EXPECT_EQ((*next)->path, "b");
    EXPECT_EQ((*next)->worker_id, "w");
    auto fuse = local().claim_next_vfs_native_operation_for_worker("linux_fuse3", "w", 60);
    ASSERT_TRUE(fuse.has_value() && fuse->has_value());
    EXPECT_EQ((*fuse)->path, "c");
    EXPECT_FALSE(
        local().claim_next_vfs_native_operation_for_worker("linux_fuse3", "w", 60)->has_value());
    EXPECT_FALSE(local().claim_next_vfs_native_operation_for_worker("ntfs", "w", 60).has_value());
    EXPECT_FALSE(
        local().claim_next_vfs_native_operation_for_worker(std::nullopt, "a b", 60).has_value());

    // The holder claiming again gets the row unchanged and writes no event.
    const auto before = events("vfs_native_operation_claimed");
    auto same = local().claim_vfs_native_operation_by_id((*fuse)->id, "w", 600);
    ASSERT_TRUE(same.has_value() && same->has_value());
    EXPECT_EQ(**same, **fuse);
    EXPECT_EQ(events("vfs_native_operation_claimed"), before);
    EXPECT_EQ(refusal(local().claim_vfs_native_operation_by_id((*fuse)->id, "other", 60)),
              "invalid command: native operation #" + std::to_string((*fuse)->id)
                  + " is leased by another worker");
    EXPECT_FALSE(local().claim_vfs_native_operation_by_id(999, "w", 60)->has_value());
}

TEST_F(NativeQueue, an_expired_claim_is_recovered_before_another_worker_claims_it) {
    // An end that has passed, and one further off than any claim lasts (written by a clock
    // that was ahead, here in 2100).
    for (const std::string end : {"1", "4102444800"}) {
        const auto rows = stage({draft("a" + end)});
        ASSERT_TRUE(local().claim_vfs_native_operation_by_id(rows[0].id, "w1", 60)->has_value());
        exec("UPDATE vfs_native_operations SET lease_expires_at = " + end
             + " WHERE id = " + std::to_string(rows[0].id));
        auto taken = local().claim_vfs_native_operation_by_id(rows[0].id, "w2", 60);
        ASSERT_TRUE(taken.has_value() && taken->has_value()) << end;
        EXPECT_EQ((*taken)->worker_id, "w2");
        EXPECT_EQ((*taken)->attempts, 2U);
        EXPECT_EQ((*taken)->last_error, std::nullopt);
        EXPECT_EQ(
            scalar("SELECT COUNT(*) FROM events WHERE kind = 'vfs_native_operation_recovered' "
                   "AND json_extract(detail_json, '$.reason') = 'lease_expired' AND subject = '"
                   + std::to_string(rows[0].id) + "'"),
            1);
        // The old holder lost it.
        EXPECT_EQ(refusal(local().refresh_vfs_native_operation_lease(rows[0].id, "w1", 60)),
                  "invalid command: native operation #" + std::to_string(rows[0].id)
                      + " is leased by another worker");
    }
}

TEST_F(NativeQueue, failures_back_off_and_retry_complete_cancel_check_status_and_worker) {
    const auto rows = stage({draft("a"), draft("b"), draft("c")});
    const auto id = rows[0].id;
    const auto sid = std::to_string(id);
    ASSERT_TRUE(local().claim_vfs_native_operation_by_id(id, "w", 60)->has_value());
    auto failed = local().fail_vfs_native_operation(id, "   ", std::nullopt);
    ASSERT_TRUE(failed.has_value() && failed->has_value());
    EXPECT_EQ((*failed)->last_error, "native operation failed");
    EXPECT_EQ(*(*failed)->next_attempt_at - (*failed)->updated_at, 30);
    EXPECT_EQ((*failed)->worker_id, "w");
    EXPECT_EQ(refusal(local().claim_vfs_native_operation_by_id(id, "w", 60)),
              "invalid command: native operation #" + sid
                  + " is `failed`, expected `pending` or `claimed`");

    auto retried = local().retry_vfs_native_operation(id);
    ASSERT_TRUE(retried.has_value() && retried->has_value());
    EXPECT_EQ((*retried)->status, "pending");
    EXPECT_EQ((*retried)->next_attempt_at, std::nullopt);
    EXPECT_EQ((*retried)->worker_id, std::nullopt);
    EXPECT_EQ((*retried)->attempts, 1U);
    EXPECT_EQ(refusal(local().retry_vfs_native_operation(id)),
              "invalid command: native operation #" + sid + " is `pending`, expected `failed`");

    exec("UPDATE vfs_native_operations SET attempts = 2 WHERE id = " + sid);
    ASSERT_TRUE(local().claim_vfs_native_operation_by_id(id, "w", 60)->has_value());
    auto third = local().fail_vfs_native_operation(id, std::string(5000, 'e'), "w");
    ASSERT_TRUE(third.has_value() && third->has_value());
    EXPECT_EQ(*(*third)->next_attempt_at - (*third)->updated_at, 120);
    EXPECT_EQ((*third)->last_error->size(), 4096U);
    auto canceled = local().cancel_vfs_native_operation(id, "someone");
    ASSERT_TRUE(canceled.has_value() && canceled->has_value());
    EXPECT_EQ((*canceled)->status, "canceled");
    EXPECT_EQ((*canceled)->last_error->size(), 4096U);
    EXPECT_EQ(refusal(local().cancel_vfs_native_operation(id, std::nullopt)),
              "invalid command: native operation #" + sid
                  + " is `canceled` and cannot be canceled");

    const auto b = rows[1].id;
    ASSERT_TRUE(local().claim_vfs_native_operation_by_id(b, "w", 60)->has_value());
    EXPECT_FALSE(local().complete_vfs_native_operation(b, "x").has_value());
    EXPECT_FALSE(local()
                     .fail_vfs_native_operation(
                         b, "token=ghp_abcdefghijklmnopqrstuvwxyz0123456789", std::nullopt)
                     .has_value());
    auto done = local().complete_vfs_native_operation(b, std::nullopt);
    ASSERT_TRUE(done.has_value() && done->has_value());
    EXPECT_EQ((*done)->worker_id, "w");
    EXPECT_EQ((*done)->lease_expires_at, std::nullopt);
    EXPECT_TRUE((*done)->finished_at.has_value());

    EXPECT_EQ(vfs_native_retry_delay(0), 30);
    EXPECT_EQ(vfs_native_retry_delay(6), 960);
    EXPECT_EQ(vfs_native_retry_delay(7), 1800);
    EXPECT_EQ(vfs_native_retry_delay(70), 1800);
    for (const auto& missing : {
             local().complete_vfs_native_operation(999, std::nullopt),
             local().fail_vfs_native_operation(999, "x", std::nullopt),
             local().retry_vfs_native_operation(999),
             local().cancel_vfs_native_operation(999, std::nullopt),
             local().refresh_vfs_native_operation_lease(999, "w", 60),
         }) {
        ASSERT_TRUE(missing.has_value());
        EXPECT_FALSE(missing->has_value());
    }

    const auto listed = local().list_vfs_native_operations(std::nullopt, false);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ(local().list_vfs_native_operations(std::nullopt, true)->size(), 3U);
}

TEST_F(NativeQueue, forced_recovery_returns_live_claims_too) {
    const auto rows = stage({draft("a"), draft("b")});
    ASSERT_TRUE(local().claim_vfs_native_operation_by_id(rows[0].id, "w", 600)->has_value());
    ASSERT_TRUE(local().claim_vfs_native_operation_by_id(rows[1].id, "w", 600)->has_value());
    auto unforced = local().recover_vfs_native_operation_leases(std::nullopt, false);
    ASSERT_TRUE(unforced.has_value());
    EXPECT_EQ(unforced->recovered_count, 0U);
    auto forced = local().recover_vfs_native_operation_leases("linux_fuse3", true);
    ASSERT_TRUE(forced.has_value());
    ASSERT_EQ(forced->recovered_count, 2U);
    EXPECT_EQ(forced->recovered[0].last_error, "lease recovered");
    EXPECT_EQ(forced->recovered[0].status, "pending");
    EXPECT_EQ(forced->recovered[0].worker_id, std::nullopt);
    EXPECT_EQ(forced->recovered[0].attempts, 1U);
    EXPECT_FALSE(local().recover_vfs_native_operation_leases("nfs", false).has_value());
}

// Four processes drain one queue, each opening the state afresh per claim as MCP servers do;
// every row is completed exactly once and by exactly one worker.
TEST(NativeQueueProcesses, four_workers_drain_the_queue_without_double_claims) {
    constexpr int k_workers = 4;
    constexpr int k_rows = 200;
    test::TempWorkspace ws;
    {
        auto state = LocalState::open(ws.root());
        ASSERT_TRUE(state.has_value());
        std::vector<StateVfsNativeOperationDraft> drafts;
        for (int i = 0; i < k_rows; ++i)
            drafts.push_back(draft("q/" + std::to_string(i)));
        ASSERT_TRUE(state->stage_vfs_native_operations(drafts).has_value());
    }
    std::array<pid_t, k_workers> children{};
    for (int n = 0; n < k_workers; ++n) {
        children[n] = fork();
        ASSERT_GE(children[n], 0);
        if (children[n] == 0) {
            const std::string worker = "worker-" + std::to_string(n);
            for (int round = 0; round < k_rows * 2; ++round) {
                auto state = LocalState::open(ws.root());
                if (!state)
                    _exit(2);
                auto claimed =
                    state->claim_next_vfs_native_operation_for_worker(std::nullopt, worker, 300);
                if (!claimed)
                    _exit(3);
                if (!*claimed)
                    _exit(0);
                auto done = state->complete_vfs_native_operation((*claimed)->id, worker);
                if (!done || !*done)
                    _exit(4);
            }
            _exit(5);
        }
    }
    for (const auto child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto state = LocalState::open(ws.root());
    ASSERT_TRUE(state.has_value());
    const auto rows = state->list_vfs_native_operations(std::nullopt, true);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), static_cast<std::size_t>(k_rows));
    std::set<std::string> workers;
    for (const auto& row : *rows) {
        EXPECT_EQ(row.status, "completed");
        EXPECT_EQ(row.attempts, 1U) << row.path;
        workers.insert(row.worker_id.value_or(""));
    }
    auto claims = Statement::prepare(state->db(),
                                     "SELECT COUNT(*), COUNT(DISTINCT subject) FROM events "
                                     "WHERE kind = 'vfs_native_operation_claimed'");
    ASSERT_TRUE(claims.has_value());
    ASSERT_TRUE(claims->step().value_or(false));
    EXPECT_EQ(claims->column_int64(0).value_or(0), k_rows);
    EXPECT_EQ(claims->column_int64(1).value_or(0), k_rows);
}

} // namespace
} // namespace zorvel::state
