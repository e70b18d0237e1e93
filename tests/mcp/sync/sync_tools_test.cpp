#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/test/sync_plans.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

class SyncTools : public ::testing::Test {
protected:
    // Seeds a plan through the state, as the daemon would, before the server starts.
    zorvel::test::SeededPlan seed(const std::vector<zorvel::test::SeedOperation>& ops,
                                  const std::string& extra_sql = "") {
        auto state = zorvel::state::LocalState::open(ws_.root());
        EXPECT_TRUE(state);
        auto plan = zorvel::test::seed_sync_plan(*state, ops);
        EXPECT_TRUE(plan);
        if (!extra_sql.empty()) {
            EXPECT_TRUE(state->db().exec(extra_sql));
        }
        return plan.value_or(zorvel::test::SeededPlan{});
    }

    zorvel::test::SeedOperation file(std::string_view path, std::string_view content) {
        return zorvel::test::upload_file(ws_.root(), path, content);
    }

    Json ok(test::McpSession& session, std::string_view tool, Json arguments) {
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        if (!result)
            return Json::object();
        EXPECT_EQ((*result)["isError"], false) << tool << ": " << test::result_text(*result);
        return (*result)["structuredContent"];
    }

    std::string error(test::McpSession& session, std::string_view tool, Json arguments) {
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        if (!result)
            return "";
        EXPECT_EQ((*result)["isError"], true) << tool;
        return test::result_text(*result);
    }

    zorvel::test::TempWorkspace ws_;
};

TEST_F(SyncTools, drive_one_operation_by_hand_through_staging_parts_and_a_session) {
    const auto plan = seed({file("app/readme.md", "hello sync\n")},
                           "UPDATE sync_operations SET status = 'in_progress', worker_id = 'w', "
                           "lease_expires_at = 9999999999");
    const auto op = plan.operation_ids[0];
    test::McpSession session(ws_.root(), {});

    auto readiness = ok(session, "get_sync_readiness", {{"plan_id", plan.plan_id}});
    EXPECT_EQ(readiness["report"]["operations"][0]["blockers"],
              Json::array({"object bytes are not staged"}));
    EXPECT_EQ(readiness["file_contents_returned"], false);

    EXPECT_EQ(error(session, "stage_sync_operation", {{"operation_id", op}, {"worker", "x"}}),
              "invalid command: sync operation #" + std::to_string(op)
                  + " is leased by another worker");
    auto staged = ok(session, "stage_sync_operation", {{"operation_id", op}, {"worker", " w "}});
    EXPECT_EQ(staged["report"]["staged"]["path"], "app/readme.md");
    EXPECT_EQ(staged["report"]["skipped_reason"], nullptr);

    auto parts =
        ok(session, "plan_staged_object_parts", {{"operation_id", op}, {"part_size_mib", 0}});
    EXPECT_EQ(parts["report"]["part_size"], 5242880);
    EXPECT_EQ(parts["report"]["total_parts"], 1);

    auto claimed =
        ok(session, "claim_staged_object_part", {{"operation_id", op}, {"lease_seconds", 5}});
    EXPECT_EQ(claimed["part"]["worker_id"], "mcp-agent");
    EXPECT_EQ(claimed["part"]["lease_expires_at"].get<std::int64_t>()
                  - claimed["part"]["updated_at"].get<std::int64_t>(),
              30);
    EXPECT_EQ(error(session, "claim_staged_object_part", {{"operation_id", op}}),
              "no pending part for sync operation `" + std::to_string(op) + "`");

    auto created = ok(session,
                      "create_upload_session",
                      {{"operation_id", op},
                       {"bucket", "b"},
                       {"object_key", "app\\readme.md"},
                       {"upload_id", "u-1"}});
    EXPECT_EQ(created["session"]["provider"], "s3");
    EXPECT_EQ(created["session"]["object_key"], "app/readme.md");
    const auto session_id = created["session"]["id"].get<std::int64_t>();
    EXPECT_EQ(
        error(session,
              "create_upload_session",
              {{"operation_id", op}, {"bucket", "b"}, {"object_key", "k"}, {"upload_id", "u-2"}}),
        "invalid command: sync operation #" + std::to_string(op)
            + " already has an active upload session");
    EXPECT_EQ(error(session, "complete_upload_session", {{"session_id", session_id}}),
              "invalid command: cannot complete upload session #" + std::to_string(session_id)
                  + "; part 1 is `in_progress` and must be completed with an ETag");

    EXPECT_EQ(error(session,
                    "complete_staged_object_part",
                    {{"operation_id", op}, {"part_number", 1}, {"etag", "  "}}),
              "invalid command: ETag must be non-empty metadata without control characters");
    auto completed = ok(session,
                        "complete_staged_object_part",
                        {{"operation_id", op}, {"part_number", 1}, {"etag", "\"abc\""}});
    EXPECT_EQ(completed["part"]["status"], "completed");
    auto done = ok(session, "complete_upload_session", {{"session_id", session_id}});
    EXPECT_EQ(done["report"]["session"]["status"], "completed");
    EXPECT_EQ(done["report"]["parts"].size(), 1u);
    EXPECT_EQ(error(session, "abort_upload_session", {{"session_id", session_id}}),
              "invalid command: upload session #" + std::to_string(session_id)
                  + " is already completed");

    EXPECT_EQ(ok(session, "list_upload_sessions", {{"limit", 5000}})["sessions"].size(), 1u);
    EXPECT_EQ(ok(session, "list_staged_objects", Json::object())["staged"].size(), 1u);
    readiness = ok(session, "get_sync_readiness", {{"plan_id", plan.plan_id}});
    EXPECT_EQ(readiness["report"]["operations"][0]["state"], "ready");
    EXPECT_EQ(readiness["report"]["operations"][0]["next_actions"],
              Json::array({"zorvel sync complete " + std::to_string(op)}));
    EXPECT_EQ(session.finish(), 0);
}

