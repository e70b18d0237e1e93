#include "sync_test_support.hpp"

#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/localfs_runner.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/staging.hpp>
#include <zorvel/sync/upload_sessions.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <csignal>
#include <map>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::test {
namespace {

using namespace zorvel::sync;

constexpr std::string_view k_bucket = "backup";

// Content that differs per file, of sizes from 0 bytes to a few KiB.
std::string content_for(int n) {
    std::string text;
    const int size = (n * 7919) % 4096;
    text.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        text.push_back(static_cast<char>((n * 31 + i * 17) & 0xff));
    return text;
}

std::vector<SeedOperation>
write_tree(const std::filesystem::path& root, int files, int large_files = 0) {
    std::vector<SeedOperation> ops;
    for (int n = 0; n < files; ++n)
        ops.push_back(
            upload_file(root,
                        "src/d" + std::to_string(n % 17) + "/f" + std::to_string(n) + ".bin",
                        content_for(n)));
    // Objects above the 5 MiB part floor, so they upload in several parts.
    for (int n = 0; n < large_files; ++n)
        ops.push_back(upload_file(root,
                                  "big/blob" + std::to_string(n) + ".bin",
                                  std::string(11 * 1024 * 1024 + n, static_cast<char>('a' + n))));
    return ops;
}

LocalfsPlanRunOptions plan_options(std::string worker) {
    return LocalfsPlanRunOptions{
        .worker = std::move(worker), .bucket = std::string(k_bucket), .part_size = 0};
}

class LocalfsRunner : public SyncTest {};

TEST_F(LocalfsRunner, runs_a_thousand_operations_and_the_restored_tree_equals_the_source) {
    const auto ops = write_tree(root(), 999, 1);
    const auto plan = seed(ops);
    const auto report =
        run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options("runner"));
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_TRUE(report->has_value());
    EXPECT_EQ((*report)->uploads.size(), 1000u);
    EXPECT_EQ((*report)->plan.status, "completed");
    EXPECT_EQ((*report)->plan.operation_count, 1000u);
    EXPECT_EQ((*report)->uploads.back().uploaded_parts.size(), 3u); // 5 + 5 + 1 MiB
    EXPECT_EQ(count("SELECT count(*) FROM sync_operations WHERE status = 'completed'"), 1000);
    EXPECT_EQ(count("SELECT count(*) FROM upload_sessions WHERE status = 'completed'"), 1000);
    expect_restored_tree_equals_source(root(), k_bucket, ops);

    // A second run finds nothing to do.
    const auto again = run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options("runner"));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)->skipped.size(), 1000u);
    EXPECT_EQ((*again)->skipped.front().reason, "operation already completed");
}

TEST_F(LocalfsRunner, deletes_skips_and_refuses_unknown_kinds_after_earlier_work_is_kept) {
    auto ops = write_tree(root(), 2);
    ops.push_back(SeedOperation{.kind = "delete", .path = "gone.txt"});
    ops.push_back(SeedOperation{.kind = "upload", .path = "x", .status = "canceled"});
    ops.push_back(SeedOperation{.kind = "rename", .path = "y"});
    const auto plan = seed(ops);

    const auto preview = preview_localfs_sync_plan(local(), root(), plan.plan_id, k_bucket);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().message(),
              "invalid command: unsupported sync operation `rename` in plan #"
                  + std::to_string(plan.plan_id));

    const auto run = run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options("runner"));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(),
              "unsupported sync operation `rename` in plan #" + std::to_string(plan.plan_id));
    EXPECT_EQ(count("SELECT count(*) FROM sync_operations WHERE status = 'completed'"), 3);

    exec("UPDATE sync_operations SET status = 'canceled' WHERE operation = 'rename'");
    const auto second =
        run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options("runner"));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ((*second)->skipped.size(), 5u);

    const auto after = preview_localfs_sync_plan(local(), root(), plan.plan_id, k_bucket);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ((*after)->skip_count, 5u);
    EXPECT_EQ((*after)->would_change_count, 0u);
    EXPECT_TRUE((*after)->entries[0].provider_exists);
}

