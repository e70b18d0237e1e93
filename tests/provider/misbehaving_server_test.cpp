// Downloads against a loopback server that misbehaves as no real one can be made to:
// bodies that stall, trickle or never end, errors echoing the signed request, redirects,
// bucket names that would pick the host, and a writer killed in the middle.
#include "memory_source.hpp"

#include <zorvel/provider/download.hpp>
#include <zorvel/provider/s3_client.hpp>
#include <zorvel/provider/tree.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/fake_s3.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::provider::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using zorvel::test::FakeS3;
using zorvel::test::FakeS3Mode;

// Checks that downloads from a scripted loopback server end within their limits, show no
// credential and leave no temporary file. A download test stores a body under a path with a chosen
// mode, builds options for the fixture's endpoint, runs the download, and then inspects the error
// chain, the workspace and what the server recorded. The deadline tests call object_deadline
// directly, with no server. The tree tests at the end pass plans through a MemorySource and read
// the report. Credentials reach the code only through environment variables, which SetUp fills
// before options names them.
constexpr const char* k_access = "LARKSPAN_FAKE_S3_ACCESS";
constexpr const char* k_secret = "LARKSPAN_FAKE_S3_SECRET";
constexpr const char* k_access_value = "AKIAFAKEACCESSKEY";

// Counts entries by name alone: files::temporary_writer gives something other than 0 for a
// temporary name. A root that does not exist counts as 0, because the walk is opened with an error
// code.
std::size_t temporaries_below(const fs::path& root) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
        if (files::temporary_writer(entry.path().filename().string()) != 0)
            ++count;
    return count;
}

class Misbehaving : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(k_access, k_access_value, 1);
        ::setenv(k_secret, "fake-secret-value", 1);
    }

    // With path style and the bucket `bkt`, the key `obj` is requested as `/bkt/obj`, which is the
    // path the tests give to s3.put. The digest stays unset, so messages say `unknown` for it
    // unless a test adds one.
    ProviderDownloadOptions options(const std::string& key, std::uint64_t size) const {
        return ProviderDownloadOptions{.provider = "custom",
                                       .bucket = "bkt",
                                       .object_key = key,
                                       .target_path = "dir/" + key,
                                       .access_key_env = k_access,
                                       .secret_key_env = k_secret,
                                       .endpoint = s3.endpoint(),
                                       .region = "us-east-1",
                                       .force_path_style = true,
                                       .expected_size = size};
    }

    FakeS3 s3;
    zorvel::test::TempWorkspace workspace;
};

struct ServerCase {
    std::string name;
    FakeS3Mode mode;
    // The size the caller declares, not the size stored: the body is 10 bytes, so 4 turns an
    // ordinary server into one that sends too much.
    std::uint64_t expected_size;
    std::string message; // a part of the error's chain
};

class MisbehavingServers : public Misbehaving, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(MisbehavingServers, end_the_download_with_a_clear_error_and_nothing_left_behind) {
    const ServerCase& c = GetParam();
    // The 400 ms pauses are shorter than the 1 s stall timeout below, so a trickle is not plain
    // silence. 10 declared bytes at 1 MiB a second add next to nothing to the 1500 ms floor, which
    // puts the deadline at about 1.5 s.
    s3.trickle_interval = std::chrono::milliseconds(400);
    s3.put("/bkt/obj", "0123456789", c.mode);
    auto opts = options("obj", c.expected_size);
    // Small limits keep the stalled and trickling cases short; the rule is the same.
    opts.limits = {.deadline_floor = std::chrono::milliseconds(1500),
                   .deadline_bytes_per_second = 1024 * 1024,
                   .stall_timeout = std::chrono::seconds(1)};
    const auto restored = download_provider_object_with_progress(workspace.root(), opts);
    ASSERT_FALSE(restored.has_value());
    // The whole chain is searched, since a credential could sit in an inner cause that the outer
    // message does not show.
    const std::string shown = restored.error().display_chain();
    EXPECT_THAT(shown, HasSubstr(c.message));
    EXPECT_THAT(shown, Not(HasSubstr(k_access_value)));
    EXPECT_THAT(shown, Not(HasSubstr("fake-secret-value")));
    // Matches only when a hex digit follows the equals sign, so a redacted value after
    // `Signature=` would be allowed.
    EXPECT_THAT(shown, Not(::testing::ContainsRegex("Signature=[0-9a-f]")));
    EXPECT_FALSE(fs::exists(workspace.root() / "dir/obj"));
    EXPECT_EQ(temporaries_below(workspace.root()), 0U);
    // An endless body is cut off at once, not read to the end.
    EXPECT_LT(s3.bytes_sent(), 64U * 1024 * 1024);
}