TEST_F(SyncTools, a_failed_staging_shows_as_a_conflict_until_a_later_success) {
    const auto plan = seed({file("gone.txt", "soon gone")},
                           "UPDATE sync_operations SET status = 'in_progress', worker_id = 'w'");
    const auto op = plan.operation_ids[0];
    fs::rename(ws_.root() / "gone.txt", ws_.root() / "away.txt");
    test::McpSession session(ws_.root(), {});
    EXPECT_TRUE(
        error(session, "stage_sync_operation", {{"operation_id", op}}).starts_with("I/O error: "));
    auto conflicts = ok(session, "list_sync_conflicts", {{"plan_id", plan.plan_id}});
    ASSERT_EQ(conflicts["conflicts"].size(), 1u);
    EXPECT_EQ(conflicts["conflicts"][0]["kind"], "missing_local_file");
    fs::rename(ws_.root() / "away.txt", ws_.root() / "gone.txt");
    ok(session, "stage_sync_operation", {{"operation_id", op}});
    EXPECT_EQ(ok(session, "list_sync_conflicts", Json::object())["conflicts"].size(), 0u);
    auto all = ok(session, "list_sync_conflicts", {{"include_resolved", true}});
    ASSERT_EQ(all["conflicts"].size(), 1u);
    EXPECT_EQ(all["conflicts"][0]["status"], "resolved");
}