TEST_F(LocalfsRunner, preview_and_delete_report_what_the_provider_holds) {
    auto ops = write_tree(root(), 2);
    ops.push_back(SeedOperation{.kind = "delete", .path = ops[0].path});
    ops.push_back(SeedOperation{.kind = "delete", .path = "never-there.txt"});
    const auto plan = seed({ops[0]});
    ASSERT_TRUE(run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options("w")));
    const auto second = seed(ops);
    const auto preview = preview_localfs_sync_plan(local(), root(), second.plan_id, k_bucket);
    ASSERT_TRUE(preview) << preview.error().message();
    const auto& entries = (*preview)->entries;
    EXPECT_EQ(entries[0].action, "replace");
    EXPECT_EQ(entries[0].message,
              "provider object already matches; runner will replace and complete state");
    EXPECT_EQ(entries[1].action, "create");
    EXPECT_EQ(entries[2].action, "delete");
    EXPECT_EQ(entries[3].action, "delete_missing");
    EXPECT_FALSE(entries[3].would_change);
    EXPECT_EQ((*preview)->would_change_count, 3u);

    const auto run = run_localfs_sync_plan(local(), root(), second.plan_id, plan_options("w"));
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_EQ((*run)->deletes.size(), 2u);
    EXPECT_TRUE((*run)->deletes[0].existed);
    EXPECT_FALSE((*run)->deletes[1].existed);
    EXPECT_EQ((*run)->deletes[1].final_operation.status, "completed");
    EXPECT_FALSE(std::filesystem::exists(root() / (*run)->deletes[0].object_path));
}

TEST_F(LocalfsRunner, a_refusal_after_the_claim_gives_the_claim_back) {
    const auto plan = seed({SeedOperation{.kind = "delete", .path = "a"}});
    const auto id = plan.operation_ids[0];
    const auto run = run_localfs_sync_operation(
        local(),
        root(),
        id,
        LocalfsOperationRunOptions{
            .worker = "w", .bucket = "b", .object_key = "a", .upload_id = "u", .part_size = 0});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(), "localfs runner supports upload/update operations, not `delete`");
    const auto op = get_sync_operation(local().db(), id);
    ASSERT_TRUE(op && *op);
    EXPECT_EQ((*op)->status, "pending");
    EXPECT_EQ((*op)->worker_id, std::nullopt);
    EXPECT_EQ((*op)->attempts, 1u);
    EXPECT_EQ((*op)->last_error,
              "invalid command: localfs runner supports upload/update operations, not `delete`");
}

// A file the run meets gone (swept, deleted by hand) is named with its operation, and the
// operation is given back for a later run.
TEST_F(LocalfsRunner, a_lost_file_names_its_operation_and_path) {
    const auto ops = write_tree(root(), 2);
    const auto plan = seed(ops);
    const auto id = plan.operation_ids[1];
    ASSERT_TRUE(claim_sync_operation_by_id(local(), id, "w", 300).value());
    ASSERT_TRUE(stage_sync_operation_object(local(), root(), id, std::nullopt).value());
    ASSERT_TRUE(release_sync_operation_claim(local(), id, "w", "handed back").value());
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root() / ".zorvel" / "objects"))
        if (entry.is_regular_file())
            std::filesystem::remove(entry.path());
    std::filesystem::remove(root() / ops[1].path);
    const auto run =
        run_localfs_sync_operation(local(),
                                   root(),
                                   id,
                                   LocalfsOperationRunOptions{.worker = "w",
                                                              .bucket = "b",
                                                              .object_key = ops[1].path,
                                                              .upload_id = "u",
                                                              .part_size = 0});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind(), ErrorKind::Io) << run.error().message();
    EXPECT_NE(run.error().message().find("sync operation #" + std::to_string(id) + " of `"
                                         + ops[1].path + "`: "),
              std::string::npos)
        << run.error().message();
    EXPECT_EQ(run.error().message().find(root().string()), std::string::npos)
        << run.error().message();
    const auto op = get_sync_operation(local().db(), id);
    ASSERT_TRUE(op && *op);
    EXPECT_EQ((*op)->status, "pending");
    EXPECT_EQ((*op)->last_error, run.error().message());
}

