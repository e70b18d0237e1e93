// Tree hydration against the Swift server: 200 objects at several concurrencies, with
// progress records, cancellation, per-file failures and the dry run. Plans and leases
// come from an in-memory source standing in for the virtual file system.
#include "memory_source.hpp"
#include "swift_fixture.hpp"

#include <zorvel/provider/tree.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <mutex>

namespace zorvel::provider::test {
namespace {

namespace fs = std::filesystem;

ProviderHydrationPlan plan_for(const std::string& path,
                               const std::string& bucket,
                               const std::string& key,
                               const std::string& body) {
    return ProviderHydrationPlan{.path = path,
                                 .provider = "custom",
                                 .size = body.size(),
                                 .sha256 = sha256_hex(body),
                                 .bucket = bucket,
                                 .object_key = key,
                                 .record = {{"path", path}, {"provider", "custom"}}};
}

std::string body_of(int i) {
    return "object " + std::to_string(i) + " "
           + std::string(static_cast<std::size_t>(i) * 97 % 5000, 'z');
}

// 200 objects uploaded once per server (the fixture starts a new one, on an address of its
// own, when the shared one stopped answering).
const std::string& tree_bucket(zorvel::test::SwiftServer& swift) {
    static std::string made_on;
    static std::string bucket;
    if (made_on != swift.endpoint()) {
        bucket = fresh_bucket("tree");
        EXPECT_TRUE(swift.create_bucket(bucket).has_value());
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(swift.put_object(bucket, "src/f" + std::to_string(i) + ".txt", body_of(i))
                            .has_value());
        made_on = swift.endpoint();
    }
    return bucket;
}

std::size_t leftover_temporaries(const fs::path& root) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
        if (files::temporary_writer(entry.path().filename().string()) != 0)
            ++count;
    return count;
}

class TreeHydration : public SwiftTest {
protected:
    void SetUp() override {
        SwiftTest::SetUp();
        if (HasFatalFailure())
            return; // no server: the base already reported why
        if (HasFatalFailure())
            return;
        bucket = tree_bucket(*swift);
        for (int i = 0; i < 200; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "tree/f%03d.txt", i);
            source.plans.push_back(
                plan_for(name, bucket, "src/f" + std::to_string(i) + ".txt", body_of(i)));
        }
    }

    ProviderHydrationTreeOptions tree_options(std::uint64_t concurrency) const {
        return ProviderHydrationTreeOptions{.access_key_env = k_access_env,
                                            .secret_key_env = k_secret_env,
                                            .endpoint = swift->endpoint(),
                                            .region = "us-east-1",
                                            .force_path_style = true,
                                            .ttl_seconds = 600,
                                            .limit = 1000,
                                            .download_concurrency = concurrency};
    }

    std::string bucket;
    MemorySource source;
};

class TreeConcurrency : public TreeHydration,
                        public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(TreeConcurrency, hydrates_every_file_in_plan_order_with_progress) {
    std::vector<ProviderExecutionProgress> events;
    const ProviderExecutionControl control{
        .progress = [&](ProviderExecutionProgress p) { events.push_back(std::move(p)); }};
    const auto report = hydrate_provider_tree_with_control(
        workspace.root(), "tree", tree_options(GetParam()), source, control);
    ASSERT_TRUE(report.has_value()) << report.error().display_chain();
    EXPECT_EQ(report->planned_count, 200U);
    EXPECT_EQ(report->restored_count, 200U);
    EXPECT_EQ(report->failed_count, 0U);
    ASSERT_EQ(report->entries.size(), 200U);
    std::uint64_t planned_bytes = 0;
    for (std::size_t i = 0; i < 200; ++i) {
        const auto& entry = report->entries[i];
        EXPECT_EQ(entry.path, source.plans[i].path);
        EXPECT_EQ(entry.action, "hydrated") << entry.error.value_or("");
        ASSERT_TRUE(entry.restored.has_value());
        EXPECT_EQ(entry.restored->sha256, *source.plans[i].sha256);
        planned_bytes += *source.plans[i].size;
    }
    EXPECT_EQ(files::read_file(workspace.root() / "tree/f007.txt").value_or(""), body_of(7));
    for (const auto& [id, row] : source.rows())
        EXPECT_TRUE(row.consumed) << row.path;
    EXPECT_EQ(leftover_temporaries(workspace.root()), 0U);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().event, "hydration_tree_started");
    EXPECT_EQ(events.front().message, "provider hydration tree started for 200 skeleton path(s)");
    EXPECT_EQ(events.front().percent, 10);
    std::size_t finished = 0;
    std::size_t downloading = 0;
    std::uint64_t last_done = 0;
    for (const auto& e : events) {
        if (e.event == "hydration_tree_file_finished") {
            ++finished;
            EXPECT_EQ(e.completed, finished);
        } else if (e.event == "hydration_file_downloading") {
            ++downloading;
            EXPECT_LE(*e.bytes_done, *e.bytes_total);
            EXPECT_EQ(*e.bytes_total, planned_bytes);
        }
        if (e.bytes_done) {
            EXPECT_GE(*e.bytes_done + (e.event == "hydration_file_downloading" ? planned_bytes : 0),
                      last_done);
            if (e.event == "hydration_tree_file_finished")
                last_done = *e.bytes_done;
        }
    }
    EXPECT_EQ(finished, 200U);
    EXPECT_GE(downloading, 200U);
    EXPECT_EQ(events.back().event, "hydration_tree_file_finished");
    EXPECT_EQ(events.back().percent, 95);
    EXPECT_EQ(events.back().bytes_done, planned_bytes);
}