TEST_F(SyncTools, the_localfs_runner_tools_carry_a_plan_to_the_provider) {
    const auto plan = seed({file("a.txt", "alpha"),
                            file("dir/b.txt", "beta"),
                            zorvel::test::SeedOperation{.kind = "delete", .path = "old.txt"}});
    test::McpSession session(ws_.root(), {});
    auto preview =
        ok(session, "localfs_preview_plan", {{"plan_id", plan.plan_id}, {"bucket", "backup"}});
    EXPECT_EQ(preview["report"]["would_change_count"], 2);
    EXPECT_EQ(preview["report"]["entries"][2]["action"], "delete_missing");

    auto run = ok(session, "localfs_run_plan", {{"plan_id", plan.plan_id}, {"bucket", "backup"}});
    EXPECT_EQ(run["report"]["plan"]["status"], "completed");
    EXPECT_EQ(run["report"]["uploads"].size(), 2u);
    // The run's claim token: the default worker name, the run's own nonce, and its process
    // (pid and start time) and machine.
    EXPECT_THAT(
        run["report"]["uploads"][0]["final_operation"]["worker_id"].get<std::string>(),
        ::testing::MatchesRegex("localfs-plan-runner\\.[0-9a-f]{12}-[0-9]+-[0-9]+-[0-9a-f]{8}"));
    EXPECT_EQ(run["report"]["uploads"][0]["uploaded_parts"][0]["checksum_sha256"],
              run["report"]["uploads"][0]["staged"]["sha256"]);
    EXPECT_EQ(run["report"]["deletes"][0]["existed"], false);
    std::ifstream stored(ws_.root() / ".zorvel/providers/localfs/backup/objects/dir/b.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "beta");

    EXPECT_EQ(error(session,
                    "localfs_run_operation",
                    {{"operation_id", plan.operation_ids[0]},
                     {"bucket", "b"},
                     {"object_key", "k"},
                     {"upload_id", "u"}}),
              "invalid command: sync operation #" + std::to_string(plan.operation_ids[0])
                  + " is `completed`, expected `pending` or `in_progress`");
    EXPECT_EQ(error(session, "localfs_run_plan", {{"plan_id", 999}, {"bucket", "b"}}),
              "sync plan `999` was not found");
}

// A live run of this machine keeps its claim whatever the clocks say: a second run whose
// clock is six minutes ahead (the first run's lease over by its reckoning), behind, or set
// to 2100 leaves the held operation to it and runs the rest.
struct ClockCase {
    std::string name;
    std::string clock;
};

class HeldClaims : public SyncTools, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(HeldClaims, a_live_runs_claim_is_never_taken_by_a_run_on_another_clock) {
    auto env = test::fake_clock_env(GetParam().clock);
    if (!env)
        GTEST_SKIP() << "libfaketime is not installed";
    const auto plan = seed({file("a.txt", "alpha"), file("b.txt", "beta")});
    const auto held = plan.operation_ids[0];
    // This test's own process holds the first operation, as a run in another server would.
    const auto token = zorvel::sync::run_claim_token("localfs-plan-runner").value();
    {
        auto state = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(zorvel::sync::claim_sync_operation_by_id(*state, held, token, 300).value());
    }
    test::SessionOptions options;
    options.args = {"--root", ws_.root().string()};
    options.env = std::move(*env);
    test::McpSession session(std::move(options));
    const auto run =
        ok(session, "localfs_run_plan", {{"plan_id", plan.plan_id}, {"bucket", "backup"}});
    EXPECT_EQ(run["report"]["uploads"].size(), 1u);
    ASSERT_EQ(run["report"]["skipped"].size(), 1u);
    EXPECT_EQ(run["report"]["skipped"][0]["reason"], "operation is held by another run");
    EXPECT_EQ(run["report"]["plan"]["status"], "in_progress");

    auto state = zorvel::state::LocalState::open(ws_.root());
    ASSERT_TRUE(state);
    const auto row = zorvel::sync::get_sync_operation(state->db(), held).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "in_progress");
    EXPECT_EQ(row->worker_id, token);
}

INSTANTIATE_TEST_SUITE_P(Clocks,
                         HeldClaims,
                         ::testing::Values(ClockCase{"six_minutes_ahead", "+6m"},
                                           ClockCase{"six_minutes_behind", "-6m"},
                                           ClockCase{"in_2100", "@2100-01-01 00:00:00"}),
                         [](const auto& c) { return c.param.name; });

TEST_F(SyncTools, one_part_at_a_time_with_the_localfs_part_and_completion_tools) {
    const auto plan = seed({file("one.bin", std::string(3000, 'x'))},
                           "UPDATE sync_operations SET status = 'in_progress', worker_id = 'w'");
    const auto op = plan.operation_ids[0];
    test::McpSession session(ws_.root(), {});
    ok(session, "stage_sync_operation", {{"operation_id", op}});
    ok(session, "plan_staged_object_parts", {{"operation_id", op}});
    auto created = ok(session,
                      "create_upload_session",
                      {{"operation_id", op},
                       {"provider", "localfs"},
                       {"bucket", "b"},
                       {"object_key", "one.bin"},
                       {"upload_id", "u"}});
    const auto session_id = created["session"]["id"].get<std::int64_t>();
    EXPECT_EQ(error(session, "localfs_upload_part", {{"operation_id", op}, {"part_number", 1}}),
              "invalid command: staged object part " + std::to_string(op)
                  + ":1 is `pending`, expected `in_progress`");
    ok(session, "claim_staged_object_part", {{"operation_id", op}, {"worker", "me"}});
    EXPECT_EQ(error(session,
                    "localfs_upload_part",
                    {{"operation_id", op}, {"part_number", 1}, {"worker", "you"}}),
              "invalid command: staged object part " + std::to_string(op)
                  + ":1 is leased by another worker");
    auto uploaded = ok(session,
                       "localfs_upload_part",
                       {{"operation_id", op}, {"part_number", 1}, {"worker", "me"}});
    EXPECT_EQ(uploaded["report"]["part_path"],
              ".zorvel/providers/localfs/b/multipart/u/parts/1.part");
    auto completed = ok(session, "localfs_complete_upload", {{"session_id", session_id}});
    EXPECT_EQ(completed["report"]["size"], 3000);
    EXPECT_EQ(completed["report"]["object_path"], ".zorvel/providers/localfs/b/objects/one.bin");
    EXPECT_EQ(error(session, "localfs_complete_upload", {{"session_id", session_id}}),
              "invalid command: upload session #" + std::to_string(session_id)
                  + " is `completed`, expected `active`");
}