TEST_F(LocalfsRunner, a_failed_part_stops_the_run_until_it_is_retried) {
    const auto ops = write_tree(root(), 0, 1);
    const auto plan = seed(ops);
    const auto id = plan.operation_ids[0];
    const LocalfsOperationRunOptions options{
        .worker = "w", .bucket = "b", .object_key = "big.bin", .upload_id = "u1", .part_size = 0};
    // Stage, plan and open the session by hand, then fail part 2.
    ASSERT_TRUE(claim_sync_operation_by_id(local(), id, "w", 300).value());
    ASSERT_TRUE(stage_sync_operation_object(local(), root(), id, std::nullopt).value());
    ASSERT_TRUE(plan_staged_object_parts(local(), root(), id, 0).value());
    ASSERT_TRUE(create_upload_session(local(), id, "localfs", "b", "big.bin", "u1").value());
    ASSERT_TRUE(claim_next_staged_object_part(local(), id, "w.parts", 300).value());
    ASSERT_TRUE(upload_localfs_staged_object_part(local(), root(), id, 1, "w.parts").value());
    ASSERT_TRUE(claim_next_staged_object_part(local(), id, "other", 300).value());
    ASSERT_TRUE(fail_staged_object_part(local(), id, 2, "network down").value());
    // The hand-made claim is another run's: this one takes it over once its lease ends.
    exec("UPDATE sync_operations SET lease_expires_at = 0");

    const auto stopped = run_localfs_sync_operation(local(), root(), id, options);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(),
              "staged object part 2 is failed; retry it before running localfs");
    ASSERT_TRUE(retry_staged_object_part(local(), id, 2).value());
    const auto run = run_localfs_sync_operation(local(), root(), id, options);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->uploaded_parts.size(), 3u);
    EXPECT_EQ(run->completion.completion.session.upload_id, "u1"); // the session was reused
    EXPECT_EQ(run->final_operation.status, "completed");
    EXPECT_EQ(count("SELECT count(*) FROM upload_sessions"), 1);
    const auto restored = objects::restore_localfs_object(
        root(), "b", "big.bin", "copy.bin", *ops[0].sha256, 11 * 1024 * 1024);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_TRUE(read_bytes(root() / "copy.bin") == read_bytes(root() / ops[0].path));
}

TEST_F(LocalfsRunner, a_session_for_another_target_is_not_reused) {
    const auto ops = write_tree(root(), 1);
    const auto plan = seed(ops);
    const auto id = plan.operation_ids[0];
    ASSERT_TRUE(claim_sync_operation_by_id(local(), id, "w", 300).value());
    ASSERT_TRUE(stage_sync_operation_object(local(), root(), id, std::nullopt).value());
    ASSERT_TRUE(create_upload_session(local(), id, "localfs", "other-bucket", "k", "u").value());
    exec("UPDATE sync_operations SET lease_expires_at = 0");
    const auto run = run_localfs_sync_operation(
        local(),
        root(),
        id,
        LocalfsOperationRunOptions{
            .worker = "w", .bucket = "b", .object_key = "k", .upload_id = "u", .part_size = 0});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(),
              "sync operation #" + std::to_string(id) + " already has an active upload session");
    EXPECT_FALSE(
        std::filesystem::exists(root() / ".zorvel/providers/localfs/other-bucket/objects/k"));
}

TEST_F(LocalfsRunner, completion_is_refused_when_another_worker_took_the_lease_over) {
    const auto plan = seed(write_tree(root(), 1));
    const auto id = plan.operation_ids[0];
    ASSERT_TRUE(claim_sync_operation_by_id(local(), id, "a", 300).value());
    exec("UPDATE sync_operations SET lease_expires_at = 0");
    ASSERT_TRUE(claim_sync_operation_by_id(local(), id, "b", 300).value());
    const auto done = complete_sync_operation_for_worker(local(), id, "a");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "sync operation #" + std::to_string(id) + " is leased by another worker");
    EXPECT_TRUE(complete_sync_operation_for_worker(local(), id, "b").value());
}