// Expecting 10 bytes matches the stored body, so in those cases the mode causes the failure and
// not the plan. The redirect case wants the 307 itself as the error, which means that it is not
// followed.
INSTANTIATE_TEST_SUITE_P(
    Modes,
    MisbehavingServers,
    ::testing::Values(
        ServerCase{"stall", FakeS3Mode::stall, 10, "timed out"},
        ServerCase{"trickle", FakeS3Mode::trickle, 10, "timed out"},
        ServerCase{"over_send",
                   FakeS3Mode::over_send,
                   10,
                   "provider object `obj` changed; expected 10 bytes/unknown, found more than 10 "
                   "bytes"},
        ServerCase{"longer_than_planned",
                   FakeS3Mode::serve,
                   4,
                   "provider object `obj` changed; expected 4 bytes/unknown, found more than 4 "
                   "bytes"},
        // The echoed request holds its signature: the service's message is not quoted.
        ServerCase{"echoed_signature", FakeS3Mode::echo_headers, 10, "AccessDenied ([redacted])"},
        ServerCase{"redirect", FakeS3Mode::redirect, 10, "service error: HTTP 307"}),
    [](const auto& param_info) { return param_info.param.name; });

// Within a request, a store that answers and then trickles cannot hold the transfer past
// what is left of the request's time, however large the object it declares.
TEST_F(Misbehaving, a_trickling_store_ends_with_the_request_budget_whatever_size_it_declares) {
    s3.trickle_interval = std::chrono::milliseconds(400);
    s3.put("/bkt/obj", "0123456789", FakeS3Mode::trickle);
    // At the default 64 KiB a second, 10^12 bytes would take about 177 days, so the size alone
    // would stretch the deadline to its four-hour cap. The 800 ms budget has to win over that.
    const auto opts = options("obj", std::uint64_t{1'000'000'000'000});
    // The lambda limits the life of the budget scope to the download. The scope is not passed on:
    // the download finds it by itself.
    const auto restored = [&] {
        const budget::Scope budget(std::chrono::milliseconds(800));
        return download_provider_object_with_progress(workspace.root(), opts);
    }();
    ASSERT_FALSE(restored.has_value());
    EXPECT_THAT(restored.error().display_chain(), HasSubstr("timed out"));
    EXPECT_FALSE(fs::exists(workspace.root() / "dir/obj"));
    EXPECT_EQ(temporaries_below(workspace.root()), 0U);
}

// Outside a request a declared size stretches the deadline only up to its cap, so a store
// that sends just above the stall rate still ends.
TEST_F(Misbehaving, a_trickling_store_outside_a_request_ends_at_the_deadline_cap) {
    s3.trickle_interval = std::chrono::milliseconds(400);
    s3.put("/bkt/obj", "0123456789", FakeS3Mode::trickle);
    // Floor plus size over rate would again be months, so the 2000 ms cap is what counts.
    auto opts = options("obj", std::uint64_t{1'000'000'000'000});
    // The stall guard is kept out of the way: only the deadline can end this transfer.
    opts.limits = {.deadline_floor = std::chrono::milliseconds(1000),
                   .deadline_cap = std::chrono::milliseconds(2000),
                   .minimum_bytes_per_second = 1,
                   .stall_timeout = std::chrono::seconds(600)};
    const auto restored = download_provider_object_with_progress(workspace.root(), opts);
    ASSERT_FALSE(restored.has_value());
    // The number in the message proves which limit ended the transfer; the floor would read 1000
    // ms.
    EXPECT_THAT(restored.error().display_chain(), HasSubstr("timed out (deadline 2000 ms"));
    EXPECT_EQ(temporaries_below(workspace.root()), 0U);
}

struct DeadlineCase {
    std::string name;
    std::uint64_t size;
    S3TransferLimits limits;
    std::chrono::milliseconds deadline;
};

class ObjectDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(ObjectDeadline, grows_with_the_declared_size_up_to_its_cap) {
    EXPECT_EQ(object_deadline(GetParam().limits, GetParam().size), GetParam().deadline);
}

// The default cap, held in milliseconds like the value it is compared with.
constexpr std::chrono::milliseconds k_four_hours = std::chrono::hours(4);