TEST_F(SyncTools, part_tools_fail_retry_and_keep_part_numbers_at_full_width) {
    const auto plan = seed({file("p.txt", "parts")},
                           "UPDATE sync_operations SET status = 'in_progress', worker_id = 'w'");
    const auto op = plan.operation_ids[0];
    test::McpSession session(ws_.root(), {});
    ok(session, "stage_sync_operation", {{"operation_id", op}});
    ok(session, "plan_staged_object_parts", {{"operation_id", op}});
    ok(session, "claim_staged_object_part", {{"operation_id", op}});
    // 2^32 + 1 would wrap onto part 1 if it were cut to 32 bits.
    EXPECT_EQ(error(session,
                    "fail_staged_object_part",
                    {{"operation_id", op}, {"part_number", 4294967297ULL}}),
              "staged object part `" + std::to_string(op) + ":4294967297` was not found");
    auto failed =
        ok(session, "fail_staged_object_part", {{"operation_id", op}, {"part_number", 1}});
    EXPECT_EQ(failed["part"]["last_error"], "staged part failed");
    EXPECT_EQ(failed["part"]["next_attempt_at"].get<std::int64_t>()
                  - failed["part"]["updated_at"].get<std::int64_t>(),
              30);
    auto retried =
        ok(session, "retry_staged_object_part", {{"operation_id", op}, {"part_number", 1}});
    EXPECT_EQ(retried["part"]["status"], "pending");
    EXPECT_EQ(retried["part"]["attempts"], 1);
    EXPECT_EQ(
        error(session, "retry_staged_object_part", {{"operation_id", op}, {"part_number", 1}}),
        "invalid command: staged object part " + std::to_string(op)
            + ":1 is `pending`, expected `failed`");
}

struct MissingCase {
    std::string tool;
    Json arguments;
    std::string message;
};

TEST_F(SyncTools, missing_arguments_are_named_before_anything_is_opened) {
    const std::vector<MissingCase> cases = {
        {"get_sync_readiness", Json::object(), "missing `plan_id` argument"},
        {"get_sync_readiness", {{"plan_id", 3.0}}, "argument `plan_id` must be an integer"},
        {"stage_sync_operation", Json::object(), "missing `operation_id` argument"},
        {"complete_staged_object_part",
         {{"operation_id", 1}, {"part_number", -1}},
         "missing `part_number` argument"},
        {"complete_staged_object_part",
         {{"operation_id", 1}, {"part_number", 1}},
         "missing `etag` argument"},
        {"create_upload_session",
         {{"operation_id", 1}, {"object_key", "k"}},
         "missing `bucket` argument"},
        {"abort_upload_session", {{"session_id", "7"}}, "argument `session_id` must be an integer"},
        {"localfs_run_operation",
         {{"operation_id", 1}, {"bucket", "b"}, {"object_key", "k"}},
         "missing `upload_id` argument"},
        {"localfs_preview_plan", {{"plan_id", 1}}, "missing `bucket` argument"},
    };
    test::McpSession session(ws_.root(), {});
    for (const auto& c : cases)
        EXPECT_EQ(error(session, c.tool, c.arguments), c.message) << c.tool;
    EXPECT_FALSE(fs::exists(ws_.state_db()));
}

TEST_F(SyncTools, read_tools_answer_without_a_database_and_create_none) {
    test::McpSession session(ws_.root(), {"--read-only"});
    EXPECT_EQ(ok(session, "list_sync_conflicts", Json::object())["conflicts"], Json::array());
    EXPECT_EQ(ok(session, "list_staged_objects", {{"limit", -1}})["staged"], Json::array());
    EXPECT_EQ(ok(session, "list_upload_sessions", Json::object())["sessions"], Json::array());
    EXPECT_EQ(error(session, "get_sync_readiness", {{"plan_id", 4}}),
              "sync plan `4` was not found");
    EXPECT_EQ(error(session, "localfs_preview_plan", {{"plan_id", 4}, {"bucket", "b"}}),
              "sync plan `4` was not found");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_FALSE(fs::exists(ws_.state_db()));
}

} // namespace
} // namespace larkspan::mcp