TEST_F(LocalfsRunner, two_runs_with_the_default_worker_name_never_share_a_claim) {
    const auto plan = seed(write_tree(root(), 2));
    const auto id = plan.operation_ids[0];
    const auto holder = run_claim_token("localfs-plan-runner").value();
    EXPECT_NE(holder, run_claim_token("localfs-plan-runner").value());
    // A run that claimed the first operation and is still at work on it: a second run
    // leaves that operation to it and does the rest.
    ASSERT_TRUE(claim_sync_operation_by_id(local(), id, holder, 300).value());
    const auto second =
        run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options("localfs-plan-runner"));
    ASSERT_TRUE(second) << second.error().message();
    ASSERT_EQ((*second)->skipped.size(), 1U);
    EXPECT_EQ((*second)->skipped[0].operation.id, id);
    EXPECT_EQ((*second)->skipped[0].reason, "operation is held by another run");
    EXPECT_EQ((*second)->uploads.size(), 1U);
    EXPECT_EQ((*second)->plan.status, "in_progress");
    EXPECT_EQ(count("SELECT count(*) FROM upload_sessions"), 1);
    EXPECT_EQ((*claim_sync_operation_by_id(local(), id, holder, 300).value()).worker_id, holder);
    // Its lease has run out, but its holder still runs: the operation stays the holder's.
    exec("UPDATE sync_operations SET lease_expires_at = 0");
    const auto third =
        run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options("localfs-plan-runner"));
    ASSERT_TRUE(third) << third.error().message();
    ASSERT_EQ((*third)->skipped.size(), 2U); // the other one is done
    EXPECT_EQ((*third)->skipped[0].operation.id, id);
    EXPECT_EQ((*third)->skipped[0].reason, "operation is held by another run");
    EXPECT_EQ(count("SELECT count(*) FROM upload_sessions"), 1);
    // The holder gives it back, and the next run completes it.
    ASSERT_TRUE(release_sync_operation_claim(local(), id, holder, "handed back").value());
    const auto fourth =
        run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options("localfs-plan-runner"));
    ASSERT_TRUE(fourth) << fourth.error().message();
    EXPECT_EQ(count("SELECT count(*) FROM upload_sessions WHERE status = 'completed'"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM upload_sessions"), 2);
    // Completed sessions keep no parts beside their objects.
    EXPECT_TRUE(objects::list_localfs_upload_folders(root()).value().empty());
}

// A run made in a child process that then exits. Its parent reaps it at once, or only when
// this value goes: until then the child is a zombie, which still answers `kill(pid, 0)`, as a
// killed server does under a launcher that is slow to wait for it.
class EndedRun {
public:
    enum class Reap { at_once, later };

    EndedRun(const std::string& name, Reap reap) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            const auto token = run_claim_token(name);
            if (token)
                (void)!write(fds[1], token->data(), token->size());
            _exit(0);
        }
        ::close(fds[1]);
        char buffer[256];
        for (ssize_t got = 0; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
            token_.append(buffer, static_cast<std::size_t>(got));
        ::close(fds[0]);
        if (reap == Reap::at_once) {
            reap_now();
            return;
        }
        // The pipe closes as the child exits, a moment before it turns into a zombie.
        for (int i = 0; i < 200 && !is_zombie(); ++i)
            ::usleep(5'000);
        EXPECT_TRUE(is_zombie());
    }
    EndedRun(const EndedRun&) = delete;
    EndedRun& operator=(const EndedRun&) = delete;
    ~EndedRun() { reap_now(); }

    [[nodiscard]] const std::string& token() const { return token_; }

private:
    [[nodiscard]] bool is_zombie() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
    }
    void reap_now() {
        if (pid_ <= 0)
            return;
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string token_;
};

std::string token_of_an_ended_run(const std::string& name) {
    return EndedRun(name, EndedRun::Reap::at_once).token();
}

TEST(ClaimHolder, only_a_token_of_an_ended_process_of_this_machine_is_gone) {
    const auto ended = token_of_an_ended_run("localfs-plan-runner");
    EXPECT_TRUE(claim_holder_gone(ended));
    EXPECT_TRUE(claim_holder_gone(ended + ".parts"));
    const EndedRun unreaped("localfs-plan-runner", EndedRun::Reap::later);
    EXPECT_TRUE(claim_holder_gone(unreaped.token()));
    EXPECT_FALSE(claim_holder_gone(run_claim_token("localfs-plan-runner").value()));
    // Another machine's run of the same pid, names that only look like tokens, a worker
    // name an agent chose.
    auto elsewhere = ended;
    elsewhere.back() = elsewhere.back() == '0' ? '1' : '0';
    for (const auto& id : {elsewhere,
                           std::string("agent-7"),
                           std::string("a.0123456789ab"),
                           std::string("a.0123456789ab-1-deadbeef"),
                           ended.substr(0, ended.size() - 1),
                           std::string("a.0123456789ab-99999999999-deadbeef")})
        EXPECT_FALSE(claim_holder_gone(id)) << id;
}

// The same token with another process start time: what a later process that reused the pid
// would seem to hold.
std::string with_other_start(std::string token) {
    const auto tag = token.rfind('-');
    const auto start = token.rfind('-', tag - 1);
    return token.substr(0, start + 1) + "1" + token.substr(start + 1, tag - start - 1)
           + token.substr(tag);
}

// The one stale-claim rule, as both recoveries and the runner read it: the holder is asked
// first, so a live run of this machine keeps its claim whatever the clocks say, and a gone
// one loses it at once; any other holder's claim lives by its lease, which ends this very
// second and never lies further ahead than a lease may last.
TEST(ClaimHolder, a_live_holder_keeps_its_claim_and_any_other_holds_it_by_its_lease) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> lease;
        std::optional<std::string> worker;
        bool force;
        std::optional<std::string_view> reason; // absent: the claim is live
    };

    constexpr std::int64_t now = 1'000;
    const auto ended = token_of_an_ended_run("localfs-plan-runner");
    const auto live = run_claim_token("localfs-plan-runner").value();
    for (const auto& c : std::vector<Case>{
             {"lease ends now, an agent's name", now, "agent-7", false, "lease_expired"},
             {"lease ran out, live holder", now - 1, live, false, std::nullopt},
             {"lease from a clock far ahead, live holder",
              now + 1'000'000,
              live,
              false,
              std::nullopt},
             {"lease ran out, holder gone", now - 1, ended, false, "holder_gone"},
             {"live lease, holder gone", now + 60, ended, false, "holder_gone"},
             {"live lease, its pid reused", now + 60, with_other_start(live), false, "holder_gone"},
             {"live lease, live holder", now + 1, live, false, std::nullopt},
             {"live lease, an agent's name", now + 60, "agent-7", false, std::nullopt},
             {"lease from a clock ahead, an agent's name",
              now + k_max_lease_seconds + 1,
              "agent-7",
              false,
              "lease_expired"},
             {"no lease, no holder", std::nullopt, std::nullopt, false, std::nullopt},
             {"forced", now + 60, live, true, "forced"}}) {
        EXPECT_EQ(stale_claim_reason(c.lease, c.worker, now, c.force), c.reason) << c.name;
        if (!c.force) {
            EXPECT_EQ(claim_is_stale(c.lease, c.worker, now), c.reason.has_value()) << c.name;
        }
    }
}

