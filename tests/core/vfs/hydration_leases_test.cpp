#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/hydration_plans.hpp>

#include <gtest/gtest.h>

namespace zorvel::state {
namespace {

vfs::VfsHydrationPlan plan_for(std::string path) {
    return vfs::VfsHydrationPlan{.path = std::move(path),
                                 .source = "cloud_object_manifest",
                                 .provider = "s3",
                                 .size = 3,
                                 .sha256 = std::string(64, 'a'),
                                 .bucket = " bkt ",
                                 .object_key = "k\\x"};
}

class Leases : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = LocalState::open(ws.root());
        ASSERT_TRUE(opened) << opened.error().message();
        state.emplace(std::move(*opened));
    }

    std::size_t events(std::string_view kind) {
        return state->events_of_kind(kind, 100).value().size();
    }

    zorvel::test::TempWorkspace ws;
    std::optional<LocalState> state;
};

TEST_F(Leases, clamp_the_lifetime_and_store_normalised_coordinates) {
    for (const auto& [ttl, expected] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 60}, {-5, 60}, {60, 60}, {61, 61}, {100000, 3600}}) {
        const auto lease =
            state->create_vfs_hydration_lease(plan_for("a"), "mcp", std::nullopt, " s1 ", ttl);
        ASSERT_TRUE(lease) << lease.error().message();
        EXPECT_EQ(lease->expires_at - lease->created_at, expected) << ttl;
        EXPECT_EQ(lease->bucket, "bkt");
        EXPECT_EQ(lease->object_key, "k/x");
        EXPECT_EQ(lease->session, "s1");
    }
    auto plan = plan_for("a");
    plan.requires_download_lease = false;
    EXPECT_EQ(state->create_vfs_hydration_lease(plan, std::nullopt, std::nullopt, std::nullopt, 60)
                  .error()
                  .message(),
              "invalid command: hydration plan does not require a download lease");
    EXPECT_FALSE(
        state->create_vfs_hydration_lease(plan_for("a"), "  ", std::nullopt, std::nullopt, 60));
}

TEST_F(Leases, are_consumed_once_for_their_own_path) {
    const auto lease = state->create_vfs_hydration_lease(
        plan_for("a"), std::nullopt, std::nullopt, std::nullopt, 60);
    ASSERT_TRUE(lease);
    const VfsHydrationLeaseUse other{.id = lease->id, .path = "b", .provider = "localfs"};
    EXPECT_FALSE(state->consume_vfs_hydration_lease(other).value());
    VfsHydrationLeaseUse use{
        .id = lease->id, .path = "a", .provider = "localfs", .sha256 = "x", .size = 3};
    const auto first = state->consume_vfs_hydration_lease(use);
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE((*first)->consumed_at);
    EXPECT_FALSE(state->consume_vfs_hydration_lease(use).value());
    EXPECT_EQ(events("vfs_hydration_lease_consumed"), 1U);
    EXPECT_FALSE(state->revoke_vfs_hydration_lease(lease->id).value());
    EXPECT_TRUE(state->list_vfs_hydration_leases(false).value().empty());
    EXPECT_EQ(state->list_vfs_hydration_leases(true).value().size(), 1U);
}

TEST_F(Leases, revoked_or_expired_leases_are_not_live) {
    const auto lease = state->create_vfs_hydration_lease(
        plan_for("a"), std::nullopt, std::nullopt, std::nullopt, 60);
    ASSERT_TRUE(lease);
    EXPECT_TRUE(state->revoke_vfs_hydration_lease(lease->id).value());
    EXPECT_FALSE(state->revoke_vfs_hydration_lease(lease->id).value());
    EXPECT_FALSE(state->consume_vfs_hydration_lease({.id = lease->id, .path = "a"}).value());
    // A lease whose expiry is now is no longer live, but can still be revoked.
    const auto expired = state->create_vfs_hydration_lease(
        plan_for("e"), std::nullopt, std::nullopt, std::nullopt, 60);
    ASSERT_TRUE(expired);
    ASSERT_TRUE(state->db().exec(
        "UPDATE vfs_hydration_leases SET expires_at = created_at WHERE path = 'e'"));
    EXPECT_FALSE(
        state->active_vfs_hydration_lease_for_path_with_scope("e", std::nullopt, std::nullopt)
            .value());
    EXPECT_FALSE(state->consume_vfs_hydration_lease({.id = expired->id, .path = "e"}).value());
    EXPECT_TRUE(state->revoke_vfs_hydration_lease(expired->id).value());
}

TEST_F(Leases, session_revocation_and_scoped_lookup) {
    ASSERT_TRUE(
        state->create_vfs_hydration_lease(plan_for("a"), std::nullopt, "dev-1", "  agent-7 ", 60));
    ASSERT_TRUE(state->create_vfs_hydration_lease(
        plan_for("a"), std::nullopt, std::nullopt, "agent-7", 60));
    EXPECT_FALSE(
        state->active_vfs_hydration_lease_for_path_with_scope("a", "dev-2", std::nullopt).value());
    EXPECT_TRUE(
        state->active_vfs_hydration_lease_for_path_with_scope("a", "dev-1", std::nullopt).value());
    EXPECT_FALSE(
        state->active_vfs_hydration_lease_for_path_with_scope("a", std::nullopt, "other").value());
    EXPECT_TRUE(
        state->active_vfs_hydration_lease_for_path_with_scope("a", std::nullopt, std::nullopt)
            .value());

    EXPECT_EQ(state->revoke_vfs_hydration_leases_for_session("   ", std::nullopt).error().message(),
              "invalid command: hydration lease session must not be empty");
    EXPECT_EQ(state->revoke_vfs_hydration_leases_for_session("nobody", std::nullopt).value(), 0U);
    EXPECT_EQ(state->revoke_vfs_hydration_leases_for_session(" agent-7", "dev-1").value(), 1U);
    const auto revoked = state->events_of_kind("vfs_hydration_leases_session_revoked", 10).value();
    ASSERT_EQ(revoked.size(), 1U);
    EXPECT_EQ(revoked.front().subject, "dev-1");
    // Stored and compared trimmed: the untrimmed request above still matches.
    EXPECT_EQ(state->revoke_vfs_hydration_leases_for_session("agent-7 ", std::nullopt).value(), 1U);
    EXPECT_TRUE(state->list_vfs_hydration_leases(false).value().empty());
}

} // namespace
} // namespace zorvel::state