TEST_P(TreeConcurrency, cancellation_reports_the_files_hydrated_and_leaves_no_partial_file) {
    std::size_t finished = 0;
    const ProviderExecutionControl control{.progress =
                                               [&](const ProviderExecutionProgress& p) {
                                                   if (p.event == "hydration_tree_file_finished")
                                                       ++finished;
                                               },
                                           .cancel = [&] { return finished >= 10; }};
    const auto report = hydrate_provider_tree_with_control(
        workspace.root(), "tree", tree_options(GetParam()), source, control);
    ASSERT_TRUE(report.has_value()) << report.error().display_chain();
    EXPECT_TRUE(report->canceled);
    EXPECT_EQ(report->error, "provider execution canceled");
    EXPECT_LT(finished, 200U);
    EXPECT_EQ(report->entries.size(), report->restored_count);
    for (const auto& entry : report->entries) {
        EXPECT_EQ(entry.action, "hydrated") << entry.path;
        EXPECT_TRUE(fs::exists(workspace.root() / entry.path)) << entry.path;
    }
    std::size_t restored = 0;
    for (const auto& [id, row] : source.rows()) {
        EXPECT_TRUE(row.consumed || row.revoked) << row.path;
        const bool present = fs::exists(workspace.root() / row.path);
        EXPECT_EQ(present, row.consumed) << row.path;
        restored += row.consumed ? 1 : 0;
    }
    EXPECT_GE(restored, 10U);
    EXPECT_LT(restored, 200U);
    EXPECT_EQ(restored, report->restored_count);
    EXPECT_EQ(leftover_temporaries(workspace.root()), 0U);
}

INSTANTIATE_TEST_SUITE_P(Concurrency,
                         TreeConcurrency,
                         ::testing::Values(1U, 4U, 16U),
                         [](const auto& param_info) {
                             return "c" + std::to_string(param_info.param);
                         });