// What a run killed mid-plan leaves behind, and what another run then does with it.
TEST_F(LocalfsRunner, claims_of_a_killed_run_are_taken_at_once_and_a_live_runs_are_left_to_it) {
    struct Case {
        std::string name;
        std::string holder;  // who holds the first operation
        bool claim_part;     // the holder was uploading a part as well
        bool left_to_holder; // a new run must skip it
    };

    const auto ended = token_of_an_ended_run("localfs-plan-runner");
    const EndedRun unreaped("localfs-plan-runner", EndedRun::Reap::later);
    for (const auto& c :
         std::vector<Case>{{"an ended run's operation", ended, false, false},
                           {"an ended run's operation and part", ended, true, false},
                           {"an unreaped run's operation and part", unreaped.token(), true, false},
                           {"a live run's operation",
                            run_claim_token("localfs-plan-runner").value(),
                            false,
                            true},
                           {"a worker an agent named", "agent-7", true, true}}) {
        TempWorkspace ws;
        auto opened = state::LocalState::open(ws.root());
        ASSERT_TRUE(opened);
        auto& state = *opened;
        const auto seeded = seed_sync_plan(state, write_tree(ws.root(), 1, 1));
        ASSERT_TRUE(seeded);
        const auto id = seeded->operation_ids.back(); // the object of several parts
        ASSERT_TRUE(claim_sync_operation_by_id(state, id, c.holder, 300).value()) << c.name;
        if (c.claim_part) {
            ASSERT_TRUE(stage_sync_operation_object(state, ws.root(), id, c.holder).value());
            ASSERT_TRUE(plan_staged_object_parts(state, ws.root(), id, 0).value());
            ASSERT_TRUE(claim_next_staged_object_part(state, id, c.holder + ".parts", 300).value());
        }
        const auto run = run_localfs_sync_plan(
            state, ws.root(), seeded->plan_id, plan_options("localfs-plan-runner"));
        ASSERT_TRUE(run) << c.name << ": " << run.error().message();
        EXPECT_EQ((*run)->plan.status, c.left_to_holder ? "in_progress" : "completed") << c.name;
        EXPECT_EQ((*run)->skipped.size(), c.left_to_holder ? 1U : 0U) << c.name;
        EXPECT_EQ(query_int(state,
                            "SELECT count(*) FROM events WHERE kind = "
                            "'sync_operation_recovered' AND detail_json LIKE '%holder_gone%'"),
                  c.left_to_holder ? 0 : 1)
            << c.name;
    }
}

