#include "swift_fixture.hpp"

#include <zorvel/provider/workspace_source.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/digest.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace zorvel::provider::test {
namespace {

class WorkspaceSource : public SwiftTest {
protected:
    void SetUp() override {
        SwiftTest::SetUp();
        if (HasFatalFailure())
            return; // no server: the base already reported why
        bucket = fresh_bucket("wsrc");
        ASSERT_TRUE(swift->create_bucket(bucket).has_value());
        std::string entries;
        for (int i = 0; i < 6; ++i) {
            const std::string body = "body " + std::to_string(i);
            const std::string key = "k/" + std::to_string(i);
            ASSERT_TRUE(swift->put_object(bucket, key, body).has_value());
            entries += "  - {path: t/f" + std::to_string(i) + ", provider: s3, bucket: " + bucket
                       + ", object_key: " + key + ", sha256: " + sha256_hex(body) + ", size: "
                       + std::to_string(body.size()) + ", updated_by_device: d, updated_at: 0}\n";
        }
        workspace.write(".zorvel/cloud-objects.yaml",
                        "schema_version: 1\nworkspace_id: w\nmanifest_count: 6\n"
                        "file_contents_materialized: false\nsecret_values_materialized: false\n"
                        "manifests:\n"
                            + entries);
    }

    ProviderHydrationTreeOptions options(std::uint64_t concurrency) const {
        return ProviderHydrationTreeOptions{.access_key_env = k_access_env,
                                            .secret_key_env = k_secret_env,
                                            .provider = "custom",
                                            .endpoint = swift->endpoint(),
                                            .region = "us-east-1",
                                            .force_path_style = true,
                                            .ttl_seconds = 600,
                                            .limit = 1000,
                                            .download_concurrency = concurrency};
    }

    std::vector<state::StateVfsHydrationLease> leases() const {
        auto state = state::LocalState::open(workspace.root());
        return state->list_vfs_hydration_leases(true).value();
    }

    std::string bucket;
};

TEST_F(WorkspaceSource, hydrates_the_workspace_placeholders_with_progress) {
    std::vector<std::string> events;
    const ProviderExecutionControl control{
        .progress = [&](ProviderExecutionProgress p) { events.push_back(p.event); }};
    const auto report =
        hydrate_provider_tree_with_control(workspace.root(), "t", options(4), control);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->restored_count, 6U);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "hydration_tree_started");
    EXPECT_EQ(std::count(events.begin(), events.end(), "hydration_tree_file_finished"), 6);
    for (const auto& lease : leases())
        EXPECT_TRUE(lease.consumed_at) << lease.path;
}

TEST_F(WorkspaceSource, cancellation_reports_what_finished_and_leaves_no_live_lease) {
    for (const std::uint64_t concurrency : {1U, 4U}) {
        SCOPED_TRACE(concurrency);
        std::atomic<int> seen{0};
        const ProviderExecutionControl control{.progress =
                                                   [&](ProviderExecutionProgress p) {
                                                       if (p.event == "hydration_file_downloading")
                                                           ++seen;
                                                   },
                                               .cancel = [&] { return seen.load() > 0; }};
        const auto report = hydrate_provider_tree_with_control(
            workspace.root(), "t", options(concurrency), control);
        ASSERT_TRUE(report) << report.error().display_chain();
        EXPECT_TRUE(report->canceled);
        EXPECT_EQ(report->entries.size(), report->restored_count);
        auto state = state::LocalState::open(workspace.root());
        EXPECT_TRUE(state->list_vfs_hydration_leases(false).value().empty());
    }
}

} // namespace
} // namespace zorvel::provider::test