// The default is a 60 s floor plus the size at 64 KiB a second: 60 * 64 KiB adds 60 s and gives
// 120 s, and 32 KiB adds 500 ms, so fractions of a second count. At 1 byte a second the largest
// size means 2^64 - 1 seconds, which no 64-bit count of milliseconds can hold, so the result must
// be capped without overflowing. In the last case the sum is about 75 s and the cap 10 ms, and the
// floor of 60 s wins over both.
INSTANTIATE_TEST_SUITE_P(
    Limits,
    ObjectDeadline,
    ::testing::Values(
        DeadlineCase{"no_size", 0, {}, std::chrono::seconds(60)},
        DeadlineCase{"a_minute_at_the_rate", 60 * 64 * 1024, {}, std::chrono::seconds(120)},
        DeadlineCase{"half_a_second_at_the_rate", 32 * 1024, {}, std::chrono::milliseconds(60'500)},
        DeadlineCase{"a_terabyte_declared", 1'000'000'000'000, {}, k_four_hours},
        DeadlineCase{
            "the_largest_size", std::numeric_limits<std::uint64_t>::max(), {}, k_four_hours},
        DeadlineCase{"a_byte_a_second_rate",
                     std::numeric_limits<std::uint64_t>::max(),
                     {.deadline_bytes_per_second = 1},
                     k_four_hours},
        DeadlineCase{"a_cap_below_the_floor",
                     1'000'000,
                     {.deadline_cap = std::chrono::milliseconds(10)},
                     std::chrono::seconds(60)}),
    [](const auto& c) { return c.param.name; });

// The budget replaces the 60 s floor as well as the cap. Some of the 5 s has passed by the time of
// the call, so the test accepts a range and not one value.
TEST(ObjectDeadlineInARequest, is_what_the_budget_has_left_whatever_the_size) {
    const budget::Scope budget(std::chrono::seconds(5));
    const auto deadline = object_deadline({}, std::numeric_limits<std::uint64_t>::max());
    EXPECT_GT(deadline.count(), 0);
    EXPECT_LE(deadline, std::chrono::seconds(5));
}

struct BucketCase {
    std::string name;
    std::string bucket; // PORT is replaced by the server's port
    // Decides where the bucket name ends up: in the path when true, as part of the host name when
    // false.
    bool path_style;
};

class BucketsPickingHosts : public Misbehaving, public ::testing::WithParamInterface<BucketCase> {};

TEST_P(BucketsPickingHosts, are_refused_before_any_request) {
    std::string bucket = GetParam().bucket;
    // The port is known only once the server runs, so the case table holds a four-letter marker
    // that is swapped here.
    if (const auto at = bucket.find("PORT"); at != std::string::npos)
        bucket.replace(at, 4, std::to_string(s3.port()));
    // The object exists under this very name, so a refusal cannot be put down to a missing object.
    s3.put("/" + bucket + "/obj", "0123456789");
    auto opts = options("obj", 10);
    opts.bucket = bucket;
    opts.force_path_style = GetParam().path_style;
    const auto dry = provider_download_dry_run(opts);
    EXPECT_FALSE(dry.ready);
    const auto restored = download_provider_object_with_progress(workspace.root(), opts);
    ASSERT_FALSE(restored.has_value());
    EXPECT_THAT(restored.error().display_chain(), HasSubstr("unsafe_bucket"));
    // The error alone would not show when the refusal came; the empty request log shows that no
    // signed request was sent first.
    EXPECT_TRUE(s3.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    BucketsPickingHosts,
    ::testing::Values(BucketCase{"userinfo_and_port", "b@127.0.0.1:PORT?", false},
                      BucketCase{"address", "127.0.0.1", false},
                      BucketCase{"upper_case_host", "Evil.Example", false},
                      BucketCase{"query_in_path_style", "bkt?x=1", true}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(Misbehaving, a_writer_killed_mid_download_leaves_no_temporary_after_the_next_run) {
    s3.put("/bkt/slow", "0123456789", FakeS3Mode::stall);
    s3.put("/bkt/good", "0123456789");
    auto stalled = options("slow", 10);
    stalled.target_path = "dir/f.txt";
    // The writer runs in a child process so that it can be killed while the test goes on.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The stalled body keeps the child inside this call. Should it return, _exit leaves
        // without destructors, so the child neither removes the shared workspace nor runs the rest
        // of the test.
        static_cast<void>(download_provider_object_with_progress(workspace.root(), stalled));
        ::_exit(0);
    }
    // Waits up to about 5 s for the temporary file to appear, as a kill before that would leave
    // nothing to clean up.
    for (int i = 0; i < 500 && temporaries_below(workspace.root()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    // waitpid returns once the child is gone, so the count below cannot race with a writer that is
    // still running.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(temporaries_below(workspace.root()), 1U);
    ASSERT_FALSE(fs::exists(workspace.root() / "dir/f.txt"));

    auto again = options("good", 10);
    // The same target as the killed run, so the new download works in the directory that holds the
    // leftover. The final count of 0 covers that file and the second run's own.
    again.target_path = "dir/f.txt";
    again.expected_sha256 = sha256_hex("0123456789");
    const auto restored = download_provider_object_with_progress(workspace.root(), again);
    ASSERT_TRUE(restored.has_value()) << restored.error().display_chain();
    EXPECT_EQ(files::read_file(workspace.root() / "dir/f.txt").value_or(""), "0123456789");
    EXPECT_EQ(temporaries_below(workspace.root()), 0U);
}

TEST_F(Misbehaving, a_run_reports_the_warnings_of_its_settings) {
    MemorySource source;
    source.plans.push_back({.path = "dir/a.txt",
                            .provider = "custom",
                            .size = 1,
                            .sha256 = sha256_hex("a"),
                            .bucket = "bkt",
                            .object_key = "a",
                            .record = {{"path", "dir/a.txt"}}});
    workspace.write("dir/a.txt", "already here"); // the real run never reaches the network
    // An R2 run against an endpoint that is not Cloudflare's account endpoint.
    ProviderHydrationTreeOptions tree{.access_key_env = k_access,
                                      .secret_key_env = k_secret,
                                      .provider = "r2",
                                      .endpoint = "http://127.0.0.1:9",
                                      .region = "us-east-1",
                                      .force_path_style = true,
                                      .ttl_seconds = 60,
                                      .limit = 10,
                                      .download_concurrency = 1};
    // The warning must appear exactly once in a dry run and in a real one, and also in the JSON
    // form.
    for (const bool dry_run : {true, false}) {
        SCOPED_TRACE(dry_run);
        tree.dry_run = dry_run;
        const auto report = hydrate_provider_tree(workspace.root(), "dir", tree, source);
        ASSERT_TRUE(report.has_value()) << report.error().display_chain();
        ASSERT_EQ(report->warnings.size(), 1U);
        EXPECT_EQ(report->warnings[0].code, "r2_endpoint_shape");
        EXPECT_EQ(to_json(*report)["warnings"][0]["code"], "r2_endpoint_shape");
    }
    // With no provider forced and the fake server as endpoint the same plan gives no warning, so
    // the one above came from the settings and not from the plan. dry_run is still false from the
    // last round.
    tree.provider.reset();
    tree.endpoint = s3.endpoint();
    EXPECT_TRUE(hydrate_provider_tree(workspace.root(), "dir", tree, source)->warnings.empty());
}

TEST_F(Misbehaving, a_cancelled_queue_reports_the_files_it_finished_then_the_cancellation) {
    MemorySource source;
    // f0 to f2 are served at once and f3 to f5 stall, so just three can complete. Each body, such
    // as `body f0`, is 7 bytes long, which matches the planned size.
    for (int i = 0; i < 6; ++i) {
        const std::string key = "f" + std::to_string(i);
        const bool slow = i >= 3;
        s3.put("/bkt/" + key, "body " + key, slow ? FakeS3Mode::stall : FakeS3Mode::serve);
        source.plans.push_back({.path = "dir/" + key,
                                .provider = "custom",
                                .size = 7,
                                .sha256 = sha256_hex("body " + key),
                                .bucket = "bkt",
                                .object_key = key,
                                .record = {{"path", "dir/" + key}}});
    }
    // Atomic because the callbacks may run on several download threads at once.
    std::atomic<int> finished{0};
    const ProviderExecutionControl control{.progress =
                                               [&](const ProviderExecutionProgress& p) {
                                                   if (p.event == "hydration_tree_file_finished")
                                                       ++finished;
                                               },
                                           .cancel = [&] { return finished.load() >= 3; }};
    // Three downloads run at a time, so stalled transfers may be under way when the third file
    // finishes, and the cancellation has to reach into them. The limit of 10 is above the six
    // plans and cuts none off.
    const ProviderHydrationTreeOptions tree{.access_key_env = k_access,
                                            .secret_key_env = k_secret,
                                            .endpoint = s3.endpoint(),
                                            .region = "us-east-1",
                                            .force_path_style = true,
                                            .ttl_seconds = 60,
                                            .limit = 10,
                                            .download_concurrency = 3};
    const auto report =
        hydrate_provider_tree_with_control(workspace.root(), "dir", tree, source, control);
    // Cancellation is not a failed call here: the report still arrives, with the flag, the error
    // text and the finished files. The stalled files get no entry, hence 3 and not 6.
    ASSERT_TRUE(report.has_value()) << report.error().display_chain();
    EXPECT_TRUE(report->canceled);
    EXPECT_EQ(report->error, "provider execution canceled");
    ASSERT_EQ(report->entries.size(), 3U);
    EXPECT_EQ(report->restored_count, 3U);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(report->entries[static_cast<std::size_t>(i)].action, "hydrated");
        EXPECT_TRUE(fs::exists(workspace.root() / ("dir/f" + std::to_string(i))));
    }
    EXPECT_EQ(to_json(*report)["canceled"], true);
    EXPECT_EQ(temporaries_below(workspace.root()), 0U);
}

} // namespace
} // namespace zorvel::provider::test