TEST_F(LocalfsRunner, a_parts_worker_name_past_the_limit_is_refused_before_any_claim) {
    const auto plan = seed(write_tree(root(), 1));
    const auto run =
        run_localfs_sync_plan(local(), root(), plan.plan_id, plan_options(std::string(125, 'w')));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(),
              "worker id may contain only letters, numbers, dash, underscore, and dot");
    EXPECT_EQ(count("SELECT count(*) FROM sync_operations WHERE status = 'pending'"), 1);
}

// --- Many processes and crashes ------------------------------------------------------

// Reads everything the children write until every writer has closed the pipe.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

void say(int fd, const std::string& line) {
    (void)!write(fd, line.data(), line.size());
}

TEST(LocalfsRunnerProcesses, eight_processes_draining_one_queue_never_claim_a_row_twice) {
    constexpr int k_children = 8;
    prefer_memory_temp_dir();
    TempWorkspace ws;
    std::vector<SeedOperation> ops;
    SeededPlan plan;
    {
        auto state = state::LocalState::open(ws.root());
        ASSERT_TRUE(state);
        ops = write_tree(ws.root(), 240);
        auto seeded = seed_sync_plan(*state, ops);
        ASSERT_TRUE(seeded);
        plan = *seeded;
    }
    std::array<int, 2> done{};
    std::array<int, 2> problems{};
    ASSERT_EQ(pipe(done.data()), 0);
    ASSERT_EQ(pipe(problems.data()), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < k_children; ++n) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(done[0]);
            close(problems[0]);
            auto state = state::LocalState::open(ws.root());
            if (!state) {
                say(problems[1], state.error().message() + "\n");
                _exit(1);
            }
            const auto& ids = plan.operation_ids;
            // Each worker starts at its own place in the queue and walks all of it.
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const auto id = ids[(i + static_cast<std::size_t>(n) * 30) % ids.size()];
                const auto run = run_localfs_sync_operation(
                    *state,
                    ws.root(),
                    id,
                    LocalfsOperationRunOptions{.worker = "drain-" + std::to_string(n),
                                               .bucket = std::string(k_bucket),
                                               .object_key = "objects/" + std::to_string(id),
                                               .upload_id = "op-" + std::to_string(id),
                                               .part_size = 0});
                if (run) {
                    say(done[1], std::to_string(id) + "\n");
                    continue;
                }
                const auto& text = run.error().text();
                const bool taken = text.ends_with("is leased by another worker")
                                   || text.ends_with("expected `pending` or `in_progress`");
                if (!taken)
                    say(problems[1], run.error().message() + "\n");
            }
            _exit(0);
        }
        children.push_back(child);
    }
    close(done[1]);
    close(problems[1]);
    std::string finished;
    std::thread reader([&] { finished = drain(done[0]); });
    const auto messages = drain(problems[0]);
    reader.join();
    close(done[0]);
    close(problems[0]);
    for (const auto child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(messages, ""); // no "database is locked", no other failure
    std::map<std::string, int> runs;
    std::istringstream lines(finished);
    for (std::string line; std::getline(lines, line);)
        ++runs[line];
    EXPECT_EQ(runs.size(), ops.size());
    for (const auto& [id, times] : runs)
        EXPECT_EQ(times, 1) << "operation " << id;

    auto state = state::LocalState::open(ws.root());
    ASSERT_TRUE(state);
    EXPECT_EQ(query_int(*state, "SELECT count(*) FROM sync_operations WHERE status = 'completed'"),
              240);
    EXPECT_EQ(query_int(*state, "SELECT count(*) FROM sync_operations WHERE attempts = 1"), 240);
    EXPECT_EQ(
        query_int(*state, "SELECT count(*) FROM events WHERE kind = 'sync_operation_claimed'"),
        240);
    EXPECT_EQ(query_int(*state,
                        "SELECT count(DISTINCT subject) FROM events WHERE kind = "
                        "'sync_operation_claimed'"),
              240);
    EXPECT_EQ(
        query_int(*state, "SELECT count(*) FROM events WHERE kind = 'staged_object_part_claimed'"),
        240);
    EXPECT_EQ(query_int(*state, "SELECT status = 'completed' FROM sync_plans"), 1);
}