TEST_F(TreeHydration, records_single_file_failures_and_goes_on) {
    workspace.write("tree/f003.txt", "already here");
    source.plans.resize(5);
    source.plans[1].sha256.reset();
    source.plans[2].provider = "localfs";
    source.plans[4].size = 1;
    for (const std::uint64_t concurrency : {1U, 4U}) {
        SCOPED_TRACE(concurrency);
        std::error_code ec;
        fs::remove(workspace.root() / "tree/f000.txt", ec);
        const auto report =
            hydrate_provider_tree(workspace.root(), "tree", tree_options(concurrency), source);
        ASSERT_TRUE(report.has_value()) << report.error().display_chain();
        ASSERT_EQ(report->entries.size(), 5U);
        EXPECT_EQ(report->restored_count, 1U);
        EXPECT_EQ(report->failed_count, 4U);
        const auto& e = report->entries;
        EXPECT_EQ(e[0].action, "hydrated");
        EXPECT_EQ(e[1].error, "tree/f001.txt hydration plan does not include a verified sha256");
        EXPECT_EQ(e[1].provider, std::nullopt);
        EXPECT_EQ(
            e[2].error,
            "tree/f002.txt hydration plan provider `localfs` is not directly downloadable; pass "
            "--provider s3|r2|minio|custom");
        EXPECT_EQ(e[3].error, "refusing to hydrate `tree/f003.txt` because it already exists");
        EXPECT_THAT(
            *e[4].error,
            ::testing::StartsWith("provider object `src/f4.txt` changed; expected 1 bytes/"));
        EXPECT_EQ(files::read_file(workspace.root() / "tree/f003.txt").value_or(""),
                  "already here");
        EXPECT_FALSE(fs::exists(workspace.root() / "tree/f004.txt"));
    }
    source.leases_expire = true;
    fs::remove(workspace.root() / "tree/f000.txt");
    const auto expired = hydrate_provider_tree(workspace.root(), "tree", tree_options(1), source);
    ASSERT_TRUE(expired.has_value());
    // Written and verified: reported hydrated, with the lease failure beside it.
    EXPECT_EQ(expired->entries[0].action, "hydrated");
    EXPECT_EQ(expired->entries[0].error,
              "tree/f000.txt hydration lease expired, was revoked, or was already consumed");
    EXPECT_TRUE(fs::exists(workspace.root() / "tree/f000.txt"));

    auto upper = tree_options(1);
    upper.provider = "S3";
    const auto refused = hydrate_provider_tree(workspace.root(), "tree", upper, source);
    ASSERT_TRUE(refused.has_value());
    for (const auto& entry : refused->entries)
        EXPECT_EQ(entry.error, "provider must be one of s3, r2, minio, or custom");
}

// A lease commit stuck on a slow disk holds back only the thread making it: the other
// worker goes on with the leases made ahead. Each worker finishes at most the file it was
// on if every worker waits for the commit.
TEST_F(TreeHydration, a_stuck_lease_commit_holds_back_only_its_own_thread) {
    const auto files_in_place = [&] {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(workspace.root() / "tree", ec))
            if (files::temporary_writer(entry.path().filename().string()) == 0)
                ++count;
        return count;
    };
    std::atomic<bool> first{true};
    std::atomic<bool> others_went_on{false};
    source.before_consume = [&] {
        if (!first.exchange(false))
            return;
        const std::size_t before = files_in_place();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (files_in_place() >= before + 3) {
                others_went_on = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    const auto report = hydrate_provider_tree(workspace.root(), "tree", tree_options(2), source);
    ASSERT_TRUE(report.has_value()) << report.error().display_chain();
    EXPECT_EQ(report->restored_count, 200U);
    EXPECT_TRUE(others_went_on);
    for (const auto& [id, row] : source.rows())
        EXPECT_TRUE(row.consumed) << row.path;
}

TEST_F(TreeHydration, a_dry_run_diagnoses_without_leases_files_or_a_database) {
    source.open_fails = true;
    source.plans[1].sha256 = "abc";
    source.plans[2].object_key.reset();
    auto options = tree_options(16);
    options.dry_run = true;
    options.limit = 5;
    const auto report = hydrate_provider_tree(workspace.root(), "", options, source);
    ASSERT_TRUE(report.has_value()) << report.error().display_chain();
    EXPECT_EQ(report->path, ".");
    EXPECT_EQ(report->planned_count, 5U);
    EXPECT_TRUE(report->truncated);
    EXPECT_EQ(report->ready_count, 3U);
    EXPECT_EQ(report->blocked_count, 2U);
    EXPECT_EQ(report->entries[0].action, "would_hydrate");
    EXPECT_EQ(report->entries[1].error, "provider preflight reported 1 issue(s) and 0 warning(s)");
    EXPECT_EQ(report->entries[2].error,
              "tree/f002.txt hydration plan does not include a provider object key");
    EXPECT_TRUE(source.rows().empty());
    EXPECT_FALSE(fs::exists(workspace.root() / "tree"));

    options.dry_run = false;
    const auto real = hydrate_provider_tree(workspace.root(), "", options, source);
    ASSERT_FALSE(real.has_value());
    EXPECT_EQ(real.error().message, "SQLite error: unable to open database file");
}

} // namespace
} // namespace zorvel::provider::test