// Starts a child that runs the whole plan as `worker`, waits until at least `progress`
// operations are completed (or the child ends), then kills it with SIGKILL.
void run_and_kill(const TempWorkspace& ws,
                  std::int64_t plan_id,
                  const std::string& worker,
                  std::int64_t progress) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto state = state::LocalState::open(ws.root());
        if (!state)
            _exit(1);
        (void)run_localfs_sync_plan(*state, ws.root(), plan_id, plan_options(worker));
        _exit(0);
    }
    auto watcher = state::LocalState::open(ws.root());
    ASSERT_TRUE(watcher);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline
           && query_int(*watcher, "SELECT count(*) FROM sync_operations WHERE status = 'completed'")
                  < progress)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

TEST(LocalfsRunnerProcesses, a_run_killed_mid_plan_is_recovered_with_nothing_lost_or_duplicated) {
    prefer_memory_temp_dir();
    TempWorkspace ws;
    std::vector<SeedOperation> ops;
    std::int64_t plan_id = 0;
    {
        auto state = state::LocalState::open(ws.root());
        ASSERT_TRUE(state);
        ops = write_tree(ws.root(), 300, 2);
        auto seeded = seed_sync_plan(*state, ops);
        ASSERT_TRUE(seeded);
        plan_id = seeded->plan_id;
    }
    // Killed once, resumed by a run of the same worker name once the dead run's leases
    // ran out (a claim belongs to its run), and killed again.
    const auto expire_leases = [&ws] {
        auto state = state::LocalState::open(ws.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->db().exec("UPDATE sync_operations SET lease_expires_at = 0 WHERE "
                                     "status = 'in_progress'; UPDATE staged_object_parts SET "
                                     "lease_expires_at = 0 WHERE status = 'in_progress'"));
    };
    run_and_kill(ws, plan_id, "crashy", 60);
    expire_leases();
    run_and_kill(ws, plan_id, "crashy", 160);

    auto state = state::LocalState::open(ws.root());
    ASSERT_TRUE(state);
    const auto left =
        query_int(*state, "SELECT count(*) FROM sync_operations WHERE status != 'completed'");
    EXPECT_GT(left, 0) << "the child finished before it was killed";
    // The dead worker's leases run out (its clock is not waited for here) and another
    // worker finishes the plan.
    ASSERT_TRUE(state->db().exec("UPDATE sync_operations SET lease_expires_at = 0 WHERE "
                                 "status = 'in_progress'; UPDATE staged_object_parts SET "
                                 "lease_expires_at = 0 WHERE status = 'in_progress'"));
    const auto report = run_localfs_sync_plan(*state, ws.root(), plan_id, plan_options("rescuer"));
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ((*report)->plan.status, "completed");
    EXPECT_EQ((*report)->uploads.size() + (*report)->skipped.size(), ops.size());
    EXPECT_EQ(query_int(*state, "SELECT count(*) FROM sync_operations WHERE status = 'completed'"),
              static_cast<std::int64_t>(ops.size()));
    // Every operation completed exactly once, and no operation has two completed sessions.
    EXPECT_EQ(
        query_int(*state, "SELECT count(*) FROM events WHERE kind = 'sync_operation_completed'"),
        static_cast<std::int64_t>(ops.size()));
    EXPECT_EQ(query_int(*state,
                        "SELECT count(DISTINCT subject) FROM events WHERE kind = "
                        "'sync_operation_completed'"),
              static_cast<std::int64_t>(ops.size()));
    EXPECT_EQ(query_int(*state,
                        "SELECT count(*) FROM (SELECT operation_id FROM upload_sessions "
                        "WHERE status = 'completed' GROUP BY operation_id HAVING count(*) > 1)"),
              0);
    EXPECT_EQ(query_int(*state, "SELECT count(*) FROM upload_sessions WHERE status = 'active'"), 0);
    expect_restored_tree_equals_source(ws.root(), k_bucket, ops);
}

// Killed at any moment, again and again, with no lease waited for: each run picks up what
// the killed ones left (their claims are given back at once), and the plan ends complete
// with every object intact and every operation completed once.
TEST(LocalfsRunnerProcesses, kills_at_any_point_never_leave_a_plan_stuck) {
    prefer_memory_temp_dir();
    TempWorkspace ws;
    std::vector<SeedOperation> ops;
    std::int64_t plan_id = 0;
    {
        auto state = state::LocalState::open(ws.root());
        ASSERT_TRUE(state);
        ops = write_tree(ws.root(), 120, 3);
        auto seeded = seed_sync_plan(*state, ops);
        ASSERT_TRUE(seeded);
        plan_id = seeded->plan_id;
    }
    for (int round = 0; round < 24; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto state = state::LocalState::open(ws.root());
            if (!state)
                _exit(1);
            (void)run_localfs_sync_plan(*state, ws.root(), plan_id, plan_options("crashy"));
            _exit(0);
        }
        // Spread over the run: claims, staging, parts, completion and part removal.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + (round * 37) % 120));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    auto state = state::LocalState::open(ws.root());
    ASSERT_TRUE(state);
    const auto report = run_localfs_sync_plan(*state, ws.root(), plan_id, plan_options("rescuer"));
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ((*report)->plan.status, "completed");
    EXPECT_EQ(query_int(*state, "SELECT count(*) FROM sync_operations WHERE status = 'completed'"),
              static_cast<std::int64_t>(ops.size()));
    EXPECT_EQ(query_int(*state,
                        "SELECT count(DISTINCT subject) FROM events WHERE kind = "
                        "'sync_operation_completed'"),
              static_cast<std::int64_t>(ops.size()));
    EXPECT_EQ(query_int(*state, "SELECT count(*) FROM upload_sessions WHERE status = 'active'"), 0);
    EXPECT_TRUE(objects::list_localfs_upload_folders(ws.root()).value().empty());
    expect_restored_tree_equals_source(ws.root(), k_bucket, ops);
}

} // namespace
} // namespace zorvel::test
